// The per-family statistics printer fed with RTM_NEWSTATS messages built here.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/if_link.h>
#include <linux/mpls.h>
#include <linux/rtnetlink.h>
#include <string>
#include <sys/socket.h>

#include "front/front.h"
#include "link/link_cmd.h"
#include "netlink/attr.h"

namespace {

struct stats_msg {
    alignas(nlmsghdr) char buf[1024] = {};
    nlmsghdr *n() { return (nlmsghdr *)buf; }

    explicit stats_msg(uint32_t ifindex) {
        n()->nlmsg_type = RTM_NEWSTATS;
        n()->nlmsg_len = NLMSG_LENGTH(sizeof(if_stats_msg));
        auto *ifsm = (if_stats_msg *)NLMSG_DATA(n());
        ifsm->ifindex = ifindex;
        ifsm->filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_AF_SPEC);
    }
};

// What print_af_stats writes for one message, and its result.
std::pair<std::string, int> printed(nlmsghdr *n, int ifindex) {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    afstats_ctx ctx{f, ifindex};
    int ret = print_af_stats(nullptr, n, &ctx);
    fclose(f);
    std::string out(text, size);
    free(text);
    return {out, ret};
}

TEST(LinkAfstats, MplsCountersAndUnknownFamilies) {
    stats_msg m(1);
    rtattr *af = addattr_nest(m.n(), sizeof(m.buf), IFLA_STATS_AF_SPEC);
    rtattr *mpls = addattr_nest(m.n(), sizeof(m.buf), AF_MPLS);
    mpls_link_stats s{};
    s.rx_bytes = 1234567;
    s.rx_packets = 89;
    s.rx_errors = 1;
    s.rx_dropped = 2;
    s.rx_noroute = 3;
    s.tx_bytes = 42;
    s.tx_packets = 4;
    s.tx_errors = 5;
    s.tx_dropped = 6;
    addattr_l(m.n(), sizeof(m.buf), MPLS_STATS_LINK, &s, sizeof(s));
    addattr_nest_end(m.n(), mpls);
    rtattr *inet = addattr_nest(m.n(), sizeof(m.buf), AF_INET);
    addattr_nest_end(m.n(), inet);
    addattr_nest_end(m.n(), af);

    preferred_family = AF_UNSPEC;
    auto [out, ret] = printed(m.n(), 0);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(out, "1: lo\n"
                   "    mpls:\n"
                   "        RX: bytes  packets  errors  dropped  noroute\n"
                   "        1234567    89       1       2       3       \n"
                   "        TX: bytes  packets  errors  dropped\n"
                   "        42         4        5       6       \n"
                   "    unknown af(2)\n");

    // A family selected with -f shows only that family; another device shows nothing.
    preferred_family = AF_INET;
    EXPECT_EQ(printed(m.n(), 0).first, "1: lo\n    unknown af(2)\n");
    preferred_family = AF_UNSPEC;
    EXPECT_EQ(printed(m.n(), 2), std::make_pair(std::string(), 0));
}

TEST(LinkAfstats, ShortOrEmptyMessages) {
    // No family statistics at all: nothing, not even the device line.
    stats_msg empty(1);
    EXPECT_EQ(printed(empty.n(), 0), std::make_pair(std::string(), 0));

    // An MPLS record cut short is skipped, never read past its end.
    stats_msg cut(1);
    rtattr *af = addattr_nest(cut.n(), sizeof(cut.buf), IFLA_STATS_AF_SPEC);
    rtattr *mpls = addattr_nest(cut.n(), sizeof(cut.buf), AF_MPLS);
    uint64_t half[2] = {1, 2};
    addattr_l(cut.n(), sizeof(cut.buf), MPLS_STATS_LINK, half, sizeof(half));
    addattr_nest_end(cut.n(), mpls);
    addattr_nest_end(cut.n(), af);
    EXPECT_EQ(printed(cut.n(), 0), std::make_pair(std::string("1: lo\n"), 0));

    // Shorter than its own header: reported, and the dump stops.
    stats_msg bad(1);
    bad.n()->nlmsg_len = NLMSG_LENGTH(4);
    testing::internal::CaptureStderr();
    auto [out, ret] = printed(bad.n(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "BUG: wrong nlmsg len -8\n");
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(out, "");
}

} // namespace
