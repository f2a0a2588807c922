// Printers of one link message: the full form with details, VF list and statistics,
// the brief one-line form, and their pieces.
#include "link/link_print.h"

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fnmatch.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include <linux/if.h>
#include <linux/if_ether.h>
#include <linux/if_link.h>
#include <linux/sockios.h>

#include "front/front.h"
#include "front/utils.h"
#include "link/link_kind.h"
#include "link/xdp.h"
#include "names/ll_map.h"
#include "names/rt_names.h"
#include "netlink/attr.h"
#include "output/json_print.h"

namespace {

// Turns one rtnetlink link message into output: either the full multi-line form used by link
// listings and details, or a one-line brief form. Output goes through shared print_* calls, which
// write text or JSON depending on the context. Both entry points, print_linkinfo and
// print_linkinfo_brief, first run select_link to apply the filter and fill the attribute table.
// They then hand pieces of that table to helpers for flags, operational state, link kind,
// statistics, queue length and the per-VF list. The tables below map kernel enum values to printed
// words by index, so each table's order must follow the kernel's numbering, and the order of calls
// inside the printers is the order of the printed fields.
constexpr std::array<const char *, 7> oper_states = {
    "UNKNOWN", "NOTPRESENT", "DOWN", "LOWERLAYERDOWN", "TESTING", "DORMANT", "UP",
};
// Indexed by the IF_LINK_MODE_* value; print_linkinfo prints any mode past the end as a number.
constexpr std::array<const char *, 2> link_modes = {"DEFAULT", "DORMANT"};
// Indexed by the IFLA_EVENT value; print_linkinfo never prints entry 0, and shows values past the
// end as numbers.
constexpr std::array<const char *, 7> link_events = {
    "NONE",         "REBOOT",      "FEATURE CHANGE", "BONDING FAILOVER",
    "NOTIFY PEERS", "RESEND IGMP", "BONDING OPTION",
};
// Indexed by the IPv6 address generation mode byte; print_af_spec shows larger values in hex.
constexpr std::array<const char *, 4> addr_gen_modes = {"eui64", "none", "stable_secret", "random"};

// Pairs an interface flag bit with the word printed for it.
struct flag_name {
    unsigned bit;
    const char *name;
};
// print_link_flags scans this table in order, so this order is the order of words in the printed
// flag list. IFF_RUNNING is absent because it is folded into NO-CARRIER.
constexpr std::array<flag_name, 18> link_flag_names = {{
    {IFF_LOOPBACK, "LOOPBACK"},
    {IFF_BROADCAST, "BROADCAST"},
    {IFF_POINTOPOINT, "POINTOPOINT"},
    {IFF_MULTICAST, "MULTICAST"},
    {IFF_NOARP, "NOARP"},
    {IFF_ALLMULTI, "ALLMULTI"},
    {IFF_PROMISC, "PROMISC"},
    {IFF_MASTER, "MASTER"},
    {IFF_SLAVE, "SLAVE"},
    {IFF_DEBUG, "DEBUG"},
    {IFF_DYNAMIC, "DYNAMIC"},
    {IFF_AUTOMEDIA, "AUTOMEDIA"},
    {IFF_PORTSEL, "PORTSEL"},
    {IFF_NOTRAILERS, "NOTRAILERS"},
    {IFF_UP, "UP"},
    {IFF_LOWER_UP, "LOWER_UP"},
    {IFF_DORMANT, "DORMANT"},
    {IFF_ECHO, "ECHO"},
}};

// A fixed-size kernel record, read only when the attribute's payload holds it.
template <class T> bool read_record(const rtattr *rta, T &out) {
    // A payload shorter than T is refused, so a truncated record never yields a half-filled
    // struct. A longer payload is accepted and its extra bytes ignored. A null attribute counts as
    // absent.
    if (!rta || RTA_PAYLOAD(rta) < sizeof(T))
        return false;
    // Copying avoids relying on the payload's alignment matching T.
    memcpy(&out, RTA_DATA(rta), sizeof(T));
    return true;
}

// Outcome of the link selectors for one message.
enum class link_pick { print, skip_quiet, skip };

// The link selectors of the filter. name is the interface name ("<nil>" when absent,
// after a line on stderr).
link_pick select_link(const nlmsghdr *n, const listing_filter &f, rtattr **tb, std::string &name) {
    // Only new and deleted link notifications are printable; anything else is passed over without
    // counting as a skip.
    if (n->nlmsg_type != RTM_NEWLINK && n->nlmsg_type != RTM_DELLINK)
        return link_pick::skip_quiet;
    // This is the payload length left after the ifinfomsg header. A negative value means the
    // message cannot even hold that header, and it is reported as a skip.
    int len = (int)n->nlmsg_len - (int)NLMSG_LENGTH(sizeof(ifinfomsg));
    if (len < 0)
        return link_pick::skip;
    const auto *ifi = (const ifinfomsg *)NLMSG_DATA(n);
    // A zero ifindex or an unset up flag in the filter disables that test.
    if (f.ifindex && ifi->ifi_index != f.ifindex)
        return link_pick::skip_quiet;
    if (f.up && !(ifi->ifi_flags & IFF_UP))
        return link_pick::skip_quiet;

    // Fills tb with every top-level attribute up to IFLA_MAX. Callers read this table afterwards,
    // so select_link must run before any tb lookup.
    parse_rtattr_flags(tb, IFLA_MAX, IFLA_RTA(ifi), len, NLA_F_NESTED);
    if (tb[IFLA_IFNAME]) {
        name = rta_getattr_sv(tb[IFLA_IFNAME]);
    } else {
        fprintf(stderr, "BUG: device with ifindex %d has nil ifname\n", ifi->ifi_index);
        name = "<nil>";
    }

    // The name pattern applies only when no family or the packet family is requested. fnmatch
    // returns nonzero on a mismatch, so the pattern "eth*" rejects "wlan0".
    if (!f.label.empty() && (!f.family || f.family == AF_PACKET) &&
        fnmatch(f.label.c_str(), name.c_str(), 0))
        return link_pick::skip_quiet;
    // A group of -1 means no group filter. A message without IFLA_GROUP passes even when a group
    // is set.
    if (f.group != -1 && tb[IFLA_GROUP] && f.group != (int)rta_getattr_u32(tb[IFLA_GROUP]))
        return link_pick::skip;
    // Unlike the group test, this one rejects a link with no IFLA_MASTER whenever a master index
    // is requested.
    if (f.master > 0 && (!tb[IFLA_MASTER] || (int)rta_getattr_u32(tb[IFLA_MASTER]) != f.master))
        return link_pick::skip;
    // Both kind filters need IFLA_LINKINFO, so a link without it matches neither.
    if (!f.kind.empty() || !f.slave_kind.empty()) {
        if (!tb[IFLA_LINKINFO])
            return link_pick::skip;
        rtattr *li[IFLA_INFO_MAX + 1];
        parse_rtattr_nested(li, IFLA_INFO_MAX, tb[IFLA_LINKINFO]);
        if (!f.kind.empty()) {
            // An absent kind compares as empty, so it never equals a non-empty filter kind.
            std::string_view kind = li[IFLA_INFO_KIND] ? rta_getattr_sv(li[IFLA_INFO_KIND]) : "";
            if (kind != f.kind)
                return link_pick::skip;
        }
        if (!f.slave_kind.empty()) {
            std::string_view kind =
                li[IFLA_INFO_SLAVE_KIND] ? rta_getattr_sv(li[IFLA_INFO_SLAVE_KIND]) : "";
            if (kind != f.slave_kind)
                return link_pick::skip;
        }
    }
    // All filters have passed; tb and name are now valid for the caller.
    return link_pick::print;
}

// Prints the transmit queue length. It prefers the attribute and falls back to an ioctl by
// interface name; a length of zero prints nothing.
void print_queuelen(rtattr **tb) {
    int qlen;
    if (tb[IFLA_TXQLEN]) {
        qlen = (int)rta_getattr_u32(tb[IFLA_TXQLEN]);
    } else {
        // Kernels without IFLA_TXQLEN in link messages still answer the ioctl.
        if (!tb[IFLA_IFNAME])
            return;
        // The AF_INET stream socket serves only as a handle for the interface ioctl; if it cannot
        // be opened, the field is left out.
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
            return;
        ifreq ifr{};
        std::string_view sv = rta_getattr_sv(tb[IFLA_IFNAME]);
        // ifr_name needs room for the terminator, which the zeroed ifr supplies after the copy, so
        // a name of 16 characters or more is not sent.
        if (sv.size() >= IFNAMSIZ) {
            close(s);
            return;
        }
        memcpy(ifr.ifr_name, sv.data(), sv.size());
        int rc = ioctl(s, SIOCGIFTXQLEN, &ifr);
        // errno is saved before close, which may overwrite it.
        int err = errno;
        close(s);
        if (rc < 0) {
            // Never into the output stream, where it would break a JSON document.
            fprintf(stderr, "ioctl(SIOCGIFTXQLEN) failed: %s\n", strerror(err));
            return;
        }
        qlen = ifr.ifr_qlen;
    }
    if (qlen)
        print_int(OUT_ANY, "txqlen", "qlen %d", qlen);
}

// Finds the AF_INET6 entry inside IFLA_AF_SPEC and prints its address generation mode. A link
// without that entry or attribute prints nothing.
void print_af_spec(rtattr *af_spec) {
    rtattr *inet6_attr =
        parse_rtattr_one(AF_INET6, (rtattr *)RTA_DATA(af_spec), (int)RTA_PAYLOAD(af_spec));
    if (!inet6_attr)
        return;
    rtattr *tb[IFLA_INET6_MAX + 1];
    parse_rtattr_nested(tb, IFLA_INET6_MAX, inet6_attr);
    // An empty attribute has no byte to read, so it is skipped.
    if (!tb[IFLA_INET6_ADDR_GEN_MODE] || RTA_PAYLOAD(tb[IFLA_INET6_ADDR_GEN_MODE]) < 1)
        return;
    uint8_t mode = rta_getattr_u8(tb[IFLA_INET6_ADDR_GEN_MODE]);
    if (mode < addr_gen_modes.size()) {
        print_string(OUT_ANY, "inet6_addr_gen_mode", "addrgenmode %s ", addr_gen_modes[mode]);
    } else {
        char b1[16];
        // Unknown modes print as two hex digits with a prefix, e.g. 7 becomes "0x07".
        snprintf(b1, sizeof(b1), "%#.2hhx", mode);
        print_string(OUT_ANY, "inet6_addr_gen_mode", "addrgenmode %s ", b1);
    }
}

// Prints an attribute's raw bytes as a hex string under key, using fmt for text output.
void print_hex_item(rtattr *rta, const char *key, const char *fmt) {
    // Two digits a byte and the terminator: never cut an identifier short.
    std::vector<char> buf(2 * RTA_PAYLOAD(rta) + 1);
    // Example: a 6-byte port ID gets a 13-byte buffer and prints as 12 hex digits.
    hexstring_n2a((const uint8_t *)RTA_DATA(rta), (int)RTA_PAYLOAD(rta), buf.data(),
                  (int)buf.size());
    print_string(OUT_ANY, key, fmt, buf.data());
}

// Reads a VF on/off setting into *setting and returns whether it should be shown. A missing or
// short attribute, or a setting of all ones, yields false.
bool vf_setting_on(const rtattr *rta, uint32_t *setting) {
    // ifla_vf_spoofchk, ifla_vf_trust and ifla_vf_rss_query_en share this layout.
    ifla_vf_trust rec{};
    if (!read_record(rta, rec))
        return false;
    *setting = rec.setting;
    // The all-ones value marks an unreported setting, so the item is left out even though *setting
    // has been written.
    return rec.setting != (uint32_t)-1;
}

// Prints the nested IFLA_VF_STATS counters of one VF: nested rx/tx objects in JSON, or
// header-and-value rows in text.
void print_vf_stats(FILE *fp, rtattr *vfstats) {
    // Any attribute type other than IFLA_VF_STATS is reported on stderr and nothing is printed.
    if (vfstats->rta_type != IFLA_VF_STATS) {
        fprintf(stderr, "BUG: rta type is %d\n", vfstats->rta_type);
        return;
    }
    rtattr *st[IFLA_VF_STATS_MAX + 1];
    parse_rtattr_nested(st, IFLA_VF_STATS_MAX, vfstats);
    // val assumes st[i] is present; every use below checks that first.
    auto val = [&](int i) { return rta_getattr_u64(st[i]); };

    if (is_json_context()) {
        open_json_object("stats");
        open_json_object("rx");
        const std::pair<int, const char *> rx[] = {{IFLA_VF_STATS_RX_BYTES, "bytes"},
                                                   {IFLA_VF_STATS_RX_PACKETS, "packets"},
                                                   {IFLA_VF_STATS_MULTICAST, "multicast"},
                                                   {IFLA_VF_STATS_BROADCAST, "broadcast"}};
        // Only counters the kernel sent are emitted; absent ones are omitted rather than printed
        // as zero.
        for (auto [i, key] : rx)
            if (st[i])
                print_uint(OUT_JSON, key, nullptr, val(i));
        close_json_object();
        open_json_object("tx");
        if (st[IFLA_VF_STATS_TX_BYTES])
            print_uint(OUT_JSON, "tx_bytes", nullptr, val(IFLA_VF_STATS_TX_BYTES));
        if (st[IFLA_VF_STATS_TX_PACKETS])
            print_uint(OUT_JSON, "tx_packets", nullptr, val(IFLA_VF_STATS_TX_PACKETS));
        close_json_object();
        close_json_object();
        return;
    }
    // In text, an absent counter prints nothing, not even its padding, so later values move left.
    auto col = [&](int i, unsigned width) {
        if (st[i])
            print_num(fp, width, val(i));
    };
    // Starts the counter block on a new line before its header.
    fprintf(fp, "%s", _SL_);
    fprintf(fp, "    RX: bytes  packets  mcast   bcast %s", _SL_);
    fprintf(fp, "    ");
    col(IFLA_VF_STATS_RX_BYTES, 10);
    col(IFLA_VF_STATS_RX_PACKETS, 8);
    col(IFLA_VF_STATS_MULTICAST, 7);
    col(IFLA_VF_STATS_BROADCAST, 7);
    fprintf(fp, "%s", _SL_);
    fprintf(fp, "    TX: bytes  packets %s", _SL_);
    fprintf(fp, "    ");
    col(IFLA_VF_STATS_TX_BYTES, 10);
    col(IFLA_VF_STATS_TX_PACKETS, 8);
}

// Adds VLAN and QoS to the VF line, each only when nonzero; vlan 10 with qos 0 prints ", vlan 10".
void print_vf_vlan(int vlan, int qos) {
    if (vlan)
        print_int(OUT_ANY, "vlan", ", vlan %d", vlan);
    if (qos)
        print_int(OUT_ANY, "qos", ", qos %d", qos);
}

// One IFLA_VF_INFO entry; every item is shown only when its attribute is there.
void print_vfinfo(FILE *fp, rtattr *vfinfo) {
    // Guards against a list item of another type, whose nested parse would mean nothing.
    if (vfinfo->rta_type != IFLA_VF_INFO) {
        fprintf(stderr, "BUG: rta type is %d\n", vfinfo->rta_type);
        return;
    }
    rtattr *vf[IFLA_VF_MAX + 1];
    parse_rtattr_nested(vf, IFLA_VF_MAX, vfinfo);

    // Each VF starts on its own indented text line.
    print_string(OUT_TEXT, nullptr, "%s    ", _SL_);
    ifla_vf_mac mac{};
    // The VF number comes from the MAC record, so a VF without IFLA_VF_MAC shows neither number
    // nor address.
    if (read_record(vf[IFLA_VF_MAC], mac)) {
        char b1[64];
        print_int(OUT_ANY, "vf", "vf %d ", (int)mac.vf);
        // Only the first 6 bytes of the record's address buffer are printed.
        print_string(OUT_ANY, "mac", "MAC %s", ll_addr_n2a(mac.mac, 6, 0, b1, sizeof(b1)));
    }

    // When present, the VLAN list replaces the single IFLA_VF_VLAN record and can carry a protocol
    // per entry.
    if (vf[IFLA_VF_VLAN_LIST]) {
        open_json_array(OUT_JSON, "vlan_list");
        int rem = (int)RTA_PAYLOAD(vf[IFLA_VF_VLAN_LIST]);
        for (rtattr *i = (rtattr *)RTA_DATA(vf[IFLA_VF_VLAN_LIST]); RTA_OK(i, rem);
             i = RTA_NEXT(i, rem)) {
            ifla_vf_vlan_info info{};
            // Entries of another type, or too short for ifla_vf_vlan_info, are skipped without
            // ending the walk.
            if (i->rta_type != IFLA_VF_VLAN_INFO || !read_record(i, info))
                continue;
            open_json_object(nullptr);
            print_vf_vlan((int)info.vlan, (int)info.qos);
            // vlan_proto is in network byte order, hence the htons. Zero and 802.1Q are not
            // printed, so only another protocol such as 802.1ad appears.
            if (info.vlan_proto && info.vlan_proto != htons(ETH_P_8021Q)) {
                char b1[64];
                print_string(OUT_ANY, "protocol", ", vlan protocol %s",
                             ll_proto_n2a(info.vlan_proto, b1, sizeof(b1)));
            }
            close_json_object();
        }
        close_json_array(OUT_JSON, nullptr);
    } else {
        ifla_vf_vlan vlan{};
        if (read_record(vf[IFLA_VF_VLAN], vlan))
            print_vf_vlan((int)vlan.vlan, (int)vlan.qos);
    }

    ifla_vf_tx_rate tx_rate{};
    // A rate of zero is not shown.
    if (read_record(vf[IFLA_VF_TX_RATE], tx_rate) && tx_rate.rate)
        print_int(OUT_ANY, "tx_rate", ", tx rate %d (Mbps)", (int)tx_rate.rate);

    ifla_vf_rate rate{};
    if (read_record(vf[IFLA_VF_RATE], rate)) {
        // JSON always carries both limits, zero included; text shows each limit only when it is
        // nonzero.
        if (is_json_context()) {
            open_json_object("rate");
            print_uint(OUT_JSON, "max_tx", nullptr, rate.max_tx_rate);
            print_uint(OUT_JSON, "min_tx", nullptr, rate.min_tx_rate);
            close_json_object();
        } else {
            if (rate.max_tx_rate)
                print_int(OUT_TEXT, nullptr, ", max_tx_rate %dMbps", (int)rate.max_tx_rate);
            if (rate.min_tx_rate)
                print_int(OUT_TEXT, nullptr, ", min_tx_rate %dMbps", (int)rate.min_tx_rate);
        }
    }

    uint32_t setting = 0;
    // setting is reused for the three on/off items, and each call overwrites it before it is read.
    if (vf_setting_on(vf[IFLA_VF_SPOOFCHK], &setting))
        print_bool(OUT_ANY, "spoofchk", setting ? ", spoof checking on" : ", spoof checking off",
                   setting != 0);

    ifla_vf_link_state ls{};
    if (read_record(vf[IFLA_VF_LINK_STATE], ls)) {
        // Any value other than auto or enable is printed as "disable".
        const char *state = ls.link_state == IFLA_VF_LINK_STATE_AUTO     ? "auto"
                            : ls.link_state == IFLA_VF_LINK_STATE_ENABLE ? "enable"
                                                                         : "disable";
        print_string(OUT_ANY, "link_state", ", link-state %s", state);
    }
    if (vf_setting_on(vf[IFLA_VF_TRUST], &setting))
        print_bool(OUT_ANY, "trust", setting ? ", trust on" : ", trust off", setting != 0);
    if (vf_setting_on(vf[IFLA_VF_RSS_QUERY_EN], &setting))
        print_bool(OUT_ANY, "query_rss_en", setting ? ", query_rss on" : ", query_rss off",
                   setting != 0);
    // Per-VF counters are shown only when statistics were requested.
    if (vf[IFLA_VF_STATS] && show_stats)
        print_vf_stats(fp, vf[IFLA_VF_STATS]);
}

// Walks the IFLA_VFINFO_LIST nest and prints each entry as its own JSON object inside the
// vfinfo_list array; in text, print_vfinfo gives each VF its own line.
void print_vf_list(FILE *fp, rtattr *list) {
    open_json_array(OUT_JSON, "vfinfo_list");
    int rem = (int)RTA_PAYLOAD(list);
    for (rtattr *i = (rtattr *)RTA_DATA(list); RTA_OK(i, rem); i = RTA_NEXT(i, rem)) {
        open_json_object(nullptr);
        print_vfinfo(fp, i);
        close_json_object();
    }
    close_json_array(OUT_JSON, nullptr);
}

// Lower device of IFLA_LINK: the mark that it is down (uncached indexes are not marked).
unsigned lower_down(uint32_t iflink) {
    // The result is 1 or 0, the value print_link_flags takes as mdown.
    return !(ll_index_to_flags(iflink) & IFF_UP);
}

} // namespace

