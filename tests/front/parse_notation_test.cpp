// Link-layer, MPLS, 64-bit locator and GUID notations, and hexadecimal strings.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if_arp.h>
#include <string>
#include <vector>

#include "front/utils.h"

namespace {

// Renders each byte as two lowercase hex digits, so the tables below can give expected bytes as
// plain strings; for example bytes 0x0a and 0xff give "0aff", and a zero length gives "".
std::string hex(const void *data, size_t len) {
    std::string s;
    char two[3];
    for (size_t i = 0; i < len; i++) {
        // A size of 3 leaves room for the two digits plus the terminator. The cast to unsigned
        // char keeps bytes above 0x7f from being printed as sign-extended values.
        snprintf(two, sizeof(two), "%02x", static_cast<const unsigned char *>(data)[i]);
        s += two;
    }
    return s;
}

// One row for ll_addr_a2n: the input text, the room it is given, the expected return (the count of
// stored bytes, or -1 on refusal), and the expected bytes and diagnostics.
struct lladdr_case {
    const char *text;
    int capacity;
    int result;
    const char *bytes;       // hex of what was stored, when result > 0
    const char *stderr_text; // exact diagnostics
};

// Covers two notations: colon-separated hex groups, each with an optional 0x prefix, and a dotted
// form that always stores four bytes. For example "10.1" stores 0a and 01 followed by two zero
// bytes, while a capacity of 3 or five dotted parts is refused. A bad single group is quoted alone
// ("zz", or "" for an empty group), a refusal of the whole text quotes the whole text, and a zero
// capacity returns -1 with no message.
TEST(ParseNotation, LinkLayerAddressText) {
    const lladdr_case cases[] = {
        {"00:11:22:33:44:55", 6, 6, "001122334455", ""},
        {"00:11:22:33:44:55", 32, 6, "001122334455", ""},
        {"ff", 1, 1, "ff", ""},
        {"a:B:0c", 8, 3, "0a0b0c", ""},
        {"0x1: 2:0Xff", 8, 3, "0102ff", ""},
        {"1g:2", 8, 2, "0102", ""}, // text after a group's digits is ignored
        {"1.2.3.4", 4, 4, "01020304", ""},
        {"10.1", 16, 4, "0a010000", ""},
        {"1.2.3.4", 3, -1, nullptr, "\"1.2.3.4\" is invalid lladdr.\n"},
        {"1.2.3.4.5", 16, -1, nullptr, "\"1.2.3.4.5\" is invalid lladdr.\n"},
        // More groups than room: refused with a message, never silently shortened.
        {"00:11:22:33:44:55", 5, -1, nullptr, "\"00:11:22:33:44:55\" is invalid lladdr.\n"},
        {"00:11", 1, -1, nullptr, "\"00:11\" is invalid lladdr.\n"},
        {"00:zz", 6, -1, nullptr, "\"zz\" is invalid lladdr.\n"},
        {"100:1", 6, -1, nullptr, "\"100\" is invalid lladdr.\n"},
        {"00::11", 6, -1, nullptr, "\"\" is invalid lladdr.\n"},
        {"00:11:", 6, -1, nullptr, "\"\" is invalid lladdr.\n"},
        {"", 6, -1, nullptr, "\"\" is invalid lladdr.\n"},
        {"-1", 6, -1, nullptr, "\"-1\" is invalid lladdr.\n"},
        {"fffffffffffffffffffff", 6, -1, nullptr, "\"fffffffffffffffffffff\" is invalid lladdr.\n"},
        {"00", 0, -1, nullptr, ""},
    };
    for (const auto &c : cases) {
        char buf[64];
        // Zeroing the whole 64 bytes makes any write past the capacity show up as a nonzero byte
        // in the check at the end of the loop; every capacity in the table is 32 or less.
        memset(buf, 0, sizeof(buf));
        // Capturing starts just before the call and is read just after it, so each row's
        // diagnostics are compared on their own.
        testing::internal::CaptureStderr();
        const int r = ll_addr_a2n(buf, c.capacity, c.text);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.result) << c.text << " capacity " << c.capacity;
        EXPECT_EQ(err, c.stderr_text) << c.text;
        // Bytes are compared only over the returned count, and only for rows that give expected
        // bytes.
        if (r > 0 && c.bytes) {
            EXPECT_EQ(hex(buf, static_cast<size_t>(r)), c.bytes) << c.text;
        }
        // Nothing beyond the capacity is ever written.
        for (size_t i = static_cast<size_t>(c.capacity); i < sizeof(buf); i++)
            ASSERT_EQ(buf[i], 0) << c.text << " wrote byte " << i;
    }
}

