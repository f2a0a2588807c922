// The route printer and filter fed with messages built here: metrics, cache
// information, nexthop walks over damaged entries, type masks and short attributes.
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <string>

#include "front/front.h"
#include "output/json_print.h"
#include "route/route.h"
#include "support/capture.h"
#include "support/nlmsg.h"

namespace {

nl_builder route_msg(uint8_t type = RTN_UNICAST, uint8_t dst_len = 24, uint32_t flags = 0) {
    nl_builder m(RTM_NEWROUTE, NLM_F_MULTI);
    rtmsg r{};
    r.rtm_family = AF_INET;
    r.rtm_dst_len = dst_len;
    r.rtm_table = RT_TABLE_MAIN;
    r.rtm_protocol = RTPROT_BOOT;
    r.rtm_type = type;
    r.rtm_flags = flags;
    m.payload(r);
    if (dst_len) {
        in_addr a;
        inet_pton(AF_INET, "10.1.2.0", &a);
        m.attr(RTA_DST, &a, 4);
    }
    return m;
}

class RoutePrint : public ::testing::Test {
protected:
    // print_route reads the global route_filter and preferred_family, and tests below change
    // typemask and mdst. Each test therefore starts from a freshly reset filter, with cloned set
    // to 2 and no family preference.
    void SetUp() override {
        znroute_reset_filter(0);
        route_filter.cloned = 2;
        preferred_family = AF_UNSPEC;
    }
    // Runs print_route on the built message with both streams captured. Standard error goes to err
    // for tests that check messages, and the return value is handed back only when rc is given.
    std::string print(nl_builder &m, int *rc = nullptr) {
        int r = 0;
        captured c = capture_output([&] { r = print_route(nullptr, m.hdr(), stdout); });
        if (rc)
            *rc = r;
        err = c.err;
        return c.out;
    }
    std::string err;
};

TEST_F(RoutePrint, Metrics) {
    // Each case names what it shows, the metrics to nest in order, and the text expected between
    // the destination and the newline; every printed item ends in one space.
    struct {
        const char *what;
        std::vector<std::pair<uint16_t, uint32_t>> metrics;
        std::string text;
    } cases[] = {
        {"rtt of 8000 is a second", {{RTAX_RTT, 8000}}, "rtt 1s "},
        {"rtt of 80 is 10ms", {{RTAX_RTT, 80}}, "rtt 10ms "},
        {"rttvar", {{RTAX_RTTVAR, 6000}}, "rttvar 1.5s "},
        {"locked but absent", {{RTAX_LOCK, 1u << RTAX_MTU}}, "mtu lock 0 "},
        {"features ecn", {{RTAX_FEATURES, 1}}, "features ecn "},
        {"features ecn and more", {{RTAX_FEATURES, 3}}, "features ecn 0x3 "},
        {"features without ecn", {{RTAX_FEATURES, 2}}, "features 0x2 "},
        {"unset hoplimit", {{RTAX_HOPLIMIT, 0xffffffff}}, ""},
        {"metric 17", {{17, 5}}, "metric 17 5 "},
        {"order and lock",
         {{RTAX_ADVMSS, 1400}, {RTAX_MTU, 1500}, {RTAX_LOCK, 1u << RTAX_ADVMSS}},
         "mtu 1500 advmss lock 1400 "},
        {"rto_min", {{RTAX_RTO_MIN, 200}, {RTAX_LOCK, 1u << RTAX_RTO_MIN}}, "rto_min lock 200ms "},
    };
    // The expected texts give rtt in eighths of a millisecond (8000 / 8 = 1000 ms, shown as 1s; 80
    // / 8 = 10ms) and rttvar in quarters (6000 / 4 = 1500 ms, shown as 1.5s). The printer's order
    // is not insertion order: "order and lock" adds advmss before mtu yet expects mtu first. A
    // lock bit prints "lock" before the value, and prints 0 when the metric itself is absent.
    for (const auto &c : cases) {
        nl_builder m = route_msg();
        // All metrics of a case share one RTA_METRICS nest; the value nest returns is handed back
        // to nest_end once the contents are in.
        size_t mx = m.nest(RTA_METRICS);
        for (auto [type, value] : c.metrics)
            m.attr_u32(type, value);
        m.nest_end(mx);
        EXPECT_EQ(print(m), "10.1.2.0/24 " + c.text + "\n") << c.what;
    }
    // The congestion control name is bounded by its attribute, terminator or not.
    nl_builder m = route_msg();
    size_t mx = m.nest(RTA_METRICS);
    m.attr_str(RTAX_CC_ALGO, "cubic");
    m.nest_end(mx);
    EXPECT_EQ(print(m), "10.1.2.0/24 congctl cubic \n");
}

// Each rtnexthop is written as {rtnh_len, rtnh_flags, rtnh_hops, rtnh_ifindex}, and the count of
// "nexthop" words shows where the walk stopped. A zero-length first entry prints nothing. A 4-byte
// entry, shorter than its 8-byte header, stops the walk after the first entry, as does one
// claiming 64 bytes with only 8 left. The print must still return 0 in every case.
TEST_F(RoutePrint, NexthopWalkStopsAtDamagedEntries) {
    struct {
        const char *what;
        std::vector<rtnexthop> entries;
        size_t expect_printed;
    } cases[] = {
        {"zero length", {{0, 0, 0, 1}, {8, 0, 0, 1}}, 0},
        {"shorter than its header", {{8, 0, 0, 1}, {4, 0, 0, 1}}, 1},
        {"longer than what remains", {{8, 0, 1, 1}, {64, 0, 0, 1}}, 1},
        {"whole", {{8, 0, 1, 1}, {8, 0, 0, 1}}, 2},
    };
    for (const auto &c : cases) {
        nl_builder m = route_msg();
        // The entries lie back to back in one RTA_MULTIPATH attribute, 8 bytes each.
        m.attr(RTA_MULTIPATH, c.entries.data(), c.entries.size() * sizeof(rtnexthop));
        int rc = -1;
        std::string out = print(m, &rc);
        EXPECT_EQ(rc, 0) << c.what;
        // Counts occurrences by searching again from one past each hit; "nexthop" cannot overlap
        // itself, so each printed entry counts once.
        size_t n = 0;
        for (size_t at = out.find("nexthop"); at != std::string::npos;
             at = out.find("nexthop", at + 1))
            n++;
        EXPECT_EQ(n, c.expect_printed) << c.what << ": " << out;
    }
    nl_builder m = route_msg();
    // The weight printed is hops + 1: hops 1 gives "weight 2" and hops 0 gives "weight 1".
    // Interface 999999 does not exist, so the device prints as if999999, and the flags follow the
    // weight as "dead onlink".
    rtnexthop two[2] = {{8, RTNH_F_ONLINK | RTNH_F_DEAD, 1, 999999}, {8, 0, 0, 999999}};
    m.attr(RTA_MULTIPATH, two, sizeof(two));
    EXPECT_EQ(print(m), "10.1.2.0/24 \n\tnexthop dev if999999 weight 2 dead onlink \n"
                        "\tnexthop dev if999999 weight 1 \n");
}

// Type 70 lies beyond the 64 bits of typemask. With no mask set, the route prints with its unknown
// type as a number ahead of the destination.
TEST_F(RoutePrint, TypeMaskNeverShiftsPastItsWidth) {
    nl_builder m = route_msg(70);
    EXPECT_EQ(print(m), "70 10.1.2.0/24 \n");
    route_filter.typemask = 1ULL << RTN_UNICAST;
    // 70 % 64 == 6: a shift that wrapped would select type 6 (prohibit) routes' bit.
    route_filter.typemask |= 1ULL << (70 % 64);
    // Once the mask is in use, type 70 is not selected even though bit 6 is set.
    EXPECT_EQ(print(m), "");
    nl_builder u = route_msg();
    // A unicast route still passes through its own bit.
    EXPECT_EQ(print(u), "10.1.2.0/24 \n");
}

TEST_F(RoutePrint, ShortAttributesAreNeverReadPast) {
    const std::string unknown = "???";
    // A destination shorter than its prefix length, and a gateway of two bytes.
    nl_builder m(RTM_NEWROUTE);
    rtmsg r{};
    r.rtm_family = AF_INET;
    r.rtm_dst_len = 24;
    r.rtm_type = RTN_UNICAST;
    r.rtm_protocol = RTPROT_BOOT;
    m.payload(r);
    m.attr(RTA_DST, "\x0a\x01", 2).attr(RTA_GATEWAY, "\x0a\x02", 2).attr(RTA_VIA, "\x02", 1);
    EXPECT_EQ(print(m), unknown + "/24 via " + unknown + " \n");
    // The match selector copies the destination only as far as the attribute goes.
    route_filter.mdst.family = AF_INET;
    // A /32 match wants four bytes from a destination that has two; the expected output stays the
    // same.
    route_filter.mdst.bit_len = 32;
    inet_pton(AF_INET, "10.1.0.0", route_filter.mdst.data);
    EXPECT_EQ(print(m), unknown + "/24 via " + unknown + " \n");
}

TEST_F(RoutePrint, NotARouteAndShortMessages) {
    // The 16-byte header plus 12 bytes gives nlmsg_len 28 (0x1c) with type RTM_NEWLINK (16, 0x10).
    // The error line shows length, type and flags in hex, and print_route returns -1.
    nl_builder n(RTM_NEWLINK);
    n.raw("xxxxxxxxxxxx", 12);
    int rc = 0;
    EXPECT_EQ(print(n, &rc), "");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, "Not a route: 0000001c 00000010 00000000\n");
    // The 16 header bytes plus 2 give a length of 18. Taking away the header and the 12-byte rtmsg
    // leaves 18 - 16 - 12 = -10, the number the error reports.
    nl_builder s(RTM_NEWROUTE);
    s.raw("xx", 2);
    EXPECT_EQ(print(s, &rc), "");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, "BUG: wrong nlmsg len -10\n");
}

