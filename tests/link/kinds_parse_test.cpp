// The requests the kind parsers build, decoded attribute by attribute, and their errors.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/can/vxcan.h>
#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/if_vlan.h>
#include <linux/veth.h>

#include "front/front.h"
#include "link/link_kind.h"
#include "link/kinds_support.h"

using namespace linkcfg_test;

namespace {

// The outcome of one parser run: its return value, the top-level attributes the request holds
// afterwards, and what it wrote to stdout and stderr.
struct parsed {
    int ret;
    std::vector<const rtattr *> attrs;
    captured io;
};

// Runs a kind's parser over the words into q.
parsed parse(link_util &lu, request &q, std::initializer_list<const char *> w) {
    words args(w);
    parsed p{};
    // ret is assigned inside the captured lambda, so the parser's output and its result come from
    // the same call. The request header passed is q's, so attributes are appended to q.
    p.io = capture([&] { p.ret = lu.parse_opt(&lu, args.argc(), args.argv(), q.n()); });
    // Read only after the parser returns, so the list holds every attribute it appended, in order.
    p.attrs = attrs_in(q);
    return p;
}

// For death tests: the return value and the request are thrown away, because the parser is
// expected to end the process before it returns.
void run_parser(link_util *lu, std::initializer_list<const char *> w) {
    request q;
    words args(w);
    lu->parse_opt(lu, args.argc(), args.argv(), q.n());
}

// The complete vlan help text. Error cases below expect it after their own message, and the help
// test expects it alone.
std::string vlan_usage() {
    return "Usage: ... vlan id VLANID\n"
           "                [ protocol VLANPROTO ]\n"
           "                [ reorder_hdr { on | off } ]\n"
           "                [ gvrp { on | off } ]\n"
           "                [ mvrp { on | off } ]\n"
           "                [ loose_binding { on | off } ]\n"
           "                [ ingress-qos-map QOS-MAP ]\n"
           "                [ egress-qos-map QOS-MAP ]\n"
           "\n"
           "VLANID := 0-4095\n"
           "VLANPROTO: [ 802.1Q / 802.1ad ]\n"
           "QOS-MAP := [ QOS-MAP ] QOS-MAPPING\n"
           "QOS-MAPPING := FROM:TO\n";
}

// The attributes come as id, protocol, flags, and the flags come last although reorder_hdr is the
// last word. The protocol is 2 bytes in network order (0x88A8 for 802.1ad). "reorder_hdr off" sets
// bit 1 in mask and leaves it clear in flags, so mask records which flags were named and flags
// records which are on.
TEST(KindsParse, VlanIdProtocolAndFlags) {
    request q;
    auto p = parse(vlan_link_util, q, {"id", "5", "protocol", "802.1ad", "reorder_hdr", "off"});
    ASSERT_EQ(p.ret, 0);
    ASSERT_EQ(p.attrs.size(), 3u);
    EXPECT_EQ(p.attrs[0]->rta_type, IFLA_VLAN_ID);
    EXPECT_EQ(value<uint16_t>(p.attrs[0]), 5);
    EXPECT_EQ(p.attrs[1]->rta_type, IFLA_VLAN_PROTOCOL);
    EXPECT_EQ(RTA_PAYLOAD(p.attrs[1]), 2u);
    EXPECT_EQ(ntohs(value<uint16_t>(p.attrs[1])), 0x88A8);
    ASSERT_EQ(p.attrs[2]->rta_type, IFLA_VLAN_FLAGS);
    auto flags = value<ifla_vlan_flags>(p.attrs[2]);
    EXPECT_EQ(flags.flags, 0u);
    EXPECT_EQ(flags.mask, 1u);
}

TEST(KindsParse, VlanQosMapsStopAtTheFirstWordWithoutColon) {
    request q;
    // "0x10" is read as hex, giving id 16. The egress map takes 1:2 and 3:4 and stops at gvrp,
    // which has no colon; gvrp on is then handled as its own keyword.
    auto p = parse(vlan_link_util, q, {"id", "0x10", "egress-qos-map", "1:2", "3:4", "gvrp", "on"});
    ASSERT_EQ(p.ret, 0);
    ASSERT_EQ(p.attrs.size(), 3u);
    EXPECT_EQ(value<uint16_t>(p.attrs[0]), 16);
    // The QoS map attribute is a nest, so its type is compared with NLA_TYPE_MASK applied, which
    // strips the flag bits a nested attribute may carry.
    ASSERT_EQ(p.attrs[1]->rta_type & NLA_TYPE_MASK, IFLA_VLAN_EGRESS_QOS);
    auto maps = children(p.attrs[1]);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0]->rta_type, IFLA_VLAN_QOS_MAPPING);
    EXPECT_EQ(value<ifla_vlan_qos_mapping>(maps[0]).from, 1u);
    EXPECT_EQ(value<ifla_vlan_qos_mapping>(maps[0]).to, 2u);
    EXPECT_EQ(value<ifla_vlan_qos_mapping>(maps[1]).from, 3u);
    EXPECT_EQ(value<ifla_vlan_qos_mapping>(maps[1]).to, 4u);
    auto flags = value<ifla_vlan_flags>(p.attrs[2]);
    EXPECT_EQ(flags.flags, (unsigned)VLAN_FLAG_GVRP);
    EXPECT_EQ(flags.mask, (unsigned)VLAN_FLAG_GVRP);

    request q2;
    // A map keyword directly followed by a word without a colon yields an empty nest (payload 0),
    // not an error.
    p = parse(vlan_link_util, q2, {"ingress-qos-map", "gvrp", "on"});
    ASSERT_EQ(p.ret, 0);
    ASSERT_EQ(p.attrs.size(), 2u);
    EXPECT_EQ(p.attrs[0]->rta_type & NLA_TYPE_MASK, IFLA_VLAN_INGRESS_QOS);
    EXPECT_EQ(RTA_PAYLOAD(p.attrs[0]), 0u);
    EXPECT_EQ(p.attrs[1]->rta_type, IFLA_VLAN_FLAGS);
}