// Case-insensitive reverse lookup in oper_states: "up" gives 6, the index of "UP", and an unknown
// name gives -1.
int get_operstate(const char *name) {
    for (size_t i = 0; i < oper_states.size(); i++)
        if (strcasecmp(name, oper_states[i]) == 0)
            return (int)i;
    return -1;
}

// Prints a counter left-aligned in width columns, followed by a space. With human_readable set,
// counts of at least one unit are scaled and given a suffix, with an "i" added for IEC units.
void print_num(FILE *fp, unsigned width, uint64_t count) {
    const uint64_t base = use_iec ? 1024 : 1000;
    // Below one unit the raw integer is printed even in human-readable mode; 999 with base 1000
    // stays "999".
    if (!human_readable || count < base) {
        fprintf(fp, "%-*" PRIu64 " ", (int)width, count);
        return;
    }
    // Largest unit that the count reaches, up to exa.
    uint64_t powi = base;
    int unit = 1;
    // Example: 1,500,000 with base 1000 stops at powi 1,000,000 and unit 2, since 1,500,000 /
    // 1,000,000 = 1 is under 1000. unit is capped at 6, so the suffix index stays inside "kMGTPE".
    while (unit < 6 && count / powi >= base) {
        powi *= base;
        unit++;
    }
    uint64_t whole = count / powi;
    // Precision shrinks as the whole part grows, keeping about three significant digits; the
    // example gives whole 1, precision 2 and "1.50M".
    int prec = whole < 10 ? 2 : whole < 100 ? 1 : 0;
    char buf[64];
    snprintf(buf, sizeof(buf), "%.*f%c%s", prec, (double)count / (double)powi, "kMGTPE"[unit - 1],
             use_iec ? "i" : "");
    fprintf(fp, "%-*s ", (int)width, buf);
}

