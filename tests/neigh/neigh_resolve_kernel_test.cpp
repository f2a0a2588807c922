// Entries the kernel makes itself: a datagram sent across a veth pair into a second
// namespace makes the kernel resolve the peer (ARP for IPv4, neighbour discovery for
// IPv6), and zn shows the resulting entry in the state the kernel holds it in.
#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "neigh_support.h"

using namespace neigh_test;

namespace {

class NeighResolveKernel : public KernelTest {
protected:
    other_netns peer;
    std::string mac0, mac1;

    void SetUp() override {
        KernelTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_GE(peer.fd(), 0);
        zn_ok({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
        mac0 = read_sys("/sys/class/net/v0/address");
        mac1 = read_sys("/sys/class/net/v1/address");
        ASSERT_EQ(mac1.size(), 17u);
        zn_ok({"link", "set", "v1", "netns", std::to_string(peer.pid())});
        zn_ok({"address", "add", "10.7.0.1/24", "dev", "v0"});
        zn_ok({"address", "add", "2001:db8:7::1/64", "dev", "v0", "nodad"});
        zn_ok({"link", "set", "v0", "up"});
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"address", "add", "10.7.0.2/24", "dev", "v1"},
              std::vector<std::string>{"address", "add", "2001:db8:7::2/64", "dev", "v1", "nodad"},
              std::vector<std::string>{"link", "set", "v1", "up"}}) {
            run_result r = peer.zn(args);
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }

    static void send_datagram(int family, const std::string &to) {
        int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET) {
            auto *sin = (sockaddr_in *)&ss;
            sin->sin_family = AF_INET;
            sin->sin_port = htons(9);
            ASSERT_EQ(inet_pton(AF_INET, to.c_str(), &sin->sin_addr), 1);
            len = sizeof(*sin);
        } else {
            auto *sin6 = (sockaddr_in6 *)&ss;
            sin6->sin6_family = AF_INET6;
            sin6->sin6_port = htons(9);
            ASSERT_EQ(inet_pton(AF_INET6, to.c_str(), &sin6->sin6_addr), 1);
            len = sizeof(*sin6);
        }
        EXPECT_EQ(sendto(fd, "x", 1, 0, (sockaddr *)&ss, len), 1) << strerror(errno);
        close(fd);
    }

    // Polls zn's listing (bounded) until it holds a line for dst, and returns that line.
    static std::string wait_for_entry(const std::vector<std::string> &args, const std::string &dst,
                                      const std::string &state) {
        std::string last;
        for (int i = 0; i < 400; i++) {
            for (const std::string &l : split_lines(zn_ok(args))) {
                if (l.rfind(dst + " ", 0) == 0) {
                    last = l;
                    if (l.ends_with(" " + state))
                        return l;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return last;
    }
};

TEST_F(NeighResolveKernel, ArpResolutionOfADatagramsDestination) {
    EXPECT_EQ(zn_ok({"-4", "neigh", "show", "dev", "v0"}), "");
    send_datagram(AF_INET, "10.7.0.2");
    EXPECT_EQ(wait_for_entry({"-4", "neigh", "show", "dev", "v0"}, "10.7.0.2", "REACHABLE"),
              "10.7.0.2 lladdr " + mac1 + " REACHABLE");
    // The kernel's own view agrees: a complete entry with the peer's address.
    auto arp = proc_arp();
    ASSERT_EQ(arp.count("10.7.0.2"), 1u);
    EXPECT_EQ(arp["10.7.0.2"].hw_addr, mac1);
    EXPECT_EQ(arp["10.7.0.2"].flags, 0x2u);
    EXPECT_EQ(arp["10.7.0.2"].dev, "v0");

    // The peer learnt the sender from the request it answered.
    run_result r = peer.zn({"-4", "neigh", "show"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("10.7.0.1 dev v1 lladdr " + mac0 + " ", 0), 0u) << r.out;
}

TEST_F(NeighResolveKernel, NeighbourDiscoveryOfADatagramsDestination) {
    send_datagram(AF_INET6, "2001:db8:7::2");
    EXPECT_EQ(wait_for_entry({"-6", "neigh", "show", "dev", "v0"}, "2001:db8:7::2", "REACHABLE"),
              "2001:db8:7::2 lladdr " + mac1 + " REACHABLE");
    // The same entry with statistics: one resolution took probes, and JSON says the same.
    run_result r = run_zn({"-json", "-6", "neigh", "show", "dev", "v0", "to", "2001:db8:7::2"});
    ASSERT_EQ(r.status, 0) << r.err;
    run_result p = json_members(r.out, {"dst", "lladdr", "state"});
    EXPECT_EQ(p.out, "2001:db8:7::2|" + mac1 + "|REACHABLE\n") << p.err << r.out;
}

} // namespace
