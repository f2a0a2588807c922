/*
 * Tests the output layer, whose print helpers write each value either as plain text through its
 * printf format or as a key and value in a JSON document, depending on whether new_json_obj opened
 * a JSON context. The OutputContext fixture captures stdout for every test, and in_record wraps
 * calls in one unnamed object, so a whole JSON document, from its opening bracket to its closing
 * one, can be compared as literal text. Where only validity matters, the document is handed to
 * python's json module instead. Colour is tried in forked children, and timestamps and
 * end_record's flushing are checked on their own streams.
 */
#include "output/json_print.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "front/front.h"
#include "support/run.h"

namespace {

class OutputContext : public ::testing::Test {
protected:
    void SetUp() override {
        // timestamp_text changes timestamp_short, so each test starts from the long form; the
        // capture then holds fd 1 until out() or TearDown collects it.
        timestamp_short = 0;
        testing::internal::CaptureStdout();
    }
    void TearDown() override {
        // Leave no document open for the next test even when one failed midway.
        delete_json_obj();
        // Capture must be ended exactly once; captured tells whether out() has already ended it,
        // so the next test's CaptureStdout starts on a fresh capture.
        fflush(stdout);
        if (!captured)
            testing::internal::GetCapturedStdout();
    }
    std::string out() {
        // The helpers print through stdio, so their buffer must reach fd 1 before the capture is
        // read; out() can therefore be called only once per test.
        fflush(stdout);
        captured = true;
        return testing::internal::GetCapturedStdout();
    }
    bool captured = false;
};

// Renders one piece inside an unnamed record: in JSON mode the whole document, in
// plain text just the piece.
template <typename F> void in_record(bool json_mode, F piece) {
    // With json_mode false, opening, closing and deleting the document write nothing, so plain
    // text shows just the piece.
    new_json_obj(json_mode);
    open_json_object(nullptr);
    piece();
    close_json_object();
    delete_json_obj();
}

struct selector_case {
    int type;
    bool json_mode;
    bool shown;
};

// Each case prints five typed values with one selector in one mode. OUT_TEXT shows only in text,
// OUT_JSON only in JSON, OUT_ANY in both and 0 in neither; a JSON record with nothing shown still
// prints the empty object "[{}\n]\n". The "|" after each case keeps their outputs apart in the
// capture.
TEST_F(OutputContext, SelectorsChooseTheRendering) {
    const selector_case cases[] = {
        {OUT_TEXT, false, true}, {OUT_TEXT, true, false}, {OUT_JSON, false, false},
        {OUT_JSON, true, true},  {OUT_ANY, false, true},  {OUT_ANY, true, true},
        {0, false, false},       {0, true, false},
    };
    std::string expected;
    for (const auto &c : cases) {
        in_record(c.json_mode, [&] {
            print_uint(c.type, "mtu", "mtu %u ", 1500);
            print_string(c.type, "name", "name %s ", "x");
            print_bool(c.type, "up", "up %s ", true);
            print_null(c.type, "peer", "peer %s ", "<nil>");
            // 31 becomes "0x1f", written as a quoted string in JSON rather than as a number.
            print_0xhex(c.type, "flags", "flags %#x ", 31);
        });
        if (c.json_mode)
            expected += c.shown ? "[{\n        \"mtu\": 1500,\n        \"name\": \"x\",\n"
                                  "        \"up\": true,\n        \"peer\": null,\n"
                                  "        \"flags\": \"0x1f\"\n    }\n]\n"
                                : "[{}\n]\n";
        else if (c.shown)
            expected += "mtu 1500 name x up true peer <nil> flags 0x1f ";
        expected += "|";
        printf("|");
    }
    EXPECT_EQ(out(), expected);
}

TEST_F(OutputContext, HexForms) {
    in_record(true, [] {
        // In JSON, print_0xhex writes zero as "0", not "0x0", and print_hex adds no prefix. A null
        // key still writes its value, bare after a comma, as the expected text shows. In text the
        // format rules alone, so "%04x" turns 0xab into "00ab".
        print_0xhex(OUT_ANY, "zero", "%#x", 0);
        print_0xhex(OUT_ANY, "big", "%#x", 0xffffffff);
        print_hex(OUT_ANY, "hex", "%x", 0xabc);
        print_color_0xhex(OUT_ANY, CLR_IFNAME, nullptr, "%#x", 16);
    });
    print_0xhex(OUT_ANY, "zero", "%#x|", 0);
    print_0xhex(OUT_ANY, "v", "%#x|", 31);
    print_hex(OUT_ANY, "v", "%04x|", 0xab);
    EXPECT_EQ(out(), "[{\n        \"zero\": \"0\",\n        \"big\": \"0xffffffff\",\n"
                     "        \"hex\": \"abc\",\"0x10\"\n    }\n]\n"
                     "0|0x1f|00ab|");
}

TEST_F(OutputContext, NumbersInBothRenderings) {
    in_record(true, [] {
        // JSON numbers are written in full whatever the format says; only text follows the format,
        // so "%5u" pads 42 to three spaces and 42, and "%llx" of 1<<40 gives 10000000000.
        print_int(OUT_ANY, "neg", "%d", -1);
        print_uint(OUT_ANY, "max", "%lu", UINT64_MAX);
        print_lluint(OUT_ANY, "ll", "%llu", 1ULL << 40);
        print_hu(OUT_ANY, "hu", "%hu", 65535);
    });
    print_int(OUT_ANY, nullptr, "%d|", -1);
    print_int(OUT_ANY, nullptr, "%ld|", -7);
    // A "%u" format shows the low 32 bits; "%lu" the whole value.
    print_uint(OUT_ANY, nullptr, "%u|", (1ULL << 32) + 5);
    print_uint(OUT_ANY, nullptr, "%lu|", UINT64_MAX);
    print_uint(OUT_ANY, nullptr, "%5u|", 42);
    print_lluint(OUT_ANY, nullptr, "%llx|", 1ULL << 40);
    print_hu(OUT_ANY, nullptr, "%hu|", 65535);
    // With no conversion in the format the value is dropped and "%%" prints as a single "%".
    print_uint(OUT_ANY, nullptr, "100%%|", 3); // no conversion: the text alone
    EXPECT_EQ(out(), "[{\n        \"neg\": -1,\n        \"max\": 18446744073709551615,\n"
                     "        \"ll\": 1099511627776,\n        \"hu\": 65535\n    }\n]\n"
                     "-1|-7|5|18446744073709551615|   42|10000000000|65535|100%|");
}

TEST_F(OutputContext, FormatThatDoesNotFitTheValueIsNotTrusted) {
    // A string conversion for a number would read a pointer that was never passed.
    print_uint(OUT_ANY, nullptr, "%s", 12);
    // When the conversion does not fit the value, only the value is printed and the rest of the
    // format is dropped: "%s" with 12 gives "12", "|%s %d|" with -3 gives "-3". A null format
    // prints a string value as it is.
    print_int(OUT_ANY, nullptr, "|%s %d|", -3);
    print_string(OUT_ANY, nullptr, "%d", "text");
    print_string(OUT_TEXT, nullptr, nullptr, "|nofmt");
    EXPECT_EQ(out(), "12-3text|nofmt");
}

TEST_F(OutputContext, BoolAndNull) {
    in_record(true, [] {
        // Booleans print as true or false in both forms; print_null writes null in JSON and
        // ignores the value, while text prints the value through the format.
        print_bool(OUT_ANY, "t", "%s", true);
        print_bool(OUT_ANY, "f", "%s", false);
        print_null(OUT_ANY, "n", "%s", "NONE");
    });
    print_bool(OUT_ANY, "t", "on=%s ", true);
    print_bool(OUT_ANY, "f", "off=%s ", false);
    print_null(OUT_ANY, "n", "<%s>", "nil");
    EXPECT_EQ(out(),
              "[{\n        \"t\": true,\n        \"f\": false,\n        \"n\": null\n    }\n]\n"
              "on=true off=false <nil>");
}

TEST_F(OutputContext, ArraysInBothRenderings) {
    // Plain text: OUT_ANY prints the key itself as the label; OUT_JSON prints nothing.
    open_json_array(OUT_ANY, "addr_info");
    // Outside JSON, a JSON-only array and its close print nothing, and an OUT_ANY close with null
    // text adds nothing either.
    open_json_array(OUT_JSON, "hidden");
    print_uint(OUT_ANY, nullptr, " %u", 1);
    close_json_array(OUT_ANY, "\n");
    close_json_array(OUT_JSON, "never");
    close_json_array(OUT_ANY, nullptr);

    in_record(true, [] {
        // Inside JSON an array of unnamed numbers stays on one line as "[1,2]", an empty one
        // prints "[]", and an OUT_TEXT array leaves no trace; the "\n" given to a close matters
        // only in text.
        open_json_array(OUT_ANY, "nums");
        print_uint(OUT_ANY, nullptr, "%u", 1);
        print_uint(OUT_ANY, nullptr, "%u", 2);
        close_json_array(OUT_ANY, "\n");
        open_json_array(OUT_JSON, "objs");
        open_json_object(nullptr);
        print_string(OUT_ANY, "a", "%s", "b");
        close_json_object();
        close_json_array(OUT_JSON, nullptr);
        open_json_array(OUT_ANY, "empty");
        close_json_array(OUT_ANY, nullptr);
        open_json_array(OUT_TEXT, "textonly");
        close_json_array(OUT_TEXT, "\n");
    });
    const std::string text = out();
    EXPECT_EQ(text, "addr_info 1\n"
                    "[{\n"
                    "        \"nums\": [1,2],\n"
                    "        \"objs\": [{\n"
                    "                \"a\": \"b\"\n"
                    "            }],\n"
                    "        \"empty\": []\n"
                    "    }\n"
                    "]\n");
}

TEST_F(OutputContext, StringKeyWithoutValueNamesTheNextContainer) {
    in_record(true, [] {
        // A key with neither value nor format writes just the key, so the next unnamed object
        // becomes its value; with no key either, nothing is written.
        print_string(OUT_JSON, "linkinfo", nullptr, nullptr);
        open_json_object(nullptr);
        print_string(OUT_ANY, "info_kind", "%s", "veth");
        close_json_object();
        print_string(OUT_JSON, nullptr, nullptr, nullptr); // neither: nothing
    });
    EXPECT_EQ(out(), "[{\n        \"linkinfo\": {\n            \"info_kind\": \"veth\"\n"
                     "        }\n    }\n]\n");
}

TEST_F(OutputContext, PlainTextModeNeverCreatesAWriter) {
    // With JSON off no writer exists, and object calls print nothing at all.
    new_json_obj(0);
    EXPECT_FALSE(is_json_context());
    EXPECT_EQ(get_json_writer(), nullptr);
    open_json_object("x");
    close_json_object();
    delete_json_obj();
    EXPECT_EQ(out(), "");
}

TEST_F(OutputContext, CommandShapedDocumentParses) {
    // Built the way a listing command builds its records: one unnamed object per link, text-only
    // separators and a JSON-only array of nested objects. The second name holds a quote, a
    // backslash and a control byte, so python recovering it exactly shows that escaping is
    // complete; its repr doubles the backslash and shows the byte as \x01.
    new_json_obj(1);
    ASSERT_TRUE(is_json_context());
    ASSERT_NE(get_json_writer(), nullptr);
    const char *names[] = {"lo", "we\"ird\\\x01name"};
    for (int i = 0; i < 2; i++) {
        open_json_object(nullptr);
        print_int(OUT_ANY, "ifindex", "%d: ", i + 1);
        print_color_string(OUT_ANY, CLR_IFNAME, "ifname", "%s: ", names[i]);
        print_string(OUT_TEXT, nullptr, "%s", "\n");
        open_json_array(OUT_JSON, "addr_info");
        open_json_object(nullptr);
        print_string(OUT_ANY, "family", "    %s ", "inet");
        print_uint(OUT_ANY, "prefixlen", "/%u", 8);
        close_json_object();
        close_json_array(OUT_JSON, nullptr);
        close_json_object();
    }
    delete_json_obj();
    EXPECT_FALSE(is_json_context());
    const std::string doc = out();
    // The whole listing is one top-level array, opened by new_json_obj and closed by
    // delete_json_obj.
    EXPECT_EQ(doc.substr(0, 2), "[{");
    EXPECT_EQ(doc.substr(doc.size() - 4), "}\n]\n");
    const run_result r = run_program(
        "/usr/bin/python3", {"python3", "-c",
                             "import json,sys\nd=json.load(open(sys.argv[1]))\n"
                             "print([(o['ifindex'], o['ifname'], o['addr_info']) for o in d])",
                             write_temp_file(doc, ".json")});
    EXPECT_EQ(r.status, 0) << r.err << doc;
    EXPECT_EQ(r.out,
              "[(1, 'lo', [{'family': 'inet', 'prefixlen': 8}]), (2, 'we\"ird\\\\\\x01name', "
              "[{'family': 'inet', 'prefixlen': 8}])]\n");
}

// Colour is process-wide and cannot be switched off again, so it is tried in a child.
std::string in_child_with_color(void (*body)()) {
    int p[2];
    if (pipe(p))
        return "pipe failed";
    // Flushing before fork keeps the parent's pending output from being written a second time by
    // the child.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        // The child's stdout is the pipe; _exit ends it without running the test framework's exit
        // handlers.
        enable_color();
        body();
        fflush(stdout);
        _exit(0);
    }
    // The parent closes its copy of the write end first, otherwise the read loop would never see
    // end of file once the child exits.
    close(p[1]);
    std::string r;
    char buf[512];
    ssize_t k;
    while ((k = read(p[0], buf, sizeof(buf))) > 0)
        r.append(buf, k);
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return r;
}

