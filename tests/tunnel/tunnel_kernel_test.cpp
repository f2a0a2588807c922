// zn tunnel against the kernel's ioctl tunnels in a private namespace: tunnels read back
// through zn's listing, /sys/class/net and the link listing, and a datagram sent through
// an ipip tunnel between two namespaces. Kinds this kernel lacks are skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/netns.h"
#include "tunnel/tunnel_support.h"

using namespace tunnel_test;

namespace {

// ok runs zn and returns its stdout. sys and exists look at /sys/class/net for one device.
class TunnelKernel : public KernelTest {
protected:
    // A failing command records a test failure with its stderr, but the test goes on with whatever
    // was printed.
    std::string ok(const std::vector<std::string> &args) {
        run_result r = run_zn(args);
        EXPECT_EQ(r.status, 0) << "zn " << testing::PrintToString(args) << ": " << r.err;
        return r.out;
    }
    static std::string sys(const std::string &dev, const std::string &attr) {
        return read_sys("/sys/class/net/" + dev + "/" + attr);
    }
    static bool exists(const std::string &dev) {
        return access(("/sys/class/net/" + dev).c_str(), F_OK) == 0;
    }
    // Whether the kernel runs ioctl tunnels of this link kind here, with the base device
    // the tunnel command sends its requests to. A kernel that gives new namespaces no
    // fallback devices (fb_tunnels_only_for_init_net) accepts the same requests on any
    // device of the kind: one is made under the base device's name.
    bool has_base(const std::string &kind, const std::string &base) {
        if (exists(base))
            return true;
        // Without the link kind nothing can be made, and the caller skips. Otherwise the device is
        // created; ok records a failure if that is refused, and the final check reports whether
        // the device now exists.
        if (!kernel_has_link_kind(kind))
            return false;
        if (!exists(base))
            ok({"link", "add", base, "type", kind});
        return exists(base);
    }
    // The expression is evaluated over the parsed JSON of the detailed link listing, which the
    // expressions name d.
    std::string link_json(const std::string &dev, const std::string &expr) {
        return json_eval(ok({"-json", "-d", "link", "show", "dev", dev}), expr);
    }
};

// kind and base must be string literals, since they are joined into the skip message by literal
// concatenation. GTEST_SKIP returns from the test body, so nothing after the macro runs. The
// do/while makes the macro one statement.
#define SKIP_UNLESS_BASE(kind, base)                                                               \
    do {                                                                                           \
        if (!has_base(kind, base))                                                                 \
            GTEST_SKIP() << "kernel has no \"" kind "\" tunnels (no " base " device)";             \
    } while (0)

TEST_F(TunnelKernel, Ipv4ModesAddedShownChangedDeleted) {
    SKIP_UNLESS_BASE("ipip", "tunl0");
    // The veth pair gives the tunnel a physical device for dev v0.
    ok({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});

    ok({"tunnel", "add", "t1", "mode", "ipip", "remote", "192.0.2.2", "local", "192.0.2.1", "ttl",
        "32", "tos", "0x10", "dev", "v0"});
    EXPECT_EQ(ok({"tunnel", "show", "t1"}),
              "t1: ip/ip remote 192.0.2.2 local 192.0.2.1 dev v0 ttl 32 tos 0x10 \n");
    EXPECT_EQ(sys("t1", "type"), "768");
    EXPECT_EQ(sys("t1", "address"), "c0:00:02:01");
    EXPECT_EQ(sys("t1", "broadcast"), "c0:00:02:02");
    // dev v0 ties the tunnel to v0, so iflink holds v0's index.
    EXPECT_EQ(sys("t1", "iflink"), sys("v0", "ifindex"));
    EXPECT_EQ(link_json("t1", "d[0]['link_type'], d[0]['linkinfo']['info_kind']"), "ipip ipip");
    EXPECT_EQ(json_eval(ok({"-json", "tunnel", "show", "t1"}),
                        "[(o['ifname'], o['proto'], o['remote'], o['local'], o['dev'], o['ttl'], "
                        "o['tos']) for o in d]"),
              "[('t1', 'ip', '192.0.2.2', '192.0.2.1', 'v0', 32, '0x10')]");

    // A change naming the tunnel first keeps what it does not name.
    ok({"tunnel", "change", "t1", "remote", "192.0.2.9"});
    EXPECT_EQ(ok({"tunnel", "show", "t1"}),
              "t1: ip/ip remote 192.0.2.9 local 192.0.2.1 dev v0 ttl 32 tos 0x10 \n");
    // The broadcast file follows the new remote: the last byte 9 becomes 09.
    EXPECT_EQ(sys("t1", "broadcast"), "c0:00:02:09");

    // The listing finds it among the other devices; filters select.
    std::string all = ok({"tunnel", "show"});
    EXPECT_NE(all.find("t1: ip/ip remote 192.0.2.9"), std::string::npos) << all;
    // The listing also includes the base device tunl0, with any addresses and TTL inherit.
    EXPECT_NE(all.find("tunl0: ip/ip remote any local any ttl inherit"), std::string::npos) << all;
    EXPECT_EQ(ok({"tunnel", "show", "remote", "192.0.2.9"}),
              "t1: ip/ip remote 192.0.2.9 local 192.0.2.1 dev v0 ttl 32 tos 0x10 \n");
    // A filter that matches nothing prints nothing and still exits 0, which ok checks.
    EXPECT_EQ(ok({"tunnel", "show", "local", "198.51.100.1"}), "");

    ok({"tunnel", "del", "t1"});
    EXPECT_FALSE(exists("t1"));
    // mode ipip is given because the name t1 alone yields no mode. The failed get reports the
    // kernel's errno text, with status 1.
    run_result r = run_zn({"tunnel", "show", "t1", "mode", "ipip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "get tunnel \"t1\" failed: No such device\n");
    r = run_zn({"tunnel", "del", "t1", "mode", "ipip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "delete tunnel \"t1\" failed: No such device\n");
}

TEST_F(TunnelKernel, GreWithKeysAndChecksums) {
    SKIP_UNLESS_BASE("gre", "gre0");
    // Mode from the name, created through gre0.
    ok({"tunnel", "add", "gre5", "remote", "192.0.2.2", "local", "192.0.2.1", "ikey", "5", "okey",
        "1.2.3.4", "iseq", "ocsum", "ttl", "64"});
    EXPECT_EQ(ok({"tunnel", "show", "gre5"}),
              "gre5: gre/ip remote 192.0.2.2 local 192.0.2.1 ttl 64 ikey 5 okey 16909060\n"
              "  Drop packets out of sequence.\n"
              "  Checksum output packets.\n");
    EXPECT_EQ(sys("gre5", "type"), "778");
    EXPECT_EQ(link_json("gre5", "d[0]['linkinfo']['info_kind']"), "gre");

    // A multicast remote with a local address gives both keys the group.
    ok({"tunnel", "add", "gm", "mode", "gre", "remote", "239.1.1.1", "local", "192.0.2.1"});
    EXPECT_EQ(ok({"tunnel", "show", "gm"}),
              "gm: gre/ip remote 239.1.1.1 local 192.0.2.1 ttl inherit key 4009820417\n");

    // A change whose name comes later is built from its words alone.
    ok({"tunnel", "change", "remote", "192.0.2.3", "local", "192.0.2.1", "mode", "gre", "gre5"});
    // Nothing of the old gre5 survives that the words do not name: the keys, the sequence and
    // checksum flags and TTL 64 are gone.
    EXPECT_EQ(ok({"tunnel", "show", "gre5"}),
              "gre5: gre/ip remote 192.0.2.3 local 192.0.2.1 ttl inherit\n");
    ok({"tunnel", "del", "gre5"});
    EXPECT_FALSE(exists("gre5"));
}

TEST_F(TunnelKernel, VtiTakesKeys) {
    SKIP_UNLESS_BASE("vti", "ip_vti0");
    // vti takes keys where ipip refuses them. key sets both directions, so it shows as a single
    // key.
    ok({"tunnel", "add", "vt1", "mode", "vti", "remote", "192.0.2.2", "local", "192.0.2.1", "key",
        "7"});
    EXPECT_EQ(ok({"tunnel", "show", "vt1"}),
              "vt1: ip/ip remote 192.0.2.2 local 192.0.2.1 ttl inherit key 7\n");
    EXPECT_EQ(link_json("vt1", "d[0]['linkinfo']['info_kind']"), "vti");
    ok({"tunnel", "del", "vt1"});
    EXPECT_FALSE(exists("vt1"));
}

TEST_F(TunnelKernel, IsatapPotentialRouters) {
    SKIP_UNLESS_BASE("sit", "sit0");
    ok({"tunnel", "add", "is0", "mode", "isatap", "local", "192.0.2.1"});
    EXPECT_EQ(sys("is0", "type"), "776");
    ok({"tunnel", "prl", "prl-default", "192.0.2.10", "dev", "is0"});
    ok({"tunnel", "prl", "prl-nodefault", "192.0.2.11", "dev", "is0"});
    // Entries added with prl-default print as pdr, those added with prl-nodefault as pr. rfind at
    // position 0 tests that the output starts with the text.
    std::string shown = ok({"tunnel", "show", "is0"});
    EXPECT_EQ(shown.rfind("is0: ipv6/ip remote any local 192.0.2.1", 0), 0u) << shown;
    EXPECT_NE(shown.find(" pdr 192.0.2.10 "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" pr 192.0.2.11 "), std::string::npos) << shown;

    ok({"tunnel", "prl", "prl-delete", "192.0.2.10", "dev", "is0"});
    shown = ok({"tunnel", "show", "is0"});
    EXPECT_EQ(shown.find("192.0.2.10"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" pr 192.0.2.11 "), std::string::npos) << shown;

    // Deleting an address that is not in the list fails in the kernel. zn prints the device, the
    // ioctl request in hex and the errno text, and exits with status 1.
    run_result r = run_zn({"tunnel", "prl", "prl-delete", "192.0.2.99", "dev", "is0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "is0: ioctl 89f6 failed: No such device or address\n");
}

TEST_F(TunnelKernel, SixRdPrefixSetAndReset) {
    SKIP_UNLESS_BASE("sit", "sit0");
    ok({"tunnel", "add", "sit1", "mode", "sit", "local", "192.0.2.1"});
    // A fresh sit tunnel already reports 6rd-prefix 2002::/16, and 6rd-reset brings that back
    // after the prefixes set below.
    EXPECT_EQ(ok({"tunnel", "show", "sit1"}),
              "sit1: ipv6/ip remote any local 192.0.2.1 ttl inherit 6rd-prefix 2002::/16\n");
    ok({"tunnel", "6rd", "dev", "sit1", "6rd-prefix", "2001:db8::/32", "6rd-relay_prefix",
        "192.0.0.0/8"});
    EXPECT_EQ(ok({"tunnel", "show", "sit1"}),
              "sit1: ipv6/ip remote any local 192.0.2.1 ttl inherit 6rd-prefix 2001:db8::/32 "
              "6rd-relay_prefix 192.0.0.0/8\n");
    ok({"tunnel", "6rd", "dev", "sit1", "6rd-reset"});
    EXPECT_EQ(ok({"tunnel", "show", "sit1"}),
              "sit1: ipv6/ip remote any local 192.0.2.1 ttl inherit 6rd-prefix 2002::/16\n");
}

TEST_F(TunnelKernel, Ipv6ModesAddedShownDeleted) {
    SKIP_UNLESS_BASE("ip6tnl", "ip6tnl0");
    // A plain tunnel command with the ip6ip6 mode reaches the IPv6 parser.
    ok({"tunnel", "add", "t6", "mode", "ip6ip6", "remote", "2001:db8::2", "local", "2001:db8::1",
        "hoplimit", "9", "tclass", "0x20", "flowlabel", "0x123", "encaplimit", "none"});
    EXPECT_EQ(ok({"-f", "inet6", "tunnel", "show", "t6"}),
              "t6: ipv6/ipv6 remote 2001:db8::2 local 2001:db8::1 encaplimit none hoplimit 9 "
              "tclass 0x20 flowlabel 0x00123 (flowinfo 0x02000123)\n");
    EXPECT_EQ(sys("t6", "type"), "769");
    EXPECT_EQ(link_json("t6", "d[0]['linkinfo']['info_kind']"), "ip6tnl");

    // -6 and -f inet6 select the same IPv6 command. With -s a statistics block follows the tunnel
    // line, so only the start of that line is compared.
    ok({"-6", "tunnel", "change", "t6", "hoplimit", "10"});
    std::string listed = ok({"-s", "-f", "inet6", "tunnel", "show", "t6"});
    EXPECT_EQ(listed.rfind("t6: ipv6/ipv6 remote 2001:db8::2 local 2001:db8::1 encaplimit none "
                           "hoplimit 10 ",
                           0),
              0u)
        << listed;
    EXPECT_NE(listed.find("\nRX: Packets    Bytes        Errors CsumErrs OutOfSeq Mcasts\n"),
              std::string::npos)
        << listed;

    ok({"-f", "inet6", "tunnel", "del", "t6"});
    EXPECT_FALSE(exists("t6"));
    run_result r = run_zn({"-f", "inet6", "tunnel", "show", "t6"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "get tunnel \"t6\" failed: No such device\n");
}

TEST_F(TunnelKernel, Ip6greAndVti6) {
    SKIP_UNLESS_BASE("ip6gre", "ip6gre0");
    ok({"-6", "tunnel", "add", "g6", "mode", "ip6gre", "remote", "2001:db8::2", "local",
        "2001:db8::1", "key", "9", "seq"});
    // The defaults of an IPv6 add show here: encaplimit 4, hoplimit 64, and zero tclass and flow
    // label. seq sets both directions, hence two lines.
    EXPECT_EQ(ok({"-6", "tunnel", "show", "g6"}),
              "g6: gre/ipv6 remote 2001:db8::2 local 2001:db8::1 encaplimit 4 hoplimit 64 "
              "tclass 0x00 flowlabel 0x00000 (flowinfo 0x00000000) key 9\n"
              "  Drop packets out of sequence.\n"
              "  Sequence packets on output.\n");
    EXPECT_EQ(sys("g6", "type"), "823");
    ok({"-6", "tunnel", "del", "g6", "mode", "ip6gre"});
    EXPECT_FALSE(exists("g6"));

    // Only the vti6 half is skipped, after the ip6gre half has passed.
    if (!has_base("vti6", "ip6_vti0"))
        GTEST_SKIP() << "kernel has no \"vti6\" tunnels (no ip6_vti0 device)";
    ok({"tunnel", "add", "v6", "mode", "vti6", "remote", "2001:db8::2", "local", "2001:db8::1"});
    EXPECT_EQ(link_json("v6", "d[0]['linkinfo']['info_kind']"), "vti6");
    ok({"-6", "tunnel", "del", "v6", "mode", "vti6"});
    EXPECT_FALSE(exists("v6"));
}

TEST_F(TunnelKernel, DatagramThroughIpipBetweenNamespaces) {
    SKIP_UNLESS_BASE("ipip", "tunl0");
    other_netns peer;
    ASSERT_GE(peer.fd(), 0);
    auto peer_ok = [&](const std::vector<std::string> &args) {
        run_result r = peer.zn(args);
        EXPECT_EQ(r.status, 0) << "zn (peer) " << testing::PrintToString(args) << ": " << r.err;
    };
    ok({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    // The pid of a process in the peer namespace names that namespace as v1's destination.
    ok({"link", "set", "v1", "netns", std::to_string(peer.pid())});
    ok({"address", "add", "10.9.0.1/24", "dev", "v0"});
    ok({"link", "set", "v0", "up"});
    peer_ok({"address", "add", "10.9.0.2/24", "dev", "v1"});
    peer_ok({"link", "set", "v1", "up"});

    ok({"tunnel", "add", "t1", "mode", "ipip", "remote", "10.9.0.2", "local", "10.9.0.1"});
    ok({"address", "add", "192.168.77.1/30", "dev", "t1"});
    ok({"link", "set", "t1", "up"});
    // The peer namespace may lack tunl0 just as this one may, so it is made there before the
    // peer's tunnel add.
    if (peer.zn({"link", "show", "dev", "tunl0"}).status != 0)
        peer_ok({"link", "add", "tunl0", "type", "ipip"}); // as has_base does here
    peer_ok({"tunnel", "add", "t1", "mode", "ipip", "remote", "10.9.0.1", "local", "10.9.0.2"});
    peer_ok({"address", "add", "192.168.77.2/30", "dev", "t1"});
    peer_ok({"link", "set", "t1", "up"});

    // The receiving socket belongs to the peer's namespace.
    int self = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(self, 0);
    ASSERT_EQ(setns(peer.fd(), CLONE_NEWNET), 0);
    int rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(setns(self, CLONE_NEWNET), 0);
    close(self);
    ASSERT_GE(rx, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(5555);
    at.sin_addr.s_addr = inet_addr("192.168.77.2");
    ASSERT_EQ(bind(rx, (sockaddr *)&at, sizeof(at)), 0) << strerror(errno);

    int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(tx, 0);
    // sizeof counts the terminating zero, so the received bytes compare as a string and n must
    // equal the full size.
    const char msg[] = "through the tunnel";
    // The first datagram may wait for neighbour resolution on the veth: resend until one
    // arrives, boundedly.
    char buf[64] = {};
    sockaddr_in from{};
    ssize_t n = -1;
    // At most 50 sends with a 100 ms wait each, about five seconds in all. n stays -1 until a
    // datagram has been read.
    for (int i = 0; i < 50 && n < 0; i++) {
        ASSERT_EQ(sendto(tx, msg, sizeof(msg), 0, (sockaddr *)&at, sizeof(at)),
                  (ssize_t)sizeof(msg));
        pollfd pfd{rx, POLLIN, 0};
        if (poll(&pfd, 1, 100) == 1) {
            socklen_t fl = sizeof(from);
            n = recvfrom(rx, buf, sizeof(buf), 0, (sockaddr *)&from, &fl);
        }
    }
    close(tx);
    close(rx);
    ASSERT_EQ(n, (ssize_t)sizeof(msg));
    EXPECT_STREQ(buf, msg);
    // The source is this side's tunnel address, chosen by the route through t1.
    EXPECT_EQ(from.sin_addr.s_addr, inet_addr("192.168.77.1"));

    // The tunnel counted what it carried.
    std::string stats = ok({"-s", "tunnel", "show", "t1"});
    // The TX header followed by a newline and four spaces means a row of counters was printed. The
    // second check fails if that row starts with 0, that is, if no packet was counted.
    EXPECT_NE(stats.find("TX: Packets    Bytes        Errors DeadLoop NoRoute  NoBufs\n    "),
              std::string::npos)
        << stats;
    EXPECT_EQ(stats.find("TX: Packets    Bytes        Errors DeadLoop NoRoute  NoBufs\n    0 "),
              std::string::npos)
        << stats;
}

// Each request reaches the kernel and fails there: status 1, the errno text on stderr and nothing
// on stdout. prl and 6rd report the ioctl request number instead of the get wording. lo answers
// the IPv6 get with Operation not supported.
TEST_F(TunnelKernel, IoctlsOnDevicesThatAreNoTunnels) {
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"tunnel", "change", "nosuch0", "remote", "192.0.2.1"},
         "get tunnel \"nosuch0\" failed: No such device\n"},
        {{"tunnel", "show", "nosuch0", "mode", "gre"},
         "get tunnel \"nosuch0\" failed: No such device\n"},
        {{"-6", "tunnel", "show", "nosuch0"}, "get tunnel \"nosuch0\" failed: No such device\n"},
        {{"-6", "tunnel", "change", "lo", "hoplimit", "3"},
         "get tunnel \"lo\" failed: Operation not supported\n"},
        {{"tunnel", "prl", "prl-default", "192.0.2.1", "dev", "nosuch0"},
         "nosuch0: ioctl 89f5 failed: No such device\n"},
        {{"tunnel", "6rd", "6rd-reset", "dev", "nosuch0"},
         "nosuch0: ioctl 89fa failed: No such device\n"},
    };
    for (auto &c : cases) {
        run_result r = run_zn(c.args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
    }
}

// The listing file replaced for one zn process: a tmpfs over its own /proc/PID/net
// holding only "dev", made in a child that then becomes zn (same pid).
run_result zn_with_proc_net_dev(const std::string &contents, const std::vector<std::string> &args) {
    // Both outputs go to temporary files instead of pipes and are read back after the child ends.
    std::string out = write_temp_file(""), err = write_temp_file("");
    pid_t pid = fork();
    // /proc/self/net resolves to the child's own pid, and execv keeps that pid, so zn reads this
    // file. Exit codes 120 (mount or file), 121 (redirection) and 122 (execv) tell setup failures
    // apart from zn's own statuses.
    if (pid == 0) {
        if (mount("tmpfs", "/proc/self/net", "tmpfs", 0, nullptr) != 0)
            _exit(120);
        // Mode 0444 does not stop this write, because the descriptor comes from the call that
        // created the file.
        int f = open("/proc/self/net/dev", O_WRONLY | O_CREAT | O_TRUNC, 0444);
        if (f < 0 || write(f, contents.data(), contents.size()) != (ssize_t)contents.size())
            _exit(120);
        close(f);
        int o = open(out.c_str(), O_WRONLY | O_TRUNC), e = open(err.c_str(), O_WRONLY | O_TRUNC);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(121);
        std::vector<std::string> words = {"zn"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        std::string bin = zn_binary();
        execv(bin.c_str(), argv.data());
        _exit(122);
    }
    run_result r;
    int status = 0;
    waitpid(pid, &status, 0);
    // The exit status, or 128 plus the signal number, as run_program reports it.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

TEST_F(TunnelKernel, ListingFileThatCannotBeRead) {
    run_result probe = zn_with_proc_net_dev("", {"tunnel", "show"});
    // Only a failed mount or file (120) skips. A failure to redirect or to exec falls through to
    // the checks below.
    if (probe.status == 120)
        GTEST_SKIP() << "cannot bind a file over /proc/PID/net/dev here";
    // Both listings fail when the file holds no header.
    for (auto args : {std::vector<std::string>{"tunnel", "show"},
                      std::vector<std::string>{"-f", "inet6", "tunnel", "show"},
                      std::vector<std::string>{"-s", "-6", "tunnel", "show", "t6"}}) {
        // An empty file lacks the two header lines. Every listing, including the -s one for a
        // named IPv6 tunnel, fails with status 1 and one line on stderr.
        run_result r = zn_with_proc_net_dev("", args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        EXPECT_EQ(r.err, "/proc/net/dev read error\n") << testing::PrintToString(args);
        EXPECT_EQ(r.out, "");
    }
    // Lines that hold no interface are skipped; listed names that are no tunnels too.
    std::string lines = "Inter-|   Receive\n face |bytes\n"
                        "garbage without a colon\n"
                        "averyveryverylongname0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n" +
                        std::string(3000, 'x') +
                        ": 1 2\n"
                        "    lo: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n";
    // The file holds the header lines, a line without a colon, a 22-character name, a
    // 3000-character name and lo. None of these is a tunnel, so both listings print nothing and
    // exit 0.
    for (auto args : {std::vector<std::string>{"-s", "tunnel", "show"},
                      std::vector<std::string>{"-s", "-6", "tunnel", "show"}}) {
        run_result r = zn_with_proc_net_dev(lines, args);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(args) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
    }
    // The JSON listing of the same file is an empty array, not empty output.
    run_result r = zn_with_proc_net_dev(lines, {"-json", "-s", "tunnel", "show"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_eval(r.out, "d"), "[]");
}

} // namespace
