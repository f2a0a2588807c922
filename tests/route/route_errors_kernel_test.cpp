// Route commands that fail, as the user meets them (message line and status), and the
// limits of a request and of a flush batch, in private namespaces.
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include "route_support.h"

using namespace route_test;

namespace {

class RouteErrorsKernel : public RouteVethKernel {};

// Every case must be refused before anything changes, so the kernel check after the loop covers
// all the add cases at once.
TEST_F(RouteErrorsKernel, MessagesAndStatuses) {
    // Each case holds an argument vector, the exact stderr text and the exit status. In the table,
    // parse errors end with 255, unknown devices and unparsable prefixes with 1, and a kernel
    // refusal ("RTNETLINK answers") with 2.
    struct {
        std::vector<std::string> args;
        std::string err;
        int status;
    } cases[] = {
        {{"route", "foo"}, "Command \"foo\" is unknown, try \"zn route help\".\n", 255},
        {{"route", "add", "10.9.0.0/16", "hoplimit", "256"},
         "Error: argument \"256\" is wrong: \"hoplimit\" value is invalid\n\n",
         255},
        {{"route", "add", "10.9.0.0/16", "mtu", "lock", "x"},
         "Error: argument \"x\" is wrong: \"mtu\" value is invalid\n\n",
         255},
        {{"route", "add", "10.9.0.0/16", "advmss", "-1"},
         "Error: argument \"-1\" is wrong: \"mss\" value is invalid\n\n",
         255},
        {{"route", "add", "10.9.0.0/16", "quickack", "2"},
         "Error: argument \"2\" is wrong: \"quickack\" value should be 0 or 1\n\n",
         255},
        {{"route", "add", "10.9.0.0/16", "features", "sack"},
         "Error: argument \"sack\" is wrong: \"features\" value not valid\n\n",
         255},
        {{"route", "add", "10.9.0.0/16", "via", "10.1.0.2", "via", "10.1.0.3"},
         "Error: argument \"via\" is wrong: use nexthop syntax to specify multiple via\n\n",
         255},
        {{"route", "add", "10.9.0.0/16", "nexthop", "via", "10.1.0.2", "weight", "0"},
         "Error: argument \"0\" is wrong: \"weight\" is invalid\n\n",
         255},
        {{"route", "add", "10.9.0.0/16", "nexthop", "via", "10.1.0.2", "weight", "257"},
         "Error: argument \"257\" is wrong: \"weight\" is invalid\n\n",
         255},
        {{"route", "add", "10.9.0.0/16", "nexthop", "via", "10.1.0.2", "metric", "3"},
         "Error: \"nexthop\" or end of line is expected instead of \"metric\"\n",
         255},
        {{"route", "add", "10.9.0.0/16", "nexthop", "dev", "v0", "nexthop"},
         "Error: unexpected end of line after \"nexthop\"\n",
         255},
        {{"route", "add", "10.9.0.0/16", "nexthop", "dev", "nosuch"},
         "Cannot find device \"nosuch\"\n",
         1},
        {{"route", "add", "10.9.0.0/16", "dev", "nosuch"}, "Cannot find device \"nosuch\"\n", 1},
        {{"route", "add", "10.9.0.0/16", "10.8.0.0/16"},
         "Error: either \"to\" is duplicate, or \"10.8.0.0/16\" is a garbage.\n",
         255},
        {{"route", "add", "10.9.0.0/16", "table", "nosuch"},
         "Error: argument \"nosuch\" is wrong: \"table\" value is invalid\n\n",
         255},
        {{"route", "add", "10.9.0.0/16", "pref", "x"},
         "Error: argument \"x\" is wrong: \"pref\" value is invalid\n\n",
         255},
        {{"route", "add", "10.9.0.0/16", "ttl-propagate", "x"},
         "Error: argument \"x\" is wrong: \"ttl-propagate\" value is invalid\n\n",
         255},
        {{"route", "add", "10.9.0.0/16", "vrf", "nosuch"},
         "Error: argument \"nosuch\" is wrong: Invalid VRF\n\n",
         255},
        {{"route", "add", "10.9.0.0/16", "metric"},
         "Command line is not complete. Try option \"help\"\n",
         255},
        {{"route", "add", "bogus"},
         "Error: any valid prefix is expected rather than \"bogus\".\n",
         1},
        {{"route", "show", "type", "64"},
         "Error: argument \"64\" is wrong: node type value is invalid\n\n",
         255},
        {{"route", "show", "table", "x"},
         "Error: argument \"x\" is wrong: table id value is invalid\n\n",
         255},
        {{"route", "show", "protocol", "x"},
         "Error: argument \"x\" is wrong: invalid \"protocol\"\n\n",
         255},
        {{"route", "show", "realms", "x"},
         "Error: argument \"x\" is wrong: invalid realms\n\n",
         255},
        {{"route", "show", "dev", "nosuch"}, "Cannot find device \"nosuch\"\n", 1},
        {{"route", "del", "10.99.0.0/16"}, "RTNETLINK answers: No such process\n", 2},
    };
    // Cases run one by one, each as a separate zn process, so one case's error cannot affect the
    // next.
    for (const auto &c : cases) {
        run_result r = run_zn(c.args);
        EXPECT_EQ(r.err, c.err) << joined(c.args);
        EXPECT_EQ(r.status, c.status) << joined(c.args);
        // Stdout must stay empty for every refused command, so neither partial output nor usage
        // text may go there.
        EXPECT_EQ(r.out, "") << joined(c.args);
    }
    // Nothing of the refused commands reached the kernel.
    EXPECT_FALSE(find_proc_route(proc_net_route(), "10.9.0.0"));

    // The usage text ends with status 255, from each place a help word reaches it.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"route", "help"},
                                               {"route", "add"},
                                               {"route", "add", "nexthop", "via", "10.1.0.2"},
                                               {"route", "add", "unicast", "help"},
                                               {"route", "show", "table", "help"},
                                               {"route", "get", "help"}}) {
        // Each of these argument lists reaches the same full usage text: a bare "help", an add
        // with no prefix, an add whose nexthop has no prefix, "help" after a route type, and
        // "help" after a selector keyword.
        run_result r = run_zn(args);
        EXPECT_EQ(r.status, 255) << joined(args);
        // rfind with start position 0 only tries a match at the very beginning, so a result of 0
        // means stderr begins with the usage header. Together with ends_with, this pins both ends
        // of the text without spelling out its body.
        EXPECT_EQ(r.err.rfind("Usage: zn route { list | flush } SELECTOR\n", 0), 0u)
            << joined(args) << r.err;
        EXPECT_TRUE(r.err.ends_with("ROUTE_GET_FLAGS := [ fibmatch ]\n")) << joined(args);
    }
}

