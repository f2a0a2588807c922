// Route changes against the kernel: every route type, metrics with and without lock,
// multipath, onlink, tables by number and name, replace/prepend/append, read back
// through zn and independently through /proc/net/route and /proc/net/ipv6_route.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "route_support.h"

using namespace route_test;

namespace {

class RouteKernel : public RouteVethKernel {};

// Routes of every type are added, then read back through zn's listing and through /proc/net/route;
// the local and broadcast types are checked through the local table.
TEST_F(RouteKernel, TypesReadBackThroughListingAndProc) {
    zn_batch("route add 10.10.0.0/16 via 10.1.0.2\n"
             "route add 10.11.0.0/16 dev v2\n"
             "route add blackhole 10.12.0.0/16\n"
             "route add unreachable 10.13.0.0/16\n"
             "route add prohibit 10.14.0.0/16\n"
             "route add throw 10.15.0.0/16\n"
             "route add 10.16.0.1 via 10.2.0.2 metric 7 proto static\n");
    std::string out = zn_ok({"route"});
    // The full main table is compared: the two connected subnets, then each added route. A route's
    // type is printed as a prefix word, except for unicast.
    EXPECT_EQ(out, "10.1.0.0/24 dev v0 proto kernel scope link src 10.1.0.1 \n"
                   "10.2.0.0/24 dev v2 proto kernel scope link src 10.2.0.1 \n"
                   "10.10.0.0/16 via 10.1.0.2 dev v0 \n"
                   "10.11.0.0/16 dev v2 scope link \n"
                   "blackhole 10.12.0.0/16 \n"
                   "unreachable 10.13.0.0/16 \n"
                   "prohibit 10.14.0.0/16 \n"
                   "throw 10.15.0.0/16 \n"
                   "10.16.0.1 via 10.2.0.2 dev v2 proto static metric 7 \n");

    // /proc/net/route shows only IPv4 routes of the main table, formatted by the kernel. This
    // gives a second reading that does not go through zn.
    std::vector<proc_route> rows = proc_net_route();
    std::optional<proc_route> gw = find_proc_route(rows, "10.10.0.0");
    ASSERT_TRUE(gw);
    EXPECT_EQ(gw->dev, "v0");
    EXPECT_EQ(gw->gateway, "10.1.0.2");
    EXPECT_EQ(gw->mask, "255.255.0.0");
    EXPECT_EQ(gw->flags & 0x3u, 0x3u); // up, gateway
    std::optional<proc_route> host = find_proc_route(rows, "10.16.0.1");
    ASSERT_TRUE(host);
    // The host route keeps its metric 7 and its /32 mask.
    EXPECT_EQ(host->metric, 7u);
    EXPECT_EQ(host->dev, "v2");
    EXPECT_EQ(host->mask, "255.255.255.255");
    // Unreachable routes appear with the reject flag.
    std::optional<proc_route> bh = find_proc_route(rows, "10.13.0.0");
    ASSERT_TRUE(bh);
    EXPECT_EQ(bh->flags & 0x200u, 0x200u);

    // The local and broadcast types go to the local table with their scopes.
    zn_ok({"route", "add", "local", "10.20.0.1", "dev", "lo"});
    zn_ok({"route", "add", "broadcast", "10.1.0.77", "dev", "v0"});
    out = zn_ok({"route", "show", "table", "local", "exact", "10.20.0.1"});
    EXPECT_EQ(out, "local 10.20.0.1 dev lo scope host \n");
    // Only this line is required; the local table also holds entries that the kernel creates for
    // v0's address.
    out = zn_ok({"route", "show", "table", "local", "type", "broadcast", "dev", "v0"});
    EXPECT_NE(out.find("broadcast 10.1.0.77 scope link \n"), std::string::npos) << out;

    // Delete takes protocol 0, type 0, scope nowhere: any route of that prefix.
    zn_ok({"route", "del", "10.10.0.0/16"});
    // A typed delete of the blackhole prefix works the same way as the untyped delete of the
    // gateway route above it.
    zn_ok({"route", "del", "blackhole", "10.12.0.0/16"});
    EXPECT_FALSE(find_proc_route(proc_net_route(), "10.10.0.0"));
    EXPECT_FALSE(find_proc_route(proc_net_route(), "10.12.0.0"));
}

TEST_F(RouteKernel, MetricsWithAndWithoutLock) {
    // Nearly every metric is set, with lock on mtu and congctl, so the listing and /proc can be
    // checked for each one.
    zn_ok({"route",    "add",  "10.30.0.0/16", "via",     "10.1.0.2", "mtu",  "lock",     "1400",
           "advmss",   "1300", "rtt",          "100ms",   "rttvar",   "10ms", "window",   "5000",
           "hoplimit", "9",    "initcwnd",     "12",      "quickack", "1",    "features", "ecn",
           "congctl",  "lock", "reno",         "rto_min", "200ms"});
    std::string out = zn_ok({"route", "show", "10.30.0.0/16"});
    // The printed order of metrics differs from the order in which they were given.
    EXPECT_EQ(out, "10.30.0.0/16 via 10.1.0.2 dev v0 mtu lock 1400 window 5000 rtt 100ms "
                   "rttvar 10ms advmss 1300 hoplimit 9 initcwnd 12 features ecn "
                   "rto_min lock 200ms quickack 1 congctl lock reno \n");
    std::optional<proc_route> r = find_proc_route(proc_net_route(), "10.30.0.0");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->mtu, 1340u); // advmss + 40
    EXPECT_EQ(r->window, 5000u);
    // The window and irtt columns of /proc confirm the values through the kernel.
    EXPECT_EQ(r->irtt, 100u); // rtt in milliseconds

