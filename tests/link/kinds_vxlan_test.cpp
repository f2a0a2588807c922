// vxlan and geneve: requests decoded attribute by attribute, the refusals a user
// meets, the printers on built attributes, and the kernel's devices (geneve only
// where the kernel has it) with a datagram carried through a vxlan tunnel.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_link.h>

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

// Result of one parse_opt call: its return code, the attributes it left in the request, and the
// stdout/stderr text it printed.
struct parsed {
    int ret;
    std::vector<const rtattr *> attrs;
    captured io;
};

// Runs the kind's parse_opt inside capture so its messages land in p.io instead of the terminal.
// The request's attributes are read only after the call, so they show exactly what the parser
// appended, in order.
parsed parse(link_util &lu, request &q, std::initializer_list<const char *> w) {
    words args(w);
    parsed p{};
    p.io = capture([&] { p.ret = lu.parse_opt(&lu, args.argc(), args.argv(), q.n()); });
    p.attrs = attrs_in(q);
    return p;
}

// A request that creates a link (as "link add" builds it).
request creating() {
    // NLM_F_CREATE with NLM_F_EXCL is what the parsers treat as creation. A bare request stands
    // for a change, and the tests below show that a change gets fewer defaults and no port
    // warning.
    request q;
    q.r.n.nlmsg_flags |= NLM_F_CREATE | NLM_F_EXCL;
    return q;
}

// Used only inside EXPECT_EXIT, where the parser is expected to exit with status 255. Nothing is
// captured here because the death-test regex is matched against the child's stderr, and the return
// value is never reached.
void run_parser(link_util *lu, std::initializer_list<const char *> w) {
    request q = creating();
    words args(w);
    lu->parse_opt(lu, args.argc(), args.argv(), q.n());
}

std::string render(link_util &lu, rta_area *area, bool json_mode) {
    // parse_rtattr fills slots indexed by attribute type up to data_max inclusive, so the table
    // needs data_max + 1 entries. With no area, print_opt gets a null table, which is why
    // tb.data() is not passed in that case.
    std::vector<rtattr *> tb(lu.data_max + 1);
    if (area)
        parse_rtattr(tb.data(), lu.data_max, area->first(), area->len());
    // The printer runs between new_json_obj and delete_json_obj inside one open object. The same
    // code path therefore yields plain text when json_mode is false and a JSON object when it is
    // true. Only stdout is returned.
    return capture([&] {
               new_json_obj(json_mode);
               open_json_object(nullptr);
               lu.print_opt(&lu, stdout, area ? tb.data() : nullptr);
               close_json_object();
               delete_json_obj();
           })
        .out;
}

std::vector<int> types_of(const std::vector<const rtattr *> &attrs) {
    std::vector<int> t;
    // Masking with NLA_TYPE_MASK drops the nested and byte-order flag bits, so the result can be
    // compared against plain IFLA_* numbers.
    for (auto *a : attrs)
        t.push_back(a->rta_type & NLA_TYPE_MASK);
    return t;
}

// Exact stderr text for a vxlan creation without dstport. The kernel test below expects the same
// text, and 'dstport 0' suppresses it.
const char port_warning[] = "vxlan: destination port not specified\n"
                            "Will use Linux kernel default (non-standard value)\n"
                            "Use 'dstport 4789' to get the IANA assigned value\n"
                            "Use 'dstport 0' to get default and quiet this message\n";

