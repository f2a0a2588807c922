// Streaming JSON writer: emits text as values are handed to it, keeping only the
// nesting depth and whether a comma is owed. Callers balance starts and ends and
// name every member of an object; the writer does no validation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

struct json_writer {
    FILE *out;
    uint32_t depth;
    bool pretty;
    char sep; // separator owed before the next value: ',' or 0
};

// Null when memory is exhausted. The creator owns the writer.
json_writer *jsonw_new(FILE *f);
// Writes a newline, flushes the stream, frees the writer and nulls *self_p.
void jsonw_destroy(json_writer **self_p);
void jsonw_pretty(json_writer *self, bool on);

void jsonw_name(json_writer *self, const char *name);
// The formatted text is written as it is: the caller guarantees it is a JSON value.
void jsonw_printf(json_writer *self, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

void jsonw_start_object(json_writer *self);
void jsonw_end_object(json_writer *self);
void jsonw_start_array(json_writer *self);
void jsonw_end_array(json_writer *self);

void jsonw_string(json_writer *self, const char *value);
void jsonw_bool(json_writer *self, bool value);
void jsonw_null(json_writer *self);
void jsonw_float_fmt(json_writer *self, const char *fmt, double value);
void jsonw_hu(json_writer *self, unsigned short value);
void jsonw_uint(json_writer *self, uint64_t value);
void jsonw_lluint(json_writer *self, unsigned long long value);
void jsonw_int(json_writer *self, int64_t value);

// Member forms: the name, then the value.
void jsonw_string_field(json_writer *self, const char *prop, const char *value);
void jsonw_bool_field(json_writer *self, const char *prop, bool value);
void jsonw_float_field_fmt(json_writer *self, const char *prop, const char *fmt, double value);
void jsonw_uint_field(json_writer *self, const char *prop, uint64_t value);
void jsonw_hu_field(json_writer *self, const char *prop, unsigned short value);
void jsonw_lluint_field(json_writer *self, const char *prop, unsigned long long value);
void jsonw_int_field(json_writer *self, const char *prop, int64_t value);
void jsonw_null_field(json_writer *self, const char *prop);

// Owner for writers that a caller keeps in a scope: destroys (newline, flush) on exit.
struct jsonw_deleter {
    void operator()(json_writer *w) const { jsonw_destroy(&w); }
};
using json_writer_ptr = std::unique_ptr<json_writer, jsonw_deleter>;
