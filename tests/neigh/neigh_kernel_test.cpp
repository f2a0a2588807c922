// Neighbour entries against the kernel: add, change, replace and delete read back
// through zn and through /proc/net/arp; proxy entries; the state and prefix selectors;
// the JSON document.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "neigh_support.h"

using namespace neigh_test;

namespace {

// The fixture adds nothing to NeighVethKernel. The tests add entries on devices v0 and v1 and read
// them back.
class NeighKernel : public NeighVethKernel {};

// Each entry uses a different word order or spelling after the address, so the parser must accept
// keywords in any order and "ll" for lladdr.
TEST_F(NeighKernel, StatesAddedReadBackThroughZnAndProcArp) {
    zn_ok({"neigh", "add", "10.0.0.5", "lladdr", "00:11:22:33:44:55", "dev", "v0"});
    zn_ok({"neigh", "add", "10.0.0.6", "lladdr", "00:11:22:33:44:56", "dev", "v0", "nud",
           "reachable"});
    zn_ok({"neigh", "add", "10.0.0.7", "ll", "00:11:22:33:44:57", "dev", "v0", "nud", "stale"});
    zn_ok({"neigh", "add", "10.0.0.8", "dev", "v0", "nud", "noarp", "lladdr", "00:11:22:33:44:58"});
    zn_ok({"neigh", "add", "10.0.0.9", "dev", "v0", "lladdr", "00:11:22:33:44:59", "nud",
           "reachable"});
    // "null" sends no link-layer address: the entry keeps the one it has.
    zn_ok({"neigh", "change", "10.0.0.9", "dev", "v0", "nud", "stale", "lladdr", "null"});

    // Listing order is the kernel's hash order: compare as sets.
    std::vector<std::string> lines = split_lines(zn_ok({"-4", "neigh", "show", "nud", "all"}));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "10.0.0.5 dev v0 lladdr 00:11:22:33:44:55 PERMANENT",
                         "10.0.0.6 dev v0 lladdr 00:11:22:33:44:56 REACHABLE",
                         "10.0.0.7 dev v0 lladdr 00:11:22:33:44:57 STALE",
                         "10.0.0.8 dev v0 lladdr 00:11:22:33:44:58 NOARP",
                         "10.0.0.9 dev v0 lladdr 00:11:22:33:44:59 STALE",
                     }));

    // /proc/net/arp: ATF_COM (0x2) for a complete entry, ATF_PERM (0x4) for a permanent one.
    auto arp = proc_arp();
    // The row must exist before the reads below, so that they look at a real entry rather than a
    // default one.
    ASSERT_EQ(arp.count("10.0.0.5"), 1u);
    EXPECT_EQ(arp["10.0.0.5"].hw_addr, "00:11:22:33:44:55");
    // 0x6 is ATF_COM 0x2 plus ATF_PERM 0x4, for an entry added without a state.
    EXPECT_EQ(arp["10.0.0.5"].flags, 0x6u);
    EXPECT_EQ(arp["10.0.0.5"].dev, "v0");
    EXPECT_EQ(arp["10.0.0.6"].flags, 0x2u);
    EXPECT_EQ(arp["10.0.0.6"].hw_addr, "00:11:22:33:44:56");
    EXPECT_EQ(arp["10.0.0.7"].flags, 0x2u);
    EXPECT_EQ(arp.count("10.0.0.8"), 0u); // NOARP: not shown there
    EXPECT_EQ(arp["10.0.0.9"].hw_addr, "00:11:22:33:44:59");
    EXPECT_EQ(arp["10.0.0.9"].flags, 0x2u);

    // With the device selected the device is not repeated.
    lines = split_lines(zn_ok({"neigh", "show", "dev", "v0", "10.0.0.5"}));
    // An address given without "to" selects just that entry.
    EXPECT_EQ(lines, (std::vector<std::string>{"10.0.0.5 lladdr 00:11:22:33:44:55 PERMANENT"}));

    // A new entry in a valid state needs one; the kernel says so.
    run_result r =
        run_zn({"neigh", "add", "10.0.0.10", "dev", "v0", "nud", "reachable", "lladdr", "null"});
    // The message passes through without_kernel_text before the comparison, so only the RTNETLINK
    // line is pinned.
    EXPECT_EQ(without_kernel_text(r.err), "RTNETLINK answers: Invalid argument\n");
    EXPECT_EQ(r.status, 2);
}