// 16777215 is 2^24 - 1, the largest id accepted; the death test refuses 16777216. The expected
// order shows that options named on the command line come first, then id, group (remote is carried
// as IFLA_VXLAN_GROUP), learning and port are appended at the end.
TEST(KindsVxlanParse, CreationSendsWhatWasGivenThenIdAddressLearningPort) {
    request q = creating();
    auto p = parse(vxlan_link_util, q,
                   {"vni",        "16777215",  "remote",  "10.0.0.2",  "local",     "10.0.0.1",
                    "ttl",        "inherit",   "tos",     "inherit",   "ageing",    "none",
                    "maxaddress", "unlimited", "srcport", "1000",      "2000",      "dstport",
                    "4789",       "noproxy",   "rsc",     "noudpcsum", "remcsumrx", "gbp"});
    ASSERT_EQ(p.ret, 0) << p.io.err;
    EXPECT_EQ(p.io.err, "");
    EXPECT_EQ(
        types_of(p.attrs),
        (std::vector<int>{IFLA_VXLAN_LOCAL, IFLA_VXLAN_TTL, IFLA_VXLAN_TOS, IFLA_VXLAN_AGEING,
                          IFLA_VXLAN_LIMIT, IFLA_VXLAN_PORT_RANGE, IFLA_VXLAN_PROXY, IFLA_VXLAN_RSC,
                          IFLA_VXLAN_UDP_CSUM, IFLA_VXLAN_REMCSUM_RX, IFLA_VXLAN_GBP, IFLA_VXLAN_ID,
                          IFLA_VXLAN_GROUP, IFLA_VXLAN_LEARNING, IFLA_VXLAN_PORT}));
    EXPECT_EQ(bytes(p.attrs[0]), std::string("\x0a\x00\x00\x01", 4));
    // "ttl inherit" is encoded as 0 and "tos inherit" as 1. "ageing none" and "maxaddress
    // unlimited" are both encoded as 0.
    EXPECT_EQ(value<uint8_t>(p.attrs[1]), 0);
    EXPECT_EQ(value<uint8_t>(p.attrs[2]), 1);
    EXPECT_EQ(value<uint32_t>(p.attrs[3]), 0u);
    EXPECT_EQ(value<uint32_t>(p.attrs[4]), 0u);
    // The port range is two 16-bit ports in network order, hence ntohs on each field.
    auto range = value<ifla_vxlan_port_range>(p.attrs[5]);
    EXPECT_EQ(ntohs(range.low), 1000);
    EXPECT_EQ(ntohs(range.high), 2000);
    EXPECT_EQ(value<uint8_t>(p.attrs[6]), 0);
    EXPECT_EQ(value<uint8_t>(p.attrs[7]), 1);
    EXPECT_EQ(value<uint8_t>(p.attrs[8]), 0);
    EXPECT_EQ(value<uint8_t>(p.attrs[9]), 1);
    // gbp is a flag attribute with an empty payload.
    EXPECT_EQ(RTA_PAYLOAD(p.attrs[10]), 0u);
    EXPECT_EQ(value<uint32_t>(p.attrs[11]), 16777215u);
    EXPECT_EQ(bytes(p.attrs[12]), std::string("\x0a\x00\x00\x02", 4));
    EXPECT_EQ(value<uint8_t>(p.attrs[13]), 1);
    EXPECT_EQ(ntohs(value<uint16_t>(p.attrs[14])), 4789);
}

