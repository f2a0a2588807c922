#include <net/if.h> // before the kernel headers, which defer to it

#include <cstring>
#include <gtest/gtest.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <string>
#include <sys/socket.h>

#include "child_process.h"
#include "names/ll_map.h"
#include "netlink/attr.h"
#include "netlink/netlink.h"

namespace {

struct link_msg {
    nlmsghdr n;
    ifinfomsg i;
    char buf[512];
};

// A link message as the kernel sends it; name may be null (no IFLA_IFNAME).
link_msg make_link(uint16_t type, int index, const char *name, uint16_t hwtype = ARPHRD_ETHER,
                   unsigned flags = IFF_UP) {
    link_msg m{};
    m.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    m.n.nlmsg_type = type;
    m.i.ifi_family = AF_UNSPEC;
    m.i.ifi_index = index;
    m.i.ifi_type = hwtype;
    m.i.ifi_flags = flags;
    if (name)
        addattr_l(&m.n, sizeof(m), IFLA_IFNAME, name, (int)strlen(name) + 1);
    return m;
}

int remember(link_msg m) {
    return ll_remember_index(nullptr, &m.n, nullptr);
}

} // namespace

TEST(NameHash, Djb2OverSignedBytes) {
    EXPECT_EQ(namehash(""), 5381u);
    EXPECT_EQ(namehash("") & 1023, 261u);
    EXPECT_EQ(namehash("a"), 5381u * 33 + 'a');
    EXPECT_EQ(namehash("ab"), (5381u * 33 + 'a') * 33 + 'b');
    // Bytes from 0x80 up count as negative values.
    EXPECT_EQ(namehash("\xff"), 5381u * 33 - 1);
    EXPECT_EQ(namehash("\x80"), 5381u * 33 - 128);
    // The hash wraps at 32 bits.
    std::string long_name(40, 'z');
    uint32_t h = 5381;
    for (char c : long_name)
        h = h * 33 + (uint32_t)c;
    EXPECT_EQ(namehash(long_name.c_str()), h);
}

TEST(InterfaceCache, EmptyCacheAndUnknownNames) {
    run_in_child(
        [] {
            EXPECT_STREQ(ll_index_to_name(0), "*");
            EXPECT_EQ(ll_index_to_type(0), -1);
            EXPECT_EQ(ll_index_to_flags(0), 0u);
            // Neither cached nor known to the kernel.
            EXPECT_STREQ(ll_index_to_name(4242), "if4242");
            char buf[IFNAMSIZ];
            EXPECT_STREQ(ll_idx_n2a(4242, buf), "if4242");
            EXPECT_STREQ(buf, "if4242");
            EXPECT_STREQ(ll_idx_n2a(0xffffffff, buf), "if-1");
            EXPECT_EQ(ll_index_to_type(4242), -1);
            EXPECT_EQ(ll_index_to_flags(4242), 0xFFFFFFFFu);

            const std::pair<const char *, uint32_t> names[] = {
                {"if12", 12},
                {"if0", 0},
                {"if7x", 7},
                {"eth9", 0},
                {"", 0},
                {"if", 0},
                {"IF3", 0},
                {"zzznotthere", 0},
                {"if4294967295", 4294967295u},
                // Too wide for an index: not wrapped round onto 1 (lo) or 0.
                {"if4294967297", 0},
                {"if4294967296", 0},
                {"if-1", 0},
                {"if99999999999999999999999", 0},
            };
            for (auto [name, idx] : names)
                EXPECT_EQ(ll_name_to_index(name), idx) << "\"" << name << "\"";
            EXPECT_EQ(ll_name_to_index(nullptr), 0u);
        },
        true);
}

