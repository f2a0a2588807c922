// vlan: 802.1Q/802.1ad sub-interfaces.
#include <cstdio>
#include <cstring>
#include <linux/if_link.h>
#include <linux/if_vlan.h>

#include "front/front.h"
#include "front/utils.h"
#include "link/link_cmd.h"
#include "link/link_kind.h"
#include "names/rt_names.h"
#include "netlink/attr.h"
#include "output/json_print.h"

namespace {

void print_explain(FILE *f) {
    fprintf(f, "Usage: ... vlan id VLANID\n"
               "                [ protocol VLANPROTO ]\n"
               "                [ reorder_hdr { on | off } ]\n"
               "                [ gvrp { on | off } ]\n"
               "                [ mvrp { on | off } ]\n"
               "                [ loose_binding { on | off } ]\n"
               "                [ ingress-qos-map QOS-MAP ]\n"
               "                [ egress-qos-map QOS-MAP ]\n"
               "\n"
               "VLANID := 0-4095\n"
               "VLANPROTO: [ 802.1Q / 802.1ad ]\n"
               "QOS-MAP := [ QOS-MAP ] QOS-MAPPING\n"
               "QOS-MAPPING := FROM:TO\n");
}

void explain() {
    print_explain(stderr);
}

// FROM:TO words into a nest of attrtype; stops at the first word without a colon.
int vlan_parse_qos_map(int *argcp, char ***argvp, nlmsghdr *n, int attrtype) {
    int argc = *argcp;
    char **argv = *argvp;
    // The nest is opened before the loop, so a map with no FROM:TO words still adds an empty nest.
    rtattr *tail = addattr_nest(n, LINK_KIND_ATTR_MAX, attrtype);

    while (argc > 0) {
        char *colon = strchr(*argv, ':');
        if (!colon)
            break;
        *colon = '\0';
        ifla_vlan_qos_mapping m{};
        if (get_u32(&m.from, *argv, 0) || get_u32(&m.to, colon + 1, 0))
            return 1;
        addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_VLAN_QOS_MAPPING, &m, sizeof(m));
        argc--;
        argv++;
    }
    addattr_nest_end(n, tail);
    *argcp = argc;
    *argvp = argv;
    return 0;
}

// mask records which flags were named and flags records their values. For example, "gvrp off" sets
// VLAN_FLAG_GVRP in mask and clears it in flags, leaving every other bit out of both.
int vlan_flag(const char *key, const char *word, uint32_t bit, ifla_vlan_flags *flags) {
    int on = 0;
    if (parse_on_off(key, word, &on))
        return -1;
    flags->mask |= bit;
    if (on)
        flags->flags |= bit;
    else
        flags->flags &= ~bit;
    return 0;
}

int vlan_parse_opt(link_util *, int argc, char **argv, nlmsghdr *n) {
    // Flag words build up here over the whole loop and are sent as one IFLA_VLAN_FLAGS attribute
    // at the end.
    ifla_vlan_flags flags{};

    while (argc > 0) {
        if (matches(*argv, "protocol") == 0) {
            uint16_t proto;
            take_next_arg(argc, argv);
            if (ll_proto_a2n(&proto, *argv))
                invarg("protocol is invalid", *argv);
            // The two bytes produced by ll_proto_a2n are copied as they are, with no conversion by
            // addattr16.
            addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_VLAN_PROTOCOL, &proto, 2);
        } else if (matches(*argv, "id") == 0) {
            uint16_t id;
            take_next_arg(argc, argv);
            if (get_u16(&id, *argv, 0))
                invarg("id is invalid", *argv);
            addattr16(n, LINK_KIND_ATTR_MAX, IFLA_VLAN_ID, id);
        } else if (matches(*argv, "reorder_hdr") == 0) {
            take_next_arg(argc, argv);
            if (vlan_flag("reorder_hdr", *argv, VLAN_FLAG_REORDER_HDR, &flags))
                return -1;
        } else if (matches(*argv, "gvrp") == 0) {
            take_next_arg(argc, argv);
            if (vlan_flag("gvrp", *argv, VLAN_FLAG_GVRP, &flags))
                return -1;
        } else if (matches(*argv, "mvrp") == 0) {
            take_next_arg(argc, argv);
            if (vlan_flag("mvrp", *argv, VLAN_FLAG_MVRP, &flags))
                return -1;
        } else if (matches(*argv, "loose_binding") == 0) {
            take_next_arg(argc, argv);
            if (vlan_flag("loose_binding", *argv, VLAN_FLAG_LOOSE_BINDING, &flags))
                return -1;
        } else if (matches(*argv, "ingress-qos-map") == 0) {
            take_next_arg(argc, argv);
            if (vlan_parse_qos_map(&argc, &argv, n, IFLA_VLAN_INGRESS_QOS))
                invarg("invalid ingress-qos-map", *argv);
            // vlan_parse_qos_map already left argv on the next unread word, so the step at the
            // bottom of the loop is skipped.
            continue;
        } else if (matches(*argv, "egress-qos-map") == 0) {
            take_next_arg(argc, argv);
            if (vlan_parse_qos_map(&argc, &argv, n, IFLA_VLAN_EGRESS_QOS))
                invarg("invalid egress-qos-map", *argv);
            continue;
        } else if (matches(*argv, "help") == 0) {
            explain();
            return -1;
        } else {
            fprintf(stderr, "vlan: unknown command \"%s\"?\n", *argv);
            explain();
            return -1;
        }
        // Every other branch ends on its last consumed word, so one step moves to the next word.
        argc--;
        argv++;
    }

    // The attribute is sent only when at least one flag word appeared.
    if (flags.mask)
        addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_VLAN_FLAGS, &flags, sizeof(flags));
    return 0;
}