TEST(KindsVxlanParse, PortWarningsFamiliesGpeAndChanges) {
    // Creation without dstport warns; the address family decides the empty group.
    request q = creating();
    // preferred_family is a global that decides the family of the all-zero group when no address
    // is given. It is reset right after each parse so it cannot leak into later tests.
    preferred_family = AF_INET;
    auto p = parse(vxlan_link_util, q, {"id", "5", "dev", "lo"});
    preferred_family = AF_UNSPEC;
    ASSERT_EQ(p.ret, 0);
    // Creation without dstport prints the warning but still succeeds, and no IFLA_VXLAN_PORT is
    // sent. "dev lo" becomes IFLA_VXLAN_LINK.
    EXPECT_EQ(p.io.err, port_warning);
    EXPECT_EQ(types_of(p.attrs), (std::vector<int>{IFLA_VXLAN_ID, IFLA_VXLAN_GROUP, IFLA_VXLAN_LINK,
                                                   IFLA_VXLAN_LEARNING}));
    EXPECT_EQ(value<uint32_t>(p.attrs[1]), 0u);

    request q6 = creating();
    preferred_family = AF_INET6;
    // With AF_INET6 the empty group becomes GROUP6 with 16 zero bytes. "dstport 0" quiets the
    // warning and, as the list shows, sends no port attribute at all.
    p = parse(vxlan_link_util, q6, {"id", "5", "dstport", "0"});
    preferred_family = AF_UNSPEC;
    EXPECT_EQ(p.io.err, "");
    EXPECT_EQ(types_of(p.attrs),
              (std::vector<int>{IFLA_VXLAN_ID, IFLA_VXLAN_GROUP6, IFLA_VXLAN_LEARNING}));
    EXPECT_EQ(bytes(p.attrs[1]), std::string(16, '\0'));

    request qg = creating();
    // A multicast IPv6 group is accepted here because dev is given. With gpe and no dstport, port
    // 4790 is sent, and no warning is printed.
    p = parse(vxlan_link_util, qg, {"id", "5", "gpe", "group", "ff05::1", "dev", "lo"});
    ASSERT_EQ(p.ret, 0);
    EXPECT_EQ(p.io.err, "");
    EXPECT_EQ(types_of(p.attrs),
              (std::vector<int>{IFLA_VXLAN_GPE, IFLA_VXLAN_ID, IFLA_VXLAN_GROUP6, IFLA_VXLAN_LINK,
                                IFLA_VXLAN_LEARNING, IFLA_VXLAN_PORT}));
    EXPECT_EQ(ntohs(value<uint16_t>(p.attrs[5])), 4790);

    // A change sends no learning and no warning, but still needs an id.
    request qc;
    // In a change request, "srcport 0 0" sends no range, and no learning, group or port defaults
    // are added; only the named ttl and the id remain.
    p = parse(vxlan_link_util, qc, {"id", "5", "ttl", "10", "srcport", "0", "0"});
    ASSERT_EQ(p.ret, 0);
    EXPECT_EQ(p.io.err, "");
    EXPECT_EQ(types_of(p.attrs), (std::vector<int>{IFLA_VXLAN_TTL, IFLA_VXLAN_ID}));
    request qc2;
    p = parse(vxlan_link_util, qc2, {"ttl", "10"});
    EXPECT_EQ(p.ret, -1);
    EXPECT_EQ(p.io.err, "vxlan: missing virtual network identifier\n");

    // external: metadata mode with id 0; label in network order.
    request qe = creating();
    // external sends COLLECT_METADATA = 1 and forces id 0. The label 0xfffff is the largest 20-bit
    // value and is sent in network order, hence ntohl.
    p = parse(vxlan_link_util, qe, {"external", "label", "0xfffff", "dstport", "0"});
    ASSERT_EQ(p.ret, 0);
    EXPECT_EQ(types_of(p.attrs), (std::vector<int>{IFLA_VXLAN_COLLECT_METADATA, IFLA_VXLAN_LABEL,
                                                   IFLA_VXLAN_ID, IFLA_VXLAN_LEARNING}));
    EXPECT_EQ(value<uint8_t>(p.attrs[0]), 1);
    EXPECT_EQ(ntohl(value<uint32_t>(p.attrs[1])), 0xfffffu);
    EXPECT_EQ(value<uint32_t>(p.attrs[2]), 0u);
}

// These refusals return -1 with a message on stderr instead of exiting. Each case uses a fresh
// creating request so no attributes carry over between cases.
TEST(KindsVxlanParse, RefusalsThatReturn) {
    const struct {
        std::initializer_list<const char *> words;
        std::string err;
    } cases[] = {
        {{"id", "5", "group", "239.1.1.1"}, "vxlan: 'group' requires 'dev' to be specified\n"},
        {{"id", "5", "remote", "10.0.0.2", "group", "239.1.1.1"},
         "vxlan: both group and remote cannot be specified\n"},
        {{"id", "5", "group", "239.1.1.1", "remote", "10.0.0.2"},
         "vxlan: both group and remote cannot be specified\n"},
        {{"id", "5", "remote", "10.0.0.300"}, "Invalid address \"10.0.0.300\"\n"},
        {{"id", "5", "local", "nonsense"}, "Invalid address \"nonsense\"\n"},
        {{"id", "5", "external"}, "vxlan: both 'external' and vni cannot be specified\n"},
        {{"dstport", "0"}, "vxlan: missing virtual network identifier\n"},
    };
    for (const auto &c : cases) {
        request q = creating();
        auto p = parse(vxlan_link_util, q, c.words);
        EXPECT_EQ(p.ret, -1) << c.err;
        EXPECT_EQ(p.io.err, c.err);
    }
    request q = creating();
    auto p = parse(vxlan_link_util, q, {"id", "5", "bogus"});
    EXPECT_EQ(p.ret, -1);
    // rfind with position 0 checks only that stderr starts with the complaint and the first usage
    // line; the rest of the usage text is not pinned.
    EXPECT_EQ(p.io.err.rfind("vxlan: unknown command \"bogus\"?\nUsage: ... vxlan id VNI\n", 0),
              0u);
}