// add refuses an existing entry, replace overwrites or creates, change only modifies, and del
// removes. Each refusal ends with status 2.
TEST_F(NeighKernel, AddReplaceChangeDelete) {
    const std::vector<std::string> add = {"neigh", "add", "10.1.0.1", "lladdr", "00:00:00:00:00:01",
                                          "dev",   "v0"};
    zn_ok(add);
    // add is exclusive.
    run_result r = run_zn(add);
    EXPECT_EQ(r.err, "RTNETLINK answers: File exists\n");
    EXPECT_EQ(r.status, 2);

    // replace on the existing entry swaps both its link-layer address and its state.
    zn_ok({"neigh", "replace", "10.1.0.1", "lladdr", "00:00:00:00:00:02", "dev", "v0", "nud",
           "stale"});
    EXPECT_EQ(listed({"dev", "v0"}),
              (std::vector<std::string>{"10.1.0.1 lladdr 00:00:00:00:00:02 STALE"}));
    EXPECT_EQ(proc_arp()["10.1.0.1"].hw_addr, "00:00:00:00:00:02");

    // replace creates what is missing; change does not.
    zn_ok({"neigh", "repl", "10.1.0.2", "lladdr", "00:00:00:00:00:03", "dev", "v0"});
    // The entry created by replace with no state is permanent, so its flags are 0x6.
    EXPECT_EQ(proc_arp()["10.1.0.2"].flags, 0x6u);
    // change does not create: the kernel answers with "No such file or directory", and the check
    // that follows confirms nothing was added.
    r = run_zn({"neigh", "change", "10.1.0.3", "lladdr", "00:00:00:00:00:04", "dev", "v0"});
    EXPECT_EQ(r.err, "RTNETLINK answers: No such file or directory\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(proc_arp().count("10.1.0.3"), 0u);
    // "chg" is accepted for change, and nud 0x2 is NUD_REACHABLE. The flags then drop to 0x2
    // because ATF_PERM goes.
    zn_ok({"neigh", "chg", "10.1.0.2", "lladdr", "00:00:00:00:00:05", "dev", "v0", "nud", "0x2"});
    EXPECT_EQ(proc_arp()["10.1.0.2"].hw_addr, "00:00:00:00:00:05");
    EXPECT_EQ(proc_arp()["10.1.0.2"].flags, 0x2u);

    zn_ok({"neigh", "del", "10.1.0.1", "dev", "v0"});
    // Both "del" and "delete" are accepted, and the address may be introduced by "to".
    zn_ok({"neigh", "delete", "to", "10.1.0.2", "dev", "v0"});
    EXPECT_TRUE(proc_arp().empty());
    EXPECT_EQ(zn_ok({"-4", "neigh", "show", "nud", "all"}), "");
    // A second delete of the same entry fails the same way change does on a missing entry.
    r = run_zn({"neigh", "del", "10.1.0.1", "dev", "v0"});
    EXPECT_EQ(r.err, "RTNETLINK answers: No such file or directory\n");
    EXPECT_EQ(r.status, 2);
}

// "router" is printed before the state. "-6" is given only on the second add, so the family of the
// first is taken from its address.
TEST_F(NeighKernel, Ipv6EntriesAndRouterFlag) {
    zn_ok({"neigh", "add", "2001:db8::5", "lladdr", "02:00:00:00:00:05", "dev", "v0", "router"});
    zn_ok({"-6", "neigh", "add", "2001:db8::6", "lladdr", "02:00:00:00:00:06", "dev", "v0", "nud",
           "stale"});
    std::vector<std::string> lines = split_lines(zn_ok({"-6", "neigh", "show", "dev", "v0"}));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "2001:db8::5 lladdr 02:00:00:00:00:05 router PERMANENT",
                         "2001:db8::6 lladdr 02:00:00:00:00:06 STALE",
                     }));
    // -4 hides them.
    EXPECT_EQ(zn_ok({"-4", "neigh", "show"}), "");
}

TEST_F(NeighKernel, ProxyEntriesForBothFamilies) {
    zn_ok({"neigh", "add", "proxy", "10.2.0.1", "dev", "v0"});
    zn_ok({"neigh", "add", "proxy", "2001:db8::1", "dev", "v0"});
    std::vector<std::string> lines = listed({"proxy"});
    std::sort(lines.begin(), lines.end());
    // The two spaces before "proxy" are part of the output format and are matched exactly.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "10.2.0.1 dev v0  proxy",
                         "2001:db8::1 dev v0  proxy",
                     }));
    // The IPv4 proxy entry is published in /proc/net/arp (ATF_PUBL | ATF_PERM | ...).
    auto arp = proc_arp();
    ASSERT_EQ(arp.count("10.2.0.1"), 1u);
    // 0x8 is the ATF_PUBL bit, marking the entry as published.
    EXPECT_TRUE(arp["10.2.0.1"].flags & 0x8) << arp["10.2.0.1"].flags;
    // Proxy entries are not ordinary entries.
    EXPECT_EQ(zn_ok({"neigh", "show", "nud", "all", "to", "10.2.0.0/16"}), "");

    EXPECT_EQ(zn_ok({"-6", "neigh", "show", "proxy"}), "2001:db8::1 dev v0  proxy\n");
    zn_ok({"neigh", "del", "proxy", "2001:db8::1", "dev", "v0"});
    zn_ok({"neigh", "del", "proxy", "10.2.0.1", "dev", "v0"});
    EXPECT_EQ(zn_ok({"neigh", "show", "proxy"}), "");
    EXPECT_EQ(proc_arp().count("10.2.0.1"), 0u);
}

