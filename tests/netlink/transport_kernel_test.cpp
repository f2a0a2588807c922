// The netlink exchanges against the running kernel, each test in a network
// namespace of its own.
#include "front/front.h"
#include "netlink/attr.h"
#include "netlink/netlink.h"
#include "support/netns.h"
#include "support/nlmsg.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/net_namespace.h>
#include <linux/neighbour.h>
#include <linux/veth.h>
#include <netinet/in.h>
#include <sched.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// `buf` gives the encoders room for attributes; `sizeof(addr_request)` is the bound passed to
// them.
struct addr_request {
    nlmsghdr n;
    ifaddrmsg ifa;
    char buf[256];
};

// RTM_NEWADDR (or another address message) of a /8 on lo, built with the encoders.
addr_request addr_req(uint16_t type, uint16_t flags, uint32_t addr_host_order) {
    // Zero-initialised, so unset header fields and `ifaddrmsg` flags and scope are 0.
    addr_request r{};
    r.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    r.n.nlmsg_type = type;
    r.n.nlmsg_flags = NLM_F_REQUEST | flags;
    r.ifa.ifa_family = AF_INET;
    r.ifa.ifa_prefixlen = 8;
    r.ifa.ifa_index = 1;
    // Both attributes carry the address in network byte order.
    uint32_t a = htonl(addr_host_order);
    addattr_l(&r.n, sizeof(r), IFA_LOCAL, &a, 4);
    addattr_l(&r.n, sizeof(r), IFA_ADDRESS, &a, 4);
    return r;
}

constexpr uint32_t lo2 = 0x7f000002; // 127.0.0.2

// Whether an IPv4 address is local here, as the kernel's FIB tells through /proc.
bool address_is_local(uint32_t addr_host_order) {
    in_addr a{htonl(addr_host_order)};
    std::string entry = std::string("-- ") + inet_ntoa(a) + "\n";
    std::string trie = read_file("/proc/self/net/fib_trie");
    // An address can appear several times in the trie, so every occurrence is checked. Only the
    // line right after the "-- a.b.c.d" entry is examined for the host-LOCAL marker.
    for (size_t at = trie.find(entry); at != std::string::npos; at = trie.find(entry, at + 1)) {
        // `line` is the start of the next line; if no newline follows, `substr` takes the rest of
        // the text.
        size_t line = at + entry.size();
        if (trie.substr(line, trie.find('\n', line) - line).find("/32 host LOCAL") !=
            std::string::npos)
            return true;
    }
    return false;
}

// Whether anything is waiting on the socket.
bool input_pending(int fd) {
    char b[64];
    // MSG_PEEK leaves any data queued and MSG_DONTWAIT turns an empty queue into EAGAIN. Any other
    // error, such as a pending socket error, also counts as something waiting.
    return recv(fd, b, sizeof(b), MSG_DONTWAIT | MSG_PEEK) >= 0 || errno != EAGAIN;
}

// Every test gets its own open handle `h`. `nl_request_overflow` is reset because that mark would
// otherwise carry over from an earlier test.
class NetlinkKernel : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        if (IsSkipped())
            return;
        nl_request_overflow = false;
        ASSERT_EQ(rtnl_open(&h, 0), 0);
    }
    void TearDown() override { rtnl_close(&h); }

    // NLM_F_EXCL makes a second add of the same address fail with EEXIST. `on` lets the request go
    // through another handle, such as one opened in another namespace.
    int add_addr(uint32_t addr, netlink_handle *on = nullptr) {
        addr_request r = addr_req(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, addr);
        return rtnl_talk(on ? on : &h, &r.n, nullptr, 0);
    }

    netlink_handle h;
};

struct talk_outcome {
    int ret;
    int err;
    std::string stderr_text;
};

// errno is zeroed first so a stale value is not mistaken for the call's, and it is read before
// `GetCapturedStderr` can change it.
template <typename F> talk_outcome capture(F f) {
    CaptureStderr();
    errno = 0;
    int ret = f();
    int err = errno;
    return {ret, err, GetCapturedStderr()};
}

} // namespace

TEST_F(NetlinkKernel, OpenReportsTheBoundAddress) {
    EXPECT_GE(h.fd, 0);
    EXPECT_EQ(h.local.nl_family, AF_NETLINK);
    // A nonzero port id shows the kernel assigned the address at bind time.
    EXPECT_NE(h.local.nl_pid, 0u);
    EXPECT_EQ(h.proto, NETLINK_ROUTE);
    EXPECT_NE(h.seq, 0u);
    rtnl_close(&h);
    EXPECT_EQ(h.fd, -1);
    rtnl_close(&h); // closing twice is harmless
}

