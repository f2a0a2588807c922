#include "netns/vrf_query.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/if_link.h>
#include <net/if.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "netlink/netlink.h"
#include "support/netns.h"
#include "support/nlmsg.h"

namespace {

// Creates a link with a raw RTM_NEWLINK; table >= 0 adds the VRF table attribute.
// Returns 0 or the kernel's negative error.
int create_link(const std::string &name, const std::string &kind, long table = -1) {
    nl_builder m(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK, 1);
    m.payload(ifinfomsg{});
    m.attr_strz(IFLA_IFNAME, name);
    const size_t li = m.nest(IFLA_LINKINFO);
    m.attr_strz(IFLA_INFO_KIND, kind);
    if (table >= 0) {
        const size_t data = m.nest(IFLA_INFO_DATA);
        m.attr_u32(IFLA_VRF_TABLE, static_cast<uint32_t>(table));
        m.nest_end(data);
    }
    m.nest_end(li);

    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -errno;
    int result = -EIO;
    // The nest ends on the padded boundary, so the header must count the padding too.
    std::string bytes = m.padded();
    const auto len = static_cast<uint32_t>(bytes.size());
    memcpy(bytes.data(), &len, sizeof(len));
    if (send(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) {
        char buf[4096];
        const ssize_t k = recv(fd, buf, sizeof(buf), 0);
        const auto *h = reinterpret_cast<const nlmsghdr *>(buf);
        if (k >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr))) &&
            h->nlmsg_type == NLMSG_ERROR)
            result = reinterpret_cast<const nlmsgerr *>(NLMSG_DATA(h))->error;
    }
    close(fd);
    return result;
}

// The queries work on the process-wide connection, opened here as the front end would.
class VrfQueryKernel : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_EQ(rtnl_open(&rth, 0), 0);
        opened = true;
    }
    void TearDown() override {
        if (opened)
            rtnl_close(&rth);
    }
    bool opened = false;
};

struct query_result {
    int vrf;
    uint32_t table;
    std::string err;
};

query_result query(const std::string &name) {
    testing::internal::CaptureStderr();
    query_result r{};
    r.vrf = name_is_vrf(name.c_str());
    r.table = znvrf_get_table(name.c_str());
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

int sys_ifindex(const std::string &name) {
    const std::string s = read_sys("/sys/class/net/" + name + "/ifindex");
    return s.empty() ? -1 : std::stoi(s);
}

TEST_F(VrfQueryKernel, DevicesOfOtherKindsAreNoVrf) {
    ASSERT_EQ(create_link("br0", "bridge"), 0);
    ASSERT_GT(sys_ifindex("br0"), 0);
    ASSERT_EQ(sys_ifindex("lo"), 1);
    // lo carries no link info at all; a bridge has a kind that is not "vrf".
    for (const char *name : {"lo", "br0"}) {
        const query_result r = query(name);
        EXPECT_EQ(r.vrf, 0) << name;
        EXPECT_EQ(r.table, 0u) << name;
        EXPECT_EQ(r.err, "") << name;
    }
}

TEST_F(VrfQueryKernel, MissingDeviceGivesZeroQuietly) {
    ASSERT_EQ(sys_ifindex("nosuch0"), -1);
    const query_result r = query("nosuch0");
    EXPECT_EQ(r.vrf, 0);
    EXPECT_EQ(r.table, 0u);
    EXPECT_EQ(r.err, ""); // the kernel's "No such device" is not printed

    // A name the kernel refuses outright (too long for an interface) fails quietly too.
    for (size_t len : {size_t{IFNAMSIZ}, size_t{IFNAMSIZ + 4}, size_t{4000}}) {
        const query_result l = query(std::string(len, 'x'));
        EXPECT_EQ(l.vrf, 0) << len;
        EXPECT_EQ(l.table, 0u) << len;
        EXPECT_EQ(l.err, "") << len;
    }
}

TEST_F(VrfQueryKernel, DefaultWithoutDeviceIsTheMainTable) {
    const query_result r = query("default");
    EXPECT_EQ(r.vrf, 0);
    EXPECT_EQ(r.table, static_cast<uint32_t>(RT_TABLE_MAIN));
    EXPECT_EQ(r.err, "");
}

TEST_F(VrfQueryKernel, VrfDeviceGivesIndexAndTable) {
    SKIP_UNLESS_LINK_KIND("vrf");
    ASSERT_EQ(create_link("blue", "vrf", 1001), 0);
    ASSERT_EQ(create_link("red", "vrf", 4000000000L), 0);
    ASSERT_EQ(create_link("br0", "bridge"), 0);

    const query_result blue = query("blue");
    EXPECT_EQ(blue.vrf, sys_ifindex("blue"));
    EXPECT_GT(blue.vrf, 1);
    EXPECT_EQ(blue.table, 1001u);
    EXPECT_EQ(blue.err, "");

    const query_result red = query("red");
    EXPECT_EQ(red.vrf, sys_ifindex("red"));
    EXPECT_EQ(red.table, 4000000000u);
    EXPECT_EQ(red.err, "");

    const query_result br = query("br0");
    EXPECT_EQ(br.vrf, 0);
    EXPECT_EQ(br.table, 0u);
}

} // namespace
