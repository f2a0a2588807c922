/*
 * Runs zn as a child with its standard output and standard error on pipes, and lets a test read
 * that output under deadlines. The constructor forks and execs. wait_for appends what arrives on
 * standard output to out_ until find sees the text. sync drives marker changes through separate zn
 * runs until the output shows one. wait_exit reaps the child and gathers standard error, and the
 * destructor terminates and reaps it if it still runs. out_ only grows, so offsets taken with mark
 * stay valid for later searches.
 */
#include "monitor_support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/run.h"

namespace {

// Clamped at 0 so that a passed deadline gives poll a zero timeout; a negative one would make poll
// wait without end.
int ms_left(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    return left > 0 ? (int)left : 0;
}

} // namespace

monitor_child::monitor_child(const std::vector<std::string> &args, bool ignore_sigpipe) {
    int out[2], err[2];
    // On failure pid_ and both descriptors stay -1, so wait_for returns false and wait_exit -1.
    // Close-on-exec keeps the pipe ends out of the exec'd program, while dup2 gives it descriptors
    // 1 and 2 without that flag.
    if (pipe2(out, O_CLOEXEC) < 0 || pipe2(err, O_CLOEXEC) < 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return;
    }
    std::string bin = zn_binary();
    std::vector<std::string> all{"zn"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // The child gets SIGKILL when its parent dies, so a crashed test leaves no zn running.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // An ignored SIGPIPE survives execv, so the default is set explicitly rather than
        // inherited from the test process.
        signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    // Without closing the parent's write ends, reads would never see end of file after the child
    // exits.
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
}

monitor_child::~monitor_child() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0)
        close(out_fd_);
    if (err_fd_ >= 0)
        close(err_fd_);
}

// Each pass jumps to the next occurrence; with line_start, a hit that is not at 0 or after a
// newline retries one byte later. Example: out_ "xab\nab", text "ab": the hit at 1 follows 'x', so
// the search from 2 finds 4 after '\n' and returns 4.
size_t monitor_child::find(const std::string &text, size_t from, bool line_start) const {
    for (size_t at = from; at <= out_.size(); at++) {
        at = out_.find(text, at);
        if (at == std::string::npos)
            return at;
        if (!line_start || at == 0 || out_[at - 1] == '\n')
            return at;
    }
    return std::string::npos;
}

bool monitor_child::wait_for(const std::string &text, size_t from, int timeout_ms,
                             bool line_start) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (find(text, from, line_start) != std::string::npos)
            return true;
        int left = ms_left(deadline);
        if (left <= 0 || out_fd_ < 0)
            return false;
        pollfd pfd{out_fd_, POLLIN, 0};
        // A timeout, a poll error or end of file (a read of 0, the child closed its output) all
        // end the wait with false.
        if (poll(&pfd, 1, left) <= 0)
            return false;
        char buf[4096];
        ssize_t got = read(out_fd_, buf, sizeof(buf));
        if (got <= 0)
            return false;
        out_.append(buf, (size_t)got);
    }
}

bool monitor_child::sync(const std::vector<std::string> &add, const std::vector<std::string> &del,
                         const std::string &seen, const std::string &gone, bool line_start) {
    // At most 100 rounds of 50 ms each, about five seconds of waiting besides the zn runs; each
    // round searches only output after its own start.
    for (int i = 0; i < 100; i++) {
        const size_t start = mark();
        run_result r = run_zn(add);
        if (r.status != 0) {
            ADD_FAILURE() << "marker refused: " << r.err;
            return false;
        }
        bool got = wait_for(seen, start, 50, line_start);
        // The marker is deleted after each round, found or not, so none is left behind.
        run_zn(del);
        if (got) {
            // The deletion of this round comes after its addition.
            const size_t added = find(seen, start, line_start);
            if (!gone.empty() && !wait_for(gone, added + 1, 5000, line_start)) {
                ADD_FAILURE() << "monitor missed the marker's deletion:\n" << out_;
                return false;
            }
            return true;
        }
    }
    ADD_FAILURE() << "monitor never reported the marker event:\n" << out_;
    return false;
}

std::string monitor_child::line_with(const std::string &text, size_t from) const {
    if (from > out_.size())
        return "";
    size_t at = out_.find(text, from);
    if (at == std::string::npos)
        return "";
    size_t begin = out_.rfind('\n', at);
    // The line is clipped at from. Example: out_ "ab\ncd", from 4, text "d": the newline at 2 lies
    // before from, so begin is 4 and the result is "d".
    begin = begin == std::string::npos || begin < from ? from : begin + 1;
    size_t end = out_.find('\n', at);
    return out_.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The child's later writes to standard output then fail with EPIPE, or kill it with SIGPIPE unless
// ignore_sigpipe was set.
void monitor_child::close_output() {
    if (out_fd_ >= 0)
        close(out_fd_);
    out_fd_ = -1;
}

void monitor_child::drain_errors() {
    if (err_fd_ < 0)
        return;
    char buf[4096];
    for (;;) {
        pollfd pfd{err_fd_, POLLIN, 0};
        if (poll(&pfd, 1, 0) <= 0)
            return;
        ssize_t got = read(err_fd_, buf, sizeof(buf));
        if (got <= 0)
            return;
        err_.append(buf, (size_t)got);
    }
}

int monitor_child::wait_exit(int timeout_ms) {
    if (pid_ <= 0)
        return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            pid_ = -1;
            drain_errors();
            // Example: exit(3) gives 3; death by SIGTERM (15) gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        int left = ms_left(deadline);
        if (left <= 0)
            return -1;
        // The child's standard error ends when it does: wait on it rather than sleep.
        pollfd pfd{err_fd_, POLLIN, 0};
        // Waits at most 20 ms per step so the exit is checked often; a read of 0 means end of file
        // and closes err_fd_, after which the branch below only sleeps.
        if (err_fd_ >= 0 && poll(&pfd, 1, left < 20 ? left : 20) > 0) {
            char buf[4096];
            ssize_t n = read(err_fd_, buf, sizeof(buf));
            if (n > 0)
                err_.append(buf, (size_t)n);
            else {
                close(err_fd_);
                err_fd_ = -1;
            }
        } else if (err_fd_ < 0) {
            poll(nullptr, 0, left < 20 ? left : 20);
        }
    }
}
