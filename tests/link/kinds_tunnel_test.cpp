// The IP tunnel kinds (gre, gretap, erspan, ip6gre, ip6gretap, ip6tnl, ipip, sit, vti,
// vti6): requests decoded attribute by attribute, printers on built attributes, the
// kernel's tunnels where it has them, and the refusal to change a link whose current
// settings cannot be read.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_link.h>
#include <linux/if_tunnel.h>
#include <linux/ip6_tunnel.h>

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

// Holds one parser run: the parser's return value, the attributes it appended after the ifinfomsg
// header, and everything it wrote to stdout and stderr. The attribute pointers refer to parse's
// function-static copies, not to the request, which no longer exists by then.
struct parsed {
    int ret;
    std::vector<const rtattr *> attrs;
    captured io;
};

// Builds the request that a link add starts with: create and exclusive are set on top of the plain
// request. Passing create=false to parse leaves them off, which the tests use to model a change of
// an existing link.
request creating() {
    request q;
    q.r.n.nlmsg_flags |= NLM_F_CREATE | NLM_F_EXCL;
    return q;
}

// Runs the kind's parse_opt on a fresh request while capturing output, so the refusals that only
// return can be checked through io. The attribute area is copied into a static store and decoded
// from that copy, because q is destroyed on return. A parser that fails before appending anything
// leaves attrs empty.
parsed parse(link_util &lu, std::initializer_list<const char *> w, bool create = true) {
    request q = create ? creating() : request();
    words args(w);
    parsed p{};
    // p.ret is written inside the lambda. A parser that exits the process never gets back here, so
    // refusals that exit are covered by run_parser and the death test instead.
    p.io = capture([&] { p.ret = lu.parse_opt(&lu, args.argc(), args.argv(), q.n()); });
    // The request outlives this function only through copies of its attributes.
    static std::vector<std::string> keep;
    keep.emplace_back(q.attrs(), (size_t)q.attrs_len());
    p.attrs = attrs_in(keep.back().data(), (int)keep.back().size());
    return p;
}

// Used only under EXPECT_EXIT. It has no capture, so the parser's stderr reaches the death test's
// regular expression unchanged, and its return value is ignored because each case is expected to
// exit with 255.
void run_parser(link_util *lu, std::initializer_list<const char *> w) {
    request q = creating();
    words args(w);
    lu->parse_opt(lu, args.argc(), args.argv(), q.n());
}

// Runs the kind's printer the way link show would: parse_rtattr indexes the area by attribute type
// up to data_max, and print_opt reads that table. A null area hands the printer a null table. The
// JSON wrapper is what lets json_eval read the JSON output as d[0].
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

// Masks each type with NLA_TYPE_MASK so that flag bits on a type, such as the nested bit, do not
// spoil the comparison with the IFLA_* constants.
std::vector<int> types_of(const std::vector<const rtattr *> &attrs) {
    std::vector<int> t;
    for (auto *a : attrs)
        t.push_back(a->rta_type & NLA_TYPE_MASK);
    return t;
}

// Gives the four bytes in network order, which is how address and dotted-key attributes hold them.
// Text that inet_pton rejects leaves the zero-initialised address, giving four zero bytes.
std::string ip4(const char *s) {
    in_addr a{};
    inet_pton(AF_INET, s, &a);
    return std::string((const char *)&a, 4);
}

// The IPv6 counterpart of ip4: sixteen bytes in network order, all zero when the text is not an
// address.
std::string ip6(const char *s) {
    in6_addr a{};
    inet_pton(AF_INET6, s, &a);
    return std::string((const char *)&a, 16);
}

// ---- requests ----

TEST(KindsGreParse, EveryWordIntoTheCompleteSettings) {
    // Feeds every gre word at once. The parser emits attributes in its own fixed order, whatever
    // order the words come in, so the assertions below address attributes by position.
    auto p = parse(gre_link_util, {"remote",
                                   "10.0.0.2",
                                   "local",
                                   "10.0.0.1",
                                   "key",
                                   "1.2.3.4",
                                   "ttl",
                                   "10",
                                   "tos",
                                   "0x10",
                                   "seq",
                                   "icsum",
                                   "nopmtudisc",
                                   "dev",
                                   "lo",
                                   "fwmark",
                                   "0x10",
                                   "erspan",
                                   "1048575",
                                   "encap",
                                   "fou",
                                   "encap-sport",
                                   "auto",
                                   "encap-dport",
                                   "5555",
                                   "encap-csum",
                                   "encap-udp6-csum",
                                   "noencap-udp6-csum",
                                   "encap-remcsum",
                                   "ignore-df"});
    ASSERT_EQ(p.ret, 0) << p.io.err;
    // Key, flag, address and path-MTU attributes come before link, TTL, TOS and mark. The
    // encapsulation block is always four attributes: type, flags, sport and dport.
    EXPECT_EQ(types_of(p.attrs),
              (std::vector<int>{IFLA_GRE_IKEY, IFLA_GRE_OKEY, IFLA_GRE_IFLAGS, IFLA_GRE_OFLAGS,
                                IFLA_GRE_LOCAL, IFLA_GRE_REMOTE, IFLA_GRE_PMTUDISC, IFLA_GRE_LINK,
                                IFLA_GRE_TTL, IFLA_GRE_TOS, IFLA_GRE_FWMARK, IFLA_GRE_ERSPAN_INDEX,
                                IFLA_GRE_ENCAP_TYPE, IFLA_GRE_ENCAP_FLAGS, IFLA_GRE_ENCAP_SPORT,
                                IFLA_GRE_ENCAP_DPORT, IFLA_GRE_IGNORE_DF}));
    EXPECT_EQ(bytes(p.attrs[0]), ip4("1.2.3.4"));
    EXPECT_EQ(bytes(p.attrs[1]), ip4("1.2.3.4"));
    // "key" sets GRE_KEY on both directions and "seq" sets GRE_SEQ on both, while "icsum" adds
    // GRE_CSUM to the input flags only. So iflags is KEY|SEQ|CSUM and oflags is KEY|SEQ.
    EXPECT_EQ(value<uint16_t>(p.attrs[2]), GRE_KEY | GRE_SEQ | GRE_CSUM);
    EXPECT_EQ(value<uint16_t>(p.attrs[3]), GRE_KEY | GRE_SEQ);
    EXPECT_EQ(bytes(p.attrs[4]), ip4("10.0.0.1"));
    EXPECT_EQ(bytes(p.attrs[5]), ip4("10.0.0.2"));
    // "nopmtudisc" sends 0. The device "lo" resolves to interface index 1, which appears as the
    // link attribute.
    EXPECT_EQ(value<uint8_t>(p.attrs[6]), 0);
    EXPECT_EQ(value<uint32_t>(p.attrs[7]), 1u);
    EXPECT_EQ(value<uint8_t>(p.attrs[8]), 10);
    EXPECT_EQ(value<uint8_t>(p.attrs[9]), 0x10);
    EXPECT_EQ(value<uint32_t>(p.attrs[10]), 0x10u);
    EXPECT_EQ(value<uint32_t>(p.attrs[11]), 1048575u);
    // The encapsulation flags are traced word by word: encap-csum sets CSUM, encap-udp6-csum sets
    // CSUM6, noencap-udp6-csum clears CSUM6 again, and encap-remcsum sets REMCSUM. The result is
    // CSUM|REMCSUM.
    EXPECT_EQ(value<uint16_t>(p.attrs[12]), TUNNEL_ENCAP_FOU);
    EXPECT_EQ(value<uint16_t>(p.attrs[13]), TUNNEL_ENCAP_FLAG_CSUM | TUNNEL_ENCAP_FLAG_REMCSUM);
    // "encap-sport auto" is stored as port 0, while the destination port is stored in network byte
    // order, hence the ntohs.
    EXPECT_EQ(value<uint16_t>(p.attrs[14]), 0);
    EXPECT_EQ(ntohs(value<uint16_t>(p.attrs[15])), 5555);
    EXPECT_EQ(value<uint8_t>(p.attrs[16]), 1);
}