TEST_F(OutputContext, ColourOnlyInPlainText) {
    // CLR_IFNAME wraps text output in colour escapes, CLR_NONE adds none, and the JSON document
    // carries no colour; nothing reaches the parent's own capture.
    const std::string text = in_child_with_color(
        [] { print_color_string(OUT_ANY, CLR_IFNAME, "ifname", "%s", "eth0"); });
    EXPECT_EQ(text, "\033[36meth0\033[0m");
    const std::string plain =
        in_child_with_color([] { print_color_uint(OUT_ANY, CLR_NONE, "mtu", "%u", 9); });
    EXPECT_EQ(plain, "9");
    const std::string doc = in_child_with_color([] {
        in_record(true, [] { print_color_string(OUT_ANY, CLR_IFNAME, "ifname", "%s", "eth0"); });
    });
    EXPECT_EQ(doc, "[{\n        \"ifname\": \"eth0\"\n    }\n]\n");
    EXPECT_EQ(out(), "");
}

std::string timestamp_text(int short_form) {
    // print_timestamp picks its form from timestamp_short; open_memstream fills buf and len only
    // once the stream is closed.
    timestamp_short = short_form;
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    EXPECT_EQ(print_timestamp(f), 0);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    timestamp_short = 0;
    return s;
}

// Whether text has the shape: '9' a digit, 'A' an upper-case and 'a' a lower-case
// letter, '_' a space or a digit, '+' one to six digits; any other character itself.
bool has_shape(const std::string &text, const std::string &shape) {
    // '+' greedily takes up to six digits and needs at least one; every other shape character
    // takes exactly one text character, and all of the text must be used. For example "x 1234567
    // usec\n" against "x + usec\n": '+' takes 123456, then a space is expected but '7' is found,
    // so the result is false.
    size_t i = 0;
    for (char c : shape) {
        if (c == '+') {
            size_t digits = 0;
            while (i < text.size() && isdigit(static_cast<unsigned char>(text[i])) && digits < 6)
                i++, digits++;
            if (digits == 0)
                return false;
            continue;
        }
        if (i >= text.size())
            return false;
        const auto t = static_cast<unsigned char>(text[i++]);
        const bool ok = c == '9'   ? isdigit(t)
                        : c == 'A' ? isupper(t)
                        : c == 'a' ? islower(t)
                        : c == '_' ? (t == ' ' || isdigit(t))
                                   : t == static_cast<unsigned char>(c);
        if (!ok)
            return false;
    }
    return i == text.size();
}