TEST_F(NeighKernel, StateAndPrefixSelectors) {
    zn_ok({"-batch", "-"}, "neigh add 10.3.0.1 lladdr 02:00:00:00:00:01 dev v0\n"
                           "neigh add 10.3.0.2 lladdr 02:00:00:00:00:02 dev v0 nud reachable\n"
                           "neigh add 10.3.0.3 lladdr 02:00:00:00:00:03 dev v0 nud stale\n"
                           "neigh add 10.3.0.4 dev v0 nud noarp lladdr 02:00:00:00:00:04\n"
                           "neigh add 10.3.0.5 dev v0 nud none\n"
                           "neigh add 10.3.1.6 dev v0 nud failed\n");
    // The lambda returns the first word of each listed line, which is the address, sorted and each
    // followed by a space. An empty result is therefore "".
    auto show = [&](std::vector<std::string> words) {
        std::vector<std::string> args = {"-4", "neigh", "show", "dev", "v0"};
        args.insert(args.end(), words.begin(), words.end());
        std::vector<std::string> lines = split_lines(zn_ok(args));
        std::string addrs;
        std::sort(lines.begin(), lines.end());
        for (const std::string &l : lines)
            addrs += l.substr(0, l.find(' ')) + " ";
        return addrs;
    };
    // Default: everything but NOARP and state none.
    EXPECT_EQ(show({}), "10.3.0.1 10.3.0.2 10.3.0.3 10.3.1.6 ");
    EXPECT_EQ(show({"nud", "all"}), "10.3.0.1 10.3.0.2 10.3.0.3 10.3.0.4 10.3.0.5 10.3.1.6 ");
    EXPECT_EQ(show({"nud", "none"}), "10.3.0.5 ");
    // "0" selects the same entries as "none".
    EXPECT_EQ(show({"nud", "0"}), "10.3.0.5 ");
    EXPECT_EQ(show({"nud", "noarp"}), "10.3.0.4 ");
    // 0x40 is NUD_NOARP, so the numeric form matches the named one.
    EXPECT_EQ(show({"nud", "0x40"}), "10.3.0.4 ");
    // Single letters select a state here: "p" matches only the permanent entry and "f" only the
    // failed one.
    EXPECT_EQ(show({"nud", "p"}), "10.3.0.1 ");
    EXPECT_EQ(show({"nud", "f"}), "10.3.1.6 ");
    // Repeating "nud" adds a second state to the selection rather than replacing the first.
    EXPECT_EQ(show({"nud", "stale", "nud", "reachable"}), "10.3.0.2 10.3.0.3 ");
    EXPECT_EQ(show({"to", "10.3.1.0/24", "nud", "all"}), "10.3.1.6 ");
    EXPECT_EQ(show({"10.3.0.0/31"}), "10.3.0.1 ");
    EXPECT_EQ(show({"to", "10.3.0.4", "nud", "all"}), "10.3.0.4 ");
    EXPECT_EQ(show({"to", "10.9.0.0/16"}), "");

    // The state none entry prints nothing after the device.
    EXPECT_EQ(zn_ok({"neigh", "show", "nud", "none", "dev", "v0"}), "10.3.0.5 \n");
}

// "-s" inserts "used" timings and "probes" before the state.
TEST_F(NeighKernel, StatisticsAndUnused) {
    zn_ok({"neigh", "add", "10.4.0.1", "lladdr", "02:00:00:00:00:01", "dev", "v0"});
    std::string out = zn_ok({"-s", "neigh", "show", "dev", "v0"});
    // "used" counts whole seconds since the entry's last use, confirmation and update.
    EXPECT_EQ(out.rfind("10.4.0.1 lladdr 02:00:00:00:00:01 used ", 0), 0u) << out;
    // A fresh permanent entry has made no probes.
    EXPECT_NE(out.find(" probes 0 PERMANENT\n"), std::string::npos) << out;
    // The "unused" keyword is accepted, and the new entry is still listed. Without "-s" the line
    // carries no statistics.
    EXPECT_EQ(zn_ok({"neigh", "show", "unused", "dev", "v0"}),
              "10.4.0.1 lladdr 02:00:00:00:00:01 PERMANENT\n");
}

