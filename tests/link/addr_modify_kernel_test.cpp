// "address add | change | replace | del" against the kernel: what zn lists, what the
// kernel shows under /proc/net, and traffic between two namespaces.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "addr_kernel_support.h"

using namespace addr_test;

class AddrModifyKernel : public VethKernel {};

namespace {

// The valid and preferred lifetimes in seconds from the listing line under the address.
bool lifetimes_of(const std::string &listing, const std::string &addr_line_start, long *valid,
                  long *preferred) {
    std::vector<std::string> lines = split_lines(listing);
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        if (lines[i].rfind(addr_line_start, 0) != 0)
            continue;
        const std::string &l = lines[i + 1];
        size_t at = l.find("valid_lft ");
        if (at == std::string::npos ||
            sscanf(l.c_str() + at, "valid_lft %ldsec preferred_lft %ldsec", valid, preferred) != 2)
            return false;
        return true;
    }
    return false;
}

std::string route_metric(const std::string &dest_hex) {
    for (const std::string &l : split_lines(read_file("/proc/net/route"))) {
        std::istringstream in(l);
        std::string iface, dest, gw, flags, refcnt, use, metric;
        in >> iface >> dest >> gw >> flags >> refcnt >> use >> metric;
        if (dest == dest_hex)
            return metric;
    }
    return "";
}

} // namespace

TEST_F(AddrModifyKernel, Ipv4WithEveryKeyword) {
    // Prefix routes exist only while the device is up.
    zn_ok({"link", "set", "v0", "up"});
    zn_ok({"address", "add", "10.0.0.1/24", "dev", "v0", "broadcast", "+", "label", "v0:a", "scope",
           "link", "valid_lft", "200", "preferred_lft", "100", "metric", "77"});
    std::string out = zn_ok({"address", "show", "dev", "v0"});
    EXPECT_NE(out.find("    inet 10.0.0.1/24 brd 10.0.0.255 scope link dynamic v0:a\n"),
              std::string::npos)
        << out;
    long valid = 0, preferred = 0;
    ASSERT_TRUE(lifetimes_of(out, "    inet 10.0.0.1/24", &valid, &preferred)) << out;
    EXPECT_LE(valid, 200);
    EXPECT_GT(valid, 100);
    EXPECT_LE(preferred, 100);
    EXPECT_GT(preferred, 0);

    EXPECT_TRUE(fib_trie_has("10.0.0.1", "/32 host LOCAL"));
    EXPECT_TRUE(fib_trie_has("10.0.0.0", "/24 link UNICAST"));
    // The prefix route carries the metric (/proc/net/route shows addresses little-endian).
    EXPECT_EQ(route_metric("0000000A"), "77");

    // A peer address: the local one is ours, the route goes to the peer's prefix.
    zn_ok({"address", "add", "10.2.0.1", "peer", "10.2.0.2/30", "dev", "v0"});
    out = zn_ok({"-4", "-o", "address", "show", "dev", "v0"});
    EXPECT_NE(out.find("inet 10.2.0.1 peer 10.2.0.2/30 scope global v0"), std::string::npos) << out;
    EXPECT_TRUE(fib_trie_has("10.2.0.1", "/32 host LOCAL"));
    EXPECT_TRUE(fib_trie_has("10.2.0.0", "/30 link UNICAST"));

    // noprefixroute: the address without its prefix route.
    zn_ok({"address", "add", "10.3.0.1/24", "dev", "v0", "noprefixroute"});
    EXPECT_TRUE(fib_trie_has("10.3.0.1", "/32 host LOCAL"));
    EXPECT_FALSE(fib_trie_has("10.3.0.0", "/24 link UNICAST"));
    out = zn_ok({"-o", "address", "show", "dev", "v0", "to", "10.3.0.1"});
    EXPECT_NE(out.find("inet 10.3.0.1/24 scope global noprefixroute v0"), std::string::npos) << out;
}