// A route whose encoded request overflows a buffer must be refused whole. The kernel and the
// listing must both show nothing, and then a smaller route with the same prefix must go through.
TEST_F(RouteErrorsKernel, ARequestThatDoesNotFitSendsNothing) {
    // 63 nexthops with a gateway each fit the 1024-byte nexthop buffer; 70 do not.
    auto nexthops = [](int n) {
        std::vector<std::string> args = {"route", "add", "10.9.0.0/16"};
        for (int i = 0; i < n; i++)
            args.insert(args.end(),
                        {"nexthop", "via", "10.1.0." + std::to_string(2 + i), "dev", "v0"});
        return args;
    };
    run_result r = run_zn(nexthops(70));
    EXPECT_EQ(r.status, 1);
    // The first line names the full nexthop buffer, and the second reports that the whole route
    // was dropped.
    EXPECT_EQ(r.err, "Error: the nexthops do not fit in 1024 bytes\n"
                     "Error: the route does not fit in one request; nothing was sent\n");
    EXPECT_FALSE(find_proc_route(proc_net_route(), "10.9.0.0"));
    EXPECT_EQ(zn_ok({"route", "show", "10.9.0.0/16"}), "");

    // Sixty nexthops stay under the 63 that fit, so the same prefix can be added now.
    zn_ok(nexthops(60));
    std::string out = zn_ok({"route", "show", "10.9.0.0/16"});
    // Sixty-one lines: one line for the prefix, then one "\tnexthop" line per gateway, in the
    // multiline form that the multipath test in route_modify_kernel_test.cpp shows.
    EXPECT_EQ(split_lines(out).size(), 61u);

    // Metrics beyond their 256-byte nest: nothing is sent either.
    std::vector<std::string> args = {"route", "add", "10.8.0.0/16", "dev", "v0"};
    // A 260-character congestion control name is, on its own, larger than the 256-byte metrics
    // nest.
    std::string algo(260, 'c');
    args.insert(args.end(), {"congctl", algo});
    r = run_zn(args);
    EXPECT_EQ(r.status, 1);
    // The first line comes from the attribute helper that enforces the bound; the second is the
    // same whole-route refusal as for nexthops.
    EXPECT_EQ(r.err, "rta_addattr_l: Error! max allowed bound 256 exceeded\n"
                     "Error: the route does not fit in one request; nothing was sent\n");
    EXPECT_FALSE(find_proc_route(proc_net_route(), "10.8.0.0"));
}

