// Neighbour and neighbour-table commands as a user meets their errors: the exact line on
// standard error and the exit status. Run in private namespaces, so that nothing a
// faulty parser lets through can reach the machine's tables.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "neigh_support.h"

using namespace neigh_test;

namespace {

// The fixture adds nothing to NeighVethKernel. The cases rely on devices v0 and v1 existing and on
// "nosuch" not existing.
class NeighErrorsKernel : public NeighVethKernel {};

// One command line with the exact standard error and exit status it must produce. The loops below
// also require standard output to stay empty for every case.
struct error_case {
    std::vector<std::string> args;
    std::string err;
    int status;
};

// This text is compared byte for byte against what "help" prints on standard error, so any change
// to the usage text must be copied here exactly, blank line included.
const std::string neigh_usage =
    "Usage: zn neigh { add | del | change | replace }\n"
    "                { ADDR [ lladdr LLADDR ] [ nud STATE ] | proxy ADDR } [ dev DEV ]\n"
    "       zn neigh { show | flush } [ proxy ] [ to PREFIX ] [ dev DEV ] [ nud STATE ]\n"
    "                                 [ vrf NAME ]\n\n"
    "STATE := { permanent | noarp | stale | reachable | none |\n"
    "           incomplete | delay | probe | failed }\n";

// This holds both ntable usage forms, printed together as one block. Like neigh_usage, it is
// matched exactly.
const std::string ntable_usage =
    "Usage: zn ntable change name NAME [ dev DEV ]\n"
    "          [ thresh1 VAL ] [ thresh2 VAL ] [ thresh3 VAL ] [ gc_int MSEC ]\n"
    "          [ PARMS ]\n"
    "Usage: zn ntable show [ dev DEV ] [ name NAME ]\n"
    "PARMS := [ base_reachable MSEC ] [ retrans MSEC ] [ gc_stale MSEC ]\n"
    "         [ delay_probe MSEC ] [ queue LEN ]\n"
    "         [ app_probes VAL ] [ ucast_probes VAL ] [ mcast_probes VAL ]\n"
    "         [ anycast_delay MSEC ] [ proxy_delay MSEC ] [ proxy_queue LEN ]\n"
    "         [ locktime MSEC ]\n";

// Four cases share this message: an address without a device, a device without an address, and no
// arguments at all for add or del. "add proxy" without a device gets past this check (see
// ProxyWithoutDeviceIsParsedAndLeftToTheKernel).
const std::string required = "Device and destination are required arguments.\n";
// This message appears when a keyword that takes a value is the last word on the line, for example
// "dev" or "nud" with nothing after it.
const std::string incomplete = "Command line is not complete. Try option \"help\"\n";

// The statuses fall into three groups. Status 1 covers flush without arguments, unresolvable
// devices, bad lladdr or prefix values and "get". Status 2 is a kernel refusal. Status 255 covers
// every other refusal by the parser and help output.
TEST_F(NeighErrorsKernel, NeighbourCommands) {
    // Numeric nud values are accepted elsewhere (0, 0x2, 0x40 in the kernel tests), so "3" and
    // "0x100" pin which numbers are refused. "STALE" shows that state names are case-sensitive.
    const error_case cases[] = {
        {{"neigh", "flush"}, "Flush requires arguments.\n", 1},
        {{"neigh", "add", "10.0.0.1", "lladdr", "00:11:22:33:44:55"}, required, 255},
        {{"neigh", "add", "dev", "v0"}, required, 255},
        {{"neigh", "add"}, required, 255},
        {{"neigh", "del"}, required, 255},
        {{"neigh", "add", "10.0.0.1", "dev", "v0", "nud", "3"},
         "Error: argument \"3\" is wrong: nud state is bad\n",
         255},
        {{"neigh", "add", "10.0.0.1", "dev", "v0", "nud", "0x100"},
         "Error: argument \"0x100\" is wrong: nud state is bad\n",
         255},
        {{"neigh", "add", "10.0.0.1", "dev", "v0", "nud", "STALE"},
         "Error: argument \"STALE\" is wrong: nud state is bad\n",
         255},
        {{"neigh", "show", "nud", "sta"},
         "Error: argument \"sta\" is wrong: nud state is bad\n",
         255},
        {{"neigh", "add", "10.0.0.1", "dev", "v0", "lladdr", "00:11:zz"},
         "\"zz\" is invalid lladdr.\n",
         1},
        {{"neigh", "add", "10.0.0.1", "dev", "v0", "lladdr",
          "01:02:03:04:05:06:07:08:09:10:11:12:13:14:15:16:17:18:19:20:21"},
         "\"01:02:03:04:05:06:07:08:09:10:11:12:13:14:15:16:17:18:19:20:21\" is invalid "
         "lladdr.\n",
         1},
        {{"neigh", "add", "10.0.0.1", "dev", "v0", "lladdr", "1:2", "lladdr", "3:4"},
         "Error: duplicate \"lladdr\": \"3:4\" is the second value.\n",
         255},
        {{"neigh", "add", "10.0.0.1", "10.0.0.2", "dev", "v0"},
         "Error: either \"to\" is duplicate, or \"10.0.0.2\" is a garbage.\n",
         255},
        {{"neigh", "add", "proxy", "10.0.0.1", "proxy", "10.0.0.2"},
         "Error: duplicate \"address\": \"10.0.0.2\" is the second value.\n",
         255},
        {{"neigh", "add", "10.0.0.1", "dev", "nosuch"}, "Cannot find device \"nosuch\"\n", 1},
        {{"neigh", "show", "dev", "nosuch"}, "Cannot find device \"nosuch\"\n", 1},
        {{"neigh", "show", "dev", "v0", "dev", "v1"},
         "Error: duplicate \"dev\": \"v1\" is the second value.\n",
         255},
        {{"neigh", "show", "master", "nosuch"},
         "Error: argument \"nosuch\" is wrong: Device does not exist\n\n",
         255},
        {{"neigh", "show", "vrf", "v0"},
         "Error: argument \"v0\" is wrong: Not a valid VRF name\n\n",
         255},
        {{"neigh", "add", "10.0.0.1", "dev"}, incomplete, 255},
        {{"neigh", "show", "nud"}, incomplete, 255},
        {{"neigh", "get", "10.0.0.1"}, "Sorry, \"neigh get\" is not implemented :-(\n", 1},
        {{"neigh", "frob"}, "Command \"frob\" is unknown, try \"zn neigh help\".\n", 255},
        {{"neigh", "help"}, neigh_usage, 255},
        {{"neigh", "add", "help"}, neigh_usage, 255},
        {{"neigh", "add", "proxy", "help"}, neigh_usage, 255},
        {{"neigh", "show", "help"}, neigh_usage, 255},
        {{"neigh", "add", "10.0.0.1", "dev", "v0", "nud", "permanent", "lladdr", "1.2.3.256"},
         "\"1.2.3.256\" is invalid lladdr.\n",
         1},
        {{"neigh", "show", "to", "10.0.0.0/33"},
         "Error: any valid prefix is expected rather than \"10.0.0.0/33\".\n",
         1},
    };
    // EXPECT rather than ASSERT keeps going after a mismatch, so one run reports every failing
    // case, each labelled by its joined arguments.
    for (const error_case &c : cases) {
        run_result r = run_zn(c.args);
        EXPECT_EQ(r.err, c.err) << join_args(c.args);
        EXPECT_EQ(r.status, c.status) << join_args(c.args);
        EXPECT_EQ(r.out, "") << join_args(c.args);
    }
    // Nothing was added along the way.
    EXPECT_EQ(zn_ok({"-4", "neigh", "show", "nud", "all"}), "");
    // The proxy table is checked separately because the duplicate "proxy" case must be refused
    // before anything is sent.
    EXPECT_EQ(zn_ok({"neigh", "show", "proxy"}), "");
}

// Unlike a plain add, a proxy add without "dev" passes the parser's required-argument check.
TEST_F(NeighErrorsKernel, ProxyWithoutDeviceIsParsedAndLeftToTheKernel) {
    // The parser accepts it; the kernel wants a device for a proxy entry.
    run_result r = run_zn({"neigh", "add", "proxy", "2001:db8::1"});
    // Status 2 is how a kernel refusal ends throughout these tests.
    EXPECT_EQ(r.status, 2) << r.err;
    // Only the prefix is pinned, because the text after "RTNETLINK answers: " comes from the
    // kernel. rfind at position 0 returning 0 means the string starts with that prefix.
    EXPECT_EQ(r.err.rfind("RTNETLINK answers: ", 0), 0u) << r.err;
}

// For change, the name is required before anything else is checked, and at least one changeable
// attribute must follow the selectors.
TEST_F(NeighErrorsKernel, NeighbourTableCommands) {
    // 4294967296 is 2^32, one past the largest 32-bit unsigned value, so "queue" is refused on
    // overflow. "-1" and "1s" show that negative numbers and unit suffixes are refused too. A
    // missing device differs between the two commands: show rejects it in the parser with 255,
    // while change reports "Cannot find device" with status 1.
    const error_case cases[] = {
        {{"ntable", "change"}, "Error: argument \"NAME\" is required\n", 255},
        {{"ntable", "change", "thresh1", "10"}, "Error: argument \"NAME\" is required\n", 255},
        {{"ntable", "change", "name", "arp_cache", "dev", "v0"},
         "Not enough information: changeable attributes required.\n",
         255},
        {{"ntable", "change", "name", "arp_cache", "name", "x", "queue", "1"},
         "Error: duplicate \"NAME\": \"x\" is the second value.\n",
         255},
        {{"ntable", "change", "name", "arp_cache", "thresh2", "x"},
         "Error: argument \"x\" is wrong: \"thresh2\" value is invalid\n",
         255},
        {{"ntable", "change", "name", "arp_cache", "gc_int", "-1"},
         "Error: argument \"-1\" is wrong: \"gc_int\" value is invalid\n",
         255},
        {{"ntable", "change", "name", "arp_cache", "retrans", "1s"},
         "Error: argument \"1s\" is wrong: \"retrans\" value is invalid\n",
         255},
        {{"ntable", "change", "name", "arp_cache", "queue", "4294967296"},
         "Error: argument \"4294967296\" is wrong: \"queue\" value is invalid\n",
         255},
        {{"ntable", "change", "name", "arp_cache", "frob", "1"},
         "Error: argument \"frob\" is wrong: unknown\n",
         255},
        {{"ntable", "change", "name", "arp_cache", "queue"}, incomplete, 255},
        {{"ntable", "change", "name", "arp_cache", "dev", "nosuch", "queue", "3"},
         "Cannot find device \"nosuch\"\n",
         1},
        {{"ntable", "show", "dev", "nosuch"},
         "Error: argument \"nosuch\" is wrong: \"DEV\" is invalid\n",
         255},
        {{"ntable", "show", "frob"}, "Error: argument \"frob\" is wrong: unknown\n", 255},
        {{"ntable", "show", "name"}, incomplete, 255},
        {{"ntable", "frob"}, "Command \"frob\" is unknown, try \"zn ntable help\".\n", 255},
        {{"ntable", "help"}, ntable_usage, 255},
        // An unknown table is the kernel's answer.
        {{"ntable", "change", "name", "no_such_cache", "dev", "v0", "queue", "3"},
         "RTNETLINK answers: No such file or directory\n",
         2},
    };
    // This uses the same three checks as NeighbourCommands. No leftover check follows, because
    // none of these cases change a table.
    for (const error_case &c : cases) {
        run_result r = run_zn(c.args);
        EXPECT_EQ(r.err, c.err) << join_args(c.args);
        EXPECT_EQ(r.status, c.status) << join_args(c.args);
        EXPECT_EQ(r.out, "") << join_args(c.args);
    }
}

} // namespace
