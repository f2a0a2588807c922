// Number parsers, the round-trip-time grammar and the user tick rate.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <climits>
#include <cstdint>
#include <endian.h>
#include <string>
#include <unistd.h>

#include "front/utils.h"

namespace {

constexpr uint64_t bad = 0xdeadbeefcafef00dULL; // sentinel: failures must leave it alone

// One row for any unsigned parser; the expected value is compared after widening the parser's
// output to 64 bits.
struct unsigned_case {
    const char *text;
    int base;
    bool ok;
    uint64_t value;
};

// Builds the failure label from the text and base, printing "(null)" for rows that pass a null
// pointer.
std::string label(const char *text, int base) {
    return std::string("\"") + (text ? text : "(null)") + "\" base " + std::to_string(base);
}

// Runs one parser over a table; the output is compared through a widening conversion.
template <typename T, typename F>
void check_unsigned(F parse, std::initializer_list<unsigned_case> cases) {
    for (const auto &c : cases) {
        // The output starts as the sentinel cut to T's width, so the failure check compares within
        // that same width.
        T out = static_cast<T>(bad);
        const int r = parse(&out, c.text, c.base);
        if (c.ok) {
            EXPECT_EQ(r, 0) << label(c.text, c.base);
            EXPECT_EQ(static_cast<uint64_t>(out), c.value) << label(c.text, c.base);
        } else {
            EXPECT_EQ(r, -1) << label(c.text, c.base);
            EXPECT_EQ(out, static_cast<T>(bad)) << "written on failure: " << label(c.text, c.base);
        }
    }
}

// In base 0, a 0x or 0X prefix means hex and a leading 0 means octal, so "0377" is 255 and "08"
// fails. Leading whitespace and a sign are accepted but trailing whitespace is not. "-0" gives 0
// while "-1" fails. Bases 2 and 36 work, but 1, 37 and -1 fail.
TEST(ParseNumber, U8) {
    check_unsigned<uint8_t>(
        get_u8, {
                    {"255", 0, true, 255}, {"0xff", 0, true, 255},  {"0XFF", 0, true, 255},
                    {"ff", 16, true, 255}, {"0xff", 16, true, 255}, {"0377", 0, true, 255},
                    {"0", 0, true, 0},     {"-0", 0, true, 0},      {"+7", 10, true, 7},
                    {" \t7", 10, true, 7}, {"256", 0, false, 0},    {"0x100", 0, false, 0},
                    {"-1", 0, false, 0},   {"1x", 0, false, 0},     {"7 ", 10, false, 0},
                    {"", 0, false, 0},     {nullptr, 0, false, 0},  {" ", 0, false, 0},
                    {"-", 0, false, 0},    {"0x", 0, false, 0},     {"ff", 10, false, 0},
                    {"08", 0, false, 0},   {"0b1", 0, false, 0},    {"101", 2, true, 5},
                    {"z", 36, true, 35},   {"1", 1, false, 0},      {"1", 37, false, 0},
                    {"1", -1, false, 0},
                });
}

// Shows the base-0 octal rule on "010", which gives 8 in base 0 but 10 in base 10, and checks that
// 65536 is the first value refused.
TEST(ParseNumber, U16) {
    check_unsigned<uint16_t>(get_u16, {
                                          {"010", 0, true, 8},
                                          {"010", 10, true, 10},
                                          {"65535", 0, true, 65535},
                                          {"0xffff", 0, true, 65535},
                                          {"65536", 0, false, 0},
                                          {"-65535", 0, false, 0},
                                      });
}

// One table serves both get_u32 and get_unsigned. It holds only where unsigned is 32 bits wide,
// since 4294967296 must fail for both.
TEST(ParseNumber, U32AndUnsigned) {
    const std::initializer_list<unsigned_case> cases = {
        {"4294967295", 0, true, 4294967295u},
        {"0xffffffff", 0, true, 4294967295u},
        {"037777777777", 0, true, 4294967295u},
        {"4294967296", 0, false, 0},
        {"-4294967295", 0, false, 0},
        // Would wrap around to 1 through a 64-bit unsigned conversion.
        {"-18446744073709551615", 0, false, 0},
        {"99999999999999999999999", 0, false, 0},
        {"-0", 0, true, 0},
    };
    check_unsigned<uint32_t>(get_u32, cases);
    check_unsigned<unsigned>(get_unsigned, cases);
}

// The 64-bit parser must accept the full range, including values above 32 bits, and refuse every
// negative text apart from "-0".
TEST(ParseNumber, U64) {
    check_unsigned<uint64_t>(get_u64, {
                                          {"18446744073709551615", 0, true, UINT64_MAX},
                                          {"0xffffffffffffffff", 0, true, UINT64_MAX},
                                          {"ffffffffffffffff", 16, true, UINT64_MAX},
                                          {"18446744073709551616", 0, false, 0},
                                          {"0x10000000000000000", 0, false, 0},
                                          // A negative text never wraps around to a value.
                                          {"-1", 0, false, 0},
                                          {"-18446744073709551615", 0, false, 0},
                                          {"-0", 0, true, 0},
                                          {"4294967296", 0, true, 4294967296ULL},
                                      });
}

// The big-endian parsers store the value in network byte order, checked against htons and htonl
// and, for 64 bits, against the raw bytes 01 through 08. A failed parse must leave the earlier
// value in place.
TEST(ParseNumber, BigEndian) {
    uint16_t v16 = 0;
    ASSERT_EQ(get_be16(&v16, "0x1234", 0), 0);
    EXPECT_EQ(v16, htons(0x1234));
    EXPECT_EQ(get_be16(&v16, "65536", 0), -1);
    EXPECT_EQ(v16, htons(0x1234));

    uint32_t v32 = 0;
    ASSERT_EQ(get_be32(&v32, "12345678", 16), 0);
    EXPECT_EQ(v32, htonl(0x12345678));
    EXPECT_EQ(get_be32(&v32, "4294967296", 0), -1);
    EXPECT_EQ(get_be32(&v32, "-1", 0), -1);

    uint64_t v64 = 0;
    ASSERT_EQ(get_be64(&v64, "0x0102030405060708", 0), 0);
    const unsigned char want[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(memcmp(&v64, want, 8), 0);
    EXPECT_EQ(get_be64(&v64, "18446744073709551616", 0), -1);
    EXPECT_EQ(get_be64(&v64, "-1", 0), -1);
}

// One row for both signed parsers; the expected value is held as int32_t.
struct signed_case {
    const char *text;
    int base;
    bool ok;
    int32_t value;
};

// get_integer and get_s32 share this table, so int is assumed to be 32 bits wide. The accepted
// range is INT32_MIN to INT32_MAX, and a minus sign also works with hex, as in "-0x80000000".
// Texts that overflow even 64 bits fail in the same way as small overflows.
TEST(ParseNumber, SignedIntegers) {
    const signed_case cases[] = {
        {"2147483647", 0, true, INT32_MAX},
        {"-2147483648", 0, true, INT32_MIN},
        {"2147483648", 0, false, 0},
        {"-2147483649", 0, false, 0},
        {"0x7fffffff", 0, true, INT32_MAX},
        {"-0x80000000", 0, true, INT32_MIN},
        {"0x80000000", 0, false, 0},
        {"-010", 0, true, -8},
        {"-0", 0, true, 0},
        {" -5", 10, true, -5},
        {"+5", 10, true, 5},
        {"-5 ", 10, false, 0},
        {"--5", 10, false, 0},
        {"9223372036854775808", 0, false, 0},
        {"-9223372036854775809", 0, false, 0},
        {"99999999999999999999999", 0, false, 0},
        {"", 0, false, 0},
        {nullptr, 0, false, 0},
        {"12a", 10, false, 0},
        {"12a", 16, true, 0x12a},
    };
    for (const auto &c : cases) {
        int i = 77;
        // 77 is the sentinel that a failed parse must leave in both outputs.
        int32_t s = 77;
        const int ri = get_integer(&i, c.text, c.base);
        const int rs = get_s32(&s, c.text, c.base);
        EXPECT_EQ(ri, c.ok ? 0 : -1) << label(c.text, c.base);
        EXPECT_EQ(rs, c.ok ? 0 : -1) << label(c.text, c.base);
        EXPECT_EQ(i, c.ok ? c.value : 77) << label(c.text, c.base);
        EXPECT_EQ(s, c.ok ? c.value : 77) << label(c.text, c.base);
    }
}

// One row for get_time_rtt; raw is the expected flag, and it is checked only on success.
struct rtt_case {
    const char *text;
    bool ok;
    uint32_t value;
    int raw;
};

// The result is in milliseconds. Text without a unit is taken as given and sets raw to 1. The
// units s, sec and secs multiply by 1000 and ms, msec and msecs do not; both sets of units are
// matched without regard to case, and either one sets raw to 0. Any nonzero fraction rounds up:
// "0.0001s" is 0.1 ms and gives 1, and "4294967.2951s" is 4294967295.1 ms, which rounds up to
// 4294967296 and is refused as beyond 32 bits. Integers follow the 0x and leading-0 rules ("010"
// is 8), and hex fractions and exponents are accepted too ("0x1.8s" is 1500).
TEST(ParseNumber, TimeRtt) {
    const rtt_case cases[] = {
        {"200", true, 200, 1},
        {"2s", true, 2000, 0},
        {"2min", false, 0, 0},
        {"1.5ms", true, 2, 0},
        {"0.0001s", true, 1, 0},
        {"1.5", true, 2, 1},
        {"1.0", true, 1, 1},
        {"1.", true, 1, 1},
        {".5ms", true, 1, 0},
        {"1.001s", true, 1001, 0},
        {"1.005s", true, 1005, 0},
        {"0.0000s", true, 0, 0},
        {"2SEC", true, 2000, 0},
        {"2secs", true, 2000, 0},
        {"3Msecs", true, 3, 0},
        {"3msec", true, 3, 0},
        {"3ms", true, 3, 0},
        {"0x10ms", true, 16, 0},
        {"010", true, 8, 1},
        {"1.5e3ms", true, 1500, 0},
        {"0x1.8s", true, 1500, 0},
        {"4294967295", true, UINT32_MAX, 1},
        {"4294967s", true, 4294967000u, 0},
        {"4294967.295s", true, UINT32_MAX, 0},
        {"4294967294.5", true, UINT32_MAX, 1},
        // Results beyond 32 bits are refused rather than cut.
        {"4294967296", false, 0, 0},
        {"4294968s", false, 0, 0},
        {"4294967.2951s", false, 0, 0},
        {"4294967295.5", false, 0, 0},
        {"1.5e10", false, 0, 0},
        {"1.5e400", false, 0, 0},
        {"18446744073709551616", false, 0, 0},
        // Negative values.
        {"-1", false, 0, 0},
        {"-0.5s", false, 0, 0},
        {"-1.5e3", false, 0, 0},
        // No digits, bad units, stray text.
        {"", false, 0, 0},
        {nullptr, false, 0, 0},
        {".", false, 0, 0},
        {"s", false, 0, 0},
        {"1.5 s", false, 0, 0},
        {"2 ", false, 0, 0},
        {"2us", false, 0, 0},
        {"2sx", false, 0, 0},
        {"1.2.3", false, 0, 0},
    };
    for (const auto &c : cases) {
        uint32_t v = 4242;
        // raw starts at 9 so that a success which does not set it is caught.
        int raw = 9;
        const int r = get_time_rtt(&v, c.text, &raw);
        const std::string what = c.text ? c.text : "(null)";
        if (c.ok) {
            EXPECT_EQ(r, 0) << what;
            EXPECT_EQ(v, c.value) << what;
            EXPECT_EQ(raw, c.raw) << what;
        } else {
            EXPECT_EQ(r, -1) << what;
            EXPECT_EQ(v, 4242u) << what;
        }
    }
}

// __corvane_user_hz_internal acts as the cache: 0 makes get_user_hz fetch sysconf(_SC_CLK_TCK) and
// store it, and a nonzero value is returned unchanged. The value is reset to 0 at the end so that
// later tests in this process see no cached value.
TEST(ParseNumber, UserHzIsCachedFromTheSystem) {
    __corvane_user_hz_internal = 0;
    EXPECT_EQ(get_user_hz(), static_cast<int>(sysconf(_SC_CLK_TCK)));
    EXPECT_EQ(__corvane_user_hz_internal, static_cast<int>(sysconf(_SC_CLK_TCK)));
    __corvane_user_hz_internal = 1234;
    EXPECT_EQ(get_user_hz(), 1234);
    __corvane_user_hz_internal = 0;
}

} // namespace
