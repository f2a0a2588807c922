// "fou" and "ila": words, the ILA listing's printer, and the kernel's receive ports and
// mappings.
#include <gtest/gtest.h>
#include <linux/genetlink.h>
#include <linux/ila.h>
#include <string>

#include "genl/genl_objects.h"
#include "genl_support.h"
#include "output/json_print.h"
#include "support/capture.h"
#include "support/nlmsg.h"

using namespace genl_test;

namespace {

// Expected standard error of zn fou when it prints its usage. It is compared byte for byte, so any
// change to the tool's usage wording must be made here too.
const char fou_usage_text[] = "Usage: zn fou add port PORT { ipproto PROTO  | gue } [ -6 ]\n"
                              "       zn fou del port PORT [ -6 ]\n"
                              "\n"
                              "Where: PROTO { ipproto-name | 1..255 }\n"
                              "       PORT { 1..65535 }\n";
// The ila usage text. Besides bare "ila" and "ila h", it is also what an unrecognised keyword
// after "del" produces.
const char ila_usage_text[] =
    "Usage: zn ila add loc_match LOCATOR_MATCH loc LOCATOR [ dev DEV ]\n"
    "       zn ila del loc_match LOCATOR_MATCH [ loc LOCATOR ] [ dev DEV ]\n"
    "       zn ila list\n"
    "\n";
// Expected when a keyword is the last word on the line and has no value after it, such as "port"
// or "loc".
const char incomplete[] = "Command line is not complete. Try option \"help\"\n";

// One command line with the exit status and the exact standard error it must give; standard output
// is always expected to be empty.
struct word_case {
    std::vector<std::string> args;
    int status;
    std::string err;
};

// Starts a message shaped like one ILA mapping from the kernel: netlink type ila_genl_family, then
// a generic header with ILA_CMD_GET and version 1, and callers append the attributes.
// ila_genl_family must be set before the call, because it is read when the builder is made.
nl_builder ila_msg() {
    nl_builder b((uint16_t)ila_genl_family);
    genlmsghdr g{};
    g.cmd = ILA_CMD_GET;
    g.version = 1;
    b.payload(g);
    return b;
}

// Locators travel in network byte order, so test values written as host integers are converted
// first. The printer then shows 0x20010db800010002 as the four 16-bit groups 2001:db8:1:2, with
// leading zeros dropped.
uint64_t be_locator(uint64_t host) {
    return htobe64(host);
}

} // namespace

// Nothing here reaches the kernel: each case is refused from its words alone, so no
// kernel message follows the tool's own (this machine has neither family).
TEST(FouIlaWords, RefusedBeforeAnythingIsSent) {
    // Covers out-of-range ports (0 and 70000 against 1..65535), protocol 0 or an unknown name,
    // missing or conflicting options, locators with a non-hex group or five groups, and an
    // interface that does not exist. "ila list all" is the only case expected to exit with 1
    // instead of 255.
    const word_case cases[] = {
        {{"fou"}, 255, fou_usage_text},
        {{"fou", "help"}, 255, fou_usage_text},
        {{"fou", "show"}, 255, "Command \"show\" is unknown, try \"zn fou help\".\n"},
        {{"fou", "add", "port", "0", "gue"}, 255, "Error: argument \"0\" is wrong: invalid port\n"},
        {{"fou", "add", "port", "70000", "gue"},
         255,
         "Error: argument \"70000\" is wrong: invalid port\n"},
        {{"fou", "add", "port", "5555", "ipproto", "0"},
         255,
         "Error: argument \"0\" is wrong: invalid ipproto\n"},
        {{"fou", "add", "port", "5555", "ipproto", "nosuchproto"},
         255,
         "Error: argument \"nosuchproto\" is wrong: invalid ipproto\n"},
        {{"fou", "add", "port"}, 255, incomplete},
        {{"fou", "add", "port", "5555"}, 255, "fou: must set ipproto or gue\n"},
        {{"fou", "add", "gue"}, 255, "fou: missing port\n"},
        {{"fou", "del", "-6"}, 255, "fou: missing port\n"},
        {{"fou", "del", "port", "5555", "gue", "ipproto", "4"},
         255,
         "fou: cannot set ipproto and gue\n"},
        {{"fou", "add", "port", "5555", "bogus"},
         255,
         std::string("fou: unknown command \"bogus\"?\n") + fou_usage_text},
        {{"ila"}, 255, ila_usage_text},
        {{"ila", "h"}, 255, ila_usage_text},
        {{"ila", "flush"}, 255, "Command \"flush\" is unknown, try \"zn ila help\".\n"},
        {{"ila", "add", "loc", "g:1"}, 255, "Bad locator: g:1\n"},
        {{"ila", "add", "loc_match", "1:2:3:4:5"}, 255, "Bad locator to match: 1:2:3:4:5\n"},
        {{"ila", "add", "loc_match", "1:2:3:4", "loc", "5:6:7:8", "dev", "nope0"},
         255,
         "No such interface: nope0\n"},
        {{"ila", "add", "loc_match", "1:2:3:4"}, 255, "ila: missing locator\n"},
        {{"ila", "add", "loc", "1:2:3:4"}, 255, "ila: missing locator0match\n"},
        {{"ila", "del", "loc"}, 255, incomplete},
        {{"ila", "del", "locator", "1:2:3:4"}, 255, ila_usage_text},
        {{"ila", "list", "all"}, 1, "\"zn ila show\" does not take any arguments.\n"},
    };
    // Each line runs as its own zn process. The joined words are attached to every failed
    // expectation so the broken case can be identified.
    for (const word_case &c : cases) {
        run_result r = run_zn(c.args);
        EXPECT_EQ(r.status, c.status) << join_args(c.args);
        EXPECT_EQ(r.err, c.err) << join_args(c.args);
        EXPECT_EQ(r.out, "") << join_args(c.args);
    }
}

