// What a user of "zn rule", "zn mrule", "zn mroute", "zn netconf" and "zn token" meets
// before anything reaches the kernel: usage texts, unknown commands and bad words.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "rule_support.h"

using namespace rule_test;

namespace {

// The full help text expected on standard error for rule and mrule help, for "add help", and for
// the unknown rule type word "h".
const std::string rule_usage =
    "Usage: zn rule { add | del } SELECTOR ACTION\n"
    "       zn rule { flush | save | restore }\n"
    "       zn rule [ list [ SELECTOR ]]\n"
    "SELECTOR := [ not ] [ from PREFIX ] [ to PREFIX ] [ tos TOS ] [ fwmark FWMARK[/MASK] ]\n"
    "            [ iif STRING ] [ oif STRING ] [ pref NUMBER ] [ l3mdev ]\n"
    "            [ uidrange NUMBER-NUMBER ]\n"
    "ACTION := [ table TABLE_ID ]\n"
    "          [ nat ADDRESS ]\n"
    "          [ realms [SRCREALM/]DSTREALM ]\n"
    "          [ goto NUMBER ]\n"
    "          SUPPRESSOR\n"
    "SUPPRESSOR := [ suppress_prefixlength NUMBER ]\n"
    "              [ suppress_ifgroup DEVGROUP ]\n"
    "TABLE_ID := [ local | main | default | NUMBER ]\n";

// The mroute help, expected for help anywhere in "mroute show", even in place of a table id.
const std::string mroute_usage =
    "Usage: zn mroute show [ [ to ] PREFIX ] [ from PREFIX ] [ iif DEVICE ]\n"
    "                      [ table TABLE_ID ]\n"
    "TABLE_ID := [ local | main | default | all | NUMBER ]\n";

// Builds the expected line for a bad argument. Several messages already end in a newline, so their
// expected text ends in two: wrong("x", "table id value is invalid\n") gives "Error: argument
// \"x\" is wrong: table id value is invalid\n\n". Messages without one, such as the ifname texts,
// end in a single newline.
std::string wrong(const std::string &arg, const std::string &msg) {
    return "Error: argument \"" + arg + "\" is wrong: " + msg + "\n";
}

// One command line, with the exact standard error and exit status it must give.
struct cli_case {
    std::vector<std::string> args;
    std::string err;
    int status;
};

} // namespace

