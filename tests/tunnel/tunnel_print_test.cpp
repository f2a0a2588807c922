// The tunnel parameter printers and the "/proc/net/dev" reader, fed with records and
// lines laid out as the kernel gives them.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "front/front.h"
#include "output/json_print.h"
#include "support/capture.h"
#include "tunnel/tunnel_support.h"
#include "tunnel/tunnel.h"

namespace {

// Runs fn against an in-memory stream and returns what it wrote. buf and len are only valid after
// fclose, so the string is built after closing, and the buffer is freed after that.
template <typename F> std::string printed(F &&fn) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    fn(fp);
    fclose(fp);
    std::string s(buf, len);
    free(buf);
    return s;
}

// Starts a zeroed IPv4 tunnel record with the given name and protocol. It sets the don't-fragment
// bit (0x4000, network order) in frag_off, so the record prints without "nopmtudisc" unless a test
// clears that bit.
ip_tunnel_parm v4(const char *name, uint8_t proto) {
    ip_tunnel_parm p{};
    strcpy(p.name, name);
    p.iph.protocol = proto;
    p.iph.frag_off = htons(0x4000);
    return p;
}

// x carries the optional PRL and 6rd data; null means neither was fetched.
std::string print4(const ip_tunnel_parm &p, const tnl_print_extras *x = nullptr) {
    return printed([&](FILE *fp) { zntunnel_print(fp, &p, x); });
}

TEST(TunnelPrint, Ipv4Lines) {
    ip_tunnel_parm p = v4("gre1", IPPROTO_GRE);
    p.iph.daddr = inet_addr("10.0.0.2");
    p.iph.saddr = inet_addr("10.0.0.1");
    p.iph.ttl = 64;
    // For tos 0x11 the low bit asks for inheritance, and the rest, 0x10, is shown after it, giving
    // "inherit/0x10".
    p.iph.tos = 0x11;
    p.i_flags = p.o_flags = GRE_KEY;
    p.i_key = p.o_key = inet_addr("1.2.3.4");
    EXPECT_EQ(print4(p), "gre1: gre/ip remote 10.0.0.2 local 10.0.0.1 ttl 64 tos inherit/0x10  "
                         "key 16909060");

    p = v4("t1", IPPROTO_IPIP);
    p.iph.tos = 1;
    // With tos 1 only the inherit bit is set, so "tos inherit" has no value. Clearing frag_off
    // drops the DF bit and adds "nopmtudisc", and a zero ttl prints as "inherit".
    p.iph.frag_off = 0;
    EXPECT_EQ(print4(p), "t1: ip/ip remote any local any ttl inherit tos inherit nopmtudisc");

    p = v4("t2", IPPROTO_IPIP);
    p.iph.tos = 0x28;
    p.link = 1; // lo in every namespace
    EXPECT_EQ(print4(p), "t2: ip/ip remote any local any dev lo ttl inherit tos 0x28 ");

    p = v4("g3", IPPROTO_GRE);
    // Different input and output keys print as "ikey 5 okey 6", back in host order. Each sequence
    // or checksum flag adds its own indented note line, with the input notes before the output
    // ones.
    p.i_flags = GRE_KEY | GRE_SEQ | GRE_CSUM;
    p.o_flags = GRE_KEY | GRE_SEQ | GRE_CSUM;
    p.i_key = htonl(5);
    p.o_key = htonl(6);
    EXPECT_EQ(print4(p), "g3: gre/ip remote any local any ttl inherit ikey 5 okey 6\n"
                         "  Drop packets out of sequence.\n"
                         "  Checksum in received packet is required.\n"
                         "  Sequence packets on output.\n"
                         "  Checksum output packets.");

    // Protocol 99 has no name and prints as "unknown".
    p = v4("x", 99);
    EXPECT_EQ(print4(p), "x: unknown/ip remote any local any ttl inherit");
}

