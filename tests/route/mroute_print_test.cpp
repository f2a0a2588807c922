// The multicast route printer and its filter fed with route messages built here.
#include <arpa/inet.h>
#include <functional>
#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <string>

#include "front/front.h"
#include "output/json_print.h"
#include "route/mroute_print.h"
#include "rule_support.h"
#include "support/capture.h"
#include "support/nlmsg.h"

using namespace rule_test;

namespace {

// show_stats and show_details are globals read by the printer; they are saved and restored around
// each test, and the filter is reset on both sides so no selector leaks from one test into
// another.
class MroutePrint : public ::testing::Test {
protected:
    void SetUp() override {
        saved_stats = show_stats;
        saved_details = show_details;
        znmroute_reset_filter(0);
    }
    void TearDown() override {
        show_stats = saved_stats;
        show_details = saved_details;
        znmroute_reset_filter(0);
    }
    int saved_stats = 0, saved_details = 0;
};

// One outgoing interface: its index and the TTL threshold carried in the rtnexthop hops field.
struct oif {
    int ifindex;
    unsigned char ttl;
};

// An IPv4 cache entry; interface indexes far above any real one print as "if<N>".
nl_builder mfc(const char *src, const char *grp, int iif, std::vector<oif> oifs,
               uint32_t table = RT_TABLE_DEFAULT, unsigned flags = 0,
               uint8_t family = RTNL_FAMILY_IPMR, uint16_t type = RTM_NEWROUTE) {
    // The full table number goes into RTA_TABLE, while the one-byte rtm_table gets RT_TABLE_COMPAT
    // for 256 and up; for table 1000 the printer must read the attribute to show "Table: 1000".
    nl_builder m(type, NLM_F_MULTI);
    rtmsg r{};
    r.rtm_family = family;
    r.rtm_type = RTN_MULTICAST;
    r.rtm_table = (unsigned char)(table < 256 ? table : RT_TABLE_COMPAT);
    r.rtm_flags = flags;
    m.payload(r);
    // RTNL_FAMILY_IPMR selects 4-byte IPv4 addresses; any other family is treated as IPv6 with 16
    // bytes.
    const int af = family == RTNL_FAMILY_IPMR ? AF_INET : AF_INET6;
    const size_t alen = af == AF_INET ? 4 : 16;
    unsigned char a[16];
    // A null or unparsable address leaves the attribute out, which the printer shows as "unknown".
    if (src && inet_pton(af, src, a) == 1)
        m.attr(RTA_SRC, a, alen);
    if (grp && inet_pton(af, grp, a) == 1)
        m.attr(RTA_DST, a, alen);
    // An input index of 0 leaves RTA_IIF out, which the printer shows as "Iif: unresolved".
    if (iif)
        m.attr_u32(RTA_IIF, (uint32_t)iif);
    m.attr_u32(RTA_TABLE, table);
    // Each outgoing interface becomes one rtnexthop whose rtnh_len is its own size, so the entries
    // lie back to back in RTA_MULTIPATH; an empty list sends no attribute and no "Oifs:" item is
    // printed.
    if (!oifs.empty()) {
        std::string hops;
        for (const oif &o : oifs) {
            rtnexthop nh{};
            nh.rtnh_len = sizeof(nh);
            nh.rtnh_hops = o.ttl;
            nh.rtnh_ifindex = o.ifindex;
            hops.append((const char *)&nh, sizeof(nh));
        }
        m.attr(RTA_MULTIPATH, hops.data(), hops.size());
    }
    return m;
}

// Runs print_mroute with stdout and stderr captured; json_doc wraps the call in a JSON document so
// the entry comes out as one object, and rc, when given, receives the return value.
captured print(nl_builder &m, int *rc = nullptr, bool json_doc = false) {
    return capture_output([&] {
        if (json_doc)
            new_json_obj(1);
        int r = print_mroute(nullptr, m.hdr(), stdout);
        if (json_doc)
            delete_json_obj();
        if (rc)
            *rc = r;
    });
}

} // namespace

