// Unit tests of the front end's pieces: keyword matching, argument errors, family
// keywords, colour, batch lines and words, dispatch through an object table.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "front/batch.h"
#include "front/front.h"
#include "netlink/attr.h"
#include "support/run.h"

namespace {

// Calls the front end's functions directly: matches for keyword prefixes, the argument-error
// helpers that exit, read_family and the family-name tables, colour output, getcmdline and
// makeargs for batch lines, and dispatch through find_object_in, run_object and do_batch. Calls
// that exit run under EXPECT_EXIT. Colour, once switched on, stays on for the process, so in_child
// tries it in forked children. The test table's handlers push each call onto the global calls
// vector, together with preferred_family, nl_request_overflow and batch_mode as they stood at
// entry, so tests can check what the dispatcher resets before each command.
TEST(Matches, PrefixRule) {
    struct {
        const char *word, *keyword;
        int expected;
    } cases[] = {
        {"", "link", 0},     {"l", "link", 0},  {"link", "link", 0}, {"links", "link", 1},
        {"L", "link", 1},    {"lj", "link", 1}, {"-", "-loops", 0},  {"-he", "-human", 1},
        {"-he", "-help", 0}, {"x", "", 1},      {"", "", 0},
    };
    // matches returns zero when word is a prefix of keyword, the empty word included. A longer
    // word or a change of case does not match. Only zero versus non-zero is compared.
    for (const auto &c : cases)
        EXPECT_EQ(matches(c.word, c.keyword) == 0, c.expected == 0) << c.word << " " << c.keyword;
}

TEST(ArgErrors, MessagesAndStatus) {
    // Each helper writes one message to standard error and exits 255. The anchored patterns allow
    // nothing else on the stream.
    EXPECT_EXIT(incomplete_command(), testing::ExitedWithCode(255),
                "^Command line is not complete\\. Try option \"help\"\n$");
    EXPECT_EXIT(missarg("dev"), testing::ExitedWithCode(255),
                "^Error: argument \"dev\" is required\n$");
    EXPECT_EXIT(invarg("invalid protocol family", "foo"), testing::ExitedWithCode(255),
                "^Error: argument \"foo\" is wrong: invalid protocol family\n$");
    EXPECT_EXIT(duparg("mtu", "1500"), testing::ExitedWithCode(255),
                "^Error: duplicate \"mtu\": \"1500\" is the second value\\.\n$");
    EXPECT_EXIT(duparg2("dev", "eth0"), testing::ExitedWithCode(255),
                "^Error: either \"dev\" is duplicate, or \"eth0\" is a garbage\\.\n$");
}

TEST(ArgErrors, TakeNextArg) {
    const char *words[] = {"mtu", "1500", nullptr};
    int argc = 2;
    char **argv = const_cast<char **>(words);
    // This steps argv to "1500" and argc down to 1. Called again, there is no next word, so it
    // exits like incomplete_command.
    take_next_arg(argc, argv);
    EXPECT_EQ(argc, 1);
    EXPECT_STREQ(*argv, "1500");
    EXPECT_EXIT(take_next_arg(argc, argv), testing::ExitedWithCode(255),
                "^Command line is not complete");
}

TEST(Family, Keywords) {
    struct {
        const char *name;
        int family;
    } cases[] = {
        {"inet", AF_INET}, {"inet6", AF_INET6}, {"dnet", AF_DECnet},   {"link", AF_PACKET},
        {"ipx", AF_IPX},   {"mpls", AF_MPLS},   {"bridge", AF_BRIDGE},
    };
    for (const auto &c : cases) {
        // read_family and the two name functions invert each other for every listed keyword.
        // Matching is exact, so the bad list, which includes prefixes, upper case and "help",
        // yields AF_UNSPEC.
        EXPECT_EQ(read_family(c.name), c.family) << c.name;
        EXPECT_STREQ(family_name(c.family), c.name);
        EXPECT_STREQ(family_name_verbose(c.family), c.name);
    }
    for (const char *bad : {"", "inet4", "INET", "in", "inet6x", "help"})
        EXPECT_EQ(read_family(bad), AF_UNSPEC) << bad;
    EXPECT_STREQ(family_name(AF_UNSPEC), "???");
    EXPECT_STREQ(family_name(AF_NETLINK), "???");
    EXPECT_STREQ(family_name_verbose(AF_UNSPEC), "any valid");
    EXPECT_STREQ(family_name_verbose(AF_NETLINK), "???");
}

// Runs fn in a child process (colour state is process-wide and only ever switched on)
// and returns what it wrote to its stream.
std::string in_child(const std::function<void(FILE *)> &fn) {
    int p[2];
    if (pipe(p) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        FILE *out = fdopen(p[1], "w");
        // The child writes through a stdio stream on the pipe's write end, and fclose flushes it
        // before _exit, which skips the exit handlers copied from the parent.
        fn(out);
        fclose(out);
        _exit(0);
    }
    // The parent closes its write end so that read reaches end of file once the child's copy is
    // closed.
    close(p[1]);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof(buf))) > 0)
        got.append(buf, n);
    close(p[0]);
    int st;
    waitpid(pid, &st, 0);
    // The child's exit status is reaped but not examined; only the bytes it wrote are returned.
    return got;
}

