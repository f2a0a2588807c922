// "zn netconf" against the kernel: every device, "all" and "default" of IPv4 and IPv6
// compared with /proc/sys/net/ipv{4,6}/conf, a single device by request, and refusals.
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "rule_support.h"

using namespace rule_test;

class NetconfKernel : public KernelTest {};

namespace {

std::string conf(const std::string &family, const std::string &dev, const std::string &name) {
    return read_sys("/proc/sys/net/" + family + "/conf/" + dev + "/" + name);
}

bool conf_exists(const std::string &family, const std::string &dev, const std::string &name) {
    struct stat st;
    return stat(("/proc/sys/net/" + family + "/conf/" + dev + "/" + name).c_str(), &st) == 0;
}

void set_conf(const std::string &family, const std::string &dev, const std::string &name,
              const std::string &value) {
    std::ofstream f("/proc/sys/net/" + family + "/conf/" + dev + "/" + name);
    f << value << "\n";
    ASSERT_TRUE(f.good()) << family << " " << dev << " " << name;
}

std::string on_off(const std::string &v) {
    return v == "0" ? "off" : "on";
}

// The netconf line of one entry as /proc tells it.
std::string expected_line(const std::string &family, const std::string &dev) {
    std::string where = dev == "all" || dev == "default" ? dev : "dev " + dev;
    if (family == "ipv4") {
        const char *modes[] = {"off", "strict", "loose"};
        return "ipv4 " + where + " forwarding " + on_off(conf("ipv4", dev, "forwarding")) +
               " rp_filter " + modes[std::stoi(conf("ipv4", dev, "rp_filter"))] +
               " mc_forwarding " + on_off(conf("ipv4", dev, "mc_forwarding")) + " proxy_neigh " +
               on_off(conf("ipv4", dev, "proxy_arp")) + " ignore_routes_with_linkdown " +
               on_off(conf("ipv4", dev, "ignore_routes_with_linkdown")) + " ";
    }
    std::string line = "ipv6 " + where + " forwarding " + on_off(conf("ipv6", dev, "forwarding"));
    // Kernels without IPv6 multicast routing have no such setting and report none.
    if (conf_exists("ipv6", dev, "mc_forwarding"))
        line += " mc_forwarding " + on_off(conf("ipv6", dev, "mc_forwarding"));
    return line + " proxy_neigh " + on_off(conf("ipv6", dev, "proxy_ndp")) +
           " ignore_routes_with_linkdown " +
           on_off(conf("ipv6", dev, "ignore_routes_with_linkdown")) + " ";
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST_F(NetconfKernel, EveryEntryMatchesProc) {
    zn_ok({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    set_conf("ipv4", "v0", "forwarding", "1");
    set_conf("ipv4", "v0", "rp_filter", "2");
    set_conf("ipv4", "v0", "proxy_arp", "1");
    set_conf("ipv4", "v1", "rp_filter", "1");
    set_conf("ipv4", "default", "ignore_routes_with_linkdown", "1");
    set_conf("ipv6", "v0", "forwarding", "1");
    set_conf("ipv6", "v1", "proxy_ndp", "1");

    std::vector<std::string> want;
    for (const char *family : {"ipv4", "ipv6"})
        for (const char *dev : {"lo", "v0", "v1", "all", "default"})
            want.push_back(expected_line(family, dev));
    // A default that a device never set itself reaches the device too.
    EXPECT_EQ(want[1], "ipv4 dev v0 forwarding on rp_filter loose mc_forwarding off proxy_neigh on "
                       "ignore_routes_with_linkdown on ");

    // The whole dump: every entry once; other families (MPLS) left aside.
    std::vector<std::string> got;
    for (const std::string &l : split_lines(zn_ok({"netconf"})))
        if (l.rfind("ipv4 ", 0) == 0 || l.rfind("ipv6 ", 0) == 0)
            got.push_back(l);
    EXPECT_EQ(sorted(got), sorted(want));
    EXPECT_EQ(split_lines(zn_ok({"-4", "netconf", "show"})).size(), 5u);

    // One device: of one family by request, of both families from the dump.
    EXPECT_EQ(zn_ok({"-4", "netconf", "show", "dev", "v0"}), want[1] + "\n");
    EXPECT_EQ(zn_ok({"-6", "netconf", "show", "dev", "v1"}), want[7] + "\n");
    // Other families (MPLS, once its module is in) may follow.
    std::vector<std::string> both;
    for (const std::string &l : split_lines(zn_ok({"netconf", "list", "dev", "v0"})))
        if (l.rfind("mpls ", 0) != 0)
            both.push_back(l);
    EXPECT_EQ(both, (std::vector<std::string>{want[1], want[6]}));
}

TEST_F(NetconfKernel, JsonForm) {
    zn_ok({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    set_conf("ipv4", "v0", "forwarding", "1");
    set_conf("ipv4", "v0", "rp_filter", "1");
    run_result r = run_zn({"-json", "-4", "netconf", "show", "dev", "v0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(canonical_json(r.out),
              R"({"dev": "v0", "family": "ipv4", "forwarding": true, )"
              R"("ignore_routes_with_linkdown": false, "mc_forwarding": false, )"
              R"("proxy_neigh": false, "rp_filter": 1})"
              "\n");
    r = run_zn({"-json", "netconf"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string canon = canonical_json(r.out);
    EXPECT_EQ(canon.find("invalid"), std::string::npos) << canon;
    EXPECT_NE(canon.find(R"("dev": "all", "family": "ipv6")"), std::string::npos) << canon;
    EXPECT_GE(split_lines(canon).size(), 10u) << canon;
}

TEST_F(NetconfKernel, Refusals) {
    run_result r = run_zn({"netconf", "show", "dev", "nosuch0"});
    EXPECT_EQ(r.err, "Device \"nosuch0\" does not exist.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // A family that has no netconf: the kernel's refusal, not a silent success.
    r = run_zn({"-0", "netconf", "show", "dev", "lo"});
    EXPECT_EQ(r.err, "RTNETLINK answers: Operation not supported\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    r = run_zn({"-json", "-0", "netconf", "show", "dev", "lo"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(canonical_json(r.out), "");
}