// Adds an IPv4 route with n gateways on v0 through a raw request: its dump message is
// longer than a flush batch.
void add_wide_multipath(int n) {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    ASSERT_GE(fd, 0);
    // The message buffer is a vector of 64-bit words, so it starts 8-byte aligned and zero-filled.
    // That zeroing leaves every rtmsg field not set below at 0. It has room for 16384 bytes, and
    // 250 nexthops need 4000 bytes plus the headers.
    std::vector<uint64_t> words(16384 / 8);
    auto *h = (nlmsghdr *)words.data();
    // The length starts at the netlink header plus rtmsg. add() then grows it attribute by
    // attribute, so it always marks the aligned end of the message.
    h->nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    h->nlmsg_type = RTM_NEWROUTE;
    h->nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
    auto *r = (rtmsg *)NLMSG_DATA(h);
    r->rtm_family = AF_INET;
    r->rtm_dst_len = 16;
    r->rtm_table = RT_TABLE_MAIN;
    r->rtm_protocol = RTPROT_STATIC;
    r->rtm_type = RTN_UNICAST;
    // add() writes an attribute at the aligned end of the message and copies len bytes into it. It
    // then moves nlmsg_len past the padded attribute. For RTA_DST with 4 bytes, RTA_LENGTH gives
    // 8, so the length grows by 8.
    auto add = [&](uint16_t type, const void *data, size_t len) {
        auto *a = (rtattr *)((char *)h + NLMSG_ALIGN(h->nlmsg_len));
        a->rta_type = type;
        a->rta_len = (uint16_t)RTA_LENGTH(len);
        memcpy(RTA_DATA(a), data, len);
        h->nlmsg_len = NLMSG_ALIGN(h->nlmsg_len) + RTA_ALIGN(a->rta_len);
    };
    in_addr dst;
    inet_pton(AF_INET, "10.7.0.0", &dst);
    add(RTA_DST, &dst, 4);
    std::vector<char> mp;
    // The ifindex is read from sysfs as text; stoul stops at the trailing newline.
    unsigned v0 = std::stoul(read_sys("/sys/class/net/v0/ifindex"));
    for (int i = 0; i < n; i++) {
        // Each entry is 16 bytes: an 8-byte rtnexthop, then an 8-byte RTA_GATEWAY attribute
        // (4-byte header plus a 4-byte address). That is why rtnh_len is 16 and the attribute
        // starts at offset 8. Flags and hops stay zero.
        char entry[16] = {};
        auto *nh = (rtnexthop *)entry;
        nh->rtnh_len = 16;
        nh->rtnh_ifindex = (int)v0;
        auto *gw = (rtattr *)(entry + 8);
        gw->rta_type = RTA_GATEWAY;
        gw->rta_len = 8;
        in_addr a;
        inet_pton(AF_INET, ("10.1.0." + std::to_string(2 + i)).c_str(), &a);
        memcpy(RTA_DATA(gw), &a, 4);
        mp.insert(mp.end(), entry, entry + 16);
    }
    // The multipath payload is 16 * n bytes; for n = 250 that is 4000, so rta_len is 4004 and
    // still fits its 16-bit field.
    add(RTA_MULTIPATH, mp.data(), mp.size());
    ASSERT_EQ(send(fd, h, h->nlmsg_len, 0), (ssize_t)h->nlmsg_len);
    char ack[1024];
    ASSERT_GT(recv(fd, ack, sizeof(ack), 0), 0);
    // The reply is read as an NLMSG_ERROR message, and an error field of 0 is the kernel's success
    // acknowledgment.
    EXPECT_EQ(((nlmsgerr *)NLMSG_DATA((nlmsghdr *)ack))->error, 0);
    close(fd);
}

TEST_F(RouteErrorsKernel, ARouteLongerThanTheFlushBatchIsDeletedOnItsOwn) {
    // Besides the wide route, two ordinary static routes go into the same flush, so the batch path
    // and the on-its-own path are both exercised.
    add_wide_multipath(250); // about 4 KB of nexthops
    zn_batch("route add 10.6.0.0/16 via 10.1.0.2 proto static\n"
             "route add 10.6.1.0/24 via 10.1.0.3 proto static\n");
    ASSERT_TRUE(find_proc_route(proc_net_route(), "10.7.0.0"));
    // -s makes flush report its rounds on stdout, and the selector "proto static" covers all three
    // routes.
    run_result r = run_zn({"-s", "route", "flush", "proto", "static"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Deleting while the kernel dumps may hide an entry from a round; the next round
    // takes it.
    EXPECT_TRUE(r.out.starts_with("\n*** Round 1, deleting ")) << r.out;
    EXPECT_NE(r.out.find("*** Flush is complete after "), std::string::npos) << r.out;
    // After the flush, all three routes are gone from the kernel and from zn's own listing.
    EXPECT_FALSE(find_proc_route(proc_net_route(), "10.7.0.0"));
    EXPECT_FALSE(find_proc_route(proc_net_route(), "10.6.0.0"));
    EXPECT_EQ(zn_ok({"route", "show", "proto", "static"}), "");
}

} // namespace
