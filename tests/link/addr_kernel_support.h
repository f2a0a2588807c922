// Helpers of the address command tests: a veth pair to work on, and independent
// readers of the kernel's address state under /proc/net.
#pragma once

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/netns.h"
#include "support/run.h"

namespace addr_test {

inline std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Runs zn and expects it to succeed silently on standard error; gives standard output.
inline std::string zn_ok(const std::vector<std::string> &args, std::string_view input = {}) {
    run_result r = run_zn(args, input);
    std::string cmd;
    for (const std::string &a : args)
        cmd += a + " ";
    EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
    EXPECT_EQ(r.err, "") << cmd;
    return r.out;
}

// The route types of one address in /proc/net/fib_trie ("/32 host LOCAL",
// "/32 link BROADCAST", "/24 link UNICAST" ...), each once, in file order.
inline std::vector<std::string> fib_trie_entries(const std::string &addr) {
    std::vector<std::string> found;
    bool in_addr = false;
    for (const std::string &raw : split_lines(read_file("/proc/net/fib_trie"))) {
        std::string line = trim(raw);
        if (line.rfind("|-- ", 0) == 0) {
            in_addr = line.substr(4) == addr;
            continue;
        }
        if (!line.empty() && line[0] == '/' && in_addr) {
            if (std::find(found.begin(), found.end(), line) == found.end())
                found.push_back(line);
            continue;
        }
        in_addr = false;
    }
    return found;
}

// Every address that has a local route (/32 host LOCAL) in /proc/net/fib_trie.
inline std::set<std::string> fib_trie_locals() {
    std::set<std::string> found;
    std::string addr;
    for (const std::string &raw : split_lines(read_file("/proc/net/fib_trie"))) {
        std::string line = trim(raw);
        if (line.rfind("|-- ", 0) == 0)
            addr = line.substr(4);
        else if (line == "/32 host LOCAL")
            found.insert(addr);
    }
    return found;
}

inline bool fib_trie_has(const std::string &addr, const std::string &entry) {
    std::vector<std::string> e = fib_trie_entries(addr);
    return std::find(e.begin(), e.end(), entry) != e.end();
}

// One row of /proc/net/if_inet6: index, prefix length, scope and the low 8 flag bits.
struct inet6_row {
    unsigned ifindex = 0, plen = 0, scope = 0, flags = 0;
    std::string dev;
};

// Looks an address up by its 32 hex digits; false when it is not there.
inline bool if_inet6_row(const std::string &hex, inet6_row *row) {
    for (const std::string &line : split_lines(read_file("/proc/net/if_inet6"))) {
        std::istringstream in(line);
        std::string addr;
        inet6_row r;
        in >> addr >> std::hex >> r.ifindex >> r.plen >> r.scope >> r.flags >> r.dev;
        if (addr == hex) {
            *row = r;
            return true;
        }
    }
    return false;
}

// The address lines of a plain listing (link lines left out).
inline std::vector<std::string> address_lines(const std::string &listing) {
    std::vector<std::string> out;
    for (const std::string &l : split_lines(listing)) {
        if (l.rfind("    inet", 0) == 0 || l.rfind("       valid_lft", 0) == 0)
            out.push_back(l);
    }
    return out;
}

// A kernel test with the veth pair v0/v1 made by zn; both ends stay down unless a
// test brings them up, so no link-local address appears on its own.
class VethKernel : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        if (IsSkipped())
            return;
        run_result r = run_zn({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

} // namespace addr_test
