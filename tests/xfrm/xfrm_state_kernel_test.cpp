// "xfrm state" against the kernel: SAs of every kind zn can describe, read back through
// zn and the kernel's own dump, deleted in bulk, and carrying real ESP traffic. Kernels
// without ESP skip (the full-kernel run has it).
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/xfrm.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "xfrm_support.h"

using namespace xfrm_test;

// Runs "xfrm state" commands through zn against the kernel and checks the results both in zn's
// text listings and in the raw netlink dump that xfrm_dump returns, which sa_of and sa_attr
// decode. The tests cover adding SAs with many options, refusing a duplicate, deleting, AEAD with
// UDP encapsulation, wide replay windows, list filters, allocspi, flush, count, and one deleteall
// over a thousand SAs. The last test builds a veth pair into a second namespace and installs
// matching SAs and policies on both ends. It then sends real pings, which ping_once waits on and
// packets_of checks through the SA counters. SetUp skips every test when the base fixture skips or
// the kernel has no ESP.
class XfrmStateKernel : public KernelTest {
protected:
    // The base SetUp runs first, and the early return keeps the ESP probe from running for a test
    // that is already skipped.
    void SetUp() override {
        KernelTest::SetUp();
        if (IsSkipped())
            return;
        SKIP_UNLESS_ESP();
    }
};

