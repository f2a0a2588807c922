// Helpers of the neighbour tests: running zn, a veth pair to work on, and independent
// readers of the kernel's neighbour state (/proc/net/arp, /proc/sys) and JSON checks.
#pragma once

#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/netns.h"
#include "support/run.h"

namespace neigh_test {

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

// Runs zn and expects it to succeed silently on standard error; gives standard output.
inline std::string zn_ok(const std::vector<std::string> &args, std::string_view input = {}) {
    run_result r = run_zn(args, input);
    EXPECT_EQ(r.status, 0) << join_args(args) << "\n" << r.err;
    EXPECT_EQ(r.err, "") << join_args(args);
    return r.out;
}

// A listing line with its timing figures (" ref N", " used A/B/C") taken out.
inline std::string without_times(std::string line) {
    for (const char *key : {" ref ", " used "}) {
        size_t at = line.find(key);
        if (at == std::string::npos)
            continue;
        size_t end = line.find(' ', at + strlen(key));
        line.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return line;
}

// One row of /proc/net/arp (NOARP entries are not shown there).
struct arp_row {
    unsigned hw_type = 0, flags = 0;
    std::string hw_addr, dev;
};

// The kernel's IPv4 neighbour table as /proc/net/arp shows it, by address. Proxy
// entries appear here too, with ATF_PUBL (0x8) in their flags.
inline std::map<std::string, arp_row> proc_arp() {
    std::map<std::string, arp_row> rows;
    std::vector<std::string> lines = split_lines(read_file("/proc/net/arp"));
    for (size_t i = 1; i < lines.size(); i++) {
        std::istringstream in(lines[i]);
        std::string ip, type, flags, mask;
        arp_row r;
        in >> ip >> type >> flags >> r.hw_addr >> mask >> r.dev;
        r.hw_type = (unsigned)std::stoul(type, nullptr, 16);
        r.flags = (unsigned)std::stoul(flags, nullptr, 16);
        rows[ip] = r;
    }
    return rows;
}

// Parses a document with python's json module and prints, for each element of the
// top-level array, the values of the given members separated by "|" ("-" when absent;
// lists joined with ","), one line per element.
inline run_result json_members(const std::string &doc, const std::vector<std::string> &keys) {
    std::string script = "import json,sys\n"
                         "d=json.load(open(sys.argv[1]))\n"
                         "assert isinstance(d,list)\n"
                         "def v(x):\n"
                         "  if isinstance(x,list): return ','.join(str(e) for e in x)\n"
                         "  if isinstance(x,bool): return 'true' if x else 'false'\n"
                         "  if isinstance(x,dict): return json.dumps(x,sort_keys=True)\n"
                         "  return str(x)\n"
                         "for o in d:\n"
                         "  print('|'.join(v(o[k]) if k in o else '-' for k in sys.argv[2:]))\n";
    std::vector<std::string> argv = {"python3", "-c", script, write_temp_file(doc, ".json")};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return run_program("/usr/bin/python3", argv);
}

// A kernel test with the veth pair v0/v1 made by zn, both ends up.
class NeighVethKernel : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        if (IsSkipped())
            return;
        run_result r = run_zn({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
        ASSERT_EQ(r.status, 0) << r.err;
        // An address makes the kernel take the test's destinations for unicast neighbours
        // (without a route to them they would be broadcast ones).
        zn_ok({"address", "add", "10.0.0.100/8", "dev", "v0"});
        zn_ok({"link", "set", "v0", "up"});
        zn_ok({"link", "set", "v1", "up"});
    }

    // The entries zn lists for the selector words, as lines.
    std::vector<std::string> listed(std::vector<std::string> words) {
        std::vector<std::string> args = {"neigh", "show"};
        args.insert(args.end(), words.begin(), words.end());
        return split_lines(zn_ok(args));
    }
};

} // namespace neigh_test