namespace {

// The kernel reports twice the buffer size asked for, capped by its sysctl maximum
// (which older kernels show only in the first namespace: then any size will do).
void expect_buffer(int fd, int option, int asked, const std::string &max_file) {
    int v = 0;
    socklen_t l = sizeof(v);
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, option, &v, &l), 0);
    const std::string max = read_sys(max_file);
    if (max.empty())
        EXPECT_GT(v, 0);
    else
        EXPECT_EQ(v, 2 * (int)std::min<long>(asked, std::stol(max))) << max_file;
}

} // namespace

TEST_F(NetlinkKernel, OpenSizesItsBuffersAndAsksForExtendedAcks) {
    // `rtnl_open` sizes its receive buffer from the global `rcvbuf`, so it is changed per case and
    // restored for later tests.
    const int saved = rcvbuf;
    for (int size : {1024 * 1024, 65536}) {
        SCOPED_TRACE(size);
        rcvbuf = size;
        netlink_handle k;
        const time_t before = time(nullptr);
        ASSERT_EQ(rtnl_open(&k, 0), 0);
        const time_t after = time(nullptr);
        // The sequence number is seeded from the clock, so it must lie between the times read
        // before and after opening.
        EXPECT_GE(k.seq, (uint32_t)before);
        EXPECT_LE(k.seq, (uint32_t)after);
        EXPECT_EQ(k.dump, 0u);
        EXPECT_EQ(k.flags, 0);
        EXPECT_NE(fcntl(k.fd, F_GETFD) & FD_CLOEXEC, 0);

        expect_buffer(k.fd, SO_RCVBUF, size, "/proc/sys/net/core/rmem_max");
        expect_buffer(k.fd, SO_SNDBUF, 32768, "/proc/sys/net/core/wmem_max");
        int v = 0;
        socklen_t l = sizeof(v);
        ASSERT_EQ(getsockopt(k.fd, SOL_NETLINK, NETLINK_EXT_ACK, &v, &l), 0);
        EXPECT_EQ(v, 1);
        rtnl_close(&k);
    }
    rcvbuf = saved;
}

TEST_F(NetlinkKernel, AcknowledgedTransaction) {
    ASSERT_FALSE(address_is_local(lo2));
    uint32_t seq = h.seq;
    auto r = capture([&] { return add_addr(lo2); });
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.stderr_text, "");
    // A transaction uses up exactly one sequence number.
    EXPECT_EQ(h.seq, seq + 1);
    EXPECT_TRUE(address_is_local(lo2));
}

