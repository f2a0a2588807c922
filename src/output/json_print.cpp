/*
 * Formats command output either as JSON, through one process-wide json_writer, or as plain text
 * with caller-supplied printf formats. new_json_obj creates a pretty writer that opens a top-level
 * array only when JSON output is wanted, and delete_json_obj closes and destroys it, so every
 * print call between them must come in that order. Each print_color_* call checks its type mask
 * against whether a writer exists and writes either a JSON value or a text string, never both.
 * Text values go through scan_format so that each one is passed to printf with exactly the type
 * its single conversion reads. The timestamp helpers spell out local times without depending on
 * the locale.
 */
#include "output/json_print.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>

bool flush_records = false;

namespace {

// Null means text mode; every printer reads this pointer to choose between JSON and text.
json_writer *json_ctx;

bool want_json(int type, json_writer *ctx) {
    return ctx && (type & (OUT_JSON | OUT_ANY));
}

bool want_text(int type, json_writer *ctx) {
    return !ctx && (type & (OUT_TEXT | OUT_ANY));
}

// What the one conversion of a plain-text format expects, so that the value is
// passed with exactly that type (a mismatched vararg is undefined behaviour).
enum class conv_kind { none, integer, string, other };

// Result of scanning a format: the kind of its one conversion, its length modifier and its
// conversion letter.
struct conv_info {
    conv_kind kind = conv_kind::none;
    char length = 0; // 0, 'H' (hh), 'h', 'l', 'q' (ll), 'j', 'z', 't'
    char conv = 0;
};

// Examples: "%-16s" gives string; " %5u" gives integer with length 0 and conv 'u'; "%lu" gives
// integer, 'l', 'u'; "%s %s" and "%*d" give other; "name\n" gives none.
conv_info scan_format(const char *fmt) {
    conv_info info;
    for (const char *p = fmt; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        // "%%" is a literal percent sign, not a conversion, so it is skipped.
        if (*p == '%')
            continue;
        if (info.kind != conv_kind::none)
            return {conv_kind::other, 0, 0}; // more than one conversion
        while (*p && strchr("-+ #0'", *p))
            ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        // A '*' width would read an extra int argument and '$' is a positional argument; neither
        // can be matched to the single value, so the format is rejected.
        if (*p == '*' || *p == '$')
            return {conv_kind::other, 0, 0};
        char length = 0;
        if (*p == 'h') {
            length = 'h';
            if (*++p == 'h') {
                length = 'H';
                ++p;
            }
        } else if (*p == 'l') {
            length = 'l';
            if (*++p == 'l') {
                length = 'q';
                ++p;
            }
        } else if (*p == 'j' || *p == 'z' || *p == 't') {
            length = *p++;
        }
        if (!*p)
            return {conv_kind::other, 0, 0};
        // 'c' counts as an integer only without a length, since "%lc" reads a wint_t.
        if (strchr("diouxX", *p) || (*p == 'c' && length == 0))
            info = {conv_kind::integer, length, *p};
        else if (*p == 's' && length == 0)
            info = {conv_kind::string, 0, 's'};
        else
            return {conv_kind::other, 0, 0};
    }
    return info;
}

// Prints an integer with a caller's format, converting the value to the type its
// conversion reads; a format that does not fit shows the value in decimal.
void text_integer(int color, const char *fmt, uint64_t bits, bool is_signed) {
    // A null format is handled like an unusable one and prints the value in decimal.
    const conv_info c = fmt ? scan_format(fmt) : conv_info{conv_kind::other, 0, 0};
    const bool sgn = c.conv == 'd' || c.conv == 'i';
    switch (c.kind) {
    // With no conversion the format is printed as text; the trailing 0 is an extra argument that
    // printf ignores.
    case conv_kind::none:
        color_fprintf(stdout, color, fmt, 0);
        return;
    case conv_kind::integer:
        break;
    case conv_kind::string:
    case conv_kind::other:
        if (is_signed)
            color_fprintf(stdout, color, "%lld", static_cast<long long>(bits));
        else
            color_fprintf(stdout, color, "%llu", static_cast<unsigned long long>(bits));
        return;
    }
    // Signedness comes from the conversion letter, not from the value, so print_color_int of -1
    // with "%x" is passed as unsigned and prints ffffffff.
    switch (c.length) {
    case 'l':
        if (sgn)
            color_fprintf(stdout, color, fmt, static_cast<long>(bits));
        else
            color_fprintf(stdout, color, fmt, static_cast<unsigned long>(bits));
        break;
    case 'q':
        if (sgn)
            color_fprintf(stdout, color, fmt, static_cast<long long>(bits));
        else
            color_fprintf(stdout, color, fmt, static_cast<unsigned long long>(bits));
        break;
    case 'j':
        if (sgn)
            color_fprintf(stdout, color, fmt, static_cast<intmax_t>(bits));
        else
            color_fprintf(stdout, color, fmt, static_cast<uintmax_t>(bits));
        break;
    case 'z':
        if (sgn)
            color_fprintf(stdout, color, fmt, static_cast<ssize_t>(bits));
        else
            color_fprintf(stdout, color, fmt, static_cast<size_t>(bits));
        break;
    case 't':
        // 't' is passed as ptrdiff_t whether the conversion is signed or not.
        color_fprintf(stdout, color, fmt, static_cast<ptrdiff_t>(bits));
        break;
    // Lengths 0, 'h' and 'H' all read an int-sized argument after default promotion.
    default: // int-sized: printf narrows hh and h itself
        if (sgn || c.conv == 'c')
            color_fprintf(stdout, color, fmt, static_cast<int>(bits));
        else
            color_fprintf(stdout, color, fmt, static_cast<unsigned>(bits));
        break;
    }
}

// A null value prints as empty. A format whose conversion is numeric or unusable is replaced by
// plain "%s", so a pointer is never read as a number; a format without a conversion is printed and
// the value is left out.
void text_string(int color, const char *fmt, const char *value) {
    if (!value)
        value = "";
    const conv_kind kind = fmt ? scan_format(fmt).kind : conv_kind::other;
    if (kind == conv_kind::other || kind == conv_kind::integer)
        color_fprintf(stdout, color, "%s", value);
    else
        color_fprintf(stdout, color, fmt, value);
}

// The 24-character local date-and-time text ("Thu Jan  1 00:00:00 1970"), spelled
// out here so that it does not depend on the locale.
void format_ctime(char *buf, size_t len, time_t secs) {
    // Indexed by tm_wday and tm_mon, which are checked against these ranges below before use.
    static constexpr const char *wday[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char *mon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm {};
    if (!localtime_r(&secs, &tm) || tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 ||
        tm.tm_mon > 11) {
        // Falls back to the raw seconds count when the conversion fails or gives fields outside
        // the tables.
        snprintf(buf, len, "%lld", static_cast<long long>(secs));
        return;
    }
    // "%3d" pads the day of the month with spaces to three columns, as in the sample above.
    snprintf(buf, len, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", wday[tm.tm_wday], mon[tm.tm_mon],
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 1900 + tm.tm_year);
}

} // namespace

// Does nothing when json_flag is zero, which leaves the printers in text mode. A writer that
// cannot be created ends the process with status 1.
void new_json_obj(int json_flag) {
    if (!json_flag)
        return;
    json_ctx = jsonw_new(stdout);
    if (!json_ctx) {
        perror("json object");
        exit(1);
    }
    jsonw_pretty(json_ctx, true);
    jsonw_start_array(json_ctx);
}

// Closes the top-level array opened by new_json_obj and flushes stdout before jsonw_destroy is
// given the address of json_ctx; a no-op in text mode.
void delete_json_obj() {
    if (!json_ctx)
        return;
    jsonw_end_array(json_ctx);
    flush_stdout(); // keeps the reason should the document not reach its reader
    jsonw_destroy(&json_ctx);
}

bool is_json_context() {
    return json_ctx != nullptr;
}

json_writer *get_json_writer() {
    return json_ctx;
}

// Returns the previous writer so the caller can put it back; passing null switches the printers to
// text output.
json_writer *swap_json_writer(json_writer *w) {
    json_writer *old = json_ctx;
    json_ctx = w;
    return old;
}

// Only acts in JSON mode; a null key starts an anonymous object, such as an element of the
// top-level array.
void open_json_object(const char *key) {
    json_writer *ctx = json_ctx;
    if (!ctx)
        return;
    if (key)
        jsonw_name(ctx, key);
    jsonw_start_object(ctx);
}

void close_json_object() {
    if (json_ctx)
        jsonw_end_object(json_ctx);
}

void open_json_array(int type, const char *key) {
    json_writer *ctx = json_ctx;
    if (want_json(type, ctx)) {
        if (key)
            jsonw_name(ctx, key);
        jsonw_start_array(ctx);
    } else if (want_text(type, ctx) && key) {
        printf("%s", key);
    }
}

// Pretty-printing is switched off only for the closing bracket and then set back to what it was.
void close_json_array(int type, const char *str) {
    json_writer *ctx = json_ctx;
    if (want_json(type, ctx)) {
        // The closing bracket follows the last element directly.
        const bool pretty = ctx->pretty;
        jsonw_pretty(ctx, false);
        jsonw_end_array(ctx);
        jsonw_pretty(ctx, pretty);
    } else if (want_text(type, ctx) && str) {
        printf("%s", str);
    }
}

void print_color_int(int type, int color, const char *key, const char *fmt, int value) {
    json_writer *ctx = json_ctx;
    if (want_json(type, ctx)) {
        if (key)
            jsonw_name(ctx, key);
        jsonw_int(ctx, value);
    } else if (want_text(type, ctx)) {
        // The int is sign-extended through int64_t, so a format that does not fit still prints -1
        // as -1 through the signed "%lld" fallback.
        text_integer(color, fmt, static_cast<uint64_t>(static_cast<int64_t>(value)), true);
    }
}

void print_color_hu(int type, int color, const char *key, const char *fmt, uint16_t value) {
    json_writer *ctx = json_ctx;
    if (want_json(type, ctx)) {
        if (key)
            jsonw_name(ctx, key);
        jsonw_hu(ctx, value);
    } else if (want_text(type, ctx)) {
        text_integer(color, fmt, value, false);
    }
}

void print_color_uint(int type, int color, const char *key, const char *fmt, uint64_t value) {
    json_writer *ctx = json_ctx;
    if (want_json(type, ctx)) {
        if (key)
            jsonw_name(ctx, key);
        jsonw_uint(ctx, value);
    } else if (want_text(type, ctx)) {
        text_integer(color, fmt, value, false);
    }
}

void print_color_lluint(int type, int color, const char *key, const char *fmt,
                        unsigned long long value) {
    json_writer *ctx = json_ctx;
    if (want_json(type, ctx)) {
        if (key)
            jsonw_name(ctx, key);
        jsonw_lluint(ctx, value);
    } else if (want_text(type, ctx)) {
        text_integer(color, fmt, value, false);
    }
}

// In JSON, a key alone emits only the name so a later call can supply its value, a value alone is
// an array element, both make a field, and neither writes anything.
void print_color_string(int type, int color, const char *key, const char *fmt, const char *value) {
    json_writer *ctx = json_ctx;
    if (want_json(type, ctx)) {
        if (key && !value) {
            jsonw_name(ctx, key);
        } else if (!key && value) {
            jsonw_string(ctx, value);
        } else if (key && value) {
            jsonw_string_field(ctx, key, value);
        }
    } else if (want_text(type, ctx)) {
        text_string(color, fmt, value);
    }
}

void print_color_bool(int type, int color, const char *key, const char *fmt, bool value) {
    json_writer *ctx = json_ctx;
    if (want_json(type, ctx)) {
        if (key)
            jsonw_name(ctx, key);
        jsonw_bool(ctx, value);
    } else if (want_text(type, ctx)) {
        text_string(color, fmt, value ? "true" : "false");
    }
}

// JSON gets the value as a string; "%#x" gives "0x1f" for 31 but plain "0" for zero.
void print_color_0xhex(int type, int color, const char *key, const char *fmt, uint32_t value) {
    json_writer *ctx = json_ctx;
    if (want_json(type, ctx)) {
        char b[64];
        snprintf(b, sizeof(b), "%#x", value);
        print_color_string(OUT_JSON, color, key, nullptr, b);
    } else if (want_text(type, ctx)) {
        text_integer(color, fmt, value, false);
    }
}

void print_color_hex(int type, int color, const char *key, const char *fmt, uint32_t value) {
    json_writer *ctx = json_ctx;
    if (want_json(type, ctx)) {
        char b[64];
        snprintf(b, sizeof(b), "%x", value);
        print_color_string(OUT_JSON, color, key, nullptr, b);
    } else if (want_text(type, ctx)) {
        text_integer(color, fmt, value, false);
    }
}

// JSON gets a null, as a field when a key is given; text mode prints value as a string.
void print_color_null(int type, int color, const char *key, const char *fmt, const char *value) {
    json_writer *ctx = json_ctx;
    if (want_json(type, ctx)) {
        if (key)
            jsonw_null_field(ctx, key);
        else
            jsonw_null(ctx);
    } else if (want_text(type, ctx)) {
        text_string(color, fmt, value);
    }
}

// The short form is a bracketed ISO-style local time with six digits of microseconds and a
// trailing space; the long form is a full line ending in a newline. When localtime_r fails the
// short form's time part stays empty. Always returns 0.
int print_timestamp(FILE *fp) {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    if (timestamp_short) {
        char tshort[40] = "";
        struct tm tm {};
        if (localtime_r(&tv.tv_sec, &tm))
            strftime(tshort, sizeof(tshort), "%Y-%m-%dT%H:%M:%S", &tm);
        fprintf(fp, "[%s.%06ld] ", tshort, static_cast<long>(tv.tv_usec));
    } else {
        char tstr[64];
        format_ctime(tstr, sizeof(tstr), tv.tv_sec);
        fprintf(fp, "Timestamp: %s %ld usec\n", tstr, static_cast<long>(tv.tv_usec));
    }
    return 0;
}

int print_nlmsg_timestamp(FILE *fp, const nlmsghdr *n) {
    // The payload must hold two 32-bit words, seconds and then microseconds; shorter messages give
    // -1 and print nothing.
    if (n->nlmsg_len < NLMSG_LENGTH(2 * sizeof(uint32_t)))
        return -1;
    uint32_t words[2];
    // memcpy reads the words without assuming the payload is aligned for uint32_t.
    memcpy(words, NLMSG_DATA(n), sizeof(words));
    char tstr[64];
    format_ctime(tstr, sizeof(tstr), static_cast<time_t>(words[0]));
    fprintf(fp, "Timestamp: %s %lu us\n", tstr, static_cast<unsigned long>(words[1]));
    return 0;
}
