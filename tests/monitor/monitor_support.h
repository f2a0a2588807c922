// Helpers of the monitor tests: "zn monitor" running as a child on pipes, read with
// bounded waits, and a marker event that proves the child is listening.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// zn running as a child, standard output and standard error on pipes.
class monitor_child {
public:
    // ignore_sigpipe: the child starts with SIGPIPE ignored, so that a write to a closed
    // pipe fails with EPIPE instead of killing it.
    explicit monitor_child(const std::vector<std::string> &args, bool ignore_sigpipe = false);
    ~monitor_child();
    monitor_child(const monitor_child &) = delete;
    monitor_child &operator=(const monitor_child &) = delete;

    // Reads until the output after offset from holds text (with line_start, at the start
    // of a line), or timeout_ms pass.
    bool wait_for(const std::string &text, size_t from = 0, int timeout_ms = 5000,
                  bool line_start = false);
    // Repeats add and del (zn words) until the output holds seen: the child then
    // demonstrably receives events. With gone, waits for that text of the deletion too.
    // With line_start both must start a line (so that a deletion's "Deleted seen" of an
    // earlier round does not count). Returns false when either never shows.
    bool sync(const std::vector<std::string> &add, const std::vector<std::string> &del,
              const std::string &seen, const std::string &gone = "", bool line_start = true);
    const std::string &output() const { return out_; }
    size_t mark() const { return out_.size(); }
    // The whole line of the output (after from) that contains text, without its newline;
    // empty when none does yet (call wait_for first).
    std::string line_with(const std::string &text, size_t from = 0) const;

    // Closes the reading end of the standard-output pipe.
    void close_output();
    // Waits up to timeout_ms for the child to end by itself; its exit status (128 +
    // signal when killed), or -1 when it still runs. Standard error is collected.
    int wait_exit(int timeout_ms = 5000);
    const std::string &errors() const { return err_; }

private:
    size_t find(const std::string &text, size_t from, bool line_start) const;
    void drain_errors();
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
};