TEST(InterfaceCache, RemembersRenamesAndForgetsLinks) {
    run_in_child(
        [] {
            EXPECT_EQ(remember(make_link(RTM_NEWLINK, 4242, "cached0", ARPHRD_ETHER, 0x1003)), 0);
            EXPECT_STREQ(ll_index_to_name(4242), "cached0");
            char buf[IFNAMSIZ] = "untouched";
            EXPECT_STREQ(ll_idx_n2a(4242, buf), "cached0");
            EXPECT_STREQ(buf, "untouched") << "a cached name must not be copied into the buffer";
            EXPECT_EQ(ll_name_to_index("cached0"), 4242u);
            EXPECT_EQ(ll_index_to_type(4242), ARPHRD_ETHER);
            EXPECT_EQ(ll_index_to_flags(4242), 0x1003u);

            // A new name, new flags and a new type: the name and flags follow, the type stays.
            EXPECT_EQ(remember(make_link(RTM_NEWLINK, 4242, "renamed0", ARPHRD_LOOPBACK, 0x1002)),
                      0);
            EXPECT_STREQ(ll_index_to_name(4242), "renamed0");
            EXPECT_EQ(ll_name_to_index("renamed0"), 4242u);
            EXPECT_EQ(ll_name_to_index("cached0"), 0u);
            EXPECT_EQ(ll_index_to_type(4242), ARPHRD_ETHER);
            EXPECT_EQ(ll_index_to_flags(4242), 0x1002u);

            // Other messages are ignored; a deletion of an unknown index changes nothing.
            link_msg addr = make_link(RTM_NEWADDR, 4242, "ignored0");
            EXPECT_EQ(ll_remember_index(nullptr, &addr.n, nullptr), 0);
            EXPECT_EQ(remember(make_link(RTM_DELLINK, 4243, nullptr)), 0);
            EXPECT_STREQ(ll_index_to_name(4242), "renamed0");
            EXPECT_EQ(ll_name_to_index("ignored0"), 0u);

            EXPECT_EQ(remember(make_link(RTM_DELLINK, 4242, nullptr)), 0);
            EXPECT_STREQ(ll_index_to_name(4242), "if4242");
            EXPECT_EQ(ll_name_to_index("renamed0"), 0u);
            EXPECT_EQ(ll_index_to_type(4242), -1);
            EXPECT_EQ(ll_index_to_flags(4242), 0xFFFFFFFFu);
        },
        true);
}

TEST(InterfaceCache, NameGivenToAnotherIndexDropsTheStaleEntry) {
    run_in_child(
        [] {
            // eth7 at 5 was deleted and eth8 at 6 renamed without the cache hearing of it;
            // a later dump shows their names on other indexes.
            remember(make_link(RTM_NEWLINK, 5, "eth7"));
            remember(make_link(RTM_NEWLINK, 6, "eth8"));
            remember(make_link(RTM_NEWLINK, 9, "other9"));
            remember(make_link(RTM_NEWLINK, 20, "eth7"));
            remember(make_link(RTM_NEWLINK, 9, "eth8")); // a rename onto a stale name
            EXPECT_EQ(ll_name_to_index("eth7"), 20u);
            EXPECT_EQ(ll_name_to_index("eth8"), 9u);
            EXPECT_STREQ(ll_index_to_name(20), "eth7");
            EXPECT_STREQ(ll_index_to_name(9), "eth8");
            EXPECT_STREQ(ll_index_to_name(5), "if5");
            EXPECT_STREQ(ll_index_to_name(6), "if6");
            EXPECT_EQ(ll_index_to_type(5), -1);
            EXPECT_EQ(ll_index_to_flags(6), 0xFFFFFFFFu);
            EXPECT_EQ(ll_name_to_index("other9"), 0u);

            // The same link seen again keeps its entry.
            remember(make_link(RTM_NEWLINK, 20, "eth7", ARPHRD_ETHER, 0x43));
            EXPECT_EQ(ll_name_to_index("eth7"), 20u);
            EXPECT_EQ(ll_index_to_flags(20), 0x43u);
        },
        true);
}

TEST(InterfaceCache, SharedBucketsKeepEveryEntry) {
    run_in_child(
        [] {
            // Indexes 5, 1029 and 2053 share an index bucket.
            for (int idx : {5, 1029, 2053})
                remember(make_link(RTM_NEWLINK, idx, ("idx" + std::to_string(idx)).c_str()));
            // Two names that share a name bucket.
            std::string a = "n0", b;
            for (int i = 1; b.empty(); i++) {
                std::string c = "n" + std::to_string(i);
                if ((namehash(c.c_str()) & 1023) == (namehash(a.c_str()) & 1023))
                    b = c;
            }
            remember(make_link(RTM_NEWLINK, 7001, a.c_str()));
            remember(make_link(RTM_NEWLINK, 7002, b.c_str()));

            EXPECT_STREQ(ll_index_to_name(1029), "idx1029");
            EXPECT_EQ(ll_name_to_index(a.c_str()), 7001u);
            EXPECT_EQ(ll_name_to_index(b.c_str()), 7002u);

            // Removing the middle, then the head, of each chain leaves the rest reachable.
            remember(make_link(RTM_DELLINK, 1029, nullptr));
            EXPECT_STREQ(ll_index_to_name(5), "idx5");
            EXPECT_STREQ(ll_index_to_name(2053), "idx2053");
            EXPECT_STREQ(ll_index_to_name(1029), "if1029");
            remember(make_link(RTM_DELLINK, 2053, nullptr));
            EXPECT_STREQ(ll_index_to_name(5), "idx5");
            EXPECT_EQ(ll_name_to_index("idx5"), 5u);

            remember(make_link(RTM_DELLINK, 7002, nullptr));
            EXPECT_EQ(ll_name_to_index(a.c_str()), 7001u);
            EXPECT_EQ(ll_name_to_index(b.c_str()), 0u);
            // A rename moves an entry to another name bucket and keeps its index chain.
            remember(make_link(RTM_NEWLINK, 7001, b.c_str()));
            EXPECT_EQ(ll_name_to_index(b.c_str()), 7001u);
            EXPECT_EQ(ll_name_to_index(a.c_str()), 0u);
        },
        true);
}

