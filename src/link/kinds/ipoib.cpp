// ipoib: IP over InfiniBand child interfaces.
#include <cstdio>
#include <cstring>
#include <linux/if_link.h>

#include "front/front.h"
#include "front/utils.h"
#include "link/link_kind.h"
#include "netlink/attr.h"
#include "output/json_print.h"

namespace {

// Usage text shared by the parser's "help" branch and ipoib_print_help.
void print_explain(FILE *f) {
    fprintf(f, "Usage: ... ipoib [ pkey PKEY ]\n"
               "                 [ mode {datagram | connected} ]\n"
               "                 [ umcast {0|1} ]\n"
               "\n"
               "PKEY  := 0x8001-0xffff\n");
}

// Each option appends one 16-bit IFLA_IPOIB attribute to n. "help", an unknown word or a bad mode
// word returns -1, while a bad number goes to invarg.
int ipoib_parse_opt(link_util *, int argc, char **argv, nlmsghdr *n) {
    while (argc > 0) {
        if (matches(*argv, "pkey") == 0) {
            uint16_t pkey;
            take_next_arg(argc, argv);
            if (get_u16(&pkey, *argv, 0))
                invarg("pkey is invalid", *argv);
            addattr16(n, LINK_KIND_ATTR_MAX, IFLA_IPOIB_PKEY, pkey);
        } else if (matches(*argv, "mode") == 0) {
            uint16_t mode;
            take_next_arg(argc, argv);
            // The mode value must be the full word; only the option names go through matches.
            if (strcmp(*argv, "datagram") == 0) {
                mode = IPOIB_MODE_DATAGRAM;
            } else if (strcmp(*argv, "connected") == 0) {
                mode = IPOIB_MODE_CONNECTED;
            } else {
                fprintf(stderr,
                        "Error: argument of \"mode\" must be \"datagram\"or \"connected\"\n");
                return -1;
            }
            addattr16(n, LINK_KIND_ATTR_MAX, IFLA_IPOIB_MODE, mode);
        } else if (matches(*argv, "umcast") == 0) {
            uint16_t umcast;
            take_next_arg(argc, argv);
            if (get_u16(&umcast, *argv, 0))
                invarg("umcast is invalid", *argv);
            addattr16(n, LINK_KIND_ATTR_MAX, IFLA_IPOIB_UMCAST, umcast);
        } else if (matches(*argv, "help") == 0) {
            print_explain(stderr);
            return -1;
        } else {
            fprintf(stderr, "ipoib: unknown option \"%s\"?\n", *argv);
            print_explain(stderr);
            return -1;
        }
        argc--;
        argv++;
    }
    return 0;
}

// True when the attribute exists and holds at least two bytes, which is enough for
// rta_getattr_u16.
bool has_u16(const rtattr *a) {
    return a && RTA_PAYLOAD(a) >= sizeof(uint16_t);
}

// Prints pkey, mode and umcast in that order and stops at the first attribute that is missing or
// short. So umcast appears only when pkey and mode are both present.
void ipoib_print_opt(link_util *, FILE *, rtattr *tb[]) {
    if (!tb || !has_u16(tb[IFLA_IPOIB_PKEY]))
        return;
    char b[64];
    uint16_t pkey = rta_getattr_u16(tb[IFLA_IPOIB_PKEY]);
    // The # flag adds 0x to nonzero values and the precision pads to four digits, so pkey 0x8001
    // prints as 0x8001 and 5 prints as 0x0005.
    snprintf(b, sizeof(b), "%#.4x", pkey);
    print_string(OUT_ANY, "key", "pkey  %s ", b);

    if (!has_u16(tb[IFLA_IPOIB_MODE]))
        return;
    uint16_t mode = rta_getattr_u16(tb[IFLA_IPOIB_MODE]);
    // Any mode value other than the two known ones prints as "unknown".
    print_string(OUT_ANY, "mode", "mode  %s ",
                 mode == IPOIB_MODE_DATAGRAM    ? "datagram"
                 : mode == IPOIB_MODE_CONNECTED ? "connected"
                                                : "unknown");

    if (!has_u16(tb[IFLA_IPOIB_UMCAST]))
        return;
    // umcast has no 0x prefix, so 1 prints as 0001.
    snprintf(b, sizeof(b), "%.4x", rta_getattr_u16(tb[IFLA_IPOIB_UMCAST]));
    print_string(OUT_ANY, "umcast", "umcast  %s ", b);
}

void ipoib_print_help(link_util *, int, char **, FILE *f) {
    print_explain(f);
}

} // namespace

link_util ipoib_link_util = {
    .next = nullptr,
    .kind_name = "ipoib",
    .data_max = 3,
    .parse_opt = ipoib_parse_opt,
    .print_opt = ipoib_print_opt,
    .print_info_xstats = nullptr,
    .print_help = ipoib_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};
