// The netconf printer: one family and device with its configuration flags.
#include "route/netconf_print.h"

#include <cstdio>
#include <linux/netconf.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "names/ll_map.h"
#include "netlink/attr.h"
#include "output/json_print.h"

// The filter print_netconf applies to each message; znnetconf_reset_filter sets it, and a zero
// field accepts any value.
netconf_filter_t netconf_filter;

namespace {

// Attributes up to NETCONFA_BC_FORWARDING are read; later ones are ignored.
constexpr int netconf_attr_max = 8;

// Text and JSON name of a message's family; any family other than IPv4, IPv6 and MPLS prints as
// "unknown".
const char *family_word(int family) {
    switch (family) {
    case AF_INET:
        return "ipv4";
    case AF_INET6:
        return "ipv6";
    case AF_MPLS:
        return "mpls";
    }
    return "unknown";
}

// Prints one flag attribute. An absent attribute prints nothing, and any nonzero value counts as
// on, so text shows "forwarding on " and JSON a boolean under the same name.
void print_on_off(const char *name, const rtattr *rta) {
    if (!rta)
        return;
    bool on = rta_getattr_u32(rta) != 0;
    print_string(OUT_TEXT, nullptr, "%s ", name);
    print_string(OUT_TEXT, nullptr, "%s ", on ? "on" : "off");
    print_bool(OUT_JSON, name, nullptr, on);
}

// Text names only the reverse-path modes 0, 1 and 2, while JSON always carries the raw number: a
// mode of 5 shows as "unknown mode" in text but as 5 in JSON.
void print_rp_filter(const rtattr *rta) {
    if (!rta)
        return;
    uint32_t mode = rta_getattr_u32(rta);
    switch (mode) {
    case 0:
        print_string(OUT_TEXT, nullptr, "%s", "rp_filter off ");
        break;
    case 1:
        print_string(OUT_TEXT, nullptr, "%s", "rp_filter strict ");
        break;
    case 2:
        print_string(OUT_TEXT, nullptr, "%s", "rp_filter loose ");
        break;
    default:
        print_string(OUT_TEXT, nullptr, "%s", "rp_filter unknown mode ");
        break;
    }
    print_uint(OUT_JSON, "rp_filter", nullptr, mode);
}

} // namespace

void znnetconf_reset_filter(int ifindex) {
    netconf_filter.family = 0;
    netconf_filter.ifindex = ifindex;
}

// The attributes are parsed before filtering because the device filter needs NETCONFA_IFINDEX; the
// family filter is tested first.
int print_netconf(const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n, void *arg) {
    (void)who;
    (void)ctrl;
    auto *fp = (FILE *)arg;
    if (n->nlmsg_type == NLMSG_ERROR)
        return -1;
    if (n->nlmsg_type != RTM_NEWNETCONF) {
        fprintf(stderr, "Not RTM_NEWNETCONF: %08x %08x %08x\n", n->nlmsg_len, n->nlmsg_type,
                n->nlmsg_flags);
        return -1;
    }
    if (n->nlmsg_len < NLMSG_LENGTH(sizeof(netconfmsg))) {
        fprintf(stderr, "BUG: wrong nlmsg len %d\n", (int)n->nlmsg_len);
        return -1;
    }
    const auto *ncm = (const netconfmsg *)NLMSG_DATA(n);
    // The attributes start after the padded header, which a short message may not reach.
    int len = (int)n->nlmsg_len - (int)NLMSG_SPACE(sizeof(netconfmsg));
    rtattr *tb[netconf_attr_max + 1];
    // Example: with the one-byte netconfmsg, a 17-byte message passes the length check above but
    // leaves len at 17 - 20 = -3, which is parsed as no attributes.
    parse_rtattr(tb, netconf_attr_max, (rtattr *)((char *)ncm + NLMSG_ALIGN(sizeof(netconfmsg))),
                 len < 0 ? 0 : len);

    const netconf_filter_t &f = netconf_filter;
    if (f.family && f.family != ncm->ncm_family)
        return 0;
    // A message without an ifindex attribute counts as device 0, so any nonzero device filter
    // skips it.
    int ifindex = tb[NETCONFA_IFINDEX] ? rta_getattr_s32(tb[NETCONFA_IFINDEX]) : 0;
    if (f.ifindex && f.ifindex != ifindex)
        return 0;

    open_json_object(nullptr);
    print_string(OUT_ANY, "family", "%s ", family_word(ncm->ncm_family));
    // The device is printed only when the message names one. The two special indexes print as the
    // words "default" and "all" with no "dev" label in text; a real index prints "dev NAME".
    if (tb[NETCONFA_IFINDEX]) {
        const char *dev;
        switch (ifindex) {
        case NETCONFA_IFINDEX_DEFAULT:
            dev = "default";
            break;
        case NETCONFA_IFINDEX_ALL:
            dev = "all";
            break;
        default:
            dev = nullptr;
            break;
        }
        if (dev) {
            print_string(OUT_ANY, "dev", "%s ", dev);
        } else {
            print_string(OUT_TEXT, nullptr, "%s", "dev ");
            print_string(OUT_ANY, "dev", "%s ", ll_index_to_name((uint32_t)ifindex));
        }
    }
    // Each flag prints only when its attribute is present, always in this order.
    print_on_off("forwarding", tb[NETCONFA_FORWARDING]);
    print_rp_filter(tb[NETCONFA_RP_FILTER]);
    print_on_off("mc_forwarding", tb[NETCONFA_MC_FORWARDING]);
    print_on_off("proxy_neigh", tb[NETCONFA_PROXY_NEIGH]);
    print_on_off("ignore_routes_with_linkdown", tb[NETCONFA_IGNORE_ROUTES_WITH_LINKDOWN]);
    print_on_off("input", tb[NETCONFA_INPUT]);
    print_string(OUT_TEXT, nullptr, "%s", "\n");
    close_json_object();
    // Completes the record on the caller's stream once the JSON object is closed.
    end_record(fp);
    return 0;
}

// Adapts the printer to dump callbacks, which pass no listen control; the printer ignores that
// argument.
int print_netconf2(const sockaddr_nl *who, nlmsghdr *n, void *arg) {
    return print_netconf(who, nullptr, n, arg);
}