// One row for ll_addr_n2a: the address bytes, the hardware type, the buffer length passed in, and
// the exact expected text.
struct lladdr_print_case {
    std::vector<unsigned char> addr;
    int type;
    int buflen;
    const char *text;
};

// The type selects a special form only when the length also matches: 4 bytes under TUNNEL, SIT or
// IPGRE print dotted, and 16 bytes under TUNNEL6 print as IPv6. Any other pairing, such as 4 bytes
// under TUNNEL6 or the MAC under SIT, falls back to colon-separated hex. In that form each byte
// costs three characters (two digits plus a separator or the terminator), so a buflen of 17 holds
// five bytes and a buflen of 2 holds none.
TEST(ParseNotation, LinkLayerAddressPrinting) {
    const std::vector<unsigned char> mac = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xff};
    const std::vector<unsigned char> ip4 = {192, 0, 2, 1};
    const std::vector<unsigned char> ip6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                                            0,    0,    0,    0,    0, 0, 0, 1};
    const lladdr_print_case cases[] = {
        {mac, ARPHRD_ETHER, 64, "00:11:22:aa:bb:ff"},
        {ip4, ARPHRD_TUNNEL, 64, "192.0.2.1"},
        {ip4, ARPHRD_SIT, 64, "192.0.2.1"},
        {ip4, ARPHRD_IPGRE, 64, "192.0.2.1"},
        {ip4, ARPHRD_ETHER, 64, "c0:00:02:01"},
        {ip4, ARPHRD_TUNNEL6, 64, "c0:00:02:01"},
        {ip6, ARPHRD_TUNNEL6, 64, "2001:db8::1"},
        {ip6, ARPHRD_TUNNEL, 64, "20:01:0d:b8:00:00:00:00:00:00:00:00:00:00:00:01"},
        {mac, ARPHRD_SIT, 64, "00:11:22:aa:bb:ff"},
        {mac, 0xffff, 64, "00:11:22:aa:bb:ff"},
        // Only whole bytes, and the text is always terminated.
        {mac, ARPHRD_ETHER, 18, "00:11:22:aa:bb:ff"},
        {mac, ARPHRD_ETHER, 17, "00:11:22:aa:bb"},
        {mac, ARPHRD_ETHER, 6, "00:11"},
        {mac, ARPHRD_ETHER, 5, "00"},
        {mac, ARPHRD_ETHER, 3, "00"},
        {mac, ARPHRD_ETHER, 2, ""},
        {mac, ARPHRD_ETHER, 1, ""},
        {ip4, ARPHRD_TUNNEL, 9, ""}, // "192.0.2.1" needs 10
        {{}, ARPHRD_ETHER, 64, ""},
    };
    for (const auto &c : cases) {
        char buf[80];
        // Filling with '#' makes writes past buflen visible in the loop below; EXPECT_STREQ
        // additionally requires a terminator to exist.
        memset(buf, '#', sizeof(buf));
        const char *r =
            ll_addr_n2a(c.addr.data(), static_cast<int>(c.addr.size()), c.type, buf, c.buflen);
        // The caller's buffer is returned in every row, including the rows with empty output.
        EXPECT_EQ(r, buf);
        EXPECT_STREQ(r, c.text) << "type " << c.type << " buflen " << c.buflen;
        for (size_t i = static_cast<size_t>(c.buflen); i < sizeof(buf); i++)
            ASSERT_EQ(buf[i], '#') << "wrote past the buffer at " << i;
    }
}

