/*
 * Writes JSON text straight to a FILE as values arrive; the writer's state is the stream, the
 * nesting depth, the pretty flag and the separator owed. Every value call first goes through
 * jsonw_eor, which writes the comma left by the previous value and then owes one to the next.
 * jsonw_begin and jsonw_name clear that debt, so the first item in a container and the value after
 * a name get no comma. Depth drives the four-space indent that pretty mode writes before each name
 * and before a closing bracket. Callers must balance starts and ends, and jsonw_puts escapes every
 * string.
 */
#include "output/json_writer.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdlib>

// The process has one thread: the writer skips stdio locking.
namespace {

void jsonw_indent(json_writer *self) {
    // Four spaces per nesting level: depth 2 gives eight spaces.
    for (uint32_t i = 0; i < self->depth; i++)
        fputs_unlocked("    ", self->out);
}

void jsonw_eol(json_writer *self) {
    // In compact mode there are no line breaks or indents, so the whole document lands on one
    // line.
    if (!self->pretty)
        return;
    putc_unlocked('\n', self->out);
    jsonw_indent(self);
}

void jsonw_eor(json_writer *self) {
    // A zero separator marks the first item after an opening bracket or a member name. Any value
    // written now owes a comma to the value after it.
    if (self->sep != '\0')
        putc_unlocked(self->sep, self->out);
    self->sep = ',';
}

// Length of the well-formed UTF-8 sequence at p (overlong forms, surrogates and code
// points above U+10FFFF are not well-formed), or 0.
size_t utf8_sequence_length(const unsigned char *p) {
    const unsigned char c = p[0];
    size_t n;
    unsigned char lo = 0x80, hi = 0xbf;
    // Lead bytes C0, C1 and F5 to FF never start a sequence. C0 and C1 could only give overlong
    // two-byte forms, and F5 to FF give code points above U+10FFFF.
    if (c >= 0xc2 && c <= 0xdf)
        n = 2;
    else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        // After E0 the second byte must be at least A0, because shorter forms are overlong. After
        // ED it must be at most 9F, which leaves out the surrogates.
        if (c == 0xe0)
            lo = 0xa0;
        else if (c == 0xed)
            hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        // F0 with a second byte below 90 is overlong, and F4 with one above 8F passes U+10FFFF.
        if (c == 0xf0)
            lo = 0x90;
        else if (c == 0xf4)
            hi = 0x8f;
    } else
        return 0;
    // A terminating NUL fails this test or the loop's test, so the scan never reads past the
    // string. For example, C3 A9 gives 2 and ED A0 80 gives 0.
    if (p[1] < lo || p[1] > hi)
        return 0;
    for (size_t i = 2; i < n; i++)
        if (p[i] < 0x80 || p[i] > 0xbf)
            return 0;
    return n;
}

// Names and values come from the kernel and from users (aliases, interface names),
// so every control character is escaped: the document must always parse. Well-formed
// UTF-8 passes unchanged; a byte that is not part of one (the kernel accepts any bytes
// in names and aliases) is written as \u00XX, since JSON text must be UTF-8.
void jsonw_puts(json_writer *self, const char *str) {
    static constexpr char hex[] = "0123456789abcdef";
    FILE *out = self->out;
    putc_unlocked('"', out);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(str); *p; ++p) {
        switch (*p) {
        case '\t':
            fputs_unlocked("\\t", out);
            break;
        case '\n':
            fputs_unlocked("\\n", out);
            break;
        case '\r':
            fputs_unlocked("\\r", out);
            break;
        case '\f':
            fputs_unlocked("\\f", out);
            break;
        case '\b':
            fputs_unlocked("\\b", out);
            break;
        case '\\':
            fputs_unlocked("\\\\", out);
            break;
        case '"':
            fputs_unlocked("\\\"", out);
            break;
        default:
            if (*p < 0x20) {
                fputs_unlocked("\\u00", out);
                putc_unlocked(hex[*p >> 4], out);
                putc_unlocked(hex[*p & 0xf], out);
            } else if (*p < 0x80) {
                putc_unlocked(*p, out);
            } else if (size_t n = utf8_sequence_length(p); n > 0) {
                fwrite_unlocked(p, 1, n, out);
                // Together with the loop's ++p, this moves past the whole sequence.
                p += n - 1;
            } else {
                fputs_unlocked("\\u00", out);
                putc_unlocked(hex[*p >> 4], out);
                putc_unlocked(hex[*p & 0xf], out);
            }
        }
    }
    putc_unlocked('"', out);
}

void jsonw_begin(json_writer *self, int c) {
    jsonw_eor(self);
    putc_unlocked(c, self->out);
    ++self->depth;
    // Nothing is owed inside the new container, so its first member or element gets no comma.
    self->sep = '\0';
}

