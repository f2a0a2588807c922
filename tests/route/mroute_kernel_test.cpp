// "zn mroute" against the kernel: a multicast routing socket opened here (two virtual
// interfaces and one cache entry) is listed back with every selector.
#include <arpa/inet.h>
#include <netinet/in.h>
// The kernel's multicast routing records, after the C library's own address types.
#include <linux/mroute.h>
#include <linux/mroute6.h>

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <net/if.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "rule_support.h"

using namespace rule_test;

class MrouteKernel : public KernelTest {};

// The unknown-device refusal is checked first, before this test sets up any multicast routing; it
// arrives on stderr with exit status 1 and nothing else is needed for it.
TEST_F(MrouteKernel, CacheEntryListedBack) {
    run_result r = run_zn({"mroute", "show", "iif", "nosuch0"});
    EXPECT_EQ(r.err, "Cannot find device \"nosuch0\"\n");
    EXPECT_EQ(r.status, 1);

    // The kernel's IPv4 multicast routing is driven through a raw IGMP socket, and MRT_INIT must
    // succeed on it before any MRT_ADD_VIF or MRT_ADD_MFC is accepted; fd stays open until every
    // listing below is done.
    int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_IGMP);
    ASSERT_GE(fd, 0) << strerror(errno);
    int one = 1;
    // ENOPROTOOPT or EOPNOTSUPP means the kernel has no IPv4 multicast routing, so the test is
    // skipped rather than failed; any other error fails it. The descriptor is closed first because
    // both GTEST_SKIP and FAIL leave the test body.
    if (setsockopt(fd, IPPROTO_IP, MRT_INIT, &one, sizeof(one)) != 0) {
        int err = errno;
        close(fd);
        if (err == ENOPROTOOPT || err == EOPNOTSUPP)
            GTEST_SKIP() << "kernel without IPv4 multicast routing";
        FAIL() << "MRT_INIT: " << strerror(err);
    }
    // The veth pair gives two named interfaces: virtual interface 0 is bound to v0 and 1 to v1,
    // which the printer later shows by name.
    zn_ok({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    for (int i = 0; i < 2; i++) {
        vifctl vif{};
        vif.vifc_vifi = (vifi_t)i;
        // With VIFF_USE_IFINDEX the kernel takes the interface from vifc_lcl_ifindex instead of a
        // local address.
        vif.vifc_flags = VIFF_USE_IFINDEX;
        vif.vifc_threshold = 1;
        vif.vifc_lcl_ifindex = (int)if_nametoindex(i == 0 ? "v0" : "v1");
        ASSERT_EQ(setsockopt(fd, IPPROTO_IP, MRT_ADD_VIF, &vif, sizeof(vif)), 0) << strerror(errno);
    }
    // mfcc_ttls is indexed by virtual interface number: the entry arrives on 0 (v0), ttls[1] = 3
    // sends it out of 1 (v1) with threshold 3, and the zero left in ttls[0] keeps v0 out of the
    // outgoing list, giving "Oifs: v1(ttl 3)".
    mfcctl mfc{};
    inet_pton(AF_INET, "10.1.0.2", &mfc.mfcc_origin);
    inet_pton(AF_INET, "239.1.1.1", &mfc.mfcc_mcastgrp);
    mfc.mfcc_parent = 0;
    mfc.mfcc_ttls[1] = 3;
    ASSERT_EQ(setsockopt(fd, IPPROTO_IP, MRT_ADD_MFC, &mfc, sizeof(mfc)), 0) << strerror(errno);

    // The source-group pair and the Iif name are padded to fixed columns, so the runs of spaces
    // are part of the expected text.
    const std::string line =
        "(10.1.0.2, 239.1.1.1)            Iif: v0         Oifs: v1(ttl 3)  State: resolved";
    EXPECT_EQ(zn_ok({"mroute"}), line + "\n");
    EXPECT_EQ(zn_ok({"-4", "mroute", "show"}), line + "\n");
    // Only "table all" appends the table name; the entry sits in the table shown as "default", so
    // selecting "main" lists nothing.
    EXPECT_EQ(zn_ok({"mroute", "show", "table", "all"}), line + " Table: default\n");
    EXPECT_EQ(zn_ok({"mroute", "show", "table", "main"}), "");
    // "to" and a bare prefix select by group, "from" by source and "iif" by input device; each is
    // checked once matching and once not.
    EXPECT_EQ(zn_ok({"mroute", "show", "to", "239.1.0.0/16"}), line + "\n");
    EXPECT_EQ(zn_ok({"mroute", "list", "239.2.1.1"}), "");
    EXPECT_EQ(zn_ok({"mroute", "show", "from", "10.1.0.0/24"}), line + "\n");
    EXPECT_EQ(zn_ok({"mroute", "show", "from", "10.2.0.0/24"}), "");
    EXPECT_EQ(zn_ok({"mroute", "show", "iif", "v0"}), line + "\n");
    EXPECT_EQ(zn_ok({"mroute", "show", "iif", "v1"}), "");
    // With -s the counters follow on a second line; only the start of the output is compared
    // (rfind at 0 is a prefix test) and the rest of that line is left unchecked.
    std::string stats = zn_ok({"-s", "mroute"});
    EXPECT_EQ(stats.rfind(line + "\n  0 packets, 0 bytes", 0), 0u) << stats;

    r = run_zn({"-json", "mroute"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The outgoing interfaces become an array of dev/ttl objects in the JSON form.
    EXPECT_EQ(canonical_json(r.out), R"({"group": "239.1.1.1", "iif": "v0", )"
                                     R"("out": [{"dev": "v1", "ttl": 3}], "src": "10.1.0.2", )"
                                     R"("state": "resolved"})"
                                     "\n");
    // IPv6 has a cache of its own, empty here.
    EXPECT_EQ(zn_ok({"-6", "mroute"}), "");
    close(fd);
}

TEST_F(MrouteKernel, Ipv6CacheEntryListedBack) {
    // IPv6 multicast routing needs a raw ICMPv6 socket and MRT6_INIT, with the same skip rule as
    // IPv4.
    int fd = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    ASSERT_GE(fd, 0) << strerror(errno);
    int one = 1;
    if (setsockopt(fd, IPPROTO_IPV6, MRT6_INIT, &one, sizeof(one)) != 0) {
        int err = errno;
        close(fd);
        if (err == ENOPROTOOPT || err == EOPNOTSUPP)
            GTEST_SKIP() << "kernel without IPv6 multicast routing";
        FAIL() << "MRT6_INIT: " << strerror(err);
    }
    zn_ok({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    for (int i = 0; i < 2; i++) {
        mif6ctl mif{};
        mif.mif6c_mifi = (mifi_t)i;
        mif.vifc_threshold = 1;
        // mif6c_pifi is an unsigned short, so the interface index is narrowed to fit it.
        mif.mif6c_pifi = (unsigned short)if_nametoindex(i == 0 ? "v0" : "v1");
        ASSERT_EQ(setsockopt(fd, IPPROTO_IPV6, MRT6_ADD_MIF, &mif, sizeof(mif)), 0)
            << strerror(errno);
    }
    mf6cctl mfc{};
    // Source and group are full sockaddr_in6 structures here, so the family must be set as well as
    // the address.
    mfc.mf6cc_origin.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8::2", &mfc.mf6cc_origin.sin6_addr);
    mfc.mf6cc_mcastgrp.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "ff05::1", &mfc.mf6cc_mcastgrp.sin6_addr);
    mfc.mf6cc_parent = 0;
    // The outgoing set is a bitmap indexed by interface number; bit 1 selects v1. The IPv6 control
    // structure has no per-interface TTL, and the expected line shows "Oifs: v1" with no "(ttl
    // N)".
    IF_SET(1, &mfc.mf6cc_ifset);
    ASSERT_EQ(setsockopt(fd, IPPROTO_IPV6, MRT6_ADD_MFC, &mfc, sizeof(mfc)), 0) << strerror(errno);

    std::string out = zn_ok({"-6", "mroute"});
    EXPECT_EQ(
        out.rfind("(2001:db8::2, ff05::1)           Iif: v0         Oifs: v1  State: resolved", 0),
        0u)
        << out;
    // Only the start of the line is compared, so the count confirms that the IPv6 cache holds
    // exactly this one entry.
    EXPECT_EQ(split_lines(out).size(), 1u) << out;
    // Group and source selectors given together must both match, so the output equals the
    // unfiltered listing.
    EXPECT_EQ(zn_ok({"-6", "mroute", "show", "to", "ff05::/16", "from", "2001:db8::/64"}), out);
    EXPECT_EQ(zn_ok({"-6", "mroute", "show", "ff02::/16"}), "");
    // The IPv4 cache does not hold it.
    EXPECT_EQ(zn_ok({"mroute"}), "");
    close(fd);
}