TEST(IlaPrinter, ColumnsPaddedAndMissingOnesDashed) {
    // The printer passes over messages whose type differs from ila_genl_family, so it is set to
    // the type the built messages carry. It is set back to -1 at the end of the test.
    ila_genl_family = 0x33;
    // Each column is padded to 20 characters: "2001:db8:1:2" (12 characters) gets 8 spaces, and an
    // absent value is printed as "-" in its place. Interface index 1 is expected to print as lo.
    struct print_case {
        nl_builder msg;
        std::string text;
    } cases[] = {
        {ila_msg()
             .attr_u64(ILA_ATTR_LOCATOR_MATCH, be_locator(0x20010db800010002ull))
             .attr_u64(ILA_ATTR_LOCATOR, be_locator(0xffff000000000001ull))
             .attr_u32(ILA_ATTR_IFINDEX, 1),
         "2001:db8:1:2        ffff:0:0:1          lo\n"},
        {ila_msg().attr_u64(ILA_ATTR_LOCATOR, be_locator(1)),
         "-                   0:0:0:1             -\n"},
        // Attributes too short for their values count as absent.
        {ila_msg().attr_u32(ILA_ATTR_LOCATOR, 1).attr_u16(ILA_ATTR_IFINDEX, 1),
         "-                   -                   -\n"},
    };
    // stdout is flushed inside the capture, so that no buffered text is written after the capture
    // has ended.
    for (print_case &c : cases) {
        captured out = capture_output([&] {
            EXPECT_EQ(print_ila_mapping(nullptr, c.msg.hdr(), stdout), 0);
            fflush(stdout);
        });
        EXPECT_EQ(out.out, c.text);
    }
    // Other families are passed over; a message without room for its headers stops.
    nl_builder other(0x34);
    // Type 0x34 is not the ILA family: 0 is returned and nothing is printed.
    EXPECT_EQ(print_ila_mapping(nullptr, other.hdr(), stdout), 0);
    nl_builder shortm(0x33);
    // A message of the right type that holds only a netlink header, with no generic header after
    // it, gives -1.
    EXPECT_EQ(print_ila_mapping(nullptr, shortm.hdr(), stdout), -1);

    // JSON: the columns as members, the absent ones left out.
    captured out = capture_output([&] {
        // Between new_json_obj and delete_json_obj the two mappings are printed as members of one
        // array. The second object lacks locator_match and dev because its message had neither.
        new_json_obj(1);
        print_ila_mapping(nullptr, cases[0].msg.hdr(), stdout);
        print_ila_mapping(nullptr, cases[1].msg.hdr(), stdout);
        delete_json_obj();
    });
    // Python parses the document and prints its repr, which is why the expected text uses
    // single-quoted strings.
    run_result r = json_eval(out.out, "d");
    EXPECT_EQ(r.out, "[{'locator_match': '2001:db8:1:2', 'locator': 'ffff:0:0:1', 'dev': 'lo'}, "
                     "{'locator': '0:0:0:1'}]\n")
        << r.err << out.out;
    // Restores the family number so that later tests do not see this test's value.
    ila_genl_family = -1;
}

