/*
 * Checks the interface cache against real veth pairs made over rtnetlink. Lookups made before any
 * dump ask the kernel for names and indexes only. ll_init_map's dump fills names, types and flags.
 * Dumps or link events handed to ll_remember_index follow renames, deletions and recreated links.
 * Each case except one runs wholly in run_in_child so the process-wide cache starts empty. The
 * helpers build link requests in a fixed buffer and read the expected values from /sys/class/net.
 */
#include <net/if.h> // before the kernel headers, which defer to it

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/veth.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"
#include "names/ll_map.h"
#include "netlink/attr.h"
#include "netlink/netlink.h"
#include "support/netns.h"
#include "support/run.h"

// An empty subclass that runs these cases with KernelTest's setup under their own suite name.
class InterfaceCacheKernel : public KernelTest {};

namespace {

// sizeof(link_req) is the bound passed to every attribute call, so attributes get at most the 1024
// bytes of buf.
struct link_req {
    nlmsghdr n;
    ifinfomsg i;
    char buf[1024];
};

link_req new_link_req(uint16_t type, uint16_t flags) {
    link_req req{};
    // nlmsg_len starts at the header plus ifinfomsg; each attribute call grows it.
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    req.n.nlmsg_type = type;
    req.n.nlmsg_flags = NLM_F_REQUEST | flags;
    req.i.ifi_family = AF_UNSPEC;
    return req;
}

int create_veth(netlink_handle *h, const char *name, const char *peer) {
    // NLM_F_EXCL makes the request fail when the name exists instead of changing that link.
    link_req req = new_link_req(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
    addattrstrz(&req.n, sizeof(req), IFLA_IFNAME, name);
    rtattr *linkinfo = addattr_nest(&req.n, sizeof(req), IFLA_LINKINFO);
    addattrstrz(&req.n, sizeof(req), IFLA_INFO_KIND, "veth");
    rtattr *data = addattr_nest(&req.n, sizeof(req), IFLA_INFO_DATA);
    // The peer is nested in IFLA_INFO_DATA as VETH_INFO_PEER, its body an ifinfomsg followed by
    // its own attributes; nests close innermost first so each length covers what was added inside
    // it.
    rtattr *peer_info = addattr_nest(&req.n, sizeof(req), VETH_INFO_PEER);
    ifinfomsg peer_hdr{};
    addraw_l(&req.n, sizeof(req), &peer_hdr, sizeof(peer_hdr));
    addattrstrz(&req.n, sizeof(req), IFLA_IFNAME, peer);
    addattr_nest_end(&req.n, peer_info);
    addattr_nest_end(&req.n, data);
    addattr_nest_end(&req.n, linkinfo);
    return rtnl_talk(h, &req.n, nullptr, 0);
}

int rename_link(netlink_handle *h, uint32_t index, const char *name) {
    // Without NLM_F_CREATE, RTM_NEWLINK with ifi_index set changes that existing link.
    link_req req = new_link_req(RTM_NEWLINK, 0);
    req.i.ifi_index = (int)index;
    addattrstrz(&req.n, sizeof(req), IFLA_IFNAME, name);
    return rtnl_talk(h, &req.n, nullptr, 0);
}

int delete_link(netlink_handle *h, uint32_t index) {
    link_req req = new_link_req(RTM_DELLINK, 0);
    req.i.ifi_index = (int)index;
    return rtnl_talk(h, &req.n, nullptr, 0);
}

uint32_t sys_ifindex(const std::string &name) {
    // Base 0 parses the decimal sysfs value; text that is not a number gives 0, which the tests
    // assert against.
    return (uint32_t)strtoul(read_sys("/sys/class/net/" + name + "/ifindex").c_str(), nullptr, 0);
}

bool sys_has(const std::string &name) {
    struct stat st;
    return stat(("/sys/class/net/" + name).c_str(), &st) == 0;
}

// A socket joined to the link event group, read without blocking: the kernel queues a
// change's events before it acknowledges the change.
struct link_events {
    // -1 when socket or bind failed; the tests assert on it before use.
    int fd;
    link_events() {
        fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        sockaddr_nl sa{};
        sa.nl_family = AF_NETLINK;
        // RTMGRP_LINK delivers a notification for each link added, changed or deleted.
        sa.nl_groups = RTMGRP_LINK;
        if (fd >= 0 && bind(fd, (sockaddr *)&sa, sizeof(sa)) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~link_events() {
        if (fd >= 0)
            close(fd);
    }
    link_events(const link_events &) = delete;
    link_events &operator=(const link_events &) = delete;

    // Hands every queued event to the cache as the monitor does; the number of link events.
    int feed_cache() {
        int seen = 0;
        // Aligned so the buffer can be read as nlmsghdr records.
        alignas(nlmsghdr) char buf[32768];
        for (;;) {
            // With MSG_DONTWAIT recv fails once the queue is empty, which ends the loop.
            ssize_t len = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (len < 0)
                break;
            // NLMSG_NEXT shrinks len by each record, so the inner loop stops at the end of the
            // datagram.
            for (auto *n = (nlmsghdr *)buf; NLMSG_OK(n, (unsigned)len); n = NLMSG_NEXT(n, len)) {
                if (n->nlmsg_type == RTM_NEWLINK || n->nlmsg_type == RTM_DELLINK)
                    seen++;
                // Every message goes to the cache; only new and deleted link messages are counted.
                EXPECT_EQ(ll_remember_index(nullptr, n, nullptr), 0);
            }
        }
        return seen;
    }
};

} // namespace

TEST_F(InterfaceCacheKernel, FallsBackToKernelThenFillsFromDump) {
    run_in_child([] {
        netlink_handle h;
        ASSERT_EQ(rtnl_open(&h, 0), 0);
        ASSERT_EQ(create_veth(&h, "znv0", "znv1"), 0);
        uint32_t idx0 = sys_ifindex("znv0"), idx1 = sys_ifindex("znv1");
        ASSERT_NE(idx0, 0u);
        ASSERT_NE(idx1, 0u);

        // Not cached yet: names and indexes come from the kernel, type and flags do not.
        EXPECT_EQ(ll_name_to_index("znv0"), idx0);
        EXPECT_STREQ(ll_index_to_name(idx1), "znv1");
        // For an uncached link the fallback knows no type or flags: -1 and all ones mark them
        // unknown.
        EXPECT_EQ(ll_index_to_type(idx0), -1);
        EXPECT_EQ(ll_index_to_flags(idx0), 0xFFFFFFFFu);

        EXPECT_EQ(ll_init_map(&h), 0);
        EXPECT_EQ(ll_name_to_index("lo"), 1u);
        EXPECT_STREQ(ll_index_to_name(1), "lo");
        EXPECT_EQ(ll_index_to_type(1), ARPHRD_LOOPBACK);
        for (const char *name : {"znv0", "znv1"}) {
            uint32_t idx = sys_ifindex(name);
            EXPECT_EQ(ll_name_to_index(name), idx) << name;
            // Preset so that any copy into buf shows; a cached name is returned without one.
            char buf[IFNAMSIZ] = "untouched";
            EXPECT_STREQ(ll_idx_n2a(idx, buf), name);
            EXPECT_STREQ(buf, "untouched") << "the name did not come from the cache";
            std::string dir = std::string("/sys/class/net/") + name;
            EXPECT_EQ(ll_index_to_type(idx), std::stoi(read_sys(dir + "/type"))) << name;
            // sysfs gives the flags in hexadecimal, hence base 16.
            EXPECT_EQ(ll_index_to_flags(idx), std::stoul(read_sys(dir + "/flags"), nullptr, 16))
                << name;
        }
        EXPECT_EQ(ll_index_to_type(idx0), ARPHRD_ETHER);

        // A link made by another process after the dump is unknown to the cache but still
        // found by name and index.
        ASSERT_EQ(run_zn({"link", "add", "znv2", "type", "veth", "peer", "name", "znv3"}).status,
                  0);
        uint32_t idx2 = sys_ifindex("znv2");
        EXPECT_EQ(ll_name_to_index("znv2"), idx2);
        EXPECT_STREQ(ll_index_to_name(idx2), "znv2");
        EXPECT_EQ(ll_index_to_type(idx2), -1);
        // The full dump runs once per process...
        EXPECT_EQ(ll_init_map(&h), 0);
        EXPECT_EQ(ll_index_to_type(idx2), -1);
        // ...until this process changes the links itself: then the cache is dropped and
        // the next fill dumps again.
        ASSERT_EQ(create_veth(&h, "znv4", "znv5"), 0);
        // idx0 was cached by the dump; its unknown type now shows the whole cache was dropped, not
        // only the new link added.
        EXPECT_EQ(ll_index_to_type(idx0), -1);
        EXPECT_EQ(ll_init_map(&h), 0);
        EXPECT_EQ(ll_index_to_type(idx2), ARPHRD_ETHER);
        EXPECT_EQ(ll_index_to_type(sys_ifindex("znv4")), ARPHRD_ETHER);
        rtnl_close(&h);
    });
}

TEST_F(InterfaceCacheKernel, RenameAndDeleteReachTheCacheThroughDumpsAndEvents) {
    run_in_child([] {
        netlink_handle h;
        ASSERT_EQ(rtnl_open(&h, 0), 0);
        ASSERT_EQ(create_veth(&h, "znv0", "znv1"), 0);
        uint32_t idx0 = sys_ifindex("znv0"), idx1 = sys_ifindex("znv1");
        EXPECT_EQ(ll_init_map(&h), 0);
        // Opened after the dump, so it queues only the changes made from here on.
        link_events events;
        ASSERT_GE(events.fd, 0) << strerror(errno);

        ASSERT_EQ(rename_link(&h, idx0, "znr0"), 0);
        ASSERT_TRUE(sys_has("znr0"));
        // A rename by this process drops the cache: both lookups now ask the kernel.
        EXPECT_STREQ(ll_index_to_name(idx0), "znr0");
        EXPECT_EQ(ll_name_to_index("znr0"), idx0);
        EXPECT_EQ(ll_name_to_index("znv0"), 0u);

        // A listing's dump refreshes it.
        ASSERT_GE(rtnl_wilddump_request(&h, AF_UNSPEC, RTM_GETLINK), 0);
        ASSERT_GE(rtnl_dump_filter(&h, ll_remember_index, nullptr), 0);
        EXPECT_STREQ(ll_index_to_name(idx0), "znr0");
        EXPECT_EQ(ll_name_to_index("znr0"), idx0);
        EXPECT_EQ(ll_name_to_index("znv0"), 0u);

        // So do the kernel's events, as the monitor hands them over.
        events.feed_cache(); // the first rename's event
        ASSERT_EQ(rename_link(&h, idx0, "znx0"), 0);
        // Only the second rename is queued now, so at least one link event must arrive.
        EXPECT_GE(events.feed_cache(), 1);
        EXPECT_STREQ(ll_index_to_name(idx0), "znx0");
        EXPECT_EQ(ll_name_to_index("znx0"), idx0);
        EXPECT_EQ(ll_name_to_index("znr0"), 0u);

        // Deleting one end of the pair removes both.
        ASSERT_EQ(delete_link(&h, idx0), 0);
        // At least one event per end of the deleted pair.
        EXPECT_GE(events.feed_cache(), 2);
        EXPECT_FALSE(sys_has("znx0"));
        EXPECT_FALSE(sys_has("znv1"));
        // Deleted indexes fall back to "if" followed by the number.
        EXPECT_STREQ(ll_index_to_name(idx0), ("if" + std::to_string(idx0)).c_str());
        EXPECT_STREQ(ll_index_to_name(idx1), ("if" + std::to_string(idx1)).c_str());
        EXPECT_EQ(ll_name_to_index("znx0"), 0u);
        EXPECT_EQ(ll_name_to_index("znv1"), 0u);
        EXPECT_EQ(ll_index_to_type(idx1), -1);
        EXPECT_EQ(ll_index_to_flags(idx1), 0xFFFFFFFFu);
        EXPECT_STREQ(ll_index_to_name(1), "lo");
        rtnl_close(&h);
    });
}

TEST_F(InterfaceCacheKernel, NewProcessSeesRenameAfterItsDump) {
    // The pair is made by the test process itself. Each child forks afterwards and dumps into its
    // own fresh cache, so the second child sees the rename made in between.
    netlink_handle h;
    ASSERT_EQ(rtnl_open(&h, 0), 0);
    ASSERT_EQ(create_veth(&h, "znv0", "znv1"), 0);
    uint32_t idx0 = sys_ifindex("znv0");
    run_in_child([&] {
        netlink_handle ch;
        ASSERT_EQ(rtnl_open(&ch, 0), 0);
        ll_init_map(&ch);
        EXPECT_STREQ(ll_index_to_name(idx0), "znv0");
        EXPECT_EQ(ll_index_to_type(idx0), ARPHRD_ETHER);
    });
    ASSERT_EQ(rename_link(&h, idx0, "znr0"), 0);
    run_in_child([&] {
        netlink_handle ch;
        ASSERT_EQ(rtnl_open(&ch, 0), 0);
        ll_init_map(&ch);
        EXPECT_STREQ(ll_index_to_name(idx0), "znr0");
        EXPECT_EQ(ll_name_to_index("znr0"), idx0);
        EXPECT_EQ(ll_name_to_index("znv0"), 0u);
        EXPECT_EQ(ll_index_to_type(idx0), ARPHRD_ETHER);
    });
    rtnl_close(&h);
}

TEST_F(InterfaceCacheKernel, RedumpLeavesNoStaleNameOfARecreatedLink) {
    run_in_child([] {
        netlink_handle h;
        ASSERT_EQ(rtnl_open(&h, 0), 0);
        ASSERT_EQ(create_veth(&h, "znv0", "znv1"), 0);
        uint32_t old0 = sys_ifindex("znv0"), old1 = sys_ifindex("znv1");
        EXPECT_EQ(ll_init_map(&h), 0);
        EXPECT_EQ(ll_name_to_index("znv0"), old0);

        // Deleted and made again under the same names, with no event reaching the cache.
        ASSERT_EQ(delete_link(&h, old0), 0);
        // The names are swapped between the two ends; the checks below need only that both indexes
        // are new.
        ASSERT_EQ(create_veth(&h, "znv1", "znv0"), 0);
        uint32_t new0 = sys_ifindex("znv0"), new1 = sys_ifindex("znv1");
        ASSERT_NE(new0, old0);
        ASSERT_NE(new1, old1);

        // A wildcard link dump fed to ll_remember_index, as a listing does.
        ASSERT_GE(rtnl_wilddump_request(&h, AF_UNSPEC, RTM_GETLINK), 0);
        ASSERT_GE(rtnl_dump_filter(&h, ll_remember_index, nullptr), 0);
        EXPECT_EQ(ll_name_to_index("znv0"), new0);
        EXPECT_EQ(ll_name_to_index("znv1"), new1);
        EXPECT_STREQ(ll_index_to_name(new0), "znv0");
        // The old indexes no longer name anything: the kernel does not know them.
        EXPECT_STREQ(ll_index_to_name(old0), ("if" + std::to_string(old0)).c_str());
        EXPECT_STREQ(ll_index_to_name(old1), ("if" + std::to_string(old1)).c_str());
        EXPECT_EQ(ll_index_to_type(old1), -1);
        EXPECT_EQ(ll_index_to_type(new1), ARPHRD_ETHER);
        rtnl_close(&h);
    });
}
