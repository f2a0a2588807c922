// Within one batch, "dev NAME" means the device that holds NAME when the line runs, even
// after a listing filled the interface cache and later lines renamed, deleted or made
// devices; and a link moves into a namespace named by a path.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <set>
#include <unistd.h>

#include "support/netns.h"
#include "support/run.h"

namespace {

// IPv4 addresses per device, read with getifaddrs rather than through zn.
std::set<std::string> ipv4_of(const std::string &dev) {
    std::set<std::string> found;
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0)
        return found;
    for (ifaddrs *a = all; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || dev != a->ifa_name)
            continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &((sockaddr_in *)a->ifa_addr)->sin_addr, text, sizeof(text));
        found.insert(text);
    }
    freeifaddrs(all);
    return found;
}

class LinkBatchCacheKernel : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        if (IsSkipped())
            return;
        run_result r = run_zn({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

TEST_F(LinkBatchCacheKernel, SwappedNamesAfterAListing) {
    for (const char *listing : {"link show", "address show"}) {
        SCOPED_TRACE(listing);
        int old_v1 = (int)if_nametoindex("v1");
        run_result r =
            run_zn({"-batch", "-"}, std::string(listing) + "\n"
                                                           "link set dev v0 name tmp0\n"
                                                           "link set dev v1 name v0\n"
                                                           "link set dev tmp0 name v1\n"
                                                           "address add 10.9.9.9/24 dev v0\n"
                                                           "link show dev v0\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The new v0 is the old v1, and the address is on it.
        EXPECT_EQ((int)if_nametoindex("v0"), old_v1);
        EXPECT_EQ(ipv4_of("v0"), std::set<std::string>{"10.9.9.9"});
        EXPECT_EQ(ipv4_of("v1"), std::set<std::string>{});
        // The listing after the renames shows the names the kernel now has.
        EXPECT_NE(r.out.find(std::to_string(old_v1) + ": v0@v1: "), std::string::npos) << r.out;
        ASSERT_EQ(run_zn({"address", "del", "10.9.9.9/24", "dev", "v0"}).status, 0);
    }
}

TEST_F(LinkBatchCacheKernel, DeviceDeletedAndMadeAgain) {
    run_result r = run_zn({"-batch", "-"}, "link show\n"
                                           "link delete v0\n"
                                           "link add v0 type veth peer name v1\n"
                                           "address add 10.9.9.9/24 dev v0\n"
                                           "link show\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ipv4_of("v0"), std::set<std::string>{"10.9.9.9"});
    std::string v0 = std::to_string(if_nametoindex("v0"));
    EXPECT_NE(r.out.rfind(v0 + ": v0@v1: "), std::string::npos) << r.out;
}

TEST_F(LinkBatchCacheKernel, MoveToANamespaceByPath) {
    other_netns other;
    const std::string path = "/proc/" + std::to_string(other.pid()) + "/ns/net";
    // As a single command, and in a batch after a listing.
    run_result r = run_zn({"link", "set", "dev", "v1", "netns", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(if_nametoindex("v1"), 0u);
    EXPECT_NE(other.zn({"link", "show", "dev", "v1"}).out.find(": v1@"), std::string::npos);

    r = run_zn({"-batch", "-"}, "link show\nlink set dev v0 netns " + path + "\nlink show\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(if_nametoindex("v0"), 0u);
    run_result there = other.zn({"-br", "link", "show"});
    EXPECT_NE(there.out.find("v0@v1 "), std::string::npos) << there.out;
    EXPECT_NE(there.out.find("v1@v0 "), std::string::npos) << there.out;
    // The second listing of the batch no longer shows the moved device.
    EXPECT_EQ(r.out.find(": v0@"), r.out.rfind(": v0@")) << r.out;

    // A path that is no namespace file, and a bad plain name, are refused.
    r = run_zn({"link", "set", "dev", "lo", "netns", "/proc/self/status"});
    EXPECT_EQ(r.status, 2);
    r = run_zn({"link", "set", "dev", "lo", "netns", ".."});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Error: argument \"..\" is wrong: Invalid \"netns\" value\n\n");
}

} // namespace
