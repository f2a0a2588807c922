// The zn binary's front end as a user meets it: options, usage, objects, batch files,
// program-name dispatch.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/netns.h"
#include "support/run.h"

namespace {

// The whole usage text; the character before "-c[olor]}" is a no-break space.
const std::string usage_text =
    "Usage: zn [ OPTIONS ] OBJECT { COMMAND | help }\n"
    "       zn [ -force ] -batch filename\n"
    "where  OBJECT := { link | address | addrlabel | route | rule | neigh | ntable |\n"
    "                   tunnel | tuntap | maddress | mroute | mrule | monitor | xfrm |\n"
    "                   netns | l2tp | fou | macsec | tcp_metrics | token | netconf | ila |\n"
    "                   vrf | sr }\n"
    "       OPTIONS := { -V[ersion] | -s[tatistics] | -d[etails] | -r[esolve] |\n"
    "                    -h[uman-readable] | -iec |\n"
    "                    -f[amily] { inet | inet6 | ipx | dnet | mpls | bridge | link } |\n"
    "                    -4 | -6 | -I | -D | -B | -0 |\n"
    "                    -l[oops] { maximum-addr-flush-attempts } | -br[ief] |\n"
    "                    -o[neline] | -t[imestamp] | -ts[hort] | -b[atch] [filename] |\n"
    "                    -rc[vbuf] [size] | -n[etns] name | -a[ll] |\xc2\xa0-c[olor]}\n";

// Drives the built zn binary through run_zn and run_program, and compares its exit status,
// standard output and standard error byte for byte with exact expected text. usage_text,
// version_text, unknown_option and unknown_object hold those messages, and expect_cases runs a
// table of argument lists against them. The tests cover option prefixes, options that need a
// value, version, argument errors, the JSON and colour conflict, netns name checks, batches from
// standard input and from files with and without -force, closed or full output streams, and
// dispatch on the program name through symlinks. Fixtures derived from KernelTest run real
// listings of lo.
const std::string version_text = "zn utility, corvane-ss171113\n";

// The word is quoted as zn reports it, after one leading dash has been dropped from a double-dash
// spelling: "--x" is reported as "-x" and "---x" as "--x".
std::string unknown_option(const std::string &opt) {
    return "Option \"" + opt + "\" is unknown, try \"zn -help\".\n";
}

// Unknown objects exit with status 1, unlike the 255 of option errors, as the tables below show.
std::string unknown_object(const std::string &obj) {
    return "Object \"" + obj + "\" is unknown, try \"zn help\".\n";
}

// One invocation: the arguments after the program name, plus the exact status, standard output and
// standard error expected.
struct cli_case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

// Each failure is tagged with the command line, for example "zn -f foo", so the failing row of a
// table can be found.
void expect_cases(const std::vector<cli_case> &cases) {
    for (const auto &c : cases) {
        std::string words;
        for (const auto &a : c.args)
            words += " " + a;
        run_result r = run_zn(c.args);
        EXPECT_EQ(r.status, c.status) << "zn" << words;
        EXPECT_EQ(r.out, c.out) << "zn" << words;
        EXPECT_EQ(r.err, c.err) << "zn" << words;
    }
}

TEST(FrontCli, UsageTextBytes) {
    // The literal's size is checked first, so a change to the expected text itself (the no-break
    // space takes two bytes in UTF-8) shows up apart from the program's output.
    ASSERT_EQ(usage_text.size(), 852u);
    // With no arguments at all, zn prints the usage to standard error and exits 255.
    run_result r = run_zn({});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage_text);
    EXPECT_EQ(r.err.size(), 852u);
}