TEST_F(AddrModifyKernel, Ipv6WithFlagsAnycastAndLifetimes) {
    zn_ok({"link", "set", "v0", "up"});
    zn_ok({"address", "add", "2001:db8::1/64", "dev", "v0", "nodad", "home", "mngtmpaddr",
           "valid_lft", "300", "preferred_lft", "200", "metric", "99"});
    // preferred "forever" with a finite valid lifetime is refused; "forever" alone is not.
    run_result r = run_zn({"address", "add", "2001:db8::2/64", "dev", "v0", "nodad", "pref",
                           "forever", "valid_lft", "300"});
    EXPECT_EQ(r.err, "preferred_lft is greater than valid_lft\n");
    EXPECT_EQ(r.status, 1);
    zn_ok({"address", "add", "2001:db8::2/64", "dev", "v0", "nodad", "noprefixroute",
           "preferred_lft", "forever"});

    inet6_row row;
    ASSERT_TRUE(if_inet6_row("20010db8000000000000000000000001", &row));
    EXPECT_EQ(row.plen, 64u);
    EXPECT_EQ(row.dev, "v0");
    // nodad and home in the low flag byte; not permanent, since it has a lifetime.
    EXPECT_EQ(row.flags, 0x12u);
    ASSERT_TRUE(if_inet6_row("20010db8000000000000000000000002", &row));
    EXPECT_EQ(row.flags, 0x82u);

    std::string out = zn_ok({"-6", "address", "show", "dev", "v0"});
    EXPECT_NE(out.find("    inet6 2001:db8::1/64 scope global nodad home dynamic mngtmpaddr \n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("    inet6 2001:db8::2/64 scope global nodad noprefixroute \n"
                       "       valid_lft forever preferred_lft forever\n"),
              std::string::npos)
        << out;
    long valid = 0, preferred = 0;
    ASSERT_TRUE(lifetimes_of(out, "    inet6 2001:db8::1/64", &valid, &preferred)) << out;
    EXPECT_LE(valid, 300);
    EXPECT_GT(valid, 200);
    EXPECT_LE(preferred, 200);
    EXPECT_GT(preferred, 100);

    // The prefix route of ::1 carries metric 99 (0x63); ::2 has none of its own.
    std::string routes = read_file("/proc/net/ipv6_route");
    EXPECT_NE(routes.find("20010db8000000000000000000000000 40 00000000000000000000000000000000 "
                          "00 00000000000000000000000000000000 00000063"),
              std::string::npos)
        << routes;

    // The kernel accepts IFA_ANYCAST with an address but keeps nothing of it to show.
    zn_ok({"address", "add", "2001:db8:5::1/64", "dev", "v0", "nodad", "anycast", "2001:db8:5::"});
    ASSERT_TRUE(if_inet6_row("20010db8000500000000000000000001", &row));
    r = run_zn({"address", "add", "2001:db8:6::1/64", "dev", "v0", "anycast",
                "2001:db8:6::", "anycast", "2001:db8:6::1"});
    EXPECT_EQ(r.err, "Error: duplicate \"anycast\": \"2001:db8:6::1\" is the second value.\n");
    EXPECT_EQ(r.status, 255);

    // autojoin joins the multicast group: it shows in /proc/net/igmp6.
    zn_ok({"address", "add", "ff0e::4242/128", "dev", "v0", "autojoin"});
    EXPECT_NE(read_file("/proc/net/igmp6").find("ff0e0000000000000000000000004242"),
              std::string::npos);
}

TEST_F(AddrModifyKernel, LifetimesCountDown) {
    zn_ok({"address", "add", "10.0.0.1/24", "dev", "v0", "valid_lft", "1000", "preferred_lft",
           "500"});
    long v1 = 0, p1 = 0, v2 = 0, p2 = 0;
    ASSERT_TRUE(
        lifetimes_of(zn_ok({"address", "show", "dev", "v0"}), "    inet 10.0.0.1/24", &v1, &p1));
    sleep(2);
    ASSERT_TRUE(
        lifetimes_of(zn_ok({"address", "show", "dev", "v0"}), "    inet 10.0.0.1/24", &v2, &p2));
    EXPECT_LT(v2, v1);
    EXPECT_LT(p2, p1);
    EXPECT_EQ(v1 - v2, p1 - p2);
}