TEST_F(NetlinkKernel, VethPairBuiltWithNests) {
    struct {
        nlmsghdr n;
        ifinfomsg i;
        char buf[1024];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    req.n.nlmsg_type = RTM_NEWLINK;
    req.n.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL;
    ASSERT_EQ(addattrstrz(&req.n, sizeof(req), IFLA_IFNAME, "znv0"), 0);
    // The nests must be closed innermost first (peer, data, linkinfo), so each outer length covers
    // the attributes already closed inside it.
    rtattr *linkinfo = addattr_nest(&req.n, sizeof(req), IFLA_LINKINFO);
    ASSERT_EQ(addattrstrz(&req.n, sizeof(req), IFLA_INFO_KIND, "veth"), 0);
    rtattr *data = addattr_nest(&req.n, sizeof(req), IFLA_INFO_DATA);
    rtattr *peer = addattr_nest(&req.n, sizeof(req), VETH_INFO_PEER);
    ifinfomsg peer_ifi{};
    // The peer's attributes must follow a raw `ifinfomsg` of its own, so that goes first.
    ASSERT_EQ(addraw_l(&req.n, sizeof(req), &peer_ifi, sizeof(peer_ifi)), 0);
    ASSERT_EQ(addattrstrz(&req.n, sizeof(req), IFLA_IFNAME, "znv1"), 0);
    ASSERT_GT(addattr_nest_end(&req.n, peer), 0);
    ASSERT_GT(addattr_nest_end(&req.n, data), 0);
    ASSERT_GT(addattr_nest_end(&req.n, linkinfo), 0);

    auto r = capture([&] { return rtnl_talk(&h, &req.n, nullptr, 0); });
    ASSERT_EQ(r.ret, 0) << r.stderr_text;
    EXPECT_EQ(r.stderr_text, "");
    std::string idx0 = read_sys("/sys/class/net/znv0/ifindex");
    std::string idx1 = read_sys("/sys/class/net/znv1/ifindex");
    ASSERT_FALSE(idx0.empty());
    ASSERT_FALSE(idx1.empty());
    // Each end's `iflink` names the other end's ifindex, which shows the two were created as one
    // pair.
    EXPECT_EQ(read_sys("/sys/class/net/znv0/iflink"), idx1);
    EXPECT_EQ(read_sys("/sys/class/net/znv1/iflink"), idx0);
}

TEST_F(NetlinkKernel, RefusedTransactionsKeepTheKernelsError) {
    ASSERT_EQ(add_addr(lo2), 0);

    struct neigh_request {
        nlmsghdr n;
        ndmsg ndm;
        char buf[64];
    };
    auto del_neigh = [] {
        neigh_request r{};
        r.n.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
        r.n.nlmsg_type = RTM_DELNEIGH;
        r.n.nlmsg_flags = NLM_F_REQUEST;
        r.ndm.ndm_family = AF_INET;
        r.ndm.ndm_ifindex = 1;
        uint32_t dst = htonl(0x7f000009);
        addattr_l(&r.n, sizeof(r), NDA_DST, &dst, 4);
        return r;
    };

    struct refusal {
        const char *name;
        int error;
        const char *text;
    };
    for (const refusal &c :
         {refusal{"EEXIST", EEXIST, "RTNETLINK answers: File exists\n"},
          refusal{"ENOENT", ENOENT, "RTNETLINK answers: No such file or directory\n"}}) {
        SCOPED_TRACE(c.name);
        for (bool quiet : {false, true}) {
            // Both functions share a signature. The quiet one prints nothing, but errno must still
            // carry the kernel's error.
            auto talk = quiet ? rtnl_talk_suppress_rtnl_errmsg : rtnl_talk;
            addr_request a = addr_req(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, lo2);
            neigh_request nr = del_neigh();
            nlmsghdr *req = c.error == EEXIST ? &a.n : &nr.n;
            auto r = capture([&] { return talk(&h, req, nullptr, 0); });
            EXPECT_EQ(r.ret, -1);
            EXPECT_EQ(r.err, c.error);
            EXPECT_EQ(without_kernel_text(r.stderr_text), quiet ? "" : c.text);
        }
    }
}

TEST_F(NetlinkKernel, AnswerIsCopiedEvenIntoTheRequestItself) {
    struct {
        nlmsghdr n;
        ifinfomsg i;
        char buf[8192];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    req.n.nlmsg_type = RTM_GETLINK;
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.i.ifi_index = 1;
    // Request and answer buffers are the same memory; the reply overwrites the request header and
    // payload in place.
    auto r = capture([&] { return rtnl_talk(&h, &req.n, &req.n, sizeof(req)); });
    ASSERT_EQ(r.ret, 0) << r.stderr_text;
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_EQ(req.n.nlmsg_type, RTM_NEWLINK);
    EXPECT_EQ(req.i.ifi_index, 1);
    // The reply must fit the 8192 bytes of room before its attributes are parsed.
    ASSERT_LE(req.n.nlmsg_len, sizeof(req));
    rtattr *tb[IFLA_MAX + 1];
    parse_rtattr(tb, IFLA_MAX, IFLA_RTA(&req.i), (int)IFLA_PAYLOAD(&req.n));
    EXPECT_EQ(rta_getattr_sv(tb[IFLA_IFNAME]), "lo");
    EXPECT_EQ(rta_getattr_u32(tb[IFLA_MTU]),
              (uint32_t)std::stoul(read_sys("/sys/class/net/lo/mtu")));
}

TEST_F(NetlinkKernel, ReplyWithoutAnAnswerBufferIsUnexpectedButTheAckCounts) {
    // Asked for an acknowledgement, the kernel sends the link and then the ack.
    struct {
        nlmsghdr n;
        ifinfomsg i;
    } req{};
    req.n.nlmsg_len = sizeof(req);
    req.n.nlmsg_type = RTM_GETLINK;
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.i.ifi_index = 1;
    auto r = capture([&] { return rtnl_talk(&h, &req.n, nullptr, 0); });
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.stderr_text, "Unexpected reply!!!\n");
    // Without an answer buffer, `rtnl_talk` set NLM_F_ACK on the caller's request. The reply is
    // reported as unexpected, yet the return is 0 because the ack that follows is what counts.
    EXPECT_NE(req.n.nlmsg_flags & NLM_F_ACK, 0);
    // Nothing is left queued, so the ack was consumed.
    EXPECT_FALSE(input_pending(h.fd));
}

TEST_F(NetlinkKernel, ReplyLongerThanTheAnswerIsCutAndSaysSo) {
    struct getlink {
        nlmsghdr n;
        ifinfomsg i;
    };
    getlink req{};
    req.n.nlmsg_len = sizeof(req);
    req.n.nlmsg_type = RTM_GETLINK;
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.i.ifi_index = 1;

    alignas(8) char full[32768];
    // A full reply is fetched first to learn its real length for the truncation message.
    ASSERT_EQ(rtnl_talk(&h, &req.n, (nlmsghdr *)full, sizeof(full)), 0);
    uint32_t whole = ((nlmsghdr *)full)->nlmsg_len;
    ASSERT_GT(whole, 64u);

    alignas(8) char answer[256];
    // The 0xaa fill beyond byte 64 shows whether anything was written past the stated capacity.
    memset(answer, 0xaa, sizeof(answer));
    auto r = capture([&] { return rtnl_talk(&h, &req.n, (nlmsghdr *)answer, 64); });
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.stderr_text, "Reply truncated to 64 of " + std::to_string(whole) + " bytes\n");
    auto *n = (nlmsghdr *)answer;
    // The copied header's length is rewritten to the 64 bytes actually kept.
    EXPECT_EQ(n->nlmsg_len, 64u);
    EXPECT_EQ(n->nlmsg_type, RTM_NEWLINK);
    // Comparison starts after the 16-byte header, because the two replies differ there at least in
    // length and sequence number.
    EXPECT_EQ(memcmp(answer + 16, full + 16, 48), 0);
    for (size_t i = 64; i < sizeof(answer); i++)
        ASSERT_EQ((unsigned char)answer[i], 0xaa) << "written past the capacity at " << i;

    // Parsing the cut copy stays within it.
    auto *ifi = (ifinfomsg *)NLMSG_DATA(n);
    rtattr *tb[IFLA_MAX + 1];
    CaptureStderr();
    parse_rtattr(tb, IFLA_MAX, IFLA_RTA(ifi), (int)IFLA_PAYLOAD(n));
    // Whatever the parser prints about the cut attributes is discarded.
    GetCapturedStderr();
    for (rtattr *a : tb) {
        if (a) {
            EXPECT_LE((char *)a + a->rta_len, answer + 64);
        }
    }
}

