// Helpers shared by the parsers of this folder only.
#pragma once

#include <cstdint>

namespace zn_parse {

// One whole-number conversion with the C library's grammar (leading white space, an
// optional sign, "0x" for base 16, automatic base for 0) but with the sign and an overflow
// reported apart from the magnitude, so that every width applies its own range exactly
// and a negative text can never wrap around into an accepted unsigned value.
struct number_text {
    unsigned long long magnitude;
    bool negative;
    bool overflow;   // more than 64 bits of magnitude
    const char *end; // first character not consumed
};

// False when no digit could be read (or the base is invalid); out.end is then the text.
bool convert_number(const char *text, int base, number_text &out);

// An unsigned conversion: false when no digit was read, on overflow, or when the text is
// negative and not zero.
bool convert_unsigned(const char *text, int base, unsigned long long &val, const char *&end);

// Dotted IPv4 text of one to four components (automatic base, each 0..255), in network
// byte order.
bool parse_ipv4(const char *text, uint32_t &addr_be);

} // namespace zn_parse