TEST_F(RoutePrint, Ipv4CacheEntries) {
    // A /32 destination prints with no prefix length. The flag word adds bits beyond RTM_F_CLONED;
    // the expected text shows notify after the destination and a cache line with flag names in
    // angle brackets.
    nl_builder m =
        route_msg(RTN_UNICAST, 32, RTM_F_CLONED | 0x80000000u | 0x00010000u | 0x00000100u);
    rta_cacheinfo ci{};
    ci.rta_expires = 0;
    ci.rta_error = 0;
    ci.rta_id = 0x12;
    // A zero expiry and a zero error print nothing; rta_id 0x12 prints as four hex digits, ipid
    // 0x0012.
    m.attr(RTA_CACHEINFO, &ci, sizeof(ci));
    EXPECT_EQ(print(m), "10.1.2.0 notify \n    cache <local,notify> ipid 0x0012 \n");
    // Flags outside the named ones are shown in hex.
    nl_builder x = route_msg(RTN_UNICAST, 32, RTM_F_CLONED | 0x00100000u);
    // The lone bit 0x00100000 shows as <100000>, with no 0x prefix.
    EXPECT_EQ(print(x), "10.1.2.0 \n    cache <100000> \n");
}

TEST_F(RoutePrint, JsonOfOneRoute) {
    nl_builder m = route_msg(RTN_BLACKHOLE);
    m.attr_u32(RTA_PRIORITY, 9);
    m.attr_u32(RTA_TABLE, 4000);
    // new_json_obj(1) and delete_json_obj() must bracket the print: the route's object lands
    // inside a top-level array that only delete_json_obj closes. RTA_PRIORITY comes out as
    // "metric" and is a number, while the table id is a string.
    captured c = capture_output([&] {
        new_json_obj(1);
        print_route(nullptr, m.hdr(), stdout);
        delete_json_obj();
    });
    EXPECT_EQ(c.out, "[{\n        \"type\": \"blackhole\",\n        \"dst\": \"10.1.2.0/24\",\n"
                     "        \"table\": \"4000\",\n        \"metric\": 9\n    }\n]\n");
}

} // namespace
