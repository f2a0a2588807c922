// The rule printer and its filter fed with rule messages built here: every printed
// item, messages that are short or odd, and selectors that must not read past an
// attribute.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/fib_rules.h>
#include <linux/rtnetlink.h>
#include <string>

#include "front/front.h"
#include "output/json_print.h"
#include "route/rule_print.h"
#include "rule_support.h"
#include "support/capture.h"
#include "support/nlmsg.h"

using namespace rule_test;

namespace {

// print_rule depends on the global preferred_family and rule_filter. Each test therefore starts
// with no family and a cleared filter, and both are restored afterwards, so one case cannot leak
// into the next.
class RulePrint : public ::testing::Test {
protected:
    void SetUp() override {
        saved_family = preferred_family;
        preferred_family = AF_UNSPEC;
        znrule_reset_filter();
    }
    void TearDown() override {
        preferred_family = saved_family;
        znrule_reset_filter();
    }
    int saved_family = AF_UNSPEC;
};

// A zeroed rule header. Its table field is only 8 bits wide, so larger tables must be sent in an
// FRA_TABLE attribute.
fib_rule_hdr header(uint8_t family, uint8_t action, uint8_t table = 0) {
    fib_rule_hdr frh{};
    frh.family = family;
    frh.action = action;
    frh.table = table;
    return frh;
}

// A rule message of the given type carrying the header as its payload. The caller appends
// attributes after it.
nl_builder rule(const fib_rule_hdr &frh, uint16_t type = RTM_NEWRULE) {
    nl_builder m(type, NLM_F_MULTI);
    m.payload(frh);
    return m;
}

// The address in network byte order: 4 bytes for IPv4, 16 for IPv6. The buffer is sized for the
// larger of the two.
std::string addr_bytes(int family, const char *text) {
    unsigned char buf[16];
    inet_pton(family, text, buf);
    return std::string((const char *)buf, family == AF_INET ? 4 : 16);
}

// Runs print_rule with standard output and error captured. With json_doc the call is wrapped in
// one JSON object, so each rule becomes one complete document. rc is optional.
captured print(nl_builder &m, int *rc = nullptr, bool json_doc = false) {
    return capture_output([&] {
        if (json_doc)
            new_json_obj(1);
        int r = print_rule(nullptr, m.hdr(), stdout);
        if (json_doc)
            delete_json_obj();
        if (rc)
            *rc = r;
    });
}

} // namespace