// Text puts the map on a new indented line as "FROM:TO" pairs inside braces, and JSON writes an
// array of from/to objects. Entries shorter than a mapping are skipped, and valid ones are copied
// out before they are read.
void vlan_print_map(const char *name_json, const char *name_fp, const rtattr *attr) {
    open_json_array(OUT_JSON, name_json);
    print_string(OUT_TEXT, nullptr, "\n      %s { ", name_fp);

    int rem = (int)RTA_PAYLOAD(attr);
    for (const rtattr *i = (const rtattr *)RTA_DATA(attr); RTA_OK(i, rem); i = RTA_NEXT(i, rem)) {
        if (RTA_PAYLOAD(i) < sizeof(ifla_vlan_qos_mapping))
            continue;
        ifla_vlan_qos_mapping m;
        memcpy(&m, RTA_DATA(i), sizeof(m));
        open_json_object(nullptr);
        print_uint(OUT_ANY, "from", "%u:", m.from);
        print_uint(OUT_ANY, "to", "%u ", m.to);
        close_json_object();
    }
    close_json_array(OUT_JSON, nullptr);
    print_string(OUT_TEXT, nullptr, "%s ", "}");
}

// Known bits are printed by name, and each is cleared once printed, so a comma follows only while
// bits remain. Any leftover bits follow in hex. For example, REORDER_HDR | GVRP | 0x100 prints
// REORDER_HDR,GVRP,100.
void vlan_print_flags(uint32_t flags) {
    open_json_array(OUT_ANY, is_json_context() ? "flags" : "<");
    static constexpr struct {
        uint32_t bit;
        const char *name;
    } names[] = {
        {VLAN_FLAG_REORDER_HDR, "REORDER_HDR"},
        {VLAN_FLAG_GVRP, "GVRP"},
        {VLAN_FLAG_MVRP, "MVRP"},
        {VLAN_FLAG_LOOSE_BINDING, "LOOSE_BINDING"},
    };
    for (const auto &f : names) {
        if (!(flags & f.bit))
            continue;
        flags &= ~f.bit;
        print_string(OUT_ANY, nullptr, flags ? "%s," : "%s", f.name);
    }
    if (flags)
        print_hex(OUT_ANY, nullptr, "%x", flags);
    close_json_array(OUT_ANY, "> ");
}

// If the protocol attribute is present but short, or the ID is absent or short, nothing is
// printed. An absent protocol is shown as 802.1q. A flags attribute that is too short ends
// printing before the QoS maps.
void vlan_print_opt(link_util *, FILE *, rtattr *tb[]) {
    if (!tb)
        return;
    if (tb[IFLA_VLAN_PROTOCOL] && RTA_PAYLOAD(tb[IFLA_VLAN_PROTOCOL]) < sizeof(uint16_t))
        return;
    if (!tb[IFLA_VLAN_ID] || RTA_PAYLOAD(tb[IFLA_VLAN_ID]) < sizeof(uint16_t))
        return;

    if (tb[IFLA_VLAN_PROTOCOL]) {
        char b[64];
        print_string(OUT_ANY, "protocol", "protocol %s ",
                     ll_proto_n2a(rta_getattr_u16(tb[IFLA_VLAN_PROTOCOL]), b, sizeof(b)));
    } else {
        print_string(OUT_ANY, "protocol", "protocol %s ", "802.1q");
    }
    print_uint(OUT_ANY, "id", "id %u ", rta_getattr_u16(tb[IFLA_VLAN_ID]));

    if (tb[IFLA_VLAN_FLAGS]) {
        if (RTA_PAYLOAD(tb[IFLA_VLAN_FLAGS]) < sizeof(ifla_vlan_flags))
            return;
        ifla_vlan_flags flags;
        memcpy(&flags, RTA_DATA(tb[IFLA_VLAN_FLAGS]), sizeof(flags));
        vlan_print_flags(flags.flags);
    }
    if (tb[IFLA_VLAN_INGRESS_QOS])
        vlan_print_map("ingress_qos", "ingress-qos-map", tb[IFLA_VLAN_INGRESS_QOS]);
    if (tb[IFLA_VLAN_EGRESS_QOS])
        vlan_print_map("egress_qos", "egress-qos-map", tb[IFLA_VLAN_EGRESS_QOS]);
}

void vlan_print_help(link_util *, int, char **, FILE *f) {
    print_explain(f);
}

} // namespace

link_util vlan_link_util = {
    .next = nullptr,
    .kind_name = "vlan",
    .data_max = 5,
    .parse_opt = vlan_parse_opt,
    .print_opt = vlan_print_opt,
    .print_info_xstats = nullptr,
    .print_help = vlan_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};
