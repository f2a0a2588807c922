// Output context: every printer describes a piece of output once (selector, colour,
// JSON key, plain-text format, value); whether a JSON document is open decides
// which rendering happens.
#pragma once

#include <cstdint>
#include <cstdio>
#include <linux/netlink.h>

#include "front/front.h"
#include "output/json_writer.h"

// Output selectors, a bit set: in which modes a piece is shown.
enum output_type : int {
    OUT_TEXT = 1, // plain text only (labels, separators, line ends)
    OUT_JSON = 2, // JSON only (machine-readable extras)
    OUT_ANY = 4,  // both
};

// Opens the JSON document (pretty, top-level array) on stdout when json_flag is set;
// does nothing otherwise. Ends the process with status 1 when the writer cannot be made.
void new_json_obj(int json_flag);
// Closes the document ("]", newline, flush) in JSON mode; does nothing otherwise.
void delete_json_obj();
bool is_json_context();
// The open writer, or null in plain-text mode.
json_writer *get_json_writer();
// Makes w (null: plain text) the writer every printer uses and returns the one it
// replaces; the caller keeps ownership of both. Event monitors write each event as a
// document of its own this way.
json_writer *swap_json_writer(json_writer *w);

// Ends one printed record (a link, an address, an event). Event monitors set
// flush_records so each record reaches the reader as it happens; listings leave it
// clear and let stdout buffer, so a huge table costs no write per line.
extern bool flush_records;
inline void end_record(FILE *fp) {
    if (!flush_records)
        return;
    if (fp == stdout)
        flush_stdout(); // keeps the reason of a failed write
    else
        fflush(fp);
}

// JSON mode only: optional member name, then "{" / "}".
void open_json_object(const char *key);
void close_json_object();
// JSON: optional member name, then "[". Plain text: prints the key itself.
void open_json_array(int type, const char *key);
// JSON: "]" directly after the last element. Plain text: prints str.
void close_json_array(int type, const char *str);

// Value printers. In JSON mode the colour and format are ignored; with a key the
// value is a member, without one a bare element. In plain text the key is ignored
// and fmt (one conversion for the value) goes through color_fprintf on stdout.
void print_color_int(int type, int color, const char *key, const char *fmt, int value);
void print_color_hu(int type, int color, const char *key, const char *fmt, uint16_t value);
// A "%u" (no length modifier) format shows the low 32 bits in plain text.
void print_color_uint(int type, int color, const char *key, const char *fmt, uint64_t value);
void print_color_lluint(int type, int color, const char *key, const char *fmt,
                        unsigned long long value);
// JSON with a key and a null value writes only the member name: the caller then
// opens the object or array that is its value.
void print_color_string(int type, int color, const char *key, const char *fmt, const char *value);
// Plain text applies fmt to "true" / "false".
void print_color_bool(int type, int color, const char *key, const char *fmt, bool value);
// JSON string "%#x" (0 stays "0").
void print_color_0xhex(int type, int color, const char *key, const char *fmt, uint32_t value);
// JSON string "%x".
void print_color_hex(int type, int color, const char *key, const char *fmt, uint32_t value);
// JSON null; plain text applies fmt to value (a placeholder such as "<nil>").
void print_color_null(int type, int color, const char *key, const char *fmt, const char *value);

// Uncoloured forms.
inline void print_int(int type, const char *key, const char *fmt, int value) {
    print_color_int(type, CLR_NONE, key, fmt, value);
}
inline void print_hu(int type, const char *key, const char *fmt, uint16_t value) {
    print_color_hu(type, CLR_NONE, key, fmt, value);
}
inline void print_uint(int type, const char *key, const char *fmt, uint64_t value) {
    print_color_uint(type, CLR_NONE, key, fmt, value);
}
inline void print_lluint(int type, const char *key, const char *fmt, unsigned long long value) {
    print_color_lluint(type, CLR_NONE, key, fmt, value);
}
inline void print_string(int type, const char *key, const char *fmt, const char *value) {
    print_color_string(type, CLR_NONE, key, fmt, value);
}
inline void print_bool(int type, const char *key, const char *fmt, bool value) {
    print_color_bool(type, CLR_NONE, key, fmt, value);
}
inline void print_0xhex(int type, const char *key, const char *fmt, uint32_t value) {
    print_color_0xhex(type, CLR_NONE, key, fmt, value);
}
inline void print_hex(int type, const char *key, const char *fmt, uint32_t value) {
    print_color_hex(type, CLR_NONE, key, fmt, value);
}
inline void print_null(int type, const char *key, const char *fmt, const char *value) {
    print_color_null(type, CLR_NONE, key, fmt, value);
}

// Event timestamps. With timestamp_short: "[%Y-%m-%dT%H:%M:%S.usec] "; otherwise
// "Timestamp: <24-character local time> N usec\n". Returns 0.
int print_timestamp(FILE *fp);
// Time of a timestamp record of a saved stream (payload: seconds, microseconds as
// 32-bit words): "Timestamp: <local time> N us\n". Returns 0, or -1 (printing
// nothing) when the payload is too short to hold both words.
int print_nlmsg_timestamp(FILE *fp, const nlmsghdr *n);
