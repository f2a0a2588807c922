/*
 * Drives the JSON writer onto a memory stream and compares the exact bytes it produces. For
 * strings and extreme numbers it also hands the output to Python's json module, so a strict parser
 * confirms the document reads back. mem_writer owns the stream, its buffer and one writer for the
 * length of a test. finish destroys the writer first, which appends the final newline, and then
 * reads the buffer. text only flushes, so a test can inspect output while the writer is still
 * alive. Each escape case is checked twice, once as a value and once as an object name.
 */
#include "output/json_writer.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "support/run.h"

namespace {

// A writer on an in-memory stream.
struct mem_writer {
    // open_memstream updates buf and len on each flush and on fclose, so they are only current
    // after one of those.
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = nullptr;
    json_writer *w = nullptr;

    // The writer writes to f, but f stays owned by mem_writer and is closed in the destructor.
    mem_writer() {
        f = open_memstream(&buf, &len);
        w = jsonw_new(f);
    }
    ~mem_writer() {
        // finish has already nulled w when it ran, so this skips a second destroy.
        if (w)
            jsonw_destroy(&w);
        // The stream must be closed before buf is freed, because fclose may still reallocate buf
        // and write to it.
        fclose(f);
        free(buf);
    }
    // Destroys the writer (final newline, flush) and returns everything written.
    std::string finish() {
        // The writer is passed by address so the call can set w to null; the NewWriter test checks
        // that it does.
        jsonw_destroy(&w);
        return text();
    }
    std::string text() {
        // Without the flush, buf and len may not yet include the latest writes.
        fflush(f);
        return std::string(buf, len);
    }
};

// Runs python's json module on the document; returns its output and status.
run_result python_json(const std::string &doc, const std::string &script) {
    // The script reads the document by path from sys.argv[1], so the document goes through a
    // temporary file.
    const std::string path = write_temp_file(doc, ".json");
    return run_program("/usr/bin/python3", {"python3", "-c", script, path});
}

// Parses the document with latin-1 so that every byte maps to one code point, and
// prints the hex bytes of the "name" member and of each element of "values".
constexpr const char *roundtrip_script =
    "import json,sys\n"
    "d=json.load(open(sys.argv[1],encoding='latin-1'))\n"
    "print(d['name'].encode('latin-1').hex())\n"
    "for v in d['values']: print(v.encode('latin-1').hex())\n"
    "for k in d['keys']: print(list(k.keys())[0].encode('latin-1').hex())\n";

// Produces two lower-case hex digits per byte, high nibble first, so "\xc3" gives "c3". This
// matches Python's bytes.hex(), which lets results be compared directly with the scripts' output.
std::string hex_of(const std::string &s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string r;
    // Iterating as unsigned char keeps bytes of 0x80 and above non-negative, so c >> 4 stays
    // within 0 to 15 as an index.
    for (unsigned char c : s) {
        r += hex[c >> 4];
        r += hex[c & 0xf];
    }
    return r;
}

// A fresh writer is at depth 0, compact, with a zero separator. Destroying it with nothing written
// emits just the newline.
TEST(JsonWriter, NewWriterStartsEmptyAndDestroyWritesNewline) {
    mem_writer m;
    ASSERT_NE(m.w, nullptr);
    EXPECT_EQ(m.w->depth, 0u);
    EXPECT_FALSE(m.w->pretty);
    EXPECT_EQ(m.w->sep, '\0');
    EXPECT_EQ(m.finish(), "\n");
    // After finish the pointer is null, so the destructor does not destroy the writer again.
    EXPECT_EQ(m.w, nullptr);
}

// The expected bytes show the pretty layout. An object opens right after "[" or ",". Members are
// indented four spaces per depth, which is eight inside the array. Objects are separated by "},{",
// and "]" closes on a line of its own.
TEST(JsonWriter, PrettyArrayOfTwoObjectsExactBytes) {
    mem_writer m;
    jsonw_pretty(m.w, true);
    jsonw_start_array(m.w);
    jsonw_start_object(m.w);
    jsonw_uint_field(m.w, "ifindex", 1);
    jsonw_string_field(m.w, "ifname", "lo");
    jsonw_end_object(m.w);
    jsonw_start_object(m.w);
    jsonw_uint_field(m.w, "ifindex", 2);
    jsonw_string_field(m.w, "ifname", "eth0");
    jsonw_end_object(m.w);
    jsonw_end_array(m.w);
    EXPECT_EQ(m.finish(), "[{\n"
                          "        \"ifindex\": 1,\n"
                          "        \"ifname\": \"lo\"\n"
                          "    },{\n"
                          "        \"ifindex\": 2,\n"
                          "        \"ifname\": \"eth0\"\n"
                          "    }\n"
                          "]\n");
}

// Even in pretty mode an empty container closes at once as "{}" or "[]", with no newline or
// indentation inside it.
TEST(JsonWriter, EmptyContainersCloseAtOnce) {
    mem_writer m;
    jsonw_pretty(m.w, true);
    jsonw_start_object(m.w);
    jsonw_name(m.w, "a");
    jsonw_start_object(m.w);
    jsonw_end_object(m.w);
    jsonw_name(m.w, "b");
    jsonw_start_array(m.w);
    jsonw_end_array(m.w);
    jsonw_end_object(m.w);
    EXPECT_EQ(m.finish(), "{\n    \"a\": {},\n    \"b\": []\n}\n");

    mem_writer e;
    jsonw_pretty(e.w, true);
    jsonw_start_object(e.w);
    jsonw_end_object(e.w);
    EXPECT_EQ(e.finish(), "{}\n");
}

// Compact mode emits no whitespace at all. UINT64_MAX, ULLONG_MAX and INT64_MIN must appear with
// every digit.
TEST(JsonWriter, WithoutPrettyOnlySeparatorsNamesAndValues) {
    mem_writer m;
    jsonw_start_array(m.w);
    jsonw_uint(m.w, 1);
    jsonw_uint(m.w, 2);
    jsonw_end_array(m.w);
    EXPECT_EQ(m.finish(), "[1,2]\n");

    mem_writer o;
    jsonw_start_object(o.w);
    jsonw_string_field(o.w, "s", "x");
    jsonw_bool_field(o.w, "t", true);
    jsonw_bool_field(o.w, "f", false);
    jsonw_null_field(o.w, "n");
    jsonw_hu_field(o.w, "hu", 65535);
    jsonw_uint_field(o.w, "u", UINT64_MAX);
    jsonw_lluint_field(o.w, "llu", ULLONG_MAX);
    jsonw_int_field(o.w, "neg", -1);
    jsonw_int_field(o.w, "min", INT64_MIN);
    jsonw_float_field_fmt(o.w, "fl", "%.2f", 1.5);
    jsonw_name(o.w, "arr");
    jsonw_start_array(o.w);
    jsonw_start_array(o.w);
    jsonw_end_array(o.w);
    jsonw_null(o.w);
    jsonw_printf(o.w, "%d", 7);
    jsonw_end_array(o.w);
    jsonw_end_object(o.w);
    const std::string doc = o.finish();
    EXPECT_EQ(doc, "{\"s\":\"x\",\"t\":true,\"f\":false,\"n\":null,\"hu\":65535,"
                   "\"u\":18446744073709551615,\"llu\":18446744073709551615,\"neg\":-1,"
                   "\"min\":-9223372036854775808,\"fl\":1.50,\"arr\":[[],null,7]}\n");
    // Python must read the extreme integers as exact integers, and the nested array must come back
    // as [[], None, 7].
    const run_result r = python_json(doc, "import json,sys\n"
                                          "d=json.load(open(sys.argv[1]))\n"
                                          "print(d['u'], d['neg'], d['min'], d['arr'])\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "18446744073709551615 -1 -9223372036854775808 [[], None, 7]\n");
}

// JSON has no literal for NaN or infinity, so both come out as null. A finite value uses the given
// format, so "%g" of 0.25 gives 0.25.
TEST(JsonWriter, NonFiniteFloatIsNull) {
    mem_writer m;
    jsonw_start_array(m.w);
    jsonw_float_fmt(m.w, "%f", NAN);
    jsonw_float_fmt(m.w, "%f", INFINITY);
    jsonw_float_fmt(m.w, "%g", 0.25);
    jsonw_end_array(m.w);
    EXPECT_EQ(m.finish(), "[null,null,0.25]\n");
}

struct escape_case {
    std::string in;
    std::string out;
};

TEST(JsonWriter, StringEscapes) {
    const escape_case cases[] = {
        {"plain", "\"plain\""},
        {"a\tb", "\"a\\tb\""},
        {"a\nb", "\"a\\nb\""},
        {"a\rb", "\"a\\rb\""},
        {"a\fb", "\"a\\fb\""},
        {"a\bb", "\"a\\bb\""},
        {"a\\b", "\"a\\\\b\""},
        {"a\"b", "\"a\\\"b\""},
        {"it's", "\"it's\""},
        {"\x01", "\"\\u0001\""},
        {"\x1b[0m", "\"\\u001b[0m\""},
        {"\x1f", "\"\\u001f\""},
        {"\x7f", "\"\x7f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"\xff\xfe", "\"\\u00ff\\u00fe\""},
        {"", "\"\""},
        // Well-formed UTF-8 passes; any byte outside a well-formed sequence is escaped.
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        {"\xe2\x82\xac!", "\"\xe2\x82\xac!\""},
        {"a\xc3", "\"a\\u00c3\""},
        {"\xc3(", "\"\\u00c3(\""},
        {"\xc0\xaf", "\"\\u00c0\\u00af\""},
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
        {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},
        {"\xe2\x82", "\"\\u00e2\\u0082\""},
    };
    for (const auto &c : cases) {
        mem_writer m;
        // text() is used instead of finish, so the expected value carries no trailing newline.
        jsonw_string(m.w, c.in.c_str());
        EXPECT_EQ(m.text(), c.out) << hex_of(c.in);
        mem_writer n;
        jsonw_start_object(n.w);
        // Names go through the same escaping as values, so the same expected text is wrapped in an
        // object.
        jsonw_name(n.w, c.in.c_str());
        jsonw_null(n.w);
        jsonw_end_object(n.w);
        EXPECT_EQ(n.text(), "{" + c.out + ":null}") << hex_of(c.in);
    }
}

TEST(JsonWriter, AwkwardStringsParseAndRoundTrip) {
    std::string every_control;
    for (int c = 1; c < 0x20; c++)
        every_control += static_cast<char>(c);
    const std::string values[] = {
        every_control, "\"quoted\" \\back\\slash\\", "\x7f", "tail\\", "\"", "x\xe9y\xc3\xa9",
    };

    for (bool pretty : {false, true}) {
        mem_writer m;
        jsonw_pretty(m.w, pretty);
        jsonw_start_object(m.w);
        jsonw_string_field(m.w, "name", every_control.c_str());
        jsonw_name(m.w, "values");
        jsonw_start_array(m.w);
        for (const auto &v : values)
            jsonw_string(m.w, v.c_str());
        jsonw_end_array(m.w);
        jsonw_name(m.w, "keys");
        jsonw_start_array(m.w);
        for (const auto &v : values) {
            jsonw_start_object(m.w);
            jsonw_uint_field(m.w, v.c_str(), 1);
            jsonw_end_object(m.w);
        }
        jsonw_end_array(m.w);
        jsonw_end_object(m.w);
        const std::string doc = m.finish();

        // The order follows the script: the name first, then the values, then the keys in the
        // order they were written.
        std::string expected = hex_of(every_control) + "\n";
        for (const auto &v : values)
            expected += hex_of(v) + "\n";
        for (const auto &v : values)
            expected += hex_of(v) + "\n";
        const run_result r = python_json(doc, roundtrip_script);
        EXPECT_EQ(r.status, 0) << r.err << doc;
        EXPECT_EQ(r.out, expected);
    }
}

TEST(JsonWriter, BytesThatAreNotUtf8StillMakeStrictUtf8Json) {
    mem_writer m;
    jsonw_start_array(m.w);
    jsonw_string(m.w, "eth\xff" "0");
    jsonw_string(m.w, "caf\xc3\xa9");
    jsonw_end_array(m.w);
    const run_result r =
        python_json(m.finish(), "import json,sys\n"
                                "d=json.loads(open(sys.argv[1],'rb').read().decode('utf-8'))\n"
                                "print(' '.join(v.encode('utf-8').hex() for v in d))\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "657468c3bf30 636166c3a9\n");
}

TEST(JsonWriter, DestroyOfNullIsHarmless) {
    json_writer *w = nullptr;
    // A null writer pointer is accepted and stays null.
    jsonw_destroy(&w);
    EXPECT_EQ(w, nullptr);
}

TEST(JsonWriter, OwnerDestroysAtScopeEnd) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    {
        // json_writer_ptr destroys the writer when the block ends, which writes the final newline.
        // The test itself still flushes and closes f afterwards.
        json_writer_ptr w(jsonw_new(f));
        jsonw_start_array(w.get());
        jsonw_end_array(w.get());
    }
    fflush(f);
    EXPECT_EQ(std::string(buf, len), "[]\n");
    fclose(f);
    free(buf);
}

} // namespace
