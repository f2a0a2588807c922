/*
 * Checks the name-to-descriptor lookup for link kinds. Each listed name must resolve to its own
 * descriptor, with matching kind_name and data_max and the expected set of callbacks present.
 * Repeated lookups return the same pointer, and remembering one kind does not hide another.
 * macvtap and macvlan are separate descriptors that share their operations. Unknown, empty, null,
 * wrongly cased and overlong names give null, and a failed lookup gives null again when repeated.
 */
#include <gtest/gtest.h>
#include <string>

#include "link/link_kind.h"

namespace {

// The expected shape of one descriptor: parse, print and help say whether the matching callback
// pointer is set.
struct kind_case {
    const char *kind;
    link_util *lu;
    int data_max;
    bool parse, print, help;
};

TEST(KindRegistry, CommonKindsHaveTheirDescriptors) {
    const kind_case cases[] = {
        {"dummy", &dummy_link_util, 0, false, false, true},
        {"hsr", &hsr_link_util, 6, true, true, true},
        {"ifb", &ifb_link_util, 0, false, false, true},
        {"ipoib", &ipoib_link_util, 3, true, true, true},
        {"ipvlan", &ipvlan_link_util, 2, true, true, true},
        {"macvlan", &macvlan_link_util, 6, true, true, true},
        {"macvtap", &macvtap_link_util, 6, true, true, true},
        {"nlmon", &nlmon_link_util, 0, false, false, true},
        {"team", &team_link_util, 0, false, false, true},
        {"team_slave", &team_slave_link_util, 0, false, false, true},
        {"vcan", &vcan_link_util, 0, false, false, true},
        {"vlan", &vlan_link_util, 5, true, true, true},
        {"vrf", &vrf_link_util, 1, true, true, true},
        {"vrf_slave", &vrf_slave_link_util, 1, false, true, false},
        {"vxcan", &vxcan_link_util, 0, true, false, true},
        {"veth", &veth_link_util, 0, true, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        link_util *lu = get_link_kind(c.kind);
        ASSERT_EQ(lu, c.lu);
        EXPECT_STREQ(lu->kind_name, c.kind);
        EXPECT_EQ(lu->data_max, c.data_max);
        // Only the presence of each callback is checked, not which function it points to. No
        // listed kind has xstats printers.
        EXPECT_EQ(lu->parse_opt != nullptr, c.parse);
        EXPECT_EQ(lu->print_opt != nullptr, c.print);
        EXPECT_EQ(lu->print_help != nullptr, c.help);
        EXPECT_EQ(lu->print_info_xstats, nullptr);
        EXPECT_EQ(lu->print_xstats, nullptr);
    }
}

TEST(KindRegistry, SecondLookupGivesTheSameDescriptor) {
    link_util *first = get_link_kind("vlan");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(get_link_kind("vlan"), first);
    // Remembering a kind must not make another one unreachable.
    EXPECT_EQ(get_link_kind("ipvlan"), &ipvlan_link_util);
    EXPECT_EQ(get_link_kind("vlan"), first);
}

TEST(KindRegistry, MacvtapSharesTheMacvlanOperations) {
    link_util *tap = get_link_kind("macvtap");
    link_util *vlan = get_link_kind("macvlan");
    ASSERT_NE(tap, nullptr);
    ASSERT_NE(vlan, nullptr);
    EXPECT_NE(tap, vlan);
    EXPECT_STREQ(tap->kind_name, "macvtap");
    EXPECT_EQ(tap->parse_opt, vlan->parse_opt);
    EXPECT_EQ(tap->print_opt, vlan->print_opt);
    EXPECT_EQ(tap->print_help, vlan->print_help);
}

TEST(KindRegistry, UnknownAndDescriptorlessNamesGiveNull) {
    // Lookup is exact and case-sensitive: "vla" is not taken as a prefix, and "VLAN" and the
    // descriptor's symbol name are not kind names. bond and bond_slave have no descriptor.
    for (const char *k : {"bond", "bond_slave", "foo", "", "vla", "vlan_link_util", "VLAN"}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(get_link_kind(k), nullptr);
        EXPECT_EQ(get_link_kind(k), nullptr); // failures are not remembered
    }
    // A null name is accepted and gives null.
    EXPECT_EQ(get_link_kind(nullptr), nullptr);
}

TEST(KindRegistry, OverlongNameIsCutAndNotFound) {
    // A 300-character name must be handled without being found.
    std::string name(300, 'v');
    EXPECT_EQ(get_link_kind(name.c_str()), nullptr);
    // A name that only fits the key when cut is no kind either.
    std::string almost = std::string(246, 'x') + "vlan";
    EXPECT_EQ(get_link_kind(almost.c_str()), nullptr);
}

} // namespace