TEST_F(MroutePrint, EntriesAsListed) {
    struct print_case {
        const char *what;
        nl_builder msg;
        std::function<void()> set;
        std::string out;
    };
    std::vector<print_case> cases;
    // A TTL of 1 prints as the bare name and any other as "(ttl N)": if9002 against if9003(ttl 3).
    // With no table selected, the table name is appended.
    cases.push_back({"resolved with two outgoing interfaces",
                     mfc("10.1.0.2", "239.1.1.1", 9001, {{9002, 1}, {9003, 3}}), [] {},
                     "(10.1.0.2, 239.1.1.1)            Iif: if9001     Oifs: if9002 if9003(ttl 3) "
                     " State: resolved Table: default\n"});
    cases.push_back({"no source, no group, no input interface", mfc(nullptr, nullptr, 0, {}), [] {},
                     "(unknown, unknown)               Iif: unresolved  State: resolved "
                     "Table: default\n"});
    // Selecting the entry's own table drops the "Table:" item, and RTNH_F_UNRESOLVED turns the
    // state into "unresolved".
    cases.push_back({"unresolved", mfc("10.1.0.2", "239.1.1.1", 9001, {}, 253, RTNH_F_UNRESOLVED),
                     [] { mroute_filter.tb = RT_TABLE_DEFAULT; },
                     "(10.1.0.2, 239.1.1.1)            Iif: if9001      State: unresolved\n"});
    // With no table selected, the main table (254) is named only when show_details is set; other
    // tables such as 1000 are named without it.
    cases.push_back({"main table only with details", mfc("10.1.0.2", "239.1.1.1", 9001, {}, 254),
                     [] {}, "(10.1.0.2, 239.1.1.1)            Iif: if9001      State: resolved\n"});
    cases.push_back({"main table with details", mfc("10.1.0.2", "239.1.1.1", 9001, {}, 254),
                     [] { show_details = 1; },
                     "(10.1.0.2, 239.1.1.1)            Iif: if9001      State: resolved "
                     "Table: main\n"});
    cases.push_back({"table beyond the header", mfc("10.1.0.2", "239.1.1.1", 9001, {}, 1000), [] {},
                     "(10.1.0.2, 239.1.1.1)            Iif: if9001      State: resolved "
                     "Table: 1000\n"});
    cases.push_back(
        {"IPv6", mfc("2001:db8::2", "ff05::1", 9001, {{9002, 1}}, 254, 0, RTNL_FAMILY_IP6MR), [] {},
         "(2001:db8::2, ff05::1)           Iif: if9001     Oifs: if9002  State: "
         "resolved\n"});
    // An RTM_DELROUTE message prints the same line prefixed with "Deleted ".
    cases.push_back(
        {"deleted", mfc("10.1.0.2", "239.1.1.1", 9001, {}, 253, 0, RTNL_FAMILY_IPMR, RTM_DELROUTE),
         [] { mroute_filter.tb = RT_TABLE_DEFAULT; },
         "Deleted (10.1.0.2, 239.1.1.1)            Iif: if9001      State: resolved\n"});
    {
        nl_builder m = mfc("10.1.0.2", "239.1.1.1", 9001, {}, 253);
        // The rta_mfc_stats fields are packets, bytes and wrong-interface arrivals in that order;
        // RTA_EXPIRES 1234 prints as "Age   12.34", so the age is shown divided by 100.
        rta_mfc_stats st{10, 2000, 3};
        m.attr(RTA_MFC_STATS, &st, sizeof(st)).attr_u64(RTA_EXPIRES, 1234);
        cases.push_back({"statistics", m, [] { show_stats = 1, mroute_filter.tb = 253; },
                         "(10.1.0.2, 239.1.1.1)            Iif: if9001      State: resolved\n"
                         "  10 packets, 2000 bytes, 3 arrived on wrong iif., Age   12.34\n"});
        // The same message without show_stats: the counter line is left out even though the
        // attributes are present.
        cases.push_back({"statistics hidden", m, [] { mroute_filter.tb = 253; },
                         "(10.1.0.2, 239.1.1.1)            Iif: if9001      State: resolved\n"});
    }
    // The filter and the globals are reset before each case so one case's setup cannot carry into
    // the next. Each message is then printed twice, as text and as a JSON document that must be a
    // single object with no "invalid" in it.
    for (print_case &c : cases) {
        znmroute_reset_filter(0);
        show_stats = show_details = 0;
        c.set();
        // -9 is a value print_mroute is not expected to return, so a case that never stored rc
        // shows up as a mismatch.
        int rc = -9;
        captured out = print(c.msg, &rc);
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_EQ(out.err, "") << c.what;
        EXPECT_EQ(out.out, c.out) << c.what;
        out = print(c.msg, &rc, true);
        std::string canon = canonical_json(out.out);
        EXPECT_EQ(canon.find("invalid"), std::string::npos) << c.what << canon;
        EXPECT_EQ(split_lines(canon).size(), 1u) << c.what << out.out;
    }
}

TEST_F(MroutePrint, JsonForm) {
    nl_builder m = mfc("10.1.0.2", "239.1.1.1", 9001, {{9002, 1}, {9003, 3}});
    rta_mfc_stats st{10, 2000, 0};
    m.attr(RTA_MFC_STATS, &st, sizeof(st)).attr_u64(RTA_EXPIRES, 1234);
    show_stats = 1;
    // In JSON every ttl is given, even 1, and expires stays the raw 1234 rather than the 12.34
    // shown as text.
    EXPECT_EQ(canonical_json(print(m, nullptr, true).out),
              R"({"bytes": 2000, "expires": 1234, "group": "239.1.1.1", "iif": "if9001", )"
              R"("out": [{"dev": "if9002", "ttl": 1}, {"dev": "if9003", "ttl": 3}], )"
              R"("packets": 10, "src": "10.1.0.2", "state": "resolved", "table": "default"})"
              "\n");
}

