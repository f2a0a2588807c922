// bridge and bridge_slave: the bridge device and its ports, with the multicast
// statistics of "link xstats type bridge".
#include <cstdio>
#include <cstring>
#include <linux/if_bridge.h>
#include <linux/if_link.h>
#include <net/if.h>
#include <netinet/ether.h>

#include "front/front.h"
#include "front/utils.h"
#include "link/kinds/kind_attr.h"
#include "link/link_kind.h"
#include "names/rt_names.h"
#include "netlink/attr.h"
#include "output/json_print.h"

namespace {

// Writes the bridge usage text to f. bridge_parse_opt prints it to stderr after "help" or an
// unknown word, and bridge_print_help prints it to the stream it is given. The lines here are not
// in the order in which bridge_options is searched.
void bridge_explain(FILE *f) {
    fprintf(f, "Usage: ... bridge [ fdb_flush ]\n"
               "                  [ forward_delay FORWARD_DELAY ]\n"
               "                  [ hello_time HELLO_TIME ]\n"
               "                  [ max_age MAX_AGE ]\n"
               "                  [ ageing_time AGEING_TIME ]\n"
               "                  [ stp_state STP_STATE ]\n"
               "                  [ priority PRIORITY ]\n"
               "                  [ group_fwd_mask MASK ]\n"
               "                  [ group_address ADDRESS ]\n"
               "                  [ vlan_filtering VLAN_FILTERING ]\n"
               "                  [ vlan_protocol VLAN_PROTOCOL ]\n"
               "                  [ vlan_default_pvid VLAN_DEFAULT_PVID ]\n"
               "                  [ vlan_stats_enabled VLAN_STATS_ENABLED ]\n"
               "                  [ mcast_snooping MULTICAST_SNOOPING ]\n"
               "                  [ mcast_router MULTICAST_ROUTER ]\n"
               "                  [ mcast_query_use_ifaddr MCAST_QUERY_USE_IFADDR ]\n"
               "                  [ mcast_querier MULTICAST_QUERIER ]\n"
               "                  [ mcast_hash_elasticity HASH_ELASTICITY ]\n"
               "                  [ mcast_hash_max HASH_MAX ]\n"
               "                  [ mcast_last_member_count LAST_MEMBER_COUNT ]\n"
               "                  [ mcast_startup_query_count STARTUP_QUERY_COUNT ]\n"
               "                  [ mcast_last_member_interval LAST_MEMBER_INTERVAL ]\n"
               "                  [ mcast_membership_interval MEMBERSHIP_INTERVAL ]\n"
               "                  [ mcast_querier_interval QUERIER_INTERVAL ]\n"
               "                  [ mcast_query_interval QUERY_INTERVAL ]\n"
               "                  [ mcast_query_response_interval QUERY_RESPONSE_INTERVAL ]\n"
               "                  [ mcast_startup_query_interval STARTUP_QUERY_INTERVAL ]\n"
               "                  [ mcast_stats_enabled MCAST_STATS_ENABLED ]\n"
               "                  [ mcast_igmp_version IGMP_VERSION ]\n"
               "                  [ mcast_mld_version MLD_VERSION ]\n"
               "                  [ nf_call_iptables NF_CALL_IPTABLES ]\n"
               "                  [ nf_call_ip6tables NF_CALL_IP6TABLES ]\n"
               "                  [ nf_call_arptables NF_CALL_ARPTABLES ]\n"
               "\n"
               "Where: VLAN_PROTOCOL := { 802.1Q | 802.1ad }\n");
}

// Writes the bridge_slave usage text to f. It is shown after "help" or an unknown word in
// bridge_slave_parse_opt, and by bridge_slave_print_help.
void bridge_slave_explain(FILE *f) {
    fprintf(f, "Usage: ... bridge_slave [ fdb_flush ]\n"
               "                        [ state STATE ]\n"
               "                        [ priority PRIO ]\n"
               "                        [ cost COST ]\n"
               "                        [ guard {on | off} ]\n"
               "                        [ hairpin {on | off} ]\n"
               "                        [ fastleave {on | off} ]\n"
               "                        [ root_block {on | off} ]\n"
               "                        [ learning {on | off} ]\n"
               "                        [ flood {on | off} ]\n"
               "                        [ proxy_arp {on | off} ]\n"
               "                        [ proxy_arp_wifi {on | off} ]\n"
               "                        [ mcast_router MULTICAST_ROUTER ]\n"
               "                        [ mcast_fast_leave {on | off} ]\n"
               "                        [ mcast_flood {on | off} ]\n");
}

// Width of a bridge option's value in the request.
enum br_width { W_FLAG, W_U8, W_U16, W_U32, W_U64, W_PROTO, W_LLADDR };

// One row of bridge_options. keyword is compared with matches(), width chooses how
// bridge_option_value parses the value and sizes the attribute, and attr is the attribute type
// written into the request.
struct br_option {
    const char *keyword;
    br_width width;
    int attr;
};

// Compared in this order: a prefix takes the first keyword it fits.
constexpr br_option bridge_options[] = {
    {"forward_delay", W_U32, IFLA_BR_FORWARD_DELAY},
    {"hello_time", W_U32, IFLA_BR_HELLO_TIME},
    {"max_age", W_U32, IFLA_BR_MAX_AGE},
    {"ageing_time", W_U32, IFLA_BR_AGEING_TIME},
    {"stp_state", W_U32, IFLA_BR_STP_STATE},
    {"priority", W_U16, IFLA_BR_PRIORITY},
    {"vlan_filtering", W_U8, IFLA_BR_VLAN_FILTERING},
    {"vlan_protocol", W_PROTO, IFLA_BR_VLAN_PROTOCOL},
    {"group_fwd_mask", W_U16, IFLA_BR_GROUP_FWD_MASK},
    {"group_address", W_LLADDR, IFLA_BR_GROUP_ADDR},
    {"fdb_flush", W_FLAG, IFLA_BR_FDB_FLUSH},
    {"vlan_default_pvid", W_U16, IFLA_BR_VLAN_DEFAULT_PVID},
    {"vlan_stats_enabled", W_U8, IFLA_BR_VLAN_STATS_ENABLED},
    {"mcast_router", W_U8, IFLA_BR_MCAST_ROUTER},
    {"mcast_snooping", W_U8, IFLA_BR_MCAST_SNOOPING},
    {"mcast_query_use_ifaddr", W_U8, IFLA_BR_MCAST_QUERY_USE_IFADDR},
    {"mcast_querier", W_U8, IFLA_BR_MCAST_QUERIER},
    {"mcast_hash_elasticity", W_U32, IFLA_BR_MCAST_HASH_ELASTICITY},
    {"mcast_hash_max", W_U32, IFLA_BR_MCAST_HASH_MAX},
    {"mcast_last_member_count", W_U32, IFLA_BR_MCAST_LAST_MEMBER_CNT},
    {"mcast_startup_query_count", W_U32, IFLA_BR_MCAST_STARTUP_QUERY_CNT},
    {"mcast_last_member_interval", W_U64, IFLA_BR_MCAST_LAST_MEMBER_INTVL},
    {"mcast_membership_interval", W_U64, IFLA_BR_MCAST_MEMBERSHIP_INTVL},
    {"mcast_querier_interval", W_U64, IFLA_BR_MCAST_QUERIER_INTVL},
    {"mcast_query_interval", W_U64, IFLA_BR_MCAST_QUERY_INTVL},
    {"mcast_query_response_interval", W_U64, IFLA_BR_MCAST_QUERY_RESPONSE_INTVL},
    {"mcast_startup_query_interval", W_U64, IFLA_BR_MCAST_STARTUP_QUERY_INTVL},
    {"mcast_stats_enabled", W_U8, IFLA_BR_MCAST_STATS_ENABLED},
    {"mcast_igmp_version", W_U8, IFLA_BR_MCAST_IGMP_VERSION},
    {"mcast_mld_version", W_U8, IFLA_BR_MCAST_MLD_VERSION},
    {"nf_call_iptables", W_U8, IFLA_BR_NF_CALL_IPTABLES},
    {"nf_call_ip6tables", W_U8, IFLA_BR_NF_CALL_IP6TABLES},
    {"nf_call_arptables", W_U8, IFLA_BR_NF_CALL_ARPTABLES},
};

// One option's value into the request; -1 only for an unparsable group address.
int bridge_option_value(const br_option &o, const char *word, nlmsghdr *n) {
    // The message is built once per call, for example "invalid forward_delay". The longest
    // keyword, mcast_query_response_interval, makes 37 characters, which fits in 64.
    char msg[64];
    snprintf(msg, sizeof(msg), "invalid %s", o.keyword);
    // Each width has its own parser and attribute size, so the table row alone decides both. For
    // example, priority goes through get_u16 and addattr16.
    switch (o.width) {
    // A flag carries no payload and word is not read. For fdb_flush, word is the keyword itself,
    // because the caller does not move to a next word for flags.
    case W_FLAG:
        return addattr(n, LINK_KIND_ATTR_MAX, o.attr);
    case W_U8: {
        uint8_t v;
        // Base 0 is passed to the integer parsers. A non-zero return means the word did not parse,
        // and it is reported through invarg with the keyword's message.
        if (get_u8(&v, word, 0))
            invarg(msg, word);
        return addattr8(n, LINK_KIND_ATTR_MAX, o.attr, v);
    }
    case W_U16: {
        uint16_t v;
        if (get_u16(&v, word, 0))
            invarg(msg, word);
        return addattr16(n, LINK_KIND_ATTR_MAX, o.attr, v);
    }
    case W_U32: {
        uint32_t v;
        if (get_u32(&v, word, 0))
            invarg(msg, word);
        return addattr32(n, LINK_KIND_ATTR_MAX, o.attr, v);
    }
    case W_U64: {
        uint64_t v;
        if (get_u64(&v, word, 0))
            invarg(msg, word);
        return addattr64(n, LINK_KIND_ATTR_MAX, o.attr, v);
    }
    // The word is turned into a 16-bit protocol number by ll_proto_a2n. The usage lists 802.1Q and
    // 802.1ad as its values.
    case W_PROTO: {
        uint16_t proto;
        if (ll_proto_a2n(&proto, word))
            invarg(msg, word);
        return addattr16(n, LINK_KIND_ATTR_MAX, o.attr, proto);
    }
    // The address is parsed into a 32-byte buffer, and ll_addr_a2n returns its length. A negative
    // length returns -1 without calling invarg. This is the only failure the caller acts on.
    case W_LLADDR: {
        char addr[32];
        int len = ll_addr_a2n(addr, sizeof(addr), word);
        if (len < 0)
            return -1;
        return addattr_l(n, LINK_KIND_ATTR_MAX, o.attr, addr, len);
    }
    }
    // Reached only for a width outside br_width.
    return -1;
}

// Walks argv one option at a time. Each word is searched in bridge_options in table order, and the
// first match wins. A value option first steps to its value word. "help" is tried only after the
// table, so "h" selects hello_time rather than help. Returns 0 when every word is used, and -1
// after help, an unknown word or a bad group address.
int bridge_parse_opt(link_util *, int argc, char **argv, nlmsghdr *n) {
    while (argc > 0) {
        const br_option *found = nullptr;
        // Table order decides prefixes. For example, "mcast_query" fits mcast_query_use_ifaddr
        // before mcast_query_interval is reached. "mcast_querier_interval" is not a prefix of
        // "mcast_querier", so it falls through to its own row.
        for (const br_option &o : bridge_options) {
            if (matches(*argv, o.keyword) == 0) {
                found = &o;
                break;
            }
        }
        if (found) {
            // A flag takes no value. Any other width steps argv so that *argv is the value word
            // when bridge_option_value reads it.
            if (found->width != W_FLAG)
                take_next_arg(argc, argv);
            // A negative result stops parsing only for the group address width. Results from the
            // other widths do not end the loop.
            if (bridge_option_value(*found, *argv, n) < 0 && found->width == W_LLADDR)
                return -1;
        } else if (matches(*argv, "help") == 0) {
            bridge_explain(stderr);
            return -1;
        } else {
            fprintf(stderr, "bridge: unknown command \"%s\"?\n", *argv);
            bridge_explain(stderr);
            return -1;
        }
        // Steps past the last word used: the keyword for a flag, or the value for any other
        // option.
        argc--;
        argv++;
    }
    return 0;
}

// Priority bytes, then the address with hexadecimal groups without leading zeros.
void br_dump_bridge_id(const ifla_bridge_id *id, char *buf, size_t len) {
    char eaddr[24]; // at most 17 characters and the terminator
    // ether_ntoa_r writes the six address bytes as colon-separated hex into eaddr.
    ether_ntoa_r((const ether_addr *)id->addr, eaddr);
    // For example, prio {0x80, 0x00} and address 00:11:22:33:44:55 give "8000.0:11:22:33:44:55".
    // That is 23 characters with the terminator, which fits the caller's 32-byte buffer.
    snprintf(buf, len, "%.2x%.2x.%s", id->prio[0], id->prio[1], eaddr);
}

// Prints a bridge identifier under key for JSON and with fmt for text. An absent attribute, or one
// shorter than ifla_bridge_id, prints nothing. The payload is copied into a local struct before it
// is formatted.
void print_bridge_id(const rtattr *a, const char *key, const char *fmt) {
    if (!a || RTA_PAYLOAD(a) < sizeof(ifla_bridge_id))
        return;
    ifla_bridge_id id;
    kind_attr_copy(a, &id, sizeof(id));
    char buf[32];
    br_dump_bridge_id(&id, buf, sizeof(buf));
    print_string(OUT_ANY, key, fmt, buf);
}

// A timer in hundredths of a second: plain "name %4i.%.2i ", JSON an unquoted number.
void print_timer(const rtattr *a, const char *name) {
    // An attribute that is absent or shorter than 8 bytes prints nothing, so callers can pass tb
    // entries directly.
    if (!a || RTA_PAYLOAD(a) < sizeof(uint64_t))
        return;
    uint64_t t = rta_getattr_u64(a);
    // For example, t = 1234 gives secs 12 and hundredths 34, which prints as "  12.34". t = 5
    // prints as "   0.05".
    int secs = (int)(t / 100);
    int hundredths = (int)(t % 100);
    // In JSON the value is written raw after the name, so it appears as a number such as 12.34
    // rather than a quoted string.
    if (json_writer *jw = get_json_writer()) {
        jsonw_name(jw, name);
        jsonw_printf(jw, "%i.%.2i", secs, hundredths);
    } else {
        // Text output goes to stdout through printf, not to the FILE handed to the print
        // callbacks.
        printf("%s %4i.%.2i ", name, secs, hundredths);
    }
}

// How bridge_print_opt reads and shows one attribute. Each case checks the payload size it needs,
// or leaves that to its helper.
enum br_print { P_U8, P_U16, P_U32, P_U64, P_HEX16, P_TIMER, P_ID, P_PROTO, P_LLADDR };

// One row of bridge_items. attr indexes tb, key names the JSON member and fmt is the text format.
// fmt is null for timers because print_timer writes its own format.
struct br_item {
    int attr;
    br_print how;
    const char *key;
    const char *fmt;
};

// Output follows this table's order. Some text labels differ from their JSON keys: root_id prints
// as designated_root, and group_addr prints as group_address.
constexpr br_item bridge_items[] = {
    {IFLA_BR_FORWARD_DELAY, P_U32, "forward_delay", "forward_delay %u "},
    {IFLA_BR_HELLO_TIME, P_U32, "hello_time", "hello_time %u "},
    {IFLA_BR_MAX_AGE, P_U32, "max_age", "max_age %u "},
    {IFLA_BR_AGEING_TIME, P_U32, "ageing_time", "ageing_time %u "},
    {IFLA_BR_STP_STATE, P_U32, "stp_state", "stp_state %u "},
    {IFLA_BR_PRIORITY, P_U16, "priority", "priority %u "},
    {IFLA_BR_VLAN_FILTERING, P_U8, "vlan_filtering", "vlan_filtering %u "},
    {IFLA_BR_VLAN_PROTOCOL, P_PROTO, "vlan_protocol", "vlan_protocol %s "},
    {IFLA_BR_BRIDGE_ID, P_ID, "bridge_id", "bridge_id %s "},
    {IFLA_BR_ROOT_ID, P_ID, "root_id", "designated_root %s "},
    {IFLA_BR_ROOT_PORT, P_U16, "root_port", "root_port %u "},
    {IFLA_BR_ROOT_PATH_COST, P_U32, "root_path_cost", "root_path_cost %u "},
    {IFLA_BR_TOPOLOGY_CHANGE, P_U8, "topology_change", "topology_change %u "},
    {IFLA_BR_TOPOLOGY_CHANGE_DETECTED, P_U8, "topology_change_detected",
     "topology_change_detected %u "},
    {IFLA_BR_HELLO_TIMER, P_TIMER, "hello_timer", nullptr},
    {IFLA_BR_TCN_TIMER, P_TIMER, "tcn_timer", nullptr},
    {IFLA_BR_TOPOLOGY_CHANGE_TIMER, P_TIMER, "topology_change_timer", nullptr},
    {IFLA_BR_GC_TIMER, P_TIMER, "gc_timer", nullptr},
    {IFLA_BR_VLAN_DEFAULT_PVID, P_U16, "vlan_default_pvid", "vlan_default_pvid %u "},
    {IFLA_BR_VLAN_STATS_ENABLED, P_U8, "vlan_stats_enabled", "vlan_stats_enabled %u "},
    {IFLA_BR_GROUP_FWD_MASK, P_HEX16, "group_fwd_mask", "group_fwd_mask %#x "},
    {IFLA_BR_GROUP_ADDR, P_LLADDR, "group_addr", "group_address %s "},
    {IFLA_BR_MCAST_SNOOPING, P_U8, "mcast_snooping", "mcast_snooping %u "},
    {IFLA_BR_MCAST_ROUTER, P_U8, "mcast_router", "mcast_router %u "},
    {IFLA_BR_MCAST_QUERY_USE_IFADDR, P_U8, "mcast_query_use_ifaddr", "mcast_query_use_ifaddr %u "},
    {IFLA_BR_MCAST_QUERIER, P_U8, "mcast_querier", "mcast_querier %u "},
    {IFLA_BR_MCAST_HASH_ELASTICITY, P_U32, "mcast_hash_elasticity", "mcast_hash_elasticity %u "},
    {IFLA_BR_MCAST_HASH_MAX, P_U32, "mcast_hash_max", "mcast_hash_max %u "},
    {IFLA_BR_MCAST_LAST_MEMBER_CNT, P_U32, "mcast_last_member_cnt", "mcast_last_member_count %u "},
    {IFLA_BR_MCAST_STARTUP_QUERY_CNT, P_U32, "mcast_startup_query_cnt",
     "mcast_startup_query_count %u "},
    {IFLA_BR_MCAST_LAST_MEMBER_INTVL, P_U64, "mcast_last_member_intvl",
     "mcast_last_member_interval %llu "},
    {IFLA_BR_MCAST_MEMBERSHIP_INTVL, P_U64, "mcast_membership_intvl",
     "mcast_membership_interval %llu "},
    {IFLA_BR_MCAST_QUERIER_INTVL, P_U64, "mcast_querier_intvl", "mcast_querier_interval %llu "},
    {IFLA_BR_MCAST_QUERY_INTVL, P_U64, "mcast_query_intvl", "mcast_query_interval %llu "},
    {IFLA_BR_MCAST_QUERY_RESPONSE_INTVL, P_U64, "mcast_query_response_intvl",
     "mcast_query_response_interval %llu "},
    {IFLA_BR_MCAST_STARTUP_QUERY_INTVL, P_U64, "mcast_startup_query_intvl",
     "mcast_startup_query_interval %llu "},
    {IFLA_BR_MCAST_STATS_ENABLED, P_U8, "mcast_stats_enabled", "mcast_stats_enabled %u "},
    {IFLA_BR_MCAST_IGMP_VERSION, P_U8, "mcast_igmp_version", "mcast_igmp_version %u "},
    {IFLA_BR_MCAST_MLD_VERSION, P_U8, "mcast_mld_version", "mcast_mld_version %u "},
    {IFLA_BR_NF_CALL_IPTABLES, P_U8, "nf_call_iptables", "nf_call_iptables %u "},
    {IFLA_BR_NF_CALL_IP6TABLES, P_U8, "nf_call_ip6tables", "nf_call_ip6tables %u "},
    {IFLA_BR_NF_CALL_ARPTABLES, P_U8, "nf_call_arptables", "nf_call_arptables %u "},
};

// Prints every bridge attribute present in tb, in bridge_items order. An attribute whose payload
// is too short for its width is skipped silently, not reported. A null tb prints nothing.
void bridge_print_opt(link_util *, FILE *, rtattr *tb[]) {
    if (!tb)
        return;
    for (const br_item &it : bridge_items) {
        const rtattr *a = tb[it.attr];
        if (!a)
            continue;
        switch (it.how) {
        case P_U8:
            if (RTA_PAYLOAD(a) >= 1)
                print_uint(OUT_ANY, it.key, it.fmt, rta_getattr_u8(a));
            break;
        case P_U16:
            if (RTA_PAYLOAD(a) >= 2)
                print_uint(OUT_ANY, it.key, it.fmt, rta_getattr_u16(a));
            break;
        // Shown with %#x in text, so a mask of 8 prints as "0x8". print_0xhex handles the JSON
        // form.
        case P_HEX16:
            if (RTA_PAYLOAD(a) >= 2)
                print_0xhex(OUT_ANY, it.key, it.fmt, rta_getattr_u16(a));
            break;
        case P_U32:
            if (RTA_PAYLOAD(a) >= 4)
                print_uint(OUT_ANY, it.key, it.fmt, rta_getattr_u32(a));
            break;
        case P_U64:
            if (RTA_PAYLOAD(a) >= 8)
                print_lluint(OUT_ANY, it.key, it.fmt, rta_getattr_u64(a));
            break;
        // Timers and identifiers check their own length inside their helpers.
        case P_TIMER:
            print_timer(a, it.key);
            break;
        case P_ID:
            print_bridge_id(a, it.key, it.fmt);
            break;
        // The 16-bit protocol number is turned back into its name by ll_proto_n2a before printing.
        case P_PROTO:
            if (RTA_PAYLOAD(a) >= 2) {
                char b[64];
                print_string(OUT_ANY, it.key, it.fmt,
                             ll_proto_n2a(rta_getattr_u16(a), b, sizeof(b)));
            }
            break;
        // The address is formatted from as many bytes as the payload holds, using the 64-byte
        // scratch buffer.
        case P_LLADDR: {
            char b[64];
            print_string(OUT_ANY, it.key, it.fmt,
                         ll_addr_n2a((const unsigned char *)RTA_DATA(a), (int)RTA_PAYLOAD(a), 1, b,
                                     sizeof(b)));
            break;
        }
        }
    }
}

// Ignores the arguments and writes the usage to f.
void bridge_print_help(link_util *, int, char **, FILE *f) {
    bridge_explain(f);
}

// An ON/OFF port switch: exactly "on" or "off".
void bridge_slave_parse_on_off(const char *keyword, const char *word, int attr, nlmsghdr *n) {
    // Only the exact words "on" and "off" are accepted, with no prefixes, unlike option keywords.
    // A bad word is reported through invarg, naming the option keyword.
    uint8_t v;
    if (strcmp(word, "on") == 0)
        v = 1;
    else if (strcmp(word, "off") == 0)
        v = 0;
    else
        invarg("should be \"on\" or \"off\"", keyword);
    addattr8(n, LINK_KIND_ATTR_MAX, attr, v);
}

// A port option that takes on/off. keyword is matched with matches(), and attr is the one-byte
// attribute written.
struct port_switch {
    const char *keyword;
    int attr;
};

// The switches, compared after "cost" in this order.
constexpr port_switch port_switches[] = {
    {"hairpin", IFLA_BRPORT_MODE},
    {"guard", IFLA_BRPORT_GUARD},
    {"root_block", IFLA_BRPORT_PROTECT},
    {"fastleave", IFLA_BRPORT_FAST_LEAVE},
    {"learning", IFLA_BRPORT_LEARNING},
    {"flood", IFLA_BRPORT_UNICAST_FLOOD},
    {"mcast_flood", IFLA_BRPORT_MCAST_FLOOD},
    {"proxy_arp", IFLA_BRPORT_PROXYARP},
    {"proxy_arp_wifi", IFLA_BRPORT_PROXYARP_WIFI},
};

// Checks words in a fixed order: fdb_flush, state, priority, cost, the port_switches table,
// mcast_router, mcast_fast_leave, then help. So "p" selects priority, and "mcast_f" selects
// mcast_flood before mcast_fast_leave is tried. Returns 0 when all words are used, or -1 after
// help or an unknown word.
int bridge_slave_parse_opt(link_util *, int argc, char **argv, nlmsghdr *n) {
    while (argc > 0) {
        const port_switch *sw = nullptr;
        // fdb_flush takes no value. It steps past its own word and continues, so the step at the
        // bottom of the loop is not applied a second time.
        if (matches(*argv, "fdb_flush") == 0) {
            addattr(n, LINK_KIND_ATTR_MAX, IFLA_BRPORT_FLUSH);
            argc--;
            argv++;
            continue;
        }
        if (matches(*argv, "state") == 0) {
            uint8_t state;
            take_next_arg(argc, argv);
            if (get_u8(&state, *argv, 0))
                invarg("state is invalid", *argv);
            addattr8(n, LINK_KIND_ATTR_MAX, IFLA_BRPORT_STATE, state);
        } else if (matches(*argv, "priority") == 0) {
            uint16_t prio;
            take_next_arg(argc, argv);
            if (get_u16(&prio, *argv, 0))
                invarg("priority is invalid", *argv);
            addattr16(n, LINK_KIND_ATTR_MAX, IFLA_BRPORT_PRIORITY, prio);
        } else if (matches(*argv, "cost") == 0) {
            uint32_t cost;
            take_next_arg(argc, argv);
            if (get_u32(&cost, *argv, 0))
                invarg("cost is invalid", *argv);
            addattr32(n, LINK_KIND_ATTR_MAX, IFLA_BRPORT_COST, cost);
        } else if ((sw = [&]() -> const port_switch * {
                       for (const port_switch &s : port_switches)
                           if (matches(*argv, s.keyword) == 0)
                               return &s;
                       return nullptr;
                   }())) {
            take_next_arg(argc, argv);
            bridge_slave_parse_on_off(sw->keyword, *argv, sw->attr, n);
        } else if (matches(*argv, "mcast_router") == 0) {
            uint8_t router;
            take_next_arg(argc, argv);
            if (get_u8(&router, *argv, 0))
                invarg("invalid mcast_router", *argv);
            addattr8(n, LINK_KIND_ATTR_MAX, IFLA_BRPORT_MULTICAST_ROUTER, router);
        } else if (matches(*argv, "mcast_fast_leave") == 0) {
            take_next_arg(argc, argv);
            // Writes the same attribute as the fastleave switch. If both are given, the request
            // carries that attribute twice.
            bridge_slave_parse_on_off("mcast_fast_leave", *argv, IFLA_BRPORT_FAST_LEAVE, n);
        } else if (matches(*argv, "help") == 0) {
            bridge_slave_explain(stderr);
            return -1;
        } else {
            fprintf(stderr, "bridge_slave: unknown option \"%s\"?\n", *argv);
            bridge_slave_explain(stderr);
            return -1;
        }
        // Steps past the value word that the branch above consumed.
        argc--;
        argv++;
    }
    return 0;
}

// Names of port states 0 to 4, indexed by the state byte in bridge_slave_print_opt.
constexpr const char *port_states[] = {"disabled", "listening", "learning", "forwarding",
                                       "blocking"};

// Prints one on/off switch only when kind_attr yields the attribute for a one-byte read.
void print_port_switch(rtattr *tb[], int attr, const char *name) {
    if (const rtattr *a = kind_attr(tb, attr, 1))
        print_kind_on_off(name, rta_getattr_u8(a));
}

// Prints a 16-bit port number as hex text. For example, 0x8001 gives JSON "id":"0x8001" as a
// string and text "port_id 0x8001 ". The text label and the JSON key differ.
void print_port_hex(rtattr *tb[], int attr, const char *key, const char *label) {
    const rtattr *a = kind_attr(tb, attr, 2);
    if (!a)
        return;
    char buf[16];
    snprintf(buf, sizeof(buf), "0x%x", rta_getattr_u16(a));
    print_string(OUT_JSON, key, nullptr, buf);
    print_string(OUT_TEXT, nullptr, "%s ", label);
    print_string(OUT_TEXT, nullptr, "%s ", buf);
}

// Prints the port attributes present in tb in a fixed order. Each read goes through kind_attr with
// the size it needs, or through a helper that checks length. A null tb prints nothing.
void bridge_slave_print_opt(link_util *, FILE *, rtattr *tb[]) {
    if (!tb)
        return;
    if (const rtattr *a = kind_attr(tb, IFLA_BRPORT_STATE, 1)) {
        uint8_t state = rta_getattr_u8(a);
        // States 0 to 4 print by name. Any other value prints as a number under a different JSON
        // key, so 7 becomes state_index 7 and text "state (7) ".
        if (state <= 4)
            print_string(OUT_ANY, "state", "state %s ", port_states[state]);
        else
            print_int(OUT_ANY, "state_index", "state (%d) ", state);
    }
    if (const rtattr *a = kind_attr(tb, IFLA_BRPORT_PRIORITY, 2))
        print_int(OUT_ANY, "priority", "priority %d ", rta_getattr_u16(a));
    if (const rtattr *a = kind_attr(tb, IFLA_BRPORT_COST, 4))
        print_int(OUT_ANY, "cost", "cost %d ", (int)rta_getattr_u32(a));
    print_port_switch(tb, IFLA_BRPORT_MODE, "hairpin");
    print_port_switch(tb, IFLA_BRPORT_GUARD, "guard");
    print_port_switch(tb, IFLA_BRPORT_PROTECT, "root_block");
    print_port_switch(tb, IFLA_BRPORT_FAST_LEAVE, "fastleave");
    print_port_switch(tb, IFLA_BRPORT_LEARNING, "learning");
    print_port_switch(tb, IFLA_BRPORT_UNICAST_FLOOD, "flood");
    print_port_hex(tb, IFLA_BRPORT_ID, "id", "port_id");
    print_port_hex(tb, IFLA_BRPORT_NO, "no", "port_no");
    if (const rtattr *a = kind_attr(tb, IFLA_BRPORT_DESIGNATED_PORT, 2))
        print_uint(OUT_ANY, "designated_port", "designated_port %u ", rta_getattr_u16(a));
    if (const rtattr *a = kind_attr(tb, IFLA_BRPORT_DESIGNATED_COST, 2))
        print_uint(OUT_ANY, "designated_cost", "designated_cost %u ", rta_getattr_u16(a));
    // The port's bridge identifier uses the text label designated_bridge, while its JSON key stays
    // bridge_id.
    print_bridge_id(tb[IFLA_BRPORT_BRIDGE_ID], "bridge_id", "designated_bridge %s ");
    print_bridge_id(tb[IFLA_BRPORT_ROOT_ID], "root_id", "designated_root %s ");
    print_timer(tb[IFLA_BRPORT_HOLD_TIMER], "hold_timer");
    print_timer(tb[IFLA_BRPORT_MESSAGE_AGE_TIMER], "message_age_timer");
    print_timer(tb[IFLA_BRPORT_FORWARD_DELAY_TIMER], "forward_delay_timer");
    if (const rtattr *a = kind_attr(tb, IFLA_BRPORT_TOPOLOGY_CHANGE_ACK, 1))
        print_uint(OUT_ANY, "topology_change_ack", "topology_change_ack %u ", rta_getattr_u8(a));
    if (const rtattr *a = kind_attr(tb, IFLA_BRPORT_CONFIG_PENDING, 1))
        print_uint(OUT_ANY, "config_pending", "config_pending %u ", rta_getattr_u8(a));
    print_port_switch(tb, IFLA_BRPORT_PROXYARP, "proxy_arp");
    print_port_switch(tb, IFLA_BRPORT_PROXYARP_WIFI, "proxy_arp_wifi");
    if (const rtattr *a = kind_attr(tb, IFLA_BRPORT_MULTICAST_ROUTER, 1))
        print_uint(OUT_ANY, "multicast_router", "mcast_router %u ", rta_getattr_u8(a));
    // Reads the same attribute as fastleave above. It is text only, so JSON output gets this value
    // just once, as fastleave.
    if (const rtattr *a = kind_attr(tb, IFLA_BRPORT_FAST_LEAVE, 1))
        print_string(OUT_TEXT, nullptr, "mcast_fast_leave %s ", rta_getattr_u8(a) ? "on" : "off");
    print_port_switch(tb, IFLA_BRPORT_MCAST_FLOOD, "mcast_flood");
}

// Ignores the arguments and writes the port usage to f.
void bridge_slave_print_help(link_util *, int, char **, FILE *f) {
    bridge_slave_explain(f);
}

// Interface whose counters "link xstats" shows; 0 for all.
int xstats_print_ifindex;

// Parses "link xstats" words with exact strcmp, not prefixes. "igmp" and "mcast" are accepted and
// change nothing. "dev" sets the interface filter. "help" prints usage naming lu->kind_name,
// flushes stdout and exits with status 0. Any other word goes to invarg.
int bridge_parse_xstats(link_util *lu, int argc, char **argv) {
    while (argc > 0) {
        if (strcmp(*argv, "igmp") == 0 || strcmp(*argv, "mcast") == 0) {
            // the only counters there are
        } else if (strcmp(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            // if_nametoindex returns 0 for an unknown name, which is reported here. When "dev"
            // appears more than once, the last one sets the filter.
            xstats_print_ifindex = (int)if_nametoindex(*argv);
            if (!xstats_print_ifindex) {
                fprintf(stderr, "Cannot find device \"%s\"\n", *argv);
                return -1;
            }
        } else if (strcmp(*argv, "help") == 0) {
            printf("Usage: ... %s [ igmp ] [ dev DEVICE ]\n", lu->kind_name);
            flush_stdout();
            exit(0);
        } else {
            invarg("unknown attribute", *argv);
        }
        argc--;
        argv++;
    }
    return 0;
}

// JSON: {"v1": .., "v2": .., ["v3": ..]} of one direction.
void json_versions(const char *key, const __u64 *v1, const __u64 *v2, const __u64 *v3, int dir) {
    // dir picks the RX or TX slot of each counter array. v3 is null for MLD, which has only two
    // versions, so no "v3" member is written.
    open_json_object(key);
    print_lluint(OUT_JSON, "v1", nullptr, v1[dir]);
    print_lluint(OUT_JSON, "v2", nullptr, v2[dir]);
    if (v3)
        print_lluint(OUT_JSON, "v3", nullptr, v3[dir]);
    close_json_object();
}

// Writes one object holding an "rx" and a "tx" version object for the same counter group.
void json_rx_tx(const char *key, const __u64 *v1, const __u64 *v2, const __u64 *v3) {
    open_json_object(key);
    json_versions("rx", v1, v2, v3, BR_MCAST_DIR_RX);
    json_versions("tx", v1, v2, v3, BR_MCAST_DIR_TX);
    close_json_object();
}

// Leave counters have no version split, only one value per direction.
void json_leaves(const char *key, const __u64 *leaves) {
    open_json_object(key);
    print_lluint(OUT_JSON, "rx", nullptr, leaves[BR_MCAST_DIR_RX]);
    print_lluint(OUT_JSON, "tx", nullptr, leaves[BR_MCAST_DIR_TX]);
    close_json_object();
}

// One device's record as a JSON object.
void json_mcast_stats(const char *ifname, const br_mcast_stats &s) {
    // The object is opened without a key. Each device record is a separate unnamed object holding
    // ifname and its counters.
    open_json_object(nullptr);
    print_string(OUT_JSON, "ifname", nullptr, ifname);
    json_rx_tx("igmp_queries", s.igmp_v1queries, s.igmp_v2queries, s.igmp_v3queries);
    json_rx_tx("igmp_reports", s.igmp_v1reports, s.igmp_v2reports, s.igmp_v3reports);
    json_leaves("igmp_leaves", s.igmp_leaves);
    print_lluint(OUT_JSON, "igmp_parse_errors", nullptr, s.igmp_parse_errors);
    json_rx_tx("mld_queries", s.mld_v1queries, s.mld_v2queries, nullptr);
    json_rx_tx("mld_reports", s.mld_v1reports, s.mld_v2reports, nullptr);
    json_leaves("mld_leaves", s.mld_leaves);
    print_lluint(OUT_JSON, "mld_parse_errors", nullptr, s.mld_parse_errors);
    close_json_object();
}

// In JSON context the record goes through the JSON writer instead of f. In text, the interface
// name is padded to 16 columns, and each counter line starts with 16 blanks plus its own indent,
// so the counters line up under the name.
void print_mcast_stats(FILE *f, const char *ifname, const br_mcast_stats &s) {
    if (is_json_context()) {
        json_mcast_stats(ifname, s);
        return;
    }
    // Short aliases for the kernel's direction indexes into every counter array.
    enum { RX = BR_MCAST_DIR_RX, TX = BR_MCAST_DIR_TX };
    fprintf(f, "%-16s\n", ifname);
    fprintf(f, "%-16s    IGMP queries:\n", "");
    fprintf(f, "%-16s      RX: v1 %llu v2 %llu v3 %llu\n", "",
            (unsigned long long)s.igmp_v1queries[RX], (unsigned long long)s.igmp_v2queries[RX],
            (unsigned long long)s.igmp_v3queries[RX]);
    fprintf(f, "%-16s      TX: v1 %llu v2 %llu v3 %llu\n", "",
            (unsigned long long)s.igmp_v1queries[TX], (unsigned long long)s.igmp_v2queries[TX],
            (unsigned long long)s.igmp_v3queries[TX]);
    fprintf(f, "%-16s    IGMP reports:\n", "");
    fprintf(f, "%-16s      RX: v1 %llu v2 %llu v3 %llu\n", "",
            (unsigned long long)s.igmp_v1reports[RX], (unsigned long long)s.igmp_v2reports[RX],
            (unsigned long long)s.igmp_v3reports[RX]);
    fprintf(f, "%-16s      TX: v1 %llu v2 %llu v3 %llu\n", "",
            (unsigned long long)s.igmp_v1reports[TX], (unsigned long long)s.igmp_v2reports[TX],
            (unsigned long long)s.igmp_v3reports[TX]);
    fprintf(f, "%-16s    IGMP leaves: RX: %llu TX: %llu\n", "",
            (unsigned long long)s.igmp_leaves[RX], (unsigned long long)s.igmp_leaves[TX]);
    fprintf(f, "%-16s    IGMP parse errors: %llu\n", "", (unsigned long long)s.igmp_parse_errors);
    fprintf(f, "%-16s    MLD queries:\n", "");
    fprintf(f, "%-16s      RX: v1 %llu v2 %llu\n", "", (unsigned long long)s.mld_v1queries[RX],
            (unsigned long long)s.mld_v2queries[RX]);
    fprintf(f, "%-16s      TX: v1 %llu v2 %llu\n", "", (unsigned long long)s.mld_v1queries[TX],
            (unsigned long long)s.mld_v2queries[TX]);
    fprintf(f, "%-16s    MLD reports:\n", "");
    fprintf(f, "%-16s      RX: v1 %llu v2 %llu\n", "", (unsigned long long)s.mld_v1reports[RX],
            (unsigned long long)s.mld_v2reports[RX]);
    fprintf(f, "%-16s      TX: v1 %llu v2 %llu\n", "", (unsigned long long)s.mld_v1reports[TX],
            (unsigned long long)s.mld_v2reports[TX]);
    fprintf(f, "%-16s    MLD leaves: RX: %llu TX: %llu\n", "", (unsigned long long)s.mld_leaves[RX],
            (unsigned long long)s.mld_leaves[TX]);
    fprintf(f, "%-16s    MLD parse errors: %llu\n", "", (unsigned long long)s.mld_parse_errors);
}

// The bridge part of one LINK_XSTATS nest: every multicast record long enough.
void print_bridge_xstats_nest(FILE *f, const char *ifname, rtattr *nest) {
    // Only types up to LINK_XSTATS_TYPE_BRIDGE are indexed. The bridge entry holds a list of
    // records.
    rtattr *types[LINK_XSTATS_TYPE_BRIDGE + 1];
    parse_rtattr_nested(types, LINK_XSTATS_TYPE_BRIDGE, nest);
    const rtattr *br = types[LINK_XSTATS_TYPE_BRIDGE];
    if (!br)
        return;
    // RTA_OK stops the walk once the remaining length cannot hold another attribute, so a
    // truncated list ends the loop.
    int rem = (int)RTA_PAYLOAD(br);
    for (const rtattr *i = (const rtattr *)RTA_DATA(br); RTA_OK(i, rem); i = RTA_NEXT(i, rem)) {
        // Skips records of any other type and multicast records shorter than br_mcast_stats. Each
        // accepted record is copied into a local before printing.
        if (i->rta_type != BRIDGE_XSTATS_MCAST || RTA_PAYLOAD(i) < sizeof(br_mcast_stats))
            continue;
        br_mcast_stats s;
        memcpy(&s, RTA_DATA(i), sizeof(s));
        print_mcast_stats(f, ifname, s);
    }
}

// Netlink callback for one statistics reply, with arg carrying the output FILE. Returns -1 only
// when the message is shorter than its header. Otherwise it returns 0, printing either nothing or
// the bridge records.
int bridge_print_xstats(const sockaddr_nl *, nlmsghdr *n, void *arg) {
    FILE *f = (FILE *)arg;
    // len is the number of attribute bytes after the if_stats_msg header.
    int len = (int)n->nlmsg_len - (int)NLMSG_LENGTH(sizeof(if_stats_msg));
    if (len < 0) {
        fprintf(stderr, "BUG: wrong nlmsg len %d\n", len);
        return -1;
    }
    const auto *ifsm = (const if_stats_msg *)NLMSG_DATA(n);
    // With a device filter set, replies for any other interface are skipped and still return 0.
    if (xstats_print_ifindex && (int)ifsm->ifindex != xstats_print_ifindex)
        return 0;

    // parse_rtattr fills tb for attribute types 0 through stats_max.
    constexpr int stats_max = 5;
    rtattr *tb[stats_max + 1];
    parse_rtattr(tb, stats_max, (rtattr *)((char *)ifsm + NLMSG_ALIGN(sizeof(*ifsm))), len);
    // When the index has no name, the fallback is "if" plus the number, for example "if7".
    char ifname[IF_NAMESIZE] = "";
    if (!if_indextoname(ifsm->ifindex, ifname))
        snprintf(ifname, sizeof(ifname), "if%u", ifsm->ifindex);
    // Both the device's own nest and its port nest are printed. A device that is both a bridge and
    // a port can therefore print two records.
    if (tb[IFLA_STATS_LINK_XSTATS])
        print_bridge_xstats_nest(f, ifname, tb[IFLA_STATS_LINK_XSTATS]);
    if (tb[IFLA_STATS_LINK_XSTATS_SLAVE])
        print_bridge_xstats_nest(f, ifname, tb[IFLA_STATS_LINK_XSTATS_SLAVE]);
    return 0;
}

} // namespace

// Test hook: the interface selected by the last "dev" of the statistics parser.
void bridge_reset_xstats_filter() {
    // Zero makes bridge_print_xstats pass every interface again. bridge_parse_xstats only sets the
    // filter and never clears it.
    xstats_print_ifindex = 0;
}

// Registers the bridge kind's parse, print, help and statistics callbacks. The statistics parser
// and printer are shared with bridge_slave.
link_util bridge_link_util = {
    .next = nullptr,
    .kind_name = "bridge",
    .data_max = 46,
    .parse_opt = bridge_parse_opt,
    .print_opt = bridge_print_opt,
    .print_info_xstats = nullptr,
    .print_help = bridge_print_help,
    .parse_xstats = bridge_parse_xstats,
    .print_xstats = bridge_print_xstats,
};

// Port kind registration. It shares bridge_parse_xstats and bridge_print_xstats, and with them the
// one xstats_print_ifindex filter. Its help prints "bridge_slave" as the kind name.
link_util bridge_slave_link_util = {
    .next = nullptr,
    .kind_name = "bridge_slave",
    .data_max = 34,
    .parse_opt = bridge_slave_parse_opt,
    .print_opt = bridge_slave_print_opt,
    .print_info_xstats = nullptr,
    .print_help = bridge_slave_print_help,
    .parse_xstats = bridge_parse_xstats,
    .print_xstats = bridge_print_xstats,
};