// Prints the interface flag words as a list. It adds NO-CARRIER for an up link without IFF_RUNNING
// and M-DOWN when mdown is nonzero; fp is not used.
void print_link_flags(FILE *fp, unsigned flags, unsigned mdown) {
    (void)fp;
    // Outside JSON, "<" and "> " are passed as the list's opening and closing strings.
    open_json_array(OUT_ANY, is_json_context() ? "flags" : "<");
    if ((flags & IFF_UP) && !(flags & IFF_RUNNING))
        print_string(OUT_ANY, nullptr, flags ? "%s," : "%s", "NO-CARRIER");
    // IFF_RUNNING is consumed by the NO-CARRIER check and never printed by name.
    flags &= ~IFF_RUNNING;
    for (const flag_name &f : link_flag_names) {
        if (!(flags & f.bit))
            continue;
        // Clearing each bit as it prints lets the remaining value choose the separator.
        // UP|BROADCAST|MULTICAST|LOWER_UP prints "BROADCAST,MULTICAST,UP,LOWER_UP", with no comma
        // after the last word.
        flags &= ~f.bit;
        print_string(OUT_ANY, nullptr, flags ? "%s," : "%s", f.name);
    }
    // Bits with no name in the table print as one hex number after the named ones.
    if (flags)
        print_hex(OUT_ANY, nullptr, "%x", flags);
    if (mdown)
        print_string(OUT_ANY, nullptr, ",%s", "M-DOWN");
    close_json_array(OUT_ANY, "> ");
}