class FouKernel : public KernelTest {
protected:
    // If the kernel lacks the fou family, the tunnel modules are loaded from the running kernel's
    // module tree, in dependency order. If loading fails, the check that follows skips the test
    // instead of failing it.
    void SetUp() override {
        KernelTest::SetUp();
        if (IsSkipped())
            return;
        if (!kernel_has_genl_family("fou"))
            load_kernel_modules({"net/ipv4/ip_tunnel.ko", "net/ipv4/udp_tunnel.ko",
                                 "net/ipv6/ip6_udp_tunnel.ko", "net/ipv4/fou.ko"});
        SKIP_UNLESS_GENL_FAMILY("fou");
    }
    // Whether the kernel has a UDP socket bound to the port (hex, as /proc shows it).
    static bool udp_port_bound(const char *file, const char *hex_port) {
        // The port is searched for as ":PORT " so that it matches a whole port field and not a
        // longer number with the same start. The match must also start within the first 40
        // characters, so matches in later columns are ignored.
        for (const std::string &l : split_lines(read_file(file)))
            if (l.find(std::string(":") + hex_port + " ") != std::string::npos &&
                l.find(std::string(":") + hex_port + " ") < 40)
                return true;
        return false;
    }
};

TEST_F(FouKernel, ReceivePortsAddedSeenAndDeleted) {
    // 5555 is 0x15B3, 5556 is 0x15B4.
    EXPECT_FALSE(udp_port_bound("/proc/net/udp", "15B3"));
    // Adding a receive port makes the kernel bind a UDP socket on it, which /proc/net/udp then
    // shows. The -6 variant appears in /proc/net/udp6 instead.
    EXPECT_EQ(zn_ok({"fou", "add", "port", "5555", "gue"}), "");
    EXPECT_TRUE(udp_port_bound("/proc/net/udp", "15B3"));
    EXPECT_EQ(zn_ok({"fou", "add", "port", "5556", "ipproto", "4", "-6"}), "");
    EXPECT_TRUE(udp_port_bound("/proc/net/udp6", "15B4"));

    // A second add on port 5555, which is already taken, is refused by the kernel: zn exits with 2
    // and passes on the kernel's answer.
    run_result r = run_zn({"fou", "add", "port", "5555", "ipproto", "4"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("RTNETLINK answers: ", 0), 0u) << r.err;

    // Deleting by port alone, without gue or ipproto, removes the port together with its socket.
    // The IPv6 port is found only when -6 is given.
    EXPECT_EQ(zn_ok({"fou", "del", "port", "5555"}), "");
    EXPECT_FALSE(udp_port_bound("/proc/net/udp", "15B3"));
    EXPECT_EQ(zn_ok({"fou", "del", "port", "5556", "-6"}), "");
    EXPECT_FALSE(udp_port_bound("/proc/net/udp6", "15B4"));
}

class IlaKernel : public KernelTest {
protected:
    // Same pattern as FouKernel, with ila's single module.
    void SetUp() override {
        KernelTest::SetUp();
        if (IsSkipped())
            return;
        if (!kernel_has_genl_family("ila"))
            load_kernel_modules({"net/ipv6/ila/ila.ko"});
        SKIP_UNLESS_GENL_FAMILY("ila");
    }
};

TEST_F(IlaKernel, MappingAddedListedAndDeleted) {
    // v0 exists so that the first mapping can name a device.
    zn_ok({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    EXPECT_EQ(zn_ok({"ila", "list"}), "");
    EXPECT_EQ(
        zn_ok({"ila", "add", "loc_match", "2001:db8:1:2", "loc", "2001:db8:3:4", "dev", "v0"}), "");
    EXPECT_EQ(zn_ok({"ila", "add", "loc_match", "2001:db8:5:6", "loc", "a:b:c:d"}), "");
    // The lines are sorted before the comparison so the check does not depend on the order in
    // which the kernel dumps mappings. The mapping without a device shows "-" in the last column.
    std::vector<std::string> lines = split_lines(zn_ok({"ila", "list"}));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"2001:db8:1:2        2001:db8:3:4        v0",
                                               "2001:db8:5:6        a:b:c:d             -"}));
    // In JSON only the two locators are compared, and python sorts them for the same reason.
    run_result r = json_eval(zn_ok({"-j", "ila", "list"}),
                             "sorted((o['locator_match'], o['locator']) for o in d)");
    EXPECT_EQ(r.out, "[('2001:db8:1:2', '2001:db8:3:4'), ('2001:db8:5:6', 'a:b:c:d')]\n") << r.err;

    // The first mapping is removed by its match locator and its device, after which only the
    // second one is listed.
    EXPECT_EQ(zn_ok({"ila", "del", "loc_match", "2001:db8:1:2", "dev", "v0"}), "");
    EXPECT_EQ(zn_ok({"ila", "list"}), "2001:db8:5:6        a:b:c:d             -\n");
    EXPECT_EQ(zn_ok({"ila", "del", "loc_match", "2001:db8:5:6"}), "");
    EXPECT_EQ(zn_ok({"ila", "list"}), "");
}