// Each of these errors exits with status 255. The anchored regexes require stderr to be exactly
// the one message.
TEST(KindsVxlanParseDeathTest, RangesClassesAndDuplicates) {
    link_util *lu = &vxlan_link_util;
    const struct {
        std::initializer_list<const char *> words;
        const char *err;
    } cases[] = {
        {{"id", "16777216"}, "^Error: argument \"16777216\" is wrong: invalid id\n$"},
        {{"id", "5", "remote", "239.1.1.1"},
         "^Error: argument \"239.1.1.1\" is wrong: invalid remote address\n$"},
        {{"id", "5", "group", "10.0.0.1"},
         "^Error: argument \"10.0.0.1\" is wrong: invalid group address\n$"},
        {{"id", "5", "local", "ff02::1"},
         "^Error: argument \"ff02::1\" is wrong: invalid local address\n$"},
        {{"id", "5", "learning", "nolearning"},
         "^Error: either \"nolearning\" is duplicate, or \"nolearning\" is a garbage.\n$"},
        {{"id", "5", "vni", "6"}, "^Error: either \"id\" is duplicate, or \"6\" is a garbage.\n$"},
        {{"id", "5", "ttl", "256"}, "^Error: argument \"256\" is wrong: TTL must be <= 255\n$"},
        {{"id", "5", "flowlabel", "1048576"},
         "^Error: argument \"1048576\" is wrong: invalid flowlabel\n$"},
        {{"id", "5", "srcport", "1"}, "^Command line is not complete. Try option \"help\"\n$"},
        {{"id", "5", "dstport", "65536"}, "^Error: argument \"65536\" is wrong: dst port\n$"},
    };
    for (const auto &c : cases)
        EXPECT_EXIT(run_parser(lu, c.words), testing::ExitedWithCode(255), c.err);
    // A dev name that does not resolve to an interface also exits with 255.
    EXPECT_EXIT(run_parser(lu, {"id", "5", "dev", "nonesuch0"}), testing::ExitedWithCode(255),
                "^Cannot find device \"nonesuch0\"\n$");

    // geneve shares the id limit, the unicast-remote rule and the duplicate check on paired
    // switches.
    lu = &geneve_link_util;
    EXPECT_EXIT(run_parser(lu, {"id", "16777216"}), testing::ExitedWithCode(255),
                "^Error: argument \"16777216\" is wrong: invalid id\n$");
    EXPECT_EXIT(run_parser(lu, {"id", "1", "remote", "ff02::1"}), testing::ExitedWithCode(255),
                "^Error: argument \"ff02::1\" is wrong: invalid remote address\n$");
    EXPECT_EXIT(run_parser(lu, {"id", "1", "udpcsum", "noudpcsum"}), testing::ExitedWithCode(255),
                "^Error: either \"noudpcsum\" is duplicate, or \"noudpcsum\" is a garbage.\n$");
}

