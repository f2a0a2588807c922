// Strict whole-word number parsers, the round-trip-time grammar and the user tick rate.
#include "front/utils.h"
#include "front/utils_internal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <endian.h>
#include <strings.h>
#include <unistd.h>

int __corvane_user_hz_internal = 0;

// Asks sysconf on every call. get_user_hz caches the answer in __corvane_user_hz_internal, where 0
// means it has not been asked yet.
int __get_user_hz() {
    return static_cast<int>(sysconf(_SC_CLK_TCK));
}

namespace zn_parse {
namespace {

// Returns 99 for anything that is not a digit or a letter, the NUL included. That value fails
// every base check up to 36 and ends each digit loop.
int digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

// Reads the way strtoull does: C whitespace, an optional sign, then digits of the base. Base 0
// chooses 16 after a "0x" prefix, 8 after a leading 0, and 10 otherwise. It fails only when no
// digit follows, leaving out.end at text. "0x1f" in base 0 is 31, while "0x" reads as 0 in base 8
// with end at the 'x'.
bool convert_number(const char *text, int base, number_text &out) {
    out = number_text{0, false, false, text};
    if (text == nullptr || base < 0 || base == 1 || base > 36)
        return false;
    const char *p = text;
    while (is_c_space(*p))
        p++;
    if (*p == '+' || *p == '-') {
        out.negative = *p == '-';
        p++;
    }
    // A "0x" prefix counts only when a hexadecimal digit follows it; "0x" alone reads as 0.
    const bool hex_prefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16;
    if (base == 0)
        base = hex_prefix ? 16 : (p[0] == '0' ? 8 : 10);
    if (base == 16 && hex_prefix)
        p += 2;
    const char *digits = p;
    unsigned long long mag = 0;
    for (; digit_value(*p) < base; p++) {
        const unsigned d = static_cast<unsigned>(digit_value(*p));
        // mag * base + d fits exactly when mag is at most (ULLONG_MAX - d) / base. After an
        // overflow, mag stays frozen while the digits are still consumed, so end lies past all of
        // them.
        if (mag > (ULLONG_MAX - d) / static_cast<unsigned>(base))
            out.overflow = true;
        else
            mag = mag * static_cast<unsigned>(base) + d;
    }
    if (p == digits) {
        out.negative = false;
        return false;
    }
    out.magnitude = mag;
    out.end = p;
    return true;
}

// Refuses overflow and any negative number except "-0", which reads as 0. end is set even when the
// value is refused.
bool convert_unsigned(const char *text, int base, unsigned long long &val, const char *&end) {
    number_text n;
    if (!convert_number(text, base, n)) {
        end = text;
        return false;
    }
    end = n.end;
    if (n.overflow || (n.negative && n.magnitude != 0))
        return false;
    val = n.magnitude;
    return true;
}

} // namespace zn_parse

namespace {

// The whole word must be one number no larger than max.
bool whole_unsigned(const char *arg, int base, unsigned long long max, unsigned long long &val) {
    if (arg == nullptr || *arg == '\0')
        return false;
    const char *end;
    unsigned long long v;
    // Leading whitespace and a '+' pass through convert_number, but nothing may follow the digits,
    // so "5 " and "5x" fail.
    if (!zn_parse::convert_unsigned(arg, base, v, end) || *end != '\0' || v > max)
        return false;
    val = v;
    return true;
}

// The range is -2147483648 to 2147483647. A magnitude of 0x80000000 is allowed only when negative,
// and it is negated as long long so the most negative value is reached without overflow.
bool whole_signed32(const char *arg, int base, int32_t &val) {
    if (arg == nullptr || *arg == '\0')
        return false;
    zn_parse::number_text n;
    if (!zn_parse::convert_number(arg, base, n) || *n.end != '\0' || n.overflow)
        return false;
    if (n.negative) {
        if (n.magnitude > 0x80000000ULL)
            return false;
        val = static_cast<int32_t>(-static_cast<long long>(n.magnitude));
    } else {
        if (n.magnitude > INT32_MAX)
            return false;
        val = static_cast<int32_t>(n.magnitude);
    }
    return true;
}

} // namespace

int get_integer(int *val, const char *arg, int base) {
    int32_t v;
    if (!whole_signed32(arg, base, v))
        return -1;
    *val = v;
    return 0;
}

int get_s32(int32_t *val, const char *arg, int base) {
    int32_t v;
    if (!whole_signed32(arg, base, v))
        return -1;
    *val = v;
    return 0;
}

int get_unsigned(unsigned *val, const char *arg, int base) {
    unsigned long long v;
    if (!whole_unsigned(arg, base, UINT_MAX, v))
        return -1;
    *val = static_cast<unsigned>(v);
    return 0;
}

int get_u32(uint32_t *val, const char *arg, int base) {
    unsigned long long v;
    if (!whole_unsigned(arg, base, UINT32_MAX, v))
        return -1;
    *val = static_cast<uint32_t>(v);
    return 0;
}

int get_u16(uint16_t *val, const char *arg, int base) {
    unsigned long long v;
    if (!whole_unsigned(arg, base, UINT16_MAX, v))
        return -1;
    *val = static_cast<uint16_t>(v);
    return 0;
}

int get_u8(uint8_t *val, const char *arg, int base) {
    unsigned long long v;
    if (!whole_unsigned(arg, base, UINT8_MAX, v))
        return -1;
    *val = static_cast<uint8_t>(v);
    return 0;
}

int get_u64(uint64_t *val, const char *arg, int base) {
    unsigned long long v;
    if (!whole_unsigned(arg, base, UINT64_MAX, v))
        return -1;
    *val = v;
    return 0;
}

int get_be64(uint64_t *val, const char *arg, int base) {
    unsigned long long v;
    if (!whole_unsigned(arg, base, UINT64_MAX, v))
        return -1;
    *val = htobe64(v);
    return 0;
}

// The value is checked against the type's range, then stored in network byte order: "0x1234"
// leaves the bytes 0x00 0x00 0x12 0x34 in memory.
int get_be32(uint32_t *val, const char *arg, int base) {
    unsigned long long v;
    if (!whole_unsigned(arg, base, UINT32_MAX, v))
        return -1;
    *val = htonl(static_cast<uint32_t>(v));
    return 0;
}

int get_be16(uint16_t *val, const char *arg, int base) {
    unsigned long long v;
    if (!whole_unsigned(arg, base, UINT16_MAX, v))
        return -1;
    *val = htons(static_cast<uint16_t>(v));
    return 0;
}

namespace {

constexpr const char *seconds_units[] = {"s", "sec", "secs"};
constexpr const char *milliseconds_units[] = {"ms", "msec", "msecs"};

// Matches the whole unit text without regard to case, so "MS" and "Secs" pass but "m" and "ms " do
// not.
template <size_t N> bool unit_in(const char *unit, const char *const (&names)[N]) {
    for (const char *name : names)
        if (strcasecmp(unit, name) == 0)
            return true;
    return false;
}

// A plain decimal "[ws][+]digits.digits" scaled by 1 or 1000, computed exactly so that
// "1.001s" is 1001 ms and not one more through binary rounding. False when it is not of
// that form (the caller then uses the floating-point value).
bool exact_decimal(const char *begin, const char *end, unsigned scale, bool &fits,
                   uint32_t &result) {
    const char *p = begin;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        p++;
    if (p < end && (*p == '+' || *p == '-'))
        p++;
    unsigned long long whole = 0;
    bool big = false;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
        whole = whole * 10 + static_cast<unsigned>(*p - '0');
        // Past UINT32_MAX, the whole part is pinned at UINT32_MAX + 1 so further digits cannot
        // wrap it, and big records that it cannot fit.
        if (whole > UINT32_MAX)
            big = true, whole = UINT32_MAX + 1ULL;
    }
    if (p == end || *p != '.')
        return false;
    p++;
    // Fraction digits beyond the scale only decide whether there is a remainder.
    unsigned long long frac = 0;
    unsigned taken = 0;
    bool remainder = false;
    const unsigned places = scale == 1000 ? 3 : 0;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
        if (taken < places) {
            frac = frac * 10 + static_cast<unsigned>(*p - '0');
            taken++;
        } else if (*p != '0') {
            remainder = true;
        }
    }
    // Anything after the fraction, such as the exponent in "1.5e3", leaves the text to the
    // floating-point fallback.
    if (p != end)
        return false;
    for (; taken < places; taken++)
        frac *= 10;
    // A remainder adds one, rounding up the way the fallback's ceil does. "1.0015s" gives whole 1,
    // frac 1 and a remainder, so 1000 + 1 + 1 = 1002. "2.5" with scale 1 gives 3.
    const unsigned long long total = whole * scale + frac + (remainder ? 1 : 0);
    fits = !big && total <= UINT32_MAX;
    if (fits)
        result = static_cast<uint32_t>(total);
    return true;
}

} // namespace

