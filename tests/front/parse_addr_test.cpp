// The address and prefix grammar, prefix matching and interface-name checks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <string>
#include <sys/socket.h>

#include "front/utils.h"

namespace {

// The first byte_len bytes of data as lower-case hexadecimal.
std::string data_hex(const net_prefix &p) {
    // Stops at 256 bytes, the size of data as the MPLS test fills it with 64 32-bit words, so a
    // byte_len beyond that is cut off.
    std::string s;
    const auto *b = reinterpret_cast<const unsigned char *>(p.data);
    char two[3];
    for (int i = 0; i < p.byte_len && i < 256; i++) {
        snprintf(two, sizeof(two), "%02x", b[i]);
        s += two;
    }
    return s;
}

// Checks data from the given byte to the end of its 256 bytes; together with the 0xa5 fill it
// proves that the parser zeroed what it did not write.
bool data_zero_after(const net_prefix &p, int from) {
    const auto *b = reinterpret_cast<const unsigned char *>(p.data);
    for (int i = from; i < 256; i++)
        if (b[i])
            return false;
    return true;
}

// For a plain IPv4 or IPv6 address the expected bit_len is -1, while AF_PACKET and AF_MPLS results
// carry a real bit count. The other expected fields are read only when ok is true.
struct addr_case {
    const char *text;
    int family; // requested
    bool ok;
    int out_family;
    int byte_len;
    int bit_len;
    const char *hex;
};

std::string label(const addr_case &c) {
    return std::string("\"") + c.text + "\" family " + std::to_string(c.family);
}

TEST(ParseAddr, AddressGrammar) {
    const addr_case cases[] = {
        {"1.2.3.4", AF_INET, true, AF_INET, 4, -1, "01020304"},
        {"1.2.3.4", AF_UNSPEC, true, AF_INET, 4, -1, "01020304"},
        {"0x0a.012.0.1", AF_INET, true, AF_INET, 4, -1, "0a0a0001"},
        {"0XFF.0377.255.0", AF_INET, true, AF_INET, 4, -1, "ffffff00"},
        {"10", AF_INET, true, AF_INET, 4, -1, "0a000000"},
        {"10.1", AF_INET, true, AF_INET, 4, -1, "0a010000"},
        {"10.1.2", AF_INET, true, AF_INET, 4, -1, "0a010200"},
        {"1.2.3.4.5", AF_INET, false, 0, 0, 0, nullptr},
        {"1.2.3.4x", AF_INET, false, 0, 0, 0, nullptr},
        {"1.2.3.", AF_INET, false, 0, 0, 0, nullptr},
        {"1..3.4", AF_INET, false, 0, 0, 0, nullptr},
        {".1.2.3", AF_INET, false, 0, 0, 0, nullptr},
        {"256.0.0.1", AF_INET, false, 0, 0, 0, nullptr},
        {"0x100.0.0.1", AF_INET, false, 0, 0, 0, nullptr},
        {"08.0.0.1", AF_INET, false, 0, 0, 0, nullptr},
        {"-1.0.0.1", AF_INET, false, 0, 0, 0, nullptr},
        {"4294967297", AF_INET, false, 0, 0, 0, nullptr},
        {"1.2.3.4 ", AF_INET, false, 0, 0, 0, nullptr},
        {"", AF_INET, false, 0, 0, 0, nullptr},
        {"host.example", AF_INET, false, 0, 0, 0, nullptr},
        {"1.2.3.4", AF_INET6, false, 0, 0, 0, nullptr},
        {"1.2.3.4", AF_DECnet, false, 0, 0, 0, nullptr},
        {"::1", AF_INET, false, 0, 0, 0, nullptr},
        {"::1", AF_UNSPEC, true, AF_INET6, 16, -1, "00000000000000000000000000000001"},
        {"2001:db8::1", AF_INET6, true, AF_INET6, 16, -1, "20010db8000000000000000000000001"},
        {"::ffff:192.0.2.1", AF_INET6, true, AF_INET6, 16, -1, "00000000000000000000ffffc0000201"},
        {"2001:db8::g", AF_INET6, false, 0, 0, 0, nullptr},
        {"1:2:3:4:5:6:7:8:9", AF_INET6, false, 0, 0, 0, nullptr},
        {"fe80::1%lo", AF_INET6, false, 0, 0, 0, nullptr},
        {"default", AF_INET, true, AF_INET, 4, -1, "00000000"},
        {"any", AF_INET6, true, AF_INET6, 16, -1, "00000000000000000000000000000000"},
        {"all", AF_UNSPEC, true, AF_UNSPEC, 4, -1, "00000000"},
        {"all", AF_PACKET, true, AF_PACKET, 4, -1, "00000000"},
        {"default", AF_MPLS, false, 0, 0, 0, nullptr},
        {"any", AF_DECnet, false, 0, 0, 0, nullptr},
        {"Default", AF_INET, false, 0, 0, 0, nullptr},
        {"defaul", AF_INET, false, 0, 0, 0, nullptr},
        {"00:11:22:33:44:55", AF_PACKET, true, AF_PACKET, 6, 48, "001122334455"},
        {"1.2.3.4", AF_PACKET, true, AF_PACKET, 4, 32, "01020304"},
        {"ff", AF_PACKET, true, AF_PACKET, 1, 8, "ff"},
        {"100/200", AF_MPLS, true, AF_MPLS, 8, 20, "00064000000c8100"},
        {"1048575", AF_MPLS, true, AF_MPLS, 4, 20, "fffff100"},
        {"0", AF_MPLS, true, AF_MPLS, 4, 20, "00000100"},
        {"1048576", AF_MPLS, false, 0, 0, 0, nullptr},
        {"100/", AF_MPLS, false, 0, 0, 0, nullptr},
        {"1:2", AF_MPLS, false, 0, 0, 0, nullptr},
    };
    for (const auto &c : cases) {
        net_prefix p;
        // Every byte starts as 0xa5, so a field or tail the parser leaves unwritten shows up as
        // non-zero.
        memset(&p, 0xa5, sizeof(p));
        const int r = get_addr_1(&p, c.text, c.family);
        if (!c.ok) {
            // On failure only the -1 result is checked; what the parser left in p is not.
            EXPECT_EQ(r, -1) << label(c);
            continue;
        }
        ASSERT_EQ(r, 0) << label(c);
        EXPECT_EQ(p.family, c.out_family) << label(c);
        EXPECT_EQ(p.byte_len, c.byte_len) << label(c);
        EXPECT_EQ(p.bit_len, c.bit_len) << label(c);
        EXPECT_EQ(p.flags, 0) << label(c);
        EXPECT_EQ(data_hex(p), c.hex) << label(c);
        EXPECT_TRUE(data_zero_after(p, p.byte_len)) << "not cleared: " << label(c);
    }
}

TEST(ParseAddr, MplsStackFillsAllRoom) {
    // Builds 64 labels, 16 through 79, which exactly fill the 256 bytes. Only the last word gets
    // 0x100, so data[63] is 79<<12|0x100 and data[62] is plain 78<<12.
    std::string stack = "16";
    for (int i = 1; i < 64; i++)
        stack += "/" + std::to_string(16 + i);
    net_prefix p;
    ASSERT_EQ(get_addr_1(&p, stack.c_str(), AF_MPLS), 0);
    EXPECT_EQ(p.byte_len, 256);
    EXPECT_EQ(ntohl(p.data[63]), (79u << 12) | 0x100);
    EXPECT_EQ(ntohl(p.data[62]), 78u << 12);

    testing::internal::CaptureStderr();
    // A 65th label has no room left: it is refused with -1 and a message on stderr.
    const std::string one_more = stack + "/80";
    EXPECT_EQ(get_addr_1(&p, one_more.c_str(), AF_MPLS), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: too many labels.\n");
}

// len_given expects NET_PREFIX_LEN_GIVEN in flags, meaning the text held an explicit "/length".
struct prefix_case {
    const char *text;
    int family;
    bool ok;
    int out_family;
    int byte_len;
    int bit_len;
    bool len_given;
    const char *hex;
};

TEST(ParseAddr, PrefixGrammar) {
    const prefix_case cases[] = {
        {"10.0.0.0/8", AF_UNSPEC, true, AF_INET, 4, 8, true, "0a000000"},
        {"10.0.0.0/255.0.0.0", AF_INET, true, AF_INET, 4, 8, true, "0a000000"},
        {"10.0.0.0/0x8", AF_INET, true, AF_INET, 4, 8, true, "0a000000"},
        {"10.0.0.0/010", AF_INET, true, AF_INET, 4, 8, true, "0a000000"},
        {"10/8", AF_INET, true, AF_INET, 4, 8, true, "0a000000"},
        {"10.0.0.1", AF_INET, true, AF_INET, 4, 32, false, "0a000001"},
        {"10.0.0.1", AF_UNSPEC, true, AF_INET, 4, 32, false, "0a000001"},
        {"10.0.0.0/0", AF_INET, true, AF_INET, 4, 0, true, "0a000000"},
        {"10.0.0.0/0.0.0.0", AF_INET, true, AF_INET, 4, 0, true, "0a000000"},
        {"10.0.0.0/128.0.0.0", AF_INET, true, AF_INET, 4, 1, true, "0a000000"},
        {"10.0.0.0/255.255.255.254", AF_INET, true, AF_INET, 4, 31, true, "0a000000"},
        {"10.0.0.0/255.255.255.255", AF_INET, true, AF_INET, 4, 32, true, "0a000000"},
        {"10.0.0.0/32", AF_INET, true, AF_INET, 4, 32, true, "0a000000"},
        {"10.0.0.0/255.0.255.0", AF_INET, false, 0, 0, 0, false, nullptr},
        {"10.0.0.0/0.255.255.255", AF_INET, false, 0, 0, 0, false, nullptr},
        {"10.0.0.0/33", AF_INET, false, 0, 0, 0, false, nullptr},
        {"10.0.0.0/", AF_INET, false, 0, 0, 0, false, nullptr},
        {"10.0.0.0/8x", AF_INET, false, 0, 0, 0, false, nullptr},
        {"10.0.0.0/-8", AF_INET, false, 0, 0, 0, false, nullptr},
        {"10.0.0.0/4294967296", AF_INET, false, 0, 0, 0, false, nullptr},
        {"10.0.0.0/8/8", AF_INET, false, 0, 0, 0, false, nullptr},
        {"10.0.0.0/ffff::", AF_INET, false, 0, 0, 0, false, nullptr},
        {"/8", AF_INET, false, 0, 0, 0, false, nullptr},
        {"10.0.0.0/8", AF_INET6, false, 0, 0, 0, false, nullptr},
        {"default", AF_INET, true, AF_INET, 0, 0, false, ""},
        {"any", AF_UNSPEC, true, AF_UNSPEC, 0, 0, false, ""},
        {"all", AF_INET6, true, AF_INET6, 0, 0, false, ""},
        {"default", AF_MPLS, false, 0, 0, 0, false, nullptr},
        {"default", AF_DECnet, false, 0, 0, 0, false, nullptr},
        {"default/8", AF_INET, true, AF_INET, 4, 8, true, "00000000"},
        {"2001:db8::/32", AF_UNSPEC, true, AF_INET6, 16, 32, true,
         "20010db8000000000000000000000000"},
        {"2001:db8::1", AF_INET6, true, AF_INET6, 16, 128, false,
         "20010db8000000000000000000000001"},
        {"::/0", AF_INET6, true, AF_INET6, 16, 0, true, "00000000000000000000000000000000"},
        {"::/128", AF_INET6, true, AF_INET6, 16, 128, true, "00000000000000000000000000000000"},
        {"::/129", AF_INET6, false, 0, 0, 0, false, nullptr},
        {"2001:db8::/ffff:ffff::", AF_INET6, false, 0, 0, 0, false, nullptr},
        {"::1/24", AF_INET, false, 0, 0, 0, false, nullptr},
        {"100/20", AF_MPLS, true, AF_MPLS, 4, 20, true, "00064100"},
        {"100/0", AF_MPLS, true, AF_MPLS, 4, 0, true, "00064100"},
        {"100", AF_MPLS, true, AF_MPLS, 4, 20, false, "00064100"},
        {"100/200", AF_MPLS, false, 0, 0, 0, false, nullptr},
        {"00:11:22:33:44:55", AF_PACKET, true, AF_PACKET, 6, 0, false, "001122334455"},
        {"00:11:22:33:44:55/1", AF_PACKET, false, 0, 0, 0, false, nullptr},
    };
    for (const auto &c : cases) {
        net_prefix p;
        memset(&p, 0xa5, sizeof(p));
        const std::string what =
            std::string("\"") + c.text + "\" family " + std::to_string(c.family);
        const int r = get_prefix_1(&p, c.text, c.family);
        if (!c.ok) {
            EXPECT_EQ(r, -1) << what;
            continue;
        }
        ASSERT_EQ(r, 0) << what;
        EXPECT_EQ(p.family, c.out_family) << what;
        EXPECT_EQ(p.byte_len, c.byte_len) << what;
        EXPECT_EQ(p.bit_len, c.bit_len) << what;
        // The flag must be exactly NET_PREFIX_LEN_GIVEN or 0; no other bit may be set.
        EXPECT_EQ(p.flags, c.len_given ? NET_PREFIX_LEN_GIVEN : 0) << what;
        EXPECT_EQ(data_hex(p), c.hex) << what;
        EXPECT_TRUE(data_zero_after(p, p.byte_len)) << "not cleared: " << what;
    }
}

TEST(ParseAddr, PrefixLeavesTheTextAlone) {
    // A writable array, so the check below can catch a parser that writes into its input, for
    // example by cutting it at the '/'.
    char text[] = "192.0.2.0/24";
    net_prefix p;
    ASSERT_EQ(get_prefix_1(&p, text, AF_INET), 0);
    EXPECT_STREQ(text, "192.0.2.0/24");
}

TEST(ParseAddr, AfBitLen) {
    // Families without a fixed address width, such as AF_PACKET and AF_UNSPEC, give 0.
    EXPECT_EQ(af_bit_len(AF_INET), 32);
    EXPECT_EQ(af_bit_len(AF_IPX), 80);
    EXPECT_EQ(af_bit_len(AF_INET6), 128);
    EXPECT_EQ(af_bit_len(AF_DECnet), 16);
    EXPECT_EQ(af_bit_len(AF_MPLS), 20);
    EXPECT_EQ(af_bit_len(AF_PACKET), 0);
    EXPECT_EQ(af_bit_len(AF_UNSPEC), 0);
}

TEST(ParseAddr, InetGetAddr) {
    uint32_t v4 = 0;
    in6_addr v6{};
    // Returns 1 on success and stores the value in network byte order; only the destination of the
    // parsed family is written.
    EXPECT_EQ(inet_get_addr("192.0.2.1", &v4, &v6), 1);
    EXPECT_EQ(v4, htonl(0xc0000201));
    EXPECT_EQ(inet_get_addr("2001:db8::5", &v4, &v6), 1);
    EXPECT_EQ(v6.s6_addr[0], 0x20);
    EXPECT_EQ(v6.s6_addr[15], 5);
    EXPECT_EQ(v4, htonl(0xc0000201)); // the IPv4 destination is left alone
    // This parser takes no short IPv4 form, unlike get_addr_1, so "192.0.2" fails with 0.
    EXPECT_EQ(inet_get_addr("192.0.2", &v4, &v6), 0);
    EXPECT_EQ(inet_get_addr("2001:zz::", &v4, &v6), 0);
}

// Parses with AF_UNSPEC, so despite its name it also takes IPv6 text, as the c and d cases below
// do.
net_prefix v4(const char *text) {
    net_prefix p;
    EXPECT_EQ(get_addr_1(&p, text, AF_UNSPEC), 0) << text;
    return p;
}

TEST(ParseAddr, PrefixMatch) {
    // a and b share their first 16 bits and differ at bit 17, where a's third octet (2) has a 0
    // and b's (255) has a 1. As these cases pin it, a mismatch found in the remaining bits of a
    // partial 32-bit word gives 1, one in whole words gives -1, and a bit count of 0 or less
    // compares nothing.
    const net_prefix a = v4("10.1.2.3");
    const net_prefix b = v4("10.1.255.255");
    const struct {
        int bits;
        int want;
    } cases[] = {{0, 0}, {8, 0}, {16, 0}, {17, 1}, {24, 1}, {32, -1}, {33, -1}, {-1, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(inet_addr_match(&a, &b, c.bits), c.want) << c.bits;

    // Bits beyond the 2048 the record holds compare the whole record, nothing past it.
    EXPECT_EQ(inet_addr_match(&a, &a, 100000), 0);
    EXPECT_EQ(inet_addr_match(&a, &b, 100000), -1);

    const net_prefix c = v4("2001:db8::1");
    const net_prefix d = v4("2001:db8:8000::1");
    // c and d differ first at bit 33, in the third group (0000 against 8000), so 32 bits match, 33
    // is a partial-word mismatch and 64 a whole-word one.
    EXPECT_EQ(inet_addr_match(&c, &d, 32), 0);
    EXPECT_EQ(inet_addr_match(&c, &d, 33), 1);
    EXPECT_EQ(inet_addr_match(&c, &d, 64), -1);
    EXPECT_EQ(inet_addr_match(&c, &c, 128), 0);
}

TEST(ParseAddr, RealFamily) {
    // Only multicast routes map the IPMR and IP6MR pseudo-families to AF_INET and AF_INET6; every
    // other type keeps its family as given.
    EXPECT_EQ(get_real_family(RTN_MULTICAST, RTNL_FAMILY_IPMR), AF_INET);
    EXPECT_EQ(get_real_family(RTN_MULTICAST, RTNL_FAMILY_IP6MR), AF_INET6);
    EXPECT_EQ(get_real_family(RTN_MULTICAST, AF_INET6), AF_INET6);
    EXPECT_EQ(get_real_family(RTN_UNICAST, RTNL_FAMILY_IPMR), RTNL_FAMILY_IPMR);
    EXPECT_EQ(get_real_family(RTN_UNICAST, AF_INET), AF_INET);
}

TEST(ParseAddr, InterfaceNames) {
    const struct {
        const char *name;
        int want;
    } cases[] = {
        {"eth0", 0},
        {"abcdefghijklmno", 0}, // 15 characters
        {"a:b", 0},
        {"a.b-c_d@e", 0},
        {"abcdefghijklmnop", -1}, // 16 characters
        {"", -1},
        {"a/b", -1},
        {"a b", -1},
        {"a\tb", -1},
        {"eth0\n", -1},
        {nullptr, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(check_ifname(c.name), c.want) << (c.name ? c.name : "(null)");
        char dst[IFNAMSIZ];
        // Filled with 'X', so the loop below proves get_ifname zero-fills every byte after the
        // name, not just one terminator. On failure dst is not examined.
        memset(dst, 'X', sizeof(dst));
        EXPECT_EQ(get_ifname(dst, c.name), c.want) << (c.name ? c.name : "(null)");
        if (c.want == 0) {
            EXPECT_STREQ(dst, c.name);
            for (size_t i = strlen(c.name); i < sizeof(dst); i++)
                EXPECT_EQ(dst[i], '\0') << c.name << " byte " << i;
        }
    }
}

} // namespace
