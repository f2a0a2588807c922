// Neighbour tables against the kernel: a veth's parameter sets listed, one changed and
// read back through zn and /proc/sys/net/ipv4/neigh/DEV, the selectors, statistics and
// JSON.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "neigh_support.h"

using namespace neigh_test;

namespace {

// Works on the veth pair NeighVethKernel sets up; proc_neigh reads one parameter of a device's
// per-family neighbour settings from the sysctl tree, so zn's changes are checked apart from zn's
// own listing.
class NtableKernel : public NeighVethKernel {
protected:
    static std::string proc_neigh(const std::string &family, const std::string &dev,
                                  const std::string &name) {
        return read_sys("/proc/sys/net/" + family + "/neigh/" + dev + "/" + name);
    }
};

TEST_F(NtableKernel, ParameterSetOfAVethChangedAndReadBack) {
    // zn's names differ from the sysctl ones: retrans is retrans_time_ms, the three probe counts
    // are the *_solicit values, base_reachable is base_reachable_time_ms and proxy_queue is
    // proxy_qlen; times here are given in milliseconds.
    zn_ok({"ntable", "change", "name", "arp_cache", "dev", "v0", "retrans", "1500", "ucast_probes",
           "7", "mcast_probes", "2", "app_probes", "1", "base_reachable", "40000", "proxy_queue",
           "33"});
    EXPECT_EQ(proc_neigh("ipv4", "v0", "retrans_time_ms"), "1500");
    EXPECT_EQ(proc_neigh("ipv4", "v0", "ucast_solicit"), "7");
    EXPECT_EQ(proc_neigh("ipv4", "v0", "mcast_solicit"), "2");
    EXPECT_EQ(proc_neigh("ipv4", "v0", "app_solicit"), "1");
    EXPECT_EQ(proc_neigh("ipv4", "v0", "base_reachable_time_ms"), "40000");
    EXPECT_EQ(proc_neigh("ipv4", "v0", "proxy_qlen"), "33");
    // The other device and the other family keep theirs.
    EXPECT_EQ(proc_neigh("ipv4", "v1", "ucast_solicit"), "3");
    EXPECT_EQ(proc_neigh("ipv6", "v0", "ucast_solicit"), "3");

    std::string out = zn_ok({"ntable", "show", "dev", "v0", "name", "arp_cache"});
    std::vector<std::string> lines = split_lines(out);
    // Head, device line, four parameter lines and the blank terminator make seven lines.
    ASSERT_EQ(lines.size(), 7u) << out;
    EXPECT_EQ(lines[0], "inet arp_cache ");
    EXPECT_EQ(lines[1], "    dev v0 ");
    // refcnt and reachable are not set by the test, so only the line's start and its changed end
    // are checked.
    EXPECT_EQ(lines[2].rfind("    refcnt ", 0), 0u) << lines[2];
    EXPECT_TRUE(lines[2].ends_with(" base_reachable 40000 retrans 1500 ")) << lines[2];
    EXPECT_EQ(lines[3].rfind("    gc_stale ", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], "    app_probes 1 ucast_probes 7 mcast_probes 2 ");
    EXPECT_EQ(lines[5].rfind("    anycast_delay ", 0), 0u) << lines[5];
    EXPECT_NE(lines[5].find(" proxy_queue 33 "), std::string::npos) << lines[5];
    // A blank line ends the record.
    EXPECT_EQ(lines[6], "");

    // The other parameters, and the IPv6 table by its family.
    zn_ok({"-6", "ntable", "change", "name", "ndisc_cache", "dev", "v0", "queue", "7", "gc_stale",
           "90000", "delay_probe", "3000", "anycast_delay", "500", "proxy_delay", "400", "locktime",
           "2000"});
    // queue is stored as unres_qlen; times given in milliseconds that /proc shows in seconds come
    // back divided, 90000 as 90 and 3000 as 3.
    EXPECT_EQ(proc_neigh("ipv6", "v0", "unres_qlen"), "7");
    EXPECT_EQ(proc_neigh("ipv6", "v0", "gc_stale_time"), "90");
    EXPECT_EQ(proc_neigh("ipv6", "v0", "delay_first_probe_time"), "3");
    out = zn_ok({"ntable", "show", "dev", "v0", "name", "ndisc_cache"});
    EXPECT_NE(out.find("\n    gc_stale 90000 delay_probe 3000 queue 7 \n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\n    anycast_delay 500 proxy_delay 400 proxy_queue "), std::string::npos)
        << out;
    EXPECT_NE(out.find(" locktime 2000 \n"), std::string::npos) << out;
    // The IPv6 table's record starts with the family word inet6, followed by the device line.
    EXPECT_EQ(out.rfind("inet6 ndisc_cache \n    dev v0 \n", 0), 0u) << out;
}

TEST_F(NtableKernel, SelectorsAndOneLineMode) {
    // Every table's default set, and one set per device and table.
    auto heads = [](const std::string &out) {
        std::vector<std::string> h;
        std::vector<std::string> lines = split_lines(out);
        for (size_t i = 0; i < lines.size(); i++) {
            if (lines[i].rfind("inet", 0) == 0) {
                std::string dev = i + 1 < lines.size() && lines[i + 1].rfind("    dev ", 0) == 0
                                      ? lines[i + 1].substr(8)
                                      : "-";
                h.push_back(lines[i] + "| " + dev);
            }
        }
        std::sort(h.begin(), h.end());
        return h;
    };
    EXPECT_EQ(heads(zn_ok({"ntable", "show", "dev", "v1"})),
              (std::vector<std::string>{"inet arp_cache | v1 ", "inet6 ndisc_cache | v1 "}));
    // "dev none" selects each table's default set, which carries no device.
    EXPECT_EQ(heads(zn_ok({"ntable", "show", "dev", "none"})),
              (std::vector<std::string>{"inet arp_cache | -", "inet6 ndisc_cache | -"}));
    EXPECT_EQ(heads(zn_ok({"-4", "ntable", "show", "name", "arp_cache"})),
              (std::vector<std::string>{"inet arp_cache | -", "inet arp_cache | lo ",
                                        "inet arp_cache | v0 ", "inet arp_cache | v1 "}));
    // A family with no table of that name gives no record.
    EXPECT_EQ(heads(zn_ok({"-6", "ntable", "show", "name", "arp_cache"})),
              std::vector<std::string>{});
    // With no arguments every set of both tables is listed: eight records in this namespace.
    EXPECT_EQ(heads(zn_ok({"ntable"})).size(), 8u);

    // The table's own record holds the thresholds and the interval.
    std::string out = zn_ok({"ntable", "show", "dev", "none", "name", "arp_cache"});
    std::vector<std::string> lines = split_lines(out);
    ASSERT_GE(lines.size(), 2u);
    // The default set's record puts the thresholds and gc interval on the line after the head,
    // ahead of the parameters.
    EXPECT_EQ(lines[1].rfind("    thresh1 ", 0), 0u) << out;
    EXPECT_NE(lines[1].find(" thresh3 "), std::string::npos) << out;
    EXPECT_NE(lines[1].find(" gc_int "), std::string::npos) << out;

    // One line per record.
    out = zn_ok({"-o", "ntable", "show", "dev", "v0"});
    lines = split_lines(out);
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_EQ(lines[0].rfind("inet arp_cache \\    dev v0 \\    refcnt ", 0), 0u) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" \\")) << lines[0];
}