namespace {

// Both keys are hex with a 0x prefix: key16 encodes 16 bytes (32 digits) and key20 encodes 20
// bytes (40 digits).
const std::string key16 = "0x00112233445566778899aabbccddeeff";
const std::string key20 = "0x0011223344556677889900112233445566778899";

// Returns a pointer to the fixed SA header right after the netlink header, or nullptr when the
// message is too short to hold it; the pointer aims into msg's buffer, so it is only valid while
// msg lives unchanged.
const xfrm_usersa_info *sa_of(const std::string &msg) {
    if (msg.size() < NLMSG_LENGTH(sizeof(xfrm_usersa_info)))
        return nullptr;
    return (const xfrm_usersa_info *)(msg.data() + NLMSG_HDRLEN);
}

// Attributes start after the fixed SA header, aligned; the walk returns the payload of the first
// attribute of the given type, and an empty string when none is found or a length is below the
// header size or runs past the message.
std::string sa_attr(const std::string &msg, uint16_t type) {
    size_t off = NLMSG_ALIGN(NLMSG_LENGTH(sizeof(xfrm_usersa_info)));
    while (off + sizeof(rtattr) <= msg.size()) {
        const auto *rta = (const rtattr *)(msg.data() + off);
        if (rta->rta_len < sizeof(rtattr) || off + rta->rta_len > msg.size())
            break;
        if (rta->rta_type == type)
            return msg.substr(off + RTA_LENGTH(0), rta->rta_len - RTA_LENGTH(0));
        off += RTA_ALIGN(rta->rta_len);
    }
    return "";
}

// Splits on single spaces and drops empty words, so runs of spaces collapse: "a  b" yields "a",
// skips the empty piece at index 2, then yields "b".
std::vector<std::string> split(const std::string &s) {
    std::vector<std::string> w;
    size_t at = 0;
    while (at < s.size()) {
        size_t end = s.find(' ', at);
        if (end == std::string::npos)
            end = s.size();
        if (end > at)
            w.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    return w;
}

// Options ("-s", "-4") lead, then the object and its words.
std::vector<std::string> xfrm_args(const std::string &s) {
    std::vector<std::string> a;
    bool object = false;
    for (const std::string &w : split(s)) {
        // Inserts "xfrm" before the first word not starting with '-', so "-s state get" becomes
        // "-s xfrm state get"; w[0] is always readable because split never returns an empty word.
        if (!object && w[0] != '-') {
            a.push_back("xfrm");
            object = true;
        }
        a.push_back(w);
    }
    return a;
}

// Sends ICMP echo requests to dst until one reply comes back or the time runs out.
bool ping_once(const char *dst, int timeout_ms = 3000) {
    // A raw ICMP socket needs privilege; if it cannot be opened, the function reports no reply.
    int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, dst, &to.sin_addr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool got = false;
    // Each round sends one echo with a fresh sequence number and then drains replies, polling 200
    // ms at a time, until a match arrives or nothing more comes; rounds repeat until the deadline.
    for (uint16_t seq = 1; !got && std::chrono::steady_clock::now() < deadline; seq++) {
        icmphdr req{};
        req.type = ICMP_ECHO;
        req.un.echo.id = htons(0x7a6e);
        req.un.echo.sequence = htons(seq);
        // The words are copied out: reading the header through another type is undefined,
        // and an optimising build then sums bytes not yet written.
        uint16_t w[sizeof(req) / 2];
        memcpy(w, &req, sizeof(req));
        // This is the one's-complement sum of the 16-bit words with the checksum field still zero,
        // with carries folded back twice; for example, a sum of 0x1fffe folds to 0xffff, and its
        // complement 0x0000 is stored.
        uint32_t sum = 0;
        for (uint16_t word : w)
            sum += word;
        sum = (sum >> 16) + (sum & 0xffff);
        sum += sum >> 16;
        req.checksum = (uint16_t)~sum;
        sendto(fd, &req, sizeof(req), 0, (sockaddr *)&to, sizeof(to));
        pollfd pfd{fd, POLLIN, 0};
        while (!got && poll(&pfd, 1, 200) > 0) {
            char buf[1500];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            // A raw socket delivers the IP header too, so anything shorter than a minimal 20-byte
            // IPv4 header ends this round's draining.
            if (n < 20)
                break;
            // The low nibble of the first byte counts 32-bit words, so 0x45 gives a 20-byte
            // header; a reply matches on type and id alone, so an answer to any earlier sequence
            // also counts.
            size_t ihl = (size_t)(buf[0] & 0xf) * 4;
            if ((size_t)n < ihl + sizeof(icmphdr))
                continue;
            const auto *rep = (const icmphdr *)(buf + ihl);
            got = rep->type == ICMP_ECHOREPLY && rep->un.echo.id == htons(0x7a6e);
        }
    }
    close(fd);
    return got;
}

// The packet count of the "lifetime current" block of a detailed SA listing.
long packets_of(const std::string &detailed) {
    // Returns -1 when the block is absent or the two numbers do not parse, which makes the
    // callers' greater-than-zero checks fail; whitespace in the sscanf format matches any run of
    // whitespace.
    size_t at = detailed.find("lifetime current:\n");
    if (at == std::string::npos)
        return -1;
    unsigned long long bytes = 0, packets = 0;
    if (sscanf(detailed.c_str() + at, "lifetime current:\n\t  %llu(bytes), %llu(packets)", &bytes,
               &packets) != 2)
        return -1;
    return (long)packets;
}

} // namespace

TEST_F(XfrmStateKernel, EspEncryptionAndAuthenticationInTunnelMode) {
    // The auth key is key16 followed by key16 without its 0x prefix, which makes a 32-byte key,
    // truncated to 128 bits.
    zn_ok(xfrm_args("state add src 192.0.2.1 dst 192.0.2.2 proto esp spi 0x1000 reqid 7 "
                    "mode tunnel replay-window 32 mark 0x10 mask 0xf0 flag noecn "
                    "auth-trunc hmac(sha256) " +
                    key16 + key16.substr(2) + " 128 enc cbc(aes) " + key16 +
                    " sel src 10.0.0.0/24 dst 10.0.1.0/24 limit time-hard 600 "
                    "limit byte-soft 1000000"));
    std::string out = zn_ok(xfrm_args("state list"));
    // The match is exact, including the trailing space after the mark and selector lines and the
    // zeroed anti-replay context of an SA that has carried no traffic.
    EXPECT_EQ(out, "src 192.0.2.1 dst 192.0.2.2\n"
                   "\tproto esp spi 0x00001000 reqid 7 mode tunnel\n"
                   "\treplay-window 32 flag noecn\n"
                   "\tmark 0x10/0xf0 \n"
                   "\tauth-trunc hmac(sha256) 0x00112233445566778899aabbccddeeff"
                   "00112233445566778899aabbccddeeff 128\n"
                   "\tenc cbc(aes) 0x00112233445566778899aabbccddeeff\n"
                   "\tanti-replay context: seq 0x0, oseq 0x0, bitmap 0x00000000\n"
                   "\tsel src 10.0.0.0/24 dst 10.0.1.0/24 \n");

    // The -s listing shows lifetime limits: the byte limit has only a soft value, so hard prints
    // as (INF), and the time limit has only a hard value, so soft prints 0.
    std::string detailed = zn_ok(xfrm_args("-s state get src 192.0.2.1 dst 192.0.2.2 proto esp "
                                           "spi 0x1000 mark 0x10 mask 0xf0"));
    EXPECT_NE(detailed.find("\t  limit: soft 1000000(bytes), hard (INF)(bytes)\n"),
              std::string::npos)
        << detailed;
    EXPECT_NE(detailed.find("\t  expire add: soft 0(sec), hard 600(sec)\n"), std::string::npos);
    EXPECT_NE(detailed.find(" (128 bits)\n"), std::string::npos) << detailed;

    std::vector<std::string> dump = xfrm_dump(XFRM_MSG_GETSA);
    ASSERT_EQ(dump.size(), 1u);
    const xfrm_usersa_info *sa = sa_of(dump[0]);
    ASSERT_NE(sa, nullptr);
    EXPECT_EQ(ntohl(sa->id.spi), 0x1000u);
    EXPECT_EQ(sa->mode, XFRM_MODE_TUNNEL);
    EXPECT_EQ(sa->reqid, 7u);
    EXPECT_EQ(sa->flags, XFRM_STATE_NOECN);
    EXPECT_EQ(sa->lft.hard_add_expires_seconds, 600u);
    EXPECT_EQ(sa->sel.prefixlen_d, 24);

    // The same SA again is refused; a changed one is accepted by update.
    run_result r = run_zn(xfrm_args("state add src 192.0.2.1 dst 192.0.2.2 proto esp spi 0x1000 "
                                    "mark 0x10 mask 0xf0 enc cbc(aes) " +
                                    key16));
    // A kernel error makes zn exit with status 2 and print the errno text; EEXIST here, and ESRCH
    // below for a get after the delete.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "RTNETLINK answers: File exists\n");

    // The delete repeats the mark and mask given at add; afterwards the dump must be empty.
    zn_ok(xfrm_args("state delete src 192.0.2.1 dst 192.0.2.2 proto esp spi 0x1000 mark 0x10 "
                    "mask 0xf0"));
    EXPECT_TRUE(xfrm_dump(XFRM_MSG_GETSA).empty());
    r = run_zn(xfrm_args("state get src 192.0.2.1 dst 192.0.2.2 proto esp spi 0x1000"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "RTNETLINK answers: No such process\n");
}

// Transport-mode AEAD using key20 with a 128-bit ICV, plus UDP encapsulation and an output mark;
// "state" with no verb lists SAs.
TEST_F(XfrmStateKernel, AeadTransportNatTraversalAndOutputMark) {
    zn_ok(xfrm_args("state add src 198.51.100.1 dst 198.51.100.2 proto esp spi 0x2000 mode "
                    "transport aead rfc4106(gcm(aes)) " +
                    key20 + " 128 encap espinudp 4500 4501 0.0.0.0 output-mark 0x5"));
    std::string out = zn_ok(xfrm_args("state"));
    EXPECT_NE(out.find("\taead rfc4106(gcm(aes)) 0x0011223344556677889900112233445566778899 128\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\tencap type espinudp sport 4500 dport 4501 addr 0.0.0.0\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\toutput-mark 0x5\n"), std::string::npos) << out;

    std::vector<std::string> dump = xfrm_dump(XFRM_MSG_GETSA);
    ASSERT_EQ(dump.size(), 1u);
    // The encapsulation attribute must be exactly one xfrm_encap_tmpl; its ports are stored in
    // network order.
    std::string encap = sa_attr(dump[0], XFRMA_ENCAP);
    ASSERT_EQ(encap.size(), sizeof(xfrm_encap_tmpl));
    EXPECT_EQ(ntohs(((const xfrm_encap_tmpl *)encap.data())->encap_sport), 4500);
    EXPECT_EQ(((const xfrm_encap_tmpl *)encap.data())->encap_type, 2);
}

TEST_F(XfrmStateKernel, ReplayWindowsAndUpdate) {
    // Above 32 the window travels as an ESN replay state; the SA's own byte stays 0.
    zn_ok(xfrm_args("state add src 192.0.2.1 dst 192.0.2.2 proto esp spi 0x3000 replay-window "
                    "64 enc cbc(aes) " +
                    key16));
    zn_ok(xfrm_args("state add src 192.0.2.1 dst 192.0.2.2 proto esp spi 0x3001 flag esn "
                    "replay-window 128 replay-seq 5 replay-oseq-hi 1 enc cbc(aes) " +
                    key16));
    std::vector<std::string> dump = xfrm_dump(XFRM_MSG_GETSA);
    ASSERT_EQ(dump.size(), 2u);
    for (const std::string &m : dump) {
        const xfrm_usersa_info *sa = sa_of(m);
        ASSERT_NE(sa, nullptr);
        // For both SAs the fixed header's window byte is 0, and the window lives only in the ESN
        // replay attribute.
        EXPECT_EQ(sa->replay_window, 0);
        std::string esn = sa_attr(m, XFRMA_REPLAY_ESN_VAL);
        ASSERT_GE(esn.size(), sizeof(xfrm_replay_state_esn));
        const auto *e = (const xfrm_replay_state_esn *)esn.data();
        if (ntohl(sa->id.spi) == 0x3000) {
            // The bitmap length counts 32-bit words: 64 / 32 = 2 here, and for 128 the listing
            // below shows bitmap-length 4 with four zero words.
            EXPECT_EQ(e->replay_window, 64u);
            EXPECT_EQ(e->bmp_len, 2u);
        } else {
            EXPECT_EQ(e->replay_window, 128u);
            EXPECT_EQ(e->seq, 5u);
            EXPECT_EQ(e->oseq_hi, 1u);
            EXPECT_EQ(sa->flags & XFRM_STATE_ESN, XFRM_STATE_ESN);
        }
    }
    // Filtering by SPI must leave the 0x3000 SA out of the listing.
    std::string out = zn_ok(xfrm_args("state list spi 0x3001"));
    EXPECT_NE(out.find("\tanti-replay esn context:\n"
                       "\t seq-hi 0x0, seq 0x5, oseq-hi 0x1, oseq 0x0\n"
                       "\t replay_window 128, bitmap-length 4\n"
                       "\t 00000000 00000000 00000000 00000000 \n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("spi 0x00003000"), std::string::npos) << out;

    // Update replaces the existing 0x3000 SA in place, here adding a soft time limit that the -s
    // get then shows.
    zn_ok(xfrm_args("state update src 192.0.2.1 dst 192.0.2.2 proto esp spi 0x3000 "
                    "replay-window 64 enc cbc(aes) " +
                    key16 + " limit time-soft 77"));
    out = zn_ok(xfrm_args("-s state get src 192.0.2.1 dst 192.0.2.2 proto esp spi 0x3000"));
    EXPECT_NE(out.find("expire add: soft 77(sec)"), std::string::npos) << out;
}

TEST_F(XfrmStateKernel, ListFiltersAllocspiFlushAndCount) {
    // One batch read from stdin adds three SAs: two IPv4 and one IPv6. Two carry reqid 1, one uses
    // tunnel mode, and the IPv6 one has wildrecv, so each filter below selects a known count.
    zn_ok({"-batch", "-"},
          "xfrm state add src 192.0.2.1 dst 192.0.2.2 proto esp spi 0x10 reqid 1 mode tunnel "
          "enc cbc(aes) " +
              key16 +
              "\n"
              "xfrm state add src 192.0.2.1 dst 192.0.2.3 proto esp spi 0x11 reqid 2 enc "
              "cbc(aes) " +
              key16 +
              "\n"
              "xfrm state add src 2001:db8::1 dst 2001:db8::2 proto esp spi 0x12 reqid 1 "
              "flag wildrecv enc cbc(aes) " +
              key16 + "\n");
    // Counts the "\tproto esp" lines, one per SA in a listing.
    auto count = [](const std::string &s) {
        size_t n = 0;
        for (size_t at = s.find("\tproto esp"); at != std::string::npos;
             at = s.find("\tproto esp", at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(count(zn_ok(xfrm_args("state list"))), 3u);
    EXPECT_EQ(count(zn_ok(xfrm_args("state list reqid 1"))), 2u);
    EXPECT_EQ(count(zn_ok(xfrm_args("state list mode tunnel"))), 1u);
    EXPECT_EQ(count(zn_ok(xfrm_args("state list flag wildrecv"))), 1u);
    EXPECT_EQ(count(zn_ok(xfrm_args("state list dst 192.0.2.3"))), 1u);
    // -4 limits the listing to the two IPv4 SAs.
    EXPECT_EQ(count(zn_ok(xfrm_args("-4 state list"))), 2u);
    EXPECT_EQ(zn_ok(xfrm_args("state count")), "\t SAD count 3\n");
    std::string s = zn_ok(xfrm_args("-s state count"));
    // Only the prefix is fixed, since the bucket count that follows can vary.
    EXPECT_EQ(s.rfind("\t SAD count 3 (buckets count ", 0), 0u) << s;

    // With min equal to max the kernel can only pick SPI 0x500; the larval SA it creates stays in
    // the database with reqid 0.
    std::string spi = zn_ok(xfrm_args("state allocspi src 192.0.2.9 dst 192.0.2.8 proto esp "
                                      "min 0x500 max 0x500"));
    // The kernel answers with the new larval SA (its selector and replay state follow).
    EXPECT_EQ(spi.rfind("src 192.0.2.9 dst 192.0.2.8\n"
                        "\tproto esp spi 0x00000500 reqid 0 mode transport\n"
                        "\treplay-window 0 \n",
                        0),
              0u)
        << spi;

    // The count is then 3 + 1 larval = 4, and deleting the two reqid 1 SAs leaves 2.
    zn_ok(xfrm_args("state deleteall reqid 1"));
    EXPECT_EQ(count(zn_ok(xfrm_args("state list"))), 2u);
    // With -s -s, flush prints its message on stderr; flushing proto esp removes both remaining
    // SAs.
    run_result r = run_zn(xfrm_args("-s -s state flush proto esp"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Flush state with XFRM-PROTO value \"esp\"\n");
    EXPECT_TRUE(xfrm_dump(XFRM_MSG_GETSA).empty());
}

TEST_F(XfrmStateKernel, DeleteallOfAThousandSas) {
    std::string batch;
    for (int i = 0; i < 1000; i++)
        batch += "xfrm state add src 10.0.0.1 dst 10.0." + std::to_string(i / 250) + "." +
                 std::to_string(i % 250 + 1) + " proto esp spi " + std::to_string(0x1000 + i) +
                 " mark " + std::to_string(i) + " enc cbc(aes) " + key16 + "\n";
    zn_ok({"-batch", "-"}, batch);
    ASSERT_EQ(xfrm_dump(XFRM_MSG_GETSA).size(), 1000u);
    // All thousand SAs must go in one deleteall, with no overflow message on stderr.
    run_result r = run_zn(xfrm_args("-s -s state deleteall"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Delete-all completed\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("overflow"), std::string::npos) << r.err;
    EXPECT_TRUE(xfrm_dump(XFRM_MSG_GETSA).empty());
    EXPECT_EQ(zn_ok(xfrm_args("state count")), "\t SAD count 0\n");
}

TEST_F(XfrmStateKernel, EspTrafficBetweenNamespacesMovesCounters) {
    other_netns peer;
    zn_ok({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    zn_ok({"link", "set", "v1", "netns", std::to_string(peer.pid())});
    zn_ok({"address", "add", "10.7.0.1/24", "dev", "v0"});
    zn_ok({"link", "set", "v0", "up"});
    ASSERT_EQ(peer.zn({"address", "add", "10.7.0.2/24", "dev", "v1"}).status, 0);
    ASSERT_EQ(peer.zn({"link", "set", "v1", "up"}).status, 0);
    ASSERT_EQ(peer.zn({"link", "set", "lo", "up"}).status, 0);

    // The same SAs on both ends; each end's policies point its own way.
    std::string sas = "xfrm state add src 10.7.0.1 dst 10.7.0.2 proto esp spi 0x100 mode "
                      "transport auth hmac(sha1) " +
                      key20 + " enc cbc(aes) " + key16 +
                      "\n"
                      "xfrm state add src 10.7.0.2 dst 10.7.0.1 proto esp spi 0x101 mode "
                      "transport auth hmac(sha1) " +
                      key20 + " enc cbc(aes) " + key16 + "\n";
    // Builds an out policy from self to other and an in policy from other to self, each with an
    // ESP transport template matching one SA.
    auto policies = [](const char *self, const char *other) {
        std::string s = std::string("xfrm policy add src ") + self + " dst " + other +
                        " dir out tmpl src " + self + " dst " + other +
                        " proto esp mode transport\n";
        s += std::string("xfrm policy add src ") + other + " dst " + self + " dir in tmpl src " +
             other + " dst " + self + " proto esp mode transport\n";
        return s;
    };
    zn_ok({"-batch", "-"}, sas + policies("10.7.0.1", "10.7.0.2"));
    // The peer gets the same two SAs with its policies mirrored.
    run_result r = peer.zn({"-batch", "-"}, sas + policies("10.7.0.2", "10.7.0.1"));
    ASSERT_EQ(r.status, 0) << r.err;

    // Bounded, not fixed: under an emulated processor the first datagram may wait for the
    // ESP and cipher modules to load and test themselves.
    ASSERT_TRUE(ping_once("10.7.0.2", 30000));

    // Both directions must have counted packets: 0x100 locally as outbound, 0x101 locally for the
    // reply, and 0x100 on the peer as inbound.
    std::string out = zn_ok(xfrm_args("-s state get src 10.7.0.1 dst 10.7.0.2 proto esp spi "
                                      "0x100"));
    EXPECT_GT(packets_of(out), 0) << out;
    std::string in = zn_ok(xfrm_args("-s state get src 10.7.0.2 dst 10.7.0.1 proto esp spi "
                                     "0x101"));
    EXPECT_GT(packets_of(in), 0) << in;
    r = peer.zn(xfrm_args("-s state get src 10.7.0.1 dst 10.7.0.2 proto esp spi 0x100"));
    EXPECT_GT(packets_of(r.out), 0) << r.out;
}
