// Numeric address printers and the parsers that end the process on a bad argument.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <sys/socket.h>

#include "front/utils.h"

namespace {

// An anchored pattern that matches exactly this text (a death test matches stderr by pattern).
std::string exactly(const std::string &text) {
    std::string re = "^";
    for (char c : text) {
        if (strchr("\\^$.|?*+()[]{}", c))
            re += '\\';
        re += c;
    }
    return re + "$";
}

// The length is separate from addr's size so that shorter, zero and negative lengths can be tried
// on the same bytes.
struct printer_case {
    int af;
    std::string addr;
    int len;
    const char *text;
};

TEST(AddrPrint, Printers) {
    // Each string is built with an explicit length, so the embedded zero bytes are kept.
    const std::string ip4("\xc0\x00\x02\x01", 4);
    const std::string ip6("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16);
    const std::string mac("\x00\x11\x22\xaa\xbb\xff", 6);
    const std::string mpls("\x00\x06\x41\x00", 4);
    const printer_case cases[] = {
        {AF_INET, ip4, 4, "192.0.2.1"},
        {AF_INET, ip6, 16, "32.1.13.184"},
        {AF_INET6, ip6, 16, "2001:db8::1"},
        {AF_PACKET, mac, 6, "00:11:22:aa:bb:ff"},
        {AF_PACKET, mac, 1, "00"},
        {AF_PACKET, mac, 0, ""},
        {AF_MPLS, mpls, 4, "100"},
        {AF_MPLS, std::string("\x00\x06\x40\x00\x00\x0c\x81\x00", 8), 8, "100/200"},
        {AF_MPLS, mpls, 3, "???"}, // no whole label entry
        {AF_DECnet, ip4, 2, "???"},
        {AF_UNSPEC, ip4, 4, "???"},
        // Addresses shorter than their family's are never read past.
        {AF_INET, ip4, 3, "???"},
        {AF_INET, ip4, 0, "???"},
        {AF_INET6, ip6, 15, "???"},
        {AF_INET6, ip4, 4, "???"},
        {AF_INET6, ip6, -1, "???"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(rt_addr_n2a(c.af, c.len, c.addr.data()), c.text) << c.af << "/" << c.len;
        EXPECT_STREQ(format_host(c.af, c.len, c.addr.data()), c.text) << c.af << "/" << c.len;
        char buf[64];
        EXPECT_STREQ(rt_addr_n2a_r(c.af, c.len, c.addr.data(), buf, sizeof(buf)), c.text);
        EXPECT_STREQ(format_host_r(c.af, c.len, c.addr.data(), buf, sizeof(buf)), c.text);
    }
}

TEST(AddrPrint, ReentrantFormsUseTheCallersBuffer) {
    const unsigned char ip4[4] = {198, 51, 100, 200};
    char buf[16];
    EXPECT_EQ(rt_addr_n2a_r(AF_INET, 4, ip4, buf, sizeof(buf)), buf);
    EXPECT_STREQ(buf, "198.51.100.200");
    EXPECT_EQ(format_host_r(AF_INET, 4, ip4, buf, sizeof(buf)), buf);
    // A buffer too small for the whole address gives the unknown form, not a cut one.
    char small[14];
    EXPECT_STREQ(rt_addr_n2a_r(AF_INET, 4, ip4, small, sizeof(small)), "???");
    EXPECT_STREQ(format_host_r(AF_INET, 4, ip4, small, sizeof(small)), "???");
}

// rt_addr_n2a and format_host each own a separate static buffer. A result from one therefore
// survives a call to the other, but the next call of the same printer overwrites that printer's
// earlier result.
TEST(AddrPrint, StaticBuffersAreSeparate) {
    const unsigned char a[4] = {10, 0, 0, 1};
    const unsigned char b[4] = {10, 0, 0, 2};
    const char *ra = rt_addr_n2a(AF_INET, 4, a);
    const char *fb = format_host(AF_INET, 4, b);
    EXPECT_STREQ(ra, "10.0.0.1");
    EXPECT_STREQ(fb, "10.0.0.2");
    // The next call of the same printer reuses its buffer.
    EXPECT_EQ(rt_addr_n2a(AF_INET, 4, b), ra);
    EXPECT_STREQ(ra, "10.0.0.2");
}

TEST(ExitingParsersDeathTest, GetAddr) {
    // The threadsafe style runs each death test in a freshly executed copy of the test binary
    // rather than in a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    net_prefix p;
    // On bad text the parser names the expected family, quotes the word, and exits with status 1.
    EXPECT_EXIT(get_addr(&p, "1.2.3.4.5", AF_INET), testing::ExitedWithCode(1),
                exactly("Error: inet address is expected rather than \"1.2.3.4.5\".\n"));
    EXPECT_EXIT(get_addr(&p, "1.2.3.4", AF_INET6), testing::ExitedWithCode(1),
                exactly("Error: inet6 address is expected rather than \"1.2.3.4\".\n"));
    EXPECT_EXIT(get_addr(&p, "nohost", AF_UNSPEC), testing::ExitedWithCode(1),
                exactly("Error: any valid address is expected rather than \"nohost\".\n"));
    EXPECT_EQ(get_addr(&p, "192.0.2.7", AF_INET), 0);
    // A valid address is stored in network byte order in the first word of data.
    EXPECT_EQ(p.data[0], htonl(0xc0000207));
}

TEST(ExitingParsersDeathTest, GetPrefix) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    net_prefix p;
    // A prefix length beyond the family's bit width exits. Text from the packet family gets a
    // separate message saying it is not allowed in this context.
    EXPECT_EXIT(get_prefix(&p, "10.0.0.0/33", AF_INET), testing::ExitedWithCode(1),
                exactly("Error: inet prefix is expected rather than \"10.0.0.0/33\".\n"));
    EXPECT_EXIT(get_prefix(&p, "::/129", AF_INET6), testing::ExitedWithCode(1),
                exactly("Error: inet6 prefix is expected rather than \"::/129\".\n"));
    EXPECT_EXIT(
        get_prefix(&p, "00:11:22:33:44:55", AF_PACKET), testing::ExitedWithCode(1),
        exactly("Error: \"00:11:22:33:44:55\" may be inet prefix, but it is not allowed in this "
                "context.\n"));
    EXPECT_EQ(get_prefix(&p, "192.0.2.0/24", AF_INET), 0);
    EXPECT_EQ(p.bit_len, 24);
    // A slash in the text makes flags hold NET_PREFIX_LEN_GIVEN.
    EXPECT_EQ(p.flags, NET_PREFIX_LEN_GIVEN);
}

TEST(ExitingParsersDeathTest, GetAddr32) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Only IPv4 is accepted: IPv6 text and an octet above 255 both exit with status 1.
    EXPECT_EXIT(get_addr32("::1"), testing::ExitedWithCode(1),
                exactly("Error: an IP address is expected rather than \"::1\"\n"));
    EXPECT_EXIT(get_addr32("1.2.3.256"), testing::ExitedWithCode(1),
                exactly("Error: an IP address is expected rather than \"1.2.3.256\"\n"));
    EXPECT_EQ(get_addr32("192.0.2.9"), htonl(0xc0000209));
    EXPECT_EQ(get_addr32("0x7f.1"), htonl(0x7f010000));
    for (const char *word : {"default", "any", "all"})
        EXPECT_EQ(get_addr32(word), 0u) << word;
}

} // namespace