// Prints the operational state. Out-of-range values print as a raw number, brief mode prints a
// padded colored column, and otherwise it prints "state X" or a JSON string; fp is not used.
void print_operstate(FILE *fp, uint8_t state) {
    (void)fp;
    // Out-of-range example: 9 prints "state 0x9" in text and operstate_index 9 in JSON.
    if (state >= oper_states.size()) {
        if (is_json_context())
            print_uint(OUT_JSON, "operstate_index", nullptr, state);
        else
            print_0xhex(OUT_TEXT, nullptr, "state %#x", state);
    } else if (brief) {
        // Width 14 keeps the brief columns aligned; "LOWERLAYERDOWN", the longest name, is exactly
        // 14 characters.
        print_color_string(OUT_ANY, oper_state_color(state), "operstate", "%-14s ",
                           oper_states[state]);
    } else if (is_json_context()) {
        print_string(OUT_JSON, "operstate", nullptr, oper_states[state]);
    } else {
        print_string(OUT_TEXT, nullptr, "%s", "state ");
        print_color_string(OUT_TEXT, oper_state_color(state), nullptr, "%s ", oper_states[state]);
    }
}

// Prints the IFLA_LINKINFO nest inside a linkinfo JSON object. It shows the link kind and its
// kind-specific data, extended statistics when requested, then the slave kind and its data.
void print_linktype(FILE *fp, rtattr *tb) {
    rtattr *linkinfo[IFLA_INFO_MAX + 1];
    parse_rtattr_nested(linkinfo, IFLA_INFO_MAX, tb);
    open_json_object("linkinfo");

    if (linkinfo[IFLA_INFO_KIND]) {
        const char *kind = rta_getattr_str(linkinfo[IFLA_INFO_KIND]);
        print_string(OUT_TEXT, nullptr, "%s", _SL_);
        print_string(OUT_ANY, "info_kind", "    %s ", kind);
        // Kind-specific printing is optional: an unknown kind, or one without print_opt, shows
        // just its name.
        link_util *lu = get_link_kind(kind);
        if (lu && lu->print_opt) {
            // The table is sized from the kind's data_max, with negative values clamped to 0. It
            // starts all-null, so unparsed slots read as absent.
            std::vector<rtattr *> attr((size_t)std::max(lu->data_max, 0) + 1, nullptr);
            // print_opt receives null when the message has no IFLA_INFO_DATA, so kind printers
            // must allow for that.
            rtattr **data = nullptr;
            if (linkinfo[IFLA_INFO_DATA]) {
                parse_rtattr_nested(attr.data(), std::max(lu->data_max, 0),
                                    linkinfo[IFLA_INFO_DATA]);
                data = attr.data();
            }
            open_json_object("info_data");
            lu->print_opt(lu, fp, data);
            close_json_object();
            // Extended statistics need the attribute, show_stats and a kind handler; the slave
            // side has no such step.
            if (linkinfo[IFLA_INFO_XSTATS] && show_stats && lu->print_info_xstats) {
                open_json_object("info_xstats");
                lu->print_info_xstats(lu, fp, linkinfo[IFLA_INFO_XSTATS]);
                close_json_object();
            }
        }
    }

    if (linkinfo[IFLA_INFO_SLAVE_KIND]) {
        const char *slave_kind = rta_getattr_str(linkinfo[IFLA_INFO_SLAVE_KIND]);
        print_string(OUT_TEXT, nullptr, "%s", _SL_);
        print_string(OUT_ANY, "info_slave_kind", "    %s_slave ", slave_kind);
        // Slave handlers are looked up under the kind name with "_slave" appended, so "bond" looks
        // up "bond_slave".
        std::string slave = std::string(slave_kind) + "_slave";
        link_util *slu = get_link_kind(slave.c_str());
        if (slu && slu->print_opt) {
            std::vector<rtattr *> attr((size_t)std::max(slu->data_max, 0) + 1, nullptr);
            rtattr **data = nullptr;
            if (linkinfo[IFLA_INFO_SLAVE_DATA]) {
                parse_rtattr_nested(attr.data(), std::max(slu->data_max, 0),
                                    linkinfo[IFLA_INFO_SLAVE_DATA]);
                data = attr.data();
            }
            open_json_object("info_slave_data");
            slu->print_opt(slu, fp, data);
            close_json_object();
        }
    }
    close_json_object();
}