// Each command must fail with nothing on standard output.
TEST(RuleCli, UsageUnknownCommandsAndBadWords) {
    // Expected when a keyword that takes a value ends the command line, as in "rule list pref" or
    // "token del dev".
    const std::string incomplete = "Command line is not complete. Try option \"help\"\n";
    const std::vector<cli_case> cases = {
        {{"rule", "help"}, rule_usage, 255},
        {{"rule", "add", "help"}, rule_usage, 255},
        {{"rule", "add", "type", "h"}, rule_usage, 255},
        {{"mrule", "help"}, rule_usage, 255},
        {{"rule", "frobnicate"}, "Command \"frobnicate\" is unknown, try \"zn rule help\".\n", 255},
        {{"-0", "mrule"}, "Multicast rules are only supported for IPv4/IPv6, was: 17\n", 255},
        {{"rule", "list", "pref", "x"}, wrong("x", "preference value is invalid\n"), 255},
        {{"rule", "list", "tos", "nosuch"}, wrong("nosuch", "TOS value is invalid\n"), 255},
        {{"rule", "list", "fwmark", "z"}, wrong("z", "fwmark value is invalid\n"), 255},
        {{"rule", "list", "fwmark", "1/z"}, wrong("z", "fwmask value is invalid\n"), 255},
        {{"rule", "list", "iif", "a/b"}, wrong("a/b", "\"iif\"/\"dev\" not a valid ifname"), 255},
        {{"rule", "list", "oif", "0123456789abcdef"},
         wrong("0123456789abcdef", "\"oif\" not a valid ifname"),
         255},
        {{"rule", "list", "uidrange", "5"}, wrong("5", "invalid UID range\n"), 255},
        {{"rule", "list", "table", "x"}, wrong("x", "table id value is invalid\n"), 255},
        {{"rule", "list", "from", "10.0.0.300"},
         "Error: inet prefix is expected rather than \"10.0.0.300\".\n",
         1},
        {{"rule", "list", "pref"}, incomplete, 255},
        {{"rule", "add", "pref", "-1"}, wrong("-1", "preference value is invalid\n"), 255},
        {{"rule", "add", "dsfield", "x"}, wrong("x", "TOS value is invalid\n"), 255},
        {{"rule", "add", "fwmark", "1/"}, wrong("", "fwmask value is invalid\n"), 255},
        {{"rule", "add", "realms", "a/b/c"}, wrong("a/b/c", "invalid realms\n"), 255},
        {{"rule", "add", "table", "x"}, wrong("x", "invalid table ID\n"), 255},
        {{"rule", "add", "sup_pl", "-1"},
         wrong("-1", "suppress_prefixlength value is invalid\n"),
         255},
        {{"rule", "add", "suppress_ifgroup", "nosuch"},
         wrong("nosuch", "Invalid \"suppress_ifgroup\" value\n"),
         255},
        {{"rule", "add", "dev", ""}, wrong("", "\"iif\"/\"dev\" not a valid ifname"), 255},
        {{"rule", "add", "oif", "a b"}, wrong("a b", "\"oif\" not a valid ifname"), 255},
        {{"rule", "add", "uidrange", "1_2"}, wrong("1_2", "invalid UID range\n"), 255},
        {{"rule", "add", "goto", "x"}, wrong("x", "invalid target\n"), 255},
        {{"rule", "add", "type", "frob"}, wrong("frob", "Failed to parse rule type"), 255},
        {{"rule", "add", "type", "300"}, wrong("300", "Failed to parse rule type"), 255},
        {{"rule", "add", "nat", "x"},
         "Warning: route NAT is deprecated\nError: an IP address is expected rather than \"x\"\n",
         1},
        {{"rule", "add", "from", "2001:db8::/200"},
         "Error: any valid prefix is expected rather than \"2001:db8::/200\".\n",
         1},
        {{"-4", "rule", "add", "to", "2001:db8::1"},
         "Error: inet prefix is expected rather than \"2001:db8::1\".\n",
         1},
        {{"rule", "add", "goto"}, incomplete, 255},
        {{"mroute", "help"}, mroute_usage, 255},
        {{"mroute", "show", "help"}, mroute_usage, 255},
        {{"mroute", "show", "table", "help"}, mroute_usage, 255},
        {{"mroute", "x"}, "Command \"x\" is unknown, try \"zn mroute help\".\n", 255},
        {{"mroute", "show", "table", "x"}, wrong("x", "table id value is invalid\n"), 255},
        {{"mroute", "show", "iif"}, incomplete, 255},
        {{"mroute", "show", "from", "2001:db8::1"},
         "Error: inet prefix is expected rather than \"2001:db8::1\".\n",
         1},
        {{"netconf", "help"}, "Usage: zn netconf show [ dev STRING ]\n", 255},
        {{"netconf", "x"}, "Command \"x\" is unknown, try \"zn netconf help\".\n", 255},
        {{"netconf", "show", "dev"}, incomplete, 255},
        {{"token", "help"},
         "Usage: zn token [ list | set | del | get ] [ TOKEN ] [ dev DEV ]\n",
         255},
        {{"token", "set", "help"},
         "Usage: zn token [ list | set | del | get ] [ TOKEN ] [ dev DEV ]\n",
         255},
        {{"token", "x"}, "Command \"x\" is unknown, try \"zn token help\".\n", 255},
        {{"token", "set", "::1"}, "Not enough information: \"dev\" argument is required.\n", 1},
        {{"token", "set", "dev", "lo"}, "Not enough information: token is required.\n", 1},
        {{"token", "set", "10.0.0.1", "dev", "lo"},
         "Error: inet6 prefix is expected rather than \"10.0.0.1\".\n",
         1},
        {{"token", "list", "dev", "nosuch0"}, wrong("nosuch0", "dev is invalid\n"), 255},
        {{"token", "set", "::1", "dev", "nosuch0"}, wrong("nosuch0", "dev is invalid\n"), 255},
        {{"token", "del", "dev"}, incomplete, 255},
    };
    // Standard output is checked too, so no case may print anything there; the joined command line
    // labels any failure.
    for (const cli_case &c : cases) {
        run_result r = run_zn(c.args);
        EXPECT_EQ(r.err, c.err) << joined(c.args);
        EXPECT_EQ(r.status, c.status) << joined(c.args);
        EXPECT_EQ(r.out, "") << joined(c.args);
    }
}
