// The link printers fed with link messages built here.
#include <gtest/gtest.h>

#include <array>
#include <net/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>

#include "front/front.h"
#include "link/link_list.h"
#include "link/link_print.h"
#include "output/json_print.h"
#include "support/nlmsg.h"
#include "link/link_list_helpers.h"
#include "support/netns.h"
#include "support/run.h"

using linklist_test::capture_output;

namespace {

// Saves and restores the process-wide output flags around each test.
class LinkPrint : public ::testing::Test {
protected:
    // Every output flag is a process-wide global read by the printers, so each test starts them at
    // zero with a newline separator and an empty filter.
    void SetUp() override {
        saved = {json, brief, oneline, show_stats, show_details, human_readable, use_iec};
        saved_sl = _SL_;
        saved_link_listing = link_listing;
        json = brief = oneline = show_stats = show_details = human_readable = use_iec = 0;
        _SL_ = "\n";
        link_listing = false;
        znaddr_reset_filter(0, 0);
    }
    // Puts back what SetUp saved, so a test that changes brief, link_listing or the filter does
    // not change the tests that run after it.
    void TearDown() override {
        json = saved[0];
        brief = saved[1];
        oneline = saved[2];
        show_stats = saved[3];
        show_details = saved[4];
        human_readable = saved[5];
        use_iec = saved[6];
        _SL_ = saved_sl;
        link_listing = saved_link_listing;
        znaddr_reset_filter(0, 0);
    }
    // Holds json, brief, oneline, show_stats, show_details, human_readable and use_iec in that
    // order; SetUp and TearDown both depend on this order.
    std::array<int, 7> saved{};
    const char *saved_sl = nullptr;
    bool saved_link_listing = false;
};

// A link message as the kernel sends it for an Ethernet device.
nl_builder ether_link(int index, const char *name,
                      unsigned flags = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST |
                                       IFF_LOWER_UP) {
    // Builds an ifinfomsg header and then the name. A null name leaves IFLA_IFNAME out, the case
    // that LinkWithoutName tests. The default flags print as <BROADCAST,MULTICAST,UP,LOWER_UP>.
    nl_builder m(RTM_NEWLINK);
    ifinfomsg ifi{};
    ifi.ifi_index = index;
    ifi.ifi_type = ARPHRD_ETHER;
    ifi.ifi_flags = flags;
    m.payload(ifi);
    if (name)
        m.attr_strz(IFLA_IFNAME, name);
    return m;
}

// Adds a 6-byte address and an all-ones broadcast, printed as "link/ether 02:00:00:00:00:05 brd
// ff:ff:ff:ff:ff:ff".
void add_mac(nl_builder &m) {
    const unsigned char mac[6] = {0x02, 0, 0, 0, 0, 0x05};
    const unsigned char brd[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    m.attr(IFLA_ADDRESS, mac, 6);
    m.attr(IFLA_BROADCAST, brd, 6);
}

// The kernel pads a message to whole attributes; the builder stops at the last byte.
nlmsghdr *aligned(nl_builder &m) {
    // Tests call this again on a builder already printed once, for example for the text form and
    // then the JSON form of the same message.
    m.raw("", 0);
    return m.hdr();
}

// Text up to the first newline; if there is none, find returns npos and the whole text comes back.
std::string lines_of_first(const std::string &text) {
    return text.substr(0, text.find('\n'));
}

// Captures only stdout; rc, when given, gets print_linkinfo's return, which is 1 when a link was
// printed.
std::string print_full(nl_builder &m, int *rc = nullptr) {
    int r = 0;
    auto c = capture_output([&] { r = print_linkinfo(nullptr, aligned(m), stdout); });
    if (rc)
        *rc = r;
    return c.out;
}

// Wraps fn's output in one JSON document with a single top-level object. The expected strings
// begin with "[{", so that object sits inside an array.
std::string in_json(const std::function<void()> &fn) {
    return capture_output([&] {
               new_json_obj(1);
               open_json_object(nullptr);
               fn();
               close_json_object();
               delete_json_obj();
           })
        .out;
}

// Compact form of a JSON document, through python3's parser.
std::string canonical_json(const std::string &doc) {
    // Sorts keys and drops whitespace, so comparisons do not depend on member order or spacing.
    // print adds the newline that every expected string ends with.
    run_result r = run_program("/usr/bin/python3",
                               {"python3", "-c",
                                "import json,sys; print(json.dumps(json.load(sys.stdin), "
                                "separators=(',',':'), sort_keys=True))"},
                               doc);
    // A status other than 0 means the printed text was not valid JSON; the document is shown with
    // the error.
    EXPECT_EQ(r.status, 0) << r.err << doc;
    return r.out;
}

// With human_readable a count becomes three significant digits and a unit: 1000 gives 1.00k, 12345
// gives 12.3k, 123456 gives 123k. Width pads before the trailing space: "42" padded to 6 plus a
// space is 7 characters. With use_iec the steps are 1024, so 1536 gives 1.50ki and 1023 is left as
// it is.
TEST_F(LinkPrint, NumberFormsTable) {
    struct row {
        int human, iec;
        unsigned width;
        uint64_t count;
        const char *text;
    };
    const row rows[] = {
        {0, 0, 0, 999, "999 "},
        {0, 0, 0, 123456789, "123456789 "},
        {0, 0, 6, 42, "42     "},
        {1, 0, 0, 999, "999 "},
        {1, 0, 0, 1000, "1.00k "},
        {1, 0, 0, 12345, "12.3k "},
        {1, 0, 0, 123456, "123k "},
        {1, 0, 8, 2500000, "2.50M    "},
        {1, 0, 0, 18446744073709551615ull, "18.4E "},
        {1, 1, 0, 1023, "1023 "},
        {1, 1, 0, 1048576, "1.00Mi "},
        {1, 1, 0, 1536, "1.50ki "},
    };
    for (const row &r : rows) {
        human_readable = r.human;
        use_iec = r.iec;
        auto c = capture_output([&] { print_num(stdout, r.width, r.count); });
        EXPECT_EQ(c.out, r.text) << r.count << " human " << r.human << " iec " << r.iec;
    }
}

// The second row differs from the first only by the 0x40 bit, and without it an UP link prints
// NO-CARRIER. A set mdown adds M-DOWN, bits with no name are printed together as hex ("100000"),
// and no flags print as "<> ".
TEST_F(LinkPrint, InterfaceFlags) {
    struct row {
        unsigned flags, mdown;
        const char *text;
    };
    const row rows[] = {
        {0x1043, 0, "<BROADCAST,MULTICAST,UP> "},
        {0x1003, 0, "<NO-CARRIER,BROADCAST,MULTICAST,UP> "},
        {IFF_UP | IFF_RUNNING | IFF_LOWER_UP | IFF_BROADCAST, 1, "<BROADCAST,UP,LOWER_UP,M-DOWN> "},
        {IFF_LOOPBACK | IFF_UP | IFF_RUNNING, 0, "<LOOPBACK,UP> "},
        {IFF_NOARP | IFF_PROMISC | IFF_MASTER | IFF_SLAVE, 0, "<NOARP,PROMISC,MASTER,SLAVE> "},
        {IFF_UP | IFF_RUNNING | 0x100000, 0, "<UP,100000> "},
        {0, 0, "<> "},
    };
    for (const row &r : rows) {
        auto c = capture_output([&] { print_link_flags(stdout, r.flags, r.mdown); });
        EXPECT_EQ(c.out, r.text) << std::hex << r.flags;
    }
    // In JSON the same names, M-DOWN included, become one "flags" array.
    std::string doc = in_json([] { print_link_flags(stdout, 0x1003, 1); });
    EXPECT_EQ(canonical_json(doc),
              "[{\"flags\":[\"NO-CARRIER\",\"BROADCAST\",\"MULTICAST\",\"UP\",\"M-DOWN\"]}]\n");
}

TEST_F(LinkPrint, OperationalStates) {
    EXPECT_EQ(capture_output([] { print_operstate(stdout, IF_OPER_UP); }).out, "state UP ");
    EXPECT_EQ(capture_output([] { print_operstate(stdout, IF_OPER_LOWERLAYERDOWN); }).out,
              "state LOWERLAYERDOWN ");
    // A state past the name table prints as hex with no trailing space; in JSON it becomes
    // operstate_index instead of operstate.
    EXPECT_EQ(capture_output([] { print_operstate(stdout, 7); }).out, "state 0x7");
    brief = 1;
    // The brief form pads the state name to a fixed column instead of printing "state".
    EXPECT_EQ(capture_output([] { print_operstate(stdout, IF_OPER_DOWN); }).out, "DOWN           ");
    brief = 0;
    EXPECT_EQ(canonical_json(in_json([] { print_operstate(stdout, 7); })),
              "[{\"operstate_index\":7}]\n");
    EXPECT_EQ(canonical_json(in_json([] { print_operstate(stdout, IF_OPER_DORMANT); })),
              "[{\"operstate\":\"DORMANT\"}]\n");

    // Lookup ignores case but needs the whole word: "upp" and "" both give -1.
    EXPECT_EQ(get_operstate("UP"), 6);
    EXPECT_EQ(get_operstate("lowerlayerdown"), 3);
    EXPECT_EQ(get_operstate("Unknown"), 0);
    EXPECT_EQ(get_operstate("upp"), -1);
    EXPECT_EQ(get_operstate(""), -1);
}

TEST_F(LinkPrint, FullFormOfAnEthernetLink) {
    nl_builder m = ether_link(5, "eth5");
    m.attr_u32(IFLA_MTU, 1500);
    m.attr_strz(IFLA_QDISC, "noqueue");
    m.attr_u8(IFLA_OPERSTATE, IF_OPER_UP);
    m.attr_u8(IFLA_LINKMODE, 0);
    m.attr_u32(IFLA_GROUP, 0);
    m.attr_u32(IFLA_TXQLEN, 1000);
    add_mac(m);
    // showqueue is what makes "qlen" appear at all.
    link_addr_filter.showqueue = 1;
    int rc = 0;
    EXPECT_EQ(print_full(m, &rc),
              "5: eth5: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue state UP group "
              "default qlen 1000\n"
              "    link/ether 02:00:00:00:00:05 brd ff:ff:ff:ff:ff:ff\n");
    // 1 is the return for a link that was printed.
    EXPECT_EQ(rc, 1);

    // In link listings the link mode shows, and one-line mode uses the separator.
    link_listing = true;
    _SL_ = "\\";
    EXPECT_EQ(print_full(m), "5: eth5: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue "
                             "state UP mode DEFAULT group default qlen 1000\\    link/ether "
                             "02:00:00:00:00:05 brd ff:ff:ff:ff:ff:ff\n");

    // Address listings of one family leave the link-layer line out.
    _SL_ = "\n";
    link_listing = false;
    link_addr_filter.family = AF_INET;
    EXPECT_EQ(print_full(m), "5: eth5: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue "
                             "state UP group default qlen 1000\n");
}

// The flags of each row are chosen inside the loop below, not in the row.
TEST_F(LinkPrint, ItemsOfTheFullFormTable) {
    // Each row adds attributes to a named link and checks the text after "<flags> " and
    // the JSON members the row adds.
    struct row {
        const char *what;
        std::function<void(nl_builder &)> fill;
        bool listing;
        const char *text;
        const char *json;
    };
    // peer and local are captured by reference by the point-to-point row's lambda, so they must
    // outlive the rows.
    const unsigned char peer[4] = {192, 0, 2, 1};
    const unsigned char local[4] = {192, 0, 2, 2};
    const row rows[] = {
        {"event by name", [](nl_builder &m) { m.attr_u32(IFLA_EVENT, 1); }, false,
         "event REBOOT \n    link/ether \n", "\"event\":\"REBOOT\""},
        {"last event name", [](nl_builder &m) { m.attr_u32(IFLA_EVENT, 6); }, false,
         "event BONDING OPTION \n    link/ether \n", "\"event\":\"BONDING OPTION\""},
        {"event past the table", [](nl_builder &m) { m.attr_u32(IFLA_EVENT, 9); }, false,
         "event 9 \n    link/ether \n", "\"event\":9"},
        {"no event", [](nl_builder &m) { m.attr_u32(IFLA_EVENT, 0); }, false, "\n    link/ether \n",
         nullptr},
        {"dormant link mode", [](nl_builder &m) { m.attr_u8(IFLA_LINKMODE, 1); }, true,
         "mode DORMANT \n    link/ether \n", "\"linkmode\":\"DORMANT\""},
        {"link mode past the table", [](nl_builder &m) { m.attr_u8(IFLA_LINKMODE, 5); }, true,
         "mode 5 \n    link/ether \n", "\"linkmode_index\":5"},
        {"link mode outside link listings", [](nl_builder &m) { m.attr_u8(IFLA_LINKMODE, 1); },
         false, "\n    link/ether \n", nullptr},
        {"protodown", [](nl_builder &m) { m.attr_u8(IFLA_PROTO_DOWN, 1); }, false,
         "\n    link/ether  protodown on \n", "\"proto_down\":true"},
        {"protodown off", [](nl_builder &m) { m.attr_u8(IFLA_PROTO_DOWN, 0); }, false,
         "\n    link/ether \n", nullptr},
        {"alias outside link listings", [](nl_builder &m) { m.attr_strz(IFLA_IFALIAS, "a"); },
         false, "\n    link/ether \n", nullptr},
        {"point to point",
         [&](nl_builder &m) {
             m.attr(IFLA_ADDRESS, local, 4);
             m.attr(IFLA_BROADCAST, peer, 4);
         },
         false, "\n    link/ether c0:00:02:02 peer c0:00:02:01\n", "\"link_pointtopoint\":true"},
    };
    // The point-to-point row is recognised by its name, so renaming it drops IFF_POINTOPOINT and
    // changes its output. With that flag the broadcast attribute is printed as "peer".
    for (const row &r : rows) {
        link_listing = r.listing;
        unsigned flags = IFF_UP | IFF_RUNNING;
        if (std::string(r.what) == "point to point")
            flags |= IFF_POINTOPOINT;
        // No address attributes, so the link line is just "link/ether " with nothing after it.
        nl_builder m = ether_link(3, "t0", flags);
        r.fill(m);
        std::string out = print_full(m);
        // The row text is compared from just after the flags, the first "> " in the output.
        size_t at = out.find("> ");
        ASSERT_NE(at, std::string::npos) << r.what << out;
        EXPECT_EQ(out.substr(at + 2), r.text) << r.what;
        std::string j =
            canonical_json(in_json([&] { print_linkinfo(nullptr, aligned(m), stdout); }));
        // Rows without a JSON member must add none of the optional keys at all, not even a false
        // or empty one.
        if (r.json) {
            EXPECT_NE(j.find(r.json), std::string::npos) << r.what << j;
        } else {
            for (const char *key : {"\"event\"", "\"linkmode", "\"proto_down\"", "\"ifalias\""})
                EXPECT_EQ(j.find(key), std::string::npos) << r.what << j;
        }
    }

    // The brief form of a link whose lower end is no device.
    brief = 1;
    link_listing = false;
    // AF_PACKET makes the brief form print the address column and the flags.
    link_addr_filter.family = AF_PACKET;
    nl_builder none = ether_link(3, "t0", IFF_UP | IFF_RUNNING | IFF_NOARP);
    // A lower link index of 0 prints as "@NONE" and becomes a JSON null.
    none.attr_u32(IFLA_LINK, 0);
    EXPECT_EQ(
        capture_output([&] { print_linkinfo_brief(nullptr, aligned(none), stdout, nullptr); }).out,
        "t0@NONE          <NOARP,UP> \n");
    std::string j = in_json([&] { print_linkinfo_brief(nullptr, aligned(none), stdout, nullptr); });
    EXPECT_EQ(canonical_json(j),
              "[{\"flags\":[\"NOARP\",\"UP\"],\"ifname\":\"t0\",\"link\":null}]\n");
}

TEST_F(LinkPrint, QueueLengthWithoutTheAttribute) {
    // Without IFLA_TXQLEN the length comes from the interface ioctl by name.
    link_addr_filter.showqueue = 1;
    nl_builder lo = ether_link(1, "lo", IFF_UP | IFF_LOOPBACK | IFF_RUNNING);
    auto c = capture_output([&] { print_linkinfo(nullptr, aligned(lo), stdout); });
    EXPECT_EQ(lines_of_first(c.out),
              "1: lo: <LOOPBACK,UP> qlen " + read_sys("/sys/class/net/lo/tx_queue_len"));
    EXPECT_EQ(c.err, "");

    // A failing ioctl is reported on stderr and never breaks the output document.
    nl_builder gone = ether_link(77, "zn-nosuch0");
    c = capture_output([&] { print_linkinfo(nullptr, aligned(gone), stdout); });
    EXPECT_EQ(lines_of_first(c.out), "77: zn-nosuch0: <BROADCAST,MULTICAST,UP,LOWER_UP> ");
    EXPECT_EQ(c.err, "ioctl(SIOCGIFTXQLEN) failed: No such device\n");
    std::string doc = in_json([&] { print_linkinfo(nullptr, aligned(gone), stdout); });
    EXPECT_EQ(canonical_json(doc).find("txqlen"), std::string::npos) << doc;

    // Without selectors asking for it nothing is looked up.
    link_addr_filter.showqueue = 0;
    c = capture_output([&] { print_linkinfo(nullptr, aligned(gone), stdout); });
    EXPECT_EQ(c.err, "");
}

TEST_F(LinkPrint, LowerDeviceForms) {
    // Index 4242 is in no cache and names no interface.
    nl_builder m = ether_link(6, "v0");
    m.attr_u32(IFLA_LINK, 4242);
    // A lower index not found in any cache prints as "if" followed by the number.
    EXPECT_EQ(lines_of_first(print_full(m)), "6: v0@if4242: <BROADCAST,MULTICAST,UP,LOWER_UP> ");

    nl_builder ns = ether_link(6, "v0");
    ns.attr_u32(IFLA_LINK, 7);
    ns.attr_u32(IFLA_LINK_NETNSID, 3);
    std::string out = print_full(ns);
    EXPECT_EQ(lines_of_first(out), "6: v0@if7: <BROADCAST,MULTICAST,UP,LOWER_UP> ");
    // The netns id goes at the end of the link-layer line, after the empty address.
    EXPECT_NE(out.find("link/ether  link-netnsid 3\n"), std::string::npos) << out;

    nl_builder none = ether_link(6, "t0", IFF_UP | IFF_RUNNING | IFF_NOARP);
    none.attr_u32(IFLA_LINK, 0);
    EXPECT_EQ(lines_of_first(print_full(none)), "6: t0@NONE: <NOARP,UP> ");

    nl_builder unknown = ether_link(6, "t0");
    unknown.attr_u32(IFLA_LINK, 7);
    // Four 0xff bytes, -1 as a signed 32-bit id, print as "unknown" and not as a number.
    unknown.attr(IFLA_LINK_NETNSID, "\xff\xff\xff\xff", 4);
    EXPECT_NE(print_full(unknown).find(" link-netnsid unknown"), std::string::npos);

    std::string doc = in_json([&] { print_linkinfo(nullptr, aligned(ns), stdout); });
    std::string c = canonical_json(doc);
    EXPECT_NE(c.find("\"link_index\":7"), std::string::npos) << c;
    EXPECT_NE(c.find("\"link_netnsid\":3"), std::string::npos) << c;
    std::string doc0 = in_json([&] { print_linkinfo(nullptr, aligned(none), stdout); });
    EXPECT_NE(canonical_json(doc0).find("\"link\":null"), std::string::npos) << doc0;
}

// Full-form returns: 1 printed, 0 skipped quietly, and -1 for group, master and kind misses. The
// brief form gives 0 or -1. Labels are patterns: "eth?" matches eth5 and "wl*" does not. The kind
// filters miss because the message has no IFLA_LINKINFO.
TEST_F(LinkPrint, SelectionResults) {
    nl_builder m = ether_link(5, "eth5");
    m.attr_u32(IFLA_GROUP, 3);
    m.attr_u32(IFLA_MASTER, 9);

    struct row {
        const char *what;
        std::function<void()> set;
        int full, brief_rc;
    };
    const row rows[] = {
        {"no selector", [] {}, 1, 0},
        {"other index", [] { link_addr_filter.ifindex = 4; }, 0, -1},
        {"up", [] { link_addr_filter.up = 1; }, 1, 0},
        {"label miss", [] { link_addr_filter.label = "wl*"; }, 0, -1},
        {"label hit", [] { link_addr_filter.label = "eth?"; }, 1, 0},
        {"group miss", [] { link_addr_filter.group = 4; }, -1, -1},
        {"group hit", [] { link_addr_filter.group = 3; }, 1, 0},
        {"master miss", [] { link_addr_filter.master = 8; }, -1, -1},
        {"master hit", [] { link_addr_filter.master = 9; }, 1, 0},
        {"kind without linkinfo", [] { link_addr_filter.kind = "veth"; }, -1, -1},
        {"slave kind without linkinfo", [] { link_addr_filter.slave_kind = "bridge"; }, -1, -1},
    };
    for (const row &r : rows) {
        // Each row starts from an empty filter so only its own setting applies.
        znaddr_reset_filter(0, 0);
        r.set();
        int full = 7, br = 7;
        capture_output([&] {
            // Both forms read the same message, and the printed text is thrown away; only the
            // returns are checked.
            full = print_linkinfo(nullptr, aligned(m), stdout);
            br = print_linkinfo_brief(nullptr, aligned(m), stdout, nullptr);
        });
        EXPECT_EQ(full, r.full) << r.what;
        EXPECT_EQ(br, r.brief_rc) << r.what;
    }

    // A down link under "up".
    znaddr_reset_filter(0, 0);
    link_addr_filter.up = 1;
    nl_builder down = ether_link(5, "eth5", IFF_BROADCAST);
    // The link is not up, so nothing at all is printed.
    EXPECT_EQ(print_full(down), "");

    // An address message is no link: 0 from the full form, -1 from the brief one.
    znaddr_reset_filter(0, 0);
    nl_builder a(RTM_NEWADDR);
    ifaddrmsg ifa{};
    a.payload(ifa);
    a.raw("\0\0\0\0\0\0\0\0", 8);
    int full = 7, br = 7;
    auto c = capture_output([&] {
        full = print_linkinfo(nullptr, aligned(a), stdout);
        br = print_linkinfo_brief(nullptr, aligned(a), stdout, nullptr);
    });
    EXPECT_EQ(full, 0);
    EXPECT_EQ(br, -1);
    EXPECT_EQ(c.out, "");

    // Shorter than the link header.
    nl_builder s(RTM_NEWLINK);
    s.raw("\0\0\0\0\0\0\0\0", 8);
    // Eight bytes is less than an ifinfomsg, so both forms return -1 instead of reading past the
    // message.
    EXPECT_EQ(print_linkinfo(nullptr, aligned(s), stdout), -1);
    EXPECT_EQ(print_linkinfo_brief(nullptr, aligned(s), stdout, nullptr), -1);
}

TEST_F(LinkPrint, LinkWithoutName) {
    nl_builder m = ether_link(12, nullptr);
    m.attr_u8(IFLA_OPERSTATE, IF_OPER_DOWN);
    auto c = capture_output([&] { print_linkinfo(nullptr, aligned(m), stdout); });
    // A missing name is reported on stderr and printed as "<nil>"; in JSON it is a null ifname.
    EXPECT_EQ(c.err, "BUG: device with ifindex 12 has nil ifname\n");
    EXPECT_EQ(lines_of_first(c.out), "12: <nil>: <BROADCAST,MULTICAST,UP,LOWER_UP> state DOWN ");

    brief = 1;
    link_addr_filter.family = AF_PACKET;
    c = capture_output([&] { print_linkinfo_brief(nullptr, aligned(m), stdout, nullptr); });
    EXPECT_EQ(c.out, "<nil>            DOWN           <BROADCAST,MULTICAST,UP,LOWER_UP> \n");

    brief = 0;
    std::string doc = in_json([&] { print_linkinfo(nullptr, aligned(m), stdout); });
    EXPECT_NE(canonical_json(doc).find("\"ifname\":null"), std::string::npos);
}

TEST_F(LinkPrint, BriefForms) {
    brief = 1;
    link_addr_filter.family = AF_PACKET;
    nl_builder m = ether_link(5, "va");
    m.attr_u32(IFLA_LINK, 4242);
    m.attr_u8(IFLA_OPERSTATE, IF_OPER_UP);
    add_mac(m);
    auto c = capture_output([&] { print_linkinfo_brief(nullptr, aligned(m), stdout, nullptr); });
    // Name and state are padded to fixed columns, and the lower link shows as "@if4242".
    EXPECT_EQ(c.out, "va@if4242        UP             02:00:00:00:00:05 "
                     "<BROADCAST,MULTICAST,UP,LOWER_UP> \n");

    // Address listings: no address and no flags, the addresses follow on the same line.
    link_addr_filter.family = AF_UNSPEC;
    c = capture_output([&] { print_linkinfo_brief(nullptr, aligned(m), stdout, nullptr); });
    // With AF_UNSPEC, address and flags are left out and no newline is printed, so the address
    // lines can follow.
    EXPECT_EQ(c.out, "va@if4242        UP             ");

    // An explicit filter overrides the process-wide one.
    listing_filter other{};
    other.group = -1;
    other.ifindex = 99;
    // Only the explicit filter's ifindex 99 misses this link; the process-wide filter would let it
    // through, so -1 shows the explicit filter is the one used.
    EXPECT_EQ(print_linkinfo_brief(nullptr, aligned(m), stdout, &other), -1);

    link_addr_filter.family = AF_PACKET;
    std::string doc = in_json([&] { print_linkinfo_brief(nullptr, aligned(m), stdout, nullptr); });
    EXPECT_EQ(canonical_json(doc),
              "[{\"address\":\"02:00:00:00:00:05\",\"flags\":[\"BROADCAST\",\"MULTICAST\",\"UP\","
              "\"LOWER_UP\"],\"ifname\":\"va\",\"link\":\"if4242\",\"operstate\":\"UP\"}]\n");
}

TEST_F(LinkPrint, DetailsOfAnUnknownKind) {
    // Details show only when show_details is set. link_listing is also set, so the alias, which
    // the table test shows is left out when it is false, is printed here on its own line.
    show_details = 1;
    link_listing = true;
    nl_builder m = ether_link(5, "x0");
    m.attr_u32(IFLA_PROMISCUITY, 2);
    size_t li = m.nest(IFLA_LINKINFO);
    m.attr_strz(IFLA_INFO_KIND, "nosuchkind");
    m.nest_end(li);
    size_t af = m.nest(IFLA_AF_SPEC);
    size_t in6 = m.nest(AF_INET6);
    m.attr_u8(IFLA_INET6_ADDR_GEN_MODE, IN6_ADDR_GEN_MODE_NONE);
    m.nest_end(in6);
    m.nest_end(af);
    m.attr_u32(IFLA_NUM_TX_QUEUES, 4);
    m.attr_u32(IFLA_NUM_RX_QUEUES, 2);
    m.attr_u32(IFLA_GSO_MAX_SIZE, 65536);
    m.attr_u32(IFLA_GSO_MAX_SEGS, 65535);
    m.attr_strz(IFLA_PHYS_PORT_NAME, "p0");
    // A 32-byte port id, the longest the kernel sends: printed whole.
    std::string id(32, '\xab');
    m.attr(IFLA_PHYS_PORT_ID, id.data(), id.size());
    m.attr(IFLA_PHYS_SWITCH_ID, "\x01\x02", 2);
    m.attr_strz(IFLA_IFALIAS, "uplink");
    std::string hex_ab;
    // The 32 0xab bytes must print as 64 hex characters, with nothing cut off.
    for (int i = 0; i < 32; i++)
        hex_ab += "ab";
    std::string out = print_full(m);
    EXPECT_EQ(out, "5: x0: <BROADCAST,MULTICAST,UP,LOWER_UP> \n"
                   "    link/ether  promiscuity 2 \n"
                   "    nosuchkind addrgenmode none numtxqueues 4 numrxqueues 2 gso_max_size "
                   "65536 gso_max_segs 65535 portname p0 portid " +
                       hex_ab + " switchid 0102 \n    alias uplink\n");

    std::string c = canonical_json(in_json([&] { print_linkinfo(nullptr, aligned(m), stdout); }));
    // For a kind with no printer of its own, the JSON linkinfo holds only info_kind.
    EXPECT_NE(c.find("\"linkinfo\":{\"info_kind\":\"nosuchkind\"}"), std::string::npos) << c;
    EXPECT_NE(c.find("\"inet6_addr_gen_mode\":\"none\""), std::string::npos) << c;
    EXPECT_NE(c.find("\"ifalias\":\"uplink\""), std::string::npos) << c;

    // An address generation mode past the table is shown as a number.
    nl_builder odd = ether_link(5, "x0");
    size_t af2 = odd.nest(IFLA_AF_SPEC);
    size_t in62 = odd.nest(AF_INET6);
    odd.attr_u8(IFLA_INET6_ADDR_GEN_MODE, 9);
    odd.nest_end(in62);
    odd.nest_end(af2);
    // Mode 9 is past the name table, so it is printed as two-digit hex.
    EXPECT_NE(print_full(odd).find("addrgenmode 0x09 "), std::string::npos);
}

TEST_F(LinkPrint, SlaveKindDetails) {
    show_details = 1;
    nl_builder m = ether_link(5, "p0");
    size_t li = m.nest(IFLA_LINKINFO);
    m.attr_strz(IFLA_INFO_SLAVE_KIND, "nosuchmaster");
    m.nest_end(li);
    std::string out = print_full(m);
    // The slave kind is printed on its own detail line, followed by "_slave".
    EXPECT_NE(out.find("\n    nosuchmaster_slave "), std::string::npos) << out;
    std::string c = canonical_json(in_json([&] { print_linkinfo(nullptr, aligned(m), stdout); }));
    EXPECT_NE(c.find("\"linkinfo\":{\"info_slave_kind\":\"nosuchmaster\"}"), std::string::npos)
        << c;
}

// Statistics attributes with counter i holding base + i.
rtattr *stats_attr(rta_area &area, bool is64, uint64_t base, size_t counters = 24) {
    // Counter i is base + i, stored as 8 or 4 host-order bytes. With base 1 and 24 counters the
    // payload holds 1 to 24. first() is the area's first attribute, the one just added when the
    // area starts empty.
    std::vector<unsigned char> payload;
    for (size_t i = 0; i < counters; i++) {
        uint64_t v = base + i;
        if (is64) {
            payload.insert(payload.end(), (unsigned char *)&v, (unsigned char *)&v + 8);
        } else {
            uint32_t v32 = (uint32_t)v;
            payload.insert(payload.end(), (unsigned char *)&v32, (unsigned char *)&v32 + 4);
        }
    }
    area.attr(is64 ? IFLA_STATS64 : IFLA_STATS, payload.data(), payload.size());
    return area.first();
}

TEST_F(LinkPrint, StatisticsBlocks) {
    rta_area a64;
    std::array<rtattr *, IFLA_MAX + 1> tb{};
    // tb is indexed by attribute type, as the printer expects; only the 64-bit block is set here.
    tb[IFLA_STATS64] = stats_attr(a64, true, 1);
    // rx_packets 1, tx_packets 2, rx_bytes 3, tx_bytes 4, ... rx_nohandler 24.
    show_stats = 1;
    auto c = capture_output([&] { __print_link_stats(stdout, tb.data()); });
    EXPECT_EQ(c.out, "    RX: bytes  packets  errors  dropped overrun mcast   compressed\n"
                     "    3          1        5       7       12      9       22      \n"
                     "    TX: bytes  packets  errors  dropped carrier collsns compressed\n"
                     "    4          2        6       8       18      10      23      ");

    // Level 2 adds the error lines, and the carrier changes attribute (77) shows up as "transns".
    show_stats = 2;
    rta_area carrier;
    carrier.attr_u32(IFLA_CARRIER_CHANGES, 77);
    tb[IFLA_CARRIER_CHANGES] = carrier.first();
    c = capture_output([&] { __print_link_stats(stdout, tb.data()); });
    EXPECT_EQ(c.out, "    RX: bytes  packets  errors  dropped overrun mcast   compressed\n"
                     "    3          1        5       7       12      9       22      \n"
                     "    RX errors: length   crc     frame   fifo    missed   nohandler\n"
                     "               11       13      14      15      16      24      \n"
                     "    TX: bytes  packets  errors  dropped carrier collsns compressed\n"
                     "    4          2        6       8       18      10      23      \n"
                     "    TX errors: aborted  fifo   window heartbeat transns\n"
                     "               17       19      21      20      77      ");

    std::string j = canonical_json(in_json([&] { __print_link_stats(stdout, tb.data()); }));
    EXPECT_EQ(j, "[{\"stats644\":{\"rx\":{\"bytes\":3,\"compressed\":22,\"crc_errors\":13,"
                 "\"dropped\":7,\"errors\":5,\"fifo_errors\":15,\"frame_errors\":14,"
                 "\"length_errors\":11,\"missed_errors\":16,\"multicast\":9,\"nohandler\":24,"
                 "\"over_errors\":12,\"packets\":1},\"tx\":{\"aborted_errors\":17,\"bytes\":4,"
                 "\"carrier_changes\":77,\"carrier_errors\":18,\"collisions\":10,"
                 "\"compressed\":23,\"dropped\":8,\"errors\":6,\"fifo_errors\":19,"
                 "\"heartbeat_errors\":20,\"packets\":2,\"window_errors\":21}}}]\n");

    // 32-bit counters, only the first 21 sent: the rest read as zero and are left out.
    rta_area a32;
    std::array<rtattr *, IFLA_MAX + 1> tb32{};
    // With base 100, counter 18 (index 17) is 117, shown as carrier_errors.
    tb32[IFLA_STATS] = stats_attr(a32, false, 100, 21);
    show_stats = 1;
    j = canonical_json(in_json([&] { __print_link_stats(stdout, tb32.data()); }));
    EXPECT_EQ(j, "[{\"stats\":{\"rx\":{\"bytes\":102,\"dropped\":106,\"errors\":104,"
                 "\"multicast\":108,\"over_errors\":111,\"packets\":100},\"tx\":{\"bytes\":103,"
                 "\"carrier_errors\":117,\"collisions\":109,\"dropped\":107,\"errors\":105,"
                 "\"packets\":101}}}]\n");

    // Neither attribute: nothing at all.
    std::array<rtattr *, IFLA_MAX + 1> none{};
    EXPECT_EQ(capture_output([&] { __print_link_stats(stdout, none.data()); }).out, "");
}

// The first entry is complete. The second has a MAC too short to print and only a transmit rate. A
// type-9 attribute stands in the list where a VF entry belongs. IFLA_NUM_VF matches those three
// entries.
TEST_F(LinkPrint, VirtualFunctionsWithMissingItems) {
    link_listing = true;
    show_stats = 1;
    nl_builder m = ether_link(5, "pf0");
    m.attr_u32(IFLA_NUM_VF, 3);
    size_t list = m.nest(IFLA_VFINFO_LIST);
    {
        // Complete entry.
        size_t vf = m.nest(IFLA_VF_INFO);
        ifla_vf_mac mac{};
        mac.vf = 0;
        mac.mac[0] = 0x02;
        mac.mac[5] = 0x10;
        m.attr(IFLA_VF_MAC, &mac, sizeof(mac));
        ifla_vf_vlan vlan{0, 12, 3};
        m.attr(IFLA_VF_VLAN, &vlan, sizeof(vlan));
        ifla_vf_rate rate{0, 10, 100};
        m.attr(IFLA_VF_RATE, &rate, sizeof(rate));
        ifla_vf_spoofchk sp{0, 1};
        m.attr(IFLA_VF_SPOOFCHK, &sp, sizeof(sp));
        ifla_vf_link_state ls{0, IFLA_VF_LINK_STATE_ENABLE};
        m.attr(IFLA_VF_LINK_STATE, &ls, sizeof(ls));
        // A trust value of -1 is not printed in text or JSON.
        ifla_vf_trust tr{0, (uint32_t)-1};
        m.attr(IFLA_VF_TRUST, &tr, sizeof(tr));
        size_t st = m.nest(IFLA_VF_STATS);
        m.attr_u64(IFLA_VF_STATS_RX_PACKETS, 5);
        m.attr_u64(IFLA_VF_STATS_TX_PACKETS, 6);
        m.attr_u64(IFLA_VF_STATS_RX_BYTES, 700);
        m.attr_u64(IFLA_VF_STATS_TX_BYTES, 800);
        m.attr_u64(IFLA_VF_STATS_BROADCAST, 1);
        m.attr_u64(IFLA_VF_STATS_MULTICAST, 2);
        m.nest_end(st);
        m.nest_end(vf);
    }
    {
        // Only a transmit rate; the MAC attribute is cut short.
        size_t vf = m.nest(IFLA_VF_INFO);
        m.attr(IFLA_VF_MAC, "\x01\x00", 2);
        ifla_vf_tx_rate tx{1, 40};
        m.attr(IFLA_VF_TX_RATE, &tx, sizeof(tx));
        m.nest_end(vf);
    }
    // Not a VF entry at all.
    m.attr_u32(9, 0);
    m.nest_end(list);

    auto c = capture_output([&] { print_linkinfo(nullptr, aligned(m), stdout); });
    // The type-9 entry is reported on stderr, and in JSON it becomes an empty object.
    EXPECT_EQ(c.err, "BUG: rta type is 9\n");
    // The empty line is where the link's own statistics would be.
    EXPECT_EQ(c.out, "5: pf0: <BROADCAST,MULTICAST,UP,LOWER_UP> \n"
                     "    link/ether \n"
                     "\n    vf 0 MAC 02:00:00:00:00:10, vlan 12, qos 3, max_tx_rate 100Mbps, "
                     "min_tx_rate 10Mbps, spoof checking on, link-state enable\n"
                     "    RX: bytes  packets  mcast   bcast \n"
                     "    700        5        2       1       \n"
                     "    TX: bytes  packets \n"
                     "    800        6        \n"
                     "    , tx rate 40 (Mbps)\n");

    std::string j = canonical_json(in_json([&] { print_linkinfo(nullptr, aligned(m), stdout); }));
    // The short MAC leaves no "vf" or MAC in the second entry, which keeps only ", tx rate 40
    // (Mbps)" in text and tx_rate in JSON.
    EXPECT_NE(j.find("\"vfinfo_list\":[{\"link_state\":\"enable\",\"mac\":\"02:00:00:00:00:10\","
                     "\"qos\":3,\"rate\":{\"max_tx\":100,\"min_tx\":10},\"spoofchk\":true,"
                     "\"stats\":{\"rx\":{\"broadcast\":1,\"bytes\":700,\"multicast\":2,"
                     "\"packets\":5},\"tx\":{\"tx_bytes\":800,\"tx_packets\":6}},\"vf\":0,"
                     "\"vlan\":12},{\"tx_rate\":40},{}]"),
              std::string::npos)
        << j;
}

} // namespace
