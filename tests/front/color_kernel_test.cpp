// -color end to end: an interface name in a real listing, in both palettes.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/netns.h"
#include "support/run.h"

namespace {

// Runs the zn binary inside a KernelTest fixture and checks that an interface name in an address
// listing is wrapped in colour escape sequences when colour is asked for, in both palettes that
// COLORFGBG selects. Pipe runs go through run_program or run_zn. run_on_terminal forks zn onto a
// pseudo-terminal so that -color=auto sees a terminal. The tests also check that JSON output holds
// no escape byte, that -color=always with -json is refused, and that an unknown -color mode is
// rejected.
class ColorKernel : public KernelTest {};

// With -c the listing is coloured although standard output is a pipe. The palette follows
// COLORFGBG alone: the 0;15 case expects the plain sequence and the 15;0 case the bold one.
TEST_F(ColorKernel, ListingIsColouredWithoutATerminal) {
    struct {
        const char *colorfgbg;
        std::string ifname;
    } cases[] = {
        {"COLORFGBG=0;15", "\033[36mlo\033[0m"},
        {"COLORFGBG=15;0", "\033[1;36mlo\033[0m"},
    };
    for (const auto &c : cases) {
        run_result r = run_program(zn_binary(), {"zn", "-c", "address", "show", "dev", "lo"}, {},
                                   {c.colorfgbg});
        EXPECT_EQ(r.status, 0) << c.colorfgbg;
        EXPECT_EQ(r.err, "") << c.colorfgbg;
        // rfind at position 0 returning 0 is a prefix test, so the coloured name must open the
        // listing.
        EXPECT_EQ(r.out.rfind("1: " + c.ifname + ": <LOOPBACK>", 0), 0u) << c.colorfgbg << "\n"
                                                                         << r.out;
    }
    // Without -c there may be no escape byte anywhere in the output.
    run_result plain = run_zn({"address", "show", "dev", "lo"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out.find('\033'), std::string::npos);
    EXPECT_EQ(plain.out.rfind("1: lo: <LOOPBACK>", 0), 0u);
}

// Runs zn with its standard output on a pseudo-terminal; returns what it wrote there
// and its exit status.
std::pair<std::string, int> run_on_terminal(const std::vector<std::string> &args) {
    int master = -1;
    // The child gets the pseudo-terminal as its standard streams, and master receives the parent's
    // end. A negative pid returns status -1, which fails the caller's status check.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return {"forkpty failed", -1};
    if (pid == 0) {
        // The argument strings stay owned by args, which lives until execv replaces the child.
        std::vector<char *> argv{const_cast<char *>("zn")};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // Set only in the child, so terminal runs use the same palette as the pipe runs that pass
        // COLORFGBG=0;15.
        setenv("COLORFGBG", "0;15", 1);
        execv(zn_binary().c_str(), argv.data());
        // Reached only if execv fails. _exit does not flush the stdio buffers copied from the
        // parent.
        _exit(127);
    }
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // A 10-second silence or a poll error ends the loop, so a hung child cannot block the test
        // for longer than that at a time.
        if (poll(&p, 1, 10000) <= 0)
            break;
        ssize_t n = read(master, buf, sizeof(buf));
        if (n <= 0)
            break; // EIO once the child closed its side
        out.append(buf, (size_t)n);
    }
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by a signal reports 128 plus the signal number, as a shell does; for example,
    // signal 9 gives 137.
    return {out, WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)};
}

TEST_F(ColorKernel, ColorWhenAlwaysNeverOrAuto) {
    // This is the palette that COLORFGBG=0;15 selects, used by both the pipe runs and
    // run_on_terminal.
    const std::string coloured = "1: \033[36mlo\033[0m: <LOOPBACK>";
    struct {
        const char *option;
        bool on_pipe;
        bool on_terminal;
    } cases[] = {
        {"-color=always", true, true},
        {"-color=never", false, false},
        {"-color=auto", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        run_result r = run_program(zn_binary(), {"zn", c.option, "address", "show", "dev", "lo"},
                                   {}, {"COLORFGBG=0;15"});
        EXPECT_EQ(r.status, 0) << r.err;
        // On a pipe, only always colours; never and auto give the plain listing.
        EXPECT_EQ(r.out.rfind(c.on_pipe ? coloured : "1: lo: <LOOPBACK>", 0), 0u) << r.out;
        auto [tty_out, tty_status] = run_on_terminal({c.option, "address", "show", "dev", "lo"});
        EXPECT_EQ(tty_status, 0) << tty_out;
        // The terminal output is searched anywhere rather than prefix-matched, since a terminal
        // line discipline may rewrite the line endings.
        EXPECT_EQ(tty_out.find(coloured) != std::string::npos, c.on_terminal) << tty_out;
    }
    // JSON is never coloured: auto stays quiet on a terminal, always conflicts as -color does.
    auto [json_out, json_status] =
        run_on_terminal({"-color=auto", "-json", "link", "show", "dev", "lo"});
    EXPECT_EQ(json_status, 0) << json_out;
    EXPECT_EQ(json_out.find('\033'), std::string::npos) << json_out;
    run_result r = run_zn({"-color=always", "-json", "link", "show"});
    // -color=always with -json gives the same status 1 and message as bare -color.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Option \"-json\" conflicts with \"-color\".\n");
    r = run_zn({"-color=sometimes", "link", "show"});
    // An unknown mode is reported as an unknown option with status 255, quoting the whole word.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Option \"-color=sometimes\" is unknown, try \"zn -help\".\n");
}

} // namespace
