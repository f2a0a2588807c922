// The netconf and prefix printers fed with messages built here.
#include <arpa/inet.h>
#include <functional>
#include <gtest/gtest.h>
#include <linux/netconf.h>
#include <linux/rtnetlink.h>
#include <string>

#include "front/front.h"
#include "output/json_print.h"
#include "route/netconf_print.h"
#include "route/prefix_print.h"
#include "rule_support.h"
#include "support/capture.h"
#include "support/nlmsg.h"

using namespace rule_test;

namespace {

// preferred_family is a global that the prefix printer consults; it is set to AF_UNSPEC so no
// family is skipped and restored afterwards, and the netconf filter is reset on both sides.
class NetconfPrint : public ::testing::Test {
protected:
    void SetUp() override {
        saved_family = preferred_family;
        preferred_family = AF_UNSPEC;
        znnetconf_reset_filter(0);
    }
    void TearDown() override {
        preferred_family = saved_family;
        znnetconf_reset_filter(0);
    }
    int saved_family = AF_UNSPEC;
};

// Builds an RTM_NEWNETCONF message that always carries NETCONFA_IFINDEX, followed by one u32
// attribute per pair in the order given.
nl_builder netconf(uint8_t family, int ifindex, std::vector<std::pair<int, uint32_t>> attrs) {
    nl_builder m(RTM_NEWNETCONF, NLM_F_MULTI);
    netconfmsg ncm{};
    ncm.ncm_family = family;
    m.payload(ncm);
    m.attr(NETCONFA_IFINDEX, &ifindex, sizeof(ifindex));
    for (auto [type, v] : attrs)
        m.attr_u32((uint16_t)type, v);
    return m;
}

// Same capture wrapper as for multicast routes, calling print_netconf.
captured print_nc(nl_builder &m, int *rc = nullptr, bool json_doc = false) {
    return capture_output([&] {
        if (json_doc)
            new_json_obj(1);
        int r = print_netconf(nullptr, nullptr, m.hdr(), stdout);
        if (json_doc)
            delete_json_obj();
        if (rc)
            *rc = r;
    });
}

// Builds an RTM_NEWPREFIX message; the address is parsed only as IPv6, and the address and cache
// information attributes are each optional.
nl_builder prefix(uint8_t family, int ifindex, uint8_t type, uint8_t flags, const char *addr,
                  int plen, bool cacheinfo) {
    nl_builder m(RTM_NEWPREFIX);
    prefixmsg p{};
    p.prefix_family = family;
    p.prefix_ifindex = ifindex;
    p.prefix_type = type;
    p.prefix_len = (uint8_t)plen;
    p.prefix_flags = flags;
    m.payload(p);
    if (addr) {
        in6_addr a;
        inet_pton(AF_INET6, addr, &a);
        m.attr(PREFIX_ADDRESS, &a, sizeof(a));
    }
    if (cacheinfo) {
        // prefix_cacheinfo holds the preferred time first and the valid time second, so the line
        // reads "valid 2592000 preferred 604800".
        prefix_cacheinfo ci{604800, 2592000};
        m.attr(PREFIX_CACHEINFO, &ci, sizeof(ci));
    }
    return m;
}

captured print_px(nl_builder &m, int *rc = nullptr, bool json_doc = false) {
    return capture_output([&] {
        if (json_doc)
            new_json_obj(1);
        int r = print_prefix(nullptr, m.hdr(), stdout);
        if (json_doc)
            delete_json_obj();
        if (rc)
            *rc = r;
    });
}

} // namespace

TEST_F(NetconfPrint, EntriesAsListed) {
    // rp_filter 0, 1 and 2 print as off, strict and loose; the value 3 prints as "unknown mode".
    const std::vector<std::pair<int, uint32_t>> all = {
        {NETCONFA_FORWARDING, 1},
        {NETCONFA_RP_FILTER, 2},
        {NETCONFA_MC_FORWARDING, 0},
        {NETCONFA_PROXY_NEIGH, 1},
        {NETCONFA_IGNORE_ROUTES_WITH_LINKDOWN, 0},
        {NETCONFA_INPUT, 1},
    };
    struct print_case {
        nl_builder msg;
        std::string out;
    };
    std::vector<print_case> cases;
    cases.push_back(
        {netconf(AF_INET, 9001, all),
         "ipv4 dev if9001 forwarding on rp_filter loose mc_forwarding off proxy_neigh on "
         "ignore_routes_with_linkdown off input on \n"});
    // The special indexes NETCONFA_IFINDEX_ALL and NETCONFA_IFINDEX_DEFAULT print as "all" and
    // "default" instead of "dev"; AF_MPLS prints as "mpls" and AF_PACKET as "unknown".
    cases.push_back({netconf(AF_INET6, NETCONFA_IFINDEX_ALL, {{NETCONFA_RP_FILTER, 0}}),
                     "ipv6 all rp_filter off \n"});
    cases.push_back({netconf(AF_MPLS, NETCONFA_IFINDEX_DEFAULT, {{NETCONFA_RP_FILTER, 1}}),
                     "mpls default rp_filter strict \n"});
    cases.push_back({netconf(AF_PACKET, 9001, {{NETCONFA_RP_FILTER, 3}}),
                     "unknown dev if9001 rp_filter unknown mode \n"});
    // Settings printed in their fixed order whatever the message's order.
    cases.push_back({netconf(AF_INET, 9001, {{NETCONFA_INPUT, 0}, {NETCONFA_FORWARDING, 0}}),
                     "ipv4 dev if9001 forwarding off input off \n"});
    for (print_case &c : cases) {
        int rc = -9;
        captured out = print_nc(c.msg, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out.err, "");
        // Every expected line ends with a space after its last item.
        EXPECT_EQ(out.out, c.out);
    }
    // Without an index the device item is left out.
    nl_builder bare(RTM_NEWNETCONF);
    bare.payload(netconfmsg{AF_INET});
    bare.raw("\0\0\0", 3);
    EXPECT_EQ(print_nc(bare).out, "ipv4 \n");

    // In JSON the on/off settings become booleans while rp_filter stays the number 2 rather than
    // "loose".
    EXPECT_EQ(canonical_json(print_nc(cases[0].msg, nullptr, true).out),
              R"({"dev": "if9001", "family": "ipv4", "forwarding": true, )"
              R"("ignore_routes_with_linkdown": false, "input": true, "mc_forwarding": false, )"
              R"("proxy_neigh": true, "rp_filter": 2})"
              "\n");
}