TEST(KindsParse, VlanFlagBitsAndMask) {
    request q;
    // Four flags are named, so the mask is 0xF. "gvrp off" clears the GVRP bit in flags only,
    // leaving MVRP, LOOSE_BINDING and REORDER_HDR set.
    auto p = parse(vlan_link_util, q,
                   {"mvrp", "on", "loose_binding", "on", "gvrp", "off", "reorder_hdr", "on"});
    ASSERT_EQ(p.ret, 0);
    auto flags = value<ifla_vlan_flags>(find(p.attrs, IFLA_VLAN_FLAGS));
    EXPECT_EQ(flags.mask, 0xFu);
    EXPECT_EQ(flags.flags,
              (unsigned)(VLAN_FLAG_MVRP | VLAN_FLAG_LOOSE_BINDING | VLAN_FLAG_REORDER_HDR));
}

// These errors return -1 instead of exiting. An unknown word prints its message followed by the
// usage, a bad on/off value prints only its message, and "he" is taken as help and prints the
// usage alone.
TEST(KindsParse, VlanErrorsThatReturn) {
    request q;
    auto p = parse(vlan_link_util, q, {"id", "5", "bogus"});
    EXPECT_EQ(p.ret, -1);
    EXPECT_EQ(p.io.err, "vlan: unknown command \"bogus\"?\n" + vlan_usage());

    request q2;
    p = parse(vlan_link_util, q2, {"gvrp", "yes"});
    EXPECT_EQ(p.ret, -1);
    EXPECT_EQ(p.io.err, "Error: argument of \"gvrp\" must be \"on\" or \"off\", not \"yes\"\n");

    request q3;
    p = parse(vlan_link_util, q3, {"he"});
    EXPECT_EQ(p.ret, -1);
    EXPECT_EQ(p.io.err, vlan_usage());
}