TEST(Color, PlainUntilEnabled) {
    std::string got = in_child([](FILE *f) {
        // Before enable_color the text is printed plainly and the return value counts its
        // characters: 6 for "eth0:7".
        int n = color_fprintf(f, CLR_IFNAME, "%s:%d", "eth0", 7);
        fprintf(f, "|%d", n);
    });
    EXPECT_EQ(got, "eth0:7|6");
}

TEST(Color, PaletteFromColorfgbg) {
    // The count includes the escape bytes: 5 + 4 + 4 = 13 for the plain sequence, and 15 with the
    // two extra bytes of the bold one.
    const std::string light = "\033[36meth0\033[0m|13";
    const std::string dark = "\033[1;36meth0\033[0m|15";
    // The field after the last semicolon picks the palette. Backgrounds 0, 1, 6 and 8 give the
    // dark, bold sequence. 7, 9, 10, "01", "x", an empty field, a value with no semicolon, an
    // empty variable or an unset one keep the light sequence.
    struct {
        std::optional<std::string> colorfgbg;
        std::string expected;
    } cases[] = {
        {std::nullopt, light}, {"15;0", dark},   {"0;15", light}, {"15;7", light},
        {"15;10", light},      {"15;8", dark},   {"15;6", dark},  {"15;9", light},
        {"0;default;0", dark}, {"15", light},    {"15;", light},  {";1", dark},
        {"15;01", light},      {"1;2;x", light}, {"", light},
    };
    for (const auto &c : cases) {
        // Each case gets a fresh child, so an earlier enable_color cannot carry over.
        std::string got = in_child([&](FILE *f) {
            if (c.colorfgbg)
                setenv("COLORFGBG", c.colorfgbg->c_str(), 1);
            else
                unsetenv("COLORFGBG");
            enable_color();
            int n = color_fprintf(f, CLR_IFNAME, "%s", "eth0");
            fprintf(f, "|%d", n);
        });
        EXPECT_EQ(got, c.expected) << (c.colorfgbg ? *c.colorfgbg : "(unset)");
    }
}

TEST(Color, EverySequence) {
    std::string got = in_child([](FILE *f) {
        unsetenv("COLORFGBG");
        enable_color();
        // The output shows CLR_IFNAME is 0 and CLR_NONE is 6. Numbers 0 to 5 are wrapped, while
        // CLR_NONE, 7 and -1 print plainly.
        for (int c = CLR_IFNAME; c <= CLR_NONE; c++)
            color_fprintf(f, c, "%d", c);
        // Colour numbers outside the palette print plainly.
        color_fprintf(f, 7, "x");
        color_fprintf(f, -1, "y");
        // Calling enable_color again after COLORFGBG has changed switches to the dark palette,
        // giving the bold form of CLR_DOWN.
        setenv("COLORFGBG", "7;0", 1);
        enable_color();
        color_fprintf(f, CLR_DOWN, "z");
    });
    EXPECT_EQ(got, "\033[36m0\033[0m\033[33m1\033[0m\033[35m2\033[0m\033[34m3\033[0m"
                   "\033[32m4\033[0m\033[31m5\033[0m6xy\033[1;31mz\033[0m");
}