TEST(KindsGreParse, KeysMulticastDefaultsAndExternal) {
    // A dotted key and its number are the same key.
    auto dotted = parse(gre_link_util, {"ikey", "1.2.3.4"});
    auto number = parse(gre_link_util, {"ikey", "16909060"});
    ASSERT_EQ(dotted.ret, 0);
    EXPECT_EQ(bytes(find(dotted.attrs, IFLA_GRE_IKEY)), bytes(find(number.attrs, IFLA_GRE_IKEY)));
    EXPECT_EQ(value<uint16_t>(find(number.attrs, IFLA_GRE_IFLAGS)), GRE_KEY);
    EXPECT_EQ(value<uint16_t>(find(number.attrs, IFLA_GRE_OFLAGS)), 0);

    // Defaults: no link, TTL 0 (also "inherit"), path-MTU discovery on, no ERSPAN index.
    auto d = parse(gre_link_util, {"ttl", "inherit", "noignore-df"});
    ASSERT_EQ(d.ret, 0);
    EXPECT_EQ(find(d.attrs, IFLA_GRE_LINK), nullptr);
    EXPECT_EQ(find(d.attrs, IFLA_GRE_ERSPAN_INDEX), nullptr);
    // "ttl inherit" is sent as 0. Without "nopmtudisc", the path-MTU attribute is 1, and
    // "noignore-df" sends 0.
    EXPECT_EQ(value<uint8_t>(find(d.attrs, IFLA_GRE_TTL)), 0);
    EXPECT_EQ(value<uint8_t>(find(d.attrs, IFLA_GRE_PMTUDISC)), 1);
    EXPECT_EQ(value<uint8_t>(find(d.attrs, IFLA_GRE_IGNORE_DF)), 0);

    // When the remote is multicast and a local address is given, the remote address is copied into
    // both keys and GRE_KEY is set in both directions.
    auto mc = parse(gre_link_util, {"remote", "239.1.1.1", "local", "10.0.0.1"});
    ASSERT_EQ(mc.ret, 0);
    EXPECT_EQ(bytes(find(mc.attrs, IFLA_GRE_IKEY)), ip4("239.1.1.1"));
    EXPECT_EQ(bytes(find(mc.attrs, IFLA_GRE_OKEY)), ip4("239.1.1.1"));
    EXPECT_EQ(value<uint16_t>(find(mc.attrs, IFLA_GRE_IFLAGS)), GRE_KEY);
    EXPECT_EQ(value<uint16_t>(find(mc.attrs, IFLA_GRE_OFLAGS)), GRE_KEY);
    // The same multicast remote without a local address is refused by returning -1 with the
    // message below, not by exiting, and no attribute is appended.
    auto bc = parse(gre_link_util, {"remote", "239.1.1.1"});
    EXPECT_EQ(bc.ret, -1);
    EXPECT_EQ(bc.io.err, "A broadcast tunnel requires a source address.\n");
    EXPECT_TRUE(bc.attrs.empty());

    // With "external" on gretap, only collect-metadata and the encapsulation block are sent. The
    // remote address given after it does not appear in the request.
    auto ext = parse(gretap_link_util, {"external", "remote", "10.0.0.2"});
    ASSERT_EQ(ext.ret, 0);
    EXPECT_EQ(types_of(ext.attrs),
              (std::vector<int>{IFLA_GRE_COLLECT_METADATA, IFLA_GRE_ENCAP_TYPE,
                                IFLA_GRE_ENCAP_FLAGS, IFLA_GRE_ENCAP_SPORT, IFLA_GRE_ENCAP_DPORT}));
}

// ip6gre adds encap limit, flow information and tunnel flags to the gre layout, and it has no
// PMTUDISC, LINK or TOS attribute when none was asked for.
TEST(KindsGreParse, Ip6GreDefaultsFlowInformationAndFlags) {
    auto p = parse(ip6gre_link_util, {"remote", "2001:db8::2", "local", "2001:db8::1"});
    ASSERT_EQ(p.ret, 0) << p.io.err;
    EXPECT_EQ(
        types_of(p.attrs),
        (std::vector<int>{IFLA_GRE_IKEY, IFLA_GRE_OKEY, IFLA_GRE_IFLAGS, IFLA_GRE_OFLAGS,
                          IFLA_GRE_LOCAL, IFLA_GRE_REMOTE, IFLA_GRE_TTL, IFLA_GRE_ENCAP_LIMIT,
                          IFLA_GRE_FLOWINFO, IFLA_GRE_FLAGS, IFLA_GRE_FWMARK, IFLA_GRE_ENCAP_TYPE,
                          IFLA_GRE_ENCAP_FLAGS, IFLA_GRE_ENCAP_SPORT, IFLA_GRE_ENCAP_DPORT}));
    EXPECT_EQ(bytes(p.attrs[4]), ip6("2001:db8::1"));
    EXPECT_EQ(bytes(p.attrs[5]), ip6("2001:db8::2"));
    // Defaults traced: TTL (hop limit) 64, encapsulation limit 4, flow information 0 and flags 0.
    // The encapsulation flags start as CSUM6, unlike plain gre, where they start at 0.
    EXPECT_EQ(value<uint8_t>(p.attrs[6]), 64);
    EXPECT_EQ(value<uint8_t>(p.attrs[7]), 4);
    EXPECT_EQ(value<uint32_t>(p.attrs[8]), 0u);
    EXPECT_EQ(value<uint32_t>(p.attrs[9]), 0u);
    EXPECT_EQ(value<uint16_t>(p.attrs[12]), TUNNEL_ENCAP_FLAG_CSUM6);

    // "encaplimit none" sets IGN_ENCAP_LIMIT and "dscp inherit" sets RCV_DSCP_COPY. "hoplimit"
    // fills the TTL attribute. "oseq" adds GRE_SEQ to the output flags next to the key bit.
    // "noencap-udp6-csum" clears the default CSUM6, leaving 0.
    auto f = parse(ip6gretap_link_util,
                   {"tclass", "0x12", "flowlabel", "0xabcde", "encaplimit", "none", "dscp",
                    "inherit", "hoplimit", "9", "key", "7", "oseq", "noencap-udp6-csum"});
    ASSERT_EQ(f.ret, 0) << f.io.err;
    // The traffic class goes into bits 20 and up of the flow information, and the flow label into
    // the low 20 bits: 0x12 << 20 = 0x01200000, and OR-ing in 0xabcde gives 0x012abcde, in network
    // order.
    EXPECT_EQ(ntohl(value<uint32_t>(find(f.attrs, IFLA_GRE_FLOWINFO))), 0x012abcdeu);
    EXPECT_EQ(value<uint32_t>(find(f.attrs, IFLA_GRE_FLAGS)),
              (uint32_t)(IP6_TNL_F_IGN_ENCAP_LIMIT | IP6_TNL_F_RCV_DSCP_COPY));
    // "none" keeps sending the stored limit.
    EXPECT_EQ(value<uint8_t>(find(f.attrs, IFLA_GRE_ENCAP_LIMIT)), 4);
    EXPECT_EQ(value<uint8_t>(find(f.attrs, IFLA_GRE_TTL)), 9);
    EXPECT_EQ(ntohl(value<uint32_t>(find(f.attrs, IFLA_GRE_IKEY))), 7u);
    EXPECT_EQ(value<uint16_t>(find(f.attrs, IFLA_GRE_OFLAGS)), GRE_KEY | GRE_SEQ);
    EXPECT_EQ(value<uint16_t>(find(f.attrs, IFLA_GRE_ENCAP_FLAGS)), 0);

    // Each "inherit" sets its own USE_ORIG flag, and all three land in the one flags attribute.
    auto inherit =
        parse(ip6gre_link_util, {"tclass", "inherit", "flowlabel", "inherit", "fwmark", "inherit"});
    EXPECT_EQ(value<uint32_t>(find(inherit.attrs, IFLA_GRE_FLAGS)),
              (uint32_t)(IP6_TNL_F_USE_ORIG_TCLASS | IP6_TNL_F_USE_ORIG_FLOWLABEL |
                         IP6_TNL_F_USE_ORIG_FWMARK));
}