TEST(FrontCli, UsageAndHelp) {
    // Any word that is a prefix of help, whether as an object or as an option such as -he, prints
    // the usage with 255. Options before it are consumed without effect, and "-4" or "--" alone
    // print the usage because no object follows.
    expect_cases({
        {{"help"}, 255, "", usage_text},
        {{"h"}, 255, "", usage_text},
        {{"help", "anything"}, 255, "", usage_text},
        {{"-help"}, 255, "", usage_text},
        {{"--help"}, 255, "", usage_text},
        {{"-he"}, 255, "", usage_text},
        {{"-family", "help"}, 255, "", usage_text},
        {{"-f", "inet6", "help"}, 255, "", usage_text},
        {{"-4", "-6", "-0", "-I", "-D", "-M", "-B", "help"}, 255, "", usage_text},
        {{"-s", "-stat", "-statistics", "-d", "-r", "-o", "-t", "-ts", "-br", "-h", "-iec",
          "-human-readable", "-fo", "-a", "help"},
         255,
         "",
         usage_text},
        {{"-json", "help"}, 255, "", usage_text},
        {{"-color", "help"}, 255, "", usage_text},
        // "-" alone is "-loops"; its value is read without validation.
        {{"-", "x", "help"}, 255, "", usage_text},
        {{"-loops", "99999999999999999999", "help"}, 255, "", usage_text},
        {{"-rc", "0x100000", "help"}, 255, "", usage_text},
        {{"-rcvbuf", "010", "help"}, 255, "", usage_text},
        {{"-4"}, 255, "", usage_text},
        {{"--"}, 255, "", usage_text},
    });
}

TEST(FrontCli, OptionsThatNeedAValue) {
    // Each value-taking option is given last, so its value is missing and the usage is printed.
    // The -4 before it shows that earlier options do not change this.
    for (const char *opt :
         {"-loops", "-family", "-batch", "-rcvbuf", "-netns", "-f", "-b", "-rc", "-n", "--netns"}) {
        run_result r = run_zn({"-4", opt});
        EXPECT_EQ(r.status, 255) << opt;
        EXPECT_EQ(r.err, usage_text) << opt;
    }
}

TEST(FrontCli, Version) {
    // -V prints the version and exits 0 as soon as it is read, so later unknown options and
    // objects are never seen. An unknown option before it still wins, because options are read in
    // order.
    expect_cases({
        {{"-Version"}, 0, version_text, ""},
        {{"-V"}, 0, version_text, ""},
        {{"--V"}, 0, version_text, ""},
        {{"-V", "-nonsense", "foo"}, 0, version_text, ""},
        {{"-4", "-Vers", "help"}, 0, version_text, ""},
        {{"-x", "-V"}, 255, "", unknown_option("-x")},
    });
}

TEST(FrontCli, UnknownOptionsAndObjects) {
    // "--" ends the options, and only the first one does: in "-4 -- -- foo" the second "--"
    // becomes the object. After that, a word with a leading dash fails as an unknown object with
    // status 1.
    expect_cases({
        {{"-x"}, 255, "", unknown_option("-x")},
        {{"--x"}, 255, "", unknown_option("-x")},
        {{"---x"}, 255, "", unknown_option("--x")},
        {{"-v"}, 255, "", unknown_option("-v")},
        {{"-version"}, 255, "", unknown_option("-version")},
        {{"-helpme"}, 255, "", unknown_option("-helpme")},
        {{"-44"}, 255, "", unknown_option("-44")},
        {{"--", "-x"}, 1, "", unknown_object("-x")},
        {{"-4", "--", "--", "foo"}, 1, "", unknown_object("--")},
        {{"foo"}, 1, "", unknown_object("foo")},
        {{"helpme", "x"}, 1, "", unknown_object("helpme")},
        {{"--json", "foo"}, 1, "", unknown_object("foo")},
        {{"-f", "inet", "foo"}, 1, "", unknown_object("foo")},
    });
}

TEST(FrontCli, ArgumentErrors) {
    // Family keywords are matched in lower case only. An -rc value must be a non-negative whole
    // number that fits in 32 unsigned bits, so 4294967296 is refused while 4294967295 passes; the
    // UsageAndHelp table shows that hexadecimal 0x100000 and leading-zero 010 are accepted.
    expect_cases({
        {{"-f", "foo"}, 255, "", "Error: argument \"foo\" is wrong: invalid protocol family\n"},
        {{"-family", "INET"},
         255,
         "",
         "Error: argument \"INET\" is wrong: invalid protocol family\n"},
        {{"-rc", "1x", "help"}, 255, "", "Invalid rcvbuf size '1x'\n"},
        {{"-rc", "", "help"}, 255, "", "Invalid rcvbuf size ''\n"},
        {{"-rc", "-1", "help"}, 255, "", "Invalid rcvbuf size '-1'\n"},
        {{"-rc", "4294967296", "help"}, 255, "", "Invalid rcvbuf size '4294967296'\n"},
        // Beyond what the socket option's int can carry, but a valid size: accepted
        // (and asked of the kernel as the largest int), so "help" prints the usage.
        {{"-rc", "2147483648", "help"}, 255, "", usage_text},
        {{"-rc", "4294967295", "help"}, 255, "", usage_text},
    });
}

