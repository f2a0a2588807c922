// "zn token" against the kernel: tokens set on a veth and read back, deleted, and
// refused where the kernel has none (loopback, links without ARP).
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "rule_support.h"

using namespace rule_test;

class TokenKernel : public KernelTest {};

namespace {

std::vector<std::string> sorted_lines(const std::string &text) {
    std::vector<std::string> v = split_lines(text);
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST_F(TokenKernel, SetReadBackAndDelete) {
    zn_ok({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    // Loopback has no token line.
    EXPECT_EQ(sorted_lines(zn_ok({"token"})),
              (std::vector<std::string>{"token :: dev v0", "token :: dev v1"}));

    zn_ok({"token", "set", "::1a:2b:3c:4d", "dev", "v0"});
    EXPECT_EQ(zn_ok({"token", "get", "dev", "v0"}), "token ::1a:2b:3c:4d dev v0\n");
    EXPECT_EQ(zn_ok({"token", "list", "dev", "v1"}), "token :: dev v1\n");
    // The first token and the first device count; later ones are ignored.
    zn_ok({"token", "add", "::5/64", "::6", "dev", "v1", "dev", "v0"});
    EXPECT_EQ(sorted_lines(zn_ok({"token", "show"})),
              (std::vector<std::string>{"token ::1a:2b:3c:4d dev v0", "token ::5 dev v1"}));

    run_result j = run_zn({"-json", "token", "list", "dev", "v0"});
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_EQ(canonical_json(j.out), "{\"dev\": \"v0\", \"token\": \"::1a:2b:3c:4d\"}\n");

    zn_ok({"token", "del", "dev", "v0"});
    EXPECT_EQ(zn_ok({"token", "get", "dev", "v0"}), "token :: dev v0\n");
    EXPECT_EQ(zn_ok({"token", "get", "dev", "v1"}), "token ::5 dev v1\n");
}

TEST_F(TokenKernel, RefusedOnLoopbackAndWithoutArp) {
    run_result r = run_zn({"token", "set", "::1", "dev", "lo"});
    EXPECT_EQ(without_kernel_text(r.err), "RTNETLINK answers: Invalid argument\n");
    EXPECT_EQ(r.status, 2);

    zn_ok({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    zn_ok({"link", "set", "v1", "arp", "off"});
    r = run_zn({"token", "set", "::1", "dev", "v1"});
    EXPECT_EQ(without_kernel_text(r.err), "RTNETLINK answers: Invalid argument\n");
    EXPECT_EQ(r.status, 2);
    // A link without ARP is left out of the listing.
    EXPECT_EQ(zn_ok({"token"}), "token :: dev v0\n");
    EXPECT_EQ(zn_ok({"token", "list", "dev", "v1"}), "");
}