// ip6tnl puts PROTO first. Its flags attribute is 32 bits wide, and the link follows the flags.
TEST(KindsTunnelParse, IpTunnelFamilies) {
    auto t6 = parse(
        ip6tnl_link_util,
        {"mode",       "ip6ip6",  "remote",   "2001:db8::2", "local",         "2001:db8::1",
         "encaplimit", "none",    "hoplimit", "10",          "tclass",        "0x12",
         "flowlabel",  "0x12345", "dscp",     "inherit",     "fwmark",        "7",
         "dev",        "lo",      "encap",    "gue",         "encap-remcsum", "noencap-remcsum"});
    ASSERT_EQ(t6.ret, 0) << t6.io.err;
    EXPECT_EQ(
        types_of(t6.attrs),
        (std::vector<int>{IFLA_IPTUN_PROTO, IFLA_IPTUN_LOCAL, IFLA_IPTUN_REMOTE, IFLA_IPTUN_TTL,
                          IFLA_IPTUN_ENCAP_LIMIT, IFLA_IPTUN_FLOWINFO, IFLA_IPTUN_FLAGS,
                          IFLA_IPTUN_LINK, IFLA_IPTUN_FWMARK, IFLA_IPTUN_ENCAP_TYPE,
                          IFLA_IPTUN_ENCAP_FLAGS, IFLA_IPTUN_ENCAP_SPORT, IFLA_IPTUN_ENCAP_DPORT}));
    // "mode ip6ip6" is sent as protocol 41. Traffic class 0x12 and flow label 0x12345 combine as
    // (0x12 << 20) | 0x12345 = 0x01212345. "encap-remcsum" followed by "noencap-remcsum" leaves
    // the default CSUM6.
    EXPECT_EQ(value<uint8_t>(t6.attrs[0]), 41);
    EXPECT_EQ(value<uint8_t>(t6.attrs[3]), 10);
    EXPECT_EQ(value<uint8_t>(t6.attrs[4]), 4);
    EXPECT_EQ(ntohl(value<uint32_t>(t6.attrs[5])), 0x01212345u);
    EXPECT_EQ(value<uint32_t>(t6.attrs[6]),
              (uint32_t)(IP6_TNL_F_IGN_ENCAP_LIMIT | IP6_TNL_F_RCV_DSCP_COPY));
    EXPECT_EQ(value<uint32_t>(t6.attrs[7]), 1u);
    EXPECT_EQ(value<uint16_t>(t6.attrs[9]), TUNNEL_ENCAP_GUE);
    EXPECT_EQ(value<uint16_t>(t6.attrs[10]), TUNNEL_ENCAP_FLAG_CSUM6);

    // "mode ipip6" is sent as protocol 4, and "external" reduces the request to the protocol and
    // collect-metadata.
    auto ext = parse(ip6tnl_link_util, {"mode", "ipip6", "external"});
    EXPECT_EQ(types_of(ext.attrs),
              (std::vector<int>{IFLA_IPTUN_PROTO, IFLA_IPTUN_COLLECT_METADATA}));
    EXPECT_EQ(value<uint8_t>(ext.attrs[0]), 4);

    // Unlike ip6tnl, ipip starts with the link attribute, ends with PROTO, and always sends
    // PMTUDISC and the encapsulation block.
    auto ipip = parse(ipip_link_util, {"remote", "10.0.0.2", "local", "any", "ttl", "64", "tos",
                                       "inherit", "mode", "mplsip", "fwmark", "3"});
    ASSERT_EQ(ipip.ret, 0);
    EXPECT_EQ(types_of(ipip.attrs),
              (std::vector<int>{IFLA_IPTUN_LINK, IFLA_IPTUN_LOCAL, IFLA_IPTUN_REMOTE,
                                IFLA_IPTUN_TTL, IFLA_IPTUN_TOS, IFLA_IPTUN_PMTUDISC,
                                IFLA_IPTUN_FWMARK, IFLA_IPTUN_ENCAP_TYPE, IFLA_IPTUN_ENCAP_FLAGS,
                                IFLA_IPTUN_ENCAP_SPORT, IFLA_IPTUN_ENCAP_DPORT, IFLA_IPTUN_PROTO}));
    EXPECT_EQ(bytes(ipip.attrs[1]), ip4("0.0.0.0"));
    EXPECT_EQ(bytes(ipip.attrs[2]), ip4("10.0.0.2"));
    EXPECT_EQ(value<uint8_t>(ipip.attrs[4]), 1);
    EXPECT_EQ(value<uint8_t>(ipip.attrs[5]), 1);
    EXPECT_EQ(value<uint8_t>(ipip.attrs[11]), 137);

    // "nopmtudisc" is accepted here because "ttl inherit" leaves the TTL at 0. The death cases
    // show the same word next to ttl 64 being refused.
    auto sit =
        parse(sit_link_util, {"mode", "ip6ip", "isatap", "nopmtudisc", "ttl", "inherit",
                              "6rd-prefix", "2001:db8::/32", "6rd-relay_prefix", "10.0.0.0/8"});
    ASSERT_EQ(sit.ret, 0) << sit.io.err;
    EXPECT_EQ(value<uint8_t>(find(sit.attrs, IFLA_IPTUN_PROTO)), 41);
    EXPECT_EQ(value<uint16_t>(find(sit.attrs, IFLA_IPTUN_FLAGS)), SIT_ISATAP);
    // sit's ISATAP flags attribute is two bytes long, while ip6tnl's flags are four.
    EXPECT_EQ(RTA_PAYLOAD(find(sit.attrs, IFLA_IPTUN_FLAGS)), 2u);
    EXPECT_EQ(bytes(find(sit.attrs, IFLA_IPTUN_6RD_PREFIX)), ip6("2001:db8::"));
    EXPECT_EQ(value<uint16_t>(find(sit.attrs, IFLA_IPTUN_6RD_PREFIXLEN)), 32);
    EXPECT_EQ(bytes(find(sit.attrs, IFLA_IPTUN_6RD_RELAY_PREFIX)), ip4("10.0.0.0"));
    EXPECT_EQ(value<uint16_t>(find(sit.attrs, IFLA_IPTUN_6RD_RELAY_PREFIXLEN)), 8);

    // "6rd-reset" after "6rd-prefix" puts the prefix back to 2002::/16 with a relay prefix length
    // of 0.
    auto reset = parse(sit_link_util, {"6rd-prefix", "2001:db8::/32", "6rd-reset"});
    EXPECT_EQ(bytes(find(reset.attrs, IFLA_IPTUN_6RD_PREFIX)), ip6("2002::"));
    EXPECT_EQ(value<uint16_t>(find(reset.attrs, IFLA_IPTUN_6RD_PREFIXLEN)), 16);
    EXPECT_EQ(value<uint16_t>(find(reset.attrs, IFLA_IPTUN_6RD_RELAY_PREFIXLEN)), 0);
    // ipip sends neither the ISATAP flags nor 6rd settings.
    auto no6rd = parse(ipip_link_util, {"6rd-reset"});
    EXPECT_EQ(find(no6rd.attrs, IFLA_IPTUN_6RD_PREFIX), nullptr);
    EXPECT_EQ(find(no6rd.attrs, IFLA_IPTUN_FLAGS), nullptr);
}

