// "zn maddress": groups joined by sockets of the test and link-layer groups added by zn,
// listed back and cross-checked with /proc/net/igmp, igmp6 and dev_mcast.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/netns.h"
#include "support/run.h"

namespace {

// Creates the veth pair v0/v1, brings v0 up with an IPv4 address, and joins one IPv4 and one IPv6
// group on v0 through two sockets, so the kernel holds groups that zn did not add.
class MaddrKernel : public KernelTest {
protected:
    // Descriptors of the sockets that hold the memberships, -1 until opened, so TearDown closes
    // only what SetUp opened; each group stays joined only while its socket is open.
    int sock4 = -1, sock6 = -1;
    void SetUp() override {
        KernelTest::SetUp();
        // When the base fixture skipped the test, no device or socket is made, and the -1 defaults
        // keep TearDown from closing anything.
        if (IsSkipped())
            return;
        ASSERT_EQ(run_zn({"link", "add", "v0", "type", "veth", "peer", "name", "v1"}).status, 0);
        ASSERT_EQ(run_zn({"link", "set", "v0", "up"}).status, 0);
        ASSERT_EQ(run_zn({"address", "add", "10.5.0.1/24", "dev", "v0"}).status, 0);
        int index = (int)if_nametoindex("v0");
        sock4 = socket(AF_INET, SOCK_DGRAM, 0);
        // ip_mreqn names the interface by index; zero initialisation leaves the local address
        // unset.
        ip_mreqn m{};
        inet_pton(AF_INET, "239.1.2.3", &m.imr_multiaddr);
        m.imr_ifindex = index;
        ASSERT_EQ(setsockopt(sock4, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)), 0);
        sock6 = socket(AF_INET6, SOCK_DGRAM, 0);
        ipv6_mreq m6{};
        inet_pton(AF_INET6, "ff05::1:3", &m6.ipv6mr_multiaddr);
        // The same index is used for both families, so both groups appear under v0 and never under
        // v1.
        m6.ipv6mr_interface = (unsigned)index;
        ASSERT_EQ(setsockopt(sock6, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m6, sizeof(m6)), 0);
    }
    void TearDown() override {
        if (sock4 >= 0)
            close(sock4);
        if (sock6 >= 0)
            close(sock6);
    }
};