TEST_F(OutputContext, TimestampShapes) {
    const std::string short_form = timestamp_text(1);
    // The short form has six fraction digits; the long form is "Timestamp: " followed by day,
    // month, space-padded day of month, time, year and a microsecond count, so the day name starts
    // at offset 11.
    EXPECT_TRUE(has_shape(short_form, "[9999-99-99T99:99:99.999999] ")) << short_form;
    const std::string long_form = timestamp_text(0);
    EXPECT_TRUE(has_shape(long_form, "Timestamp: Aaa Aaa _9 99:99:99 9999 + usec\n")) << long_form;
    static constexpr const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    bool day_found = false;
    for (const char *d : days)
        day_found |= long_form.compare(11, 3, d) == 0;
    EXPECT_TRUE(day_found) << long_form;
    // The checker itself tells shapes apart.
    EXPECT_FALSE(has_shape("[2024-01-01T00:00:00.12345] ", "[9999-99-99T99:99:99.999999] "));
    EXPECT_FALSE(has_shape("x 1234567 usec\n", "x + usec\n"));
    EXPECT_TRUE(has_shape("x 7 usec\n", "x + usec\n"));
    EXPECT_EQ(out(), "");
}

// A header followed by two 32-bit words, seconds then microseconds: the payload
// print_nlmsg_timestamp reads.
struct stamp_msg {
    nlmsghdr h;
    uint32_t words[2];
};