// "key" fills both keys and "l" is accepted for "local". vti sends keys in network order, and its
// link attribute comes after the mark.
TEST(KindsTunnelParse, VirtualTunnels) {
    auto v = parse(vti_link_util, {"key", "5", "remote", "10.0.0.2", "l", "10.0.0.1", "fwmark",
                                   "0x20", "dev", "lo"});
    ASSERT_EQ(v.ret, 0) << v.io.err;
    EXPECT_EQ(types_of(v.attrs),
              (std::vector<int>{IFLA_VTI_IKEY, IFLA_VTI_OKEY, IFLA_VTI_LOCAL, IFLA_VTI_REMOTE,
                                IFLA_VTI_FWMARK, IFLA_VTI_LINK}));
    EXPECT_EQ(ntohl(value<uint32_t>(v.attrs[0])), 5u);
    EXPECT_EQ(ntohl(value<uint32_t>(v.attrs[1])), 5u);
    EXPECT_EQ(bytes(v.attrs[2]), ip4("10.0.0.1"));
    EXPECT_EQ(value<uint32_t>(v.attrs[4]), 0x20u);

    // vti always sends both addresses; vti6 only those that are set.
    auto bare = parse(vti_link_util, {"okey", "1.0.0.1"});
    EXPECT_EQ(bytes(find(bare.attrs, IFLA_VTI_REMOTE)), ip4("0.0.0.0"));
    EXPECT_EQ(bytes(find(bare.attrs, IFLA_VTI_OKEY)), ip4("1.0.0.1"));
    EXPECT_EQ(value<uint32_t>(find(bare.attrs, IFLA_VTI_IKEY)), 0u);
    // vti6 leaves out the unset local address but still sends the mark attribute, here with no
    // mark given.
    auto v6 = parse(vti6_link_util, {"remote", "2001:db8::2", "ikey", "9"});
    ASSERT_EQ(v6.ret, 0) << v6.io.err;
    EXPECT_EQ(types_of(v6.attrs),
              (std::vector<int>{IFLA_VTI_IKEY, IFLA_VTI_OKEY, IFLA_VTI_REMOTE, IFLA_VTI_FWMARK}));
    EXPECT_EQ(bytes(v6.attrs[2]), ip6("2001:db8::2"));
}

// Each case must exit with status 255 and write stderr that matches the regular expression. The
// "^$" for vti6 with an unknown device means that refusal prints nothing. Several messages end
// with a blank line.
TEST(KindsTunnelParseDeathTest, RefusalsEndTheProcess) {
    const struct {
        link_util *lu;
        std::initializer_list<const char *> words;
        const char *err;
    } cases[] = {
        {&erspan_link_util,
         {"erspan", "0"},
         "^Error: argument \"0\" is wrong: erspan index must be > 0 and <= 20-bit\n\n$"},
        {&erspan_link_util,
         {"erspan", "1048576"},
         "^Error: argument \"1048576\" is wrong: erspan index must be > 0 and <= 20-bit\n\n$"},
        {&gre_link_util,
         {"key", "x1"},
         "^Invalid value for \"key\": \"x1\"; it should be an unsigned integer\n$"},
        {&gre_link_util,
         {"okey", "-"},
         "^invalid value for \"okey\": \"-\"; it should be an unsigned integer\n$"},
        {&gre_link_util,
         {"ttl", "256"},
         "^Error: argument \"256\" is wrong: TTL must be <= 255\n\n$"},
        {&gre_link_util, {"dev", "nonesuch0"}, "^Cannot find device \"nonesuch0\"\n$"},
        {&gre_link_util,
         {"encap", "udp"},
         "^Error: argument \"udp\" is wrong: Invalid encap type.\n$"},
        {&gre_link_util,
         {"encap-sport", "x"},
         "^Error: argument \"x\" is wrong: Invalid source port.\n$"},
        {&gre_link_util,
         {"bogus"},
         "^Usage: ... \\{ gre \\| gretap \\| erspan \\} \\[ remote ADDR"},
        {&ip6gre_link_util, {"ikey", "y"}, "^invalid value of \"ikey\"\n$"},
        {&ip6gre_link_util,
         {"encaplimit", "x"},
         "^Error: argument \"x\" is wrong: invalid ELIM\n$"},
        {&ip6gre_link_util,
         {"flowlabel", "0x100000"},
         "^Error: argument \"0x100000\" is wrong: invalid Flowlabel\n$"},
        {&ip6gre_link_util, {"dscp", "7"}, "^Error: argument \"7\" is wrong: not inherit\n$"},
        {&ip6gre_link_util, {"help"}, "^Usage: ... \\{ ip6gre \\| ip6gretap \\}"},
        {&ip6tnl_link_util,
         {"mode", "ipip"},
         "^Error: argument \"ipip\" is wrong: Cannot guess tunnel mode.\n$"},
        {&ip6tnl_link_util,
         {"dev", "nonesuch0"},
         "^Error: argument \"nonesuch0\" is wrong: \"dev\" is invalid\n$"},
        {&ip6tnl_link_util, {"hlim", "300"}, "^Error: argument \"300\" is wrong: invalid HLIM\n$"},
        {&ipip_link_util,
         {"mode", "ip6ip"},
         "^Error: argument \"ip6ip\" is wrong: Cannot guess tunnel mode.\n$"},
        {&ipip_link_util, {"isatap"}, "^Usage: ... ipip \\[ remote ADDR \\]"},
        {&sit_link_util,
         {"nopmtudisc", "ttl", "64"},
         "^ttl != 0 and nopmtudisc are incompatible\n$"},
        {&vti_link_util, {"remote", "any"}, "^invalid value for \"remote\": \"any\"\n$"},
        {&vti_link_util, {"dev", "nonesuch0"}, "^Cannot find device \"nonesuch0\"\n$"},
        {&vti6_link_util, {"dev", "nonesuch0"}, "^$"},
        {&vti6_link_util, {"local", "any"}, "^invalid value for \"local\": \"any\"\n$"},
        {&vti6_link_util,
         {"mode", "x"},
         "^Usage: zn link \\{ add \\| set \\| change \\| replace \\| del \\} NAME\n"},
    };
    // EXPECT_EXIT runs each case in a child process, and a failing case is reported with its kind
    // name and first word.
    for (const auto &c : cases)
        EXPECT_EXIT(run_parser(c.lu, c.words), testing::ExitedWithCode(255), c.err)
            << c.lu->kind_name << " " << *c.words.begin();
}

