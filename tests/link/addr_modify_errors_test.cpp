// "address add | change | replace | del" refusals as a user meets them: the line on
// standard error and the exit status. All are found before any change is sent.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/run.h"

namespace {

// args follow the word "address". err is the whole of standard error, and status is the exit code.
struct refusal {
    std::vector<std::string> args;
    std::string err;
    int status;
};

// The key reported is the full keyword, even when an alias or prefix was used, and the value is
// the one given second. For example, "valid_lft 5 valid 6" gives dup_of("valid_lft", "6").
const std::string dup_of(const std::string &key, const std::string &value) {
    return "Error: duplicate \"" + key + "\": \"" + value + "\" is the second value.\n";
}

} // namespace

TEST(AddrModifyErrors, RefusalsPrintOneLineAndExit) {
    // In this table, status 255 comes with unparsable values, duplicates, stray words, truncated
    // lines and unknown commands. The other refusals exit with 1. The label/dev mismatch is
    // reported for a device that does not exist, so it is checked before the device lookup.
    const refusal cases[] = {
        {{"add", "192.0.2.1/24"}, "Not enough information: \"dev\" argument is required.\n", 1},
        {{"add", "192.0.2.1/24", "dev", "zn-nope0", "label", "foo"},
         "\"dev\" (zn-nope0) must match \"label\" (foo).\n",
         1},
        {{"add", "192.0.2.1/24", "dev", "zn-nope0"}, "Cannot find device \"zn-nope0\"\n", 1},
        {{"add", "2001:db8::1/64", "dev", "zn-nope0", "brd", "+"},
         "Broadcast can be set only for IPv4 addresses\n",
         1},
        {{"add", "192.0.2.1/24", "dev", "lo", "valid_lft", "0"}, "valid_lft is zero\n", 1},
        {{"add", "192.0.2.1/24", "dev", "lo", "preferred_lft", "100", "valid_lft", "50"},
         "preferred_lft is greater than valid_lft\n",
         1},
        {{"add", "192.0.2.1/24", "dev", "lo", "autojoin"}, "autojoin needs multicast address\n", 1},
        {{"add", "ff02::1/128", "dev", "lo", "autojoin", "valid_lft", "0"},
         "valid_lft is zero\n",
         1},
        {{"add", "192.0.2.1/24", "dev", "lo", "valid_lft", "soon"},
         "Error: argument \"soon\" is wrong: valid_lft value\n",
         255},
        {{"add", "192.0.2.1/24", "dev", "lo", "pref", "-1"},
         "Error: argument \"-1\" is wrong: preferred_lft value\n",
         255},
        {{"add", "192.0.2.1/24", "dev", "lo", "scope", "galaxy"},
         "Error: argument \"galaxy\" is wrong: invalid scope value.\n",
         255},
        {{"add", "192.0.2.1/24", "dev", "lo", "metric", "x"},
         "Error: argument \"x\" is wrong: \"metric\" value is invalid\n",
         255},
        {{"add", "192.0.2.1", "peer", "192.0.2.2", "peer", "192.0.2.3", "dev", "lo"},
         dup_of("peer", "192.0.2.3"),
         255},
        {{"add", "192.0.2.1/24", "brd", "+", "broadcast", "-", "dev", "lo"},
         dup_of("broadcast", "-"),
         255},
        {{"add", "192.0.2.1/24", "valid_lft", "5", "valid", "6", "dev", "lo"},
         dup_of("valid_lft", "6"),
         255},
        {{"add", "192.0.2.1/24", "p", "5", "preferred_lft", "6", "dev", "lo"},
         dup_of("preferred_lft", "6"),
         255},
        {{"add", "192.0.2.1/24", "metric", "5", "metric", "6", "dev", "lo"},
         dup_of("metric", "6"),
         255},
        {{"add", "192.0.2.1/24", "192.0.2.2/24", "dev", "lo"},
         "Error: either \"local\" is duplicate, or \"192.0.2.2/24\" is a garbage.\n",
         255},
        {{"add", "192.0.2.1/24", "dev"},
         "Command line is not complete. Try option \"help\"\n",
         255},
        {{"add", "192.0.2.1/24", "local"},
         "Command line is not complete. Try option \"help\"\n",
         255},
        {{"add", "192.0.2.1/24", "peer", "2001:db8::1", "dev", "lo"},
         "Error: inet prefix is expected rather than \"2001:db8::1\".\n",
         1},
        {{"add", "192.0.2.1/33", "dev", "lo"},
         "Error: any valid prefix is expected rather than \"192.0.2.1/33\".\n",
         1},
        {{"frobnicate"}, "Command \"frobnicate\" is unknown, try \"zn address help\".\n", 255},
    };
    for (const refusal &c : cases) {
        // Each case is prefixed with "address", so the table rows stay short.
        std::vector<std::string> args{"address"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = run_zn(args);
        std::string cmd;
        for (const std::string &a : args)
            cmd += a + " ";
        EXPECT_EQ(r.err, c.err) << cmd;
        EXPECT_EQ(r.status, c.status) << cmd;
        // A refusal writes nothing to standard output.
        EXPECT_EQ(r.out, "") << cmd;
    }
}

TEST(AddrModifyErrors, HelpWordsPrintTheUsage) {
    const std::string usage =
        "Usage: zn address {add|change|replace} IFADDR dev IFNAME [ LIFETIME ]\n"
        "                                                      [ CONFFLAG-LIST ]\n"
        "       zn address del IFADDR dev IFNAME [mngtmpaddr]\n"
        "       zn address {save|flush} [ dev IFNAME ] [ scope SCOPE-ID ]\n"
        "                            [ to PREFIX ] [ FLAG-LIST ] [ label LABEL ] [up]\n"
        "       zn address [ show [ dev IFNAME ] [ scope SCOPE-ID ] [ master DEVICE ]\n"
        "                         [ type TYPE ] [ to PREFIX ] [ FLAG-LIST ]\n"
        "                         [ label LABEL ] [up] [ vrf NAME ] ]\n"
        "       zn address {showdump|restore}\n"
        "IFADDR := PREFIX | ADDR peer PREFIX\n"
        "          [ broadcast ADDR ] [ anycast ADDR ]\n"
        "          [ label IFNAME ] [ scope SCOPE-ID ]\n"
        "SCOPE-ID := [ host | link | global | NUMBER ]\n"
        "FLAG-LIST := [ FLAG-LIST ] FLAG\n"
        "FLAG  := [ permanent | dynamic | secondary | primary |\n"
        "           [-]tentative | [-]deprecated | [-]dadfailed | temporary |\n"
        "           CONFFLAG-LIST ]\n"
        "CONFFLAG-LIST := [ CONFFLAG-LIST ] CONFFLAG\n"
        "CONFFLAG  := [ home | nodad | mngtmpaddr | noprefixroute | autojoin ]\n"
        "LIFETIME := [ valid_lft LFT ] [ preferred_lft LFT ]\n"
        "LFT := forever | SECONDS\n"
        "TYPE := { vlan | veth | vcan | dummy | ifb | macvlan | macvtap |\n"
        "          bridge | bond | ipoib | ip6tnl | ipip | sit | vxlan | lowpan |\n"
        "          gre | gretap | erspan | ip6gre | ip6gretap | vti | nlmon | can |\n"
        "          bond_slave | ipvlan | geneve | bridge_slave | vrf | hsr | macsec }\n";
    // A help word, or a prefix of it such as "h" or "he", triggers usage in any of these
    // positions: as the command, after add, after an address, after "del local", or after flush.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"address", "help"}, std::vector<std::string>{"address", "h"},
          std::vector<std::string>{"address", "add", "help"},
          std::vector<std::string>{"address", "add", "192.0.2.1/24", "h"},
          std::vector<std::string>{"address", "del", "local", "he"},
          std::vector<std::string>{"address", "flush", "help"}}) {
        run_result r = run_zn(args);
        // args[1] names the command in failure output. Two rows share "add", so their failures
        // read alike.
        EXPECT_EQ(r.status, 255) << args[1];
        EXPECT_EQ(r.err, usage) << args[1];
        EXPECT_EQ(r.out, "") << args[1];
    }
}