TEST_F(MaddrKernel, GroupsListedAndLinkGroupsChanged) {
    // 239.1.2.3 is 0x0302 01ef as the kernel writes the word on a little-endian host.
    ASSERT_NE(read_file("/proc/net/igmp6").find("ff050000000000000000000000010003"),
              std::string::npos);
    // The kernel lists a link-layer group in dev_mcast as twelve hex digits without colons, which
    // is the form the next check searches for.
    run_result r = run_zn({"maddress", "add", "01:00:5e:00:00:05", "dev", "v0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file("/proc/net/dev_mcast").find("01005e000005"), std::string::npos);

    // The device index starts every header and every -o line.
    const std::string v0 = std::to_string(if_nametoindex("v0"));
    r = run_zn({"maddress", "show", "dev", "v0"});
    EXPECT_EQ(r.status, 0) << r.err;
    // One header, then link, IPv4 and IPv6 groups in that order.
    EXPECT_EQ(r.out.rfind(v0 + ":\tv0\n\tlink  ", 0), 0u) << r.out;
    // Only the group added through zn carries "static"; the groups joined by the sockets carry no
    // such word.
    size_t link = r.out.find("\tlink  01:00:5e:00:00:05 static\n");
    size_t inet = r.out.find("\tinet  239.1.2.3\n");
    size_t inet6 = r.out.find("\tinet6 ff05::1:3\n");
    EXPECT_NE(link, std::string::npos) << r.out;
    // find gives npos, the largest size_t, on a miss, so link < inet < inet6 together with inet6
    // being found also proves that inet was found.
    EXPECT_LT(link, inet) << r.out;
    EXPECT_LT(inet, inet6) << r.out;
    EXPECT_NE(inet6, std::string::npos) << r.out;
    // Filtering on v0 must leave out v1's header entirely.
    EXPECT_EQ(r.out.find(":\tv1\n"), std::string::npos);
    // The "dev" keyword is optional: a bare device name gives the same listing.
    EXPECT_EQ(run_zn({"maddress", "show", "v0"}).out, r.out);

    // The families select the files.
    std::string only4 = run_zn({"-4", "maddress", "show", "v0"}).out;
    // Entries of one device keep the order of the kernel's file (newest group first).
    EXPECT_EQ(only4, v0 + ":\tv0\n\tinet  239.1.2.3\n\tinet  224.0.0.1\n");
    // "inet " with its trailing space does not match "inet6", so this rules out only the IPv4
    // lines.
    std::string only6 = run_zn({"-6", "maddress", "show", "v0"}).out;
    EXPECT_EQ(only6.find("inet "), std::string::npos);
    EXPECT_EQ(only6.find("link "), std::string::npos);
    // -0 selects link entries; "inet" without a space excludes both IPv4 and IPv6 lines.
    std::string only_link = run_zn({"-0", "maddress", "show", "v0"}).out;
    EXPECT_EQ(only_link.find("inet"), std::string::npos);
    EXPECT_NE(only_link.find("01:00:5e:00:00:05 static"), std::string::npos);

    // One line per entry with -o; a JSON document with one object per entry.
    std::string one = run_zn({"-o", "-4", "maddress", "show", "v0"}).out;
    // With -o every entry repeats its header and joins it with a backslash instead of a newline;
    // in C++ "\\\t" is a backslash followed by a tab.
    EXPECT_EQ(one, v0 + ":\tv0\\\tinet  239.1.2.3\n" + v0 + ":\tv0\\\tinet  224.0.0.1\n");
    r = run_zn({"-json", "maddress", "show", "v0"});
    // Python reads zn's JSON from stdin and prints one line per object. Missing "users" counts as
    // 1 and missing "static" as False, so the checks hold whether or not zn writes those keys at
    // their default values.
    run_result facts =
        run_program("/usr/bin/python3",
                    {"python3", "-c",
                     "import json,sys\n"
                     "for o in json.load(sys.stdin): print(o['ifname'], o['family'], o['address'], "
                     "o.get('users', 1), o.get('static', False))"},
                    r.out);
    EXPECT_EQ(facts.status, 0) << facts.err << r.out;
    EXPECT_NE(facts.out.find("v0 link 01:00:5e:00:00:05 1 True\n"), std::string::npos) << facts.out;
    EXPECT_NE(facts.out.find("v0 inet 239.1.2.3 1 False\n"), std::string::npos) << facts.out;

    // Deletion must remove the entry from dev_mcast again.
    r = run_zn({"maddress", "del", "01:00:5e:00:00:05", "dev", "v0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file("/proc/net/dev_mcast").find("01005e000005"), std::string::npos);
}

TEST_F(MaddrKernel, ErrorsAsTheUserMeetsThem) {
    // Each case holds the arguments, the exit status, and the exact stderr text expected.
    struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"maddress", "show", "v0", "v1"},
         255,
         "Error: either \"dev\" is duplicate, or \"v1\" is a garbage.\n"},
        {{"maddress", "add", "01:00:5e:00:00:05"},
         255,
         "Not enough information: \"dev\" is required.\n"},
        {{"maddress", "add", "zz", "dev", "v0"},
         1,
         "\"zz\" is invalid lladdr.\nError: \"zz\" is not a legal ll address.\n"},
        {{"maddress", "add", "01:00:5e:00:00:05", "dev", "v0", "dev", "v1"},
         255,
         "Error: duplicate \"dev\": \"v1\" is the second value.\n"},
        {{"maddress", "del", "01:00:5e:00:00:09", "dev", "v0"},
         1,
         "ioctl: No such file or directory\n"},
        {{"maddress", "bogus"}, 255, "Command \"bogus\" is unknown, try \"zn maddr help\".\n"},
        {{"maddress", "help"},
         255,
         "Usage: zn maddr [ add | del ] MULTIADDR dev STRING\n"
         "       zn maddr show [ dev STRING ]\n"},
    };
    // EXPECT keeps the loop running after a failure, and the printed arguments show which case
    // failed.
    for (const auto &c : cases) {
        run_result r = run_zn(c.args);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    }
    // Two listings in one batch, each with its own device.
    run_result r = run_zn({"-batch", "-"}, "maddress show dev v0\nmaddress show dev v1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(":\tv0\n"), std::string::npos);
    EXPECT_NE(r.out.find(":\tv1\n"), std::string::npos);
}

} // namespace