namespace {

// `stop_after` of -1 never equals `messages`, which counts from 1, so by default the dump runs to
// its end.
struct dump_count {
    std::set<uint32_t> addrs;
    int messages = 0;
    int datagrams = 0;
    const char *last = nullptr;
    int stop_after = -1;
};

int count_addr(const sockaddr_nl *, nlmsghdr *n, void *arg) {
    auto *c = (dump_count *)arg;
    // A message at or before the previous one starts a new datagram in the buffer.
    if (!c->last || (const char *)n <= c->last)
        c->datagrams++;
    c->last = (const char *)n;
    c->messages++;
    // The length check ensures an `ifaddrmsg` is present before it is read. The attributes are
    // parsed over the bytes after it.
    if (n->nlmsg_type == RTM_NEWADDR && n->nlmsg_len >= NLMSG_LENGTH(sizeof(ifaddrmsg))) {
        auto *ifa = (ifaddrmsg *)NLMSG_DATA(n);
        rtattr *tb[IFA_MAX + 1];
        parse_rtattr(tb, IFA_MAX, IFA_RTA(ifa), (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(*ifa))));
        c->addrs.insert(ntohl(rta_getattr_u32(tb[IFA_LOCAL])));
    }
    // Returning -1 makes `rtnl_dump_filter` stop and return -1.
    if (c->messages == c->stop_after)
        return -1;
    return 0;
}

} // namespace

TEST_F(NetlinkKernel, DumpOverSeveralDatagramsSeesEveryAddressOnce) {
    // Enough addresses that the dump answer spans at least two datagrams, as checked at the end.
    constexpr int count = 600;
    std::set<uint32_t> added;
    for (int i = 0; i < count; i++) {
        uint32_t a = 0x7f010000 + i + 1;
        ASSERT_EQ(add_addr(a), 0);
        added.insert(a);
    }
    ASSERT_GE(rtnl_wilddump_request(&h, AF_INET, RTM_GETADDR), 0);
    // The dump's sequence number is remembered in `h.dump` so its answers can be matched.
    EXPECT_EQ(h.dump, h.seq);
    dump_count c;
    auto r = capture([&] { return rtnl_dump_filter(&h, count_addr, &c); });
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_EQ(c.messages, count);
    EXPECT_EQ(c.addrs, added);
    EXPECT_GE(c.datagrams, 2);
}

TEST_F(NetlinkKernel, CallbackStopsTheDumpAndLaterRequestsSkipItsRest) {
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(add_addr(0x7f010001 + i), 0);
    ASSERT_GE(rtnl_wilddump_request(&h, AF_INET, RTM_GETADDR), 0);
    dump_count c;
    c.stop_after = 3;
    EXPECT_EQ(rtnl_dump_filter(&h, count_addr, &c), -1);
    EXPECT_EQ(c.messages, 3);

    // The rest of that dump is still queued; the next transaction ignores it.
    ASSERT_TRUE(input_pending(h.fd));
    auto r = capture([&] { return add_addr(lo2); });
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_TRUE(address_is_local(lo2));
}

namespace {

struct two_entries {
    int first = 0, second = 0, second_saw_multi = 0;
};

int clear_first(const sockaddr_nl *, nlmsghdr *, void *arg) {
    ((two_entries *)arg)->first++;
    return 0;
}

int see_second(const sockaddr_nl *, nlmsghdr *n, void *arg) {
    auto *t = (two_entries *)arg;
    t->second++;
    if (n->nlmsg_flags & NLM_F_MULTI)
        t->second_saw_multi++;
    return 0;
}

} // namespace

