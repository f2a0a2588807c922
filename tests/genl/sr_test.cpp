// "sr": words, the secret reader, the printer, and the kernel's segment-routing settings.
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/genetlink.h>
#include <linux/seg6_genl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "genl/genl_objects.h"
#include "genl_support.h"
#include "output/json_print.h"
#include "support/capture.h"
#include "support/nlmsg.h"

using namespace genl_test;

namespace {

// Expected usage text, compared byte for byte with stderr for bare "sr", for "h" and for "help".
// Any change to the printed usage must be made here too.
const char sr_usage_text[] = "Usage: zn sr { COMMAND | help }\n"
                             "\t   zn sr hmac show\n"
                             "\t   zn sr hmac set KEYID ALGO\n"
                             "\t   zn sr tunsrc show\n"
                             "\t   zn sr tunsrc set ADDRESS\n"
                             "where  ALGO := { sha1 | sha256 }\n";

// One refused command line: the words after the program name, and the exact stderr text expected.
// The loop also expects status 255 and an empty stdout for every case, so the struct carries only
// what differs.
struct word_case {
    std::vector<std::string> args;
    std::string err;
};

// Builds a generic netlink message whose type is whatever seg6_genl_family holds at call time,
// followed by a generic header with cmd and version 1. Set seg6_genl_family before calling,
// because the printer refuses a message whose type differs from it.
nl_builder seg6_msg(uint8_t cmd) {
    nl_builder b((uint16_t)seg6_genl_family);
    genlmsghdr g{};
    g.cmd = cmd;
    g.version = 1;
    b.payload(g);
    return b;
}

// Runs the seg6 printer on the built message with stdout captured. It stores the printer's return
// code through rc and returns the captured text. The fflush pushes buffered output into the
// capture before it ends; without it the text could come back empty.
std::string print_text(nl_builder &m, int *rc) {
    captured c = capture_output([&] {
        *rc = seg6_print_msg(nullptr, m.hdr(), stdout);
        fflush(stdout);
    });
    return c.out;
}

} // namespace