// The global batch_mode turns the unknown-word exit into a -1 return with the usage on stderr, and
// vti's unknown device returns -1 the same way. It is set back to 0 at the end so that later tests
// in this process see refusals exit again.
TEST(KindsTunnelParse, InsideABatchAnUnknownWordFailsOnlyTheLine) {
    batch_mode = 1;
    for (link_util *lu : {&gre_link_util, &ip6gre_link_util, &ip6tnl_link_util, &sit_link_util,
                          &vti_link_util, &vti6_link_util}) {
        auto p = parse(*lu, {"bogus"});
        EXPECT_EQ(p.ret, -1) << lu->kind_name;
        EXPECT_EQ(p.io.err.rfind("Usage: ", 0), 0u) << lu->kind_name;
        EXPECT_TRUE(p.attrs.empty());
    }
    auto p = parse(vti_link_util, {"dev", "nonesuch0"});
    EXPECT_EQ(p.ret, -1);
    EXPECT_EQ(p.io.err, "Cannot find device \"nonesuch0\"\n");
    batch_mode = 0;
}

TEST(KindsTunnelParse, AChangeWithoutTheCurrentSettingsSendsNothing) {
    // No connection to the kernel here: the current settings cannot be read.
    for (link_util *lu : {&gre_link_util, &ip6gre_link_util, &ip6tnl_link_util, &ipip_link_util,
                          &vti_link_util, &vti6_link_util}) {
        // With false, the request carries no create flags, so each parser first fetches the link's
        // current settings. Failing to fetch them must give -1 and leave the request without
        // attributes.
        auto p = parse(*lu, {"ttl", "10"}, false);
        EXPECT_EQ(p.ret, -1) << lu->kind_name;
        EXPECT_NE(p.io.err.find("Failed to get existing tunnel info.\n"), std::string::npos);
        EXPECT_TRUE(p.attrs.empty()) << lu->kind_name;
    }
}

// ---- printers ----

TEST(KindsGrePrint, SettingsKeysAndTheEncapsulationBlock) {
    rta_area a;
    a.attr(IFLA_GRE_REMOTE, ip4("10.0.0.2").data(), 4);
    a.attr(IFLA_GRE_LOCAL, ip4("0.0.0.0").data(), 4);
    a.attr_u32(IFLA_GRE_LINK, 1);
    uint8_t ttl = 0, tos = 0x10, pmtu = 0, one = 1;
    a.attr(IFLA_GRE_TTL, &ttl, 1);
    a.attr(IFLA_GRE_TOS, &tos, 1);
    a.attr(IFLA_GRE_PMTUDISC, &pmtu, 1);
    uint16_t iflags = GRE_KEY | GRE_SEQ, oflags = GRE_CSUM;
    a.attr(IFLA_GRE_IFLAGS, &iflags, 2);
    a.attr(IFLA_GRE_OFLAGS, &oflags, 2);
    a.attr(IFLA_GRE_IKEY, ip4("1.2.3.4").data(), 4);
    a.attr(IFLA_GRE_OKEY, ip4("5.6.7.8").data(), 4); // not printed: no key flag
    a.attr_u32(IFLA_GRE_FWMARK, 0x20);
    a.attr(IFLA_GRE_IGNORE_DF, &one, 1);
    a.attr_u32(IFLA_GRE_ERSPAN_INDEX, 77);
    uint16_t type = TUNNEL_ENCAP_FOU, flags = TUNNEL_ENCAP_FLAG_CSUM6, sport = 0,
             dport = htons(5555);
    a.attr(IFLA_GRE_ENCAP_TYPE, &type, 2);
    a.attr(IFLA_GRE_ENCAP_FLAGS, &flags, 2);
    a.attr(IFLA_GRE_ENCAP_SPORT, &sport, 2);
    a.attr(IFLA_GRE_ENCAP_DPORT, &dport, 2);
    // With TTL 0 and path-MTU discovery off, the text has no ttl word, while JSON still gives 0.
    // The encapsulation source port 0 reads "auto" in text and 0 in JSON. The ERSPAN index is
    // printed in text but is absent from JSON.
    EXPECT_EQ(render(gre_link_util, &a, false),
              "remote 10.0.0.2 local any dev lo tos 0x10 nopmtudisc ikey 1.2.3.4 iseq ocsum "
              "fwmark 0x20 ignore-df erspan_index 77 encap fou encap-sport auto encap-dport 5555 "
              "noencap-csum encap-csum6 noencap-remcsum ");
    std::string doc = render(gre_link_util, &a, true);
    // json_eval prints a comma-separated expression as space-separated values, and the encap
    // object comes out as a Python dict.
    EXPECT_EQ(json_eval(doc,
                        "d[0]['ttl'], d[0]['tos'], d[0]['pmtudisc'], d[0]['ikey'], "
                        "'okey' in d[0], d[0]['fwmark'], 'erspan_index' in d[0], d[0]['encap']"),
              "0 0x10 False 1.2.3.4 False 0x20 False {'type': 'fou', 'sport': 0, 'dport': 5555, "
              "'csum': False, 'csum6': True, 'remcsum': False}");

    // A collect-metadata area prints "external" with no addresses. Encapsulation type 7 has no
    // name, so it prints "unknown" in text and null (None) in JSON. The absent destination port
    // shows 0 and the absent flags all show "no".
    rta_area ext;
    ext.attr(IFLA_GRE_COLLECT_METADATA);
    sport = htons(5555);
    type = 7;
    ext.attr(IFLA_GRE_ENCAP_TYPE, &type, 2);
    ext.attr(IFLA_GRE_ENCAP_SPORT, &sport, 2);
    EXPECT_EQ(render(gre_link_util, &ext, false),
              "external encap unknown encap-sport 5555 encap-dport 0 noencap-csum noencap-csum6 "
              "noencap-remcsum ");
    EXPECT_EQ(json_eval(render(gre_link_util, &ext, true), "d[0]['encap']['type']"), "None");

    // Short attributes are skipped; an absent TTL is inherited.
    rta_area cut;
    // A two-byte remote is too short to be an address and prints as "any". A one-byte link index
    // gives no dev word, and a one-byte encapsulation type drops the whole encap block.
    cut.attr(IFLA_GRE_REMOTE, ip4("10.0.0.2").data(), 2);
    cut.attr(IFLA_GRE_LINK, &one, 1);
    cut.attr(IFLA_GRE_ENCAP_TYPE, &one, 1);
    EXPECT_EQ(render(gre_link_util, &cut, false), "remote any local any ttl inherit ");
}