    // Times of a second and more print in seconds.
    zn_ok({"route", "replace", "10.30.0.0/16", "via", "10.1.0.2", "rtt", "1s"});
    // replace sends the whole route again, so only rtt remains; "1s" prints in seconds.
    EXPECT_EQ(zn_ok({"route", "show", "10.30.0.0/16"}),
              "10.30.0.0/16 via 10.1.0.2 dev v0 rtt 1s \n");
}

TEST_F(RouteKernel, MultipathWithWeightsAndOnlink) {
    zn_ok({"route", "add", "10.40.0.0/16", "nexthop", "via", "10.1.0.2", "dev", "v0", "weight", "3",
           "nexthop", "via", "10.2.0.2", "dev", "v2"});
    // The second nexthop was given no weight and reads back as weight 1.
    EXPECT_EQ(zn_ok({"route", "show", "10.40.0.0/16"}),
              "10.40.0.0/16 \n\tnexthop via 10.1.0.2 dev v0 weight 3 \n"
              "\tnexthop via 10.2.0.2 dev v2 weight 1 \n");
    // One line each with -o.
    EXPECT_EQ(zn_ok({"-o", "route", "show", "10.40.0.0/16"}),
              "10.40.0.0/16 \\\tnexthop via 10.1.0.2 dev v0 weight 3 "
              "\\\tnexthop via 10.2.0.2 dev v2 weight 1 \n");
    // A gateway outside every connected subnet needs onlink.
    run_result r = run_zn({"route", "add", "10.41.0.0/16", "via", "192.0.2.9", "dev", "v0"});
    EXPECT_EQ(r.status, 2);
    // The refused add ends with status 2; its message is compared after passing through
    // without_kernel_text.
    EXPECT_EQ(without_kernel_text(r.err), "RTNETLINK answers: Network is unreachable\n");
    zn_ok({"route", "add", "10.41.0.0/16", "via", "192.0.2.9", "dev", "v0", "onlink"});
    EXPECT_EQ(zn_ok({"route", "show", "10.41.0.0/16"}),
              "10.41.0.0/16 via 192.0.2.9 dev v0 onlink \n");
    std::optional<proc_route> p = find_proc_route(proc_net_route(), "10.41.0.0");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->gateway, "192.0.2.9");

    // IPv6 multipath keeps route-level items after the nexthop list.
    zn_ok({"-6", "route", "add", "2001:db8:40::/48", "pref", "high", "nexthop", "via",
           "2001:db8:1::2", "dev", "v0", "nexthop", "via", "2001:db8:2::2", "dev", "v2"});
    std::string six = zn_ok({"-6", "route", "show", "2001:db8:40::/48"});
    // Route-level "pref high" prints at the end, after the last nexthop line.
    EXPECT_EQ(six, "2001:db8:40::/48 metric 1024 \n\tnexthop via 2001:db8:1::2 dev v0 weight 1 \n"
                   "\tnexthop via 2001:db8:2::2 dev v2 weight 1 pref high \n");
}