// These errors end the process with exit code 255, so they can only be checked in a child process
// through EXPECT_EXIT. An id of 70000, an unknown protocol name, a non-numeric side of a QoS
// mapping, and "id" with no value each hit a different check.
TEST(KindsParseDeathTest, VlanErrorsThatExit) {
    link_util *lu = &vlan_link_util;
    EXPECT_EXIT(run_parser(lu, {"id", "70000"}), testing::ExitedWithCode(255),
                "Error: argument \"70000\" is wrong: id is invalid\n");
    EXPECT_EXIT(run_parser(lu, {"protocol", "nonesuch"}), testing::ExitedWithCode(255),
                "Error: argument \"nonesuch\" is wrong: protocol is invalid\n");
    EXPECT_EXIT(run_parser(lu, {"ingress-qos-map", "1:x"}), testing::ExitedWithCode(255),
                "is wrong: invalid ingress-qos-map\n");
    EXPECT_EXIT(run_parser(lu, {"egress-qos-map", "y:1"}), testing::ExitedWithCode(255),
                "is wrong: invalid egress-qos-map\n");
    EXPECT_EXIT(run_parser(lu, {"id"}), testing::ExitedWithCode(255),
                "Command line is not complete. Try option \"help\"\n");
}

// "set" gives a MACADDR_MODE attribute of SET, then one MACADDR_DATA nest with a 6-byte child per
// address, and the mode attribute comes last even though "mode source" was given first.
TEST(KindsParse, MacvlanSourceModeWithAddressSet) {
    request q;
    auto p = parse(macvlan_link_util, q,
                   {"mode", "source", "macaddr", "set", "00:11:22:33:44:55", "00:11:22:33:44:66"});
    ASSERT_EQ(p.ret, 0);
    ASSERT_EQ(p.attrs.size(), 3u);
    EXPECT_EQ(p.attrs[0]->rta_type, IFLA_MACVLAN_MACADDR_MODE);
    EXPECT_EQ(value<uint32_t>(p.attrs[0]), (uint32_t)MACVLAN_MACADDR_SET);
    EXPECT_EQ(p.attrs[1]->rta_type & NLA_TYPE_MASK, IFLA_MACVLAN_MACADDR_DATA);
    auto macs = children(p.attrs[1]);
    ASSERT_EQ(macs.size(), 2u);
    EXPECT_EQ(bytes(macs[0]), std::string("\x00\x11\x22\x33\x44\x55", 6));
    EXPECT_EQ(bytes(macs[1]), std::string("\x00\x11\x22\x33\x44\x66", 6));
    EXPECT_EQ(p.attrs[2]->rta_type, IFLA_MACVLAN_MODE);
    EXPECT_EQ(value<uint32_t>(p.attrs[2]), (uint32_t)MACVLAN_MODE_SOURCE);
}

