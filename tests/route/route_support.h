// Helpers of the route tests: running zn, veth pairs, and independent readers of the
// kernel's route tables under /proc/net.
#pragma once

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/netns.h"
#include "support/run.h"

namespace route_test {

inline std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::string joined(const std::vector<std::string> &args) {
    std::string cmd;
    for (const std::string &a : args)
        cmd += a + " ";
    return cmd;
}

// Runs zn and expects it to succeed silently on standard error; gives standard output.
inline std::string zn_ok(const std::vector<std::string> &args, std::string_view input = {}) {
    run_result r = run_zn(args, input);
    EXPECT_EQ(r.status, 0) << joined(args) << "\n" << r.err;
    EXPECT_EQ(r.err, "") << joined(args);
    return r.out;
}

// Runs a batch of zn lines (one process); expects success.
inline void zn_batch(const std::string &lines) {
    run_result r = run_zn({"-batch", write_temp_file(lines)});
    ASSERT_EQ(r.status, 0) << r.err;
}

// One row of /proc/net/route, with addresses as dotted quads.
struct proc_route {
    std::string dev, dst, gateway, mask;
    unsigned flags = 0, metric = 0, mtu = 0, window = 0, irtt = 0;
};

inline std::string hex_to_dotted(const std::string &hex) {
    unsigned v = (unsigned)std::stoul(hex, nullptr, 16);
    // The file shows the address as a host-order number of network-order bytes.
    return std::to_string(v & 0xff) + "." + std::to_string((v >> 8) & 0xff) + "." +
           std::to_string((v >> 16) & 0xff) + "." + std::to_string(v >> 24);
}

inline std::vector<proc_route> proc_net_route() {
    std::vector<proc_route> rows;
    std::vector<std::string> lines = split_lines(read_file("/proc/net/route"));
    for (size_t i = 1; i < lines.size(); i++) {
        std::istringstream in(lines[i]);
        proc_route r;
        std::string dst, gw, mask, refcnt, use;
        in >> r.dev >> dst >> gw >> std::hex >> r.flags >> std::dec >> refcnt >> use >> r.metric >>
            mask >> r.mtu >> r.window >> r.irtt;
        r.dst = hex_to_dotted(dst);
        r.gateway = hex_to_dotted(gw);
        r.mask = hex_to_dotted(mask);
        rows.push_back(r);
    }
    return rows;
}

// A copy of the first row for dst, so that it outlives the rows it came from.
inline std::optional<proc_route> find_proc_route(const std::vector<proc_route> &rows,
                                                 const std::string &dst) {
    for (const proc_route &r : rows)
        if (r.dst == dst)
            return r;
    return std::nullopt;
}

// One row of /proc/net/ipv6_route (main and other tables alike).
struct proc_route6 {
    std::string dst, src, next_hop, dev;
    unsigned dst_len = 0, src_len = 0, metric = 0, flags = 0;
};

inline std::string hex_to_ipv6(const std::string &hex) {
    std::string out;
    for (int i = 0; i < 8; i++) {
        if (i)
            out += ":";
        out += hex.substr(4 * i, 4);
    }
    return out;
}

inline std::vector<proc_route6> proc_net_ipv6_route() {
    std::vector<proc_route6> rows;
    for (const std::string &line : split_lines(read_file("/proc/net/ipv6_route"))) {
        std::istringstream in(line);
        proc_route6 r;
        std::string dst, src, nh, refcnt, use;
        in >> dst >> std::hex >> r.dst_len >> src >> r.src_len >> nh >> r.metric >> refcnt >> use >>
            r.flags >> r.dev;
        r.dst = hex_to_ipv6(dst);
        r.src = hex_to_ipv6(src);
        r.next_hop = hex_to_ipv6(nh);
        rows.push_back(r);
    }
    return rows;
}

// A kernel test with two veth pairs made by zn, v0/v1 and v2/v3, the near ends up and
// addressed: v0 10.1.0.1/24 and 2001:db8:1::1/64, v2 10.2.0.1/24 and 2001:db8:2::1/64.
class RouteVethKernel : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        if (IsSkipped())
            return;
        zn_batch("link add v0 type veth peer name v1\n"
                 "link add v2 type veth peer name v3\n"
                 "link set lo up\n"
                 "link set v0 up\nlink set v1 up\nlink set v2 up\nlink set v3 up\n"
                 "address add 10.1.0.1/24 dev v0\n"
                 "address add 10.2.0.1/24 dev v2\n"
                 "address add 2001:db8:1::1/64 dev v0 nodad\n"
                 "address add 2001:db8:2::1/64 dev v2 nodad\n");
    }
};

// Runs python3 on a JSON document: the script gets it as d and prints what it finds.
inline std::string json_eval(const std::string &doc, const std::string &script) {
    std::string prog = "import json,sys\nd=json.load(sys.stdin)\n" + script;
    run_result r = run_program("/usr/bin/python3", {"python3", "-c", prog}, doc);
    EXPECT_EQ(r.status, 0) << r.err << doc;
    return r.out;
}

} // namespace route_test