TEST_F(RouteKernel, Ipv6RoutesAgainstProc) {
    // A route with a gateway and metric 33 is checked below field by field in
    // /proc/net/ipv6_route.
    zn_ok({"-6", "route", "add", "2001:db8:50::/48", "via", "2001:db8:1::2", "metric", "33"});
    // This add has no -6, and the IPv6 prefix alone sets the family; the route lands in table 7.
    zn_ok({"route", "add", "2001:db8:51::/64", "dev", "v2", "table", "7"});
    bool found = false, found_t7 = false;
    for (const proc_route6 &r : proc_net_ipv6_route()) {
        // Destinations from the proc reader are compared in fully expanded form, with every group
        // padded to four digits.
        if (r.dst == "2001:0db8:0050:0000:0000:0000:0000:0000") {
            found = true;
            EXPECT_EQ(r.dst_len, 48u);
            EXPECT_EQ(r.metric, 33u);
            EXPECT_EQ(r.dev, "v0");
            EXPECT_EQ(r.next_hop, "2001:0db8:0001:0000:0000:0000:0000:0002");
        }
        if (r.dst == "2001:0db8:0051:0000:0000:0000:0000:0000") {
            found_t7 = true;
            EXPECT_EQ(r.dev, "v2");
        }
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(found_t7);
    EXPECT_EQ(zn_ok({"-6", "route", "show", "2001:db8:50::/48"}),
              "2001:db8:50::/48 via 2001:db8:1::2 dev v0 metric 33 pref medium \n");
    // The table 7 route is listed by its number and prints without a "table" word.
    EXPECT_EQ(zn_ok({"-6", "route", "show", "table", "7"}),
              "2001:db8:51::/64 dev v2 metric 1024 pref medium \n");
}

TEST_F(RouteKernel, TablesByNumberAndName) {
    // Mounting tmpfs over /etc/corvane gives the test its own rt_tables file under that path.
    mkdir("/etc/corvane", 0755);
    ASSERT_EQ(mount("tmpfs", "/etc/corvane", "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
    // The names map 200 to blue and 1000 to large. Table 100 gets no name, so it always prints as
    // a number.
    std::ofstream("/etc/corvane/rt_tables") << "200 blue\n1000 large\n";
    zn_ok({"route", "add", "10.60.0.0/16", "dev", "v0", "table", "blue"});
    zn_ok({"route", "add", "10.61.0.0/16", "dev", "v0", "table", "1000"});
    zn_ok({"route", "add", "10.62.0.0/16", "dev", "v0", "table", "100"});
    EXPECT_EQ(zn_ok({"route", "show", "table", "200"}), "10.60.0.0/16 dev v0 scope link \n");
    EXPECT_EQ(zn_ok({"route", "show", "table", "large"}), "10.61.0.0/16 dev v0 scope link \n");
    std::vector<std::string> all =
        split_lines(zn_ok({"route", "show", "table", "all", "root", "10.60.0.0/14"}));
    // The lines are sorted so the comparison does not depend on the order of tables in the dump.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"10.60.0.0/16 dev v0 table blue scope link ",
                                             "10.61.0.0/16 dev v0 table large scope link ",
                                             "10.62.0.0/16 dev v0 table 100 scope link "}));
    // Not in the main table, so not in /proc/net/route.
    EXPECT_FALSE(find_proc_route(proc_net_route(), "10.60.0.0"));
}

TEST_F(RouteKernel, ReplacePrependAppend) {
    zn_ok({"route", "add", "10.70.0.0/16", "via", "10.1.0.2"});
    // A second add of the same prefix is refused with EEXIST and status 2.
    run_result again = run_zn({"route", "add", "10.70.0.0/16", "via", "10.2.0.2"});
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(again.err, "RTNETLINK answers: File exists\n");
    // append puts the new route after the existing one, so the listing shows two routes for one
    // prefix.
    zn_ok({"route", "append", "10.70.0.0/16", "via", "10.2.0.2"});
    EXPECT_EQ(zn_ok({"route", "show", "exact", "10.70.0.0/16"}),
              "10.70.0.0/16 via 10.1.0.2 dev v0 \n10.70.0.0/16 via 10.2.0.2 dev v2 \n");
    // prepend puts its route first in the listing.
    zn_ok({"route", "prepend", "10.70.0.0/16", "via", "10.1.0.3"});
    EXPECT_EQ(zn_ok({"route", "show", "exact", "10.70.0.0/16"}),
              "10.70.0.0/16 via 10.1.0.3 dev v0 \n10.70.0.0/16 via 10.1.0.2 dev v0 \n"
              "10.70.0.0/16 via 10.2.0.2 dev v2 \n");
    zn_ok({"route", "replace", "10.70.0.0/16", "via", "10.2.0.9"});
    EXPECT_EQ(zn_ok({"route", "show", "exact", "10.70.0.0/16"}),
              "10.70.0.0/16 via 10.2.0.9 dev v2 \n10.70.0.0/16 via 10.1.0.2 dev v0 \n"
              "10.70.0.0/16 via 10.2.0.2 dev v2 \n");
    // change needs an existing route; replace creates one.
    run_result ch = run_zn({"route", "change", "10.71.0.0/16", "via", "10.1.0.2"});
    EXPECT_EQ(ch.status, 2);
    EXPECT_EQ(ch.err, "RTNETLINK answers: No such file or directory\n");
    zn_ok({"route", "replace", "10.71.0.0/16", "via", "10.1.0.2"});
    std::optional<proc_route> r = find_proc_route(proc_net_route(), "10.71.0.0");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->gateway, "10.1.0.2");
}

} // namespace