TEST(TunnelPrint, IsatapListAndSixRd) {
    ip_tunnel_parm p = v4("is0", IPPROTO_IPV6);
    p.i_flags = htons(SIT_ISATAP);
    tnl_print_extras x{};
    x.have_prl = true;
    // Slots 0 and 2 stay zeroed and do not appear. PRL_DEFAULT makes slot 1 a "pdr", while slot 3
    // without it is a plain "pr". Each entry is followed by two spaces, and the list comes before
    // ttl.
    x.prl[1].addr = inet_addr("192.0.2.1");
    x.prl[1].flags = PRL_DEFAULT;
    x.prl[3].addr = inet_addr("192.0.2.3");
    EXPECT_EQ(print4(p, &x), "is0: ipv6/ip remote any local any pdr 192.0.2.1  pr 192.0.2.3  ttl "
                             "inherit");
    // Not fetched: nothing shown.
    x.have_prl = false;
    EXPECT_EQ(print4(p, &x), "is0: ipv6/ip remote any local any ttl inherit");

    p = v4("sit1", IPPROTO_IPV6);
    // Resetting x drops both the PRL and the 6rd data; this record has no ISATAP flag anyway.
    x = {};
    x.have_6rd = true;
    inet_pton(AF_INET6, "2001:db8::", &x.ip6rd.prefix);
    x.ip6rd.prefixlen = 32;
    EXPECT_EQ(print4(p, &x), "sit1: ipv6/ip remote any local any ttl inherit 6rd-prefix "
                             "2001:db8::/32");
    x.ip6rd.relay_prefix = inet_addr("10.0.0.0");
    x.ip6rd.relay_prefixlen = 8;
    EXPECT_EQ(print4(p, &x), "sit1: ipv6/ip remote any local any ttl inherit 6rd-prefix "
                             "2001:db8::/32 6rd-relay_prefix 10.0.0.0/8");
    // A prefix length of 0 leaves out the whole 6rd part, including the relay prefix set above.
    x.ip6rd.prefixlen = 0;
    EXPECT_EQ(print4(p, &x), "sit1: ipv6/ip remote any local any ttl inherit");
}

TEST(TunnelPrint, Ipv6Lines) {
    ip6_tnl_parm2 p{};
    strcpy(p.name, "t6");
    p.proto = IPPROTO_GRE;
    inet_pton(AF_INET6, "2001:db8::2", &p.raddr);
    inet_pton(AF_INET6, "2001:db8::1", &p.laddr);
    p.encap_limit = 4;
    p.hop_limit = 64;
    // flowinfo 0x02c12345 splits into tclass (bits 20 to 27) 0x2c and flow label (low 20 bits)
    // 0x12345, and the whole word is shown as well. RCV_DSCP_COPY prints "dscp inherit".
    p.flowinfo = htonl(0x02c12345);
    p.flags = IP6_TNL_F_RCV_DSCP_COPY;
    // Equal keys collapse to "key 9" here too, and the two sequence flags add their notes because
    // the protocol is GRE.
    p.i_flags = p.o_flags = GRE_KEY | GRE_SEQ;
    p.i_key = p.o_key = htonl(9);
    EXPECT_EQ(printed([&](FILE *fp) { zn6tunnel_print(fp, &p); }),
              "t6: gre/ipv6 remote 2001:db8::2 local 2001:db8::1 encaplimit 4 hoplimit 64 "
              "tclass 0x2c flowlabel 0x12345 (flowinfo 0x02c12345) dscp inherit key 9\n"
              "  Drop packets out of sequence.\n"
              "  Sequence packets on output.");

    ip6_tnl_parm2 q{};
    strcpy(q.name, "ip6tnl1");
    q.proto = IPPROTO_IPIP;
    // Each flag turns its field into a fixed word: encaplimit "none", tclass and flowlabel
    // "inherit". flowinfo is still printed raw.
    q.flags = IP6_TNL_F_IGN_ENCAP_LIMIT | IP6_TNL_F_USE_ORIG_TCLASS | IP6_TNL_F_USE_ORIG_FLOWLABEL;
    q.i_flags = GRE_SEQ; // notes belong to GRE only
    EXPECT_EQ(printed([&](FILE *fp) { zn6tunnel_print(fp, &q); }),
              "ip6tnl1: ip/ipv6 remote :: local :: encaplimit none hoplimit 0 tclass inherit "
              "flowlabel inherit (flowinfo 0x00000000)");
}