TEST(KindsParse, MacvlanAddressOperationsAndModes) {
    struct mode_case {
        const char *word;
        uint32_t mode;
    } modes[] = {{"private", 1}, {"vepa", 2}, {"bridge", 4}, {"passthru", 8}, {"source", 16}};
    for (auto &m : modes) {
        request q;
        auto p = parse(macvlan_link_util, q, {"mode", m.word});
        ASSERT_EQ(p.ret, 0);
        ASSERT_EQ(p.attrs.size(), 1u);
        EXPECT_EQ(value<uint32_t>(p.attrs[0]), m.mode) << m.word;
    }

    request q;
    // "add" and "del" each give a mode attribute followed by one bare 6-byte address attribute,
    // not a nest. "flush" gives only its mode attribute, for five attributes in all.
    auto p = parse(macvlan_link_util, q,
                   {"macaddr", "add", "02:00:00:00:00:01", "macaddr", "del", "02:00:00:00:00:02",
                    "macaddr", "flush"});
    ASSERT_EQ(p.ret, 0);
    ASSERT_EQ(p.attrs.size(), 5u);
    EXPECT_EQ(value<uint32_t>(p.attrs[0]), (uint32_t)MACVLAN_MACADDR_ADD);
    EXPECT_EQ(bytes(p.attrs[1]), std::string("\x02\0\0\0\0\x01", 6));
    EXPECT_EQ(value<uint32_t>(p.attrs[2]), (uint32_t)MACVLAN_MACADDR_DEL);
    EXPECT_EQ(bytes(p.attrs[3]), std::string("\x02\0\0\0\0\x02", 6));
    EXPECT_EQ(value<uint32_t>(p.attrs[4]), (uint32_t)MACVLAN_MACADDR_FLUSH);

    // A set list ends at the first word that is no address; the keyword loop reads it.
    request q2;
    p = parse(macvlan_link_util, q2, {"macaddr", "set", "02:00:00:00:00:03", "mode", "source"});
    ASSERT_EQ(p.ret, 0);
    ASSERT_EQ(p.attrs.size(), 3u);
    EXPECT_EQ(children(p.attrs[1]).size(), 1u);
    EXPECT_EQ(value<uint32_t>(p.attrs[2]), (uint32_t)MACVLAN_MODE_SOURCE);

    // No words at all: nothing to send.
    request q3;
    // An empty word list succeeds and appends nothing to the request.
    p = parse(macvlan_link_util, q3, {});
    EXPECT_EQ(p.ret, 0);
    EXPECT_TRUE(p.attrs.empty());
}

TEST(KindsParse, MacvlanNopromiscOnlyInPassthru) {
    request q;
    // nopromisc is refused while no passthru mode has been given. rfind(x, 0) == 0 checks that
    // stderr starts with x.
    auto p = parse(macvlan_link_util, q, {"nopromisc"});
    EXPECT_EQ(p.ret, -1);
    EXPECT_EQ(p.io.err.rfind("macvlan: nopromisc flag only valid in passthru mode\n"
                             "Usage: ... macvlan mode MODE",
                             0),
              0u)
        << p.io.err;

    request q2;
    p = parse(macvlan_link_util, q2, {"mode", "passthru", "nopromisc"});
    ASSERT_EQ(p.ret, 0);
    auto flags = find(p.attrs, IFLA_MACVLAN_FLAGS);
    ASSERT_NE(flags, nullptr);
    // The flags attribute is 2 bytes wide. It is also sent for "flag null" with macvtap in vepa
    // mode, holding 0.
    EXPECT_EQ(RTA_PAYLOAD(flags), 2u);
    EXPECT_EQ(value<uint16_t>(flags), MACVLAN_FLAG_NOPROMISC);

    request q3;
    p = parse(macvtap_link_util, q3, {"mode", "vepa", "flag", "null"});
    ASSERT_EQ(p.ret, 0);
    EXPECT_EQ(value<uint16_t>(find(p.attrs, IFLA_MACVLAN_FLAGS)), 0);
}

// Every case returns -1, and stderr must start with its first line. The unknown-option message
// names macvtap because that descriptor was used, even though it shares the macvlan parser. An
// unknown macaddr operation prints the usage.
TEST(KindsParse, MacvlanErrorsNameTheKind) {
    struct err_case {
        link_util *lu;
        std::initializer_list<const char *> w;
        const char *first_line;
    } cases[] = {
        {&macvtap_link_util, {"bogus"}, "macvtap: unknown option \"bogus\"?\n"},
        {&macvlan_link_util,
         {"mode", "Bridge"},
         "Error: argument of \"mode\" must be \"private\", \"vepa\", \"bridge\", \"passthru\" or "
         "\"source\", not \"Bridge\"\n"},
        {&macvlan_link_util,
         {"flag", "x"},
         "Error: argument of \"flag\" must be \"nopromisc\" or \"null\", not \"x\"\n"},
        {&macvlan_link_util, {"macaddr", "swap"}, "Usage: ... macvlan mode MODE"},
    };
    for (auto &c : cases) {
        request q;
        auto p = parse(*c.lu, q, c.w);
        EXPECT_EQ(p.ret, -1);
        EXPECT_EQ(p.io.err.rfind(c.first_line, 0), 0u) << p.io.err;
    }
    // An address of another length than 6 bytes is refused.
    request q;
    // Five bytes is short of the 6 a MAC address needs, so the parse fails.
    auto p = parse(macvlan_link_util, q, {"macaddr", "add", "02:00:00:00:00"});
    EXPECT_EQ(p.ret, -1);
}

