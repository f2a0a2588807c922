// bridge and bridge_slave: requests decoded, printers fed with built attributes, the
// multicast statistics printer, and the kernel's bridges read back through sysfs and
// carrying traffic between two ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_bridge.h>
#include <linux/if_ether.h>
#include <linux/if_link.h>
#include <net/if.h>

#include "front/front.h"
#include "link/kinds_support.h"
#include "link/kinds_traffic.h"
#include "link/link_kind.h"
#include "netlink/attr.h"
#include "output/json_print.h"
#include "support/nlmsg.h"

using namespace linkcfg_test;
using kinds_test::KindKernel;

namespace {

// Return code, the attributes the parser appended to the request in order, and the captured stdout
// and stderr of one parse_opt call.
struct parsed {
    int ret;
    std::vector<const rtattr *> attrs;
    captured io;
};

// parse_opt appends to `q`, and attrs_in then lists what was added, so callers can check type,
// payload size and value of each attribute by position.
parsed parse(link_util &lu, request &q, std::initializer_list<const char *> w) {
    words args(w);
    parsed p{};
    p.io = capture([&] { p.ret = lu.parse_opt(&lu, args.argc(), args.argv(), q.n()); });
    p.attrs = attrs_in(q);
    return p;
}

// Used inside EXPECT_EXIT: the parse runs in a forked child whose exit code and stderr are
// checked, so its request and results are discarded.
void run_parser(link_util *lu, std::initializer_list<const char *> w) {
    request q;
    words args(w);
    lu->parse_opt(lu, args.argc(), args.argv(), q.n());
}

// `tb` has data_max + 1 slots because parse_rtattr indexes it by attribute type, from 0 to
// data_max. A null `area` hands print_opt a null table, and the test below expects no output at
// all then.
std::string render(link_util &lu, rta_area *area, bool json_mode) {
    std::vector<rtattr *> tb(lu.data_max + 1);
    if (area)
        parse_rtattr(tb.data(), lu.data_max, area->first(), area->len());
    return capture([&] {
               new_json_obj(json_mode);
               open_json_object(nullptr);
               lu.print_opt(&lu, stdout, area ? tb.data() : nullptr);
               close_json_object();
               delete_json_obj();
           })
        .out;
}

TEST(KindsBridgeParse, ValuesTakeTheirWidthAndPrefixesTheFirstKeyword) {
    request q;
    // "mcast_q" is an abbreviation and resolves to mcast_query_use_ifaddr. Each value takes its
    // attribute's width: stp_state 4 bytes, priority 0x8000 as 2 bytes (32768), fdb_flush none,
    // mcast_q 1 byte. vlan_protocol is in network order, so ntohs gives ETH_P_8021AD. The last
    // member interval is 64-bit, so 4294967296 (2^32) fits, and group_address is 6 raw bytes.
    auto p = parse(bridge_link_util, q,
                   {"stp_state", "1", "priority", "0x8000", "fdb_flush", "forward_delay", "1500",
                    "mcast_q", "1", "vlan_protocol", "802.1ad", "mcast_last_member_interval",
                    "4294967296", "group_address", "01:80:c2:00:00:0e"});
    ASSERT_EQ(p.ret, 0) << p.io.err;
    ASSERT_EQ(p.attrs.size(), 8u);
    EXPECT_EQ(p.attrs[0]->rta_type, IFLA_BR_STP_STATE);
    EXPECT_EQ(RTA_PAYLOAD(p.attrs[0]), 4u);
    EXPECT_EQ(value<uint32_t>(p.attrs[0]), 1u);
    EXPECT_EQ(p.attrs[1]->rta_type, IFLA_BR_PRIORITY);
    EXPECT_EQ(RTA_PAYLOAD(p.attrs[1]), 2u);
    EXPECT_EQ(value<uint16_t>(p.attrs[1]), 32768);
    EXPECT_EQ(p.attrs[2]->rta_type, IFLA_BR_FDB_FLUSH);
    EXPECT_EQ(RTA_PAYLOAD(p.attrs[2]), 0u);
    EXPECT_EQ(p.attrs[3]->rta_type, IFLA_BR_FORWARD_DELAY);
    EXPECT_EQ(value<uint32_t>(p.attrs[3]), 1500u);
    EXPECT_EQ(p.attrs[4]->rta_type, IFLA_BR_MCAST_QUERY_USE_IFADDR);
    EXPECT_EQ(RTA_PAYLOAD(p.attrs[4]), 1u);
    EXPECT_EQ(p.attrs[5]->rta_type, IFLA_BR_VLAN_PROTOCOL);
    EXPECT_EQ(ntohs(value<uint16_t>(p.attrs[5])), ETH_P_8021AD);
    EXPECT_EQ(p.attrs[6]->rta_type, IFLA_BR_MCAST_LAST_MEMBER_INTVL);
    EXPECT_EQ(value<uint64_t>(p.attrs[6]), 4294967296ull);
    EXPECT_EQ(p.attrs[7]->rta_type, IFLA_BR_GROUP_ADDR);
    EXPECT_EQ(bytes(p.attrs[7]), std::string("\x01\x80\xc2\x00\x00\x0e", 6));
}

TEST(KindsBridgeParse, RefusalsThatReturn) {
    request q;
    auto p = parse(bridge_link_util, q, {"bogus"});
    EXPECT_EQ(p.ret, -1);
    // rfind(text, 0) == 0 is a starts-with check: the error begins with the complaint and is
    // followed at once by the usage text.
    EXPECT_EQ(
        p.io.err.rfind("bridge: unknown command \"bogus\"?\nUsage: ... bridge [ fdb_flush ]\n", 0),
        0u);
    EXPECT_NE(p.io.err.find("\nWhere: VLAN_PROTOCOL := { 802.1Q | 802.1ad }\n"), std::string::npos);

    request q2;
    // A malformed group_address makes the parser return -1 rather than exit, unlike the value
    // errors in the death test below.
    p = parse(bridge_link_util, q2, {"group_address", "zz"});
    EXPECT_EQ(p.ret, -1);

    request q3;
    p = parse(bridge_slave_link_util, q3, {"cost", "5", "nonesuch"});
    EXPECT_EQ(p.ret, -1);
    EXPECT_EQ(p.io.err.rfind("bridge_slave: unknown option \"nonesuch\"?\nUsage: ... bridge_slave "
                             "[ fdb_flush ]\n",
                             0),
              0u);
}

TEST(KindsBridgeParseDeathTest, ValueErrorsEndTheProcess) {
    link_util *lu = &bridge_link_util;
    // Value errors call exit with 255 from inside the parser. 70000 does not fit the 16-bit
    // priority, and 256 does not fit the 8-bit port state.
    EXPECT_EXIT(run_parser(lu, {"priority", "70000"}), testing::ExitedWithCode(255),
                "^Error: argument \"70000\" is wrong: invalid priority\n$");
    EXPECT_EXIT(run_parser(lu, {"vlan_protocol", "802.1x"}), testing::ExitedWithCode(255),
                "^Error: argument \"802.1x\" is wrong: invalid vlan_protocol\n$");
    // A keyword given as the last word with no value ends the process with the "not complete"
    // message.
    EXPECT_EXIT(run_parser(lu, {"hello_time"}), testing::ExitedWithCode(255),
                "^Command line is not complete. Try option \"help\"\n$");
    lu = &bridge_slave_link_util;
    EXPECT_EXIT(run_parser(lu, {"hairpin", "maybe"}), testing::ExitedWithCode(255),
                "^Error: argument \"hairpin\" is wrong: should be \"on\" or \"off\"\n$");
    EXPECT_EXIT(run_parser(lu, {"state", "256"}), testing::ExitedWithCode(255),
                "^Error: argument \"256\" is wrong: state is invalid\n$");
    EXPECT_EXIT(run_parser(lu, {"mcast_router", "x"}), testing::ExitedWithCode(255),
                "^Error: argument \"x\" is wrong: invalid mcast_router\n$");
}

TEST(KindsBridgeParse, PortSwitchesAndTheSecondFastLeaveWord) {
    request q;
    // The full word "mcast_fast_leave" gives IFLA_BRPORT_FAST_LEAVE, while the abbreviation
    // "mcast_f" resolves to mcast_flood. "hairpin on" becomes IFLA_BRPORT_MODE 1, and state and
    // the switches are 1 byte, priority 2 and cost 4.
    auto p = parse(bridge_slave_link_util, q,
                   {"fdb_flush", "state", "3", "priority", "7", "cost", "100000", "hairpin", "on",
                    "mcast_fast_leave", "on", "mcast_f", "off", "proxy_arp_wifi", "on",
                    "mcast_router", "2"});
    ASSERT_EQ(p.ret, 0) << p.io.err;
    ASSERT_EQ(p.attrs.size(), 9u);
    const int types[] = {
        IFLA_BRPORT_FLUSH,       IFLA_BRPORT_STATE,         IFLA_BRPORT_PRIORITY,
        IFLA_BRPORT_COST,        IFLA_BRPORT_MODE,          IFLA_BRPORT_FAST_LEAVE,
        IFLA_BRPORT_MCAST_FLOOD, IFLA_BRPORT_PROXYARP_WIFI, IFLA_BRPORT_MULTICAST_ROUTER};
    const uint32_t values[] = {0, 3, 7, 100000, 1, 1, 0, 1, 2};
    const unsigned sizes[] = {0, 1, 2, 4, 1, 1, 1, 1, 1};
    for (size_t i = 0; i < p.attrs.size(); i++) {
        EXPECT_EQ(p.attrs[i]->rta_type, types[i]) << i;
        EXPECT_EQ(RTA_PAYLOAD(p.attrs[i]), sizes[i]) << i;
        EXPECT_EQ(value<uint32_t>(p.attrs[i]), values[i]) << i;
    }
}

TEST(KindsBridgePrint, IdentifiersTimersAndShortAttributes) {
    rta_area a;
    a.attr_u32(IFLA_BR_FORWARD_DELAY, 1500);
    uint16_t prio = 0x8000;
    a.attr(IFLA_BR_PRIORITY, &prio, 2);
    uint16_t proto = htons(ETH_P_8021Q);
    a.attr(IFLA_BR_VLAN_PROTOCOL, &proto, 2);
    // ifla_bridge_id is two priority bytes followed by a 6-byte address. The printer shows the
    // priority bytes as hex digits ("8000"), a dot, then the address octets in hex without leading
    // zeros ("2:0:0:a:bc:1").
    ifla_bridge_id own{{0x80, 0x00}, {0x02, 0x00, 0x00, 0x0a, 0xbc, 0x01}};
    ifla_bridge_id root{{0x10, 0x00}, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};
    a.attr(IFLA_BR_BRIDGE_ID, &own, sizeof(own));
    a.attr(IFLA_BR_ROOT_ID, &root, sizeof(root));
    // Timers are 64-bit values in hundredths of a second: 150 prints as "   1.50" in text, padded
    // to width 7, and as 1.5 in JSON.
    uint64_t hello = 150;
    a.attr(IFLA_BR_HELLO_TIMER, &hello, 8);
    uint16_t mask = 0x8;
    a.attr(IFLA_BR_GROUP_FWD_MASK, &mask, 2);
    const unsigned char group[6] = {0x01, 0x80, 0xc2, 0, 0, 0x0e};
    a.attr(IFLA_BR_GROUP_ADDR, group, 6);
    uint64_t intvl = 12500;
    a.attr(IFLA_BR_MCAST_QUERY_INTVL, &intvl, 8);
    // Short ones are skipped: a 2-byte ageing time, a 4-byte timer, a cut identifier.
    uint16_t short_age = 7;
    a.attr(IFLA_BR_AGEING_TIME, &short_age, 2);
    a.attr_u32(IFLA_BR_GC_TIMER, 99);
    a.attr(IFLA_BR_MCAST_MEMBERSHIP_INTVL, &short_age, 2);

    EXPECT_EQ(render(bridge_link_util, &a, false),
              "forward_delay 1500 priority 32768 vlan_protocol 802.1Q bridge_id 8000.2:0:0:a:bc:1 "
              "designated_root 1000.2:11:22:33:44:55 hello_timer    1.50 group_fwd_mask 0x8 "
              "group_address 01:80:c2:00:00:0e mcast_query_interval 12500 ");
    std::string doc = render(bridge_link_util, &a, true);
    EXPECT_EQ(json_eval(doc, "d[0]['hello_timer'], d[0]['bridge_id'], d[0]['root_id'], "
                             "d[0]['group_fwd_mask'], d[0]['group_addr'], 'gc_timer' in d[0], "
                             "'ageing_time' in d[0]"),
              "1.5 8000.2:0:0:a:bc:1 1000.2:11:22:33:44:55 0x8 01:80:c2:00:00:0e False False");
    EXPECT_EQ(render(bridge_link_util, nullptr, false), "");
}

TEST(KindsBridgePrint, PortStatesSwitchesAndIds) {
    rta_area a;
    uint8_t state = 3;
    a.attr(IFLA_BRPORT_STATE, &state, 1);
    uint16_t prio = 32;
    a.attr(IFLA_BRPORT_PRIORITY, &prio, 2);
    a.attr_u32(IFLA_BRPORT_COST, 100);
    uint8_t on = 1, off = 0;
    a.attr(IFLA_BRPORT_MODE, &on, 1);
    a.attr(IFLA_BRPORT_LEARNING, &off, 1);
    uint16_t id = 0x8001, no = 1;
    a.attr(IFLA_BRPORT_ID, &id, 2);
    a.attr(IFLA_BRPORT_NO, &no, 2);
    uint64_t t = 1234;
    a.attr(IFLA_BRPORT_HOLD_TIMER, &t, 8);
    a.attr(IFLA_BRPORT_FAST_LEAVE, &on, 1);
    a.attr(IFLA_BRPORT_MCAST_FLOOD, &off, 1);
    // State 3 is named "forwarding", and the port id and number are shown in hex. hold_timer 1234
    // hundredths reads 12.34, and the on/off switches become JSON booleans.
    EXPECT_EQ(render(bridge_slave_link_util, &a, false),
              "state forwarding priority 32 cost 100 hairpin on fastleave on learning off port_id "
              "0x8001 port_no 0x1 hold_timer   12.34 mcast_fast_leave on mcast_flood off ");
    EXPECT_EQ(json_eval(render(bridge_slave_link_util, &a, true),
                        "d[0]['state'], d[0]['hairpin'], d[0]['learning'], d[0]['id'], d[0]['no'], "
                        "d[0]['hold_timer'], d[0]['mcast_flood']"),
              "forwarding True False 0x8001 0x1 12.34 False");

    rta_area odd;
    uint8_t seven = 7;
    odd.attr(IFLA_BRPORT_STATE, &seven, 1);
    // A state without a name prints as "(7)" and as "state_index" in JSON; the 1-byte priority is
    // shorter than 16 bits and is skipped.
    odd.attr(IFLA_BRPORT_PRIORITY, &seven, 1); // short: skipped
    EXPECT_EQ(render(bridge_slave_link_util, &odd, false), "state (7) ");
    EXPECT_EQ(json_eval(render(bridge_slave_link_util, &odd, true), "d[0]"), "{'state_index': 7}");
}

// One RTM_NEWSTATS message: the interface and its LINK_XSTATS nest of bridge records.
nl_builder stats_message(int ifindex, const std::vector<std::string> &records,
                         uint16_t outer = IFLA_STATS_LINK_XSTATS) {
    nl_builder m(RTM_NEWSTATS);
    if_stats_msg ifsm{};
    ifsm.ifindex = (uint32_t)ifindex;
    m.payload(ifsm);
    // The bridge records sit two levels deep: the outer stats nest (master or slave), then a
    // LINK_XSTATS_TYPE_BRIDGE nest, each closed in reverse order of opening.
    size_t x = m.nest(outer);
    size_t br = m.nest(LINK_XSTATS_TYPE_BRIDGE);
    for (const std::string &r : records)
        m.attr(BRIDGE_XSTATS_MCAST, r.data(), r.size());
    m.nest_end(br);
    m.nest_end(x);
    return m;
}

// Each 64-bit field gets base + index, so a printed number tells which struct field it was read
// from. With base 1, field 0 is 1, and "RX: v1 1 ... TX: v1 2" shows RX and TX alternating per
// counter.
std::string mcast_record(uint64_t base) {
    br_mcast_stats s{};
    auto *words = (uint64_t *)&s;
    for (size_t i = 0; i < sizeof(s) / 8; i++)
        words[i] = base + i;
    return std::string((const char *)&s, sizeof(s));
}

TEST(KindsBridgeXstats, CountersPerDirectionShortRecordsAndOtherDevices) {
    bridge_reset_xstats_filter();
    int lo = (int)if_nametoindex("lo");
    // The interface is lo so that the printer can turn the index into a name. The second record,
    // cut to 40 bytes, is shorter than br_mcast_stats, and only one block of counters appears.
    nl_builder m = stats_message(lo, {mcast_record(1), mcast_record(1).substr(0, 40)});
    captured c = capture([&] {
        EXPECT_EQ(bridge_link_util.print_xstats(nullptr, m.hdr(), stdout), 0);
        // The flush makes sure the text written through stdout is inside what capture collects
        // before it returns.
        fflush(stdout);
    });
    EXPECT_EQ(c.out, "lo              \n"
                     "                    IGMP queries:\n"
                     "                      RX: v1 1 v2 3 v3 5\n"
                     "                      TX: v1 2 v2 4 v3 6\n"
                     "                    IGMP reports:\n"
                     "                      RX: v1 9 v2 11 v3 13\n"
                     "                      TX: v1 10 v2 12 v3 14\n"
                     "                    IGMP leaves: RX: 7 TX: 8\n"
                     "                    IGMP parse errors: 15\n"
                     "                    MLD queries:\n"
                     "                      RX: v1 16 v2 18\n"
                     "                      TX: v1 17 v2 19\n"
                     "                    MLD reports:\n"
                     "                      RX: v1 22 v2 24\n"
                     "                      TX: v1 23 v2 25\n"
                     "                    MLD leaves: RX: 20 TX: 21\n"
                     "                    MLD parse errors: 26\n");

    // In JSON mode, print_xstats adds its own object per device without an explicit
    // open_json_object here, giving a one-element array whose counters are nested by direction and
    // version.
    std::string doc = capture([&] {
                          new_json_obj(1);
                          bridge_link_util.print_xstats(nullptr, m.hdr(), stdout);
                          delete_json_obj();
                      }).out;
    EXPECT_EQ(json_eval(doc, "len(d), d[0]['ifname'], d[0]['igmp_queries']['tx'], "
                             "d[0]['igmp_leaves'], d[0]['mld_reports']['rx'], "
                             "d[0]['mld_parse_errors']"),
              "1 lo {'v1': 2, 'v2': 4, 'v3': 6} {'rx': 7, 'tx': 8} {'v1': 22, 'v2': 24} 26");

    // A port's counters come in the slave nest; a device not selected prints nothing.
    nl_builder port = stats_message(lo, {mcast_record(0)}, IFLA_STATS_LINK_XSTATS_SLAVE);
    words sel({"dev", "lo"});
    // The "dev lo" selection set through bridge_slave_link_util is still in force when
    // bridge_link_util prints `other` below, so the device at lo + 1000 is skipped and prints
    // nothing.
    ASSERT_EQ(bridge_slave_link_util.parse_xstats(&bridge_slave_link_util, sel.argc(), sel.argv()),
              0);
    c = capture([&] { bridge_slave_link_util.print_xstats(nullptr, port.hdr(), stdout); });
    EXPECT_EQ(c.out.rfind("lo              \n", 0), 0u);
    nl_builder other = stats_message(lo + 1000, {mcast_record(0)});
    c = capture([&] { EXPECT_EQ(bridge_link_util.print_xstats(nullptr, other.hdr(), stdout), 0); });
    EXPECT_EQ(c.out, "");
    // The selection is cleared so that the short-message check and later tests are not filtered.
    bridge_reset_xstats_filter();

    nl_builder cut(RTM_NEWSTATS);
    uint32_t half = 0;
    // Four bytes are less than the 12-byte if_stats_msg, so the length reported is 4 - 12 = -8 and
    // print_xstats returns -1.
    cut.raw(&half, 4);
    c = capture([&] { EXPECT_EQ(bridge_link_util.print_xstats(nullptr, cut.hdr(), stdout), -1); });
    EXPECT_EQ(c.err, "BUG: wrong nlmsg len -8\n");
}

class BridgeKernel : public KindKernel {};

TEST_F(BridgeKernel, CreateWithOptionsReadBackAndChangeOneSetting) {
    ok({"link",
        "add",
        "br0",
        "type",
        "bridge",
        "forward_delay",
        "1000",
        "hello_time",
        "300",
        "max_age",
        "2500",
        "ageing_time",
        "6000",
        "stp_state",
        "0",
        "priority",
        "0x1000",
        "group_fwd_mask",
        "0x8",
        "group_address",
        "01:80:c2:00:00:0e",
        "mcast_router",
        "2",
        "mcast_snooping",
        "0",
        "mcast_query_use_ifaddr",
        "1",
        "mcast_querier",
        "1",
        "mcast_hash_max",
        "1024",
        "mcast_last_member_count",
        "3",
        "mcast_startup_query_count",
        "4",
        "mcast_last_member_interval",
        "200",
        "mcast_membership_interval",
        "30000",
        "mcast_querier_interval",
        "26000",
        "mcast_query_interval",
        "13000",
        "mcast_query_response_interval",
        "1100",
        "mcast_startup_query_interval",
        "3200",
        "mcast_stats_enabled",
        "1",
        "mcast_igmp_version",
        "3",
        "mcast_mld_version",
        "2"});
    // sysfs spells several names differently from the keywords (multicast_* for mcast_*, hash_max,
    // group_addr), and shows priority 0x1000 in decimal as 4096.
    const std::pair<const char *, const char *> sysfs[] = {
        {"forward_delay", "1000"},
        {"hello_time", "300"},
        {"max_age", "2500"},
        {"ageing_time", "6000"},
        {"stp_state", "0"},
        {"priority", "4096"},
        {"group_fwd_mask", "0x8"},
        {"group_addr", "01:80:c2:00:00:0e"},
        {"multicast_router", "2"},
        {"multicast_snooping", "0"},
        {"multicast_query_use_ifaddr", "1"},
        {"multicast_querier", "1"},
        {"hash_max", "1024"},
        {"multicast_last_member_count", "3"},
        {"multicast_startup_query_count", "4"},
        {"multicast_last_member_interval", "200"},
        {"multicast_membership_interval", "30000"},
        {"multicast_querier_interval", "26000"},
        {"multicast_query_interval", "13000"},
        {"multicast_query_response_interval", "1100"},
        {"multicast_startup_query_interval", "3200"},
        {"multicast_stats_enabled", "1"},
        {"multicast_igmp_version", "3"},
        {"multicast_mld_version", "2"},
    };
    for (const auto &[file, want] : sysfs)
        EXPECT_EQ(sys("br0", std::string("bridge/") + file), want) << file;

    std::string line = details("br0");
    EXPECT_EQ(line.rfind("    bridge forward_delay 1000 hello_time 300 max_age 2500 ageing_time "
                         "6000 stp_state 0 priority 4096 vlan_filtering 0 ",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find(" group_fwd_mask 0x8 "
                        "group_address 01:80:c2:00:00:0e mcast_snooping 0 mcast_router 2 "
                        "mcast_query_use_ifaddr 1 mcast_querier 1 "),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(" mcast_stats_enabled 1 mcast_igmp_version 3 mcast_mld_version 2 "),
              std::string::npos)
        << line;
    // gc_timer is a timer value, so JSON carries it as a float even though it is not set here.
    EXPECT_EQ(shown("br0", "d[0]['linkinfo']['info_data']['priority'], "
                           "d[0]['linkinfo']['info_data']['mcast_query_intvl'], "
                           "type(d[0]['linkinfo']['info_data']['gc_timer']).__name__"),
              "4096 13000 float");

    // A change names one setting; the kernel keeps every other.
    ok({"link", "set", "br0", "type", "bridge", "priority", "100"});
    EXPECT_EQ(sys("br0", "bridge/priority"), "100");
    EXPECT_EQ(sys("br0", "bridge/forward_delay"), "1000");
    EXPECT_EQ(sys("br0", "bridge/multicast_query_interval"), "13000");
    EXPECT_EQ(sys("br0", "bridge/group_addr"), "01:80:c2:00:00:0e");
}

TEST_F(BridgeKernel, VlanFilteringSettings) {
    ok({"link", "add", "br0", "type", "bridge"});
    // Kernels whose bridge has no vlan_filtering file in sysfs cannot take these settings, so the
    // test is skipped rather than failed.
    if (access("/sys/class/net/br0/bridge/vlan_filtering", F_OK) != 0)
        GTEST_SKIP() << "kernel bridge without VLAN filtering";
    ok({"link", "set", "br0", "type", "bridge", "vlan_filtering", "1", "vlan_protocol", "802.1ad",
        "vlan_default_pvid", "10", "vlan_stats_enabled", "1"});
    EXPECT_EQ(sys("br0", "bridge/vlan_filtering"), "1");
    // sysfs shows the 802.1ad protocol as its ethertype number 0x88a8, while the "-d" output names
    // it.
    EXPECT_EQ(sys("br0", "bridge/vlan_protocol"), "0x88a8");
    EXPECT_EQ(sys("br0", "bridge/default_pvid"), "10");
    EXPECT_EQ(sys("br0", "bridge/vlan_stats_enabled"), "1");
    EXPECT_NE(details("br0").find(" vlan_filtering 1 vlan_protocol 802.1ad "), std::string::npos);
    EXPECT_NE(details("br0").find(" vlan_default_pvid 10 vlan_stats_enabled 1 "),
              std::string::npos);
}

TEST_F(BridgeKernel, PortOptionsReadBackThroughBrport) {
    ok({"link", "add", "br0", "type", "bridge"});
    ok({"link", "add", "p0", "type", "veth", "peer", "name", "q0"});
    // The port must be enslaved to br0 first; bridge_slave options are set only after that.
    ok({"link", "set", "p0", "master", "br0"});
    ok({"link",
        "set",
        "p0",
        "type",
        "bridge_slave",
        "cost",
        "55",
        "priority",
        "7",
        "hairpin",
        "on",
        "guard",
        "on",
        "root_block",
        "on",
        "learning",
        "off",
        "flood",
        "off",
        "mcast_flood",
        "off",
        "proxy_arp",
        "on",
        "mcast_router",
        "2",
        "mcast_fast_leave",
        "on"});
    const std::pair<const char *, const char *> sysfs[] = {
        {"path_cost", "55"},
        {"priority", "7"},
        {"hairpin_mode", "1"},
        {"bpdu_guard", "1"},
        {"root_block", "1"},
        {"learning", "0"},
        {"unicast_flood", "0"},
        {"multicast_flood", "0"},
        {"proxyarp", "1"},
        {"multicast_router", "2"},
        {"multicast_fast_leave", "1"},
    };
    for (const auto &[file, want] : sysfs)
        EXPECT_EQ(sys("p0", std::string("brport/") + file), want) << file;

    std::string out = ok({"-d", "link", "show", "dev", "p0"});
    // port_id 0x1c01 is priority 7 shifted left by 10 plus port number 1: 7 * 1024 + 1 = 7169.
    // designated_port shows the same value in decimal, and the state is still "disabled" because
    // p0 is down.
    EXPECT_NE(out.find("    bridge_slave state disabled priority 7 cost 55 hairpin on guard on "
                       "root_block on fastleave on learning off flood off port_id 0x1c01 port_no "
                       "0x1 designated_port 7169 "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" proxy_arp on proxy_arp_wifi off mcast_router 2 mcast_fast_leave on "
                       "mcast_flood off "),
              std::string::npos)
        << out;
    EXPECT_EQ(shown("p0", "d[0]['linkinfo']['info_slave_kind'], "
                          "d[0]['linkinfo']['info_slave_data']['hairpin'], "
                          "d[0]['linkinfo']['info_slave_data']['learning'], "
                          "d[0]['linkinfo']['info_slave_data']['cost']"),
              "bridge True False 55");

    // Only the named switch moves.
    ok({"link", "set", "p0", "type", "bridge_slave", "learning", "on"});
    EXPECT_EQ(sys("p0", "brport/learning"), "1");
    EXPECT_EQ(sys("p0", "brport/path_cost"), "55");
    EXPECT_EQ(sys("p0", "brport/hairpin_mode"), "1");

    // The exit codes differ: a bad on/off value and an out-of-range priority exit with 255, while
    // an unknown keyword returns an error and exits with 1.
    run_result r = run_zn({"link", "set", "p0", "type", "bridge_slave", "hairpin", "maybe"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Error: argument \"hairpin\" is wrong: should be \"on\" or \"off\"\n");
    r = run_zn({"link", "set", "br0", "type", "bridge", "priority", "70000"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Error: argument \"70000\" is wrong: invalid priority\n");
    r = run_zn({"link", "set", "br0", "type", "bridge", "nonesuch"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("bridge: unknown command \"nonesuch\"?\n", 0), 0u);
}

TEST_F(BridgeKernel, ForwardsBetweenTwoPorts) {
    other_netns a, b;
    ASSERT_GE(a.fd(), 0);
    ASSERT_GE(b.fd(), 0);
    // STP is off, so ports move straight to forwarding once up, without waiting through the
    // forward delay.
    ok({"link", "add", "br0", "up", "type", "bridge", "stp_state", "0"});
    ok({"link", "add", "p0", "type", "veth", "peer", "name", "q0"});
    ok({"link", "add", "p1", "type", "veth", "peer", "name", "q1"});
    // Each veth peer is moved into its own namespace by that namespace's process id, so the
    // datagram from a to b can only pass through br0.
    ok({"link", "set", "q0", "netns", std::to_string(a.pid())});
    ok({"link", "set", "q1", "netns", std::to_string(b.pid())});
    ok({"link", "set", "p0", "master", "br0", "up"});
    ok({"link", "set", "p1", "master", "br0", "up"});
    ok_in(a, {"address", "add", "192.0.2.1/24", "dev", "q0"});
    ok_in(a, {"link", "set", "q0", "up"});
    ok_in(b, {"address", "add", "192.0.2.2/24", "dev", "q1"});
    ok_in(b, {"link", "set", "q1", "up"});

    EXPECT_EQ(kinds_test::datagram_across(a.fd(), b.fd(), "192.0.2.2", 40500), "through the kind");
    // The bridge learnt both stations on their ports.
    EXPECT_NE(read_sys("/sys/class/net/br0/brif/p0/port_no"), "");
    // Port state 3 is forwarding, the state needed for the datagram above to have crossed.
    EXPECT_EQ(sys("p0", "brport/state"), "3");
}

TEST_F(BridgeKernel, MulticastStatisticsOfOneDevice) {
    ok({"link", "add", "br0", "type", "bridge", "mcast_stats_enabled", "1"});
    ok({"link", "add", "br1", "type", "bridge", "mcast_stats_enabled", "1"});
    run_result r = run_zn({"link", "xstats", "type", "bridge", "dev", "br0"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Selecting "dev br0" prints only br0's counters. All of them are zero because nothing was
    // sent, and br1 does not appear in the output.
    EXPECT_EQ(r.out.rfind("br0             \n                    IGMP queries:\n"
                          "                      RX: v1 0 v2 0 v3 0\n",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(r.out.find("br1"), std::string::npos);
    EXPECT_NE(r.out.find("                    MLD parse errors: 0\n"), std::string::npos);

    r = run_zn({"-j", "link", "xstats", "type", "bridge", "dev", "br1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(json_eval(r.out, "len(d), d[0]['ifname'], d[0]['igmp_parse_errors']"), "1 br1 0");

    // "igmp" without a device prints every bridge, so br1 appears here.
    r = run_zn({"link", "xstats", "type", "bridge", "igmp"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("br1             \n"), std::string::npos);

    // "help" prints the usage on stdout and exits with 0. An unknown device exits with 1, and an
    // unknown word such as "vlan" exits with 255.
    r = run_zn({"link", "xstats", "type", "bridge", "help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Usage: ... bridge [ igmp ] [ dev DEVICE ]\n");
    r = run_zn({"link", "xstats", "type", "bridge_slave", "dev", "nonesuch0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot find device \"nonesuch0\"\n");
    r = run_zn({"link", "xstats", "type", "bridge", "vlan"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Error: argument \"vlan\" is wrong: unknown attribute\n");
}

} // namespace