TEST(Color, FamilyAndStateColours) {
    EXPECT_EQ(ifa_family_color(AF_INET), CLR_IPV4);
    EXPECT_EQ(ifa_family_color(AF_INET6), CLR_IPV6);
    EXPECT_EQ(ifa_family_color(AF_PACKET), CLR_NONE);
    // Setting bits above the low byte, here 0x100 and 0x300, does not change the colour chosen.
    EXPECT_EQ(ifa_family_color(0x100 | AF_INET), CLR_IPV4);
    EXPECT_EQ(oper_state_color(6), CLR_UP);
    EXPECT_EQ(oper_state_color(2), CLR_DOWN);
    EXPECT_EQ(oper_state_color(0x300 | 6), CLR_UP);
    for (int s : {0, 1, 3, 4, 5, 7})
        EXPECT_EQ(oper_state_color(s), CLR_NONE) << s;
}

TEST(Color, JsonConflict) {
    EXPECT_EXIT(
        {
            enable_color();
            check_if_color_enabled();
        },
        testing::ExitedWithCode(1), "^Option \"-json\" conflicts with \"-color\"\\.\n$");
}

// Reads every logical line of text: (line, cmdlineno after it).
std::vector<std::pair<std::string, int>> logical_lines(const std::string &text) {
    std::vector<std::pair<std::string, int>> lines;
    // fmemopen reads the string in place. cmdlineno is reset so that counting starts at 1, and
    // after each getcmdline it holds the number of the last physical line read.
    FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    char *buf = nullptr;
    size_t len = 0;
    cmdlineno = 0;
    ssize_t n;
    while ((n = getcmdline(&buf, &len, in)) >= 0) {
        // The returned length must equal strlen, so the buffer holds no stale bytes after the
        // terminator.
        EXPECT_EQ((size_t)n, strlen(buf));
        lines.emplace_back(buf, cmdlineno);
    }
    free(buf);
    fclose(in);
    return lines;
}

TEST(Batch, LogicalLines) {
    using lines = std::vector<std::pair<std::string, int>>;
    // A # cuts the line even inside quotes, and a cut line loses its newline. A backslash-newline
    // pair is dropped to join lines, while a backslash before anything else stays. Blank and
    // comment-only lines still come back, and a final line without a newline is returned as it is.
    struct {
        std::string text;
        lines expected;
    } cases[] = {
        {"address show # comment\n", {{"address show ", 1}}},
        {"link show\nroute\n", {{"link show\n", 1}, {"route\n", 2}}},
        {"link\\\nshow\n", {{"linkshow\n", 2}}},
        {"link \\\nshow\n", {{"link show\n", 2}}},
        {"a\\\nb\\\nc\n", {{"abc\n", 3}}},
        {"a\\\nb # c \\\nd\n", {{"ab ", 2}, {"d\n", 3}}},
        {"a # \\\nb\n", {{"a ", 1}, {"b\n", 2}}},
        {"a\\ b\n", {{"a\\ b\n", 1}}},
        {"'x # y'\n", {{"'x ", 1}}},
        {"#\n\nlast", {{"", 1}, {"\n", 2}, {"last", 3}}},
        {"a\\", {{"a\\", 1}}},
        // A backslash left before the cut and a following empty line continue again.
        {"a\\\\\n\nb\n", {{"ab\n", 3}}},
        {"a\\\\\nx\n", {{"a\\x\n", 2}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(logical_lines(c.text), c.expected) << c.text;
}

TEST(Batch, LongContinuationGrowsTheBuffer) {
    std::string text, joined;
    for (int i = 0; i < 50; i++) {
        // 50 pieces of 200 bytes join into a 10000-byte line. The line number after it is 51: 50
        // continued lines plus "end".
        std::string piece(200, (char)('a' + i % 26));
        text += piece + "\\\n";
        joined += piece;
    }
    text += "end\n";
    joined += "end\n";
    auto got = logical_lines(text);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, joined);
    EXPECT_EQ(got[0].second, 51);
}

TEST(Batch, ContinuationCostsLinearWork) {
    // The work of joining is counted in bytes handled, not timed: a line continued over
    // n pieces costs a small multiple of its length, however large n.
    for (int pieces : {1000, 20000, 60000}) {
        std::string text, joined;
        for (int i = 0; i < pieces; i++) {
            text += "word" + std::to_string(i % 10) + " \\\n";
            joined += "word" + std::to_string(i % 10) + " ";
        }
        text += "end\n";
        joined += "end\n";
        // getcmdline_bytes_handled is a global counter, so the difference counts this text only.
        // With 60000 pieces of 8 bytes the text is 480000 bytes; recopying the growing line for
        // each piece would far exceed 4 times that.
        size_t before = getcmdline_bytes_handled;
        auto got = logical_lines(text);
        size_t work = getcmdline_bytes_handled - before;
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].first, joined);
        EXPECT_LT(work, 4 * text.size()) << pieces << " pieces";
    }
}

