// ipvlan: L2/L3 sub-interfaces sharing the lower device's MAC address.
#include <cstdio>
#include <cstring>
#include <linux/if_link.h>

#include "front/front.h"
#include "link/link_kind.h"
#include "netlink/attr.h"
#include "output/json_print.h"

namespace {

// Prints the usage line for the mode option; both the error paths (to stderr) and the help hook
// use it.
void print_explain(FILE *f) {
    fprintf(f, "Usage: ... ipvlan [ mode { l2 | l3  | l3s } ]\n");
}

// Consumes argv pair by pair: "mode" takes the next word as its value and appends a 16-bit
// IFLA_IPVLAN_MODE attribute to n. With no arguments nothing is added and 0 is returned. An
// unknown value, "help" or any other word returns -1, so nothing after it is parsed.
int ipvlan_parse_opt(link_util *, int argc, char **argv, nlmsghdr *n) {
    while (argc > 0) {
        if (matches(*argv, "mode") == 0) {
            uint16_t mode;
            take_next_arg(argc, argv);
            if (strcmp(*argv, "l2") == 0) {
                mode = IPVLAN_MODE_L2;
            } else if (strcmp(*argv, "l3") == 0) {
                mode = IPVLAN_MODE_L3;
            } else if (strcmp(*argv, "l3s") == 0) {
                mode = IPVLAN_MODE_L3S;
            } else {
                fprintf(stderr,
                        "Error: argument of \"mode\" must be either \"l2\", \"l3\" or \"l3s\"\n");
                return -1;
            }
            // Each "mode" appends its own attribute, so "mode l2 mode l3" puts two of them in the
            // message.
            addattr16(n, LINK_KIND_ATTR_MAX, IFLA_IPVLAN_MODE, mode);
        } else if (matches(*argv, "help") == 0) {
            print_explain(stderr);
            return -1;
        } else {
            fprintf(stderr, "ipvlan: unknown option \"%s\"?\n", *argv);
            print_explain(stderr);
            return -1;
        }
        // Steps past the word just handled; after "mode" that word is its value.
        argc--;
        argv++;
    }
    return 0;
}

void ipvlan_print_opt(link_util *, FILE *, rtattr *tb[]) {
    // The mode is read only when its payload is exactly two bytes; otherwise nothing at all is
    // printed.
    if (!tb || !tb[IFLA_IPVLAN_MODE] || RTA_PAYLOAD(tb[IFLA_IPVLAN_MODE]) != sizeof(uint16_t))
        return;
    uint16_t mode = rta_getattr_u16(tb[IFLA_IPVLAN_MODE]);
    const char *name = mode == IPVLAN_MODE_L2    ? "l2"
                       : mode == IPVLAN_MODE_L3  ? "l3"
                       : mode == IPVLAN_MODE_L3S ? "l3s"
                                                 : "unknown";
    // A value outside the three known modes prints as "unknown".
    print_string(OUT_ANY, "mode", " mode %s ", name);
}

void ipvlan_print_help(link_util *, int, char **, FILE *f) {
    print_explain(f);
}

} // namespace

link_util ipvlan_link_util = {
    .next = nullptr,
    .kind_name = "ipvlan",
    .data_max = 2,
    .parse_opt = ipvlan_parse_opt,
    .print_opt = ipvlan_print_opt,
    .print_info_xstats = nullptr,
    .print_help = ipvlan_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};
