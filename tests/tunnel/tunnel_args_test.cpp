// zn tunnel words: the parameter records they build for the kernel, and the refusals a
// user meets before any ioctl, with their exit status.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string>

#include "front/front.h"
#include "support/run.h"
#include "tunnel/tunnel.h"
#include "tunnel/tunnel_support.h"

using namespace tunnel_test;

namespace {

// The don't-fragment bit of the IPv4 header's frag_off. The parser sets it unless nopmtudisc is
// the last of the pmtudisc words.
constexpr uint16_t DF = 0x4000;

// Parses the words as the IPv4 tunnel command would for cmd and checks the return value against
// expect, printing the words on a mismatch. The record is returned whatever the result.
ip_tunnel_parm parse4(words w, int cmd = SIOCADDTUNNEL, int expect = 0) {
    ip_tunnel_parm p;
    EXPECT_EQ(zntunnel_parse_args(w.argc(), w.argv(), cmd, &p), expect)
        << testing::PrintToString(w.store);
    return p;
}

TEST(TunnelArgs, Ipv4Records) {
    ip_tunnel_parm p =
        parse4({"mode", "gre", "key", "1.2.3.4", "remote", "10.0.0.2", "local", "10.0.0.1", "ttl",
                "64", "tos", "inherit/0x10", "iseq", "ocsum", "gre1"});
    EXPECT_STREQ(p.name, "gre1");
    EXPECT_EQ(p.iph.protocol, IPPROTO_GRE);
    EXPECT_EQ(p.iph.version, 4);
    EXPECT_EQ(p.iph.ihl, 5);
    EXPECT_EQ(p.i_key, htonl(0x01020304));
    EXPECT_EQ(p.o_key, htonl(0x01020304));
    EXPECT_EQ(p.i_flags, GRE_KEY | GRE_SEQ);
    EXPECT_EQ(p.o_flags, GRE_KEY | GRE_CSUM);
    EXPECT_EQ(p.iph.daddr, inet_addr("10.0.0.2"));
    EXPECT_EQ(p.iph.saddr, inet_addr("10.0.0.1"));
    EXPECT_EQ(p.iph.ttl, 64);
    EXPECT_EQ(p.iph.tos, 0x11);
    EXPECT_EQ(p.iph.frag_off, htons(DF));
    EXPECT_EQ(p.link, 0);

    // Numbers in any base for keys; separate directions.
    p = parse4({"name", "g2", "mode", "gre/ip", "ikey", "16909060", "okey", "0x10", "seq", "csum"});
    EXPECT_EQ(p.i_key, htonl(16909060));
    EXPECT_EQ(p.o_key, htonl(16));
    EXPECT_EQ(p.i_flags, GRE_KEY | GRE_SEQ | GRE_CSUM);
    EXPECT_EQ(p.o_flags, GRE_KEY | GRE_SEQ | GRE_CSUM);

    // "inherit" keeps the TTL at 0, so nopmtudisc is fine; prefixes of dsfield name the TOS.
    p = parse4({"t1", "mode", "ipip", "ttl", "inherit", "nopmtudisc", "dsf", "inherit"});
    EXPECT_EQ(p.iph.ttl, 0);
    EXPECT_EQ(p.iph.frag_off, 0);
    EXPECT_EQ(p.iph.tos, 1);
    // hlim and tclass are accepted for ttl and tos. Of nopmtudisc followed by pmtudisc the later
    // wins, which puts DF back.
    p = parse4({"t1", "mode", "ip/ip", "hlim", "9", "tclass", "0x28", "nopmtudisc", "pmtudisc"});
    EXPECT_EQ(p.iph.ttl, 9);
    EXPECT_EQ(p.iph.tos, 0x28);
    EXPECT_EQ(p.iph.frag_off, htons(DF));

    // A vti tunnel takes keys; the physical device is looked up.
    p = parse4({"v1", "mode", "vti", "key", "7", "remote", "any", "dev", "lo"});
    EXPECT_EQ(p.iph.protocol, IPPROTO_IPIP);
    EXPECT_EQ(p.i_flags, VTI_ISVTI | GRE_KEY);
    EXPECT_EQ(p.iph.daddr, 0u);
    EXPECT_EQ(p.link, 1);

    // A multicast remote gives both keys the group address.
    p = parse4({"mode", "gre", "remote", "239.1.2.3", "local", "10.0.0.1"});
    EXPECT_EQ(p.i_key, inet_addr("239.1.2.3"));
    EXPECT_EQ(p.o_key, inet_addr("239.1.2.3"));
    EXPECT_EQ(p.i_flags, GRE_KEY);
    EXPECT_EQ(p.o_flags, GRE_KEY);

    // ISATAP is a sit tunnel whose flag sits in i_flags in network byte order, so its base device
    // is sit0.
    p = parse4({"mode", "isatap", "is1"});
    EXPECT_EQ(p.iph.protocol, IPPROTO_IPV6);
    EXPECT_EQ(p.i_flags, htons(SIT_ISATAP));
    EXPECT_STREQ(zntunnel_base(&p), "sit0");
}

// Without a mode word, the name's prefix chooses the mode. Parsing "foo" still returns 0, with
// protocol 0 and no base device. The "cannot determine tunnel mode" refusal, with status 1, comes
// later in the command itself.
TEST(TunnelArgs, Ipv4ModeFromTheName) {
    struct {
        const char *name;
        uint8_t proto;
        uint16_t i_flags;
        const char *base;
    } cases[] = {
        {"gre5", IPPROTO_GRE, 0, "gre0"},
        {"ipip2", IPPROTO_IPIP, 0, "tunl0"},
        {"sit1", IPPROTO_IPV6, 0, "sit0"},
        {"isatap0", IPPROTO_IPV6, htons(SIT_ISATAP), "sit0"},
        {"vti3", IPPROTO_IPIP, VTI_ISVTI, "ip_vti0"},
        {"foo", 0, 0, nullptr},
    };
    for (auto &c : cases) {
        ip_tunnel_parm p = parse4({c.name, "remote", "192.0.2.1"});
        EXPECT_EQ(p.iph.protocol, c.proto) << c.name;
        EXPECT_EQ(p.i_flags, c.i_flags) << c.name;
        // A null base means no base device fits the record. Both sides are mapped to "(none)" for
        // the comparison.
        const char *base = zntunnel_base(&p);
        EXPECT_STREQ(base ? base : "(none)", c.base ? c.base : "(none)") << c.name;
    }
}

TEST(TunnelArgs, Ipv6Records) {
    // Set before the IPv6 parses and put back to AF_UNSPEC at the end, since this global is shared
    // with every later test in the process.
    preferred_family = AF_INET6;
    ip6_tnl_parm2 p;
    words w{"mode", "ip6gre",   "remote", "2001:db8::2", "local", "2001:db8::1", "encaplimit",
            "none", "hoplimit", "9",      "tclass",      "0x2c",  "flowlabel",   "0x12345",
            "dscp", "inherit",  "key",    "5",           "seq",   "t6"};
    ASSERT_EQ(zn6tunnel_parse_args(w.argc(), w.argv(), SIOCADDTUNNEL, &p), 0);
    EXPECT_STREQ(p.name, "t6");
    EXPECT_EQ(p.proto, IPPROTO_GRE);
    EXPECT_EQ(p.hop_limit, 9);
    // encaplimit none keeps the default limit of 4 and sets IP6_TNL_F_IGN_ENCAP_LIMIT instead.
    // dscp inherit adds IP6_TNL_F_RCV_DSCP_COPY.
    EXPECT_EQ(p.encap_limit, 4);
    EXPECT_EQ(p.flags, (unsigned)(IP6_TNL_F_IGN_ENCAP_LIMIT | IP6_TNL_F_RCV_DSCP_COPY));
    // tclass sits above the 20-bit flow label: 0x2c shifted by 20 is 0x02c00000, and adding
    // flowlabel 0x12345 gives 0x02c12345.
    EXPECT_EQ(ntohl(p.flowinfo), 0x02c12345u);
    EXPECT_EQ(p.i_flags, GRE_KEY | GRE_SEQ);
    EXPECT_EQ(p.i_key, htonl(5));
    in6_addr a;
    inet_pton(AF_INET6, "2001:db8::2", &a);
    EXPECT_EQ(memcmp(&p.raddr, &a, 16), 0);
    inet_pton(AF_INET6, "2001:db8::1", &a);
    EXPECT_EQ(memcmp(&p.laddr, &a, 16), 0);
    EXPECT_STREQ(zn6tunnel_base(&p), "ip6gre0");

    // Defaults for add; a later mode replaces an earlier one; inherit flags.
    words w2{"mode", "ip6gre",  "mode",       "vti6", "tc",     "inherit",
             "fl",   "inherit", "encaplimit", "7",    "remote", "any"};
    ASSERT_EQ(zn6tunnel_parse_args(w2.argc(), w2.argv(), SIOCADDTUNNEL, &p), 0);
    EXPECT_EQ(p.proto, IPPROTO_IPV6);
    EXPECT_EQ(p.i_flags, VTI_ISVTI);
    EXPECT_EQ(p.hop_limit, 64);
    EXPECT_EQ(p.encap_limit, 7);
    // tc and fl are prefixes of tclass and flowlabel. inherit sets IP6_TNL_F_USE_ORIG_TCLASS and
    // IP6_TNL_F_USE_ORIG_FLOWLABEL instead of storing a value.
    EXPECT_EQ(p.flags, (unsigned)(IP6_TNL_F_USE_ORIG_TCLASS | IP6_TNL_F_USE_ORIG_FLOWLABEL));
    EXPECT_STREQ(zn6tunnel_base(&p), "ip6_vti0");

    // Show starts from nothing.
    words w3{"mode", "ipip6"};
    // SIOCGETTUNNEL starts from a zeroed record, so neither the hop limit of 64 nor the
    // encapsulation limit of 4 is filled in. ipip6 still maps to IPPROTO_IPIP and base ip6tnl0.
    ASSERT_EQ(zn6tunnel_parse_args(w3.argc(), w3.argv(), SIOCGETTUNNEL, &p), 0);
    EXPECT_EQ(p.proto, IPPROTO_IPIP);
    EXPECT_EQ(p.hop_limit, 0);
    EXPECT_EQ(p.encap_limit, 0);
    EXPECT_STREQ(zn6tunnel_base(&p), "ip6tnl0");
    preferred_family = AF_UNSPEC;
}

// Runs the binary, so the status and stderr are what a user sees. Some checks run once all words
// are read: keys with ipip or sit, multicast without local, a TTL with nopmtudisc, no mode. These,
// like device lookups, end with 1. A word that cannot be taken, an unknown command or a missing
// value ends with 255.
TEST(TunnelArgs, RefusalsWithTheirStatus) {
    struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"tunnel", "add", "t1", "mode", "ipip", "key", "5"},
         1,
         "Keys are not allowed with ipip and sit tunnels\n"},
        {{"tunnel", "add", "sit1", "okey", "5"},
         1,
         "Keys are not allowed with ipip and sit tunnels\n"},
        {{"tunnel", "add", "g1", "mode", "gre", "remote", "239.1.1.1"},
         1,
         "A broadcast tunnel requires a source address\n"},
        {{"tunnel", "add", "t1", "mode", "ipip", "ttl", "64", "nopmtudisc"},
         1,
         "ttl != 0 and nopmtudisc are incompatible\n"},
        {{"tunnel", "add", "foo", "remote", "192.0.2.1"},
         1,
         "cannot determine tunnel mode (ipip, gre, vti or sit)\n"},
        {{"tunnel", "add", "t1", "mode", "gre", "dev", "nosuchdev0"},
         1,
         "Cannot find device \"nosuchdev0\"\n"},
        {{"tunnel", "add", "t1", "mode", "gre", "mode", "ipip"},
         255,
         "You managed to ask for more than one tunnel mode.\n"},
        {{"tunnel", "add", "t1", "mode", "bogus"}, 255, "Unknown tunnel mode \"bogus\"\n"},
        {{"tunnel", "add", "gre1", "key", "abc"},
         255,
         "invalid value for \"key\": \"abc\"; it should be an unsigned integer\n"},
        {{"tunnel", "add", "t1", "mode", "ipip", "ttl", "300"},
         255,
         "Error: argument \"300\" is wrong: invalid TTL\n"},
        {{"tunnel", "add", "t1", "mode", "ipip", "tos", "inherit/zz"},
         255,
         "Error: argument \"zz\" is wrong: bad TOS value\n"},
        {{"tunnel", "add", "t1", "t2"},
         255,
         "Error: either \"name\" is duplicate, or \"t2\" is a garbage.\n"},
        {{"tunnel", "add", "name", "0123456789abcdefg"},
         255,
         "Error: argument \"0123456789abcdefg\" is wrong: \"name\" not a valid ifname\n"},
        {{"tunnel", "add", "t1", "remote"},
         255,
         "Command line is not complete. Try option \"help\"\n"},
        {{"tunnel", "frob"}, 255, "Command \"frob\" is unknown, try \"zn tunnel help\"\n"},
        {{"tunl", "prl", "prl-default", "192.0.2.1", "prl-nodefault", "192.0.2.2", "dev", "is0"},
         255,
         "One PRL entry at a time\n"},
        {{"tunnel", "prl", "prl-delete", "192.0.2.1"}, 255, "Must specify device\n"},
        {{"tunnel", "prl", "foo"}, 255, "Invalid PRL parameter \"foo\"\n"},
        {{"tunnel", "prl", "dev", "a/b"},
         255,
         "Error: argument \"a/b\" is wrong: \"dev\" not a valid ifname\n"},
        {{"tunnel", "6rd", "foo"}, 255, "Invalid 6RD parameter \"foo\"\n"},
        {{"tunnel", "6rd", "6rd-reset"}, 255, "Must specify device\n"},
        {{"tunnel", "6rd", "6rd-prefix", "10.0.0.0/8", "dev", "sit1"},
         255,
         "Error: argument \"10.0.0.0/8\" is wrong: invalid 6rd_prefix\n"},
        {{"tunnel", "6rd", "6rd-relay_prefix", "2001:db8::/32", "dev", "sit1"},
         255,
         "Error: argument \"2001:db8::/32\" is wrong: invalid 6rd-relay_prefix\n"},
        {{"-f", "link", "tunnel", "show"}, 255, "Unsupported protocol family: 17\n"},
        // An IPv6 mode hands the words to the IPv6 command, whatever the object word says.
        {{"tunnel", "add", "t1", "mode", "ip6ip6", "encaplimit", "300"},
         255,
         "Error: argument \"300\" is wrong: invalid ELIM\n"},
        {{"-f", "inet6", "tunnel", "add", "t1", "hoplimit", "x"},
         255,
         "Error: argument \"x\" is wrong: invalid TTL\n"},
        {{"-f", "inet6", "tunnel", "add", "t1", "tclass", "0x100"},
         255,
         "Error: argument \"0x100\" is wrong: invalid TClass\n"},
        {{"-f", "inet6", "tunnel", "add", "t1", "flowlabel", "0x100000"},
         255,
         "Error: argument \"0x100000\" is wrong: invalid Flowlabel\n"},
        {{"-f", "inet6", "tunnel", "add", "t1", "dscp", "copy"},
         255,
         "Error: argument \"copy\" is wrong: not inherit\n"},
        {{"-f", "inet6", "tunnel", "add", "t1", "mode", "sit"},
         255,
         "Unknown tunnel mode \"sit\"\n"},
        {{"-f", "inet6", "tunnel", "add", "t1", "dev", "nosuchdev0"},
         1,
         "Cannot find device \"nosuchdev0\"\n"},
        {{"-f", "inet6", "tunnel", "prl"},
         255,
         "Command \"prl\" is unknown, try \"zn -f inet6 tunnel help\".\n"},
    };
    // A second bare word is refused as a duplicate name, and a value word at the end ("remote") as
    // an incomplete line. An IPv6 mode sends even "tunnel add" to the IPv6 parser, whose ranges in
    // its usage text (ELIM up to 255, TCLASS up to 0xff, FLOWLABEL up to 0xfffff) produce the
    // messages above.
    for (auto &c : cases) {
        // No input is given, so the child's stdin is at end of file from the start. stdout must
        // stay empty for every refusal.
        run_result r = run_zn(c.args);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
    }
}