TEST_F(NtableKernel, StatisticsBlocks) {
    std::string out = zn_ok({"-s", "ntable", "show", "dev", "none", "name", "arp_cache"});
    std::vector<std::string> lines = split_lines(out);
    // Head, thresholds, three config lines, four parameter lines, four stats lines and the blank
    // line make 14, so lines[9] starts the stats block.
    ASSERT_EQ(lines.size(), 14u) << out;
    // key_len 4 is the size of an IPv4 address, the key of arp_cache.
    EXPECT_EQ(lines[2].rfind("    config key_len 4 entry_size ", 0), 0u) << out;
    EXPECT_EQ(lines[3].rfind("        last_flush ", 0), 0u) << out;
    EXPECT_NE(lines[3].find(" last_rand "), std::string::npos) << out;
    EXPECT_EQ(lines[4].rfind("        hash_rnd ", 0), 0u) << out;
    EXPECT_NE(lines[4].find(" hash_mask "), std::string::npos) << out;
    EXPECT_EQ(lines[9].rfind("    stats allocs ", 0), 0u) << out;
    EXPECT_EQ(lines[10].rfind("        res_failed ", 0), 0u) << out;
    EXPECT_EQ(lines[11].rfind("        rcv_probes_mcast ", 0), 0u) << out;
    EXPECT_EQ(lines[12].rfind("        periodic_gc_runs ", 0), 0u) << out;
    EXPECT_EQ(lines[13], "");
}