TEST(KindsParse, IpvlanModes) {
    // The ipvlan mode words map to 0, 1 and 2, each sent as a 2-byte value.
    const std::pair<const char *, uint16_t> modes[] = {{"l2", 0}, {"l3", 1}, {"l3s", 2}};
    for (auto &m : modes) {
        request q;
        auto p = parse(ipvlan_link_util, q, {"mode", m.first});
        ASSERT_EQ(p.ret, 0);
        ASSERT_EQ(p.attrs.size(), 1u);
        EXPECT_EQ(p.attrs[0]->rta_type, IFLA_IPVLAN_MODE);
        EXPECT_EQ(RTA_PAYLOAD(p.attrs[0]), 2u);
        EXPECT_EQ(value<uint16_t>(p.attrs[0]), m.second);
    }
    request q;
    auto p = parse(ipvlan_link_util, q, {"mode", "l4"});
    EXPECT_EQ(p.ret, -1);
    EXPECT_EQ(p.io.err, "Error: argument of \"mode\" must be either \"l2\", \"l3\" or \"l3s\"\n");
    request q2;
    // "moo" matches no keyword, so the error line is followed by the ipvlan usage.
    p = parse(ipvlan_link_util, q2, {"moo"});
    EXPECT_EQ(p.ret, -1);
    EXPECT_EQ(p.io.err, "ipvlan: unknown option \"moo\"?\n"
                        "Usage: ... ipvlan [ mode { l2 | l3  | l3s } ]\n");
}

TEST(KindsParse, VrfTable) {
    request q;
    auto p = parse(vrf_link_util, q, {"table", "10"});
    ASSERT_EQ(p.ret, 0);
    ASSERT_EQ(p.attrs.size(), 1u);
    EXPECT_EQ(p.attrs[0]->rta_type, IFLA_VRF_TABLE);
    EXPECT_EQ(value<uint32_t>(p.attrs[0]), 10u);

    request q2;
    // The table name "main" resolves to 254, the main routing table's number.
    p = parse(vrf_link_util, q2, {"table", "main"});
    ASSERT_EQ(p.ret, 0);
    EXPECT_EQ(value<uint32_t>(p.attrs[0]), 254u);

    request q3;
    // "tablet" is longer than "table", so it is no prefix of it and is rejected as an unknown
    // option.
    p = parse(vrf_link_util, q3, {"tablet"});
    EXPECT_EQ(p.ret, -1);
    EXPECT_EQ(p.io.err, "vrf: unknown option \"tablet\"?\nUsage: ... vrf table TABLEID\n");
}

TEST(KindsParse, HsrWords) {
    request q;
    // "lo" resolves to interface index 1 here, sent as 4 bytes. "supervision 0x2a" becomes a
    // 1-byte MULTICAST_SPEC of 42, and version is also 1 byte.
    auto p = parse(hsr_link_util, q,
                   {"slave1", "lo", "slave2", "lo", "supervision", "0x2a", "version", "1"});
    ASSERT_EQ(p.ret, 0);
    ASSERT_EQ(p.attrs.size(), 4u);
    EXPECT_EQ(p.attrs[0]->rta_type, IFLA_HSR_SLAVE1);
    EXPECT_EQ(value<uint32_t>(p.attrs[0]), 1u);
    EXPECT_EQ(p.attrs[1]->rta_type, IFLA_HSR_SLAVE2);
    EXPECT_EQ(p.attrs[2]->rta_type, IFLA_HSR_MULTICAST_SPEC);
    EXPECT_EQ(RTA_PAYLOAD(p.attrs[2]), 1u);
    EXPECT_EQ(value<uint8_t>(p.attrs[2]), 42);
    EXPECT_EQ(p.attrs[3]->rta_type, IFLA_HSR_VERSION);
    EXPECT_EQ(value<uint8_t>(p.attrs[3]), 1);

    request q2;
    p = parse(hsr_link_util, q2, {"what"});
    EXPECT_EQ(p.ret, -1);
    EXPECT_EQ(p.io.err.rfind("hsr: what is \"what\"?\nUsage:\tzn link add name NAME type hsr", 0),
              0u);
}