// Prints the link counters from IFLA_STATS64, or else from IFLA_STATS widened to 64 bits; with
// neither it prints nothing. A show_stats above 1 adds the detailed error rows.
void __print_link_stats(FILE *fp, rtattr **tb) {
    // The kernel's counter order (rtnl_link_stats / rtnl_link_stats64).
    enum {
        rx_packets,
        tx_packets,
        rx_bytes,
        tx_bytes,
        rx_errors,
        tx_errors,
        rx_dropped,
        tx_dropped,
        multicast,
        collisions,
        rx_length_errors,
        rx_over_errors,
        rx_crc_errors,
        rx_frame_errors,
        rx_fifo_errors,
        rx_missed_errors,
        tx_aborted_errors,
        tx_carrier_errors,
        tx_fifo_errors,
        tx_heartbeat_errors,
        tx_window_errors,
        rx_compressed,
        tx_compressed,
        rx_nohandler,
        // n_counters sizes the buffers; a payload is copied only up to that many counters.
        n_counters
    };
    std::array<uint64_t, n_counters> s{};
    bool is64;
    if (tb[IFLA_STATS64]) {
        is64 = true;
        // A shorter payload fills only the leading counters and leaves the rest zero; 92 bytes of
        // 32-bit stats give 23 counters and leave rx_nohandler at 0. A longer payload is cut at
        // n_counters.
        size_t n = std::min<size_t>(RTA_PAYLOAD(tb[IFLA_STATS64]) / 8, n_counters);
        memcpy(s.data(), RTA_DATA(tb[IFLA_STATS64]), n * 8);
    } else if (tb[IFLA_STATS]) {
        is64 = false;
        std::array<uint32_t, n_counters> s32{};
        size_t n = std::min<size_t>(RTA_PAYLOAD(tb[IFLA_STATS]) / 4, n_counters);
        memcpy(s32.data(), RTA_DATA(tb[IFLA_STATS]), n * 4);
        for (size_t i = 0; i < n_counters; i++)
            s[i] = s32[i];
    } else {
        return;
    }
    const rtattr *carrier = tb[IFLA_CARRIER_CHANGES];
    // Carrier changes are printed only at the detailed level, and only when the attribute exists.
    uint64_t carrier_changes = carrier ? rta_getattr_u32(carrier) : 0;
    const bool level2 = show_stats > 1;

    if (is_json_context()) {
        open_json_object(is64 ? "stats644" : "stats");
        open_json_object("rx");
        print_uint(OUT_JSON, "bytes", nullptr, s[rx_bytes]);
        print_uint(OUT_JSON, "packets", nullptr, s[rx_packets]);
        print_uint(OUT_JSON, "errors", nullptr, s[rx_errors]);
        print_uint(OUT_JSON, "dropped", nullptr, s[rx_dropped]);
        print_uint(OUT_JSON, "over_errors", nullptr, s[rx_over_errors]);
        print_uint(OUT_JSON, "multicast", nullptr, s[multicast]);
        // Compressed and nohandler counts appear only when nonzero, in JSON and text alike.
        if (s[rx_compressed])
            print_uint(OUT_JSON, "compressed", nullptr, s[rx_compressed]);
        if (level2) {
            print_uint(OUT_JSON, "length_errors", nullptr, s[rx_length_errors]);
            print_uint(OUT_JSON, "crc_errors", nullptr, s[rx_crc_errors]);
            print_uint(OUT_JSON, "frame_errors", nullptr, s[rx_frame_errors]);
            print_uint(OUT_JSON, "fifo_errors", nullptr, s[rx_fifo_errors]);
            print_uint(OUT_JSON, "missed_errors", nullptr, s[rx_missed_errors]);
            if (s[rx_nohandler])
                print_uint(OUT_JSON, "nohandler", nullptr, s[rx_nohandler]);
        }
        close_json_object();
        open_json_object("tx");
        print_uint(OUT_JSON, "bytes", nullptr, s[tx_bytes]);
        print_uint(OUT_JSON, "packets", nullptr, s[tx_packets]);
        print_uint(OUT_JSON, "errors", nullptr, s[tx_errors]);
        print_uint(OUT_JSON, "dropped", nullptr, s[tx_dropped]);
        print_uint(OUT_JSON, "carrier_errors", nullptr, s[tx_carrier_errors]);
        print_uint(OUT_JSON, "collisions", nullptr, s[collisions]);
        if (s[tx_compressed])
            print_uint(OUT_JSON, "compressed", nullptr, s[tx_compressed]);
        if (level2) {
            print_uint(OUT_JSON, "aborted_errors", nullptr, s[tx_aborted_errors]);
            print_uint(OUT_JSON, "fifo_errors", nullptr, s[tx_fifo_errors]);
            print_uint(OUT_JSON, "window_errors", nullptr, s[tx_window_errors]);
            print_uint(OUT_JSON, "heartbeat_errors", nullptr, s[tx_heartbeat_errors]);
            if (carrier)
                print_uint(OUT_JSON, "carrier_changes", nullptr, carrier_changes);
        }
        close_json_object();
        close_json_object();
        return;
    }

    // The text header adds the "compressed" column only when that value will be printed, which
    // keeps header and values aligned.
    fprintf(fp, "    RX: bytes  packets  errors  dropped overrun mcast   %s%s",
            s[rx_compressed] ? "compressed" : "", _SL_);
    fprintf(fp, "    ");
    print_num(fp, 10, s[rx_bytes]);
    print_num(fp, 8, s[rx_packets]);
    print_num(fp, 7, s[rx_errors]);
    print_num(fp, 7, s[rx_dropped]);
    print_num(fp, 7, s[rx_over_errors]);
    print_num(fp, 7, s[multicast]);
    if (s[rx_compressed])
        print_num(fp, 7, s[rx_compressed]);
    if (level2) {
        fprintf(fp, "%s", _SL_);
        fprintf(fp, "    RX errors: length   crc     frame   fifo    missed%s%s",
                s[rx_nohandler] ? "   nohandler" : "", _SL_);
        // The fifteen spaces match the width of "    RX errors: ", so the values start under the
        // column names.
        fprintf(fp, "               ");
        print_num(fp, 8, s[rx_length_errors]);
        print_num(fp, 7, s[rx_crc_errors]);
        print_num(fp, 7, s[rx_frame_errors]);
        print_num(fp, 7, s[rx_fifo_errors]);
        print_num(fp, 7, s[rx_missed_errors]);
        if (s[rx_nohandler])
            print_num(fp, 7, s[rx_nohandler]);
    }
    fprintf(fp, "%s", _SL_);
    fprintf(fp, "    TX: bytes  packets  errors  dropped carrier collsns %s%s",
            s[tx_compressed] ? "compressed" : "", _SL_);
    fprintf(fp, "    ");
    print_num(fp, 10, s[tx_bytes]);
    print_num(fp, 8, s[tx_packets]);
    print_num(fp, 7, s[tx_errors]);
    print_num(fp, 7, s[tx_dropped]);
    print_num(fp, 7, s[tx_carrier_errors]);
    print_num(fp, 7, s[collisions]);
    if (s[tx_compressed])
        print_num(fp, 7, s[tx_compressed]);
    if (level2) {
        fprintf(fp, "%s", _SL_);
        fprintf(fp, "    TX errors: aborted  fifo   window heartbeat");
        // The transns column holds the carrier change count and appears only when the kernel sent
        // it.
        if (carrier)
            fprintf(fp, " transns");
        fprintf(fp, "%s", _SL_);
        fprintf(fp, "               ");
        print_num(fp, 8, s[tx_aborted_errors]);
        print_num(fp, 7, s[tx_fifo_errors]);
        print_num(fp, 7, s[tx_window_errors]);
        print_num(fp, 7, s[tx_heartbeat_errors]);
        if (carrier)
            print_num(fp, 7, carrier_changes);
    }
}