TEST(SrWords, ErrorsBeforeAnythingIsSent) {
    const word_case cases[] = {
        {{"sr"}, sr_usage_text},
        {{"sr", "h"}, sr_usage_text},
        {{"sr", "help"}, sr_usage_text},
        {{"sr", "foo"}, "Error: argument \"foo\" is wrong: unknown\n"},
        {{"sr", "hmac"}, "Command line is not complete. Try option \"help\"\n"},
        {{"sr", "hmac", "sh0w"}, "Error: argument \"sh0w\" is wrong: unknown\n"},
        {{"sr", "hmac", "set", "0", "sha1"},
         "Error: argument \"0\" is wrong: hmac KEYID value is invalid\n"},
        {{"sr", "hmac", "set", "x1", "sha1"},
         "Error: argument \"x1\" is wrong: hmac KEYID value is invalid\n"},
        {{"sr", "hmac", "set", "7", "md5"},
         "Error: argument \"md5\" is wrong: hmac ALGO value is invalid\n"},
        {{"sr", "hmac", "set", "7", "sha"},
         "Error: argument \"sha\" is wrong: hmac ALGO value is invalid\n"},
        {{"sr", "hmac", "set", "7"}, "Command line is not complete. Try option \"help\"\n"},
        {{"sr", "tunsrc", "set", "192.0.2.1"},
         "Error: argument \"192.0.2.1\" is wrong: tunsrc ADDRESS value is invalid\n"},
        {{"sr", "tunsrc", "set", "fd00::1::2"},
         "Error: argument \"fd00::1::2\" is wrong: tunsrc ADDRESS value is invalid\n"},
        {{"sr", "tunsrc", "set"}, "Command line is not complete. Try option \"help\"\n"},
        {{"sr", "tunsrc", "get"}, "Error: argument \"get\" is wrong: unknown\n"},
    };
    // Each case must fail while the words are parsed. Status 255, the exact error and an empty
    // stdout show that nothing was printed from a reply. The joined words label whichever case
    // fails.
    for (const word_case &c : cases) {
        run_result r = run_zn(c.args);
        EXPECT_EQ(r.status, 255) << join_args(c.args);
        EXPECT_EQ(r.err, c.err) << join_args(c.args);
        EXPECT_EQ(r.out, "") << join_args(c.args);
    }
    // A secret longer than its one-byte length field is refused before anything is sent,
    // and the refusal does not repeat it.
    const std::string secret(300, 'k');
    // The secret arrives on stdin, ending in a newline. 300 bytes exceed the 255-byte limit, so zn
    // exits with 1 rather than the 255 used for word errors. The message names the limit but never
    // the secret.
    run_result r = run_zn({"sr", "hmac", "set", "7", "sha256"}, secret + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: the HMAC secret is longer than 255 bytes\n");
}

TEST(SrSecret, NeverTakenFromABatch) {
    // Opening /dev/tty succeeds only when the process has a controlling terminal. In that case the
    // batch could read its secret from there, so the test needs a process without one.
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (tty >= 0) {
        close(tty);
        GTEST_SKIP() << "this process has a controlling terminal";
    }
    // The line after the command is the batch's, not a secret.
    std::string batch = write_temp_file("sr hmac set 7 sha1\nsr tunsrc frob\n");
    // The batch file is the only input. "-force" keeps zn running past the failed first line, so
    // the second line is still parsed and its error reported.
    run_result r = run_zn({"-force", "-batch", batch});
    EXPECT_NE(r.status, 0);
    // rfind at position 0 returning 0 means the terminal error is the first text on stderr,
    // written before anything from the second line.
    EXPECT_EQ(r.err.rfind("Error: in a batch the HMAC secret is read from the terminal, and "
                          "there is none\n",
                          0),
              0u)
        << r.err;
    // "frob" is reported as an unknown word. That shows the second batch line was run as a command
    // and not consumed as the secret.
    EXPECT_NE(r.err.find("\"frob\" is wrong: unknown"), std::string::npos) << r.err;
}

TEST(SrSecret, OneLineFromAPipe) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // 18 bytes are written: "s3cr3t" (6), "\r\n" (2) and "next line\n" (10). The reader stops at
    // the newline and drops the carriage return, so it returns 6.
    ASSERT_EQ(write(p[1], "s3cr3t\r\nnext line\n", 18), 18);
    close(p[1]);
    // fdopen gives the reader a stdio stream. The later raw read of the same descriptor checks
    // that the reader did not pull bytes past the first line into the stream's buffer.
    FILE *in = fdopen(p[0], "r");
    char buf[256];
    captured c = capture_output([&] { EXPECT_EQ(seg6_read_secret(in, buf, sizeof(buf)), 6); });
    EXPECT_STREQ(buf, "s3cr3t");
    // A pipe is not a terminal, so no prompt goes to stderr.
    EXPECT_EQ(c.err, "");
    // Only the first line was taken.
    char rest[32] = {};
    // A raw read still finds the remaining 10 bytes, so the reader took only the first line from
    // the pipe.
    EXPECT_EQ(read(p[0], rest, sizeof(rest)), 10);
    EXPECT_STREQ(rest, "next line\n");
    fclose(in);

    // End of input without a newline, and an empty input (deletion).
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "abc", 3), 3);
    close(p[1]);
    in = fdopen(p[0], "r");
    // Without a trailing newline, the 3 bytes up to end of input form the secret.
    EXPECT_EQ(seg6_read_secret(in, buf, sizeof(buf)), 3);
    EXPECT_STREQ(buf, "abc");
    // A read at end of input returns 0 and leaves buf empty. Per the prompt text, an empty secret
    // deletes the key.
    EXPECT_EQ(seg6_read_secret(in, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "");
    fclose(in);
}