// One row for mpls_pton: the text, the room in bytes for label entries, the expected return (1 or
// 0), and the hex of the entries that should be written.
struct mpls_case {
    const char *text;
    size_t room;
    int result;
    const char *entries;
    const char *stderr_text;
};

// Labels are separated by slashes and may be given in decimal, octal or hex. The largest accepted
// label is 1048575, and each label takes four bytes of room. Running out of room prints "too many
// labels": for example "1/2/3" in 8 bytes, or "1" in 3 bytes. Bad syntax and out-of-range labels
// also return 0, but without any message.
TEST(ParseNotation, MplsLabelStack) {
    const mpls_case cases[] = {
        {"100", 4, 1, "00064100", ""},
        {"100/200", 8, 1, "00064000000c8100", ""},
        {"0x10/010/0", 12, 1,
         "00010000000080000000"
         "0100",
         ""},
        {"1048575", 4, 1, "fffff100", ""},
        {"1048576", 4, 0, nullptr, ""},
        {"100/", 8, 0, nullptr, ""},
        {"/100", 8, 0, nullptr, ""},
        {"100//200", 12, 0, nullptr, ""},
        {"100x", 4, 0, nullptr, ""},
        {"100 ", 4, 0, nullptr, ""},
        {"", 4, 0, nullptr, ""},
        {"-1", 4, 0, nullptr, ""},
        {"1/2/3", 8, 0, nullptr, "Error: too many labels.\n"},
        {"1", 3, 0, nullptr, "Error: too many labels.\n"},
    };
    for (const auto &c : cases) {
        unsigned char buf[64];
        // The 0xee fill shows any write beyond the room.
        memset(buf, 0xee, sizeof(buf));
        testing::internal::CaptureStderr();
        const int r = mpls_pton(AF_MPLS, c.text, buf, c.room);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text) << c.text;
        EXPECT_EQ(r, c.result) << c.text;
        // The comparison covers as many bytes as the expected hex names, e.g. 8 bytes for
        // "100/200".
        if (r == 1 && c.entries) {
            EXPECT_EQ(hex(buf, strlen(c.entries) / 2), c.entries) << c.text;
        }
        for (size_t i = c.room; i < sizeof(buf); i++)
            ASSERT_EQ(buf[i], 0xee) << c.text << " wrote byte " << i;
    }

    unsigned char buf[4];
    // errno is cleared first, so a value left over from an earlier call cannot make the check
    // pass.
    errno = 0;
    // A family other than AF_MPLS returns -1 and sets EAFNOSUPPORT, which keeps it distinct from
    // the 0 returned for bad text.
    EXPECT_EQ(mpls_pton(AF_INET, "100", buf, sizeof(buf)), -1);
    EXPECT_EQ(errno, EAFNOSUPPORT);
}