TEST_F(AddrModifyKernel, AddChangeReplaceSemantics) {
    zn_ok(
        {"address", "add", "10.0.0.1/24", "dev", "v0", "valid_lft", "100", "preferred_lft", "100"});
    // add refuses an existing address.
    run_result r = run_zn({"address", "add", "10.0.0.1/24", "dev", "v0"});
    EXPECT_EQ(without_kernel_text(r.err), "RTNETLINK answers: File exists\n");
    EXPECT_EQ(r.status, 2);

    // change updates it in place: lifetimes become forever.
    zn_ok({"address", "change", "10.0.0.1/24", "dev", "v0"});
    std::string out = zn_ok({"address", "show", "dev", "v0"});
    EXPECT_NE(out.find("    inet 10.0.0.1/24 scope global v0\n"
                       "       valid_lft forever preferred_lft forever\n"),
              std::string::npos)
        << out;

    // replace updates an existing address and creates a missing one ("chg" is change).
    zn_ok({"address", "replace", "10.0.0.1/24", "dev", "v0", "valid_lft", "50", "preferred_lft",
           "40"});
    zn_ok({"address", "replace", "10.0.0.2/24", "dev", "v0"});
    zn_ok({"address", "chg", "10.0.0.2/24", "dev", "v0", "valid_lft", "70", "preferred_lft", "60"});
    out = zn_ok({"address", "show", "dev", "v0"});
    long v = 0, p = 0;
    ASSERT_TRUE(lifetimes_of(out, "    inet 10.0.0.1/24", &v, &p)) << out;
    EXPECT_LE(v, 50);
    EXPECT_LE(p, 40);
    ASSERT_TRUE(lifetimes_of(out, "    inet 10.0.0.2/24", &v, &p)) << out;
    EXPECT_LE(v, 70);
    EXPECT_GT(v, 50);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + 2 * 2) << out;
}

