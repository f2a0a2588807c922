// Encapsulation requests decoded attribute by attribute, the segment routing header
// layout, and the encapsulation printer fed with attributes built here.
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/ila.h>
#include <linux/lwtunnel.h>
#include <linux/mpls_iptunnel.h>
#include <linux/seg6_hmac.h>
#include <linux/seg6_iptunnel.h>
#include <linux/seg6_local.h>
#include <string>
#include <vector>

#include "front/utils.h"
#include "netlink/attr.h"
#include "route/lwtunnel.h"
#include "route_support.h"
#include "support/capture.h"
#include "support/nlmsg.h"

namespace {

// The result of parsing "encap ..." words: the attributes, and where the words stopped.
struct parsed_encap {
    // uint64_t storage keeps the first rtattr 8-byte aligned. The 1024 bytes match the bound
    // passed to lwt_parse_encap.
    std::vector<uint64_t> buf = std::vector<uint64_t>(1024 / 8);
    std::string next; // the first word left for the caller ("" at the end)
    rtattr *rta() { return (rtattr *)buf.data(); }
    // tb is indexed by top-level route attribute type; in is indexed by the nested encapsulation
    // attribute type, from 0 to 31.
    rtattr *tb[RTA_MAX + 1];
    rtattr *in[32];
};

// Parses the words as lwt_parse_encap sees them and then splits the result twice: first into
// RTA_ENCAP_TYPE and RTA_ENCAP, then the nested attributes of RTA_ENCAP into in.
parsed_encap parse(std::vector<std::string> words) {
    parsed_encap p;
    // This starts an empty container attribute; the parser appends the encapsulation attributes
    // after it and grows rta_len.
    p.rta()->rta_len = RTA_LENGTH(0);
    std::vector<char *> argv;
    // words is a by-value copy, so data() yields writable strings that live until parse returns.
    for (std::string &w : words)
        argv.push_back(w.data());
    // The terminating null pointer means av++ below lands on nullptr rather than past the array
    // when every word was used.
    argv.push_back(nullptr);
    int argc = (int)words.size();
    char **av = argv.data();
    EXPECT_EQ(lwt_parse_encap(p.rta(), 1024, &argc, &av), 0);
    // The caller's step moves past the last word of the encapsulation.
    argc--;
    av++;
    // With nothing left, next is "", which lets tests check that every word was consumed.
    p.next = argc > 0 ? *av : "";
    parse_rtattr(p.tb, RTA_MAX, (rtattr *)RTA_DATA(p.rta()), (int)RTA_PAYLOAD(p.rta()));
    EXPECT_NE(p.tb[RTA_ENCAP], nullptr);
    EXPECT_NE(p.tb[RTA_ENCAP_TYPE], nullptr);
    if (p.tb[RTA_ENCAP])
        parse_rtattr(p.in, 31, (rtattr *)RTA_DATA(p.tb[RTA_ENCAP]),
                     (int)RTA_PAYLOAD(p.tb[RTA_ENCAP]));
    return p;
}

// A missing attribute gives "<absent>" instead of dereferencing null, so a failed comparison still
// prints.
std::string bytes(const rtattr *a) {
    return a ? std::string((const char *)RTA_DATA(a), RTA_PAYLOAD(a)) : "<absent>";
}

// Returns the 16 network-order bytes of an IPv6 literal. inet_pton's result is not checked, so
// only valid literals belong here.
std::string in6(const char *text) {
    in6_addr a;
    inet_pton(AF_INET6, text, &a);
    return std::string((const char *)&a, 16);
}

// Each label entry is a big-endian 32-bit word with the label shifted left by 12. So 100 gives
// 0x00064000, and 200 gives 0x000c8000 plus the bottom-of-stack bit 0x100, which makes 0x000c8100.
TEST(LwtunnelParse, MplsLabelStackAndTtl) {
    parsed_encap p = parse({"encap", "mpls", "100/200", "ttl", "10", "via", "10.0.0.1"});
    EXPECT_EQ(rta_getattr_u16(p.tb[RTA_ENCAP_TYPE]), LWTUNNEL_ENCAP_MPLS);
    // Two label entries, bottom of stack on the second.
    const std::string want = std::string("\x00\x06\x40\x00\x00\x0c\x81\x00", 8);
    EXPECT_EQ(bytes(p.in[MPLS_IPTUNNEL_DST]), want);
    EXPECT_EQ(rta_getattr_u8(p.in[MPLS_IPTUNNEL_TTL]), 10);
    // Parsing stops at the first word that is not an mpls option and leaves it for the caller.
    EXPECT_EQ(p.next, "via");

    p = parse({"encap", "mpls", "100", "dev", "eth0"});
    // Without "ttl" no TTL attribute is emitted at all.
    EXPECT_EQ(p.in[MPLS_IPTUNNEL_TTL], nullptr);
    EXPECT_EQ(p.next, "dev");
}

TEST(LwtunnelParse, IpAndIp6Options) {
    parsed_encap p =
        parse({"encap", "ip", "id", "1", "dst", "192.0.2.1", "ttl", "64", "tos", "0x10"});
    EXPECT_EQ(rta_getattr_u16(p.tb[RTA_ENCAP_TYPE]), LWTUNNEL_ENCAP_IP);
    // The id is stored as a big-endian 64-bit value, so be64toh turns it back into 1.
    EXPECT_EQ(be64toh(rta_getattr_u64(p.in[LWTUNNEL_IP_ID])), 1u);
    EXPECT_EQ(bytes(p.in[LWTUNNEL_IP_DST]), std::string("\xc0\x00\x02\x01", 4));
    EXPECT_EQ(rta_getattr_u8(p.in[LWTUNNEL_IP_TTL]), 64);
    EXPECT_EQ(rta_getattr_u8(p.in[LWTUNNEL_IP_TOS]), 0x10);
    // An empty next means every word was consumed.
    EXPECT_EQ(p.next, "");

    p = parse({"encap", "ip6", "dst", "2001:db8::1", "hoplimit", "3", "tc", "7", "dev", "x"});
    EXPECT_EQ(rta_getattr_u16(p.tb[RTA_ENCAP_TYPE]), LWTUNNEL_ENCAP_IP6);
    EXPECT_EQ(bytes(p.in[LWTUNNEL_IP6_DST]), in6("2001:db8::1"));
    EXPECT_EQ(rta_getattr_u8(p.in[LWTUNNEL_IP6_HOPLIMIT]), 3);
    EXPECT_EQ(rta_getattr_u8(p.in[LWTUNNEL_IP6_TC]), 7);
    // When id is not given, no id attribute is emitted.
    EXPECT_EQ(p.in[LWTUNNEL_IP6_ID], nullptr);
    EXPECT_EQ(p.next, "dev");
}

TEST(LwtunnelParse, IlaLocatorAndChecksumMode) {
    parsed_encap p = parse({"encap", "ila", "1:2:3:4", "csum-mode", "neutral-map"});
    EXPECT_EQ(rta_getattr_u16(p.tb[RTA_ENCAP_TYPE]), LWTUNNEL_ENCAP_ILA);
    uint64_t loc;
    get_addr64(&loc, "1:2:3:4");
    EXPECT_EQ(rta_getattr_u64(p.in[ILA_ATTR_LOCATOR]), loc);
    // The checksum mode "neutral-map" is stored as the byte value 1.
    EXPECT_EQ(rta_getattr_u8(p.in[ILA_ATTR_CSUM_MODE]), 1);
}

// The mode word and the header that follows it in SEG6_IPTUNNEL_SRH.
std::pair<int32_t, std::string> seg6_tuninfo(parsed_encap &p) {
    // The mode is copied out of the first four bytes in host order; the segment routing header
    // starts right after it.
    std::string b = bytes(p.in[SEG6_IPTUNNEL_SRH]);
    int32_t mode = -1;
    if (b.size() >= 4)
        memcpy(&mode, b.data(), 4);
    return {mode, b.size() >= 4 ? b.substr(4) : ""};
}

TEST(LwtunnelParse, Seg6HeaderLayout) {
    parsed_encap p = parse({"encap", "seg6", "mode", "encap", "segs", "2001:db8::1,2001:db8::2"});
    EXPECT_EQ(rta_getattr_u16(p.tb[RTA_ENCAP_TYPE]), LWTUNNEL_ENCAP_SEG6);
    auto [mode, srh] = seg6_tuninfo(p);
    EXPECT_EQ(mode, SEG6_IPTUN_MODE_ENCAP);
    // The header is 8 fixed bytes plus 16 bytes for each segment slot.
    ASSERT_EQ(srh.size(), 8u + 2 * 16);
    EXPECT_EQ(srh.substr(0, 8), std::string("\x00\x04\x04\x01\x01\x00\x00\x00", 8));
    // The first listed address sits in the highest slot.
    EXPECT_EQ(srh.substr(8, 16), in6("2001:db8::2"));
    EXPECT_EQ(srh.substr(24, 16), in6("2001:db8::1"));

    // Inline keeps slot 0 free for the kernel.
    p = parse({"encap", "seg6", "mode", "inline", "segs", "2001:db8::1,2001:db8::2"});
    // std::tie reuses the variables from the structured binding above.
    std::tie(mode, srh) = seg6_tuninfo(p);
    EXPECT_EQ(mode, SEG6_IPTUN_MODE_INLINE);
    ASSERT_EQ(srh.size(), 8u + 3 * 16);
    EXPECT_EQ(srh.substr(0, 8), std::string("\x00\x06\x04\x02\x02\x00\x00\x00", 8));
    // The reserved slot 0 is all zeros.
    EXPECT_EQ(srh.substr(8, 16), std::string(16, '\0'));
    // Offset 40 is 8 + 2 × 16, which is slot 2, so the first listed address again sits in the
    // highest slot.
    EXPECT_EQ(srh.substr(40, 16), in6("2001:db8::1"));

    // An HMAC key adds its TLV at the end and the flag.
    p = parse({"encap", "seg6", "mode", "encap", "segs", "2001:db8::1", "hmac", "0x1234"});
    std::tie(mode, srh) = seg6_tuninfo(p);
    // The HMAC adds 40 bytes after the single 16-byte segment.
    ASSERT_EQ(srh.size(), 8u + 16 + 40);
    // The length byte counts 8-byte units after the first 8 bytes: (8 + 16 + 40) / 8 − 1 = 7.
    EXPECT_EQ((uint8_t)srh[1], (8 + 16 + 40) / 8 - 1);
    EXPECT_EQ((uint8_t)srh[5], SR6_FLAG1_HMAC);
    // The TLV starts at offset 24 = 8 + 16. The key id 0x1234 given on the command line fills its
    // last bytes in big-endian order.
    EXPECT_EQ(srh.substr(24, 8), std::string("\x05\x26\x00\x00\x00\x00\x12\x34", 8));
}

TEST(LwtunnelParse, Seg6localAttributes) {
    parsed_encap p = parse({"encap", "seg6local", "action", "End.DX6", "nh6", "2001:db8::1",
                            "table", "10", "nh4", "192.0.2.4", "dev", "eth0"});
    EXPECT_EQ(rta_getattr_u16(p.tb[RTA_ENCAP_TYPE]), LWTUNNEL_ENCAP_SEG6_LOCAL);
    // The action name is stored as a 32-bit action code.
    EXPECT_EQ(rta_getattr_u32(p.in[SEG6_LOCAL_ACTION]), (uint32_t)SEG6_LOCAL_ACTION_END_DX6);
    EXPECT_EQ(bytes(p.in[SEG6_LOCAL_NH6]), in6("2001:db8::1"));
    EXPECT_EQ(rta_getattr_u32(p.in[SEG6_LOCAL_TABLE]), 10u);
    // nh4 is carried as the 4 bytes of 192.0.2.4.
    EXPECT_EQ(bytes(p.in[SEG6_LOCAL_NH4]), std::string("\xc0\x00\x02\x04", 4));
    EXPECT_EQ(p.next, "dev");

    // End.B6.Encaps builds an encapsulating header (no spare slot).
    p = parse({"encap", "seg6local", "action", "End.B6.Encaps", "srh", "segs", "2001:db8::5",
               "hmac", "7"});
    // For this action the header comes in SEG6_LOCAL_SRH, with no mode word in front.
    std::string srh = bytes(p.in[SEG6_LOCAL_SRH]);
    ASSERT_EQ(srh.size(), 8u + 16 + 40);
    // With one segment and no spare slot, segments left is 0.
    EXPECT_EQ((uint8_t)srh[3], 0); // segments left
    EXPECT_EQ(srh.substr(8, 16), in6("2001:db8::5"));
}

TEST(LwtunnelParse, BpfHeadroomOnlyOnce) {
    // The second headroom is skipped rather than refused, and parsing still stops at "dev".
    parsed_encap p = parse({"encap", "bpf", "headroom", "14", "headroom", "20", "dev", "x"});
    EXPECT_EQ(rta_getattr_u16(p.tb[RTA_ENCAP_TYPE]), LWTUNNEL_ENCAP_BPF);
    EXPECT_EQ(rta_getattr_u32(p.in[LWT_BPF_XMIT_HEADROOM]), 14u);
    EXPECT_EQ(p.next, "dev");
}

TEST(LwtunnelParse, LongSegmentListsAreRefusedWhole) {
    // 63 segments fit the 1024-byte buffer with the mode word; 64 do not, and the request
    // is marked so that it is never sent.
    auto list = [](int n) {
        std::string s;
        for (int i = 1; i <= n; i++)
            s += (i > 1 ? "," : "") + std::string("2001:db8::") + std::to_string(i);
        return s;
    };
    // nl_request_overflow is global and stays set across tests, so it is cleared before and after
    // use.
    nl_request_overflow = false;
    // 60 segments stay under the bound, so no overflow is flagged.
    parsed_encap p = parse({"encap", "seg6", "mode", "encap", "segs", list(60)});
    EXPECT_FALSE(nl_request_overflow);
    EXPECT_EQ(seg6_tuninfo(p).second.size(), 8u + 60 * 16);

    // parse() cannot be used here because it expects a zero return and decodes the result. This
    // request overflows, so it is built by hand.
    std::vector<std::string> words = {"encap", "seg6", "mode", "encap", "segs", list(64)};
    std::vector<uint64_t> buf(1024 / 8);
    auto *rta = (rtattr *)buf.data();
    rta->rta_len = RTA_LENGTH(0);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    int argc = (int)words.size();
    char **av = argv.data();
    // The overflow message goes to stderr, which is captured so it can be compared.
    captured c = capture_output([&] { lwt_parse_encap(rta, 1024, &argc, &av); });
    EXPECT_TRUE(nl_request_overflow);
    EXPECT_EQ(c.err, "rta_addattr_l: Error! max allowed bound 1024 exceeded\n");
    nl_request_overflow = false;

    // More segments than a header can count.
    size_t size = 0;
    captured big =
        capture_output([&] { EXPECT_EQ(parse_srh(list(300).c_str(), 0, true, &size), nullptr); });
    EXPECT_EQ(big.err, "Error: 300 segments do not fit in a segment routing header\n");
}

struct encap_print_case {
    const char *what;
    uint16_t type;
    std::string encap; // the payload of RTA_ENCAP
    std::string text;
};

// Returns the bytes of one encoded attribute, header included, so cases can concatenate several
// into an RTA_ENCAP payload.
std::string attr(uint16_t type, const std::string &payload) {
    rta_area a;
    a.attr(type, payload.data(), payload.size());
    return std::string((const char *)a.first(), a.len());
}
// Netlink carries u32 values in host byte order, so the bytes are copied as they are.
std::string u32(uint32_t v) {
    return std::string((const char *)&v, 4);
}

// Odd values print as placeholders. A csum mode of 3 and an action of 15 show as unknown, an
// action of 20 as invalid, and a missing action prints nothing.
TEST(LwtunnelPrint, EveryTypeAndTheOddValues) {
    std::string srh_hdr("\x00\x04\x04\x01\x01\x00\x00\x00", 8);
    std::string srh = srh_hdr + in6("2001:db8::2") + in6("2001:db8::1");
    // A header that claims more segments than its attribute holds.
    std::string lying("\x00\x04\x04\x09\x09\x00\x00\x00", 8);
    // This header claims 9, printed as 10 segments, but only the one address the attribute holds
    // is listed.
    lying += in6("2001:db8::7");
    const encap_print_case cases[] = {
        {"ila csum 3", LWTUNNEL_ENCAP_ILA, attr(ILA_ATTR_CSUM_MODE, "\x03"),
         " encap ila  csum-mode unknown "},
        {"seg6local 15", LWTUNNEL_ENCAP_SEG6_LOCAL, attr(SEG6_LOCAL_ACTION, u32(15)),
         " encap seg6local action <unknown> "},
        {"seg6local 20", LWTUNNEL_ENCAP_SEG6_LOCAL, attr(SEG6_LOCAL_ACTION, u32(20)),
         " encap seg6local action <invalid> "},
        {"seg6local without action", LWTUNNEL_ENCAP_SEG6_LOCAL, attr(SEG6_LOCAL_TABLE, u32(5)),
         " encap seg6local "},
        {"seg6", LWTUNNEL_ENCAP_SEG6, attr(SEG6_IPTUNNEL_SRH, u32(1) + srh),
         " encap seg6 mode encap segs 2 [ 2001:db8::1 2001:db8::2 ] "},
        {"seg6 unknown mode", LWTUNNEL_ENCAP_SEG6, attr(SEG6_IPTUNNEL_SRH, u32(9) + srh),
         " encap seg6 mode <unknown> segs 2 [ 2001:db8::1 2001:db8::2 ] "},
        {"seg6 lying header", LWTUNNEL_ENCAP_SEG6, attr(SEG6_IPTUNNEL_SRH, u32(0) + lying),
         " encap seg6 mode inline segs 10 [ 2001:db8::7 ] "},
        {"seg6 header cut", LWTUNNEL_ENCAP_SEG6, attr(SEG6_IPTUNNEL_SRH, u32(0) + "\x00\x01"),
         " encap seg6 mode inline "},
        {"unknown type", 99, "", " encap unknown "},
        {"mpls", LWTUNNEL_ENCAP_MPLS,
         attr(MPLS_IPTUNNEL_DST, std::string("\x00\x06\x41\x00", 4)) +
             attr(MPLS_IPTUNNEL_TTL, "\x05"),
         " encap mpls  100 ttl 5 "},
    };
    for (const auto &c : cases) {
        rta_area type, encap;
        // The type attribute carries the raw 16-bit value in host order, including the unknown 99.
        type.attr(RTA_ENCAP_TYPE, &c.type, sizeof(c.type));
        encap.attr(RTA_ENCAP, c.encap.data(), c.encap.size());
        captured out =
            capture_output([&] { lwt_print_encap(stdout, type.first(), encap.first()); });
        EXPECT_EQ(out.out, c.text) << c.what;
        // None of the odd values may produce anything on stderr.
        EXPECT_EQ(out.err, "") << c.what;
    }
}

// Run in a private namespace: a case that parsed would reach a kernel.
class LwtunnelErrorsKernel : public KernelTest {};

TEST_F(LwtunnelErrorsKernel, AsTheUserMeetsThem) {
    struct {
        std::vector<std::string> words;
        std::string err;
        int status;
    } cases[] = {
        {{"encap"}, "Command line is not complete. Try option \"help\"\n", 255},
        {{"encap", "gre", "x", "y"},
         "Error: argument \"gre\" is wrong: \"encap type\" value is invalid\n\n",
         255},
        {{"encap", "mpls"}, "Command line is not complete. Try option \"help\"\n", 255},
        {{"encap", "mpls", "100"}, "Error: unexpected end of line after \"encap\"\n", 255},
        {{"encap", "mpls", "x", "dev", "lo"},
         "Error: an inet address is expected rather than \"x\".\n",
         1},
        {{"encap", "ip", "ttl", "1", "ttl", "2"},
         "Error: either \"ttl\" is duplicate, or \"2\" is a garbage.\n",
         255},
        {{"encap", "ip", "ttl", "300"},
         "Error: argument \"300\" is wrong: \"ttl\" value is invalid\n\n",
         255},
        {{"encap", "ip6", "tc", "zz"},
         "Error: argument \"zz\" is wrong: \"tc\" value is invalid\n\n",
         255},
        {{"encap", "ila", "1:2:3:4:5", "dev", "lo"}, "Bad locator: 1:2:3:4:5\n", 1},
        {{"encap", "ila", "1:2:3:4", "csum-mode", "x"},
         "Error: argument \"x\" is wrong: \"csum-mode\" value is invalid\n\n",
         255},
        {{"encap", "seg6", "segs", "2001:db8::1"},
         "Error: argument \"2001:db8::1\" is wrong: \"segs\" provided before \"mode\"\n\n",
         255},
        {{"encap", "seg6", "mode", "x"},
         "Error: argument \"x\" is wrong: \"mode\" value is invalid\n\n",
         255},
        {{"encap", "seg6", "mode", "encap", "segs", "2001:db8::1,nope"},
         "Error: \"nope\" is not an IPv6 segment\n",
         255},
        {{"encap", "seg6local", "table", "10"}, "Missing action type\n", 255},
        {{"encap", "seg6local", "action", "End.Q"},
         "Error: argument \"End.Q\" is wrong: \"action\" value is invalid\n\n",
         255},
        {{"encap", "seg6local", "action", "End", "oif", "nosuch0"},
         "Error: argument \"nosuch0\" is wrong: \"oif\" interface not found\n\n",
         255},
        {{"encap", "seg6local", "action", "End", "srh", "x"},
         "Error: argument \"x\" is wrong: missing \"segs\" attribute for srh\n\n",
         255},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"route", "add", "10.0.0.0/8"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        run_result r = run_zn(args);
        EXPECT_EQ(r.err, c.err) << route_test::joined(args);
        EXPECT_EQ(r.status, c.status) << route_test::joined(args);
    }
    // "help" prints the usage with one line per encapsulation type and exits with 255.
    run_result help = run_zn({"route", "add", "10.0.0.0/8", "encap", "help"});
    EXPECT_EQ(help.status, 255);
    EXPECT_EQ(help.err, "Usage: zn route ... encap TYPE [ OPTIONS ] [...]\n"
                        "mpls TYPE := \nip       \nila       \nip6       \nseg6       \n"
                        "bpf       \nseg6local       \n");
}

} // namespace