TEST_F(RulePrint, EveryItemInItsPlace) {
    fib_rule_hdr frh = header(AF_INET, FR_ACT_TO_TBL);
    // The invert flag prints "not", and the two detached flags print "[detached]" after the
    // interface names.
    frh.flags = FIB_RULE_INVERT | FIB_RULE_IIF_DETACHED | FIB_RULE_OIF_DETACHED;
    frh.src_len = 8;
    frh.dst_len = 32;
    frh.tos = 0x10;
    nl_builder m = rule(frh);
    std::string src = addr_bytes(AF_INET, "10.0.0.0"), dst = addr_bytes(AF_INET, "192.0.2.1");
    m.attr_u32(FRA_PRIORITY, 100)
        .attr(FRA_SRC, src.data(), 4)
        .attr(FRA_DST, dst.data(), 4)
        .attr_u32(FRA_FWMARK, 0x10)
        .attr_u32(FRA_FWMASK, 0xff)
        .attr_strz(FRA_IIFNAME, "eth0")
        .attr_strz(FRA_OIFNAME, "eth1")
        .attr_u8(FRA_L3MDEV, 1);
    fib_rule_uid_range uid{1000, 2000};
    m.attr(FRA_UID_RANGE, &uid, sizeof(uid))
        .attr_u32(FRA_TABLE, 1000)
        .attr_u32(FRA_SUPPRESS_PREFIXLEN, 8)
        .attr_u32(FRA_SUPPRESS_IFGROUP, 3)
        .attr_u32(FRA_FLOW, (1u << 16) | 2u);
    int rc = -9;
    captured c = print(m, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(c.err, "");
    // The l3mdev attribute and FRA_TABLE each print their own lookup, so "lookup" appears twice.
    EXPECT_EQ(c.out, "100:\tnot from 10.0.0.0/8 to 192.0.2.1 tos 0x10 fwmark 0x10/0xff iif eth0 "
                     "[detached] oif eth1 [detached] lookup [l3mdev-table] uidrange 1000-2000 "
                     "lookup 1000 suppress_prefixlength 8 suppress_ifgroup 3 realms 1/2 \n");

    // In JSON the detached flags become their own booleans, and realms and uid range become nested
    // objects.
    c = print(m, &rc, true);
    EXPECT_EQ(canonical_json(c.out),
              R"({"action": "lookup", "dst": "192.0.2.1", "fwmark": "0x10", "fwmask": "0xff", )"
              R"("iif": "eth0", "iif_detached": true, "l3mdev": true, "not": true, "oif": "eth1", )"
              R"("oif_detached": true, "priority": 100, "realms": {"from": "1", "to": "2"}, )"
              R"("src": "10.0.0.0", "srclen": 8, "suppress_ifgroup": "3", )"
              R"("suppress_prefixlength": 8, "table": "1000", "tos": "0x10", )"
              R"("uidrange": {"end": 2000, "start": 1000}})"
              "\n");
}

TEST_F(RulePrint, ItemsThatDependOnEachOther) {
    // A named message, built from a header, attributes added by a function, and a message type,
    // together with the line it must print.
    struct print_case {
        const char *what;
        fib_rule_hdr frh;
        std::function<void(nl_builder &)> attrs;
        uint16_t type;
        std::string out;
    };
    const std::string v6 = addr_bytes(AF_INET6, "2001:db8::");
    const std::string nat = addr_bytes(AF_INET, "192.0.2.9");
    auto h = [](uint8_t action, uint8_t table, uint8_t src_len = 0, uint8_t dst_len = 0) {
        fib_rule_hdr frh = header(AF_INET, action, table);
        frh.src_len = src_len;
        frh.dst_len = dst_len;
        return frh;
    };
    // Without FRA_PRIORITY the printer shows priority 0. A delete message is prefixed "Deleted",
    // and prefix lengths without addresses print as 0/len. A full mask of 0xffffffff, or a
    // mask-less mark, prints the mark alone. Suppressors print only for a lookup action. A goto
    // without a target prints "none", and a NAT action prints map-to only when FRA_UNUSED2 is
    // present. A uid range attribute of 4 bytes, shorter than fib_rule_uid_range, is skipped. The
    // IPv6 header lists its fields in order: family, dst_len, src_len 32, tos, table 5.
    const std::vector<print_case> cases = {
        {"no priority, header table", h(FR_ACT_TO_TBL, RT_TABLE_LOCAL), [](nl_builder &) {},
         RTM_NEWRULE, "0:\tfrom all lookup local \n"},
        {"deleted", h(FR_ACT_TO_TBL, RT_TABLE_MAIN),
         [](nl_builder &m) { m.attr_u32(FRA_PRIORITY, 5); }, RTM_DELRULE,
         "Deleted 5:\tfrom all lookup main \n"},
        {"lengths without addresses", h(FR_ACT_TO_TBL, 5, 8, 16), [](nl_builder &) {}, RTM_NEWRULE,
         "0:\tfrom 0/8 to 0/16 lookup 5 \n"},
        {"IPv6 prefix",
         {AF_INET6, 0, 32, 0, 5, 0, 0, FR_ACT_TO_TBL, 0},
         [&](nl_builder &m) { m.attr(FRA_SRC, v6.data(), 16); },
         RTM_NEWRULE,
         "0:\tfrom 2001:db8::/32 lookup 5 \n"},
        {"mark without mask", h(FR_ACT_TO_TBL, 5), [](nl_builder &m) { m.attr_u32(FRA_FWMARK, 5); },
         RTM_NEWRULE, "0:\tfrom all fwmark 0x5 lookup 5 \n"},
        {"full mask", h(FR_ACT_TO_TBL, 5),
         [](nl_builder &m) { m.attr_u32(FRA_FWMARK, 5).attr_u32(FRA_FWMASK, 0xffffffff); },
         RTM_NEWRULE, "0:\tfrom all fwmark 0x5 lookup 5 \n"},
        {"mask without mark", h(FR_ACT_TO_TBL, 5),
         [](nl_builder &m) { m.attr_u32(FRA_FWMASK, 0xf); }, RTM_NEWRULE,
         "0:\tfrom all fwmark 0x0/0xf lookup 5 \n"},
        {"suppressors switched off", h(FR_ACT_TO_TBL, 5),
         [](nl_builder &m) {
             // A value of 0xffffffff for either suppressor means it is switched off, and it is not
             // printed.
             m.attr_u32(FRA_SUPPRESS_PREFIXLEN, 0xffffffff)
                 .attr_u32(FRA_SUPPRESS_IFGROUP, 0xffffffff);
         },
         RTM_NEWRULE, "0:\tfrom all lookup 5 \n"},
        {"suppressors need a table", h(FR_ACT_NOP, 0),
         [](nl_builder &m) { m.attr_u32(FRA_SUPPRESS_PREFIXLEN, 1); }, RTM_NEWRULE,
         "0:\tfrom all nop\n"},
        {"destination realm alone", h(FR_ACT_TO_TBL, 5),
         [](nl_builder &m) { m.attr_u32(FRA_FLOW, 7); }, RTM_NEWRULE, "0:\tfrom all lookup 5 7 \n"},
        {"goto without target", h(FR_ACT_GOTO, 0), [](nl_builder &) {}, RTM_NEWRULE,
         "0:\tfrom all goto none\n"},
        {"unresolved goto",
         {AF_INET, 0, 0, 0, 0, 0, 0, FR_ACT_GOTO, FIB_RULE_UNRESOLVED},
         [](nl_builder &m) { m.attr_u32(FRA_GOTO, 9); },
         RTM_NEWRULE,
         "0:\tfrom all goto 9 [unresolved]\n"},
        {"map-to", h(RTN_NAT, 0), [&](nl_builder &m) { m.attr(FRA_UNUSED2, nat.data(), 4); },
         RTM_NEWRULE, "0:\tfrom all map-to 192.0.2.9 \n"},
        {"masquerade", h(RTN_NAT, 0), [](nl_builder &) {}, RTM_NEWRULE,
         "0:\tfrom all masquerade\n"},
        {"route type", h(FR_ACT_BLACKHOLE, 0), [](nl_builder &) {}, RTM_NEWRULE,
         "0:\tfrom all blackhole\n"},
        {"unknown action", h(42, 0), [](nl_builder &) {}, RTM_NEWRULE, "0:\tfrom all 42\n"},
        {"uid range too short", h(FR_ACT_TO_TBL, 5),
         [](nl_builder &m) { m.attr_u32(FRA_UID_RANGE, 5); }, RTM_NEWRULE,
         "0:\tfrom all lookup 5 \n"},
    };
    for (const print_case &c : cases) {
        nl_builder m = rule(c.frh, c.type);
        c.attrs(m);
        int rc = -9;
        captured out = print(m, &rc);
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_EQ(out.out, c.out) << c.what;
        EXPECT_EQ(out.err, "") << c.what;
        // Every case is also one valid JSON object.
        out = print(m, &rc, true);
        std::string canon = canonical_json(out.out);
        EXPECT_EQ(canon.find("invalid"), std::string::npos) << c.what << canon;
        EXPECT_EQ(split_lines(canon).size(), 1u) << c.what << out.out;
    }
}

TEST_F(RulePrint, OtherMessagesAndShortOnes) {
    nl_builder route(RTM_NEWROUTE);
    route.payload(rtmsg{});
    int rc = -9;
    // A route message is not a rule, so it is passed over with result 0 and no output.
    captured c = print(route, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(c.out, "");

    nl_builder shorter(RTM_NEWRULE);
    // Four payload bytes are fewer than a fib_rule_hdr needs, so the message is rejected with -1.
    shorter.raw("\x02\x00\x00\x00", 4);
    c = print(shorter, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(c.out, "");

    // An attribute chain cut inside an attribute: the whole attributes before it count.
    nl_builder cut = rule(header(AF_INET, FR_ACT_TO_TBL, 5));
    // Two stray bytes after a complete priority attribute are fewer than an attribute header
    // needs. The printer ignores them and still shows priority 3.
    cut.attr_u32(FRA_PRIORITY, 3).raw("\x08\x00", 2);
    c = print(cut, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(c.out, "3:\tfrom all lookup 5 \n");
}

TEST_F(RulePrint, SelectorsReadAddressesOnlyUpToTheAttribute) {
    // The header claims a /128 source, the attribute holds four bytes, and the next
    // attribute follows at once: the missing bytes are zero, never those of the neighbour.
    fib_rule_hdr frh = header(AF_INET6, FR_ACT_TO_TBL, 5);
    // A /128 prefix asks for 16 address bytes, four times what the attribute holds.
    frh.src_len = 128;
    nl_builder m = rule(frh);
    std::string part = addr_bytes(AF_INET6, "2001:db8::").substr(0, 4);
    // The priority, whose value bytes are all 0x01, comes straight after the source, so any read
    // past the source would pick up nonzero bytes.
    m.attr(FRA_SRC, part.data(), part.size()).attr_u32(FRA_PRIORITY, 0x01010101);

    net_prefix sel;
    ASSERT_EQ(get_prefix_1(&sel, "2001:db8::/64", AF_INET6), 0);
    rule_filter.src = sel;
    captured c = print(m);
    EXPECT_EQ(c.out, "16843009:\tfrom ??? lookup 5 \n");

    // The fourth group is 1 here, while the padded source has 0 there, so the rule is filtered
    // out.
    ASSERT_EQ(get_prefix_1(&sel, "2001:db8:0:1::/64", AF_INET6), 0);
    rule_filter.src = sel;
    EXPECT_EQ(print(m).out, "");

    // The same for the destination of an IPv4 rule whose attribute is a single byte.
    fib_rule_hdr frh4 = header(AF_INET, FR_ACT_TO_TBL, 5);
    frh4.dst_len = 24;
    nl_builder m4 = rule(frh4);
    m4.attr_u8(FRA_DST, 10).attr_u32(FRA_PRIORITY, 0xffffffff);
    znrule_reset_filter();
    ASSERT_EQ(get_prefix_1(&rule_filter.dst, "10.0.0.0/16", AF_INET), 0);
    EXPECT_EQ(print(m4).out, "4294967295:\tfrom all to ?\?\?/24 lookup 5 \n");
}

TEST_F(RulePrint, FilterTests) {
    fib_rule_hdr frh = header(AF_INET, FR_ACT_TO_TBL, 5);
    frh.tos = 0x10;
    nl_builder m = rule(frh);
    fib_rule_uid_range uid{1, 2};
    m.attr_u32(FRA_PRIORITY, 9)
        .attr_u32(FRA_FWMARK, 3)
        .attr_u32(FRA_FWMASK, 7)
        .attr_strz(FRA_IIFNAME, "eth0")
        .attr(FRA_UID_RANGE, &uid, sizeof(uid));
    // The one line the rule prints whenever the filter lets it through.
    const std::string line =
        "9:\tfrom all tos 0x10 fwmark 0x3/0x7 iif eth0 uidrange 1-2 lookup 5 \n";
    struct filter_case {
        const char *what;
        std::function<void()> set;
        bool shown;
    };
    // Each case sets one filter field, using comma expressions where it needs several. A mark
    // filter compares mark and mask, so a mask of 0xff hides the rule, whose mask is 7. An
    // interface name must match exactly, so "eth" misses "eth0". Filtering on oif, l3mdev or "not"
    // hides this rule, which has none of them. Uid ranges must match at both ends.
    const std::vector<filter_case> cases = {
        {"none", [] {}, true},
        {"family", [] { preferred_family = AF_INET6; }, false},
        {"pref", [] { rule_filter.pref_given = 1, rule_filter.pref = 9; }, true},
        {"other pref", [] { rule_filter.pref_given = 1, rule_filter.pref = 0; }, false},
        {"not", [] { rule_filter.invert = 1; }, false},
        {"tos", [] { rule_filter.tos_given = 1, rule_filter.tos = 0x10; }, true},
        {"other tos", [] { rule_filter.tos_given = 1, rule_filter.tos = 0; }, false},
        {"fwmark", [] { rule_filter.fwmark = 3; }, true},
        {"other fwmask", [] { rule_filter.fwmask = 0xff; }, false},
        {"iif", [] { rule_filter.iif_given = 1, strcpy(rule_filter.iif, "eth0"); }, true},
        {"other iif", [] { rule_filter.iif_given = 1, strcpy(rule_filter.iif, "eth"); }, false},
        {"oif", [] { rule_filter.oif_given = 1, strcpy(rule_filter.oif, "eth0"); }, false},
        {"l3mdev", [] { rule_filter.l3mdev = 1; }, false},
        {"uid range",
         [] { rule_filter.uidrange_given = 1, rule_filter.uid_start = 1, rule_filter.uid_end = 2; },
         true},
        {"other uid range",
         [] { rule_filter.uidrange_given = 1, rule_filter.uid_start = 1, rule_filter.uid_end = 3; },
         false},
        {"table", [] { rule_filter.table = 5; }, true},
        {"other table", [] { rule_filter.table = 6; }, false},
    };
    for (const filter_case &c : cases) {
        // Filter and family are reset before each case, so every case tests its one setting alone.
        znrule_reset_filter();
        preferred_family = AF_UNSPEC;
        c.set();
        EXPECT_EQ(print(m).out, c.shown ? line : "") << c.what;
    }
}