TEST(KindsGeneveParse, CreationAlwaysSendsLabelTtlTosAndChangesOnlyWhatWasGiven) {
    // Unlike vxlan, geneve emits attributes in a fixed order: id, remote, then label, ttl and tos,
    // which creation always sends with a label of 0 by default. Any remaining options follow after
    // these.
    request q = creating();
    auto p = parse(geneve_link_util, q, {"id", "7", "remote", "10.0.0.1"});
    ASSERT_EQ(p.ret, 0) << p.io.err;
    EXPECT_EQ(types_of(p.attrs),
              (std::vector<int>{IFLA_GENEVE_ID, IFLA_GENEVE_REMOTE, IFLA_GENEVE_LABEL,
                                IFLA_GENEVE_TTL, IFLA_GENEVE_TOS}));
    EXPECT_EQ(value<uint32_t>(p.attrs[0]), 7u);
    EXPECT_EQ(bytes(p.attrs[1]), std::string("\x0a\x00\x00\x01", 4));
    EXPECT_EQ(value<uint32_t>(p.attrs[2]), 0u);

    request q6 = creating();
    // Here label, ttl and tos are given out of that order, yet they still come out as LABEL, TTL,
    // TOS. An IPv6 remote uses REMOTE6 with 16 bytes.
    p = parse(geneve_link_util, q6,
              {"vni", "9", "remote", "2001:db8::1", "ttl", "64", "tos", "inherit", "label",
               "0x12345", "dstport", "6081", "noudpcsum", "udp6zerocsumtx", "noudp6zerocsumrx"});
    ASSERT_EQ(p.ret, 0) << p.io.err;
    EXPECT_EQ(
        types_of(p.attrs),
        (std::vector<int>{IFLA_GENEVE_ID, IFLA_GENEVE_REMOTE6, IFLA_GENEVE_LABEL, IFLA_GENEVE_TTL,
                          IFLA_GENEVE_TOS, IFLA_GENEVE_PORT, IFLA_GENEVE_UDP_CSUM,
                          IFLA_GENEVE_UDP_ZERO_CSUM6_TX, IFLA_GENEVE_UDP_ZERO_CSUM6_RX}));
    EXPECT_EQ(RTA_PAYLOAD(p.attrs[1]), 16u);
    EXPECT_EQ(ntohl(value<uint32_t>(p.attrs[2])), 0x12345u);
    EXPECT_EQ(value<uint8_t>(p.attrs[3]), 64);
    EXPECT_EQ(value<uint8_t>(p.attrs[4]), 1);
    EXPECT_EQ(ntohs(value<uint16_t>(p.attrs[5])), 6081);
    EXPECT_EQ(value<uint8_t>(p.attrs[6]), 0);
    EXPECT_EQ(value<uint8_t>(p.attrs[7]), 1);
    EXPECT_EQ(value<uint8_t>(p.attrs[8]), 0);

    request qc;
    // A change sends only the id and what was named; label, ttl and tos defaults are not added.
    p = parse(geneve_link_util, qc, {"id", "7", "ttl", "3"});
    ASSERT_EQ(p.ret, 0);
    EXPECT_EQ(types_of(p.attrs), (std::vector<int>{IFLA_GENEVE_ID, IFLA_GENEVE_TTL}));

    request qe = creating();
    // external alone is enough for creation: id 0, the three defaults, then COLLECT_METADATA, and
    // no remote is required.
    p = parse(geneve_link_util, qe, {"external"});
    ASSERT_EQ(p.ret, 0);
    EXPECT_EQ(types_of(p.attrs),
              (std::vector<int>{IFLA_GENEVE_ID, IFLA_GENEVE_LABEL, IFLA_GENEVE_TTL, IFLA_GENEVE_TOS,
                                IFLA_GENEVE_COLLECT_METADATA}));

    // Creation with neither remote nor external is refused, and so is external with an id. Without
    // an id even a change-free ttl is refused.
    const struct {
        std::initializer_list<const char *> words;
        std::string err;
    } refusals[] = {
        {{"id", "7"}, "geneve: remote link partner not specified\n"},
        {{"id", "7", "external"}, "geneve: both 'external' and vni cannot be specified\n"},
        {{"ttl", "1"}, "geneve: missing virtual network identifier\n"},
        {{"id", "7", "remote", "bogus"}, "Invalid address \"bogus\"\n"},
    };
    for (const auto &c : refusals) {
        request r = creating();
        p = parse(geneve_link_util, r, c.words);
        EXPECT_EQ(p.ret, -1);
        EXPECT_EQ(p.io.err, c.err);
    }
}

