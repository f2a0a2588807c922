// Kernel-test set-up: each test runs in namespaces of its own.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>

#include "support/run.h"

// Base fixture of every kernel test. SetUp skips unless root, then moves the test
// process into a new network namespace (holding only lo) and a private mount
// namespace with a fresh sysfs on /sys and tmpfs over /mnt/run and /etc/netns, so
// nothing a test does reaches the machine. Kernel test suites are named *Kernel*.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override;
};

// Enters fresh namespaces as KernelTest does; returns an empty string or why it could not.
std::string enter_private_namespaces();

// Whether the running kernel can create a link of this kind (probed with a raw
// RTM_NEWLINK in the current namespace; only EOPNOTSUPP counts as missing).
bool kernel_has_link_kind(const std::string &kind);
#define SKIP_UNLESS_LINK_KIND(kind)                                                                \
    do {                                                                                           \
        if (!kernel_has_link_kind(kind))                                                           \
            GTEST_SKIP() << "kernel has no \"" << (kind) << "\" link kind";                        \
    } while (0)

// A second network namespace, held open by a sleeping child process for the
// lifetime of the object. Move a link into it with "netns <pid()>".
class other_netns {
public:
    other_netns();
    ~other_netns();
    other_netns(const other_netns &) = delete;
    other_netns &operator=(const other_netns &) = delete;
    pid_t pid() const { return pid_; }
    int fd() const { return fd_; } // open /proc/PID/ns/net
    // Runs zn inside this namespace.
    run_result zn(const std::vector<std::string> &args, std::string_view input = {}) const;

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// Runs zn with its network namespace switched to nsfd first.
run_result run_zn_in_netns(int nsfd, const std::vector<std::string> &args,
                           std::string_view input = {});

// Whole contents of a file ("" when it cannot be read), and the same with one trailing
// newline removed (handy for /sys attributes).
std::string read_file(const std::string &path);
std::string read_sys(const std::string &path);