TEST(SrSecret, FromATerminalWithoutEchoAndWithAPrompt) {
    // The reader reads the slave side. The test types into the master side and collects from it
    // whatever the terminal echoes.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        GTEST_SKIP() << "no pseudo-terminals here";
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    // Echo must start out on; otherwise the later check that the reader turned it off would prove
    // nothing.
    ASSERT_TRUE(before.c_lflag & ECHO);

    FILE *in = fdopen(slave, "r+");
    char buf[64];
    int len = -1;
    // The terminal echoes what arrives while echo is on, so the secret is typed only
    // once the reader has turned it off.
    captured c = capture_output([&] {
        // The reader blocks on the slave in its own thread while the main thread watches the
        // terminal settings.
        std::thread reader([&] { len = seg6_read_secret(in, buf, sizeof(buf)); });
        termios now{};
        // Polls at most 500 times, 10 ms apart (about 5 seconds), for the reader to clear ECHO.
        // Typing earlier would let the terminal echo the secret.
        for (int i = 0; i < 500; i++) {
            if (tcgetattr(slave, &now) == 0 && !(now.c_lflag & ECHO))
                break;
            usleep(10000);
        }
        EXPECT_FALSE(now.c_lflag & ECHO);
        // 7 bytes: "hidden" plus the newline that ends the line. The reader returns 6, without the
        // newline.
        EXPECT_EQ(write(master, "hidden\n", 7), 7);
        reader.join();
    });
    EXPECT_EQ(len, 6);
    EXPECT_STREQ(buf, "hidden");
    // On a terminal the prompt goes to stderr and ends without a newline, so the typed secret
    // follows it on the same line.
    EXPECT_EQ(c.err, "HMAC secret (not echoed; an empty secret deletes the key): ");
    // Nothing of the secret came back on the terminal (only the newline may be echoed).
    std::string echoed;
    pollfd pf{master, POLLIN, 0};
    // Drains the master, waiting up to 50 ms for each chunk, until nothing more arrives. The
    // collected bytes are what the terminal echoed.
    while (poll(&pf, 1, 50) == 1) {
        char b[64];
        ssize_t n = read(master, b, sizeof(b));
        if (n <= 0)
            break;
        echoed.append(b, (size_t)n);
    }
    EXPECT_EQ(echoed.find("hidden"), std::string::npos) << echoed;
    // The terminal's settings are back.
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    // The reader must put back the local modes it changed, ECHO included, before it returns.
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    fclose(in);
    close(master);
}

TEST(SrPrinter, KeysAndTunnelSource) {
    // The printer accepts only messages whose type equals seg6_genl_family. It is set to the
    // number that seg6_msg stamps on each message, and set back to -1 at the end.
    seg6_genl_family = 0x30;
    int rc = -5;
    nl_builder m = seg6_msg(SEG6_CMD_DUMPHMAC)
                       .attr_u32(SEG6_ATTR_HMACKEYID, 4000000000u)
                       .attr_u8(SEG6_ATTR_ALGID, 2)
                       .attr(SEG6_ATTR_SECRET, "abc", 3);
    // Key id 4000000000 is above the signed 32-bit range, so it must print unsigned. Algorithm id
    // 2 prints as sha256. The secret attribute never appears in the output.
    EXPECT_EQ(print_text(m, &rc), "hmac 4000000000 algo sha256 \n");
    EXPECT_EQ(rc, 0);
    m = seg6_msg(SEG6_CMD_DUMPHMAC).attr_u32(SEG6_ATTR_HMACKEYID, 9).attr_u8(SEG6_ATTR_ALGID, 3);
    // An algorithm id without a known name prints as <unknown> instead of failing.
    EXPECT_EQ(print_text(m, &rc), "hmac 9 algo <unknown> \n");
    // Too short for their values: read as absent.
    m = seg6_msg(SEG6_CMD_DUMPHMAC).attr_u8(SEG6_ATTR_HMACKEYID, 9).attr(SEG6_ATTR_ALGID);
    // A one-byte key id and an empty algorithm attribute are both too short for their values, so
    // the printer falls back to key 0 and <unknown>.
    EXPECT_EQ(print_text(m, &rc), "hmac 0 algo <unknown> \n");

    const unsigned char a[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
    // The address attribute holds all 16 bytes and prints in IPv6 text form.
    m = seg6_msg(SEG6_CMD_GET_TUNSRC).attr(SEG6_ATTR_DST, a, sizeof(a));
    EXPECT_EQ(print_text(m, &rc), "tunsrc addr fd00::42\n");
    m = seg6_msg(SEG6_CMD_GET_TUNSRC).attr(SEG6_ATTR_DST, a, 15);
    // With 15 bytes the address is treated as absent: nothing is printed, yet the return code
    // stays 0.
    EXPECT_EQ(print_text(m, &rc), "");
    EXPECT_EQ(rc, 0);

    // Another family, or no room for the generic header.
    nl_builder other(0x31);
    // The message type 0x31 differs from seg6_genl_family, so the printer returns -1 and prints
    // nothing, even though the payload is well formed.
    other.raw("\x02\x01\x00\x00", 4);
    EXPECT_EQ(print_text(other, &rc), "");
    EXPECT_EQ(rc, -1);
    // A message with only the netlink header leaves no room for the generic header, and it is
    // refused with -1 as well.
    nl_builder shortm((uint16_t)seg6_genl_family);
    EXPECT_EQ(print_text(shortm, &rc), "");
    EXPECT_EQ(rc, -1);
    // Puts the family back to -1 so that later tests do not inherit this number.
    seg6_genl_family = -1;
}

class SrKernel : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // The family check runs only when the base setup did not already skip.
        if (IsSkipped())
            return;
        SKIP_UNLESS_GENL_FAMILY("SEG6");
    }
};