// Builds the attributes by hand, as the kernel would report them, to pin the printer's wording and
// order.
TEST(KindsVxlanPrint, AddressesSwitchesAndShortAttributes) {
    rta_area a;
    a.attr_u32(IFLA_VXLAN_ID, 42);
    const unsigned char group[4] = {239, 1, 1, 1};
    a.attr(IFLA_VXLAN_GROUP, group, 4);
    const unsigned char local[4] = {10, 0, 0, 1};
    a.attr(IFLA_VXLAN_LOCAL, local, 4);
    a.attr_u32(IFLA_VXLAN_LINK, 1);
    ifla_vxlan_port_range r{htons(1000), htons(2000)};
    a.attr(IFLA_VXLAN_PORT_RANGE, &r, sizeof(r));
    uint16_t port = htons(4789);
    a.attr(IFLA_VXLAN_PORT, &port, 2);
    uint8_t zero = 0, one = 1, ttl = 64;
    a.attr(IFLA_VXLAN_LEARNING, &zero, 1);
    a.attr(IFLA_VXLAN_PROXY, &one, 1);
    a.attr(IFLA_VXLAN_RSC, &zero, 1);
    a.attr(IFLA_VXLAN_TOS, &one, 1);
    a.attr(IFLA_VXLAN_TTL, &ttl, 1);
    a.attr_u32(IFLA_VXLAN_LABEL, htonl(0x12345));
    a.attr_u32(IFLA_VXLAN_AGEING, 0);
    a.attr_u32(IFLA_VXLAN_LIMIT, 10);
    a.attr(IFLA_VXLAN_UDP_CSUM, &zero, 1);
    a.attr(IFLA_VXLAN_UDP_ZERO_CSUM6_TX, &one, 1);
    a.attr(IFLA_VXLAN_REMCSUM_TX, &one, 1);
    a.attr(IFLA_VXLAN_COLLECT_METADATA, &one, 1);
    a.attr(IFLA_VXLAN_GBP);
    // In text, LINK 1 prints as "dev lo", ageing 0 as "ageing none", tos 1 as "tos inherit", and
    // the label in hex. Switches stored as 0 print their "no" form, while rsc 0 prints nothing.
    EXPECT_EQ(render(vxlan_link_util, &a, false),
              "id 42 group 239.1.1.1 local 10.0.0.1 dev lo srcport 1000 2000 dstport 4789 "
              "nolearning proxy tos inherit ttl 64 flowlabel 0x12345 ageing none maxaddr 10 "
              "noudpcsum udp6zerocsumtx remcsumtx external gbp ");
    // In JSON, the false switches appear as False and rsc is absent altogether. tos and label are
    // hex strings, and the port range becomes a low/high object.
    EXPECT_EQ(json_eval(render(vxlan_link_util, &a, true),
                        "d[0]['group'], d[0]['link'], d[0]['port_range'], d[0]['learning'], "
                        "d[0]['tos'], d[0]['label'], d[0]['ageing'], d[0]['udp_csum'], "
                        "d[0]['gbp'], 'rsc' in d[0]"),
              "239.1.1.1 lo {'low': 1000, 'high': 2000} False 0x1 0x12345 0 False True False");

    // IPv6 remote; short attributes are skipped, a short id prints nothing at all.
    rta_area b;
    b.attr_u32(IFLA_VXLAN_ID, 7);
    in6_addr remote{};
    inet_pton(AF_INET6, "2001:db8::2", &remote);
    b.attr(IFLA_VXLAN_GROUP6, &remote, 16);
    // These attributes are deliberately shorter than their types: LOCAL6 has 8 bytes, the port
    // range 2, and ageing 1. The printer skips each one rather than reading past its payload.
    b.attr(IFLA_VXLAN_LOCAL6, &remote, 8);
    b.attr(IFLA_VXLAN_PORT_RANGE, &port, 2);
    b.attr(IFLA_VXLAN_TTL, &zero, 1);
    b.attr(IFLA_VXLAN_AGEING, &ttl, 1);
    // A unicast GROUP6 prints as "remote". ttl 0 is left out of the text but still appears in JSON
    // as 0.
    EXPECT_EQ(render(vxlan_link_util, &b, false), "id 7 remote 2001:db8::2 ");
    EXPECT_EQ(json_eval(render(vxlan_link_util, &b, true), "d[0]"),
              "{'id': 7, 'remote6': '2001:db8::2', 'ttl': 0}");
    rta_area c;
    // A 2-byte id makes the printer emit nothing, even though the group after it is well formed.
    c.attr(IFLA_VXLAN_ID, &port, 2);
    c.attr(IFLA_VXLAN_GROUP, group, 4);
    EXPECT_EQ(render(vxlan_link_util, &c, false), "");
}