// Accepts one to four colon-separated groups of at most four hex digits, each with an optional 0x
// prefix. The bytes in memory follow the text order with the most significant byte of each group
// first. Missing trailing groups become zero, so "2001:db8" prints back as "2001:db8:0:0"; an
// empty group, a fifth group or a five-digit group is refused with -1.
TEST(ParseNotation, Locator64) {
    const struct {
        const char *text;
        int result;
        const char *bytes;
        const char *printed;
    } cases[] = {
        {"1:2:3:4", 1, "0001000200030004", "1:2:3:4"},
        {"2001:db8", 1, "20010db800000000", "2001:db8:0:0"},
        {"ffff:FFFF:ffff:ffff", 1, "ffffffffffffffff", "ffff:ffff:ffff:ffff"},
        {"0x12", 1, "0012000000000000", "12:0:0:0"},
        {"0", 1, "0000000000000000", "0:0:0:0"},
        {"10000", -1, nullptr, nullptr},
        {"1:2:3:4:5", -1, nullptr, nullptr},
        {"1:2:3:4:", -1, nullptr, nullptr},
        {"1::2", -1, nullptr, nullptr},
        {":1", -1, nullptr, nullptr},
        {"", -1, nullptr, nullptr},
        {"g", -1, nullptr, nullptr},
        {"1-2", -1, nullptr, nullptr},
        {"-1", -1, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        // The sentinel pattern shows whether a refused parse wrote to v.
        uint64_t v = 0x5a5a5a5a5a5a5a5aULL;
        EXPECT_EQ(get_addr64(&v, c.text), c.result) << c.text;
        if (c.result != 1) {
            EXPECT_EQ(v, 0x5a5a5a5a5a5a5a5aULL) << c.text;
            continue;
        }
        EXPECT_EQ(hex(&v, 8), c.bytes) << c.text;
        char out[20];
        // The return value is the printed length without the terminator.
        EXPECT_EQ(addr64_n2a(v, out, sizeof(out)), static_cast<int>(strlen(c.printed)));
        EXPECT_STREQ(out, c.printed);
    }
    // The longest form, "ffff:ffff:ffff:ffff", has 19 characters and needs 20 bytes with its
    // terminator. A 19-byte buffer must therefore give a negative result rather than shortened
    // text.
    char small[19];
    EXPECT_LT(addr64_n2a(0, small, sizeof(small)), 0);
}

// Requires exactly eight colon-separated groups of exactly two hex digits. The first group becomes
// the most significant byte. The function returns 0 on success and -1 otherwise, leaving the
// output untouched on failure.
TEST(ParseNotation, Guid) {
    const struct {
        const char *text;
        int result;
        uint64_t value;
    } cases[] = {
        {"00:11:22:33:44:55:66:77", 0, 0x0011223344556677ULL},
        {"fe:DC:ba:98:76:54:32:10", 0, 0xfedcba9876543210ULL},
        {"00:11:22:33:44:55:66:7", -1, 0},
        {"00:11:22:33:44:55:66:777", -1, 0},
        {"00-11-22-33-44-55-66-77", -1, 0},
        {"001:1:22:33:44:55:66:77", -1, 0},
        {"00:11:22:33:44:55:66:zz", -1, 0},
        {"0x:11:22:33:44:55:66:77", -1, 0},
        {"", -1, 0},
    };
    for (const auto &c : cases) {
        uint64_t v = 42;
        EXPECT_EQ(get_guid(&v, c.text), c.result) << c.text;
        EXPECT_EQ(v, c.result == 0 ? c.value : 42u) << c.text;
    }
}

// Digits are consumed in pairs, so an odd count such as "abc" fails, and so does any text needing
// more bytes than the capacity. Empty text succeeds with a length of 0, provided the capacity is
// positive.
TEST(ParseNotation, HexStringToBytes) {
    const struct {
        const char *text;
        int capacity;
        bool ok;
        const char *bytes;
    } cases[] = {
        {"00ff10", 3, true, "00ff10"},
        {"00FF10", 16, true, "00ff10"},
        {"", 4, true, ""},
        {"abc", 4, false, nullptr},
        {"zz", 4, false, nullptr},
        {"0x", 4, false, nullptr},
        {"0g", 4, false, nullptr},
        // More digits than room: refused, a key is never silently shortened.
        {"00ff10", 2, false, nullptr},
        {"00", 0, false, nullptr},
    };
    for (const auto &c : cases) {
        uint8_t buf[16];
        memset(buf, 0xee, sizeof(buf));
        // Presetting 999 makes a success that never sets the length fail the check.
        unsigned int len = 999;
        uint8_t *r = hexstring_a2n(c.text, buf, c.capacity, &len);
        if (!c.ok) {
            EXPECT_EQ(r, nullptr) << c.text;
        } else {
            ASSERT_EQ(r, buf) << c.text;
            EXPECT_EQ(len, strlen(c.bytes) / 2) << c.text;
            EXPECT_EQ(hex(buf, len), c.bytes) << c.text;
        }
        for (size_t i = static_cast<size_t>(c.capacity); i < sizeof(buf); i++)
            ASSERT_EQ(buf[i], 0xee) << c.text << " wrote byte " << i;
    }
    uint8_t b[2];
    EXPECT_EQ(hexstring_a2n("abcd", b, 2, nullptr), b); // the length is optional
}

// Output holds whole bytes only, with two digits per byte plus one terminator. A buflen of 6
// therefore holds "00ab" (5 bytes in all), because the third byte would need 7. A buflen of 3
// holds one byte, and a buflen of 2 holds none.
TEST(ParseNotation, BytesToHexString) {
    const uint8_t bytes[] = {0x00, 0xab, 0xff};
    const struct {
        int len;
        int buflen;
        const char *text;
    } cases[] = {
        {3, 64, "00abff"}, {3, 7, "00abff"}, {3, 6, "00ab"}, {3, 3, "00"},
        {3, 2, ""},        {3, 1, ""},       {0, 64, ""},
    };
    for (const auto &c : cases) {
        char buf[64];
        memset(buf, '#', sizeof(buf));
        EXPECT_EQ(hexstring_n2a(bytes, c.len, buf, c.buflen), buf);
        EXPECT_STREQ(buf, c.text) << c.len << "/" << c.buflen;
        for (size_t i = static_cast<size_t>(c.buflen); i < sizeof(buf); i++)
            ASSERT_EQ(buf[i], '#');
    }
}

TEST(ParseNotation, HexStringRoundTrip) {
    uint8_t key[32];
    // i * 37 + 5 is cut to 8 bits by the cast, which spreads the key bytes across many values.
    for (size_t i = 0; i < sizeof(key); i++)
        key[i] = static_cast<uint8_t>(i * 37 + 5);
    char text[65];
    // 32 bytes print as 64 digits, which fills the 65-byte buffer exactly, terminator included.
    hexstring_n2a(key, sizeof(key), text, sizeof(text));
    ASSERT_EQ(strlen(text), 64u);
    uint8_t back[32];
    unsigned int len = 0;
    ASSERT_EQ(hexstring_a2n(text, back, sizeof(back), &len), back);
    EXPECT_EQ(len, sizeof(key));
    EXPECT_EQ(memcmp(key, back, sizeof(key)), 0);
    // One byte less of room is a failure, not a shorter key.
    EXPECT_EQ(hexstring_a2n(text, back, sizeof(back) - 1, &len), nullptr);

    uint8_t mem[32];
    // hex2mem takes exactly 2 * 32 digits here and returns 0 once all of them have been read.
    ASSERT_EQ(hex2mem(text, mem, sizeof(mem)), 0);
    EXPECT_EQ(memcmp(key, mem, sizeof(key)), 0);
}

// hex2mem reads exactly 2 * count digits. Any non-hex character fails with -1, including a space
// or a sign, and so does running into the terminator early. A count of 0 succeeds on empty text,
// and a negative count fails.
TEST(ParseNotation, Hex2Mem) {
    uint8_t mem[4] = {};
    EXPECT_EQ(hex2mem("00aBfF7e", mem, 4), 0);
    EXPECT_EQ(hex(mem, 4), "00abff7e");
    EXPECT_EQ(hex2mem("0g", mem, 1), -1);
    EXPECT_EQ(hex2mem(" f", mem, 1), -1);
    EXPECT_EQ(hex2mem("+f", mem, 1), -1);
    EXPECT_EQ(hex2mem("00a", mem, 2), -1); // shorter than asked: stops at its end
    EXPECT_EQ(hex2mem("", mem, 1), -1);
    EXPECT_EQ(hex2mem("", mem, 0), 0);
    EXPECT_EQ(hex2mem("12", mem, -1), -1);
}

} // namespace
