// zn tuntap against the TUN driver of a private namespace: devices read back through
// /sys/class/net and the listing, holders seen through a process of the test.
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/netns.h"
#include "tunnel/tunnel_support.h"

using namespace tunnel_test;

namespace {

// Runs in the private namespace of KernelTest and skips when the TUN driver's node cannot be
// opened.
class TuntapKernel : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        if (IsSkipped())
            return;
        // When /dev lacks the node, a private /dev is built; the open below then both checks
        // access and loads the driver.
        if (access("/dev/net/tun", F_OK) != 0) {
            std::string why = provide_tun_node();
            if (!why.empty())
                GTEST_SKIP() << "no /dev/net/tun: " << why;
        }
        int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (fd < 0)
            GTEST_SKIP() << "/dev/net/tun: " << strerror(errno);
        close(fd);
    }
    // A system whose /dev has no node for the TUN driver (a minimal guest whose driver
    // is not loaded yet): a /dev of the test's own mount namespace gets the nodes the
    // tests use; opening the driver's node loads it.
    static std::string provide_tun_node() {
        // Mounting tmpfs over /dev hides every existing node, so the common ones are recreated
        // alongside the TUN node.
        if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0)
            return std::string("mount tmpfs on /dev: ") + strerror(errno);
        struct {
            const char *path;
            unsigned major, minor;
        } nodes[] = {{"/dev/null", 1, 3},
                     {"/dev/zero", 1, 5},
                     {"/dev/random", 1, 8},
                     {"/dev/urandom", 1, 9},
                     {"/dev/net/tun", 10, 200}};
        if (mkdir("/dev/net", 0755) != 0)
            return std::string("mkdir /dev/net: ") + strerror(errno);
        // chmod follows mknod because the process umask may have cleared permission bits from the
        // mode that mknod was given.
        for (auto &n : nodes)
            if (mknod(n.path, S_IFCHR | 0666, makedev(n.major, n.minor)) != 0 ||
                chmod(n.path, 0666) != 0)
                return std::string("mknod ") + n.path + ": " + strerror(errno);
        return {};
    }
    // Fails the test on a non-zero exit, showing stderr, and returns stdout.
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
    // Base 0 lets std::stol read the sysfs value whether it is written in hex with 0x or in
    // decimal.
    static long tun_flags(const std::string &dev) { return std::stol(sys(dev, "tun_flags"), 0, 0); }
    // The listing's lines, sorted (sysfs gives devices in no fixed order).
    static std::vector<std::string> lines(const std::string &text) {
        std::vector<std::string> v;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);)
            v.push_back(l);
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(TuntapKernel, BothModesWithOwnerGroupAndFlags) {
    // No name: the kernel chooses one.
    ok({"tuntap", "add", "mode", "tap", "user", "1000", "group", "100"});
    ASSERT_TRUE(exists("tap0"));
    // add always sets IFF_PERSIST on top of the flags requested.
    EXPECT_EQ(tun_flags("tap0"), IFF_TAP | IFF_NO_PI | IFF_PERSIST);
    EXPECT_EQ(sys("tap0", "owner"), "1000");
    EXPECT_EQ(sys("tap0", "group"), "100");

    ok({"tuntap", "add", "tun7", "mode", "tun", "pi", "one_queue", "vnet_hdr", "user", "root"});
    ASSERT_TRUE(exists("tun7"));
    EXPECT_EQ(tun_flags("tun7"), IFF_TUN | IFF_ONE_QUEUE | IFF_VNET_HDR | IFF_PERSIST);
    EXPECT_EQ(sys("tun7", "owner"), "0");
    // A group that was never set reads -1 in sysfs, and the listing leaves it out.
    EXPECT_EQ(sys("tun7", "group"), "-1");

    ok({"tuntap", "add", "dev", "mq0", "mode", "tun", "multi_queue"});
    EXPECT_EQ(tun_flags("mq0"), IFF_TUN | IFF_NO_PI | IFF_MULTI_QUEUE | IFF_PERSIST);

    // In the text listing multi_queue shows as "UNKNOWN_FLAGS:100", while the JSON form names it.
    std::vector<std::string> want = {"mq0: tun persist UNKNOWN_FLAGS:100",
                                     "tap0: tap persist user 1000 group 100",
                                     "tun7: tun pi one_queue vnet_hdr persist user 0"};
    EXPECT_EQ(lines(ok({"tuntap", "show"})), want);
    // "tap" and "lst" are accepted in place of tuntap and list.
    EXPECT_EQ(lines(ok({"tap", "lst"})), want);

    // Without -d the JSON objects have no "processes" member, and a missing user or group reads as
    // None.
    std::string doc = ok({"-json", "tuntap", "list"});
    EXPECT_EQ(json_eval(doc, "sorted((o['ifname'], o['mode'], o['flags'], o.get('user'), "
                             "o.get('group'), 'processes' in o) for o in d)"),
              "[('mq0', 'tun', ['persist', 'multi_queue'], None, None, False), "
              "('tap0', 'tap', ['persist'], 1000, 100, False), "
              "('tun7', 'tun', ['pi', 'one_queue', 'vnet_hdr', 'persist'], 0, None, False)]");

    // Devices of other kinds are not listed.
    ok({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    // A bare "tuntap" lists like show, and the veth pair does not appear.
    EXPECT_EQ(lines(ok({"tuntap"})), want);
}

// The child creates a non-persistent hold0 and keeps its fd open in pause(). The pipe lets the
// parent run zn only once the device exists.
TEST_F(TuntapKernel, HolderShowsWithItsPid) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        // Sets the process name that zn prints beside the pid.
        prctl(PR_SET_NAME, "tapholder");
        int fd = open("/dev/net/tun", O_RDWR);
        ifreq ifr{};
        strcpy(ifr.ifr_name, "hold0");
        ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
        char ok = (fd >= 0 && ioctl(fd, TUNSETIFF, &ifr) == 0) ? '1' : '0';
        if (write(ready[1], &ok, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    // Blocks until the child has tried TUNSETIFF; '1' means hold0 exists.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    EXPECT_EQ(c, '1');
    ok({"tuntap", "add", "idle0", "mode", "tun"});

    // -d adds an "Attached to processes" line. idle0 is persistent and has no holder, so its list
    // is empty.
    std::string text = ok({"-d", "tuntap", "show"});
    std::string holder = "\tAttached to processes: tapholder(" + std::to_string(child) + ")\n";
    EXPECT_NE(text.find("hold0: tap\n" + holder), std::string::npos) << text;
    EXPECT_NE(text.find("idle0: tun persist\n\tAttached to processes:\n"), std::string::npos)
        << text;

    std::string doc = ok({"-json", "-d", "tuntap", "show"});
    EXPECT_EQ(json_eval(doc, "sorted((o['ifname'], o['processes']) for o in d)"),
              "[('hold0', [{'name': 'tapholder', 'pid': " + std::to_string(child) +
                  "}]), ('idle0', [])]");

    // A device in use cannot be attached to, so it cannot be deleted either.
    run_result r = run_zn({"tuntap", "del", "hold0", "mode", "tap"});
    // del attaches through TUNSETIFF, which fails with EBUSY while the child holds the device, so
    // zn exits 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ioctl(TUNSETIFF): Device or resource busy\n");

    // Killing and reaping the child closes its fd before the next test.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST_F(TuntapKernel, DeleteRemovesOnlyTunTapDevices) {
    ok({"tuntap", "add", "t1", "mode", "tap"});
    ok({"tuntap", "add", "t2", "mode", "tun", "multi_queue"});
    // del repeats the mode and flags given on add; the "delete" and "name" spellings are accepted
    // too.
    ok({"tuntap", "del", "t1", "mode", "tap"});
    EXPECT_FALSE(exists("t1"));
    ok({"tuntap", "delete", "name", "t2", "mode", "tun", "multi_queue"});
    EXPECT_FALSE(exists("t2"));

    ok({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"tuntap", "del", "v0", "mode", "tap"}, "Device \"v0\" is not a TUN/TAP device\n"},
        {{"tuntap", "del", "lo", "mode", "tun"}, "Device \"lo\" is not a TUN/TAP device\n"},
        {{"tuntap", "del", "gone0", "mode", "tun"}, "Cannot find device \"gone0\"\n"},
        {{"tuntap", "del", "mode", "tun"}, "Device name is required\n"},
    };
    // Each refusal exits 1 with its message on stderr.
    for (auto &c : cases) {
        run_result r = run_zn(c.args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    }
    // v0 survives, and the failed deletes created neither gone0 nor a kernel-named tun0.
    EXPECT_TRUE(exists("v0"));
    EXPECT_FALSE(exists("gone0"));
    EXPECT_FALSE(exists("tun0"));

    // The wrong mode is refused by the driver and leaves the device.
    ok({"tuntap", "add", "t3", "mode", "tap"});
    // Asking for the wrong mode fails with EINVAL from the driver, and zn exits 1.
    run_result r = run_zn({"tuntap", "del", "t3", "mode", "tun"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ioctl(TUNSETIFF): Invalid argument\n");
    EXPECT_TRUE(exists("t3"));
}

TEST_F(TuntapKernel, AddOfAnExistingNameFails) {
    ok({"tuntap", "add", "t1", "mode", "tap"});
    // A second add of the same name fails with EBUSY and exit 1, leaving the first device in
    // place.
    run_result r = run_zn({"tuntap", "add", "t1", "mode", "tap"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ioctl(TUNSETIFF): Device or resource busy\n");
    EXPECT_TRUE(exists("t1"));
}

} // namespace