TEST(KindsGenevePrint, RemotesTosAndCsums) {
    rta_area a;
    a.attr_u32(IFLA_GENEVE_ID, 7);
    const unsigned char remote[4] = {10, 0, 0, 1};
    a.attr(IFLA_GENEVE_REMOTE, remote, 4);
    uint8_t one = 1, zero = 0, ttl = 9;
    a.attr(IFLA_GENEVE_TTL, &ttl, 1);
    a.attr(IFLA_GENEVE_TOS, &one, 1);
    a.attr_u32(IFLA_GENEVE_LABEL, htonl(5));
    uint16_t port = htons(6081);
    a.attr(IFLA_GENEVE_PORT, &port, 2);
    // An empty COLLECT_METADATA prints as "external". UDP_CSUM 1 prints as udpcsum and
    // ZERO_CSUM6_RX 0 as noudp6zerocsumrx.
    a.attr(IFLA_GENEVE_COLLECT_METADATA);
    a.attr(IFLA_GENEVE_UDP_CSUM, &one, 1);
    a.attr(IFLA_GENEVE_UDP_ZERO_CSUM6_RX, &zero, 1);
    EXPECT_EQ(render(geneve_link_util, &a, false),
              "id 7 remote 10.0.0.1 ttl 9 tos inherit flowlabel 0x5 dstport 6081 external udpcsum "
              "noudp6zerocsumrx ");
    EXPECT_EQ(json_eval(render(geneve_link_util, &a, true),
                        "d[0]['remote'], d[0]['tos'], d[0]['collect_metadata'], "
                        "d[0]['udp_zero_csum6_rx']"),
              "10.0.0.1 0x1 True False");

    rta_area m;
    m.attr_u32(IFLA_GENEVE_ID, 8);
    in6_addr mc{};
    inet_pton(AF_INET6, "ff05::2", &mc);
    // A multicast REMOTE6 is not printed as a remote, so only the id and the hex tos 0x10 appear.
    m.attr(IFLA_GENEVE_REMOTE6, &mc, 16);
    uint8_t tos = 0x10;
    m.attr(IFLA_GENEVE_TOS, &tos, 1);
    EXPECT_EQ(render(geneve_link_util, &m, false), "id 8 tos 0x10 ");
}

class VxlanKernel : public KindKernel {};