TEST_F(AddrModifyKernel, BroadcastPlusAndMinus) {
    struct broadcast_case {
        const char *prefix, *mode, *expect_line;
    };
    const broadcast_case cases[] = {
        {"10.0.0.1/24", "+", "    inet 10.0.0.1/24 brd 10.0.0.255 scope global v0"},
        {"10.5.0.1/24", "-", "    inet 10.5.0.1/24 brd 10.5.0.0 scope global v0"},
        {"10.1.0.0/31", "+", "    inet 10.1.0.0/31 scope global v0"},
        {"10.4.0.1/32", "+", "    inet 10.4.0.1/32 scope global v0"},
        {"10.6.0.1/8", "+", "    inet 10.6.0.1/8 brd 10.255.255.255 scope global v0"},
    };
    zn_ok({"link", "set", "v0", "up"});
    for (const broadcast_case &c : cases) {
        zn_ok({"address", "add", c.prefix, "dev", "v0", "brd", c.mode});
        std::string out = zn_ok({"address", "show", "dev", "v0", "to", c.prefix});
        EXPECT_NE(out.find(std::string(c.expect_line) + "\n"), std::string::npos)
            << c.prefix << " " << c.mode << "\n"
            << out;
        zn_ok({"address", "del", c.prefix, "dev", "v0"});
    }
    // The kernel routes the given broadcast: "-" makes the network address one.
    zn_ok({"address", "add", "10.5.0.1/24", "dev", "v0", "b", "-"});
    EXPECT_TRUE(fib_trie_has("10.5.0.0", "/32 link BROADCAST"));
    // On /31 nothing is sent, so the other half of the pair stays a plain address.
    zn_ok({"address", "add", "10.1.0.0/31", "dev", "v0", "brd", "+"});
    EXPECT_FALSE(fib_trie_has("10.1.0.1", "/32 link BROADCAST"));
    EXPECT_TRUE(fib_trie_has("10.1.0.0", "/32 host LOCAL"));

    run_result r = run_zn({"address", "add", "2001:db8::1/64", "dev", "v0", "broadcast", "+"});
    EXPECT_EQ(r.err, "Broadcast can be set only for IPv4 addresses\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(AddrModifyKernel, DefaultScopes) {
    zn_ok({"address", "add", "127.0.0.2/8", "dev", "lo"});
    zn_ok({"address", "add", "10.1.1.1/8", "dev", "v0"});
    zn_ok({"address", "add", "192.0.2.2/24", "dev", "v0", "scope", "link"});
    zn_ok({"address", "add", "198.51.100.3/24", "dev", "v0", "scope", "17"});
    std::string out = zn_ok({"-4", "-o", "address", "show"});
    EXPECT_NE(out.find("inet 127.0.0.2/8 scope host lo"), std::string::npos) << out;
    EXPECT_NE(out.find("inet 10.1.1.1/8 scope global v0"), std::string::npos) << out;
    EXPECT_NE(out.find("inet 192.0.2.2/24 scope link v0"), std::string::npos) << out;
    EXPECT_NE(out.find("inet 198.51.100.3/24 scope 17 v0"), std::string::npos) << out;
}

TEST_F(AddrModifyKernel, DeleteWithAndWithoutPrefixLength) {
    zn_ok({"address", "add", "10.0.0.1/24", "dev", "v0"});
    zn_ok({"address", "add", "10.0.0.2/24", "dev", "v0"});
    zn_ok({"address", "add", "2001:db8::1/64", "dev", "v0", "nodad"});

    // No prefix length on IPv4: the kernel matches the local address alone.
    run_result r = run_zn({"address", "del", "10.0.0.2", "dev", "v0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "Warning: Executing wildcard deletion to stay compatible with old scripts.\n"
              "         Explicitly specify the prefix length (10.0.0.2/32) to avoid this warning.\n"
              "         This special behaviour is likely to disappear in further releases,\n"
              "         fix your scripts!\n");
    EXPECT_FALSE(fib_trie_has("10.0.0.2", "/32 host LOCAL"));
    EXPECT_TRUE(fib_trie_has("10.0.0.1", "/32 host LOCAL"));
    zn_ok({"address", "del", "10.0.0.1/24", "dev", "v0"});
    EXPECT_FALSE(fib_trie_has("10.0.0.1", "/32 host LOCAL"));

    // A wrong prefix length names another address, which does not exist.
    zn_ok({"address", "add", "10.0.0.3/24", "dev", "v0"});
    r = run_zn({"address", "delete", "10.0.0.3/25", "dev", "v0"});
    EXPECT_EQ(without_kernel_text(r.err), "RTNETLINK answers: Cannot assign requested address\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(fib_trie_has("10.0.0.3", "/32 host LOCAL"));

    zn_ok({"address", "d", "2001:db8::1/64", "dev", "v0"});
    inet6_row row;
    EXPECT_FALSE(if_inet6_row("20010db8000000000000000000000001", &row));
    EXPECT_EQ(zn_ok({"-o", "address", "show", "dev", "v0"}),
              "3: v0    inet 10.0.0.3/24 scope global v0\\       valid_lft forever preferred_lft "
              "forever\n");
}

namespace {

// A UDP socket bound in the namespace nsfd (the socket stays there after we return).
int udp_socket_in(int nsfd, int family, const sockaddr *addr, socklen_t len) {
    int self = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (self < 0 || setns(nsfd, CLONE_NEWNET) != 0)
        return -1;
    int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && bind(fd, addr, len) != 0) {
        close(fd);
        fd = -1;
    }
    setns(self, CLONE_NEWNET);
    close(self);
    timeval tv{10, 0}; // a guard against a lost datagram, not a measurement
    if (fd >= 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

std::string send_and_receive(int rx, int family, const sockaddr *to, socklen_t len) {
    int tx = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (tx < 0)
        return "socket failed";
    const char msg[] = "across the pair";
    std::string got;
    // Neighbour resolution may drop the first datagrams; a few tries suffice.
    for (int i = 0; i < 20 && got.empty(); i++) {
        sendto(tx, msg, sizeof(msg) - 1, 0, to, len);
        timeval tv{0, 500000};
        setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        char buf[64];
        ssize_t n = recv(rx, buf, sizeof(buf), 0);
        if (n > 0)
            got.assign(buf, n);
    }
    close(tx);
    return got;
}

} // namespace

TEST_F(AddrModifyKernel, TrafficCrossesBetweenNamespaces) {
    other_netns peer;
    ASSERT_GE(peer.fd(), 0);
    zn_ok({"link", "set", "v1", "netns", std::to_string(peer.pid())});
    zn_ok({"address", "add", "198.51.100.1/24", "dev", "v0"});
    zn_ok({"address", "add", "2001:db8:77::1/64", "dev", "v0", "nodad"});
    zn_ok({"link", "set", "v0", "up"});
    run_result r = peer.zn({"address", "add", "198.51.100.2/24", "dev", "v1"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = peer.zn({"address", "add", "2001:db8:77::2/64", "dev", "v1", "nodad"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = peer.zn({"link", "set", "v1", "up"});
    ASSERT_EQ(r.status, 0) << r.err;

    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_port = htons(40404);
    inet_pton(AF_INET, "198.51.100.2", &a4.sin_addr);
    int rx4 = udp_socket_in(peer.fd(), AF_INET, (sockaddr *)&a4, sizeof(a4));
    ASSERT_GE(rx4, 0) << strerror(errno);
    EXPECT_EQ(send_and_receive(rx4, AF_INET, (sockaddr *)&a4, sizeof(a4)), "across the pair");
    close(rx4);

    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(40406);
    inet_pton(AF_INET6, "2001:db8:77::2", &a6.sin6_addr);
    int rx6 = udp_socket_in(peer.fd(), AF_INET6, (sockaddr *)&a6, sizeof(a6));
    ASSERT_GE(rx6, 0) << strerror(errno);
    EXPECT_EQ(send_and_receive(rx6, AF_INET6, (sockaddr *)&a6, sizeof(a6)), "across the pair");
    close(rx6);

    // Once deleted on our side, the address no longer carries traffic out.
    zn_ok({"address", "del", "198.51.100.1/24", "dev", "v0"});
    rx4 = udp_socket_in(peer.fd(), AF_INET, (sockaddr *)&a4, sizeof(a4));
    ASSERT_GE(rx4, 0);
    int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_LT(sendto(tx, "x", 1, 0, (sockaddr *)&a4, sizeof(a4)), 0);
    EXPECT_EQ(errno, ENETUNREACH);
    close(tx);
    close(rx4);
}

// Short command words pick the first command they begin in the dispatch order; each
// row's outcome could come from that command alone.
TEST_F(AddrModifyKernel, CommandWordsTakeTheFirstCommandInOrder) {
    struct word_case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string add_exists = "RTNETLINK answers: File exists\n";
    const word_case cases[] = {
        {{"a", "10.0.0.1/24", "dev", "v0"}, 0, ""},
        {{"a", "10.0.0.1/24", "dev", "v0"}, 2, add_exists},
        // "r" is replace and "c", "ch" and "chg" are change: an existing address is no error.
        {{"r", "10.0.0.1/24", "dev", "v0"}, 0, ""},
        {{"c", "10.0.0.1/24", "dev", "v0"}, 0, ""},
        {{"ch", "10.0.0.1/24", "dev", "v0"}, 0, ""},
        {{"chg", "10.0.0.1/24", "dev", "v0"}, 0, ""},
        {{"chgx", "10.0.0.1/24", "dev", "v0"},
         255,
         "Command \"chgx\" is unknown, try \"zn address help\".\n"},
        {{"f"}, 1, "Flush requires arguments.\n"},
        {{"showd"}, 255, "Magic mismatch (0 elems, 0 magic)\n"},
        {{"res"}, 255, "Magic mismatch (0 elems, 0 magic)\n"},
        {{"d", "10.0.0.1/24", "dev", "v0"}, 0, ""},
        {{"d", "10.0.0.1/24", "dev", "v0"},
         2,
         "RTNETLINK answers: Cannot assign requested address\n"},
    };
    for (const word_case &c : cases) {
        std::vector<std::string> args{"address"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = run_zn(args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(without_kernel_text(r.err), c.err) << c.args[0];
    }

    // "s" is show, "sa" save and "res" restore (not replace): the saved address comes back.
    zn_ok({"address", "add", "10.0.0.7/24", "dev", "v0"});
    EXPECT_NE(zn_ok({"address", "s", "dev", "v0"}).find("    inet 10.0.0.7/24 "),
              std::string::npos);
    const std::string saved = zn_ok({"-4", "address", "sa"});
    zn_ok({"address", "del", "10.0.0.7/24", "dev", "v0"});
    EXPECT_TRUE(fib_trie_locals().empty());
    zn_ok({"address", "res"}, saved);
    EXPECT_EQ(fib_trie_locals(), std::set<std::string>{"10.0.0.7"});
}

// "remote" is "peer"; "v" and "p" are valid_lft and preferred_lft ("peer" is exact).
TEST_F(AddrModifyKernel, PeerAliasAndLifetimePrefixes) {
    zn_ok({"link", "set", "v0", "up"});
    zn_ok({"address", "add", "10.2.0.1", "remote", "10.2.0.2/30", "dev", "v0", "v", "100", "p",
           "50"});
    std::string out = zn_ok({"address", "show", "dev", "v0"});
    EXPECT_NE(out.find("    inet 10.2.0.1 peer 10.2.0.2/30 scope global dynamic v0\n"),
              std::string::npos)
        << out;
    long v = 0, p = 0;
    ASSERT_TRUE(lifetimes_of(out, "    inet 10.2.0.1 peer", &v, &p)) << out;
    EXPECT_LE(v, 100);
    EXPECT_GT(v, 50);
    EXPECT_LE(p, 50);
    // The kernel routes the peer's /30 (in /proc/net/route as a little-endian word).
    EXPECT_TRUE(fib_trie_has("10.2.0.1", "/32 host LOCAL"));
    EXPECT_EQ(route_metric("0000020A"), "0");
}