TEST_F(NtableKernel, ThresholdsBelongToTheFirstNamespaceOnly) {
    // The kernel keeps the thresholds for the whole machine and refuses them here.
    run_result r = run_zn({"ntable", "change", "name", "arp_cache", "thresh1", "256"});
    EXPECT_EQ(r.err, "RTNETLINK answers: No such file or directory\n");
    EXPECT_EQ(r.status, 2);
}

TEST_F(NtableKernel, JsonDocument) {
    zn_ok({"ntable", "change", "name", "arp_cache", "dev", "v0", "ucast_probes", "5"});
    run_result r = run_zn({"-json", "ntable", "show", "dev", "v0"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each record becomes one line of family, name, dev, ucast_probes and retrans; sorting removes
    // dependence on order, and only the IPv4 set has the changed 5.
    run_result p = json_members(r.out, {"family", "name", "dev", "ucast_probes", "retrans"});
    ASSERT_EQ(p.status, 0) << p.err << r.out;
    std::vector<std::string> lines = split_lines(p.out);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"inet6|ndisc_cache|v0|3|1000",
                                               "inet|arp_cache|v0|5|1000"}));
    // Numbers are numbers.
    EXPECT_EQ(r.out.find("\"ucast_probes\": \""), std::string::npos) << r.out;

    // The statistics document is checked for the exact member names of its nested config and stats
    // objects and for integer values in them.
    r = run_zn({"-json", "-s", "ntable", "show", "dev", "none", "name", "arp_cache"});
    ASSERT_EQ(r.status, 0) << r.err;
    p = json_members(r.out, {"name", "thresh3", "gc_int"});
    ASSERT_EQ(p.status, 0) << p.err << r.out;
    EXPECT_EQ(p.out.rfind("arp_cache|", 0), 0u) << p.out;
    run_result keys =
        run_program("/usr/bin/python3", {"python3", "-c",
                                         "import json,sys\n"
                                         "d=json.load(open(sys.argv[1]))[0]\n"
                                         "print(sorted(d['config'].keys()))\n"
                                         "print(sorted(d['stats'].keys()))\n"
                                         "assert isinstance(d['stats']['lookups'], int)\n"
                                         "assert isinstance(d['config']['key_len'], int)\n",
                                         write_temp_file(r.out, ".json")});
    EXPECT_EQ(keys.status, 0) << keys.err;
    EXPECT_EQ(keys.out, "['entries', 'entry_size', 'hash_chain_gc', 'hash_mask', 'hash_rnd', "
                        "'key_len', 'last_flush', 'last_rand', 'proxy_qlen']\n"
                        "['allocs', 'destroys', 'forced_gc_runs', 'hash_grows', 'hits', "
                        "'lookups', 'periodic_gc_runs', 'rcv_probes_mcast', 'rcv_probes_ucast', "
                        "'res_failed']\n");
}

} // namespace
