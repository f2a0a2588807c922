// The kind printers fed with link data built here, in plain text and as JSON.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_link.h>
#include <linux/if_vlan.h>

#include "link/kinds_support.h"
#include "link/link_kind.h"
#include "netlink/attr.h"
#include "output/json_print.h"
#include "support/nlmsg.h"

using namespace linkcfg_test;

namespace {

// Prints the data area through the kind's printer; in JSON mode as a whole document
// holding one object.
std::string render(link_util &lu, rta_area *area, bool json_mode) {
    // tb is indexed by attribute type, so it needs data_max + 1 slots. parse_rtattr fills a slot
    // for each type present in the area.
    std::vector<rtattr *> tb(lu.data_max + 1);
    if (area)
        parse_rtattr(tb.data(), lu.data_max, area->first(), area->len());
    // The JSON object wraps the printer's output, so every field it emits lands in one object.
    // Everything written to stdout in between is returned.
    return capture([&] {
               new_json_obj(json_mode);
               open_json_object(nullptr);
               // With no area the printer is given a null table, which lets tests check how it
               // handles missing data.
               lu.print_opt(&lu, stdout, area ? tb.data() : nullptr);
               close_json_object();
               delete_json_obj();
           })
        .out;
}

std::string as_json(link_util &lu, rta_area &area, const std::string &expr) {
    // The expressions passed in reach the printed fields through d[0].
    return json_eval(render(lu, &area, true), expr);
}

TEST(KindsPrint, VlanFull) {
    rta_area a;
    uint16_t proto = htons(0x88A8);
    a.attr(IFLA_VLAN_PROTOCOL, &proto, 2);
    uint16_t id = 5;
    a.attr(IFLA_VLAN_ID, &id, 2);
    // 0x10 is no named flag, so it is printed in hex as "10" after the named ones. The mask is
    // 0xFF.
    ifla_vlan_flags f{VLAN_FLAG_REORDER_HDR | VLAN_FLAG_GVRP | 0x10, 0xFF};
    a.attr(IFLA_VLAN_FLAGS, &f, sizeof(f));
    {
        rta_area inner;
        ifla_vlan_qos_mapping m1{1, 2}, m2{3, 4};
        inner.attr(IFLA_VLAN_QOS_MAPPING, &m1, sizeof(m1));
        inner.attr(IFLA_VLAN_QOS_MAPPING, &m2, sizeof(m2));
        a.attr(IFLA_VLAN_EGRESS_QOS, inner.words.data(), inner.used);
    }
    // The protocol is stored in network order and printed by name. The egress map starts on a new,
    // indented line.
    EXPECT_EQ(render(vlan_link_util, &a, false),
              "protocol 802.1ad id 5 <REORDER_HDR,GVRP,10> \n      egress-qos-map { 1:2 3:4 } ");
    EXPECT_EQ(
        as_json(vlan_link_util, a,
                "d[0]['protocol'], d[0]['id'], d[0]['flags'], d[0]['egress_qos']"),
        "802.1ad 5 ['REORDER_HDR', 'GVRP', '10'] [{'from': 1, 'to': 2}, {'from': 3, 'to': 4}]");
}

TEST(KindsPrint, VlanWithoutProtocolIs8021q) {
    rta_area a;
    uint16_t id = 100;
    a.attr(IFLA_VLAN_ID, &id, 2);
    // With no protocol attribute, 802.1q is printed.
    EXPECT_EQ(render(vlan_link_util, &a, false), "protocol 802.1q id 100 ");
}

TEST(KindsPrint, VlanShortAttributesPrintNothingOrStop) {
    rta_area no_id;
    uint16_t proto = htons(0x8100);
    no_id.attr(IFLA_VLAN_PROTOCOL, &proto, 2);
    // Without an id nothing at all is printed, even though a protocol is present.
    EXPECT_EQ(render(vlan_link_util, &no_id, false), "");

    rta_area short_proto;
    uint8_t one = 1;
    short_proto.attr(IFLA_VLAN_PROTOCOL, &one, 1);
    uint16_t id = 3;
    short_proto.attr(IFLA_VLAN_ID, &id, 2);
    // A 1-byte protocol also suppresses the whole output.
    EXPECT_EQ(render(vlan_link_util, &short_proto, false), "");

    rta_area short_flags;
    short_flags.attr(IFLA_VLAN_ID, &id, 2);
    uint32_t half = 1;
    short_flags.attr(IFLA_VLAN_FLAGS, &half, 4);
    // A 4-byte flags attribute is shorter than ifla_vlan_flags, so it is skipped, but the protocol
    // and id still print.
    EXPECT_EQ(render(vlan_link_util, &short_flags, false), "protocol 802.1q id 3 ");

    EXPECT_EQ(render(vlan_link_util, nullptr, false), "");
}

TEST(KindsPrint, MacvlanSourceMode) {
    rta_area a;
    a.attr_u32(IFLA_MACVLAN_MODE, MACVLAN_MODE_SOURCE);
    uint16_t flags = MACVLAN_FLAG_NOPROMISC;
    a.attr(IFLA_MACVLAN_FLAGS, &flags, 2);
    a.attr_u32(IFLA_MACVLAN_MACADDR_COUNT, 2);
    {
        rta_area inner;
        inner.attr(IFLA_MACVLAN_MACADDR, "\x00\x11\x22\x33\x44\x55", 6);
        // The 2-byte entry is dropped from the list, while the count still prints as given (2).
        inner.attr(IFLA_MACVLAN_MACADDR, "\x00\x11", 2); // too short: skipped
        inner.attr(IFLA_MACVLAN_MACADDR, "\xaa\xbb\xcc\xdd\xee\xff", 6);
        a.attr(IFLA_MACVLAN_MACADDR_DATA, inner.words.data(), inner.used);
    }
    EXPECT_EQ(render(macvlan_link_util, &a, false),
              "mode source nopromisc remotes (2) 00:11:22:33:44:55 aa:bb:cc:dd:ee:ff ");
    // In JSON, nopromisc becomes a boolean and the addresses become a list of strings.
    EXPECT_EQ(as_json(macvlan_link_util, a,
                      "d[0]['mode'], d[0]['nopromisc'], d[0]['macaddr_count'], "
                      "d[0]['macaddr_data']"),
              "source True 2 ['00:11:22:33:44:55', 'aa:bb:cc:dd:ee:ff']");
}

TEST(KindsPrint, MacvlanModesAndMissingMode) {
    rta_area a;
    a.attr_u32(IFLA_MACVLAN_MODE, MACVLAN_MODE_BRIDGE);
    a.attr_u32(IFLA_MACVLAN_MACADDR_COUNT, 9); // shown only in source mode
    // The address count is printed only in source mode, so bridge mode shows just the mode.
    EXPECT_EQ(render(macvtap_link_util, &a, false), "mode bridge ");

    rta_area odd;
    odd.attr_u32(IFLA_MACVLAN_MODE, 3);
    // 3 is not one of the single-bit mode values, so the mode prints as unknown.
    EXPECT_EQ(render(macvlan_link_util, &odd, false), "mode unknown ");

    rta_area none;
    none.attr_u32(IFLA_MACVLAN_FLAGS, 1);
    // With no mode attribute nothing prints, even though flags are present.
    EXPECT_EQ(render(macvlan_link_util, &none, false), "");
}

TEST(KindsPrint, IpvlanNeedsExactlyTwoBytes) {
    const std::pair<uint16_t, const char *> modes[] = {
        {0, " mode l2 "}, {1, " mode l3 "}, {2, " mode l3s "}, {7, " mode unknown "}};
    for (auto &m : modes) {
        rta_area a;
        a.attr(IFLA_IPVLAN_MODE, &m.first, 2);
        EXPECT_EQ(render(ipvlan_link_util, &a, false), m.second);
    }
    rta_area wide;
    wide.attr_u32(IFLA_IPVLAN_MODE, 1);
    // A 4-byte mode attribute is not exactly 2 bytes, so nothing is printed.
    EXPECT_EQ(render(ipvlan_link_util, &wide, false), "");
    rta_area a;
    uint16_t l3s = 2;
    a.attr(IFLA_IPVLAN_MODE, &l3s, 2);
    EXPECT_EQ(as_json(ipvlan_link_util, a, "d[0]['mode']"), "l3s");
}

TEST(KindsPrint, VrfAndVrfSlaveTables) {
    rta_area a;
    a.attr_u32(IFLA_VRF_TABLE, 10);
    EXPECT_EQ(render(vrf_link_util, &a, false), "table 10 ");
    EXPECT_EQ(as_json(vrf_link_util, a, "d[0]['table']"), "10");

    rta_area s;
    s.attr_u32(IFLA_VRF_PORT_TABLE, 1001);
    // The port printer reads IFLA_VRF_PORT_TABLE, not IFLA_VRF_TABLE.
    EXPECT_EQ(render(vrf_slave_link_util, &s, false), "table 1001 ");

    rta_area empty;
    // An area with no table prints nothing for either kind.
    EXPECT_EQ(render(vrf_link_util, &empty, false), "");
    EXPECT_EQ(render(vrf_slave_link_util, &empty, false), "");
}

TEST(KindsPrint, HsrSlavesSequenceAndSupervision) {
    rta_area a;
    a.attr_u32(IFLA_HSR_SLAVE1, 1);
    uint16_t seq = 7;
    a.attr(IFLA_HSR_SEQ_NR, &seq, 2);
    a.attr(IFLA_HSR_SUPERVISION_ADDR, "\x01\x15\x4e\x00\x01\x2a", 6);
    EXPECT_EQ(render(hsr_link_util, &a, false),
              "slave1 lo slave2 <none> sequence 7 supervision 01:15:4e:00:01:2a ");
    EXPECT_EQ(as_json(hsr_link_util, a,
                      "d[0]['slave1'], d[0]['slave2'], d[0]['seq_nr'], d[0]['supervision_addr']"),
              "lo None 7 01:15:4e:00:01:2a");

    rta_area short_slave;
    uint16_t two = 1;
    short_slave.attr(IFLA_HSR_SLAVE1, &two, 2);
    short_slave.attr(IFLA_HSR_SEQ_NR, &seq, 2);
    // A 2-byte slave1 makes the printer emit nothing, even though the sequence number is valid.
    EXPECT_EQ(render(hsr_link_util, &short_slave, false), "");

    rta_area short_addr;
    short_addr.attr(IFLA_HSR_SUPERVISION_ADDR, "\x01\x15", 2);
    // A supervision address shorter than 6 bytes likewise gives empty output.
    EXPECT_EQ(render(hsr_link_util, &short_addr, false), "");
}

TEST(KindsPrint, IpoibStopsAtTheFirstMissingValue) {
    rta_area a;
    uint16_t pkey = 0x8001, mode = 1, umcast = 1;
    a.attr(IFLA_IPOIB_PKEY, &pkey, 2);
    a.attr(IFLA_IPOIB_MODE, &mode, 2);
    a.attr(IFLA_IPOIB_UMCAST, &umcast, 2);
    // umcast is printed as four hex digits, and pkey appears under the JSON key 'key'.
    EXPECT_EQ(render(ipoib_link_util, &a, false), "pkey  0x8001 mode  connected umcast  0001 ");
    EXPECT_EQ(as_json(ipoib_link_util, a, "d[0]['key'], d[0]['mode'], d[0]['umcast']"),
              "0x8001 connected 0001");

    rta_area partial;
    partial.attr(IFLA_IPOIB_PKEY, &pkey, 2);
    uint8_t short_mode = 0;
    partial.attr(IFLA_IPOIB_MODE, &short_mode, 1);
    partial.attr(IFLA_IPOIB_UMCAST, &umcast, 2);
    // The 1-byte mode stops the output after pkey, so the valid umcast that follows is not printed
    // either.
    EXPECT_EQ(render(ipoib_link_util, &partial, false), "pkey  0x8001 ");

    rta_area odd;
    odd.attr(IFLA_IPOIB_PKEY, &pkey, 2);
    uint16_t mode9 = 9;
    odd.attr(IFLA_IPOIB_MODE, &mode9, 2);
    // Mode 9 prints as unknown. umcast is absent here, so output ends after the mode.
    EXPECT_EQ(render(ipoib_link_util, &odd, false), "pkey  0x8001 mode  unknown ");
}

} // namespace