// Whole numbers go through convert_unsigned with base 0, so "0x10" is 16; text with a '.' goes
// through strtod. A unit of s/sec/secs scales by 1000, ms/msec/msecs by 1, and no unit sets *raw
// to 1. "3s" gives 3000 with raw 0. Both outputs are written only on success.
int get_time_rtt(uint32_t *val, const char *arg, int *raw) {
    if (arg == nullptr || *arg == '\0')
        return -1;
    const char *end;
    double number = 0;
    unsigned long long whole = 0;
    const bool is_fraction = strchr(arg, '.') != nullptr;
    if (is_fraction) {
        char *e;
        errno = 0;
        number = strtod(arg, &e);
        end = e;
        // !(number >= 0.0) refuses negatives and NaN alike, and an infinity from overflow is
        // refused too.
        if (end == arg || !(number >= 0.0) || (std::isinf(number) && errno == ERANGE))
            return -1;
    } else if (!zn_parse::convert_unsigned(arg, 0, whole, end)) {
        return -1;
    }

    int is_raw = 1;
    unsigned scale = 1;
    if (*end != '\0') {
        is_raw = 0;
        if (unit_in(end, seconds_units))
            scale = 1000;
        else if (!unit_in(end, milliseconds_units))
            return -1;
    }

    // The result must fit 32 bits: a value that does not is refused rather than cut.
    uint32_t result = 0;
    bool fits = true;
    if (!is_fraction) {
        // The check comes before the product is used. UINT32_MAX / 1000 is 4294967, so "4294968s"
        // is refused.
        fits = whole <= UINT32_MAX / scale;
        result = static_cast<uint32_t>(whole * scale);
    } else if (!exact_decimal(arg, end, scale, fits, result)) {
        const double scaled = std::ceil(number * scale);
        fits = std::isfinite(scaled) && scaled <= static_cast<double>(UINT32_MAX);
        if (fits)
            result = static_cast<uint32_t>(scaled);
    }
    if (!fits)
        return -1;
    *raw = is_raw;
    *val = result;
    return 0;
}
