// Helpers of the IPsec tests: running zn, a monitor child read with bounded waits, and an
// independent dump of the kernel's IPsec database over a raw NETLINK_XFRM socket.
#pragma once

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/xfrm.h>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/netns.h"
#include "support/run.h"

namespace xfrm_test {

std::string join(const std::vector<std::string> &args);

// Runs zn and expects success with nothing on stderr; returns stdout.
std::string zn_ok(const std::vector<std::string> &args, std::string_view input = {});

// One dumped message (header included) per entry.
std::vector<std::string> xfrm_dump(uint16_t type);

// "ptype main " where the kernel reports policy types (it does only when built with sub
// policies), else "". Probed once, in the current namespace.
const std::string &ptype_main();

// Whether this kernel takes an ESP SA (probed in the current namespace and removed).
bool kernel_has_esp();
#define SKIP_UNLESS_ESP()                                                                          \
    do {                                                                                           \
        if (!xfrm_test::kernel_has_esp())                                                          \
            GTEST_SKIP() << "kernel has no ESP transformation";                                    \
    } while (0)

// zn running as a child with its standard output on a pipe.
class zn_child {
public:
    explicit zn_child(const std::vector<std::string> &args);
    ~zn_child();
    zn_child(const zn_child &) = delete;
    zn_child &operator=(const zn_child &) = delete;

    // Reads until the output holds text or timeout_ms pass; true when it does.
    bool wait_for(const std::string &text, int timeout_ms = 5000);
    const std::string &output() const { return out_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string out_;
};

// Starts "zn xfrm monitor ARGS" and waits until it demonstrably receives policy events
// (it reports a marker policy added and deleted). Call inside a private namespace.
std::unique_ptr<zn_child> start_monitor(const std::vector<std::string> &args);

} // namespace xfrm_test