// nlmsg_len is set apart from the words, so a length can claim less than is there. NLMSG_LENGTH(8)
// covers both words, while NLMSG_LENGTH(4) covers only one, and then nothing is written and -1
// comes back through ret.
std::string nlmsg_stamp(uint32_t secs, uint32_t usecs, uint32_t len, int *ret) {
    stamp_msg m{};
    m.h.nlmsg_len = len;
    m.words[0] = secs;
    m.words[1] = usecs;
    char *buf = nullptr;
    size_t blen = 0;
    FILE *f = open_memstream(&buf, &blen);
    *ret = print_nlmsg_timestamp(f, &m.h);
    fclose(f);
    std::string s(buf, blen);
    free(buf);
    return s;
}

TEST_F(OutputContext, SavedStreamTimestamp) {
    // TZ is forced to UTC so the printed time is fixed, and afterwards the earlier value is
    // restored, or TZ is unset again if it had none.
    const std::string old_tz = getenv("TZ") ? getenv("TZ") : "";
    const bool had_tz = getenv("TZ") != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
    int ret = -5;
    EXPECT_EQ(nlmsg_stamp(0, 123, NLMSG_LENGTH(8), &ret),
              "Timestamp: Thu Jan  1 00:00:00 1970 123 us\n");
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(nlmsg_stamp(1700000000, 999999, sizeof(stamp_msg), &ret),
              "Timestamp: Tue Nov 14 22:13:20 2023 999999 us\n");
    EXPECT_EQ(ret, 0);
    // A record too short for both words is not read.
    EXPECT_EQ(nlmsg_stamp(5, 6, NLMSG_LENGTH(4), &ret), "");
    EXPECT_EQ(ret, -1);
    if (had_tz)
        setenv("TZ", old_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(out(), "");
}

// A record reaches the reader at its end only while monitors ask for it; listings
// leave the stream buffered.
TEST(RecordEnd, FlushesOnlyForMonitors) {
    for (bool monitor : {false, true}) {
        int p[2];
        // The pipe is non-blocking, so an empty read fails at once instead of hanging. The
        // 4096-byte full buffer holds "1: lo\n" back unless end_record flushes it; without a
        // flush, read returns -1.
        ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
        FILE *fp = fdopen(p[1], "w");
        ASSERT_NE(fp, nullptr);
        setvbuf(fp, nullptr, _IOFBF, 4096);
        flush_records = monitor;
        fputs("1: lo\n", fp);
        end_record(fp);
        char buf[16];
        const ssize_t n = read(p[0], buf, sizeof(buf));
        if (monitor)
            EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "1: lo\n");
        else
            EXPECT_EQ(n, -1);
        // Reset before the stream is closed so later tests see listings buffered; fclose flushes
        // whatever is left into the pipe.
        flush_records = false;
        fclose(fp);
        close(p[0]);
    }
}

} // namespace