// A version of 2, an interface that does not exist, and a supervision value of 256, which does not
// fit in one byte, each exit with 255.
TEST(KindsParseDeathTest, HsrRefusals) {
    link_util *lu = &hsr_link_util;
    EXPECT_EXIT(run_parser(lu, {"slave1", "lo", "slave2", "lo", "version", "2"}),
                testing::ExitedWithCode(255), "Error: argument \"2\" is wrong: version is invalid");
    EXPECT_EXIT(run_parser(lu, {"slave1", "nosuchdev0"}), testing::ExitedWithCode(255),
                "Error: argument \"nosuchdev0\" is wrong: No such interface");
    EXPECT_EXIT(run_parser(lu, {"supervision", "256"}), testing::ExitedWithCode(255),
                "Error: argument \"256\" is wrong: ADDR-BYTE is invalid");
}

TEST(KindsParse, IpoibWords) {
    request q;
    // pkey, mode and umcast are each 2 bytes. "connected" maps to 1.
    auto p = parse(ipoib_link_util, q, {"pkey", "0x8001", "mode", "connected", "umcast", "1"});
    ASSERT_EQ(p.ret, 0);
    ASSERT_EQ(p.attrs.size(), 3u);
    EXPECT_EQ(p.attrs[0]->rta_type, IFLA_IPOIB_PKEY);
    EXPECT_EQ(value<uint16_t>(p.attrs[0]), 0x8001);
    EXPECT_EQ(p.attrs[1]->rta_type, IFLA_IPOIB_MODE);
    EXPECT_EQ(value<uint16_t>(p.attrs[1]), 1);
    EXPECT_EQ(p.attrs[2]->rta_type, IFLA_IPOIB_UMCAST);
    EXPECT_EQ(value<uint16_t>(p.attrs[2]), 1);

    request q2;
    p = parse(ipoib_link_util, q2, {"mode", "reliable"});
    EXPECT_EQ(p.ret, -1);
    EXPECT_EQ(p.io.err, "Error: argument of \"mode\" must be \"datagram\"or \"connected\"\n");
}

TEST(KindsParse, VethPeerWordsGoIntoThePeerNest) {
    // veth and vxcan share the peer layout, which the static_assert pins. The peer's words fill a
    // nest that opens with its own ifinfomsg followed by its attributes.
    for (auto *lu : {&veth_link_util, &vxcan_link_util}) {
        SCOPED_TRACE(lu->kind_name);
        request q;
        // Flags preset on the outer message must be unchanged after parsing, which shows that "up"
        // went into the peer's ifinfomsg only.
        q.r.i.ifi_flags = IFF_UP; // the device's own flags survive the peer's words
        q.r.i.ifi_change = IFF_UP;
        auto p = parse(*lu, q, {"peer", "name", "v1", "mtu", "1400", "up", "group", "7"});
        ASSERT_EQ(p.ret, 0);
        EXPECT_EQ(q.r.i.ifi_flags, (unsigned)IFF_UP);
        EXPECT_EQ(q.r.i.ifi_change, (unsigned)IFF_UP);
        ASSERT_EQ(p.attrs.size(), 1u);
        ASSERT_EQ(p.attrs[0]->rta_type & NLA_TYPE_MASK, VETH_INFO_PEER);
        static_assert((int)VETH_INFO_PEER == (int)VXCAN_INFO_PEER);
        auto peer = value<ifinfomsg>(p.attrs[0]);
        EXPECT_EQ(peer.ifi_flags, (unsigned)IFF_UP);
        EXPECT_EQ(peer.ifi_change, (unsigned)IFF_UP);
        EXPECT_EQ(peer.ifi_index, 0);
        auto inner = children(p.attrs[0], sizeof(ifinfomsg));
        // The peer's attributes come out as mtu, name, group, not in the order of the words, where
        // the name came first. The name is stored with its terminating NUL.
        ASSERT_EQ(inner.size(), 3u);
        EXPECT_EQ(inner[0]->rta_type, IFLA_MTU);
        EXPECT_EQ(value<uint32_t>(inner[0]), 1400u);
        EXPECT_EQ(inner[1]->rta_type, IFLA_IFNAME);
        EXPECT_EQ(bytes(inner[1]), std::string("v1\0", 3));
        EXPECT_EQ(inner[2]->rta_type, IFLA_GROUP);
        EXPECT_EQ(value<uint32_t>(inner[2]), 7u);
    }
}