TEST_F(NetlinkKernel, EveryDumpEntrySeesEveryMessageWithFlagsClearedBefore) {
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(add_addr(0x7f010001 + i), 0);
    ASSERT_GE(rtnl_wilddump_request(&h, AF_INET, RTM_GETADDR), 0);
    two_entries t;
    // The first entry's third field is NLM_F_MULTI, and the second callback then never sees that
    // flag on any of the four messages. The clearing therefore affects what later entries receive.
    // The null entry ends the list.
    const dump_filter_entry entries[] = {
        {clear_first, &t, NLM_F_MULTI},
        {see_second, &t, 0},
        {nullptr, nullptr, 0},
    };
    EXPECT_EQ(rtnl_dump_filter_l(&h, entries), 0);
    EXPECT_EQ(t.first, 4);
    EXPECT_EQ(t.second, 4);
    EXPECT_EQ(t.second_saw_multi, 0);
}

TEST_F(NetlinkKernel, ErrorInsteadOfADump) {
    // An address change carrying dump flags is no dump: the kernel refuses it.
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        // HANDLE_SUPPRESS_ERRORS silences the printed line, but the return and errno stay the
        // same.
        h.flags = quiet ? HANDLE_SUPPRESS_ERRORS : 0;
        struct {
            nlmsghdr n;
            ifaddrmsg ifa;
        } req{};
        req.n.nlmsg_len = sizeof(req);
        req.n.nlmsg_type = RTM_NEWADDR;
        req.ifa.ifa_family = AF_INET;
        req.ifa.ifa_index = 1;
        ASSERT_GE(rtnl_dump_request_n(&h, &req.n), 0);
        // `rtnl_dump_request_n` replaces the zero flags with REQUEST|DUMP and stamps the sequence
        // number kept in `h.dump`.
        EXPECT_EQ(req.n.nlmsg_flags, NLM_F_REQUEST | NLM_F_DUMP);
        EXPECT_EQ(req.n.nlmsg_seq, h.dump);
        dump_count c;
        auto r = capture([&] { return rtnl_dump_filter(&h, count_addr, &c); });
        EXPECT_EQ(r.ret, -1);
        EXPECT_EQ(r.err, EINVAL);
        EXPECT_EQ(r.stderr_text, quiet ? "" : "RTNETLINK answers: Invalid argument\n");
        EXPECT_EQ(c.messages, 0);
    }
}

TEST_F(NetlinkKernel, FilledAndStatsDumpRequests) {
    // A null filler is refused with -EINVAL before anything is sent.
    ASSERT_EQ(rtnl_wilddump_req_filter_fn(&h, AF_UNSPEC, RTM_GETLINK, nullptr), -EINVAL);
    auto filler = [](nlmsghdr *n, int reqlen) {
        // The filler gets 1056 bytes of room, of which the header and an `ifinfomsg` already take
        // 32.
        EXPECT_EQ(reqlen, 1056);
        EXPECT_EQ(n->nlmsg_len, 32u);
        return addattr32(n, reqlen, IFLA_EXT_MASK, RTEXT_FILTER_VF);
    };
    ASSERT_GE(rtnl_wilddump_req_filter_fn(&h, AF_UNSPEC, RTM_GETLINK, filler), 0);
    dump_count c;
    EXPECT_EQ(rtnl_dump_filter(&h, count_addr, &c), 0);
    EXPECT_EQ(c.messages, 1); // only lo

    auto refuse = [](nlmsghdr *, int) { return -5; };
    // A filler's negative result is returned as is, and the request is not sent, so nothing comes
    // back.
    EXPECT_EQ(rtnl_wilddump_req_filter_fn(&h, AF_UNSPEC, RTM_GETLINK, refuse), -5);
    EXPECT_FALSE(input_pending(h.fd));

    ASSERT_GE(rtnl_wilddump_stats_req_filter(&h, AF_UNSPEC, RTM_GETSTATS,
                                             IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64)),
              0);
    dump_count s;
    EXPECT_EQ(rtnl_dump_filter(&h, count_addr, &s), 0);
    EXPECT_EQ(s.messages, 1);
}

namespace {

struct heard {
    std::vector<int> nsids;
    std::vector<uint32_t> addrs;
    // The callback returns -1 once this many addresses have been recorded, which ends
    // `rtnl_listen`.
    size_t stop_after = 1;
};

int hear_addr(const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n, void *arg) {
    auto *h = (heard *)arg;
    EXPECT_EQ(who->nl_pid, 0u);
    if (n->nlmsg_type != RTM_NEWADDR)
        return 0;
    auto *ifa = (ifaddrmsg *)NLMSG_DATA(n);
    rtattr *local =
        parse_rtattr_one(IFA_LOCAL, IFA_RTA(ifa), (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(*ifa))));
    h->addrs.push_back(ntohl(rta_getattr_u32(local)));
    // -2 marks a call without `ctrl`. A present `ctrl` carries -1 for events from this namespace.
    h->nsids.push_back(ctrl ? ctrl->nsid : -2);
    return h->addrs.size() >= h->stop_after ? -1 : 0;
}

} // namespace