TEST(Batch, MissingContinuationLine) {
    // The second line ends in a backslash with no line after it, so a warning is printed and only
    // the first line is returned.
    std::string text = "link\nlink\\\n";
    testing::internal::CaptureStderr();
    auto got = logical_lines(text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Missing continuation line\n");
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"link\n", 1}}));
}

std::vector<std::string> split(std::string line, int slots = 100) {
    // Every slot starts as a marker, so the null check after the last word proves makeargs wrote
    // it. The words are copied out while the copy of line they point into is still alive.
    std::vector<char *> argv(slots, (char *)"unset");
    int n = makeargs(line.data(), argv.data(), slots);
    std::vector<std::string> words(argv.begin(), argv.begin() + n);
    EXPECT_EQ(argv[n], nullptr);
    return words;
}

TEST(Batch, WordSplitting) {
    using words = std::vector<std::string>;
    // Words are split on spaces, tabs, CR and newline. A quote groups and is removed only where it
    // opens a word, so "\"a\"b" gives two words while a'b keeps its quote. A backslash escapes
    // nothing.
    struct {
        std::string line;
        words expected;
    } cases[] = {
        {"  link   show\n", {"link", "show"}},
        {"\t\r\n", {}},
        {"", {}},
        {"address add 'a b' \"c\td\"\n", {"address", "add", "a b", "c\td"}},
        {"\"it's\"", {"it's"}},
        {"'say \"hi\"'", {"say \"hi\""}},
        {"'' x", {"", "x"}},
        {"\"\"", {""}},
        {"\"a\"b", {"a", "b"}},
        {"a'b c'", {"a'b", "c'"}},
        {"a\\ b", {"a\\", "b"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(split(c.line), c.expected) << c.line;
}

TEST(Batch, WordLimit) {
    std::string line;
    for (int i = 0; i < 99; i++)
        line += "w" + std::to_string(i) + " ";
    // 99 words fit in 100 slots because one slot is kept for the null. A 100th word, or 4 words in
    // 4 slots, exits 1.
    EXPECT_EQ(split(line).size(), 99u);
    EXPECT_EQ(split("a b c", 4).size(), 3u);
    EXPECT_EXIT(split(line + "w99"), testing::ExitedWithCode(1),
                "^Too many arguments to command\n$");
    EXPECT_EXIT(split("a b c d", 4), testing::ExitedWithCode(1),
                "^Too many arguments to command\n$");
    EXPECT_EXIT(split("a 'b c"), testing::ExitedWithCode(1), "^Unterminated quoted string\n$");
}

// Handlers of a test object table: they record how they were called.
struct call {
    std::string object;
    std::vector<std::string> words;
    int family;
    bool overflow_mark;
    int batch;
};
// Filled by record, and cleared by each test before it runs the dispatcher.
std::vector<call> calls;
// The value do_test_ok returns, set per case by HandlerResultIsNegatedModulo256.
int next_result = 0;

void record(const char *object, int argc, char **argv) {
    std::vector<std::string> words(argv, argv + argc);
    EXPECT_EQ(argv[argc], nullptr);
    // This also checks that the dispatcher passes an argv ending in a null.
    calls.push_back({object, words, preferred_family, nl_request_overflow, batch_mode});
}

int do_test_ok(int argc, char **argv) {
    record("ok", argc, argv);
    return next_result;
}

int do_test_fail(int argc, char **argv) {
    record("fail", argc, argv);
    return -2;
}

int do_test_family(int argc, char **argv) {
    record("family", argc, argv);
    // Both globals are changed so that the next call shows whether the dispatcher restored them.
    preferred_family = AF_PACKET;
    nl_request_overflow = true;
    return 0;
}

// Searched in order by find_object_in until the null keyword.
const object_entry test_table[] = {
    {"okay", do_test_ok}, {"fail", do_test_fail}, {"family", do_test_family},
    {"fa", do_test_ok}, // shadowed by "fail": the first prefix match wins
    {nullptr, nullptr},
};

TEST(Dispatch, ObjectTable) {
    ASSERT_NE(object_table[0].keyword, nullptr);
    // The empty word matches the first entry because it is a prefix of every keyword. "h" reaches
    // help, but "helpme" is longer than help and so matches nothing.
    EXPECT_EQ(find_object(""), &object_table[0]);
    const object_entry *help = find_object("help");
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->handler, do_help);
    EXPECT_EQ(find_object("h"), help);
    EXPECT_EQ(find_object("helpme"), nullptr);
    EXPECT_EQ(find_object("zz"), nullptr);

    // "fa" stops at fail before reaching the later "fa" entry, "fam" is not a prefix of fail and
    // goes on to family, and "o" matches okay.
    EXPECT_EQ(find_object_in(test_table, "fa"), &test_table[1]);
    EXPECT_EQ(find_object_in(test_table, "fam"), &test_table[2]);
    EXPECT_EQ(find_object_in(test_table, "o"), &test_table[0]);
}

TEST(Dispatch, HandlerResultIsNegatedModulo256) {
    // run_object returns the handler's result negated and reduced modulo 256, as an exit status
    // would be: -2 gives 2, 1 gives 255, and 256 and INT_MIN, both multiples of 256, give 0.
    // overflow_mark shows that nl_request_overflow is cleared before the handler runs.
    struct {
        int result, status;
    } cases[] = {{0, 0}, {-1, 1}, {-2, 2}, {1, 255}, {256, 0}, {-255, 255}, {INT_MIN, 0}};
    for (const auto &c : cases) {
        calls.clear();
        next_result = c.result;
        nl_request_overflow = true;
        const char *words[] = {"show", "dev", "lo", nullptr};
        EXPECT_EQ(run_object("ok", 3, const_cast<char **>(words), test_table), c.status)
            << c.result;
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].words, (std::vector<std::string>{"show", "dev", "lo"}));
        EXPECT_FALSE(calls[0].overflow_mark);
    }
    next_result = 0;
}