TEST(KindsParse, VethPeerIndexAndLeftovers) {
    request q;
    // "index 77" sets ifi_index in the peer header. The following bare "v1" is not taken as a
    // name, so no IFLA_IFNAME is added.
    auto p = parse(veth_link_util, q, {"peer", "index", "77", "v1"});
    ASSERT_EQ(p.ret, 0);
    auto peer = value<ifinfomsg>(p.attrs[0]);
    EXPECT_EQ(peer.ifi_index, 77);
    // A bare device word is not the peer's name.
    EXPECT_EQ(find(children(p.attrs[0], sizeof(ifinfomsg)), IFLA_IFNAME), nullptr);

    // Words of a kind given to the peer are left over: the command fails.
    request q2;
    // A type given to the peer leaves words the peer parser does not consume, and the parser
    // reports failure.
    p = parse(veth_link_util, q2, {"peer", "name", "v1", "type", "veth", "x"});
    EXPECT_NE(p.ret, 0);
}

TEST(KindsParse, VethWithoutPeerPrintsUsageOnStdout) {
    request q;
    // Without "peer", the usage naming the kind is written to stdout, not stderr, -1 is returned,
    // and the request stays empty.
    auto p = parse(veth_link_util, q, {"foo"});
    EXPECT_EQ(p.ret, -1);
    EXPECT_EQ(p.io.out, "Usage: zn link <options> type veth [peer <options>]\n"
                        "To get <options> type 'zn link add help'\n");
    EXPECT_TRUE(p.attrs.empty());
    request q2;
    p = parse(vxcan_link_util, q2, {"pear"});
    EXPECT_EQ(p.io.out, "Usage: zn link <options> type vxcan [peer <options>]\n"
                        "To get <options> type 'zn link add help'\n");
}

TEST(KindsParseDeathTest, VethPeerNameTooLong) {
    link_util *lu = &veth_link_util;
    // The 16-character name does not fit IFNAMSIZ (16) once its terminator is counted, so the
    // parser exits.
    EXPECT_EXIT(run_parser(lu, {"peer", "name", "abcdefghijklmnop"}), testing::ExitedWithCode(255),
                "Error: argument \"abcdefghijklmnop\" is wrong: \"name\" not a valid ifname");
}