// A listing of the records as one JSON document.
template <typename F> std::string as_json(F &&print_records) {
    // Turns on the global json switch and the JSON writer around the printers, then sets json back
    // to 0 so later tests print text again. capture_output keeps what went to stdout.
    return capture_output([&] {
               json = 1;
               new_json_obj(json);
               print_records();
               delete_json_obj();
               json = 0;
           })
        .out;
}

TEST(TunnelPrint, JsonRecords) {
    ip_tunnel_parm g = v4("gre1", IPPROTO_GRE);
    g.iph.daddr = inet_addr("10.0.0.2");
    g.iph.ttl = 64;
    g.iph.tos = 0x11;
    g.i_flags = GRE_KEY | GRE_SEQ;
    // In JSON the input and output keys stay apart as ikey and okey. The sequence and checksum
    // bits become gre_flags entries prefixed by side ("iseq", "ocsum"), and GRE_KEY adds no entry.
    g.o_flags = GRE_KEY | GRE_CSUM;
    g.i_key = htonl(5);
    g.o_key = htonl(6);
    ip_tunnel_parm is = v4("is0", IPPROTO_IPV6);
    is.i_flags = htons(SIT_ISATAP);
    // A zero frag_off becomes "pmtudisc": False in JSON instead of the "nopmtudisc" word.
    is.iph.frag_off = 0;
    tnl_print_extras x{};
    x.have_prl = true;
    x.prl[2].addr = inet_addr("192.0.2.1");
    x.prl[2].flags = PRL_DEFAULT;
    x.have_6rd = true;
    inet_pton(AF_INET6, "2001:db8::", &x.ip6rd.prefix);
    x.ip6rd.prefixlen = 32;
    ip6_tnl_parm2 t6{};
    strcpy(t6.name, "t6");
    t6.proto = IPPROTO_IPIP;
    t6.hop_limit = 64;
    t6.flags = IP6_TNL_F_IGN_ENCAP_LIMIT | IP6_TNL_F_USE_ORIG_TCLASS;
    // USE_ORIG_TCLASS makes tclass "inherit". The flow label 0x12345 is still printed because
    // USE_ORIG_FLOWLABEL is not set.
    t6.flowinfo = htonl(0x12345);

    std::string doc = as_json([&] {
        open_json_object(nullptr);
        zntunnel_print(stdout, &g, nullptr);
        // The counters land inside the object opened for gre1, as its "stats" member.
        tnl_print_stats(stdout, "1000 10 1 2 3 4 0 5 2000 20 6 7 8 9 11 0");
        close_json_object();
        open_json_object(nullptr);
        zntunnel_print(stdout, &is, &x);
        close_json_object();
        open_json_object(nullptr);
        zn6tunnel_print(stdout, &t6);
        close_json_object();
    });
    // Python parses the document, so malformed JSON shows up as an "INVALID" value rather than as
    // a field mismatch.
    EXPECT_EQ(tunnel_test::json_eval(doc, "d"),
              "[{'ifname': 'gre1', 'proto': 'gre', 'remote': '10.0.0.2', 'local': 'any', 'ttl': "
              "64, 'tos': 'inherit/0x10', 'ikey': 5, 'okey': 6, 'gre_flags': ['iseq', 'ocsum'], "
              "'stats': {'rx': {'packets': 10, 'bytes': 1000, 'errors': 1, 'csum_errors': 4, "
              "'out_of_sequence': 3, 'multicast': 5}, 'tx': {'packets': 20, 'bytes': 2000, "
              "'errors': 6, 'dead_loop': 9, 'no_route': 11, 'no_bufs': 7}}}, "
              "{'ifname': 'is0', 'proto': 'ipv6', 'remote': 'any', 'local': 'any', 'prl': "
              "[{'type': 'pdr', 'address': '192.0.2.1'}], 'ttl': 'inherit', 'pmtudisc': False, "
              "'6rd_prefix': '2001:db8::/32'}, "
              "{'ifname': 't6', 'proto': 'ip', 'remote': '::', 'local': '::', 'encaplimit': "
              "'none', 'hoplimit': 64, 'tclass': 'inherit', 'flowlabel': '0x12345', 'flowinfo': "
              "'0x00012345'}]");
}