// The usage goes to stderr with status 255 wherever "help" or a prefix of it such as "he" appears.
// -6, or an IPv6 mode earlier among the words, selects the IPv6 text.
TEST(TunnelArgs, UsageTexts) {
    const std::string v4 =
        "Usage: zn tunnel { add | change | del | show | prl | 6rd } [ NAME ]\n"
        "          [ mode { ipip | gre | sit | isatap | vti } ] [ remote ADDR ] [ local ADDR ]\n"
        "          [ [i|o]seq ] [ [i|o]key KEY ] [ [i|o]csum ]\n"
        "          [ prl-default ADDR ] [ prl-nodefault ADDR ] [ prl-delete ADDR ]\n"
        "          [ 6rd-prefix ADDR ] [ 6rd-relay_prefix ADDR ] [ 6rd-reset ]\n"
        "          [ ttl TTL ] [ tos TOS ] [ [no]pmtudisc ] [ dev PHYS_DEV ]\n"
        "\n"
        "Where: NAME := STRING\n"
        "       ADDR := { IP_ADDRESS | any }\n"
        "       TOS  := { STRING | 00..ff | inherit | inherit/STRING | inherit/00..ff }\n"
        "       TTL  := { 1..255 | inherit }\n"
        "       KEY  := { DOTTED_QUAD | NUMBER }\n";
    const std::string v6 = "Usage: zn -f inet6 tunnel { add | change | del | show } [ NAME ]\n"
                           "          [ mode { ip6ip6 | ipip6 | ip6gre | vti6 | any } ]\n"
                           "          [ remote ADDR local ADDR ] [ dev PHYS_DEV ]\n"
                           "          [ encaplimit ELIM ]\n"
                           "          [ hoplimit TTL ] [ tclass TCLASS ] [ flowlabel FLOWLABEL ]\n"
                           "          [ dscp inherit ]\n"
                           "          [ [i|o]seq ] [ [i|o]key KEY ] [ [i|o]csum ]\n"
                           "\n"
                           "Where: NAME      := STRING\n"
                           "       ADDR      := IPV6_ADDRESS\n"
                           "       ELIM      := { none | 0..255 }(default=4)\n"
                           "       TTL       := 0..255 (default=64)\n"
                           "       TCLASS    := { 0x0..0xff | inherit }\n"
                           "       FLOWLABEL := { 0x0..0xfffff | inherit }\n"
                           "       KEY       := { DOTTED_QUAD | NUMBER }\n";
    struct {
        std::vector<std::string> args;
        // A reference member: the cases bind to v4 and v6, which outlive the loop.
        const std::string &text;
    } cases[] = {
        {{"tunnel", "help"}, v4},
        {{"tunl", "add", "t1", "he"}, v4},
        {{"-6", "tunnel", "help"}, v6},
        {{"tunnel", "add", "mode", "vti6", "help"}, v6},
    };
    for (auto &c : cases) {
        run_result r = run_zn(c.args);
        EXPECT_EQ(r.status, 255) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.text) << testing::PrintToString(c.args);
    }
}

} // namespace