TEST_F(MroutePrint, Filter) {
    nl_builder m = mfc("10.1.0.2", "239.1.1.1", 9001, {}, 253);
    struct filter_case {
        const char *what;
        std::function<void()> set;
        bool shown;
    };
    // Parses the text as an IPv4 prefix into a selector; an ASSERT inside a lambda only leaves the
    // lambda, but it still marks the test failed.
    auto prefix = [](net_prefix *p, const char *text) {
        ASSERT_EQ(get_prefix_1(p, text, AF_INET), 0);
    };
    const std::vector<filter_case> cases = {
        {"table", [] { mroute_filter.tb = 253; }, true},
        {"other table", [] { mroute_filter.tb = 254; }, false},
        {"iif", [] { mroute_filter.iif = 9001; }, true},
        {"other iif", [] { mroute_filter.iif = 9002; }, false},
        {"family", [] { mroute_filter.af = RTNL_FAMILY_IPMR; }, true},
        {"other family", [] { mroute_filter.af = RTNL_FAMILY_IP6MR; }, false},
        {"group", [&] { prefix(&mroute_filter.mdst, "239.1.0.0/16"); }, true},
        {"other group", [&] { prefix(&mroute_filter.mdst, "239.2.0.0/16"); }, false},
        {"source", [&] { prefix(&mroute_filter.msrc, "10.1.0.2"); }, true},
        {"other source", [&] { prefix(&mroute_filter.msrc, "10.0.0.0/16"); }, false},
    };
    for (const filter_case &c : cases) {
        znmroute_reset_filter(0);
        // Every case starts with the entry's own table (253) selected, so only the selector under
        // test decides whether the entry is shown.
        mroute_filter.tb = 253;
        c.set();
        EXPECT_EQ(print(m).out.empty(), !c.shown) << c.what;
    }

    // A group attribute shorter than the selector is not in it (and is not read past).
    nl_builder shorter(RTM_NEWROUTE);
    rtmsg r{};
    r.rtm_family = RTNL_FAMILY_IPMR;
    r.rtm_type = RTN_MULTICAST;
    // RTA_DST carries one byte: the /8 selector needs only that byte and matches, while /16 would
    // need a second byte the attribute lacks.
    shorter.payload(r).attr_u8(RTA_DST, 239).attr_u32(RTA_TABLE, 253);
    znmroute_reset_filter(0);
    prefix(&mroute_filter.mdst, "239.0.0.0/8");
    EXPECT_NE(print(shorter).out, "");
    prefix(&mroute_filter.mdst, "239.0.0.0/16");
    EXPECT_EQ(print(shorter).out, "");
}

TEST_F(MroutePrint, OtherMessages) {
    int rc = -9;
    // A message of another type is reported on stderr with its length (16-byte header plus 4),
    // type and flags in hex, and print_mroute still returns 0.
    nl_builder link(RTM_NEWLINK, 0x2);
    link.raw("\0\0\0\0", 4);
    captured c = print(link, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(c.err, "Not a multicast route: 00000014 00000010 00000002\n");
    EXPECT_EQ(c.out, "");

    // A unicast route is named by its type on stderr and not printed, again returning 0.
    nl_builder unicast(RTM_NEWROUTE);
    rtmsg r{};
    r.rtm_family = AF_INET;
    r.rtm_type = RTN_UNICAST;
    unicast.payload(r);
    c = print(unicast, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(c.err, "Not a multicast route (type: unicast)\n");

    // A payload shorter than rtmsg is reported with the total length, 20, and makes print_mroute
    // return -1.
    nl_builder shorter(RTM_NEWROUTE);
    shorter.raw("\x80\0\0\0", 4);
    c = print(shorter, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(c.err, "BUG: wrong nlmsg len 20\n");
    EXPECT_EQ(c.out, "");

    // A multipath entry whose length leaves the attribute ends the list there.
    nl_builder bad = mfc("10.1.0.2", "239.1.1.1", 9001, {}, 253);
    rtnexthop hops[2]{};
    // Each hop is given as length, flags, TTL and index: the first is whole, the second claims 64
    // bytes past the attribute's end, so only if9002 is listed.
    hops[0] = {sizeof(rtnexthop), 0, 1, 9002};
    hops[1] = {64, 0, 1, 9003};
    bad.attr(RTA_MULTIPATH, hops, sizeof(hops));
    mroute_filter.tb = 253;
    c = print(bad, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(c.out,
              "(10.1.0.2, 239.1.1.1)            Iif: if9001     Oifs: if9002  State: resolved\n");
}