// Known IP protocol numbers map to short names, 0 maps to "any", and any other number, such as 17,
// maps to "unknown".
TEST(TunnelPrint, ProtocolNames) {
    EXPECT_STREQ(tnl_strproto(0), "any");
    EXPECT_STREQ(tnl_strproto(4), "ip");
    EXPECT_STREQ(tnl_strproto(41), "ipv6");
    EXPECT_STREQ(tnl_strproto(47), "gre");
    EXPECT_STREQ(tnl_strproto(50), "esp");
    EXPECT_STREQ(tnl_strproto(137), "mpls");
    EXPECT_STREQ(tnl_strproto(17), "unknown");
}

TEST(TunnelPrint, StatisticsBlock) {
    // Fields follow /proc/net/dev order: rx bytes, packets, errs, drop, fifo, frame, compressed,
    // multicast, then the same for tx with colls and carrier in place of frame and multicast. So
    // OutOfSeq takes rx fifo 3, CsumErrs frame 4, NoBufs tx drop 7, DeadLoop colls 9 and NoRoute
    // carrier 11.
    const char *line = " 1000 10 1 2 3 4 0 5 2000 20 6 7 8 9 11 0\n";
    EXPECT_EQ(printed([&](FILE *fp) { tnl_print_stats(fp, line); }),
              "\nRX: Packets    Bytes        Errors CsumErrs OutOfSeq Mcasts\n"
              "    10         1000         1      4        3        5       \n"
              "TX: Packets    Bytes        Errors DeadLoop NoRoute  NoBufs\n"
              "    20         2000         6      9        11       7     ");

    // Counters are 64-bit; the last one may be missing.
    const char *big = "18446744073709551615 1 0 0 0 0 0 0 0 2 0 0 0 0 0";
    // Only 15 numbers are given here, and the first is 2^64-1. It is still accepted and printed in
    // full as rx bytes.
    EXPECT_NE(printed([&](FILE *fp) {
                  tnl_print_stats(fp, big);
              }).find("    1          18446744073709551615 0"),
              std::string::npos);

    // Too few numbers, or words that are no numbers: nothing.
    for (const char *bad : {"", "1 2 3", "1 2 3 4 5 6 7 8 9 10 11 12 13 x 15 16",
                            "99999999999999999999999 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"})
        EXPECT_EQ(printed([&](FILE *fp) { tnl_print_stats(fp, bad); }), "") << bad;
}

TEST(TunnelPrint, DevLines) {
    char name[16];
    const char *stats = nullptr;
    // The name is copied into name, and stats points just past the colon, with leading spaces and
    // the newline kept.
    ASSERT_EQ(tnl_split_dev_line("  gre1:  1 2 3\n", name, &stats), 0);
    EXPECT_STREQ(name, "gre1");
    EXPECT_STREQ(stats, "  1 2 3\n");
    // 15 characters fit a 16-byte name with its terminator, and a colon right after the name is
    // enough.
    ASSERT_EQ(tnl_split_dev_line("abcdefghijklmno:1", name, &stats), 0);
    EXPECT_STREQ(name, "abcdefghijklmno");
    EXPECT_STREQ(stats, "1");

    // Refused: empty or blank names, names with inner spaces, 16-character names, and lines
    // without a colon such as the header.
    for (const char *bad : {"", "\n", "no colon here", "   : 1 2", "two words: 1",
                            "abcdefghijklmnop: 1 2", "Inter-|   Receive"})
        EXPECT_EQ(tnl_split_dev_line(bad, name, &stats), -1) << bad;
}

} // namespace