TEST_F(NeighKernel, JsonDocument) {
    zn_ok({"neigh", "add", "10.5.0.1", "lladdr", "02:00:00:00:00:01", "dev", "v0"});
    zn_ok({"neigh", "add", "2001:db8::7", "lladdr", "02:00:00:00:00:07", "dev", "v0", "router",
           "nud", "stale"});
    run_result r = run_zn({"-json", "neigh", "show", "dev", "v0"});
    ASSERT_EQ(r.status, 0) << r.err;
    // json_members prints the requested members of each object joined by "|", with "-" where a
    // member is absent. This is how the missing dev and state show up below.
    run_result p = json_members(r.out, {"dst", "dev", "lladdr", "router", "proxy", "state"});
    ASSERT_EQ(p.status, 0) << p.err << r.out;
    std::vector<std::string> lines = split_lines(p.out);
    std::sort(lines.begin(), lines.end());
    // The device was selected, so it is left out as in the text.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "10.5.0.1|-|02:00:00:00:00:01|-|-|PERMANENT",
                         "2001:db8::7|-|02:00:00:00:00:07|true|-|STALE",
                     }));

    // With "-s" the JSON gains the timing members. Without a device selector, dev is present
    // again.
    r = run_zn({"-json", "-s", "neigh", "show", "to", "10.5.0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    p = json_members(r.out, {"dst", "dev", "used", "confirmed", "updated", "probes"});
    ASSERT_EQ(p.status, 0) << p.err << r.out;
    ASSERT_EQ(split_lines(p.out).size(), 1u) << r.out;
    EXPECT_EQ(p.out.rfind("10.5.0.1|v0|", 0), 0u) << p.out;
    // probes is the last member requested, and it is 0 for this fresh entry.
    EXPECT_TRUE(p.out.ends_with("|0\n")) << p.out;

    r = run_zn({"-json", "neigh", "show", "proxy"});
    ASSERT_EQ(r.status, 0) << r.err;
    // An empty selection still prints a JSON array.
    EXPECT_EQ(r.out, "[]\n");
    zn_ok({"neigh", "add", "proxy", "10.5.0.9", "dev", "v0"});
    r = run_zn({"-json", "neigh", "show", "proxy"});
    p = json_members(r.out, {"dst", "dev", "proxy", "state"});
    // A proxy entry carries no state member.
    EXPECT_EQ(p.out, "10.5.0.9|v0|true|-\n") << p.err << r.out;
}

} // namespace

namespace {

// Entries of the ports of a master device, selected by the kernel.
TEST_F(NeighKernel, MasterSelector) {
    // Only v0 becomes a port of br0, so v1's entry must not be selected by "master br0".
    zn_ok({"link", "add", "br0", "type", "bridge"});
    zn_ok({"link", "set", "v0", "master", "br0"});
    zn_ok({"neigh", "add", "10.6.0.1", "lladdr", "02:00:00:00:00:01", "dev", "v0"});
    zn_ok({"neigh", "add", "10.6.0.2", "lladdr", "02:00:00:00:00:02", "dev", "v1"});
    EXPECT_EQ(zn_ok({"neigh", "show", "master", "br0"}),
              "10.6.0.1 dev v0 lladdr 02:00:00:00:00:01 PERMANENT\n");
    // A bridge is no VRF.
    run_result r = run_zn({"neigh", "show", "vrf", "br0"});
    // The two trailing newlines are part of the exact message.
    EXPECT_EQ(r.err, "Error: argument \"br0\" is wrong: Not a valid VRF name\n\n");
    EXPECT_EQ(r.status, 255);
}

// The test is skipped when the system cannot create vrf links.
TEST_F(NeighKernel, VrfSelector) {
    SKIP_UNLESS_LINK_KIND("vrf");
    // This entry stays on v0, outside the VRF, so it must not appear in the listing below.
    zn_ok({"neigh", "add", "10.6.0.4", "lladdr", "02:00:00:00:00:04", "dev", "v0"});
    zn_ok({"link", "add", "vrf0", "type", "vrf", "table", "10"});
    zn_ok({"link", "set", "v1", "vrf", "vrf0"});
    // The entry is added only after v1 has joined vrf0.
    zn_ok({"neigh", "add", "10.6.0.3", "lladdr", "02:00:00:00:00:03", "dev", "v1"});
    std::vector<std::string> lines = split_lines(zn_ok({"neigh", "show", "vrf", "vrf0"}));
    std::sort(lines.begin(), lines.end());
    // Moving v1 into the VRF cleared its entries.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"10.6.0.3 dev v1 lladdr 02:00:00:00:00:03 PERMANENT"}));
}

} // namespace