TEST_F(VxlanKernel, CreateReadBackAndChangeOnlyTheNamedSetting) {
    // The veth end u0 serves as the dev that a multicast group requires.
    ok({"link", "add", "u0", "type", "veth", "peer", "name", "u1"});
    run_result r =
        run_zn({"link",  "add",       "vx0",     "type",    "vxlan",      "id",       "42",
                "group", "239.1.1.1", "dev",     "u0",      "local",      "10.0.0.1", "ttl",
                "10",    "tos",       "inherit", "srcport", "1000",       "2000",     "nolearning",
                "proxy", "l2miss",    "ageing",  "120",     "maxaddress", "50",       "noudpcsum"});
    // The creation succeeds with the port warning. The read-back shows the kernel's default port,
    // 8472.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, port_warning);
    // 1 is the Ethernet ARP hardware type.
    EXPECT_EQ(sys("vx0", "type"), "1");
    std::string line = details("vx0");
    EXPECT_EQ(line.rfind("    vxlan id 42 group 239.1.1.1 local 10.0.0.1 dev u0 srcport 1000 2000 "
                         "dstport 8472 nolearning proxy l2miss tos inherit ttl 10 ageing 120 "
                         "maxaddr 50 noudpcsum ",
                         0),
              0u)
        << line;
    EXPECT_EQ(shown("vx0", "d[0]['linkinfo']['info_kind'], d[0]['linkinfo']['info_data']['id'], "
                           "d[0]['linkinfo']['info_data']['group'], "
                           "d[0]['linkinfo']['info_data']['learning'], "
                           "d[0]['linkinfo']['info_data']['ttl'], "
                           "d[0]['linkinfo']['info_data']['port']"),
              "vxlan 42 239.1.1.1 False 10 8472");

    // The change names only ttl, and every other setting read back stays as it was created.
    ok({"link", "set", "vx0", "type", "vxlan", "id", "42", "ttl", "20"});
    line = details("vx0");
    EXPECT_EQ(line.rfind("    vxlan id 42 group 239.1.1.1 local 10.0.0.1 dev u0 srcport 1000 2000 "
                         "dstport 8472 nolearning proxy l2miss tos inherit ttl 20 ageing 120 ",
                         0),
              0u)
        << line;

    // The kernel refuses a change of the identifier; the device keeps its own.
    r = run_zn({"link", "set", "vx0", "type", "vxlan", "id", "43"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(details("vx0").find(" id 42 "), std::string::npos);

    // An external device with dstport 0 is created without any warning.
    r = run_zn({"link", "add", "vx1", "type", "vxlan", "external", "dstport", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(details("vx1").find(" external "), std::string::npos);
}

TEST_F(VxlanKernel, UserErrorsChangeNothing) {
    // Status 1 marks refusals returned by the parser, and 255 marks those that exit directly.
    // Every case stops before the kernel sees a request, which the final access check confirms:
    // vx9 never appears.
    const struct {
        std::vector<std::string> words;
        int status;
        std::string err;
    } cases[] = {
        {{"id", "16777216"}, 255, "Error: argument \"16777216\" is wrong: invalid id\n"},
        {{"id", "5", "group", "239.1.1.1"}, 1, "vxlan: 'group' requires 'dev' to be specified\n"},
        {{"id", "5", "remote", "239.1.1.1"},
         255,
         "Error: argument \"239.1.1.1\" is wrong: invalid remote address\n"},
        {{"id", "5", "remote", "10.0.0.2", "group", "239.1.1.1"},
         1,
         "vxlan: both group and remote cannot be specified\n"},
        {{"id", "5", "learning", "nolearning"},
         255,
         "Error: either \"nolearning\" is duplicate, or \"nolearning\" is a garbage.\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"link", "add", "vx9", "type", "vxlan"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        run_result r = run_zn(args);
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(access("/sys/class/net/vx9", F_OK), -1);
}

TEST_F(VxlanKernel, CarriesADatagramBetweenTwoNamespaces) {
    other_netns peer;
    ASSERT_GE(peer.fd(), 0);
    ok({"link", "add", "u0", "type", "veth", "peer", "name", "u1"});
    ok({"link", "set", "u1", "netns", std::to_string(peer.pid())});
    ok({"address", "add", "10.9.0.1/24", "dev", "u0"});
    ok({"link", "set", "u0", "up"});
    ok_in(peer, {"address", "add", "10.9.0.2/24", "dev", "u1"});
    ok_in(peer, {"link", "set", "u1", "up"});

    ok({"link", "add", "vx0", "type", "vxlan", "id", "77", "remote", "10.9.0.2", "local",
        "10.9.0.1", "dev", "u0", "dstport", "4789"});
    ok({"address", "add", "192.0.2.1/24", "dev", "vx0"});
    ok({"link", "set", "vx0", "up"});
    ok_in(peer, {"link", "add", "vx0", "type", "vxlan", "id", "77", "remote", "10.9.0.1", "local",
                 "10.9.0.2", "dev", "u1", "dstport", "4789"});
    ok_in(peer, {"address", "add", "192.0.2.2/24", "dev", "vx0"});
    ok_in(peer, {"link", "set", "vx0", "up"});

    EXPECT_EQ(kinds_test::datagram_across(-1, peer.fd(), "192.0.2.2", 40600), "through the kind");
    // It went through the tunnel: the underlay device sent encapsulated packets.
    EXPECT_GT(std::stoul(sys("vx0", "statistics/tx_packets")), 0u);
    EXPECT_GT(std::stoul(sys("u0", "statistics/tx_packets")), 0u);
}

TEST_F(VxlanKernel, GeneveWhereTheKernelHasIt) {
    // The test is skipped when the running kernel lacks the geneve kind.
    SKIP_UNLESS_LINK_KIND("geneve");
    ok({"link", "add", "gn0", "type", "geneve", "id", "7", "remote", "10.0.0.1", "ttl", "9", "tos",
        "inherit", "dstport", "6081", "noudpcsum"});
    std::string line = details("gn0");
    EXPECT_EQ(line.rfind("    geneve id 7 remote 10.0.0.1 ttl 9 tos inherit dstport 6081 "
                         "noudpcsum ",
                         0),
              0u)
        << line;
    // Only ttl changes: the remote and "tos inherit" are kept, and JSON shows 12 and udp_csum
    // False.
    ok({"link", "set", "gn0", "type", "geneve", "id", "7", "ttl", "12"});
    EXPECT_EQ(details("gn0").rfind("    geneve id 7 remote 10.0.0.1 ttl 12 tos inherit ", 0), 0u);
    EXPECT_EQ(shown("gn0", "d[0]['linkinfo']['info_data']['ttl'], "
                           "d[0]['linkinfo']['info_data']['udp_csum']"),
              "12 False");
    // Without a remote, the parser refuses with status 1 before any request reaches the kernel.
    run_result r = run_zn({"link", "add", "gn1", "type", "geneve", "id", "8"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "geneve: remote link partner not specified\n");
}

} // namespace
