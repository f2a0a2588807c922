// The link request built by the generic keywords, decoded attribute by attribute.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_link.h>
#include <string>

#include "front/front.h"
#include "link/kinds_support.h"
#include "link/link_cmd.h"

using namespace linkcfg_test;

namespace {

// Output slots znlink_parse fills in: name, type, link and dev stay null unless their keyword or a
// bare device word is read, and group starts at -1 so the test where "group default" gives 0 can
// tell "set to 0" apart from "never set".
struct outputs {
    char *name = nullptr, *type = nullptr, *link = nullptr, *dev = nullptr;
    int group = -1, index = 0;
};

// Keeps everything from one parse alive together: attrs point into q, and the char pointers in o
// point into args. The object is reached only through the unique_ptr that parse returns, so
// returning it does not move these members and the pointers stay valid.
struct parse_result {
    int ret;
    request q;
    outputs o;
    std::vector<const rtattr *> attrs;
    captured io;
    std::unique_ptr<words> args; // outputs point into these words
};

// Runs znlink_parse under capture, which keeps the return value and whatever the parser printed,
// and only then lists the top-level attributes of the request, because attrs_in reads the request
// after the parser has filled it.
std::unique_ptr<parse_result> parse(std::initializer_list<const char *> w) {
    auto r = std::make_unique<parse_result>();
    r->args = std::make_unique<words>(w);
    r->io = capture([&] {
        r->ret = znlink_parse(r->args->argc(), r->args->argv(), r->q.n(), &r->o.name, &r->o.type,
                              &r->o.link, &r->o.dev, &r->o.group, &r->o.index);
    });
    r->attrs = attrs_in(r->q);
    return r;
}

// Parses with nothing kept, for EXPECT_EXIT: the words are expected to end the child process, so
// no result or captured output is needed.
void parse_only(std::initializer_list<const char *> w) {
    words args(w);
    request q;
    outputs o;
    znlink_parse(args.argc(), args.argv(), q.n(), &o.name, &o.type, &o.link, &o.dev, &o.group,
                 &o.index);
}

// A word list with the single attribute type it must produce and that attribute's exact payload
// bytes.
struct value_case {
    std::initializer_list<const char *> words;
    int type;
    std::string payload;
};

// Raw bytes of the value in host byte order, the form bytes() is compared against; 1400 gives a
// 4-byte string, and u8s gives a 1-byte one.
std::string u32s(uint32_t v) {
    return std::string((const char *)&v, 4);
}
std::string u8s(uint8_t v) {
    return std::string((const char *)&v, 1);
}

// Value keywords add exactly one attribute each and leave the header flags alone. "qlen 0x10"
// shows a hex count becomes 16, and "state DOWN" and "mode DORMANT" show that upper-case names are
// accepted.
TEST(LinkModifyRequest, KeywordsGiveTheirAttributes) {
    const value_case cases[] = {
        {{"mtu", "1400"}, IFLA_MTU, u32s(1400)},
        {{"txqueuelen", "77"}, IFLA_TXQLEN, u32s(77)},
        {{"qlen", "0x10"}, IFLA_TXQLEN, u32s(16)},
        {{"txql", "5"}, IFLA_TXQLEN, u32s(5)},
        {{"carrier", "on"}, IFLA_CARRIER, u8s(1)},
        {{"carrier", "off"}, IFLA_CARRIER, u8s(0)},
        {{"protodown", "on"}, IFLA_PROTO_DOWN, u8s(1)},
        {{"mode", "DORMANT"}, IFLA_LINKMODE, u8s(1)},
        {{"mode", "default"}, IFLA_LINKMODE, u8s(0)},
        {{"state", "up"}, IFLA_OPERSTATE, u8s(6)},
        {{"state", "DOWN"}, IFLA_OPERSTATE, u8s(2)},
        {{"numtxqueues", "4"}, IFLA_NUM_TX_QUEUES, u32s(4)},
        {{"numrx", "2"}, IFLA_NUM_RX_QUEUES, u32s(2)},
        {{"link-netnsid", "3"}, IFLA_LINK_NETNSID, u32s(3)},
        {{"nomaster"}, IFLA_MASTER, u32s(0)},
        {{"netns", "123"}, IFLA_NET_NS_PID, u32s(123)},
        {{"address", "02:00:00:00:00:01"}, IFLA_ADDRESS, std::string("\x02\0\0\0\0\x01", 6)},
        {{"brd", "ff:ff:ff:ff:ff:ff"}, IFLA_BROADCAST, std::string(6, '\xff')},
        {{"broad", "1.2.3.4"}, IFLA_BROADCAST, std::string("\x01\x02\x03\x04", 4)},
        {{"alias", "foo bar"}, IFLA_IFALIAS, "foo bar"},
    };
    for (const auto &c : cases) {
        // Tags failures with the keyword, since all the cases share one loop.
        SCOPED_TRACE(*c.words.begin());
        auto r = parse(c.words);
        // A return equal to the word count means every word was consumed and none was left for a
        // later parser.
        ASSERT_EQ(r->ret, (int)c.words.size());
        ASSERT_EQ(r->attrs.size(), 1u);
        EXPECT_EQ(r->attrs[0]->rta_type, c.type);
        EXPECT_EQ(bytes(r->attrs[0]), c.payload);
        // A zero change mask shows the value keywords never touch interface flags.
        EXPECT_EQ(r->q.r.i.ifi_change, 0u);
    }
}

// Short prefixes take the first keyword of the table that they begin; the exact-only
// keywords (mtu, group, name, ...) are never abbreviated.
TEST(LinkModifyRequest, PrefixesTakeTheFirstKeywordInOrder) {
    // "m lo" expects lo to resolve to index 1. A bare "n" is read as nomaster, and "b ff:ff" gives
    // a 2-byte broadcast, so the payload length follows the text given, not a fixed address size.
    const value_case cases[] = {
        {{"m", "lo"}, IFLA_MASTER, u32s(1)},
        {{"a", "02:00:00:00:00:01"}, IFLA_ADDRESS, std::string("\x02\0\0\0\0\x01", 6)},
        {{"addr", "02:00:00:00:00:01"}, IFLA_ADDRESS, std::string("\x02\0\0\0\0\x01", 6)},
        {{"b", "ff:ff"}, IFLA_BROADCAST, std::string(2, '\xff')},
        {{"t", "9"}, IFLA_TXQLEN, u32s(9)},
        {{"n"}, IFLA_MASTER, u32s(0)},
        {{"nu", "4"}, IFLA_NUM_TX_QUEUES, u32s(4)},
        {{"numr", "4"}, IFLA_NUM_RX_QUEUES, u32s(4)},
        {{"link-n", "7"}, IFLA_LINK_NETNSID, u32s(7)},
        {{"al", "x"}, IFLA_IFALIAS, "x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(*c.words.begin());
        auto r = parse(c.words);
        // On failure, prints the parser's stderr to show which word it rejected.
        ASSERT_EQ(r->ret, (int)c.words.size()) << r->io.err;
        ASSERT_EQ(r->attrs.size(), 1u);
        EXPECT_EQ(r->attrs[0]->rta_type, c.type);
        EXPECT_EQ(bytes(r->attrs[0]), c.payload);
    }

    // A return of 2 shows parsing stops right after "type veth", leaving "peer" for the kind's own
    // arguments. The type output points at the "veth" word itself.
    auto r = parse({"ty", "veth", "peer"});
    EXPECT_EQ(r->ret, 2);
    EXPECT_STREQ(r->o.type, "veth");
    r = parse({"d", "on"});
    // "d" begins "dynamic": it shows up only as a change-mask bit and adds no attribute.
    EXPECT_EQ(r->q.r.i.ifi_change, (unsigned)IFF_DYNAMIC);
    r = parse({"addrg", "none"});
    ASSERT_EQ(r->attrs.size(), 1u);
    // The nest type is masked because a nested attribute may carry the nested flag bit in
    // rta_type.
    EXPECT_EQ(r->attrs[0]->rta_type & NLA_TYPE_MASK, IFLA_AF_SPEC);
}

// Word list with the interface flags and change mask it must leave in the ifinfomsg header.
struct flag_case {
    std::initializer_list<const char *> words;
    unsigned flags, change;
};

// "up down" yields flags 0 with IFF_UP still in the mask, so a later word overrides an earlier
// one. "trailers off" and "arp off" set the IFF_NOTRAILERS and IFF_NOARP bits, while "on" clears
// them.
TEST(LinkModifyRequest, FlagKeywordsSetFlagsAndChangeMask) {
    const flag_case cases[] = {
        {{"up"}, IFF_UP, IFF_UP},
        {{"down"}, 0, IFF_UP},
        {{"up", "down"}, 0, IFF_UP},
        {{"multicast", "on"}, IFF_MULTICAST, IFF_MULTICAST},
        {{"multicast", "off"}, 0, IFF_MULTICAST},
        {{"allmulticast", "on"}, IFF_ALLMULTI, IFF_ALLMULTI},
        {{"promisc", "on"}, IFF_PROMISC, IFF_PROMISC},
        {{"dynamic", "on"}, IFF_DYNAMIC, IFF_DYNAMIC},
        {{"trailers", "off"}, IFF_NOTRAILERS, IFF_NOTRAILERS},
        {{"trailers", "on"}, 0, IFF_NOTRAILERS},
        {{"arp", "off"}, IFF_NOARP, IFF_NOARP},
        {{"arp", "on"}, 0, IFF_NOARP},
        {{"up", "arp", "off", "promisc", "on"},
         IFF_UP | IFF_NOARP | IFF_PROMISC,
         IFF_UP | IFF_NOARP | IFF_PROMISC},
    };
    for (const auto &c : cases) {
        auto r = parse(c.words);
        ASSERT_EQ(r->ret, (int)c.words.size());
        // Flag keywords write only the header, never an attribute.
        EXPECT_TRUE(r->attrs.empty());
        EXPECT_EQ(r->q.r.i.ifi_flags, c.flags) << *c.words.begin();
        EXPECT_EQ(r->q.r.i.ifi_change, c.change) << *c.words.begin();
    }
}

// The return is 12 of 14 words: after "type vlan" parsing stops and "id 5" is left for the vlan
// kind. The "l" prefix is read as link.
TEST(LinkModifyRequest, OutputsAndWhereParsingStops) {
    auto r = parse({"name", "eth9", "l", "lo", "dev", "x", "group", "5", "index", "3", "type",
                    "vlan", "id", "5"});
    EXPECT_EQ(r->ret, 12);
    EXPECT_STREQ(r->o.name, "eth9");
    EXPECT_STREQ(r->o.link, "lo");
    EXPECT_STREQ(r->o.dev, "x");
    EXPECT_EQ(r->o.group, 5);
    EXPECT_EQ(r->o.index, 3);
    EXPECT_STREQ(r->o.type, "vlan");
    EXPECT_TRUE(r->attrs.empty());

    // Parsing stops after the alias text: "up" is not read.
    r = parse({"alias", "foo", "up"});
    // The two words are the keyword and its one text argument.
    EXPECT_EQ(r->ret, 2);
    EXPECT_EQ(r->q.r.i.ifi_change, 0u);

    // A bare word is the device; "group default" is group 0.
    r = parse({"eth0", "group", "default"});
    EXPECT_STREQ(r->o.dev, "eth0");
    EXPECT_EQ(r->o.group, 0);
    // Index keeps its initial 0 when no "index" keyword is given.
    EXPECT_EQ(r->o.index, 0);
}

// Each mode name must give one IFLA_AF_SPEC nest holding one AF_INET6 nest holding one u8
// IFLA_INET6_ADDR_GEN_MODE. "NONE" shows mode names are case-insensitive, unlike on/off values.
TEST(LinkModifyRequest, AddrgenmodeIsNestedUnderInet6) {
    const std::pair<const char *, uint8_t> modes[] = {
        {"eui64", 0}, {"NONE", 1}, {"stable_secret", 2}, {"random", 3}};
    for (auto &m : modes) {
        auto r = parse({"addrgenmode", m.first});
        ASSERT_EQ(r->attrs.size(), 1u);
        ASSERT_EQ(r->attrs[0]->rta_type & NLA_TYPE_MASK, IFLA_AF_SPEC);
        auto af = children(r->attrs[0]);
        ASSERT_EQ(af.size(), 1u);
        EXPECT_EQ(af[0]->rta_type & NLA_TYPE_MASK, AF_INET6);
        auto inner = children(af[0]);
        ASSERT_EQ(inner.size(), 1u);
        EXPECT_EQ(inner[0]->rta_type, IFLA_INET6_ADDR_GEN_MODE);
        EXPECT_EQ(bytes(inner[0]), u8s(m.second));
    }
}

// A wrongly cased on/off value does not end the process: the parser returns -1 and reports the
// problem on stderr.
TEST(LinkModifyRequest, OnOffValuesMustBeExact) {
    for (const char *key : {"multicast", "allmulticast", "promisc", "trailers", "arp", "carrier",
                            "dynamic", "protodown"}) {
        auto r = parse({key, "On"});
        EXPECT_EQ(r->ret, -1);
        EXPECT_EQ(r->io.err, std::string("Error: argument of \"") + key +
                                 "\" must be \"on\" or \"off\", not \"On\"\n");
    }
}

// Words that must end the process, with a pattern that its stderr must match.
struct death_case {
    std::initializer_list<const char *> words;
    const char *message;
};

// A repeated keyword is reported under the name of its second use, so "qlen 1 txqueuelen 2" counts
// as one keyword. The 17-character names are too long to be interface names. A lone "mtu" or a
// "vf" with no settings is an incomplete command line.
TEST(LinkModifyRequestDeathTest, ArgumentErrorsEndTheProcess) {
    const death_case cases[] = {
        {{"mtu", "1", "mtu", "2"}, "Error: duplicate \"mtu\": \"2\" is the second value.\n"},
        {{"qlen", "1", "txqueuelen", "2"},
         "Error: duplicate \"txqueuelen\": \"2\" is the second value.\n"},
        {{"netns", "1", "netns", "2"}, "Error: duplicate \"netns\": \"2\" is the second value.\n"},
        {{"group", "1", "group", "2"}, "Error: duplicate \"group\": \"2\" is the second value.\n"},
        {{"numtxqueues", "1", "numtxqueues", "2"}, "duplicate \"numtxqueues\""},
        {{"numrxqueues", "1", "numrxqueues", "2"}, "duplicate \"numrxqueues\""},
        {{"link-netnsid", "1", "link-netnsid", "2"}, "duplicate \"link-netnsid\""},
        {{"dev", "x", "y"}, "Error: either \"dev\" is duplicate, or \"y\" is a garbage.\n"},
        // "mt" is no keyword (mtu is never abbreviated): it names the device.
        {{"mt", "1400"}, "Error: either \"dev\" is duplicate, or \"1400\" is a garbage.\n"},
        {{"mtu", "big"}, "Error: argument \"big\" is wrong: Invalid \"mtu\" value\n"},
        {{"txqueuelen", "-x"}, "Error: argument \"-x\" is wrong: Invalid \"txqueuelen\" value\n"},
        {{"name", "abcdefghijklmnopq"}, "is wrong: \"name\" not a valid ifname"},
        {{"index", "-1"}, "Error: argument \"-1\" is wrong: Invalid \"index\" value"},
        {{"mode", "sleepy"}, "Error: argument \"sleepy\" is wrong: Invalid link mode\n"},
        {{"state", "sideways"}, "Error: argument \"sideways\" is wrong: Invalid operstate\n"},
        {{"addrgenmode", "x"}, "is wrong: Invalid address generation mode\n"},
        {{"group", "nosuchgroup"}, "is wrong: Invalid \"group\" value\n"},
        {{"netns", "../etc"}, "Error: argument \"../etc\" is wrong: Invalid \"netns\" value\n"},
        {{"netns", "nosuchns"}, "Error: argument \"nosuchns\" is wrong: Invalid \"netns\" value\n"},
        {{"vf", "0", "rate", "1"}, "Error: argument \"dev\" is required\n"},
        {{"vf", "x"}, "Error: argument \"x\" is wrong: Invalid \"vf\" value\n"},
        {{"master", "nosuchdev0"}, "is wrong: Device does not exist\n"},
        {{"dev", "abcdefghijklmnopq"}, "is wrong: \"dev\" not a valid ifname"},
        {{"mtu"}, "Command line is not complete. Try option \"help\"\n"},
        {{"dev", "x", "vf", "0"}, "Command line is not complete"},
        {{"dev", "x", "vf", "0", "vlan", "5", "proto", "ipv6"},
         "Invalid \"vlan protocol\" value - supported 802.1Q, 802.1ad\n"},
        {{"dev", "x", "vf", "0", "vlan", "q"}, "Invalid \"vlan\" value\n"},
        {{"dev", "x", "vf", "0", "rate", "r"}, "Invalid \"rate\" value\n"},
        {{"dev", "x", "vf", "0", "trust", "maybe"}, "Invalid \"trust\" value\n"},
        {{"dev", "x", "vf", "0", "state", "half"}, "Invalid \"state\" value\n"},
        {{"dev", "x", "vf", "0", "node_guid", "zz"}, "Invalid GUID format\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(*c.words.begin());
        // EXPECT_EXIT runs parse_only in a child process, needs exit status 255, and treats the
        // message as a regular expression matched against the child's stderr.
        EXPECT_EXIT(parse_only(c.words), testing::ExitedWithCode(255), c.message);
    }
}

TEST(LinkModifyRequestDeathTest, HelpPrintsTheUsageOfWhatTheKernelTakes) {
    // newlink_supported chooses the usage text: with 1 it starts at "link add" and ends with the
    // "help [ TYPE ]" line, and with 0 it starts at "link set". "he" is read as help even after
    // other words have been parsed.
    newlink_supported = 1;
    EXPECT_EXIT(parse_only({"mtu", "1400", "he"}), testing::ExitedWithCode(255),
                "^Usage: zn link add \\[link DEV\\] \\[ name \\] NAME\n(.|\n)*"
                "zn link afstats \\[ dev DEVICE \\]\n\n       zn link help \\[ TYPE \\]\n");
    newlink_supported = 0;
    EXPECT_EXIT(parse_only({"help"}), testing::ExitedWithCode(255),
                "^Usage: zn link set DEVICE \\[ \\{ up \\| down \\} \\]\n\t(.|\n)*"
                "zn link afstats \\[ dev DEVICE \\]\n$");
    // Set after both checks so later tests do not run with either forced value.
    newlink_supported = -1;
}

// The one VF_INFO of a request built with "vf".
std::vector<const rtattr *> vf_info(const parse_result &r) {
    // Returns the settings inside the only IFLA_VF_INFO, or an empty list if there is no VF list
    // or it does not hold exactly one VF_INFO. A malformed request then fails the size asserts
    // instead of reading through a null pointer.
    auto *list = find(r.attrs, IFLA_VFINFO_LIST);
    if (!list)
        return {};
    auto infos = children(list);
    if (infos.size() != 1 || (infos[0]->rta_type & NLA_TYPE_MASK) != IFLA_VF_INFO)
        return {};
    return children(infos[0]);
}

TEST(LinkModifyRequest, VfRateAndSettings) {
    // "rate" alone gives the single-value IFLA_VF_TX_RATE, not the min/max form.
    auto r = parse({"dev", "x", "vf", "0", "rate", "100"});
    ASSERT_EQ(r->ret, 6);
    auto vf = vf_info(*r);
    ASSERT_EQ(vf.size(), 1u);
    EXPECT_EQ(vf[0]->rta_type, IFLA_VF_TX_RATE);
    EXPECT_EQ(value<ifla_vf_tx_rate>(vf[0]).vf, 0u);
    EXPECT_EQ(value<ifla_vf_tx_rate>(vf[0]).rate, 100u);

    r = parse({"dev",       "x",
               "vf",        "2",
               "spoofchk",  "on",
               "trust",     "off",
               "state",     "disable",
               "query_rss", "on",
               "mac",       "02:00:00:00:00:09",
               "node_guid", "00:11:22:33:44:55:66:77",
               "port_guid", "01:02:03:04:05:06:07:08",
               "mtu",       "1400"});
    // All 20 words are consumed: the VF settings give 7 attributes, one for each setting and in
    // the order given.
    ASSERT_EQ(r->ret, 20);
    vf = vf_info(*r);
    ASSERT_EQ(vf.size(), 7u);
    EXPECT_EQ(vf[0]->rta_type, IFLA_VF_SPOOFCHK);
    EXPECT_EQ(value<ifla_vf_spoofchk>(vf[0]).vf, 2u);
    EXPECT_EQ(value<ifla_vf_spoofchk>(vf[0]).setting, 1u);
    EXPECT_EQ(vf[1]->rta_type, IFLA_VF_TRUST);
    EXPECT_EQ(value<ifla_vf_trust>(vf[1]).setting, 0u);
    EXPECT_EQ(vf[2]->rta_type, IFLA_VF_LINK_STATE);
    EXPECT_EQ(value<ifla_vf_link_state>(vf[2]).link_state, (unsigned)IFLA_VF_LINK_STATE_DISABLE);
    EXPECT_EQ(vf[3]->rta_type, IFLA_VF_RSS_QUERY_EN);
    EXPECT_EQ(value<ifla_vf_rss_query_en>(vf[3]).setting, 1u);
    EXPECT_EQ(vf[4]->rta_type, IFLA_VF_MAC);
    // The MAC payload is the whole ifla_vf_mac struct, not just 6 bytes.
    EXPECT_EQ(RTA_PAYLOAD(vf[4]), sizeof(ifla_vf_mac));
    EXPECT_EQ(std::string((const char *)value<ifla_vf_mac>(vf[4]).mac, 6),
              std::string("\x02\0\0\0\0\x09", 6));
    EXPECT_EQ(vf[5]->rta_type, IFLA_VF_IB_NODE_GUID);
    // The colon-separated text is read most significant byte first: "00:11:...:77" gives
    // 0x0011223344556677.
    EXPECT_EQ(value<ifla_vf_guid>(vf[5]).guid, 0x0011223344556677ull);
    EXPECT_EQ(vf[6]->rta_type, IFLA_VF_IB_PORT_GUID);
    // The word that is no VF setting goes back to the generic keywords.
    auto mtu = find(r->attrs, IFLA_MTU);
    ASSERT_NE(mtu, nullptr);
    EXPECT_EQ(value<uint32_t>(mtu), 1400u);
}

TEST(LinkModifyRequest, VfVlanPlainOrList) {
    // One vlan with 802.1Q gives the plain IFLA_VF_VLAN, whose 12-byte payload holds vf, vlan and
    // qos but no protocol.
    auto r = parse({"dev", "x", "vf", "0", "vlan", "5", "qos", "3", "proto", "802.1Q"});
    auto vf = vf_info(*r);
    ASSERT_EQ(vf.size(), 1u);
    EXPECT_EQ(vf[0]->rta_type, IFLA_VF_VLAN);
    EXPECT_EQ(RTA_PAYLOAD(vf[0]), 12u);
    EXPECT_EQ(value<ifla_vf_vlan>(vf[0]).vlan, 5u);
    EXPECT_EQ(value<ifla_vf_vlan>(vf[0]).qos, 3u);

    // A second "vlan" or an 802.1ad protocol switches to IFLA_VF_VLAN_LIST with one 16-byte
    // ifla_vf_vlan_info per vlan. The protocol is kept in network byte order, and a vlan given
    // without "proto" gets 0x8100.
    r = parse({"dev", "x", "vf", "1", "vlan", "5", "proto", "802.1ad", "vlan", "6", "qos", "2"});
    ASSERT_EQ(r->ret, 12);
    vf = vf_info(*r);
    ASSERT_EQ(vf.size(), 1u);
    ASSERT_EQ(vf[0]->rta_type & NLA_TYPE_MASK, IFLA_VF_VLAN_LIST);
    auto infos = children(vf[0]);
    ASSERT_EQ(infos.size(), 2u);
    auto first = value<ifla_vf_vlan_info>(infos[0]);
    EXPECT_EQ(RTA_PAYLOAD(infos[0]), 16u);
    EXPECT_EQ(first.vf, 1u);
    EXPECT_EQ(first.vlan, 5u);
    EXPECT_EQ(ntohs(first.vlan_proto), 0x88A8);
    auto second = value<ifla_vf_vlan_info>(infos[1]);
    EXPECT_EQ(second.vlan, 6u);
    EXPECT_EQ(second.qos, 2u);
    EXPECT_EQ(ntohs(second.vlan_proto), 0x8100);
}

TEST(LinkModifyRequest, VfRateInterfaceWithBothLimits) {
    // Either rate limit gives IFLA_VF_RATE, which holds both limits in one struct.
    auto r = parse({"dev", "x", "vf", "3", "min_tx_rate", "10", "max_tx_rate", "100"});
    auto vf = vf_info(*r);
    ASSERT_EQ(vf.size(), 1u);
    EXPECT_EQ(vf[0]->rta_type, IFLA_VF_RATE);
    auto rate = value<ifla_vf_rate>(vf[0]);
    EXPECT_EQ(rate.vf, 3u);
    EXPECT_EQ(rate.min_tx_rate, 10u);
    EXPECT_EQ(rate.max_tx_rate, 100u);

    // "rate" is the maximum under the rate interface unless max_tx_rate is given.
    r = parse({"dev", "x", "vf", "3", "rate", "50", "min_tx_rate", "5"});
    vf = vf_info(*r);
    ASSERT_EQ(vf.size(), 1u);
    rate = value<ifla_vf_rate>(vf[0]);
    EXPECT_EQ(rate.min_tx_rate, 5u);
    EXPECT_EQ(rate.max_tx_rate, 50u);
}

} // namespace