// The flow information 0x012abcde is split back into flow label 0xabcde (the low 20 bits) and
// traffic class 0x12. RCV_DSCP_COPY prints "dscp inherit", USE_ORIG_FWMARK prints "fwmark
// inherit", and hop limit 0 is printed only in JSON.
TEST(KindsGrePrint, Ip6GreFlagsAndFlowInformation) {
    rta_area a;
    a.attr(IFLA_GRE_REMOTE, ip6("2001:db8::2").data(), 16);
    uint8_t hl = 0, elim = 4;
    a.attr(IFLA_GRE_TTL, &hl, 1);
    a.attr(IFLA_GRE_ENCAP_LIMIT, &elim, 1);
    a.attr_u32(IFLA_GRE_FLOWINFO, htonl(0x012abcde));
    a.attr_u32(IFLA_GRE_FLAGS, IP6_TNL_F_RCV_DSCP_COPY | IP6_TNL_F_USE_ORIG_FWMARK);
    EXPECT_EQ(render(ip6gre_link_util, &a, false),
              "remote 2001:db8::2 local any encaplimit 4 flowlabel 0xabcde tclass 0x12 dscp "
              "inherit fwmark inherit ");
    EXPECT_EQ(json_eval(render(ip6gre_link_util, &a, true),
                        "d[0]['ttl'], d[0]['encap_limit'], d[0]['flowlabel'], d[0]['tclass'], "
                        "d[0]['ip6_tnl_f_rcv_dscp_copy']"),
              "0 4 0xabcde 0x00012 True");

    // IGN_ENCAP_LIMIT prints "encaplimit none" even without an encap-limit attribute. The USE_ORIG
    // flags print "inherit" in place of the zero flow label and class.
    rta_area b;
    uint8_t ttl = 64;
    b.attr(IFLA_GRE_TTL, &ttl, 1);
    b.attr_u32(IFLA_GRE_FLAGS, IP6_TNL_F_IGN_ENCAP_LIMIT | IP6_TNL_F_USE_ORIG_TCLASS |
                                   IP6_TNL_F_USE_ORIG_FLOWLABEL);
    b.attr_u32(IFLA_GRE_FLOWINFO, 0);
    EXPECT_EQ(render(ip6gre_link_util, &b, false),
              "remote any local any hoplimit 64 encaplimit none flowlabel inherit tclass inherit ");
}

// Protocol 41 makes ip6tnl print "ip6ip6" first. Its all-zero local prints as "::", not "any", and
// hop limit 0 is printed as a number. The raw flow information is added in parentheses after the
// split values.
TEST(KindsTunnelPrint, IpTunnelsAndVirtualTunnels) {
    rta_area t6;
    uint8_t proto = 41, ttl = 0, elim = 5;
    t6.attr(IFLA_IPTUN_PROTO, &proto, 1);
    t6.attr(IFLA_IPTUN_REMOTE, ip6("2001:db8::2").data(), 16);
    t6.attr(IFLA_IPTUN_LOCAL, ip6("::").data(), 16);
    t6.attr(IFLA_IPTUN_TTL, &ttl, 1);
    t6.attr(IFLA_IPTUN_ENCAP_LIMIT, &elim, 1);
    t6.attr_u32(IFLA_IPTUN_FLOWINFO, htonl(0x01212345));
    t6.attr_u32(IFLA_IPTUN_FLAGS, IP6_TNL_F_MIP6_DEV);
    t6.attr_u32(IFLA_IPTUN_FWMARK, 9);
    EXPECT_EQ(render(ip6tnl_link_util, &t6, false),
              "ip6ip6 remote 2001:db8::2 local :: encaplimit 5 hoplimit 0 tclass 0x12 flowlabel "
              "0x12345 (flowinfo 0x01212345) mip6 fwmark 0x9 ");
    EXPECT_EQ(json_eval(render(ip6tnl_link_util, &t6, true),
                        "d[0]['proto'], d[0]['flowinfo_tclass'], d[0]['flowlabel'], "
                        "d[0]['flowinfo'], d[0]['ip6_tnl_f_mip6_dev']"),
              "ip6ip6 0x12 0x12345 0x01212345 True");

    // For sit, TOS 1 prints "tos inherit" in text but 0x1 in JSON, and the absent TTL prints "ttl
    // inherit". The mark comes after the encapsulation block, not before it as in gre.
    rta_area sit;
    sit.attr(IFLA_IPTUN_REMOTE, ip4("10.0.0.2").data(), 4);
    uint8_t tos = 1, pmtu = 1;
    sit.attr(IFLA_IPTUN_TOS, &tos, 1);
    sit.attr(IFLA_IPTUN_PMTUDISC, &pmtu, 1);
    uint16_t isatap = SIT_ISATAP, plen = 32, rlen = 8;
    sit.attr(IFLA_IPTUN_FLAGS, &isatap, 2);
    sit.attr(IFLA_IPTUN_6RD_PREFIX, ip6("2001:db8::").data(), 16);
    sit.attr(IFLA_IPTUN_6RD_PREFIXLEN, &plen, 2);
    sit.attr(IFLA_IPTUN_6RD_RELAY_PREFIX, ip4("10.0.0.0").data(), 4);
    sit.attr(IFLA_IPTUN_6RD_RELAY_PREFIXLEN, &rlen, 2);
    uint16_t type = TUNNEL_ENCAP_GUE, sport = htons(1);
    sit.attr(IFLA_IPTUN_ENCAP_TYPE, &type, 2);
    sit.attr(IFLA_IPTUN_ENCAP_SPORT, &sport, 2);
    sit.attr_u32(IFLA_IPTUN_FWMARK, 0x10);
    EXPECT_EQ(render(sit_link_util, &sit, false),
              "remote 10.0.0.2 local any ttl inherit tos inherit pmtudisc isatap 6rd-prefix "
              "2001:db8::/32 6rd-relay_prefix 10.0.0.0/8 encap gue encap-sport 1 encap-dport 0 "
              "noencap-csum noencap-csum6 noencap-remcsum fwmark 0x10 ");
    EXPECT_EQ(json_eval(render(sit_link_util, &sit, true),
                        "d[0]['tos'], d[0]['pmtudisc'], d[0]['isatap'], d[0]['prefix'], "
                        "d[0]['prefixlen'], d[0]['relay_prefix'], d[0]['encap']['type'], "
                        "d[0]['encap']['sport'], d[0]['fwmark']"),
              "0x1 True True 2001:db8:: 32 10.0.0.0 gue 1 0x10");
    // A cut 6rd prefix is skipped; no path-MTU attribute reads as off.
    rta_area cut;
    cut.attr(IFLA_IPTUN_6RD_PREFIX, ip6("2001:db8::").data(), 8);
    cut.attr(IFLA_IPTUN_6RD_PREFIXLEN, &plen, 2);
    // The ipip printer shows no 6rd prefix for the eight-byte cut area.
    EXPECT_EQ(render(ipip_link_util, &cut, false), "remote any local any ttl inherit nopmtudisc ");

    // vti prints a key in network order as hex, here 0x1234, and leaves out the zero output key.
    // The absent remote prints as "any".
    rta_area v;
    v.attr(IFLA_VTI_LOCAL, ip4("10.0.0.1").data(), 4);
    v.attr_u32(IFLA_VTI_IKEY, htonl(0x1234));
    v.attr_u32(IFLA_VTI_OKEY, 0);
    v.attr_u32(IFLA_VTI_FWMARK, 0xff);
    EXPECT_EQ(render(vti_link_util, &v, false),
              "remote any local 10.0.0.1 ikey 0x1234 fwmark 0xff ");
    EXPECT_EQ(json_eval(render(vti_link_util, &v, true), "d[0]['ikey'], d[0]['fwmark']"),
              "0x1234 0xff");

    rta_area v6;
    v6.attr(IFLA_VTI_REMOTE, ip6("2001:db8::2").data(), 16);
    v6.attr(IFLA_VTI_LOCAL, ip6("::").data(), 16);
    v6.attr_u32(IFLA_VTI_IKEY, htonl(5));
    v6.attr_u32(IFLA_VTI_OKEY, 0);
    EXPECT_EQ(render(vti6_link_util, &v6, false),
              "remote 2001:db8::2 local :: ikey 0.0.0.5 okey 0.0.0.0 ");
}

