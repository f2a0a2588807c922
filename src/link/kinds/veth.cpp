// veth and vxcan: device pairs. The words after "peer" are generic link keywords for
// the other end, nested inside the kind's data with an ifinfomsg of their own.
#include <cstdio>
#include <cstring>
#include <linux/can/vxcan.h>
#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/veth.h>

#include "front/front.h"
#include "link/link_cmd.h"
#include "link/link_kind.h"
#include "netlink/attr.h"

namespace {

void print_usage(FILE *f, const char *kind) {
    fprintf(f,
            "Usage: zn link <options> type %s [peer <options>]\n"
            "To get <options> type 'zn link add help'\n",
            kind);
}

// znlink_parse stores the peer's flags in the outer ifinfomsg. The first end's flags are therefore
// saved and zeroed first, then moved into the peer's own ifinfomsg and put back afterwards.
int pair_parse_opt(const char *kind, int peer_type, int argc, char **argv, nlmsghdr *n) {
    char *dev = nullptr, *name = nullptr, *link = nullptr, *type = nullptr;
    int index = 0, group = -1;

    // The first word must be "peer"; anything else prints usage to stdout and fails.
    if (strcmp(argv[0], "peer") != 0) {
        print_usage(stdout, kind);
        return -1;
    }

    auto *ifm = (ifinfomsg *)NLMSG_DATA(n);
    unsigned ifi_flags = ifm->ifi_flags;
    unsigned ifi_change = ifm->ifi_change;
    ifm->ifi_flags = 0;
    ifm->ifi_change = 0;

    // The peer's own ifinfomsg opens the nest; it is filled once its words are read.
    rtattr *data = addattr_nest(n, LINK_KIND_ATTR_MAX, peer_type);
    // A zeroed ifinfomsg reserves room for the peer's header as the nest's first bytes. Its offset
    // peer_off is kept so the real header can be copied over it later.
    ifinfomsg reserved{};
    // On failure the outer flags are restored, so the first end keeps what it had.
    if (!data || addraw_l(n, LINK_KIND_ATTR_MAX, &reserved, sizeof(reserved)) < 0) {
        ifm->ifi_flags = ifi_flags;
        ifm->ifi_change = ifi_change;
        fprintf(stderr, "%s: no room for the peer in the request\n", kind);
        return -1;
    }
    size_t peer_off = (char *)RTA_DATA(data) - (char *)n;

    int err = znlink_parse(argc - 1, argv + 1, n, &name, &type, &link, &dev, &group, &index);
    if (err < 0)
        return err;

    if (name) {
        // IFNAMSIZ includes the terminator, so a name may be at most IFNAMSIZ - 1 characters. The
        // attribute length adds one byte to send the '\0'.
        if (strlen(name) >= IFNAMSIZ)
            invarg("\"name\" too long\n", *argv);
        addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_IFNAME, name, (int)strlen(name) + 1);
    }

    // The peer header is built from the index and flags that znlink_parse produced, then copied
    // into the reserved space.
    ifinfomsg peer{};
    peer.ifi_index = index;
    peer.ifi_flags = ifm->ifi_flags;
    peer.ifi_change = ifm->ifi_change;
    memcpy((char *)n + peer_off, &peer, sizeof(peer));
    ifm->ifi_flags = ifi_flags;
    ifm->ifi_change = ifi_change;

    if (group != -1)
        addattr32(n, LINK_KIND_ATTR_MAX, IFLA_GROUP, (uint32_t)group);

    // Closing the nest last makes its length cover the peer header, the name and the group.
    addattr_nest_end(n, data);
    return argc - 1 - err;
}

int veth_parse_opt(link_util *, int argc, char **argv, nlmsghdr *n) {
    return pair_parse_opt("veth", VETH_INFO_PEER, argc, argv, n);
}

int vxcan_parse_opt(link_util *, int argc, char **argv, nlmsghdr *n) {
    return pair_parse_opt("vxcan", VXCAN_INFO_PEER, argc, argv, n);
}

void veth_print_help(link_util *, int, char **, FILE *f) {
    print_usage(f, "veth");
}
void vxcan_print_help(link_util *, int, char **, FILE *f) {
    print_usage(f, "vxcan");
}

} // namespace

link_util veth_link_util = {
    .next = nullptr,
    .kind_name = "veth",
    .data_max = 0,
    .parse_opt = veth_parse_opt,
    .print_opt = nullptr,
    .print_info_xstats = nullptr,
    .print_help = veth_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};

link_util vxcan_link_util = {
    .next = nullptr,
    .kind_name = "vxcan",
    .data_max = 0,
    .parse_opt = vxcan_parse_opt,
    .print_opt = nullptr,
    .print_info_xstats = nullptr,
    .print_help = vxcan_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};