TEST_F(NetlinkKernel, ListenHearsAnEventUntilTheCallbackStops) {
    netlink_handle listener;
    // The listener subscribes before the address is added, so the event is already queued when
    // listening starts.
    ASSERT_EQ(rtnl_open(&listener, RTMGRP_IPV4_IFADDR), 0);
    ASSERT_EQ(add_addr(lo2), 0);
    heard got;
    EXPECT_EQ(rtnl_listen(&listener, hear_addr, &got), -1);
    EXPECT_EQ(got.addrs, std::vector<uint32_t>{lo2});
    EXPECT_EQ(got.nsids, std::vector<int>{-1});
    rtnl_close(&listener);
}

TEST_F(NetlinkKernel, ListenGoesOnAfterAnOverrun) {
    netlink_handle listener;
    ASSERT_EQ(rtnl_open(&listener, RTMGRP_IPV4_IFADDR), 0);
    int small = 1; // the kernel raises this to its minimum
    // The tiny buffer makes the 200 events overrun it.
    ASSERT_EQ(setsockopt(listener.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(add_addr(0x7f010001 + i), 0);
    heard got;
    CaptureStderr();
    // The ENOBUFS receive error is printed and the loop goes on. The queued first event then
    // reaches the callback, which stops it.
    EXPECT_EQ(rtnl_listen(&listener, hear_addr, &got), -1);
    EXPECT_EQ(GetCapturedStderr(), std::string("netlink receive error ") + strerror(ENOBUFS) +
                                       " (" + std::to_string(ENOBUFS) + ")\n");
    ASSERT_EQ(got.addrs.size(), 1u);
    EXPECT_EQ(got.addrs[0], 0x7f010001u); // the first event was queued before the overrun
    rtnl_close(&listener);
}

TEST_F(NetlinkKernel, ListenAllNsidTellsWhereAnEventCameFrom) {
    other_netns other;
    ASSERT_GE(other.fd(), 0);

    // Give the other namespace id 5 here.
    struct {
        nlmsghdr n;
        rtgenmsg g;
        char buf[64];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    // RTM_NEWNSID with a namespace fd and NETNSA_NSID 5 asks the kernel to give the other
    // namespace id 5 as seen from here.
    req.n.nlmsg_type = RTM_NEWNSID;
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.g.rtgen_family = AF_UNSPEC;
    addattr32(&req.n, sizeof(req), NETNSA_FD, other.fd());
    addattr32(&req.n, sizeof(req), NETNSA_NSID, 5);
    ASSERT_EQ(rtnl_talk(&h, &req.n, nullptr, 0), 0);

    // A connection that lives in the other namespace.
    netlink_handle there;
    int self = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(self, 0);
    // A netlink socket stays in the namespace where it was created. The thread switches there only
    // to open `there`, then returns.
    ASSERT_EQ(setns(other.fd(), CLONE_NEWNET), 0);
    int opened = rtnl_open(&there, 0);
    ASSERT_EQ(setns(self, CLONE_NEWNET), 0);
    close(self);
    // Checked only after switching back, so a failure cannot leave the thread in the other
    // namespace.
    ASSERT_EQ(opened, 0);

    netlink_handle listener;
    ASSERT_EQ(rtnl_open(&listener, RTMGRP_IPV4_IFADDR), 0);
    ASSERT_EQ(rtnl_listen_all_nsid(&listener), 0);
    EXPECT_TRUE(listener.flags & HANDLE_LISTEN_ALL_NSID);

    ASSERT_EQ(add_addr(lo2), 0);
    ASSERT_EQ(add_addr(0x7f000003, &there), 0);
    EXPECT_FALSE(address_is_local(0x7f000003)); // it went to the other namespace

    heard got;
    got.stop_after = 2;
    EXPECT_EQ(rtnl_listen(&listener, hear_addr, &got), -1);
    EXPECT_EQ(got.addrs, (std::vector<uint32_t>{lo2, 0x7f000003}));
    // The local event has no namespace id (-1); the one from the other namespace carries 5.
    EXPECT_EQ(got.nsids, (std::vector<int>{-1, 5}));
    rtnl_close(&listener);
    rtnl_close(&there);
}

TEST_F(NetlinkKernel, SendCheckSeesAnErrorAlreadyQueued) {
    addr_request first = addr_req(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, lo2);
    EXPECT_EQ(rtnl_send_check(&h, &first, first.n.nlmsg_len), 0);
    EXPECT_TRUE(address_is_local(lo2));

    // An acknowledgement is no failure.
    addr_request acked = addr_req(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK, 0x7f000003);
    EXPECT_EQ(rtnl_send_check(&h, &acked, acked.n.nlmsg_len), 0);
    EXPECT_TRUE(address_is_local(0x7f000003));

    netlink_handle other;
    ASSERT_EQ(rtnl_open(&other, 0), 0);
    addr_request again = addr_req(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, lo2);
    // A fresh handle sees the EEXIST answer. It is reported through the return and errno without
    // printing, and left on the socket.
    auto r = capture([&] { return rtnl_send_check(&other, &again, again.n.nlmsg_len); });
    EXPECT_EQ(r.ret, -1);
    EXPECT_EQ(r.err, EEXIST);
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_TRUE(input_pending(other.fd)); // only peeked
    rtnl_close(&other);
}

TEST_F(NetlinkKernel, OverflowedRequestIsNeverSent) {
    struct sender {
        const char *name;
        int (*send)(netlink_handle *, addr_request *);
        const char *own_encoder_error = ""; // what a sender that builds its own request prints
    };
    const sender senders[] = {
        {"rtnl_talk", [](netlink_handle *h, addr_request *r) { return rtnl_talk(h, &r->n, 0, 0); }},
        {"rtnl_talk_suppress_rtnl_errmsg",
         [](netlink_handle *h, addr_request *r) {
             return rtnl_talk_suppress_rtnl_errmsg(h, &r->n, nullptr, 0);
         }},
        {"rtnl_send",
         [](netlink_handle *h, addr_request *r) { return rtnl_send(h, r, r->n.nlmsg_len); }},
        {"rtnl_send_check",
         [](netlink_handle *h, addr_request *r) { return rtnl_send_check(h, r, r->n.nlmsg_len); }},
        {"rtnl_dump_request_n",
         [](netlink_handle *h, addr_request *r) {
             r->n.nlmsg_type = RTM_GETADDR;
             return rtnl_dump_request_n(h, &r->n);
         }},
        {"rtnl_wilddump_req_filter_fn",
         [](netlink_handle *h, addr_request *) {
             // A filler that ignores its encoder's failure.
             auto filler = [](nlmsghdr *n, int) {
                 // The bound of 8 is below the message's existing 32 bytes, so the encoder prints
                 // its error and sets the mark from inside the request builder.
                 addattr32(n, 8, IFLA_EXT_MASK, 1);
                 return 0;
             };
             return rtnl_wilddump_req_filter_fn(h, AF_UNSPEC, RTM_GETLINK, filler);
         },
         "addattr_l ERROR: message exceeded bound of 8\n"},
    };
    for (const auto &s : senders) {
        SCOPED_TRACE(s.name);
        // The global overflow mark is cleared before each sender, so only this iteration's encoder
        // failure sets it.
        nl_request_overflow = false;
        addr_request r = addr_req(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK, lo2);
        if (!*s.own_encoder_error) {
            // The label does not fit: the request would go out without it.
            CaptureStderr();
            // The bound leaves 8 bytes, too few for a 4-byte attribute header plus the 18-byte
            // label, so `addattrstrz` fails and sets the overflow mark.
            EXPECT_EQ(addattrstrz(&r.n, r.n.nlmsg_len + 8, IFA_LABEL, "lo:averylonglabel"), -1);
            GetCapturedStderr();
            EXPECT_TRUE(nl_request_overflow);
        }

        auto out = capture([&] { return s.send(&h, &r); });
        EXPECT_EQ(out.ret, -1);
        // Each sender refuses a request with the mark set, reports EMSGSIZE and clears the mark.
        EXPECT_EQ(out.err, EMSGSIZE);
        // Only the encoder's own line: nothing is added when the request is dropped.
        EXPECT_EQ(out.stderr_text, s.own_encoder_error);
        EXPECT_FALSE(nl_request_overflow);
        // Nothing was sent, so the kernel has nothing to answer.
        EXPECT_FALSE(input_pending(h.fd)); // the kernel got nothing to answer
        EXPECT_FALSE(address_is_local(lo2));
    }
    // The mark is cleared: the next request goes out.
    EXPECT_EQ(add_addr(lo2), 0);
    EXPECT_TRUE(address_is_local(lo2));
}

// Datagrams that another netlink socket sends to ours: the exchanges must not take
// them for the kernel's answers, and must cope with what they cannot parse.
namespace {

void send_from_peer(netlink_handle *peer, const netlink_handle &to, const std::string &bytes) {
    // The datagram goes straight to our port id from another socket, so its sender port is nonzero
    // rather than the kernel's 0.
    sockaddr_nl dst{};
    dst.nl_family = AF_NETLINK;
    dst.nl_pid = to.local.nl_pid;
    ASSERT_EQ(sendto(peer->fd, bytes.data(), bytes.size(), 0, (sockaddr *)&dst, sizeof(dst)),
              (ssize_t)bytes.size())
        << strerror(errno);
}

class NetlinkPeerKernel : public NetlinkKernel {
protected:
    void SetUp() override {
        NetlinkKernel::SetUp();
        // A failed ASSERT in the base `SetUp` only returns from that function, so a fatal failure
        // is checked here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(rtnl_open(&peer, 0), 0);
    }
    void TearDown() override {
        rtnl_close(&peer);
        NetlinkKernel::TearDown();
    }
    netlink_handle peer;
};

// Counts messages; stops the loop at the stop_at-th.
struct listen_count {
    int seen = 0;
    int stop_at = 1;
};

int count_until(const sockaddr_nl *, listen_ctrl *, nlmsghdr *, void *arg) {
    auto *c = (listen_count *)arg;
    // Returns -1 on the `stop_at`-th message, which ends `rtnl_listen`; 1 stops at the first.
    return ++c->seen >= c->stop_at ? -1 : 0;
}

} // namespace

TEST_F(NetlinkPeerKernel, TransactionIgnoresAForgedAnswer) {
    // An error that carries our next sequence number and port id, but not from the kernel.
    nlmsgerr e{};
    e.error = -EEXIST;
    // The error carries the very sequence number and port id that the next transaction will use.
    nl_builder forged(NLMSG_ERROR, 0, h.seq + 1, h.local.nl_pid);
    forged.payload(e);
    send_from_peer(&peer, h, forged.bytes());

    auto r = capture([&] { return add_addr(lo2); });
    // The forged error is skipped because it did not come from the kernel, so the real answer
    // decides and the add succeeds.
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_TRUE(address_is_local(lo2));
}

TEST_F(NetlinkPeerKernel, MalformedDatagramEndsTheProcess) {
    nl_builder bad(RTM_NEWADDR);
    // A length of 8 is shorter than the 16-byte header. The process prints the length and exits
    // with 1; EXPECT_EXIT runs this in a child process.
    bad.raw("12345678", 8).set_len(8);
    send_from_peer(&peer, h, bad.bytes());
    EXPECT_EXIT(add_addr(lo2), testing::ExitedWithCode(1), "^!!!malformed message: len=8\n$");
}

TEST_F(NetlinkPeerKernel, MalformedLengthIsPrintedAsTheSignedField) {
    nl_builder bad(RTM_NEWADDR);
    // 0xfffffff0 read as a signed 32-bit number is -16.
    bad.raw("12345678", 8).set_len(0xfffffff0u);
    send_from_peer(&peer, h, bad.bytes());
    EXPECT_EXIT(add_addr(lo2), testing::ExitedWithCode(1), "^!!!malformed message: len=-16\n$");
}

TEST_F(NetlinkPeerKernel, LeftoverBytesEndTheDump) {
    // Queued ahead of the kernel's answer to the dump.
    nl_builder m(RTM_NEWADDR);
    m.payload(ifaddrmsg{});
    // The two extra bytes follow a whole message in the same datagram and are read before the
    // kernel's dump answer.
    send_from_peer(&peer, h, m.bytes() + "xy");
    ASSERT_GE(rtnl_wilddump_request(&h, AF_INET, RTM_GETADDR), 0);
    dump_count c;
    EXPECT_EXIT(rtnl_dump_filter(&h, count_addr, &c), testing::ExitedWithCode(1),
                "^!!!Remnant of size 2\n$");
}

TEST_F(NetlinkPeerKernel, ListenLoopAndOversizedDatagrams) {
    // Messages larger than the first receive buffer arrive whole, one datagram each.
    nl_builder large(RTM_NEWLINK);
    large.raw(std::string(20000, '\0').data(), 20000);
    nl_builder huge(RTM_NEWLINK);
    huge.raw(std::string(30000, '\0').data(), 30000);
    send_from_peer(&peer, h, large.bytes());
    send_from_peer(&peer, h, huge.bytes());
    // Payloads of 20000 and 30000 bytes; the loop must deliver both whole, one per datagram, with
    // nothing printed.
    listen_count c{0, 2};
    CaptureStderr();
    EXPECT_EQ(rtnl_listen(&h, count_until, &c), -1);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(c.seen, 2);
    c = {};

    nl_builder bad(RTM_NEWLINK);
    // The header claims 30 bytes, but the datagram holds only 16 + 4, so the listen loop prints
    // the length and exits with 1.
    bad.raw("abcd", 4).set_len(30);
    send_from_peer(&peer, h, bad.bytes());
    EXPECT_EXIT(rtnl_listen(&h, count_until, &c), testing::ExitedWithCode(1),
                "^!!!malformed message: len=30\n$");
}