TEST(Dispatch, UnknownObject) {
    calls.clear();
    const char *words[] = {nullptr};
    testing::internal::CaptureStderr();
    // An unknown object prints its message and returns 1 without calling any handler.
    EXPECT_EQ(run_object("okay2", 0, const_cast<char **>(words), test_table), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Object \"okay2\" is unknown, try \"zn help\".\n");
    EXPECT_TRUE(calls.empty());
}

struct batch_result {
    int status;
    std::string err;
};

// The text goes to a temporary file, and do_batch runs it with the test table while standard error
// is captured. force_flag is passed through; the tests use 0, 1 and 2.
batch_result run_batch(const std::string &text, int force_flag) {
    std::string path = write_temp_file(text, ".batch");
    calls.clear();
    testing::internal::CaptureStderr();
    int status = do_batch(path.c_str(), force_flag, test_table);
    std::string err = testing::internal::GetCapturedStderr();
    // Report paths relative to the temporary name so expectations stay literal.
    for (size_t pos; (pos = err.find(path)) != std::string::npos;)
        err.replace(pos, path.size(), "F");
    return {status, err};
}

TEST(Dispatch, BatchRestoresFamilyBeforeEachLine) {
    preferred_family = AF_INET;
    // Three calls run because blank and comment lines call nothing. Each line starts with the
    // family set before the batch and with the overflow mark cleared, even after do_test_family
    // changed both, and batch_mode is 1 inside the batch.
    batch_result r = run_batch("family\nfamily one\n\n# nothing\nok 'two words'\n", 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(calls.size(), 3u);
    for (const auto &c : calls) {
        EXPECT_EQ(c.family, AF_INET) << c.object;
        EXPECT_FALSE(c.overflow_mark) << c.object;
        EXPECT_EQ(c.batch, 1);
    }
    EXPECT_EQ(calls[1].words, std::vector<std::string>{"one"});
    EXPECT_EQ(calls[2].words, std::vector<std::string>{"two words"});
    // The global is reset so that later tests start from AF_UNSPEC.
    preferred_family = AF_UNSPEC;
}

TEST(Dispatch, BatchFailures) {
    struct {
        std::string text;
        int force;
        std::vector<std::string> ran;
        std::string err;
    } cases[] = {
        {"ok\nfail\nok\n", 0, {"ok", "fail"}, "Command failed F:2\n"},
        {"ok\nfail\nok\n", 1, {"ok", "fail", "ok"}, "Command failed F:2\n"},
        {"ok\\\n\nnope\nok\n",
         0,
         {"ok"},
         "Object \"nope\" is unknown, try \"zn help\".\nCommand failed F:3\n"},
        {"fail\nnope\nok\n",
         2,
         {"fail", "ok"},
         "Command failed F:1\nObject \"nope\" is unknown, try \"zn help\".\n"
         "Command failed F:2\n"},
        {"ok\nok\\\n", 0, {"ok"}, "Missing continuation line\n"},
        {"fail\nok\\\n", 1, {"fail"}, "Command failed F:1\nMissing continuation line\n"},
    };
    for (const auto &c : cases) {
        batch_result r = run_batch(c.text, c.force);
        bool failed = c.err.find("Command failed") != std::string::npos;
        // The status is 1 only when some command failed, so a warning alone leaves 0.
        EXPECT_EQ(r.status, failed ? 1 : 0) << c.text;
        EXPECT_EQ(r.err, c.err) << c.text;
        std::vector<std::string> ran;
        for (const auto &k : calls)
            ran.push_back(k.object);
        EXPECT_EQ(ran, c.ran) << c.text;
    }
}

TEST(Dispatch, BatchFileMissing) {
    testing::internal::CaptureStderr();
    // A file that cannot be opened returns 1 and prints the system's reason.
    EXPECT_EQ(do_batch("/nonexistent/zn.batch", 0, test_table), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cannot open file \"/nonexistent/zn.batch\" for reading: No such file or "
              "directory\n");
}

TEST(Netns, NameValidity) {
    // A name is valid unless it is empty, "." or "..", or contains a slash; other runs of dots and
    // spaces are allowed.
    for (const char *good : {"foo", "a.b", "...", ".x", "x..", "-", "name with space"})
        EXPECT_TRUE(netns_name_is_valid(good)) << good;
    for (const char *bad : {"", ".", "..", "a/b", "/", "../x", "x/", "/mnt/run/foo"})
        EXPECT_FALSE(netns_name_is_valid(bad)) << bad;
}

TEST(Netns, GetFdRefusesNamesOutsideTheDirectory) {
    for (const char *bad : {"", ".", ".."}) {
        // These names fail with EINVAL, and the 5000-byte name with ENAMETOOLONG.
        errno = 0;
        EXPECT_EQ(netns_get_fd(bad), -1) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
    }
    std::string long_name(5000, 'n');
    errno = 0;
    EXPECT_EQ(netns_get_fd(long_name.c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // An explicit path is opened as given.
    int fd = netns_get_fd("/proc/self/ns/net");
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        close(fd);
}

} // namespace