// ---- against the kernel ----

class TunnelKernel : public KindKernel {
protected:
    // Base set-up runs first, and nothing is created when it skipped the test, for example where
    // kernel tests cannot run.
    void SetUp() override {
        KindKernel::SetUp();
        if (IsSkipped())
            return;
        // Lower devices with indexes above 255, to show the whole index is kept.
        for (int i = 0; i < 3; i++)
            ok({"link", "add", "pad" + std::to_string(i), "index", std::to_string(300 + i), "type",
                "veth", "peer", "name", "padp" + std::to_string(i)});
    }
    // The key text is appended to the info_data path unchanged, so a caller can chain a second
    // expression after a comma and get both values separated by a space.
    std::string data(const std::string &dev, const std::string &key) {
        return shown(dev, "d[0]['linkinfo']['info_data']" + key);
    }
};

// pad0 is a veth pair with no tunnel settings, so each tunnel kind's change must fail with status
// 1 and this one line. The sysfs type of pad0 must stay 1.
TEST_F(TunnelKernel, AChangeOfALinkWithoutTunnelSettingsChangesNothing) {
    ok({"link", "add", "br0", "type", "bridge"});
    for (const char *kind : {"gre", "gretap", "erspan", "ip6gre", "ip6gretap", "ip6tnl", "ipip",
                             "sit", "vti", "vti6"}) {
        run_result r = run_zn({"link", "set", "pad0", "type", kind, "ttl", "10"});
        EXPECT_EQ(r.status, 1) << kind;
        EXPECT_EQ(r.err, "Failed to get existing tunnel info.\n") << kind;
    }
    EXPECT_EQ(sys("pad0", "type"), "1");
}