// Netlink dump callback for the full listing. It returns 0 for messages the filter passes over
// quietly, -1 for skipped ones and 1 after printing; arg, if not null, is the output stream.
int print_linkinfo(const sockaddr_nl *who, nlmsghdr *n, void *arg) {
    (void)who;
    FILE *fp = arg ? (FILE *)arg : stdout;
    rtattr *tb[IFLA_MAX + 1];
    std::string name;
    // select_link fills tb and name, and nothing below runs unless it returns print.
    switch (select_link(n, link_addr_filter, tb, name)) {
    case link_pick::skip_quiet:
        return 0;
    case link_pick::skip:
        return -1;
    case link_pick::print:
        break;
    }
    const auto *ifi = (const ifinfomsg *)NLMSG_DATA(n);
    const listing_filter &f = link_addr_filter;
    char b1[64];
    char ifbuf[IFNAMSIZ];

    // A deleted link is printed like a new one, marked first.
    if (n->nlmsg_type == RTM_DELLINK)
        print_bool(OUT_ANY, "deleted", "Deleted ", true);
    print_int(OUT_ANY, "ifindex", "%d: ", ifi->ifi_index);
    // name already holds "<nil>" when the attribute is missing; print_null lets JSON show null
    // instead of that text.
    if (tb[IFLA_IFNAME])
        print_color_string(OUT_ANY, CLR_IFNAME, "ifname", "%s", name.c_str());
    else
        print_null(OUT_ANY, "ifname", "%s", "<nil>");

    unsigned m_flag = 0;
    if (tb[IFLA_LINK]) {
        uint32_t iflink = rta_getattr_u32(tb[IFLA_LINK]);
        // Index 0 means there is no lower device, and it shows as "@NONE".
        if (iflink == 0) {
            print_null(OUT_ANY, "link", "@%s: ", "NONE");
        } else if (tb[IFLA_LINK_NETNSID]) {
            print_int(OUT_ANY, "link_index", "@if%d: ", (int)iflink);
        } else {
            // Only a lower device in this namespace is checked for M-DOWN.
            print_string(OUT_ANY, "link", "@%s: ", ll_idx_n2a(iflink, ifbuf));
            m_flag = lower_down(iflink);
        }
    } else {
        // Without a lower device, the text still needs the ": " that follows the name.
        print_string(OUT_TEXT, nullptr, "%s", ": ");
    }
    print_link_flags(fp, ifi->ifi_flags, m_flag);

    if (tb[IFLA_MTU])
        print_uint(OUT_ANY, "mtu", "mtu %u ", rta_getattr_u32(tb[IFLA_MTU]));
    // This short XDP summary sits on the first line; the full dump follows later.
    if (tb[IFLA_XDP])
        xdp_dump(fp, tb[IFLA_XDP], link_listing, false);
    if (tb[IFLA_QDISC])
        print_string(OUT_ANY, "qdisc", "qdisc %s ", rta_getattr_str(tb[IFLA_QDISC]));
    if (tb[IFLA_MASTER])
        print_string(OUT_ANY, "master", "master %s ",
                     ll_idx_n2a(rta_getattr_u32(tb[IFLA_MASTER]), ifbuf));
    if (tb[IFLA_OPERSTATE])
        print_operstate(fp, rta_getattr_u8(tb[IFLA_OPERSTATE]));
    // Link mode is shown only in link listings.
    if (link_listing && tb[IFLA_LINKMODE]) {
        uint8_t mode = rta_getattr_u8(tb[IFLA_LINKMODE]);
        if (mode < link_modes.size())
            print_string(OUT_ANY, "linkmode", "mode %s ", link_modes[mode]);
        else
            print_int(OUT_ANY, "linkmode_index", "mode %d ", mode);
    }
    if (tb[IFLA_GROUP])
        print_string(OUT_ANY, "group", "group %s ",
                     rtnl_group_n2a((int)rta_getattr_u32(tb[IFLA_GROUP]), b1, sizeof(b1)));
    // Queue length is printed only when the filter asks for it.
    if (f.showqueue)
        print_queuelen(tb);
    if (tb[IFLA_EVENT]) {
        uint32_t event = rta_getattr_u32(tb[IFLA_EVENT]);
        // Event 0 (NONE) prints nothing, 1 to 6 print their names, and 7 or more print the number.
        if (event >= 1 && event < link_events.size())
            print_string(OUT_ANY, "event", "event %s ", link_events[event]);
        else if (event >= link_events.size())
            print_int(OUT_ANY, "event", "event %d ", (int)event);
    }

    // The link-layer line is shown with details, or when no family or the packet family is
    // selected.
    if (show_details || !f.family || f.family == AF_PACKET) {
        print_string(OUT_TEXT, nullptr, "%s", _SL_);
        print_string(OUT_ANY, "link_type", "    link/%s ",
                     ll_type_n2a(ifi->ifi_type, b1, sizeof(b1)));
        // lladdr is reused for the broadcast address after the hardware address has been printed.
        char lladdr[256];
        if (tb[IFLA_ADDRESS])
            print_color_string(OUT_ANY, CLR_LLADDR, "address", "%s",
                               ll_addr_n2a((const unsigned char *)RTA_DATA(tb[IFLA_ADDRESS]),
                                           (int)RTA_PAYLOAD(tb[IFLA_ADDRESS]), ifi->ifi_type,
                                           lladdr, sizeof(lladdr)));
        if (tb[IFLA_BROADCAST]) {
            // On point-to-point links the second address is the peer, not a broadcast address.
            if (ifi->ifi_flags & IFF_POINTOPOINT) {
                print_string(OUT_TEXT, nullptr, "%s", " peer ");
                print_bool(OUT_JSON, "link_pointtopoint", nullptr, true);
            } else {
                print_string(OUT_TEXT, nullptr, "%s", " brd ");
            }
            print_color_string(OUT_ANY, CLR_LLADDR, "broadcast", "%s",
                               ll_addr_n2a((const unsigned char *)RTA_DATA(tb[IFLA_BROADCAST]),
                                           (int)RTA_PAYLOAD(tb[IFLA_BROADCAST]), ifi->ifi_type,
                                           lladdr, sizeof(lladdr)));
        }
    }

    if (tb[IFLA_LINK_NETNSID]) {
        int id = rta_getattr_s32(tb[IFLA_LINK_NETNSID]);
        // A negative ID is printed as "unknown".
        if (id >= 0)
            print_int(OUT_ANY, "link_netnsid", " link-netnsid %d", id);
        else
            print_string(OUT_ANY, "link_netnsid", " link-netnsid %s", "unknown");
    }
    if (tb[IFLA_PROTO_DOWN] && rta_getattr_u8(tb[IFLA_PROTO_DOWN]))
        print_bool(OUT_ANY, "proto_down", " protodown on ", true);

    // Everything in this block appears only with show_details.
    if (show_details) {
        if (tb[IFLA_PROMISCUITY])
            print_uint(OUT_ANY, "promiscuity", " promiscuity %u ",
                       rta_getattr_u32(tb[IFLA_PROMISCUITY]));
        if (tb[IFLA_LINKINFO])
            print_linktype(fp, tb[IFLA_LINKINFO]);
        // Address generation mode is shown only in link listings.
        if (link_listing && tb[IFLA_AF_SPEC])
            print_af_spec(tb[IFLA_AF_SPEC]);
        if (tb[IFLA_NUM_TX_QUEUES])
            print_uint(OUT_ANY, "num_tx_queues", "numtxqueues %u ",
                       rta_getattr_u32(tb[IFLA_NUM_TX_QUEUES]));
        if (tb[IFLA_NUM_RX_QUEUES])
            print_uint(OUT_ANY, "num_rx_queues", "numrxqueues %u ",
                       rta_getattr_u32(tb[IFLA_NUM_RX_QUEUES]));
        if (tb[IFLA_GSO_MAX_SIZE])
            print_uint(OUT_ANY, "gso_max_size", "gso_max_size %u ",
                       rta_getattr_u32(tb[IFLA_GSO_MAX_SIZE]));
        if (tb[IFLA_GSO_MAX_SEGS])
            print_uint(OUT_ANY, "gso_max_segs", "gso_max_segs %u ",
                       rta_getattr_u32(tb[IFLA_GSO_MAX_SEGS]));
        if (tb[IFLA_PHYS_PORT_NAME])
            print_string(OUT_ANY, "phys_port_name", "portname %s ",
                         rta_getattr_str(tb[IFLA_PHYS_PORT_NAME]));
        if (tb[IFLA_PHYS_PORT_ID])
            print_hex_item(tb[IFLA_PHYS_PORT_ID], "phys_port_id", "portid %s ");
        if (tb[IFLA_PHYS_SWITCH_ID])
            print_hex_item(tb[IFLA_PHYS_SWITCH_ID], "phys_switch_id", "switchid %s ");
    }

    // Alias, detailed XDP, statistics and VFs follow on their own lines, each gated by listing
    // mode or details.
    if ((link_listing || show_details) && tb[IFLA_IFALIAS]) {
        print_string(OUT_TEXT, nullptr, "%s    ", _SL_);
        print_string(OUT_ANY, "ifalias", "alias %s", rta_getattr_str(tb[IFLA_IFALIAS]));
    }
    if ((link_listing || show_details) && tb[IFLA_XDP])
        xdp_dump(fp, tb[IFLA_XDP], true, true);
    if (link_listing && show_stats) {
        print_string(OUT_TEXT, nullptr, "%s", _SL_);
        __print_link_stats(fp, tb);
    }
    // The VF list needs both the list and the VF count attribute.
    if ((link_listing || show_details) && tb[IFLA_VFINFO_LIST] && tb[IFLA_NUM_VF])
        print_vf_list(fp, tb[IFLA_VFINFO_LIST]);

    // Ends the text record; end_record then finishes the record for the output format.
    print_string(OUT_TEXT, nullptr, "%s", "\n");
    end_record(fp);
    return 1;
}

