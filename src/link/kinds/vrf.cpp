// vrf and its ports (vrf_slave): the routing table bound to the device.
#include <cstdio>
#include <linux/if_link.h>

#include "front/front.h"
#include "link/link_kind.h"
#include "names/rt_names.h"
#include "netlink/attr.h"
#include "output/json_print.h"

namespace {

void print_explain(FILE *f) {
    fprintf(f, "Usage: ... vrf table TABLEID\n");
}

// Each "table" word adds its own IFLA_VRF_TABLE, converted by rtnl_rttable_a2n, so repeating the
// word adds the attribute twice.
int vrf_parse_opt(link_util *, int argc, char **argv, nlmsghdr *n) {
    while (argc > 0) {
        if (matches(*argv, "table") == 0) {
            uint32_t table;
            take_next_arg(argc, argv);
            if (rtnl_rttable_a2n(&table, *argv))
                invarg("invalid table ID\n", *argv);
            addattr32(n, LINK_KIND_ATTR_MAX, IFLA_VRF_TABLE, table);
        } else if (matches(*argv, "help") == 0) {
            print_explain(stderr);
            return -1;
        } else {
            fprintf(stderr, "vrf: unknown option \"%s\"?\n", *argv);
            print_explain(stderr);
            return -1;
        }
        // Both branches that continue end on the last word they consumed, so this step moves to
        // the next word.
        argc--;
        argv++;
    }
    return 0;
}

// tb may be null. The table prints only when the attribute is present and at least 4 bytes long.
void vrf_print_opt(link_util *, FILE *, rtattr *tb[]) {
    if (tb && tb[IFLA_VRF_TABLE] && RTA_PAYLOAD(tb[IFLA_VRF_TABLE]) >= sizeof(uint32_t))
        print_uint(OUT_ANY, "table", "table %u ", rta_getattr_u32(tb[IFLA_VRF_TABLE]));
}

// A port carries its table under IFLA_VRF_PORT_TABLE, but prints it under the same "table" key as
// the vrf device.
void vrf_slave_print_opt(link_util *, FILE *, rtattr *tb[]) {
    if (tb && tb[IFLA_VRF_PORT_TABLE] && RTA_PAYLOAD(tb[IFLA_VRF_PORT_TABLE]) >= sizeof(uint32_t))
        print_uint(OUT_ANY, "table", "table %u ", rta_getattr_u32(tb[IFLA_VRF_PORT_TABLE]));
}

void vrf_print_help(link_util *, int, char **, FILE *f) {
    print_explain(f);
}

} // namespace

link_util vrf_link_util = {
    .next = nullptr,
    .kind_name = "vrf",
    .data_max = 1,
    .parse_opt = vrf_parse_opt,
    .print_opt = vrf_print_opt,
    .print_info_xstats = nullptr,
    .print_help = vrf_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};

// vrf_slave sets only print_opt, so its table can be shown but no options are parsed and no help
// is printed.
link_util vrf_slave_link_util = {
    .next = nullptr,
    .kind_name = "vrf_slave",
    .data_max = 1,
    .parse_opt = nullptr,
    .print_opt = vrf_slave_print_opt,
    .print_info_xstats = nullptr,
    .print_help = nullptr,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};