// With -force, the batch keeps going after the failed first line. It reports the line as "Command
// failed FILE:1" and exits with 1 at the end, and the second line still creates d0.
TEST_F(TunnelKernel, ABatchGoesOnAfterAnUnknownTunnelWord) {
    std::string file = write_temp_file("link add t0 type gre bogus\n"
                                       "link add d0 type veth peer name d1\n");
    run_result r = run_zn({"-force", "-batch", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Usage: ... { gre | gretap | erspan } [ remote ADDR ]\n", 0), 0u);
    EXPECT_NE(r.err.find("Command failed " + file + ":1\n"), std::string::npos);
    EXPECT_EQ(sys("d0", "type"), "1");
}

TEST_F(TunnelKernel, GreCreateChangeAndTraffic) {
    SKIP_UNLESS_LINK_KIND("gre");
    other_netns peer;
    ASSERT_GE(peer.fd(), 0);
    ok({"link", "add", "u0", "type", "veth", "peer", "name", "u1"});
    ok({"link", "set", "u1", "netns", std::to_string(peer.pid())});
    ok({"address", "add", "10.9.0.1/24", "dev", "u0"});
    ok({"link", "set", "u0", "up"});
    ok_in(peer, {"address", "add", "10.9.0.2/24", "dev", "u1"});
    ok_in(peer, {"link", "set", "u1", "up"});

    ok({"link", "add", "g0", "type", "gre", "remote", "10.9.0.2", "local", "10.9.0.1", "key",
        "1.2.3.4", "ttl", "30", "dev", "pad1", "fwmark", "7"});
    // The details line is expected to start with four spaces and list remote, local, dev, ttl,
    // keys and mark in that order. Because key is a dotted quad, it shows in both directions.
    EXPECT_EQ(sys("g0", "type"), "778");
    EXPECT_EQ(details("g0").rfind("    gre remote 10.9.0.2 local 10.9.0.1 dev pad1 ttl 30 ikey "
                                  "1.2.3.4 okey 1.2.3.4 fwmark 0x7 ",
                                  0),
              0u)
        << details("g0");
    // A change of the TTL keeps keys, addresses and the lower device.
    ok({"link", "set", "g0", "type", "gre", "ttl", "10"});
    EXPECT_EQ(details("g0").rfind("    gre remote 10.9.0.2 local 10.9.0.1 dev pad1 ttl 10 ikey "
                                  "1.2.3.4 okey 1.2.3.4 fwmark 0x7 ",
                                  0),
              0u)
        << details("g0");
    // Two values in one query: the key stays dotted and the lower device is reported by name.
    EXPECT_EQ(data("g0", "['ikey'], d[0]['linkinfo']['info_data']['link']"), "1.2.3.4 pad1");

    ok({"link", "add", "g1", "type", "gre", "remote", "10.9.0.2", "local", "10.9.0.1", "key", "9"});
    ok({"address", "add", "192.0.2.1/30", "dev", "g1"});
    ok({"link", "set", "g1", "up"});
    ok_in(peer, {"link", "add", "g1", "type", "gre", "remote", "10.9.0.1", "local", "10.9.0.2",
                 "key", "9"});
    ok_in(peer, {"address", "add", "192.0.2.2/30", "dev", "g1"});
    ok_in(peer, {"link", "set", "g1", "up"});
    // -1 sends from this namespace. The datagram must arrive in the peer namespace through the gre
    // pair, or the result is empty.
    EXPECT_EQ(kinds_test::datagram_across(-1, peer.fd(), "192.0.2.2", 40700), "through the kind");
}

// gretap with "external" must print "gretap external". The erspan and ip6gre parts run only where
// the kernel offers those kinds.
TEST_F(TunnelKernel, GreTapErspanAndIpv6Gre) {
    SKIP_UNLESS_LINK_KIND("gretap");
    ok({"link", "add", "gt0", "type", "gretap", "remote", "10.0.0.2", "local", "10.0.0.1",
        "external"});
    EXPECT_NE(details("gt0").find("gretap external "), std::string::npos) << details("gt0");

    if (kernel_has_link_kind("erspan")) {
        ok({"link", "add", "es0", "type", "erspan", "remote", "10.0.0.2", "local", "10.0.0.1",
            "key", "5", "seq", "erspan", "1048575"});
        EXPECT_NE(details("es0").find(" erspan_index 1048575 "), std::string::npos)
            << details("es0");
        // As in the printer test, the ERSPAN index shows in the details line but is not a key of
        // the JSON info data.
        EXPECT_EQ(json_eval(ok({"-j", "-d", "link", "show", "dev", "es0"}),
                            "'erspan_index' in d[0]['linkinfo']['info_data']"),
                  "False");
    }
    if (kernel_has_link_kind("ip6gre")) {
        ok({"link", "add", "g6", "type", "ip6gre", "remote", "2001:db8::2", "local", "2001:db8::1",
            "hoplimit", "20", "tclass", "0x10", "flowlabel", "0x12345", "key", "7", "dev", "pad2"});
        std::string line = details("g6");
        EXPECT_EQ(
            line.rfind("    ip6gre remote 2001:db8::2 local 2001:db8::1 dev pad2 hoplimit 20 "
                       "encaplimit 4 flowlabel 0x12345 tclass 0x10 ikey 0.0.0.7 okey 0.0.0.7 ",
                       0),
            0u)
            << line;
        // Changing only the encapsulation limit must keep the addresses, lower device, hop limit,
        // flow label, class and keys.
        ok({"link", "set", "g6", "type", "ip6gre", "encaplimit", "none"});
        line = details("g6");
        EXPECT_EQ(line.rfind("    ip6gre remote 2001:db8::2 local 2001:db8::1 dev pad2 hoplimit 20 "
                             "encaplimit none flowlabel 0x12345 tclass 0x10 ikey 0.0.0.7 ",
                             0),
                  0u)
            << line;
    }
}

// A change of the TOS alone must keep the addresses, lower device and TTL, and it adds "tos
// inherit pmtudisc" to the details.
TEST_F(TunnelKernel, IpInIpFamilies) {
    SKIP_UNLESS_LINK_KIND("ipip");
    ok({"link", "add", "ip0", "type", "ipip", "remote", "10.0.0.2", "local", "10.0.0.1", "ttl",
        "64", "dev", "pad1"});
    EXPECT_EQ(sys("ip0", "type"), "768");
    EXPECT_EQ(details("ip0").rfind("    ipip remote 10.0.0.2 local 10.0.0.1 dev pad1 ttl 64 ", 0),
              0u)
        << details("ip0");
    ok({"link", "set", "ip0", "type", "ipip", "tos", "inherit"});
    EXPECT_EQ(details("ip0").rfind("    ipip remote 10.0.0.2 local 10.0.0.1 dev pad1 ttl 64 tos "
                                   "inherit pmtudisc ",
                                   0),
              0u)
        << details("ip0");

    if (kernel_has_link_kind("sit")) {
        ok({"link", "add", "s0", "type", "sit", "remote", "any", "local", "10.0.0.1", "6rd-prefix",
            "2001:db8::/32"});
        EXPECT_EQ(sys("s0", "type"), "776");
        EXPECT_NE(details("s0").find(" 6rd-prefix 2001:db8::/32 "), std::string::npos)
            << details("s0");
        // "6rd-reset" on a live sit device restores 2002::/16 and leaves its local address alone.
        ok({"link", "set", "s0", "type", "sit", "6rd-reset"});
        EXPECT_NE(details("s0").find(" 6rd-prefix 2002::/16 "), std::string::npos) << details("s0");
        EXPECT_NE(details("s0").find(" local 10.0.0.1 "), std::string::npos);
    }
    if (kernel_has_link_kind("ip6tnl")) {
        ok({"link", "add", "t6", "type", "ip6tnl", "mode", "ip6ip6", "remote", "2001:db8::2",
            "local", "2001:db8::1", "hoplimit", "30", "dev", "pad2"});
        EXPECT_EQ(sys("t6", "type"), "769");
        std::string line = details("t6");
        EXPECT_EQ(line.rfind("    ip6tnl ip6ip6 remote 2001:db8::2 local 2001:db8::1 dev pad2 "
                             "encaplimit 4 hoplimit 30 ",
                             0),
                  0u)
            << line;
        ok({"link", "set", "t6", "type", "ip6tnl", "encaplimit", "none"});
        line = details("t6");
        EXPECT_EQ(line.rfind("    ip6tnl ip6ip6 remote 2001:db8::2 local 2001:db8::1 dev pad2 "
                             "encaplimit none hoplimit 30 ",
                             0),
                  0u)
            << line;
    }
}

// Changing the output key alone must keep both addresses, the lower device pad1, the input key and
// the mark.
TEST_F(TunnelKernel, VirtualTunnelsKeepTheirLowerDevice) {
    SKIP_UNLESS_LINK_KIND("vti");
    ok({"link", "add", "vt0", "type", "vti", "remote", "10.0.0.2", "local", "10.0.0.1", "key", "5",
        "dev", "pad1", "fwmark", "0x20"});
    EXPECT_EQ(details("vt0").rfind("    vti remote 10.0.0.2 local 10.0.0.1 dev pad1 ikey 0x5 "
                                   "okey 0x5 fwmark 0x20 ",
                                   0),
              0u)
        << details("vt0");
    ok({"link", "set", "vt0", "type", "vti", "okey", "6"});
    EXPECT_EQ(details("vt0").rfind("    vti remote 10.0.0.2 local 10.0.0.1 dev pad1 ikey 0x5 "
                                   "okey 0x6 fwmark 0x20 ",
                                   0),
              0u)
        << details("vt0");
    if (kernel_has_link_kind("vti6")) {
        ok({"link", "add", "vt6", "type", "vti6", "remote", "2001:db8::2", "local", "2001:db8::1",
            "ikey", "7", "dev", "pad2"});
        // A change of the mark alone on vti6 keeps its keys, which print as dotted quads with the
        // unset output key as 0.0.0.0.
        ok({"link", "set", "vt6", "type", "vti6", "fwmark", "3"});
        std::string line = details("vt6");
        EXPECT_EQ(line.rfind("    vti6 remote 2001:db8::2 local 2001:db8::1 dev pad2 ikey 0.0.0.7 "
                             "okey 0.0.0.0 fwmark 0x3 ",
                             0),
                  0u)
            << line;
    }
}

} // namespace

namespace {

// Calls the kind's help printer with no arguments and writes to stdout inside a capture, so the
// usage text comes back as a string.
std::string help_of(link_util &lu) {
    return capture([&] { lu.print_help(&lu, 0, nullptr, stdout); }).out;
}

// vti6 has no help printer of its own, and erspan prints exactly gre's text. sit's usage has two
// spaces after the kind name so its lines line up with ipip's.
TEST(KindsTunnelHelp, UsageTextsWithTheirDefaultsAndKindNames) {
    EXPECT_EQ(help_of(vti_link_util), "Usage: ... vti [ remote ADDR ]\n"
                                      "               [ local ADDR ]\n"
                                      "               [ [i|o]key KEY ]\n"
                                      "               [ dev PHYS_DEV ]\n"
                                      "               [ fwmark MARK ]\n"
                                      "\n"
                                      "Where: ADDR := { IP_ADDRESS }\n"
                                      "       KEY  := { DOTTED_QUAD | NUMBER }\n"
                                      "       MARK := { 0x0..0xffffffff }\n");
    EXPECT_EQ(vti6_link_util.print_help, nullptr);
    std::string t6 = help_of(ip6tnl_link_util);
    EXPECT_NE(t6.find("       ELIM      := { none | 0..255 }(default=4)\n"
                      "       HLIM      := 0..255 (default=64)\n"),
              std::string::npos);
    std::string g6 = help_of(ip6gretap_link_util);
    EXPECT_NE(g6.find("       TTL       := { 0..255 } (default=64)\n"), std::string::npos);
    EXPECT_NE(g6.find("       ELIM      := { none | 0..255 }(default=4)\n"), std::string::npos);
    std::string sit = help_of(sit_link_util), ipip = help_of(ipip_link_util);
    EXPECT_EQ(sit.rfind("Usage: ... sit  [ remote ADDR ]\n", 0), 0u);
    EXPECT_NE(sit.find("[ [no]encap-remcsum ]\n          [ mode { ip6ip | ipip | mplsip | any } ]\n"
                       "          [ isatap ]\n                [ external ]\n"),
              std::string::npos);
    EXPECT_EQ(ipip.rfind("Usage: ... ipip [ remote ADDR ]\n", 0), 0u);
    EXPECT_NE(ipip.find("          [ mode { ipip | mplsip | any } ]\n                [ external ]\n"
                        "                [ fwmark MARK ]\n\nWhere: ADDR := { IP_ADDRESS | any }\n"),
              std::string::npos);
    EXPECT_EQ(help_of(erspan_link_util), help_of(gre_link_util));
}

} // namespace
