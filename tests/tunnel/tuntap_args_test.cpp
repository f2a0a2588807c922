// zn tuntap words as a user meets them: requests built, refusals with their status.
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <string>

#include "support/run.h"
#include "tunnel/tunnel_support.h"
#include "tunnel/tuntap.h"

using namespace tunnel_test;

namespace {

// Each case gives the words after the command, whether owner and group locations are passed (add
// only), and the expected flags, name and ids.
TEST(TuntapArgs, RequestsFromWords) {
    struct {
        words w;
        bool add;
        short flags;
        const char *name;
        long uid, gid;
    } cases[] = {
        {{"mode", "tap"}, true, IFF_TAP | IFF_NO_PI, "", -1, -1},
        {{"mo", "tu", "pi", "one", "vnet", "mul", "x1"},
         true,
         IFF_TUN | IFF_ONE_QUEUE | IFF_VNET_HDR | IFF_MULTI_QUEUE,
         "x1",
         -1,
         -1},
        {{"dev", "tap9", "mode", "tap", "user", "1000", "group", "0"},
         true,
         IFF_TAP | IFF_NO_PI,
         "tap9",
         1000,
         0},
        {{"name", "n1", "mode", "tun", "user", "root"}, true, IFF_TUN | IFF_NO_PI, "n1", 0, -1},
        // Without owner and group locations "user" and "group" are names.
        {{"mode", "tap", "user"}, false, IFF_TAP | IFF_NO_PI, "user", -1, -1},
    };
    // Words may be shortened ("mo", "tu", "mul"). "pi" drops IFF_NO_PI, which every other case
    // gets, and a bare word is taken as the device name.
    for (auto &c : cases) {
        // ifr is not cleared here, so the expected name and flags must all come from the parser.
        ifreq ifr;
        // Both ids start at -1, so a case without "user" or "group", or with null locations, must
        // leave them untouched.
        long uid = -1, gid = -1;
        ASSERT_EQ(tuntap_parse_args(c.w.argc(), c.w.argv(), &ifr, c.add ? &uid : nullptr,
                                    c.add ? &gid : nullptr),
                  0)
            << testing::PrintToString(c.w.store);
        EXPECT_EQ(ifr.ifr_flags, c.flags) << testing::PrintToString(c.w.store);
        EXPECT_STREQ(ifr.ifr_name, c.name);
        EXPECT_EQ(uid, c.uid);
        EXPECT_EQ(gid, c.gid);
    }
}

// run_zn runs the whole command. Word refusals exit 255, a missing mode exits 1, and no case
// writes to stdout.
TEST(TuntapArgs, RefusalsAndUsage) {
    const std::string usage =
        "Usage: zn tuntap { add | del | show | list | lst | help } [ dev PHYS_DEV ]\n"
        "          [ mode { tun | tap } ] [ user USER ] [ group GROUP ]\n"
        "          [ one_queue ] [ pi ] [ vnet_hdr ] [ multi_queue ] [ name NAME ]\n"
        "\n"
        "Where: USER  := { STRING | NUMBER }\n"
        "       GROUP := { STRING | NUMBER }\n";
    struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"tuntap", "help"}, 255, usage},
        {{"tuntap", "add", "t0", "help"}, 255, usage},
        {{"tuntap", "frob"}, 255, "Command \"frob\" is unknown, try \"zn tuntap help\".\n"},
        {{"tuntap", "add", "mode", "tun", "mode", "tap"},
         255,
         "You managed to ask for more than one tunnel mode.\n"},
        {{"tuntap", "add", "mode", "tunnel"}, 255, "Unknown tunnel mode \"tunnel\"\n"},
        {{"tuntap", "add", "t0"}, 1, "You failed to specify a tunnel mode\n"},
        {{"tuntap", "del", "t0"}, 1, "You failed to specify a tunnel mode\n"},
        {{"tuntap", "add", "mode"}, 255, "Command line is not complete. Try option \"help\"\n"},
        {{"tuntap", "add", "mode", "tap", "user", "1000abc"}, 255, "invalid user \"1000abc\"\n"},
        {{"tuntap", "add", "mode", "tap", "user", "99999999999"},
         255,
         "invalid user \"99999999999\"\n"},
        {{"tuntap", "add", "mode", "tap", "group", "no-such-group-x"},
         255,
         "invalid group \"no-such-group-x\"\n"},
        {{"tuntap", "add", "mode", "tap", "t0", "t1"},
         255,
         "Error: either \"name\" is duplicate, or \"t1\" is a garbage.\n"},
        {{"tuntap", "add", "mode", "tap", "name", "0123456789abcdefg"},
         255,
         "Error: argument \"0123456789abcdefg\" is wrong: \"name\" not a valid ifname\n"},
        {{"tuntap", "add", "mode", "tap", "dev", "a/b"},
         255,
         "Error: argument \"a/b\" is wrong: \"dev\" not a valid ifname\n"},
    };
    // "help" after other words still prints the usage. 99999999999 is out of the id range, 17
    // characters are too long for a name, and "/" is refused in one.
    for (auto &c : cases) {
        run_result r = run_zn(c.args);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, "");
    }
}

// Accepts "iff:" followed by a tab or space and a single name of at most 15 characters, which is
// copied into dev.
TEST(TuntapArgs, FdinfoLines) {
    char dev[IFNAMSIZ];
    EXPECT_TRUE(tuntap_fdinfo_iff("iff:\ttap0\n", dev));
    EXPECT_STREQ(dev, "tap0");
    EXPECT_TRUE(tuntap_fdinfo_iff("iff: abcdefghijklmno", dev));
    EXPECT_STREQ(dev, "abcdefghijklmno");
    // Refused: 16-character names, other keys, empty values, trailing words, a missing colon and
    // text before "iff".
    for (const char *bad : {"iff:\tabcdefghijklmnop\n", "flags:\ttap0\n", "iff:\n",
                            "iff:\ttap0 extra\n", "iff tap0\n", "xiff:\ttap0\n", ""})
        EXPECT_FALSE(tuntap_fdinfo_iff(bad, dev)) << bad;
}

} // namespace