TEST_F(NetconfPrint, FilterAndOtherMessages) {
    nl_builder m = netconf(AF_INET, 9001, {{NETCONFA_FORWARDING, 1}});
    // A family filter other than the message's hides it; znnetconf_reset_filter takes a device
    // index to select, and 0 selects every device.
    netconf_filter.family = AF_INET6;
    EXPECT_EQ(print_nc(m).out, "");
    znnetconf_reset_filter(9002);
    EXPECT_EQ(print_nc(m).out, "");
    znnetconf_reset_filter(9001);
    EXPECT_EQ(print_nc(m).out, "ipv4 dev if9001 forwarding on \n");

    int rc = 0;
    // An NLMSG_ERROR message makes print_netconf return -1 without printing anything.
    nl_builder ack(NLMSG_ERROR);
    ack.payload(nlmsgerr{});
    captured c = print_nc(ack, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(c.err, "");

    nl_builder other(RTM_NEWLINK, 0x2);
    other.raw("\0\0\0\0", 4);
    // Unlike the multicast route printer, a message of another type returns -1 here, with its
    // length, type and flags reported in hex.
    c = print_nc(other, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(c.err, "Not RTM_NEWNETCONF: 00000014 00000010 00000002\n");

    nl_builder empty(RTM_NEWNETCONF);
    // A header with no payload is reported with length 16 and returns -1.
    c = print_nc(empty, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(c.err, "BUG: wrong nlmsg len 16\n");

    // The family byte alone: no attribute is looked for past the message.
    znnetconf_reset_filter(0);
    nl_builder one(RTM_NEWNETCONF);
    one.raw("\x02", 1);
    c = print_nc(one, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(c.out, "ipv4 \n");
}

TEST_F(NetconfPrint, Prefixes) {
    int rc = -9;
    // ND type 3 is accepted, and flags 0x3 print as "onlink" and "autoconf".
    nl_builder m = prefix(AF_INET6, 9001, 3, 0x3, "2001:db8:1::", 64, true);
    captured c = print_px(m, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(
        c.out,
        "prefix 2001:db8:1::/64 dev if9001 onlink autoconf valid 2592000 preferred 604800 \n");
    EXPECT_EQ(canonical_json(print_px(m, nullptr, true).out),
              R"({"autoconf": true, "dev": "if9001", "onlink": true, "preferred": 604800, )"
              R"("prefix": "2001:db8:1::", "prefixlen": 64, "valid": 2592000})"
              "\n");

    nl_builder plain = prefix(AF_INET6, 9001, 3, 0, nullptr, 64, false);
    // With no address, no flags and no cache information, only the device item remains.
    EXPECT_EQ(print_px(plain).out, "dev if9001 \n");

    struct refusal {
        nl_builder msg;
        std::string err;
    };
    std::vector<refusal> refusals;
    refusals.push_back(
        {prefix(AF_INET, 9001, 3, 0, nullptr, 0, false), "incorrect protocol family: 2\n"});
    refusals.push_back({prefix(AF_INET6, 9001, 5, 0, nullptr, 0, false), "wrong ND type 5\n"});
    nl_builder route(RTM_NEWROUTE);
    route.payload(rtmsg{});
    refusals.push_back({route, "Not a prefix: 0000001c 00000018 00000000\n"});
    // Each refusal returns 0, prints nothing on stdout and gives its reason on stderr: a family
    // other than IPv6, an ND type other than 3, or a message that is not a prefix.
    for (refusal &r : refusals) {
        c = print_px(r.msg, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(c.err, r.err);
    }

    nl_builder shorter(RTM_NEWPREFIX);
    // A payload shorter than prefixmsg is reported with length 20 and returns -1.
    shorter.raw("\x0a\0\0\0", 4);
    c = print_px(shorter, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(c.err, "BUG: wrong nlmsg len 20\n");

    // Another family asked for: skipped silently.
    preferred_family = AF_INET;
    // With preferred_family set to IPv4, the IPv6 prefix is skipped, print_prefix returns 0 and
    // nothing is printed on either stream.
    c = print_px(m, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(c.out + c.err, "");
}