TEST(InterfaceCache, MalformedLinkMessages) {
    run_in_child(
        [] {
            // Too short for the link header.
            link_msg m = make_link(RTM_NEWLINK, 9, "short0");
            m.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg)) - 1;
            EXPECT_EQ(ll_remember_index(nullptr, &m.n, nullptr), -1);
            m.n.nlmsg_type = RTM_DELLINK;
            EXPECT_EQ(ll_remember_index(nullptr, &m.n, nullptr), -1);
            EXPECT_STREQ(ll_index_to_name(9), "if9");

            // A name without its terminating zero is bounded by its attribute.
            link_msg raw = make_link(RTM_NEWLINK, 10, nullptr);
            addattr_l(&raw.n, sizeof(raw), IFLA_IFNAME, "abcd", 4);
            addattr32(&raw.n, sizeof(raw), IFLA_MTU, 0x41414141);
            EXPECT_EQ(ll_remember_index(nullptr, &raw.n, nullptr), 0);
            EXPECT_STREQ(ll_index_to_name(10), "abcd");
            EXPECT_EQ(ll_name_to_index("abcd"), 10u);

            // No name at all: nothing to cache; later a name arrives.
            EXPECT_EQ(remember(make_link(RTM_NEWLINK, 11, nullptr)), 0);
            EXPECT_STREQ(ll_index_to_name(11), "if11");
            EXPECT_EQ(remember(make_link(RTM_NEWLINK, 11, "named11", ARPHRD_ETHER, 0x1)), 0);
            // A nameless update of a cached link keeps its name and takes its flags.
            EXPECT_EQ(remember(make_link(RTM_NEWLINK, 11, nullptr, ARPHRD_ETHER, 0x41)), 0);
            EXPECT_STREQ(ll_index_to_name(11), "named11");
            EXPECT_EQ(ll_index_to_flags(11), 0x41u);

            // No interface name has 16 characters: such a name is never cached nor matched.
            std::string sixteen(16, 'x');
            EXPECT_EQ(remember(make_link(RTM_NEWLINK, 12, sixteen.c_str())), 0);
            EXPECT_STREQ(ll_index_to_name(12), "if12");
            EXPECT_EQ(ll_name_to_index(sixteen.c_str()), 0u);
            std::string fifteen(15, 'y');
            EXPECT_EQ(remember(make_link(RTM_NEWLINK, 13, fifteen.c_str())), 0);
            EXPECT_EQ(ll_name_to_index(fifteen.c_str()), 13u);
            EXPECT_EQ(ll_name_to_index((fifteen + "y").c_str()), 0u);
            EXPECT_EQ(ll_name_to_index((fifteen + "yzz").c_str()), 0u);
        },
        true);
}

TEST(InterfaceCache, InitMapReportsAFailedDumpRequest) {
    netlink_handle closed;
    closed.fd = -1;
    EXPECT_EXIT(ll_init_map(&closed), testing::ExitedWithCode(1),
                "^Cannot send dump request: Bad file descriptor\n$");
}

TEST(InterfaceCache, InitMapReportsAFailedDump) {
    // The generic-netlink controller knows no link dump and answers with an error.
    netlink_handle h;
    ASSERT_EQ(rtnl_open_byproto(&h, 0, NETLINK_GENERIC), 0);
    EXPECT_EXIT(ll_init_map(&h), testing::ExitedWithCode(1), "Dump terminated\n$");
    rtnl_close(&h);
}