TEST(FrontCli, JsonConflictsWithColor) {
    // The conflict is found in either order and with double-dash spellings, and it is reported
    // with status 1 before any object is looked up; otherwise foo would be reported as unknown.
    const std::string conflict = "Option \"-json\" conflicts with \"-color\".\n";
    expect_cases({
        {{"-json", "-color", "help"}, 1, "", conflict},
        {{"-c", "-j"}, 1, "", conflict},
        {{"--color", "--json", "foo"}, 1, "", conflict},
    });
}

TEST(FrontCli, NetnsNamesThatLeaveTheDirectory) {
    // Empty names, "." and "..", and any name with a slash, including an absolute path, are
    // refused with 255 and nothing on standard output.
    for (const char *name : {"a/b", "..", ".", "", "/proc/1/ns/net", "../run/x"}) {
        run_result r = run_zn({"-netns", name, "help"});
        EXPECT_EQ(r.status, 255) << name;
        EXPECT_EQ(r.err, "Invalid netns name \"" + std::string(name) + "\"\n") << name;
        EXPECT_EQ(r.out, "");
    }
}

TEST(FrontCli, NetnsNameTooLong) {
    // A 5000-byte name passes the name check but fails when opened. The text after the colon is
    // the system's ENAMETOOLONG message.
    std::string name(5000, 'n');
    run_result r = run_zn({"-netns", name, "help"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Cannot open network namespace \"" + name + "\": File name too long\n");
}

// Runs a batch given on standard input ("-batch -").
run_result batch(const std::string &text, std::vector<std::string> options = {}) {
    // "-batch -" reads commands from standard input, which run_zn fills with text. The caller's
    // options come before it.
    options.push_back("-batch");
    options.push_back("-");
    return run_zn(options, text);
}

TEST(FrontCli, BatchLines) {
    struct {
        std::string text;
        int status;
        std::string err;
    } cases[] = {
        {"", 0, ""},
        {"# only a comment\n\n  \t \n", 0, ""},
        {"foo # bar\n", 1, unknown_object("foo") + "Command failed -:1\n"},
        {"foo#bar\n", 1, unknown_object("foo") + "Command failed -:1\n"},
        {"#\n\nfo\\\no\n", 1, unknown_object("foo") + "Command failed -:4\n"},
        {"zz \\\nq\n", 1, unknown_object("zz") + "Command failed -:2\n"},
        {"'a b' c\n", 1, unknown_object("a b") + "Command failed -:1\n"},
        {"\"a 'b'\"\n", 1, unknown_object("a 'b'") + "Command failed -:1\n"},
        {"foo\nbar\n", 1, unknown_object("foo") + "Command failed -:1\n"},
        {"'abc\nfoo\n", 1, "Unterminated quoted string\n"},
        {"\"x#y\"\n", 1, "Unterminated quoted string\n"},
        {"foo\\\n", 0, "Missing continuation line\n"},
        {"help\nfoo\n", 255, usage_text},
    };
    for (const auto &c : cases) {
        run_result r = batch(c.text);
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(r.err, c.err) << c.text;
        EXPECT_EQ(r.out, "") << c.text;
    }
}

TEST(FrontCli, BatchForce) {
    run_result r = batch("foo\n\nbar\\\n baz\nqux\\\n", {"-force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, unknown_object("foo") + "Command failed -:1\n" + unknown_object("bar") +
                         "Command failed -:4\nMissing continuation line\n");

    // -fo is accepted as a prefix of -force.
    r = batch("foo\nbar\n", {"-fo"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, unknown_object("foo") + "Command failed -:1\n" + unknown_object("bar") +
                         "Command failed -:2\n");
}

class BatchOrderKernel : public KernelTest {};

// With both streams on one pipe, a line's output comes before a later line's errors.
TEST_F(BatchOrderKernel, OutputOfALineComesBeforeLaterDiagnostics) {
    // The shell merges both streams into one pipe. zn_binary is passed as $0 and quoted, so a path
    // with spaces stays one word.
    const run_result r =
        run_program("/bin/sh", {"sh", "-c", "\"$0\" -force -batch - 2>&1", zn_binary()},
                    "link show dev lo\nlink show dev nosuch\n");
    EXPECT_EQ(r.status, 1);
    const size_t listing = r.out.find("1: lo:");
    const size_t error = r.out.find("Device \"nosuch\" does not exist.");
    ASSERT_NE(listing, std::string::npos) << r.out;
    ASSERT_NE(error, std::string::npos) << r.out;
    // This holds only if a line's output has reached the pipe before a later line writes its
    // error.
    EXPECT_LT(listing, error) << r.out;
}

class ClosedStreamsKernel : public KernelTest {
protected:
    // zn started by a shell with the given redirection closing one of its standard streams.
    static run_result with_closed(const std::string &words, const std::string &redirect) {
        // The redirection is applied by the shell, so the descriptor is already closed when zn
        // starts.
        return run_program("/bin/sh",
                           {"sh", "-c", "\"$0\" " + words + " " + redirect, zn_binary()});
    }
};

// The netlink socket must not take a closed standard descriptor's number: a save would be
// written into the kernel socket and reported as success, a restore would wait for ever.
TEST_F(ClosedStreamsKernel, SaveAndRestoreFailAsOnAClosedStream) {
    // One address on lo gives save something to write and lets the last listing show that nothing
    // was added or lost.
    ASSERT_EQ(run_zn({"address", "add", "192.0.2.1/24", "dev", "lo"}).status, 0);

    // With standard output closed, save fails with status 1 instead of writing to whatever
    // descriptor took number 1.
    run_result r = with_closed("address save", ">&-");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't write magic to dump file\n");

    for (const char *cmd : {"address showdump", "address restore"}) {
        SCOPED_TRACE(cmd);
        // With standard input closed, showdump and restore read no magic, exit 255 and write
        // nothing.
        r = with_closed(cmd, "<&-");
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "Magic mismatch (0 elems, 0 magic)\n");
        EXPECT_EQ(r.out, "");
    }

    // Still one address on lo, as before.
    r = run_zn({"-4", "-o", "address", "show", "dev", "lo"});
    EXPECT_EQ(r.status, 0);
    // In the -o form the address's continuation is joined onto one line with a backslash.
    EXPECT_EQ(r.out, "1: lo    inet 192.0.2.1/24 scope global lo\\       valid_lft forever "
                     "preferred_lft forever\n");
}

// Output that cannot be written is a failure, not a success.
TEST_F(ClosedStreamsKernel, UnwritableOutputFails) {
    ASSERT_EQ(run_zn({"address", "add", "192.0.2.1/24", "dev", "lo"}).status, 0);
    // Writes to /dev/full fail with ENOSPC, and writes to a closed stream fail with EBADF. Each
    // case, including -V, JSON output and a batch fed from a here-document, must exit 1 with that
    // write error.
    const struct {
        const char *words;
        const char *redirect;
        const char *err;
    } cases[] = {
        {"link show", ">/dev/full", "Cannot write output: No space left on device\n"},
        {"-j address show", ">/dev/full", "Cannot write output: No space left on device\n"},
        {"-V", ">/dev/full", "Cannot write output: No space left on device\n"},
        {"link show", ">&-", "Cannot write output: Bad file descriptor\n"},
        {"-batch - >/dev/full <<EOF\nlink show\nEOF\n", "",
         "Cannot write output: No space left on device\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words);
        const run_result r = with_closed(c.words, c.redirect);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    // A command that failed keeps its own status and message.
    const run_result r = with_closed("link show dev nosuch", ">/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Device \"nosuch\" does not exist.\n");
}

TEST(FrontCli, BatchWordLimit) {
    // foo plus w1 to w98 makes 99 words, which is accepted, so the line fails only as an unknown
    // object.
    std::string line = "foo";
    for (int i = 1; i < 99; i++)
        line += " w" + std::to_string(i);
    run_result r = batch(line + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, unknown_object("foo") + "Command failed -:1\n");

    // A 100th word stops the whole run, even with -force, so the foo on the next line never runs.
    r = batch(line + " w99\nfoo\n", {"-force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Too many arguments to command\n");
}

TEST(FrontCli, BatchFiles) {
    std::string path = write_temp_file("\n\nnope\n", ".batch");
    run_result r = run_zn({"-batch", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, unknown_object("nope") + "Command failed " + path + ":3\n");

    // The last -batch wins.
    r = run_zn({"-b", "/nonexistent/first", "-b", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, unknown_object("nope") + "Command failed " + path + ":3\n");

    // A batch file that cannot be opened gives status 1 and the system's error text.
    r = run_zn({"-batch", "/nonexistent/zn.batch"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open file \"/nonexistent/zn.batch\" for reading: No such file or "
                     "directory\n");

    // Objects after the batch file name are not run.
    r = run_zn({"-batch", write_temp_file("", ".batch"), "foo"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// zn meets a closed output pipe as under a shell, although the harness ignores SIGPIPE.
TEST(FrontCli, ChildrenStartWithSigpipeDefault) {
    run_zn({"-V"}); // the harness has ignored SIGPIPE in this process since its first child
    // cat reports its own status. SigIgn is a hexadecimal mask that begins 8 characters after its
    // label, and bit SIGPIPE-1 is set when SIGPIPE is ignored, so a clear bit shows that
    // run_program gave the child the default action.
    run_result r = run_program("/bin/cat", {"cat", "/proc/self/status"});
    ASSERT_EQ(r.status, 0);
    size_t at = r.out.find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos);
    unsigned long long ignored = std::stoull(r.out.substr(at + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u);
}

// zn reads the object from the part of the basename of argv[0] after "zn". znhelp acts as "zn
// help" while still reading its options (so -x is an unknown option), zn2 runs object "2" even
// before help, and plain zn behaves normally.
TEST(FrontCli, ProgramNameDispatch) {
    char dir_template[] = "/tmp/zn-progname-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so dir_template then names the new directory.
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    std::string znhelp = dir + "/znhelp", zn2 = dir + "/zn2", plain = dir + "/zn";
    ASSERT_EQ(symlink(zn_binary().c_str(), znhelp.c_str()), 0);
    ASSERT_EQ(symlink(zn_binary().c_str(), zn2.c_str()), 0);
    ASSERT_EQ(symlink(zn_binary().c_str(), plain.c_str()), 0);

    struct {
        std::string path;
        std::vector<std::string> argv;
        int status;
        std::string out, err;
    } cases[] = {
        {znhelp, {znhelp}, 255, "", usage_text},
        {znhelp, {znhelp, "-4", "anything"}, 255, "", usage_text},
        {znhelp, {znhelp, "-x"}, 255, "", unknown_option("-x")},
        {zn2, {zn2}, 1, "", unknown_object("2")},
        {zn2, {zn2, "help"}, 1, "", unknown_object("2")},
        {zn2, {zn2, "-V"}, 0, version_text, ""},
        {plain, {plain, "foo"}, 1, "", unknown_object("foo")},
        {plain, {plain}, 255, "", usage_text},
        // Only argv[0] counts, not the file it runs.
        {zn_binary(), {"/some/where/znh"}, 255, "", usage_text},
        {zn_binary(), {"znlinks"}, 1, "", unknown_object("links")},
    };
    for (const auto &c : cases) {
        run_result r = run_program(c.path, c.argv);
        EXPECT_EQ(r.status, c.status) << c.argv[0];
        EXPECT_EQ(r.out, c.out) << c.argv[0];
        EXPECT_EQ(r.err, c.err) << c.argv[0];
    }
    // The symlinks are removed before rmdir, which fails on a directory that is not empty.
    for (const auto &p : {znhelp, zn2, plain})
        unlink(p.c_str());
    rmdir(dir.c_str());
}

} // namespace
