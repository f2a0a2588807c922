// Kernel tests of the kinds: running zn, and a UDP datagram carried between two
// network namespaces (the proof that a bridge or a tunnel forwards).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "link/kinds_support.h"
#include "support/netns.h"

namespace kinds_test {

using namespace linkcfg_test;

class KindKernel : public KernelTest {
protected:
    std::string ok(const std::vector<std::string> &args) {
        run_result r = run_zn(args);
        EXPECT_EQ(r.status, 0) << "zn " << testing::PrintToString(args) << ": " << r.err;
        return r.out;
    }
    static void ok_in(const other_netns &ns, const std::vector<std::string> &args) {
        run_result r = ns.zn(args);
        EXPECT_EQ(r.status, 0) << "zn " << testing::PrintToString(args) << ": " << r.err;
    }
    static std::string sys(const std::string &dev, const std::string &attr) {
        return read_sys("/sys/class/net/" + dev + "/" + attr);
    }
    // One value of the JSON record of dev (zn -json -d link show dev DEV).
    std::string shown(const std::string &dev, const std::string &expr) {
        return json_eval(ok({"-json", "-d", "link", "show", "dev", dev}), expr);
    }
    // The details line of the kind (the third line of zn -d link show dev DEV).
    std::string details(const std::string &dev) {
        std::string out = ok({"-d", "link", "show", "dev", dev});
        size_t first = out.find('\n');
        size_t second = first == std::string::npos ? first : out.find('\n', first + 1);
        if (second == std::string::npos)
            return "";
        size_t end = out.find('\n', second + 1);
        return out.substr(second + 1, end == std::string::npos ? end : end - second - 1);
    }
};

// A UDP socket in the namespace nsfd (-1: this one), bound to addr when given.
inline int udp_socket_in(int nsfd, const sockaddr_in *bind_to) {
    int self = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (self < 0)
        return -1;
    if (nsfd >= 0 && setns(nsfd, CLONE_NEWNET) != 0) {
        close(self);
        return -1;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && bind_to && bind(fd, (const sockaddr *)bind_to, sizeof(*bind_to)) != 0) {
        close(fd);
        fd = -1;
    }
    if (nsfd >= 0)
        setns(self, CLONE_NEWNET);
    close(self);
    return fd;
}

// Sends a datagram from namespace from_ns to to_addr:port in namespace to_ns until one
// arrives (neighbour resolution may drop the first), at most about five seconds.
inline std::string datagram_across(int from_ns, int to_ns, const char *to_addr, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, to_addr, &to.sin_addr);
    int rx = udp_socket_in(to_ns, &to);
    int tx = udp_socket_in(from_ns, nullptr);
    std::string got;
    if (rx >= 0 && tx >= 0) {
        timeval tv{0, 250000};
        setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        const char msg[] = "through the kind";
        for (int i = 0; i < 20 && got.empty(); i++) {
            sendto(tx, msg, sizeof(msg) - 1, 0, (const sockaddr *)&to, sizeof(to));
            char buf[64];
            ssize_t n = recv(rx, buf, sizeof(buf), 0);
            if (n > 0)
                got.assign(buf, (size_t)n);
        }
    }
    if (rx >= 0)
        close(rx);
    if (tx >= 0)
        close(tx);
    return got;
}

} // namespace kinds_test
