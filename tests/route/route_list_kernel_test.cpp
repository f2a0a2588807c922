// Route listing and lookup against the kernel: selectors, the IPv6 local-route rule,
// the JSON form, "get" between overlapping routes, and real traffic taking the route.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "route_support.h"

using namespace route_test;

namespace {

class RouteListKernel : public RouteVethKernel {};

TEST_F(RouteListKernel, Selectors) {
    zn_batch("route add 10.0.0.0/8 via 10.1.0.2 proto static\n"
             "route add 10.5.0.0/16 via 10.2.0.2 metric 5\n"
             "route add 10.5.5.0/24 dev v2 realms 3/4\n"
             "route add 10.5.5.5 dev v0 tos 0x10 src 10.1.0.1\n"
             "route add unreachable 10.6.0.0/16\n"
             "route add 10.7.0.0/16 dev v0 realms 5\n");
    // Each case is a selector appended to "route show" and the exact lines expected. A field fixed
    // by the selector drops out of the printed line: "proto static" hides the proto, "via" hides
    // the gateway, "dev v2 scope link" hides both, and "realms 3/4" hides the realms. A one-sided
    // "realms 4" keeps them.
    struct {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {{"exact", "10.5.0.0/16"}, {"10.5.0.0/16 via 10.2.0.2 dev v2 metric 5 "}},
        {{"root", "10.5.0.0/16"},
         {"10.5.0.0/16 via 10.2.0.2 dev v2 metric 5 ", "10.5.5.0/24 dev v2 scope link realms 3/4 ",
          "10.5.5.5 tos 0x10 dev v0 scope link src 10.1.0.1 "}},
        // Routes whose prefix holds the address, shorter ones included.
        {{"match", "10.5.5.9"},
         {"10.0.0.0/8 via 10.1.0.2 dev v0 proto static ",
          "10.5.0.0/16 via 10.2.0.2 dev v2 metric 5 ",
          "10.5.5.0/24 dev v2 scope link realms 3/4 "}},
        {{"match", "10.5.0.0/16"},
         {"10.0.0.0/8 via 10.1.0.2 dev v0 proto static ",
          "10.5.0.0/16 via 10.2.0.2 dev v2 metric 5 "}},
        {{"proto", "static"}, {"10.0.0.0/8 via 10.1.0.2 dev v0 "}},
        {{"type", "unreachable"}, {"unreachable 10.6.0.0/16 "}},
        {{"via", "10.2.0.2"}, {"10.5.0.0/16 dev v2 metric 5 "}},
        {{"src", "10.1.0.1", "root", "10.5.0.0/16"}, {"10.5.5.5 tos 0x10 dev v0 scope link "}},
        {{"dev", "v2", "scope", "link"},
         {"10.2.0.0/24 proto kernel src 10.2.0.1 ", "10.5.5.0/24 realms 3/4 "}},
        {{"tos", "0x10"}, {"10.5.5.5 dev v0 scope link src 10.1.0.1 "}},
        {{"realms", "4"}, {"10.5.5.0/24 dev v2 scope link realms 3/4 "}},
        {{"realms", "3/"}, {"10.5.5.0/24 dev v2 scope link realms 3/4 "}},
        {{"realms", "3/4"}, {"10.5.5.0/24 dev v2 scope link "}},
        {{"realms", "0/"}, {"10.7.0.0/16 dev v0 scope link realm 5 "}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"route", "show"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The output is compared as an ordered list of lines, each with its trailing space, so the
        // listing order matters too.
        std::vector<std::string> got = split_lines(zn_ok(args));
        // "realms 0/" also keeps every route without realms; only the realm lines matter.
        if (c.args[0] == "realms" && c.args[1] == "0/")
            std::erase_if(
                got, [](const std::string &l) { return l.find("realm") == std::string::npos; });
        EXPECT_EQ(got, c.lines) << joined(args);
    }
}

// The rule depends on state kept inside one zn process, so the second half runs its two listings
// through one -batch invocation.
TEST_F(RouteListKernel, Ipv6LocalRoutesHiddenUntilAnotherTableIsSeen) {
    // In one process: the first listing hides local routes; once a route of another
    // table has been seen, the main-table listing filters by table instead.
    std::string out = zn_ok({"-6", "route", "show"});
    // The plain IPv6 listing of the main table shows the connected /64 but no "local" line.
    EXPECT_EQ(out.find("local "), std::string::npos) << out;
    EXPECT_NE(out.find("2001:db8:1::/64 dev v0 proto kernel metric 256 pref medium \n"),
              std::string::npos)
        << out;
    // Asking for the local table by name does show the address's own local route.
    std::string local = zn_ok({"-6", "route", "show", "table", "local"});
    EXPECT_NE(local.find("local 2001:db8:1::1 dev v0 "), std::string::npos) << local;
    // Table 9 is the other table. The batch below sees it first and then lists the local table in
    // the same process.
    zn_ok({"-6", "route", "add", "2001:db8:99::/64", "dev", "v0", "table", "9"});
    std::string batch = "route show table 9\nroute show table local\n";
    run_result r = run_zn({"-6", "-batch", write_temp_file(batch)});
    ASSERT_EQ(r.status, 0) << r.err;
    // The route in table 9 prints without a "table" word, because the listing asked for that
    // table.
    EXPECT_NE(r.out.find("2001:db8:99::/64 dev v0 metric 1024 pref medium \n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("local 2001:db8:1::1 dev v0 "), std::string::npos) << r.out;
    // "table all" lists every family and table.
    std::string all = zn_ok({"route", "show", "table", "all"});
    EXPECT_NE(all.find("2001:db8:99::/64 dev v0 table 9 "), std::string::npos) << all;
    // With "table all", each route outside the main table names its table, so both the table 9
    // route and the IPv4 local route carry one.
    EXPECT_NE(all.find("local 10.1.0.1 dev v0 table local proto kernel scope host src 10.1.0.1 "),
              std::string::npos)
        << all;
}

// One route per shape: metrics with lock, weighted multipath, blackhole in another table, realms
// with tos and src, an IPv6 gateway for an IPv4 prefix, onlink, and an IPv6 route with pref and
// expires.
TEST_F(RouteListKernel, JsonDocumentOfEveryShape) {
    zn_batch(
        "route add 10.20.0.0/16 via 10.1.0.2 mtu lock 1400 rtt 1s metric 4\n"
        "route add 10.21.0.0/16 nexthop via 10.1.0.2 dev v0 weight 2 nexthop via 10.2.0.2 dev v2\n"
        "route add blackhole 10.22.0.0/16 table 50\n"
        "route add 10.23.0.0/16 dev v0 realms 2/3 tos 0x10 src 10.1.0.1\n"
        "route add 10.24.0.0/16 via inet6 2001:db8:1::2 dev v0\n"
        "route add 10.25.0.0/16 via 192.0.2.1 dev v0 onlink\n"
        "route add 2001:db8:30::/48 via 2001:db8:1::2 pref low expires 300\n");
    run_result r = run_zn({"-json", "route", "show", "table", "all"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The Python snippet indexes the parsed array d by "dst" and prints one line of facts per
    // shape. That way the check does not depend on key order or on the order of routes in the
    // array.
    std::string facts = json_eval(r.out, R"(
by = {x['dst']: x for x in d}
a = by['10.20.0.0/16']
print(a['gateway'], a['dev'], a['metric'], a['metrics']['mtu'], a['metrics']['rtt'])
m = by['10.21.0.0/16']['nexthops']
print([(n['gateway'], n['dev'], n['weight']) for n in m])
b = by['10.22.0.0/16']
print(b['type'], b['table'])
c = by['10.23.0.0/16']
print(by['10.25.0.0/16']['flags'], c['realm_from'], c['realm_to'], c['tos'], c['prefsrc'], c['scope'])
v = by['10.24.0.0/16']['via']
print(v['family'], v['address'])
s = by['2001:db8:30::/48']
print(s['pref'], type(s['expires']).__name__, s['protocol'] if 'protocol' in s else '-')
)");
    // Worked values: "mtu lock 1400" becomes an object with lock and value, and "rtt 1s" reads
    // back as the number 1000. The second nexthop, given no weight, reports 1. expires is an
    // integer, and the IPv6 route has no protocol key at all.
    EXPECT_EQ(facts, "10.1.0.2 v0 4 {'lock': True, 'value': 1400} 1000\n"
                     "[('10.1.0.2', 'v0', 2), ('10.2.0.2', 'v2', 1)]\n"
                     "blackhole 50\n"
                     "['onlink'] 2 3 0x10 10.1.0.1 link\n"
                     "inet6 2001:db8:1::2\n"
                     "low int -\n");
    // get gives one document too.
    run_result g = run_zn({"-json", "route", "get", "10.20.1.1"});
    ASSERT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(json_eval(g.out, "print(len(d), d[0]['dst'], d[0]['gateway'], d[0]['prefsrc'])"),
              "1 10.20.1.1 10.1.0.2 10.1.0.1\n");
    // An empty listing is an empty array.
    EXPECT_EQ(json_eval(zn_ok({"-json", "route", "show", "table", "77"}), "print(d)"), "[]\n");
}

// Three nested prefixes (/16, /24, /25) check that the longest matching prefix wins in get.
TEST_F(RouteListKernel, GetChoosesBetweenOverlappingRoutes) {
    zn_batch("route add 10.80.0.0/16 via 10.1.0.2\n"
             "route add 10.80.1.0/24 via 10.2.0.2\n"
             "route add 10.80.1.128/25 dev v0 metric 3\n");
    EXPECT_EQ(zn_ok({"route", "get", "10.80.9.9"}),
              "10.80.9.9 via 10.1.0.2 dev v0 src 10.1.0.1 uid 0 \n    cache \n");
    EXPECT_EQ(zn_ok({"route", "get", "10.80.1.9"}),
              "10.80.1.9 via 10.2.0.2 dev v2 src 10.2.0.1 uid 0 \n    cache \n");
    EXPECT_EQ(zn_ok({"route", "get", "10.80.1.200"}),
              "10.80.1.200 dev v0 src 10.1.0.1 uid 0 \n    cache \n");
    // fibmatch shows the table entry that matched.
    EXPECT_EQ(zn_ok({"route", "get", "fibmatch", "10.80.1.200"}),
              "10.80.1.128/25 dev v0 scope link metric 3 \n");
    // The output device constrains the lookup to the routes through it.
    EXPECT_EQ(zn_ok({"route", "get", "10.80.1.9", "oif", "v0"}),
              "10.80.1.9 via 10.1.0.2 dev v0 src 10.1.0.1 uid 0 \n    cache \n");
    // Only the prefix of the IPv6 answer is checked, with rfind at position 0, so whatever follows
    // "pref medium" may vary.
    EXPECT_EQ(zn_ok({"-6", "route", "get", "2001:db8:2::7"})
                  .rfind("2001:db8:2::7 from :: dev v2 proto kernel src 2001:db8:2::1 metric 256 "
                         "pref medium",
                         0),
              0u);

    // Errors of get: a missing or all-zero destination, an unknown device, a bad mark, and a
    // kernel lookup with no route.
    struct {
        std::vector<std::string> args;
        std::string err;
        int status;
    } errors[] = {
        {{"route", "get"}, "need at least a destination address\n", 1},
        {{"route", "get", "0.0.0.0/0"}, "need at least a destination address\n", 1},
        {{"route", "get", "10.1.1.1", "oif", "nosuch"}, "Cannot find device \"nosuch\"\n", 1},
        {{"route", "get", "10.1.1.1", "mark", "x"},
         "Error: argument \"x\" is wrong: invalid mark value\n",
         255},
        {{"route", "get", "203.0.113.1"}, "RTNETLINK answers: Network is unreachable\n", 2},
    };
    for (const auto &e : errors) {
        run_result r = run_zn(e.args);
        EXPECT_EQ(r.err, e.err) << joined(e.args);
        EXPECT_EQ(r.status, e.status) << joined(e.args);
    }
}

// A UDP socket bound in the namespace of nsfd (the caller returns to its own).
int udp_socket_in(int nsfd, uint16_t port) {
    // The handle to the current namespace is opened first, so the thread can switch back after
    // creating the socket.
    int self = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (self < 0 || setns(nsfd, CLONE_NEWNET) != 0)
        return -1;
    // The socket is created while the thread is in the peer namespace, so it belongs to that
    // namespace even after the switch back.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // IP_PKTINFO makes each received datagram carry its arrival interface, which arrival_ifindex
    // reads.
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof(one));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    bind(fd, (sockaddr *)&sa, sizeof(sa));
    setns(self, CLONE_NEWNET);
    close(self);
    return fd;
}

// Waits (bounded) for one datagram and gives the index of the interface it came in on.
int arrival_ifindex(int fd) {
    // The wait is bounded at 3000 ms; a timeout or error returns -1.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 3000) != 1)
        return -1;
    char data[64], ctrl[256];
    iovec iov{data, sizeof(data)};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctrl;
    msg.msg_controllen = sizeof(ctrl);
    if (recvmsg(fd, &msg, 0) < 0)
        return -1;
    // Control messages are walked in turn. Only the IP_PKTINFO one gives the index; without it the
    // function returns -1.
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
            return ((in_pktinfo *)CMSG_DATA(c))->ipi_ifindex;
    return -1;
}

// The socket is created in the test's own namespace, so its routing table decides which veth
// carries the datagram.
void send_udp(const char *dst, uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, dst, &sa.sin_addr);
    EXPECT_EQ(sendto(fd, "x", 1, 0, (sockaddr *)&sa, sizeof(sa)), 1) << strerror(errno);
    close(fd);
}

TEST_F(RouteListKernel, TrafficLeavesOnTheRoutedInterface) {
    other_netns peer;
    std::string pid = std::to_string(peer.pid());
    zn_batch("link set v1 netns " + pid + "\nlink set v3 netns " + pid + "\n");
    run_result r = peer.zn({"-batch", write_temp_file("link set lo up\nlink set v1 up\n"
                                                      "link set v3 up\n"
                                                      "address add 10.1.0.2/24 dev v1\n"
                                                      "address add 10.2.0.2/24 dev v3\n"
                                                      "address add 10.50.0.1/32 dev lo\n")});
    ASSERT_EQ(r.status, 0) << r.err;
    run_result idx = peer.zn({"-o", "link", "show", "v3"});
    // The one-line form starts with the interface index, and stoi reads that leading number.
    int v3 = std::stoi(idx.out);
    int v1 = std::stoi(peer.zn({"-o", "link", "show", "v1"}).out);

    int rx = udp_socket_in(peer.fd(), 4242);
    ASSERT_GE(rx, 0);
    zn_ok({"route", "add", "10.50.0.0/24", "via", "10.2.0.2"});
    send_udp("10.50.0.1", 4242);
    EXPECT_EQ(arrival_ifindex(rx), v3);

    zn_ok({"route", "replace", "10.50.0.0/24", "via", "10.1.0.2"});
    send_udp("10.50.0.1", 4242);
    EXPECT_EQ(arrival_ifindex(rx), v1);

    // A more specific host route wins over the /24.
    zn_ok({"route", "add", "10.50.0.1", "via", "10.2.0.2"});
    send_udp("10.50.0.1", 4242);
    EXPECT_EQ(arrival_ifindex(rx), v3);

    // Without a route the send fails.
    zn_ok({"route", "del", "10.50.0.1"});
    zn_ok({"route", "del", "10.50.0.0/24"});
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(4242);
    inet_pton(AF_INET, "10.50.0.1", &sa.sin_addr);
    // With both routes deleted, sendto fails at once with ENETUNREACH, and no datagram is
    // produced.
    EXPECT_EQ(sendto(fd, "x", 1, 0, (sockaddr *)&sa, sizeof(sa)), -1);
    EXPECT_EQ(errno, ENETUNREACH);
    close(fd);
    close(rx);
}

} // namespace