// Prints the one-line form of a link: its name with any lower device, its state and, for the
// packet family, its address and flags. pfilter, when not null, replaces the global filter. Any
// message not selected for printing returns -1, and a printed one returns 0.
int print_linkinfo_brief(const sockaddr_nl *who, nlmsghdr *n, void *arg,
                         const listing_filter *pfilter) {
    (void)who;
    FILE *fp = arg ? (FILE *)arg : stdout;
    const listing_filter &f = pfilter ? *pfilter : link_addr_filter;
    rtattr *tb[IFLA_MAX + 1];
    std::string name;
    if (select_link(n, f, tb, name) != link_pick::print)
        return -1;
    const auto *ifi = (const ifinfomsg *)NLMSG_DATA(n);

    if (n->nlmsg_type == RTM_DELLINK)
        print_bool(OUT_ANY, "deleted", "Deleted ", true);

    // Interface and lower device: at most 15 + 1 + 15 characters and the terminator.
    char buf[64];
    char ifbuf[IFNAMSIZ];
    unsigned m_flag = 0;
    if (tb[IFLA_LINK]) {
        uint32_t iflink = rta_getattr_u32(tb[IFLA_LINK]);
        if (iflink && tb[IFLA_LINK_NETNSID]) {
            // The index belongs to another namespace: a local device of the same index
            // is no lower device of this one, so neither its name nor its state is shown.
            snprintf(ifbuf, sizeof(ifbuf), "if%u", iflink);
            print_string(OUT_JSON, "link", nullptr, ifbuf);
            // Example: "veth0" whose peer has index 5 in another namespace prints "veth0@if5".
            snprintf(buf, sizeof(buf), "%s@%s", name.c_str(), ifbuf);
        } else if (iflink) {
            const char *lower = ll_idx_n2a(iflink, ifbuf);
            print_string(OUT_JSON, "link", nullptr, lower);
            snprintf(buf, sizeof(buf), "%s@%s", name.c_str(), lower);
            // Only a local lower device is checked for M-DOWN.
            m_flag = lower_down(iflink);
        } else {
            print_null(OUT_JSON, "link", nullptr, nullptr);
            // With index 0 the text shows "@NONE" and JSON gets a null link.
            snprintf(buf, sizeof(buf), "%s@NONE", name.c_str());
        }
    } else {
        snprintf(buf, sizeof(buf), "%s", name.c_str());
    }
    // Pads the name column to 16 characters; a longer name with its lower device pushes later
    // columns right.
    print_string(OUT_TEXT, nullptr, "%-16s ", buf);
    print_string(OUT_JSON, "ifname", nullptr, name.c_str());

    if (tb[IFLA_OPERSTATE])
        print_operstate(fp, rta_getattr_u8(tb[IFLA_OPERSTATE]));

    // Address, flags and the text newline are printed only for the packet family; for other
    // families the line ends here without a newline.
    if (f.family == AF_PACKET) {
        if (tb[IFLA_ADDRESS]) {
            char lladdr[256];
            print_color_string(OUT_ANY, CLR_LLADDR, "address", "%s ",
                               ll_addr_n2a((const unsigned char *)RTA_DATA(tb[IFLA_ADDRESS]),
                                           (int)RTA_PAYLOAD(tb[IFLA_ADDRESS]), ifi->ifi_type,
                                           lladdr, sizeof(lladdr)));
        }
        print_link_flags(fp, ifi->ifi_flags, m_flag);
        print_string(OUT_TEXT, nullptr, "%s", "\n");
    }
    end_record(fp);
    return 0;
}
