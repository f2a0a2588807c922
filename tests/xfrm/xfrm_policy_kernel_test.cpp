// "xfrm policy" against the kernel in a private namespace: what zn lists, and what the
// kernel's own dump holds.
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/in.h>
#include <linux/xfrm.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include "support/nlmsg.h"
#include "xfrm_support.h"

using namespace xfrm_test;

class XfrmPolicyKernel : public KernelTest {};

namespace {

// Returns the fixed policy header that follows the nlmsghdr, or null when the message is too short
// to hold one.
const xfrm_userpolicy_info *policy_of(const std::string &msg) {
    if (msg.size() < NLMSG_LENGTH(sizeof(xfrm_userpolicy_info)))
        return nullptr;
    return (const xfrm_userpolicy_info *)(msg.data() + NLMSG_HDRLEN);
}

// The payload of one attribute of a dumped policy ("" when absent).
std::string policy_attr(const std::string &msg, uint16_t type) {
    // Attributes begin after the fixed part, rounded up to netlink alignment.
    size_t off = NLMSG_ALIGN(NLMSG_LENGTH(sizeof(xfrm_userpolicy_info)));
    while (off + sizeof(rtattr) <= msg.size()) {
        const auto *rta = (const rtattr *)(msg.data() + off);
        // Stops at a malformed attribute. A length below the header size would never advance off,
        // and a length past the end would read outside msg.
        if (rta->rta_len < sizeof(rtattr) || off + rta->rta_len > msg.size())
            break;
        if (rta->rta_type == type)
            return msg.substr(off + RTA_LENGTH(0), rta->rta_len - RTA_LENGTH(0));
        // RTA_ALIGN rounds each step up to four bytes, for example a 6-byte attribute takes 8.
        off += RTA_ALIGN(rta->rta_len);
    }
    return "";
}

} // namespace

TEST_F(XfrmPolicyKernel, AddWithSelectorTemplateMarkAndReadBack) {
    zn_ok({"xfrm",      "policy",    "add",       "src",   "10.0.0.0/24", "dst",   "10.0.1.0/24",
           "proto",     "tcp",       "dport",     "80",    "dir",         "out",   "priority",
           "5",         "mark",      "7",         "mask",  "0xff",        "tmpl",  "src",
           "192.0.2.1", "dst",       "192.0.2.2", "proto", "esp",         "mode",  "transport",
           "reqid",     "9",         "level",     "use",   "tmpl",        "src",   "192.0.2.1",
           "dst",       "192.0.2.2", "proto",     "ah",    "mode",        "tunnel"});

    // The first template was given "level use" and prints it. The second was given no level or
    // reqid and prints reqid 0 and no level line.
    EXPECT_EQ(zn_ok({"xfrm", "policy", "list"}),
              "src 10.0.0.0/24 dst 10.0.1.0/24 proto tcp dport 80 \n"
              "\tdir out priority 5 " +
                  ptype_main() +
                  "\n"
                  "\tmark 0x7/0xff \n"
                  "\ttmpl src 192.0.2.1 dst 192.0.2.2\n"
                  "\t\tproto esp reqid 9 mode transport\n"
                  "\t\tlevel use \n"
                  "\ttmpl src 192.0.2.1 dst 192.0.2.2\n"
                  "\t\tproto ah reqid 0 mode tunnel\n");

    // The kernel's own record, read without zn.
    std::vector<std::string> dump = xfrm_dump(XFRM_MSG_GETPOLICY);
    // The namespace holds only this test's policy, so the dump has exactly one message.
    ASSERT_EQ(dump.size(), 1u);
    const xfrm_userpolicy_info *p = policy_of(dump[0]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->dir, XFRM_POLICY_OUT);
    EXPECT_EQ(p->priority, 5u);
    EXPECT_EQ(p->sel.family, AF_INET);
    EXPECT_EQ(p->sel.prefixlen_s, 24);
    EXPECT_EQ(p->sel.proto, IPPROTO_TCP);
    // Ports are stored in network byte order; giving a dport sets its mask to all ones and leaves
    // the sport mask 0.
    EXPECT_EQ(ntohs(p->sel.dport), 80);
    EXPECT_EQ(p->sel.dport_mask, 0xffff);
    EXPECT_EQ(p->sel.sport_mask, 0);
    std::string tmpl = policy_attr(dump[0], XFRMA_TMPL);
    // XFRMA_TMPL carries both templates as one packed array of xfrm_user_tmpl.
    ASSERT_EQ(tmpl.size(), 2 * sizeof(xfrm_user_tmpl));
    const auto *t = (const xfrm_user_tmpl *)tmpl.data();
    EXPECT_EQ(t[0].id.proto, IPPROTO_ESP);
    EXPECT_EQ(t[0].reqid, 9u);
    // "level use" is stored as optional 1.
    EXPECT_EQ(t[0].optional, 1);
    // With no algorithm list given, ealgos has every bit set.
    EXPECT_EQ(t[0].ealgos, ~0u);
    EXPECT_EQ(t[1].id.proto, IPPROTO_AH);
    std::string mark = policy_attr(dump[0], XFRMA_MARK);
    ASSERT_EQ(mark.size(), sizeof(xfrm_mark));
    // The mark attribute keeps the value and mask exactly as given: 7 and 0xff.
    EXPECT_EQ(((const xfrm_mark *)mark.data())->v, 7u);
    EXPECT_EQ(((const xfrm_mark *)mark.data())->m, 0xffu);
}