TEST_F(SrKernel, TunnelSourceSetAndShown) {
    // Before any set, the kernel reports the all-zero address, which prints as "::".
    EXPECT_EQ(zn_ok({"sr", "tunsrc", "show"}), "tunsrc addr ::\n");
    EXPECT_EQ(zn_ok({"sr", "tunsrc", "set", "fd00:1::7"}), "");
    EXPECT_EQ(zn_ok({"sr", "tunsrc", "show"}), "tunsrc addr fd00:1::7\n");
    // The JSON form is a list holding one object, with the address under "tunsrc".
    run_result r = json_eval(zn_ok({"-j", "sr", "tunsrc", "show"}), "d");
    EXPECT_EQ(r.out, "[{'tunsrc': 'fd00:1::7'}]\n") << r.err;
    // Both commands in one batch: the family is resolved once and kept.
    std::string batch = write_temp_file("sr tunsrc set fd00:1::8\nsr tunsrc show\n");
    // Only "show" writes to stdout, so the whole batch produces the one line carrying the address
    // the first command set.
    EXPECT_EQ(zn_ok({"-batch", batch}), "tunsrc addr fd00:1::8\n");
}

TEST_F(SrKernel, HmacKeyFromAPipedSecretListedAndDeleted) {
    const std::string secret = "a-secret-that-must-not-show";
    // The secret comes in on stdin, which is a pipe here, so it is read as one line without a
    // prompt.
    run_result r = run_zn({"sr", "hmac", "set", "7", "sha256"}, secret + "\n");
    // The secret appears nowhere in what zn writes, whatever the kernel says.
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(secret), std::string::npos);
    // Kernels without HMAC support reject the set with this error. The test skips in that case
    // instead of failing.
    if (r.status != 0 && r.err.find("Unknown error 524") != std::string::npos)
        GTEST_SKIP() << "kernel built without segment-routing HMAC";
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // "0x10" is accepted as a key id and later listed as 16.
    zn_ok({"sr", "hmac", "set", "0x10", "sha1"}, "other\n");

    // "hm" is accepted in place of "hmac".
    std::string out = zn_ok({"sr", "hm", "show"});
    EXPECT_EQ(out.find(secret), std::string::npos);
    std::vector<std::string> lines = split_lines(out);
    // Sorting makes the check independent of the order in which the kernel dumps keys. Each line
    // keeps its trailing space after the algorithm name.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"hmac 16 algo sha1 ", "hmac 7 algo sha256 "}));

    // An empty secret deletes the key.
    zn_ok({"sr", "hmac", "set", "7", "sha256"}, "\n");
    EXPECT_EQ(zn_ok({"sr", "hmac", "show"}), "hmac 16 algo sha1 \n");
}
