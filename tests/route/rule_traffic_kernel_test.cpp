// Policy routing with real packets: a rule sends the traffic of one source address
// through a second table, whose route leaves by another veth into another namespace.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "rule_support.h"

using namespace rule_test;

class RuleTrafficKernel : public KernelTest {};

namespace {

constexpr uint16_t port = 5555;

sockaddr_in ipv4(const char *addr, uint16_t p) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(p);
    inet_pton(AF_INET, addr, &sa.sin_addr);
    return sa;
}

// A UDP socket bound to addr:port inside the namespace nsfd (the test's own
// namespace again afterwards); -1 on failure.
int udp_receiver_in(int nsfd, const char *addr) {
    int self = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (self < 0 || setns(nsfd, CLONE_NEWNET) != 0)
        return -1;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = ipv4(addr, port);
    if (fd >= 0 && bind(fd, (sockaddr *)&sa, sizeof(sa)) != 0) {
        close(fd);
        fd = -1;
    }
    setns(self, CLONE_NEWNET);
    close(self);
    return fd;
}

// Sends one datagram to 10.50.0.1 from src (any source when null).
bool send_from(const char *src, const std::string &payload) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (src) {
        sockaddr_in sa = ipv4(src, 0);
        if (bind(fd, (sockaddr *)&sa, sizeof(sa)) != 0) {
            close(fd);
            return false;
        }
    }
    sockaddr_in to = ipv4("10.50.0.1", port);
    bool ok = sendto(fd, payload.data(), payload.size(), 0, (sockaddr *)&to, sizeof(to)) ==
              (ssize_t)payload.size();
    close(fd);
    return ok;
}

// The next datagram of fd within timeout_ms, or "" when none came.
std::string receive(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1)
        return "";
    char buf[256];
    ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    return n > 0 ? std::string(buf, (size_t)n) : "";
}

} // namespace

TEST_F(RuleTrafficKernel, SourceRuleSteersPacketsThroughAnotherTable) {
    other_netns pa, pb;
    ASSERT_GE(pa.fd(), 0);
    ASSERT_GE(pb.fd(), 0);
    zn_ok({"link", "add", "a0", "type", "veth", "peer", "name", "a1"});
    zn_ok({"link", "add", "b0", "type", "veth", "peer", "name", "b1"});
    zn_ok({"link", "set", "a1", "netns", std::to_string(pa.pid())});
    zn_ok({"link", "set", "b1", "netns", std::to_string(pb.pid())});
    zn_ok({"address", "add", "10.1.0.1/24", "dev", "a0"});
    zn_ok({"address", "add", "10.2.0.1/24", "dev", "b0"});
    zn_ok({"address", "add", "10.9.0.1/32", "dev", "lo"});
    for (const char *dev : {"lo", "a0", "b0"})
        zn_ok({"link", "set", dev, "up"});
    struct peer {
        const other_netns &ns;
        const char *dev;
        const char *addr;
    };
    for (const peer &p : {peer{pa, "a1", "10.1.0.2/24"}, peer{pb, "b1", "10.2.0.2/24"}}) {
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"address", "add", p.addr, "dev", p.dev},
              std::vector<std::string>{"address", "add", "10.50.0.1/32", "dev", "lo"},
              std::vector<std::string>{"link", "set", "lo", "up"},
              std::vector<std::string>{"link", "set", p.dev, "up"}}) {
            run_result r = p.ns.zn(args);
            ASSERT_EQ(r.status, 0) << joined(args) << r.err;
        }
    }
    ASSERT_EQ(add_ipv4_route(RT_TABLE_MAIN, "10.50.0.1", 32, "10.1.0.2", (int)if_nametoindex("a0")),
              0);
    ASSERT_EQ(add_ipv4_route(100, "10.50.0.1", 32, "10.2.0.2", (int)if_nametoindex("b0")), 0);

    int ra = udp_receiver_in(pa.fd(), "10.50.0.1");
    int rb = udp_receiver_in(pb.fd(), "10.50.0.1");
    ASSERT_GE(ra, 0);
    ASSERT_GE(rb, 0);

    // Without a rule both sources take the main table, towards the first namespace.
    ASSERT_TRUE(send_from("10.9.0.1", "before"));
    EXPECT_EQ(receive(ra, 3000), "before");

    zn_ok({"rule", "add", "from", "10.9.0.1", "lookup", "100", "pref", "1000"});
    ASSERT_TRUE(send_from("10.9.0.1", "by-rule"));
    EXPECT_EQ(receive(rb, 3000), "by-rule");
    // Any other source still goes the main way.
    ASSERT_TRUE(send_from(nullptr, "main"));
    EXPECT_EQ(receive(ra, 3000), "main");
    EXPECT_EQ(receive(rb, 0), "");

    zn_ok({"rule", "del", "from", "10.9.0.1", "lookup", "100"});
    ASSERT_TRUE(send_from("10.9.0.1", "after"));
    EXPECT_EQ(receive(ra, 3000), "after");
    EXPECT_EQ(receive(rb, 0), "");

    // A goto jumps over an unreachable rule to the lookup of the second table; without
    // the jump the source has no way out.
    zn_ok({"rule", "add", "from", "10.9.0.1", "goto", "700", "pref", "500"});
    zn_ok({"rule", "add", "from", "10.9.0.1", "unreachable", "pref", "600"});
    zn_ok({"rule", "add", "from", "10.9.0.1", "lookup", "100", "pref", "700"});
    ASSERT_TRUE(send_from("10.9.0.1", "jumped"));
    EXPECT_EQ(receive(rb, 3000), "jumped");
    zn_ok({"rule", "del", "pref", "500"});
    EXPECT_FALSE(send_from("10.9.0.1", "stopped"));
    EXPECT_EQ(receive(ra, 0) + receive(rb, 0), "");
    close(ra);
    close(rb);
}