void jsonw_end(json_writer *self, int c) {
    // The guard keeps depth from wrapping below zero on an unbalanced end.
    if (self->depth > 0)
        --self->depth;
    // Only a container that received something gets a line break before it closes; an empty one
    // closes as {} or [].
    if (self->sep != '\0')
        jsonw_eol(self);
    putc_unlocked(c, self->out);
    // The closed container is itself a value, so its next sibling is owed a comma.
    self->sep = ',';
}

} // namespace

json_writer *jsonw_new(FILE *f) {
    // A plain record: calloc gives the starting state (depth 0, pretty off, nothing owed).
    auto *self = static_cast<json_writer *>(calloc(1, sizeof(json_writer)));
    if (self)
        self->out = f;
    return self;
}

void jsonw_destroy(json_writer **self_p) {
    json_writer *self = *self_p;
    if (!self)
        return;
    // The newline ends the document's last line before the flush. A null writer is ignored, so a
    // second destroy through the same pointer does nothing.
    putc_unlocked('\n', self->out);
    fflush(self->out);
    free(self);
    *self_p = nullptr;
}

void jsonw_pretty(json_writer *self, bool on) {
    self->pretty = on;
}

void jsonw_name(json_writer *self, const char *name) {
    jsonw_eor(self);
    jsonw_eol(self);
    // The separator is cleared after the comma and the line break, so the value that follows the
    // name writes no comma. That value then owes one to the next member.
    self->sep = '\0';
    jsonw_puts(self, name);
    putc_unlocked(':', self->out);
    if (self->pretty)
        putc_unlocked(' ', self->out);
}

void jsonw_printf(json_writer *self, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    jsonw_eor(self);
    // The formatted text goes out unescaped.
    vfprintf(self->out, fmt, ap);
    va_end(ap);
}

void jsonw_start_object(json_writer *self) {
    jsonw_begin(self, '{');
}
void jsonw_end_object(json_writer *self) {
    jsonw_end(self, '}');
}
void jsonw_start_array(json_writer *self) {
    jsonw_begin(self, '[');
}
void jsonw_end_array(json_writer *self) {
    jsonw_end(self, ']');
}

void jsonw_string(json_writer *self, const char *value) {
    jsonw_eor(self);
    jsonw_puts(self, value);
}

void jsonw_bool(json_writer *self, bool val) {
    jsonw_printf(self, "%s", val ? "true" : "false");
}
void jsonw_null(json_writer *self) {
    jsonw_printf(self, "null");
}

void jsonw_float_fmt(json_writer *self, const char *fmt, double num) {
    // NaN and infinities have no JSON number form.
    if (!std::isfinite(num)) {
        // jsonw_null runs jsonw_eor itself, so returning here keeps the comma from being written
        // twice.
        jsonw_null(self);
        return;
    }
    jsonw_eor(self);
    fprintf(self->out, fmt, num);
}

void jsonw_hu(json_writer *self, unsigned short num) {
    jsonw_printf(self, "%hu", num);
}
void jsonw_uint(json_writer *self, uint64_t num) {
    jsonw_printf(self, "%" PRIu64, num);
}
void jsonw_lluint(json_writer *self, unsigned long long num) {
    jsonw_printf(self, "%llu", num);
}
void jsonw_int(json_writer *self, int64_t num) {
    jsonw_printf(self, "%" PRId64, num);
}

void jsonw_string_field(json_writer *self, const char *prop, const char *val) {
    // The name leaves no separator owed, so the value follows its colon directly.
    jsonw_name(self, prop);
    jsonw_string(self, val);
}

void jsonw_bool_field(json_writer *self, const char *prop, bool val) {
    jsonw_name(self, prop);
    jsonw_bool(self, val);
}

void jsonw_float_field_fmt(json_writer *self, const char *prop, const char *fmt, double val) {
    jsonw_name(self, prop);
    jsonw_float_fmt(self, fmt, val);
}

void jsonw_uint_field(json_writer *self, const char *prop, uint64_t num) {
    jsonw_name(self, prop);
    jsonw_uint(self, num);
}

void jsonw_hu_field(json_writer *self, const char *prop, unsigned short num) {
    jsonw_name(self, prop);
    jsonw_hu(self, num);
}

void jsonw_lluint_field(json_writer *self, const char *prop, unsigned long long num) {
    jsonw_name(self, prop);
    jsonw_lluint(self, num);
}

void jsonw_int_field(json_writer *self, const char *prop, int64_t num) {
    jsonw_name(self, prop);
    jsonw_int(self, num);
}

void jsonw_null_field(json_writer *self, const char *prop) {
    jsonw_name(self, prop);
    jsonw_null(self);
}
