// What "cmake --install" puts in place: zn where system tools go, the manual page (which
// renders without a warning) and the bash completion, which a real bash drives.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/netns.h"
#include "support/run.h"

namespace {

// Returns ZN_BINARY cut at its last slash, so cmake --install is pointed at the build tree that
// holds the binary; a path with no slash comes back whole, since rfind gives npos.
std::string build_dir() {
    std::string zn = ZN_BINARY;
    return zn.substr(0, zn.rfind('/'));
}

// stat follows symbolic links, so a link to a regular file counts too; a missing path gives false
// rather than an error.
bool is_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST(Install, FilesLandUnderDestdirAndThePageRenders) {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array and
    // not a string literal.
    char dir[] = "/tmp/zn-install-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string dest = dir;
    // DESTDIR is put in front of every installed path, so with prefix /usr each file lands under
    // dest/usr and the real /usr is not written.
    run_result r =
        run_program("/usr/bin/cmake", {"cmake", "--install", build_dir(), "--prefix", "/usr"}, {},
                    {"DESTDIR=" + dest});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(is_file(dest + "/usr/sbin/zn"));
    // Existing is not enough: the installed binary must also be executable for this user.
    EXPECT_EQ(access((dest + "/usr/sbin/zn").c_str(), X_OK), 0);
    const std::string page = dest + "/usr/share/man/man8/zn.8";
    ASSERT_TRUE(is_file(page));
    EXPECT_TRUE(is_file(dest + "/usr/share/bash-completion/completions/zn"));

    // The installed zn runs, and the page holds each object's usage.
    r = run_program(dest + "/usr/sbin/zn", {"zn", "-V"});
    EXPECT_EQ(r.out, "zn utility, corvane-ss171113\n");
    // -ww turns on every warning class and -z throws the rendered page away, so stderr holds only
    // diagnostics and must come out empty.
    r = run_program("/usr/bin/groff", {"groff", "-man", "-Tutf8", "-ww", "-z", page});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "groff warned";
    // The plain ASCII rendering is searched, so the brackets, braces and bars of each usage line
    // must survive formatting unchanged.
    r = run_program("/usr/bin/groff", {"groff", "-man", "-Tascii", page});
    EXPECT_NE(r.out.find("zn address {add|change|replace} IFADDR dev IFNAME"), std::string::npos);
    EXPECT_NE(r.out.find("zn link show [ DEVICE | group GROUP ]"), std::string::npos);
    // Reached only when no ASSERT above has returned early; a failed assertion leaves the
    // temporary tree behind.
    run_program("/bin/rm", {"rm", "-rf", dest});
}

// COMPREPLY of the completion function for the words of a command line.
std::string complete(const std::string &words) {
    // COMP_CWORD is set to the last index, so the last word is the one being completed. The
    // replies are sorted and each one is followed by a single space, so "zn ad" yields "address
    // addrlabel ".
    const std::string script = std::string("source ") + ZN_SOURCE_DIR +
                               "/completion/zn\n"
                               "COMP_WORDS=(" +
                               words +
                               ")\n"
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                               "_zn\n"
                               "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '\n";
    // A non-interactive bash runs the script. Any message the completion writes to stderr fails
    // the check below.
    run_result r = run_program("/bin/bash", {"bash", "-c", script});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

class CompletionKernel : public KernelTest {};

TEST_F(CompletionKernel, ObjectsCommandsKeywordsAndNames) {
    // The veth pair supplies the two device names that the "zn link set dev co" case must complete
    // to.
    ASSERT_EQ(run_zn({"link", "add", "comp0", "type", "veth", "peer", "name", "comp1"}).status, 0);
    struct {
        const char *words;
        const char *expected;
    } cases[] = {
        {"zn ad", "address addrlabel "},
        {"zn -j ro", "route "},
        {"zn -", ""}, // checked below: every option
        {"zn route ap", "append "},
        {"zn neigh fl", "flush "},
        {"zn address add 10.0.0.1/24 d", "dadfailed deprecated dev dynamic "},
        {"zn link set dev co", "comp0 comp1 "},
        {"zn -4 address show dev l", "lo "},
        {"zn route show table ma", "main "},
    };
    // The "zn -" case is not compared whole. After the loop it only has to contain "-json " as a
    // whole word.
    for (const auto &c : cases) {
        if (std::string(c.words) == "zn -")
            continue;
        EXPECT_EQ(complete(c.words), c.expected) << c.words;
    }
    EXPECT_NE(complete("zn -").find("-json "), std::string::npos);
}

} // namespace