TEST(KindsHelp, UsageTexts) {
    struct help_case {
        link_util *lu;
        const char *text;
    } cases[] = {
        {&dummy_link_util, "Usage: ... dummy\n"},
        {&ifb_link_util, "Usage: ... ifb\n"},
        {&nlmon_link_util, "Usage: ... nlmon\n"},
        {&team_link_util, "Usage: ... team\n"},
        {&team_slave_link_util, "Usage: ... team_slave\n"},
        {&vcan_link_util, "Usage: ... vcan\n"},
        {&vrf_link_util, "Usage: ... vrf table TABLEID\n"},
        {&ipvlan_link_util, "Usage: ... ipvlan [ mode { l2 | l3  | l3s } ]\n"},
        {&ipoib_link_util, "Usage: ... ipoib [ pkey PKEY ]\n"
                           "                 [ mode {datagram | connected} ]\n"
                           "                 [ umcast {0|1} ]\n"
                           "\n"
                           "PKEY  := 0x8001-0xffff\n"},
        {&macvtap_link_util,
         "Usage: ... macvtap mode MODE [flag MODE_FLAG] MODE_OPTS\n"
         "\n"
         "MODE: private | vepa | bridge | passthru | source\n"
         "MODE_FLAG: null | nopromisc\n"
         "MODE_OPTS: for mode \"source\":\n"
         "\tmacaddr { { add | del } <macaddr> | set [ <macaddr> [ <macaddr>  ... ] ] | flush }\n"},
    };
    for (auto &c : cases) {
        // print_help is called with no arguments and writes the help to the stream it is given.
        // The text must match exactly, trailing newline included.
        auto io = capture([&] { c.lu->print_help(c.lu, 0, nullptr, stdout); });
        EXPECT_EQ(io.out, c.text);
    }
    auto io = capture([] { vlan_link_util.print_help(&vlan_link_util, 0, nullptr, stdout); });
    EXPECT_EQ(io.out, vlan_usage());
}

} // namespace

namespace {

// One abbreviated keyword for one kind, and the attribute type it must produce.
struct prefix_case {
    link_util *lu;
    std::initializer_list<const char *> words;
    int type; // the one attribute the words give
};

// Each parser tests its keywords in a fixed order: a short prefix takes the first.
TEST(KindsParse, PrefixesTakeTheFirstKeywordInOrder) {
    // For example, vlan "i" picks id before ingress-qos-map, so "in" is needed for the ingress
    // map. hsr "s" picks supervision before slave1 and slave2, "sl" picks slave1, and slave2 must
    // be spelled out. The ipoib "p" picks pkey.
    const prefix_case cases[] = {
        {&vlan_link_util, {"p", "802.1Q"}, IFLA_VLAN_PROTOCOL},
        {&vlan_link_util, {"i", "7"}, IFLA_VLAN_ID},
        {&vlan_link_util, {"in", "1:2"}, IFLA_VLAN_INGRESS_QOS},
        {&vlan_link_util, {"e", "1:2"}, IFLA_VLAN_EGRESS_QOS},
        {&vlan_link_util, {"g", "on"}, IFLA_VLAN_FLAGS},
        {&macvlan_link_util, {"m", "vepa"}, IFLA_MACVLAN_MODE},
        {&macvlan_link_util, {"ma", "flush"}, IFLA_MACVLAN_MACADDR_MODE},
        {&ipvlan_link_util, {"m", "l3s"}, IFLA_IPVLAN_MODE},
        {&vrf_link_util, {"t", "5"}, IFLA_VRF_TABLE},
        {&hsr_link_util, {"s", "1"}, IFLA_HSR_MULTICAST_SPEC},
        {&hsr_link_util, {"sl", "lo"}, IFLA_HSR_SLAVE1},
        {&hsr_link_util, {"slave2", "lo"}, IFLA_HSR_SLAVE2},
        {&hsr_link_util, {"v", "1"}, IFLA_HSR_VERSION},
        {&ipoib_link_util, {"p", "0x8001"}, IFLA_IPOIB_PKEY},
        {&ipoib_link_util, {"m", "connected"}, IFLA_IPOIB_MODE},
        {&ipoib_link_util, {"u", "1"}, IFLA_IPOIB_UMCAST},
    };
    for (const auto &c : cases) {
        // The trace shows the kind and the abbreviated word, so a failing case can be identified
        // in the loop.
        SCOPED_TRACE(std::string(c.lu->kind_name) + " " + *c.words.begin());
        request q;
        auto p = parse(*c.lu, q, c.words);
        ASSERT_EQ(p.ret, 0) << p.io.err;
        ASSERT_EQ(p.attrs.size(), 1u);
        // The mask is needed because the QoS map cases produce nested attributes.
        EXPECT_EQ(p.attrs[0]->rta_type & NLA_TYPE_MASK, c.type);
    }
}

} // namespace
