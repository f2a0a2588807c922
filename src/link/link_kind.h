// Link kinds: the descriptor every kind supplies, and the registry that finds one by
// the kernel's kind name (IFLA_INFO_KIND).
#pragma once

#include <cstdio>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include "netlink/netlink.h"

// One link kind. Any operation may be null. Descriptors are static, one per kind,
// named <kind>_link_util; `next` belongs to the registry.
struct link_util {
    link_util *next;
    const char *kind_name;
    int data_max; // highest attribute type of the kind's (slave) data nest
    // Words after "type KIND"; appends inside the data nest. Non-zero: failure.
    int (*parse_opt)(link_util *lu, int argc, char **argv, nlmsghdr *n);
    // tb is the data nest split up to data_max, or null when the link has no data.
    void (*print_opt)(link_util *lu, FILE *f, rtattr *tb[]);
    void (*print_info_xstats)(link_util *lu, FILE *f, const rtattr *xstats);
    void (*print_help)(link_util *lu, int argc, char **argv, FILE *f);
    int (*parse_xstats)(link_util *lu, int argc, char **argv);
    rtnl_filter_t print_xstats; // one RTM_NEWSTATS message of "link xstats"
};

// Room a kind parser may fill in the link request.
inline constexpr int LINK_KIND_ATTR_MAX = 1024;

// The descriptor of a kind name, or null. Found descriptors are remembered.
link_util *get_link_kind(const char *kind);

// The kinds defined by the common-kinds files.
extern link_util dummy_link_util;
extern link_util hsr_link_util;
extern link_util ifb_link_util;
extern link_util ipoib_link_util;
extern link_util ipvlan_link_util;
extern link_util macvlan_link_util;
extern link_util macvtap_link_util;
extern link_util nlmon_link_util;
extern link_util team_link_util;
extern link_util team_slave_link_util;
extern link_util vcan_link_util;
extern link_util vlan_link_util;
extern link_util vrf_link_util;
extern link_util vrf_slave_link_util;
extern link_util vxcan_link_util;
extern link_util veth_link_util;

// The bridge, tunnel, UDP-encapsulation and CAN kinds.
extern link_util bridge_link_util;
extern link_util bridge_slave_link_util;
extern link_util can_link_util;
extern link_util vxlan_link_util;
extern link_util geneve_link_util;
extern link_util gre_link_util;
extern link_util gretap_link_util;
extern link_util erspan_link_util;
extern link_util ip6gre_link_util;
extern link_util ip6gretap_link_util;
extern link_util ip6tnl_link_util;
extern link_util ipip_link_util;
extern link_util sit_link_util;
extern link_util vti_link_util;
extern link_util vti6_link_util;

// Forgets the device chosen by "dev" of "link xstats type bridge" (all devices again).
void bridge_reset_xstats_filter();