TEST_F(XfrmPolicyKernel, GetUpdateDeleteAndDetails) {
    // A block policy with two flags and a hard add-time limit of 300 seconds, each checked below
    // in plain and detailed listings.
    zn_ok({"xfrm", "policy", "add", "src", "10.1.0.0/16", "dst", "10.2.0.0/16", "dir", "in",
           "action", "block", "flag", "localok", "icmp", "limit", "time-hard", "300"});
    EXPECT_EQ(
        zn_ok({"xfrm", "policy", "get", "src", "10.1.0.0/16", "dst", "10.2.0.0/16", "dir", "in"}),
        "src 10.1.0.0/16 dst 10.2.0.0/16 \n"
        "\tdir in action block priority 0 " +
            ptype_main() + "flag localok icmp\n");

    // With -s the listing adds the kernel index, the share mode, the flag word in hex, and the
    // expire and limit lines.
    std::string detailed = zn_ok({"-s", "xfrm", "policy", "list"});
    EXPECT_NE(detailed.find("\tdir in action block index "), std::string::npos) << detailed;
    EXPECT_NE(detailed.find(" share any flag localok icmp (0x00000011)\n"), std::string::npos)
        << detailed;
    EXPECT_NE(detailed.find("\t  expire add: soft 0(sec), hard 300(sec)\n"), std::string::npos)
        << detailed;
    EXPECT_NE(detailed.find("\t  limit: soft (INF)(bytes), hard (INF)(bytes)\n"),
              std::string::npos);

    // update sends a complete policy, so the action and flags not given again go back to their
    // defaults, as the next listing shows.
    zn_ok({"xfrm", "policy", "update", "src", "10.1.0.0/16", "dst", "10.2.0.0/16", "dir", "in",
           "priority", "42"});
    // "xfrm policy" with no subcommand lists the policies.
    EXPECT_EQ(zn_ok({"xfrm", "policy"}),
              "src 10.1.0.0/16 dst 10.2.0.0/16 \n\tdir in priority 42 " + ptype_main() + "\n");

    // By index, as the kernel numbered it.
    std::vector<std::string> dump = xfrm_dump(XFRM_MSG_GETPOLICY);
    ASSERT_EQ(dump.size(), 1u);
    // The index is read from the kernel's dump because only the kernel assigns it.
    std::string index = std::to_string(policy_of(dump[0])->index);
    EXPECT_EQ(zn_ok({"xfrm", "policy", "get", "index", index, "dir", "in"}),
              "src 10.1.0.0/16 dst 10.2.0.0/16 \n\tdir in priority 42 " + ptype_main() + "\n");

    zn_ok({"xfrm", "policy", "delete", "index", index, "dir", "in"});
    EXPECT_TRUE(xfrm_dump(XFRM_MSG_GETPOLICY).empty());

    // Deleting a policy that is already gone gives exit status 2 and the kernel's ENOENT text on
    // stderr.
    run_result r = run_zn(
        {"xfrm", "policy", "delete", "src", "10.1.0.0/16", "dst", "10.2.0.0/16", "dir", "in"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "RTNETLINK answers: No such file or directory\n");

    r = run_zn({"xfrm", "policy", "add", "src", "10.9.0.0/16", "dir", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Adding the same selector and direction twice is refused with EEXIST, again with status 2.
    r = run_zn({"xfrm", "policy", "add", "src", "10.9.0.0/16", "dir", "out"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "RTNETLINK answers: File exists\n");
}

TEST_F(XfrmPolicyKernel, ListFiltersAndDeleteall) {
    // Five policies are added through one batch read from stdin; the filters below each select a
    // known subset of them.
    zn_ok({"-batch", "-"}, "xfrm policy add src 10.0.0.0/8 dst 10.0.0.0/8 dir out priority 1\n"
                           "xfrm policy add src 10.0.0.0/8 dst 10.0.0.0/8 dir in priority 1\n"
                           "xfrm policy add src 10.1.0.0/16 dst 172.16.0.0/12 dir fwd priority 2 "
                           "action block\n"
                           "xfrm policy add src 192.168.0.0/16 dst 10.0.0.0/8 proto udp sport "
                           "53 dir out priority 3 flag icmp\n"
                           "xfrm policy add src 2001:db8::/32 dst 2001:db8:1::/48 dir out "
                           "priority 4\n");

    // Counts occurrences of what, searching again one character after each hit. Each listed policy
    // has exactly one "\tdir " line, so on a listing the result is the number of policies.
    auto count_lines = [](const std::string &s, const std::string &what) {
        size_t n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(count_lines(zn_ok({"xfrm", "policy", "list"}), "\tdir "), 5u);
    // The out policies are the 10/8 one, the 192.168/16 one and the IPv6 one.
    EXPECT_EQ(count_lines(zn_ok({"xfrm", "policy", "list", "dir", "out"}), "\tdir "), 3u);
    EXPECT_EQ(count_lines(zn_ok({"xfrm", "policy", "list", "action", "block"}), "\tdir "), 1u);
    EXPECT_EQ(count_lines(zn_ok({"xfrm", "policy", "list", "priority", "1"}), "\tdir "), 2u);
    EXPECT_EQ(count_lines(zn_ok({"xfrm", "policy", "list", "flag", "icmp"}), "\tdir "), 1u);
    // Source prefix 10.0.0.0/8 covers 10.0.0.0/8 and 10.1.0.0/16.
    EXPECT_EQ(count_lines(zn_ok({"xfrm", "policy", "list", "src", "10.0.0.0/8"}), "\tdir "), 3u);
    EXPECT_EQ(
        zn_ok({"xfrm", "policy", "list", "src", "192.168.0.0/16", "proto", "udp", "sport", "53"}),
        "src 192.168.0.0/16 dst 10.0.0.0/8 proto udp sport 53 \n"
        "\tdir out priority 3 " +
            ptype_main() + "flag icmp\n");
    // -6 keeps IPv6 policies only, and 2001:db8::/32 covers the /48 destination.
    EXPECT_EQ(
        count_lines(zn_ok({"-6", "xfrm", "policy", "list", "dst", "2001:db8::/32"}), "\tdir "), 1u);
    // No socket policies exist yet, so nosock still lists all five.
    EXPECT_EQ(count_lines(zn_ok({"xfrm", "policy", "list", "nosock"}), "\tdir "), 5u);

    // The counts by direction are 1 in, 3 out and 1 fwd, the same split as the batch.
    EXPECT_EQ(zn_ok({"xfrm", "policy", "count"}), "\t SPD IN  1 OUT 3 FWD 1\n");

    // Only the three out policies go, and the kernel's dump agrees with the listing.
    zn_ok({"xfrm", "policy", "deleteall", "dir", "out"});
    EXPECT_EQ(count_lines(zn_ok({"xfrm", "policy", "list"}), "\tdir "), 2u);
    EXPECT_EQ(xfrm_dump(XFRM_MSG_GETPOLICY).size(), 2u);

    // -s -s reports delete-all progress on stderr. Round 0 queues the 2 deletions, and round 1
    // finds nothing left and completes.
    run_result r = run_zn({"-s", "-s", "xfrm", "policy", "deleteall"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Delete-all round = 0\nDelete-all nlmsg count = 2\nDelete-all round = 1\n"
                     "Delete-all completed\n");
    EXPECT_TRUE(xfrm_dump(XFRM_MSG_GETPOLICY).empty());

    // An empty database: nothing printed, status 0.
    r = run_zn({"xfrm", "policy", "deleteall"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
}

TEST_F(XfrmPolicyKernel, DeleteallOfManyPoliciesTakesSeveralRounds) {
    std::string batch;
    for (int i = 0; i < 300; i++)
        batch += "xfrm policy add src 10." + std::to_string(i / 256) + "." +
                 std::to_string(i % 256) + ".0/24 dst 0.0.0.0/0 dir out\n";
    zn_ok({"-batch", "-"}, batch);
    ASSERT_EQ(xfrm_dump(XFRM_MSG_GETPOLICY).size(), 300u);
    run_result r = run_zn({"-s", "-s", "xfrm", "policy", "deleteall"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The 300 deletions must report a round 1 and still leave the dump empty.
    EXPECT_NE(r.err.find("Delete-all round = 1\n"), std::string::npos) << r.err;
    EXPECT_TRUE(xfrm_dump(XFRM_MSG_GETPOLICY).empty());
}

TEST_F(XfrmPolicyKernel, FlushCountAndHashThresholds) {
    zn_ok({"xfrm", "policy", "add", "dst", "10.0.0.0/8", "dir", "out"});
    zn_ok({"xfrm", "policy", "add", "dst", "10.0.0.0/8", "dir", "in"});
    // With -s the count adds a per-socket breakdown, all zero here.
    std::string s = zn_ok({"-s", "xfrm", "policy", "count"});
    EXPECT_EQ(s, "\t SPD IN  1 OUT 1 FWD 0 (Sock: IN 0 OUT 0 FWD 0)\n");

    // The hash thresholds are set as local then remote for each family; -s -s count prints them
    // back, together with the bucket count.
    zn_ok({"xfrm", "policy", "set", "hthresh4", "24", "16", "hthresh6", "128", "128"});
    s = zn_ok({"-s", "-s", "xfrm", "policy", "count"});
    EXPECT_NE(s.find("\t SPD IPv4 thresholds: local 24 remote 16\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\t SPD IPv6 thresholds: local 128 remote 128\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\t SPD buckets: count "), std::string::npos) << s;

    // With -s -s a flush says "Flush policy" on stderr and still exits 0.
    run_result r = run_zn({"-s", "-s", "xfrm", "policy", "flush"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Flush policy\n");
    EXPECT_TRUE(xfrm_dump(XFRM_MSG_GETPOLICY).empty());
    EXPECT_EQ(zn_ok({"xfrm", "policy", "count"}), "\t SPD IN  0 OUT 0 FWD 0\n");
}

TEST_F(XfrmPolicyKernel, SelectorDeviceAndIpv6) {
    // The veth pair gives "dev v0" an interface to resolve to an index.
    zn_ok({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    // For ipv6-icmp the selector keeps an ICMP type and code where TCP or UDP would keep ports,
    // and the listing prints them the same way.
    zn_ok({"xfrm", "policy", "add", "src", "2001:db8::/64", "dst", "2001:db8:1::/64", "dev", "v0",
           "proto", "ipv6-icmp", "type", "128", "code", "0", "dir", "out"});
    EXPECT_EQ(zn_ok({"xfrm", "policy", "list"}),
              "src 2001:db8::/64 dst 2001:db8:1::/64 proto ipv6-icmp type 128 code 0 dev v0 \n"
              "\tdir out priority 0 " +
                  ptype_main() + "\n");
    // A dev filter naming the other end of the pair matches nothing and prints nothing.
    EXPECT_EQ(zn_ok({"xfrm", "policy", "list", "dev", "v1"}), "");
    std::vector<std::string> dump = xfrm_dump(XFRM_MSG_GETPOLICY);
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_EQ(policy_of(dump[0])->sel.family, AF_INET6);
    // The device name was stored as a positive interface index in the selector.
    EXPECT_GT(policy_of(dump[0])->sel.ifindex, 0);
}

TEST_F(XfrmPolicyKernel, ListAndCountGoOnInABatch) {
    zn_ok({"xfrm", "policy", "add", "dst", "10.0.0.0/8", "dir", "out"});
    // A hand-made flush notice with a one-byte payload, which the printer shows as "proto esp".
    nl_builder flushed(XFRM_MSG_FLUSHSA);
    flushed.raw("\x32", 1);
    saved_stream events;
    events.add(flushed);
    // The replayed notice comes first, and the commands after it in the batch still run. "list dir
    // in" prints nothing because no in policy exists, and the last count follows the deleteall.
    run_result r = run_zn({"-batch", "-"}, "xfrm monitor file " + events.write() +
                                               "\nxfrm policy list\nxfrm policy count\n"
                                               "xfrm state count\nxfrm policy list dir in\n"
                                               "xfrm policy deleteall\nxfrm policy count\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Flushed state proto esp\n"
                     "src 0.0.0.0/0 dst 10.0.0.0/8 \n\tdir out priority 0 " +
                         ptype_main() +
                         "\n"
                         "\t SPD IN  0 OUT 1 FWD 0\n"
                         "\t SAD count 0\n"
                         "\t SPD IN  0 OUT 0 FWD 0\n");
}

TEST_F(XfrmPolicyKernel, PerSocketPoliciesAreListedButNeverDeleted) {
    // Also loads the kernel's IPsec netlink module, which compiles socket policies.
    zn_ok({"xfrm", "policy", "add", "dst", "10.0.0.0/8", "dir", "out"});
    // A UDP socket carries the per-socket policy set through IP_XFRM_POLICY.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    xfrm_userpolicy_info pol{};
    pol.sel.family = AF_INET;
    pol.dir = XFRM_POLICY_OUT;
    pol.action = XFRM_POLICY_ALLOW;
    // XFRM_INF byte and packet limits mean the socket policy has no lifetime limit.
    pol.lft.soft_byte_limit = pol.lft.hard_byte_limit = XFRM_INF;
    pol.lft.soft_packet_limit = pol.lft.hard_packet_limit = XFRM_INF;
    pol.priority = 11;
    ASSERT_EQ(setsockopt(fd, SOL_IP, IP_XFRM_POLICY, &pol, sizeof(pol)), 0) << strerror(errno);

    std::string all = zn_ok({"xfrm", "policy", "list"});
    // A socket policy is listed with "socket" in place of "dir", and nosock leaves it out.
    EXPECT_NE(all.find("\tsocket out priority 11 "), std::string::npos) << all;
    EXPECT_EQ(zn_ok({"xfrm", "policy", "list", "nosock"}),
              "src 0.0.0.0/0 dst 10.0.0.0/8 \n\tdir out priority 0 " + ptype_main() + "\n");
    EXPECT_EQ(zn_ok({"-s", "xfrm", "policy", "count"}),
              "\t SPD IN  0 OUT 1 FWD 0 (Sock: IN 0 OUT 1 FWD 0)\n");

    // deleteall removes the ordinary policy but keeps the socket one, which stays for as long as
    // fd is open.
    zn_ok({"xfrm", "policy", "deleteall"});
    all = zn_ok({"xfrm", "policy", "list"});
    EXPECT_NE(all.find("\tsocket out priority 11 "), std::string::npos) << all;
    EXPECT_EQ(all.find("10.0.0.0/8"), std::string::npos) << all;
    close(fd);
}

TEST_F(XfrmPolicyKernel, SubPoliciesAreListedByTypeAndDeleted) {
    // The sub-type add is used as a probe; if the kernel refuses it, the test is skipped with the
    // kernel's message.
    run_result r =
        run_zn({"xfrm", "policy", "add", "dst", "10.0.0.0/8", "dir", "out", "ptype", "sub"});
    if (r.status != 0)
        GTEST_SKIP() << "kernel has no sub policies: " << r.err;
    // A main policy with the same selector and direction can exist next to the sub one.
    zn_ok({"xfrm", "policy", "add", "dst", "10.0.0.0/8", "dir", "out"});
    // The ptype filter lists only the sub policy, and its line ends in "ptype sub" instead of the
    // main type.
    EXPECT_EQ(zn_ok({"xfrm", "policy", "list", "ptype", "sub"}),
              "src 0.0.0.0/0 dst 10.0.0.0/8 \n\tdir out priority 0 ptype sub \n");
    EXPECT_EQ(zn_ok({"xfrm", "policy", "get", "dst", "10.0.0.0/8", "dir", "out", "ptype", "sub"}),
              "src 0.0.0.0/0 dst 10.0.0.0/8 \n\tdir out priority 0 ptype sub \n");
    // A deletion finds a sub policy only under its type; delete-all asks for it so.
    zn_ok({"xfrm", "policy", "deleteall"});
    // The empty dump shows that both the main and the sub policy were deleted.
    EXPECT_TRUE(xfrm_dump(XFRM_MSG_GETPOLICY).empty());
}
