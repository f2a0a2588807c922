// Helpers of the generic-netlink object tests: running zn with expectations, a veth
// pair between this namespace and a second one, TCP traffic across it, and a probe of
// whether the kernel knows a generic-netlink family.
#pragma once

#include <gtest/gtest.h>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "support/netns.h"
#include "support/run.h"

namespace genl_test {

inline std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::string join_args(const std::vector<std::string> &args) {
    std::string cmd;
    for (const std::string &a : args)
        cmd += a + " ";
    return cmd;
}

// Runs zn and expects success with nothing on standard error; gives standard output.
inline std::string zn_ok(const std::vector<std::string> &args, std::string_view input = {}) {
    run_result r = run_zn(args, input);
    EXPECT_EQ(r.status, 0) << join_args(args) << "\n" << r.err;
    EXPECT_EQ(r.err, "") << join_args(args);
    return r.out;
}

// Whether this kernel answers the controller for the family (probed with a raw socket).
bool kernel_has_genl_family(const char *name);

// Families whose modules the kernel does not load on demand (no alias for the controller
// to ask for): loads the modules' files of the running kernel, dependencies first, with
// finit_module. Modules already loaded count as loaded. False when any could not be.
bool load_kernel_modules(std::initializer_list<const char *> paths_under_kernel_dir);

#define SKIP_UNLESS_GENL_FAMILY(name)                                                              \
    do {                                                                                           \
        if (!genl_test::kernel_has_genl_family(name))                                              \
            GTEST_SKIP() << "kernel has no generic netlink family \"" << (name) << "\"";           \
    } while (0)

// A veth pair: v0 here with 10.9.0.1/24 and fd00:9::1/64, v1 in `peer` with .2 and ::2,
// both up (IPv6 without duplicate detection, so the addresses work at once).
void make_veth_link(const other_netns &peer);

// One TCP connection from here to the peer namespace: connect, send some bytes each
// way, close from this side first. Returns "" or what failed.
std::string tcp_exchange(const other_netns &peer, int family, const char *peer_addr,
                         unsigned short port);

// One UDP datagram from here to a socket bound in the peer namespace. "" or what failed.
std::string udp_exchange(const other_netns &peer, int family, const char *peer_addr,
                         unsigned short port);

// Loads the document with python's json module (as `d`) and prints the expression's
// value; status 0 only when the document parsed.
run_result json_eval(const std::string &doc, const std::string &expr);

} // namespace genl_test
