// The multicast route filter and printer.
#include "route/mroute_print.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <linux/rtnetlink.h>

#include "front/front.h"
#include "names/ll_map.h"
#include "names/rt_names.h"
#include "netlink/attr.h"
#include "output/json_print.h"

// This is the one filter shared by the lister and the event monitor. Callers reset it with
// znmroute_reset_filter and then set fields before messages reach print_mroute.
mroute_filter_t mroute_filter;

namespace {

constexpr int mroute_attr_max = RTA_TTL_PROPAGATE; // 29

void text(const char *s) {
    print_string(OUT_TEXT, nullptr, "%s", s);
}

// Whether the address attribute lies in the selector; the bytes read never exceed
// the attribute.
bool selector_matches(const net_prefix &sel, int family, const rtattr *rta) {
    // A bit length of zero or below means no selector was given (reset sets -1), so every entry
    // passes, even one without the address.
    if (sel.bit_len <= 0)
        return true;
    if (!rta)
        return false;
    net_prefix a{};
    a.family = (uint16_t)family;
    // The copy is clamped to the buffer. A /24 selector checked against a 4-byte IPv4 group
    // compares 24 of 32 bits. A /40 selector against the same 4 bytes is rejected by the length
    // check below.
    size_t n = std::min<size_t>(RTA_PAYLOAD(rta), sizeof(a.data));
    memcpy(a.data, RTA_DATA(rta), n);
    a.byte_len = (uint16_t)n;
    // An address shorter than the selector cannot lie in it.
    if ((size_t)sel.bit_len > n * 8)
        return false;
    return inet_addr_match(&a, &sel, sel.bit_len) == 0;
}

// The outgoing interfaces: each an rtnexthop whose hop count is the TTL threshold.
void print_oifs(const rtattr *mp) {
    // The walk stops at a hop whose length is shorter than its header or longer than the bytes
    // left, so no read goes past the attribute.
    const auto *nh = (const rtnexthop *)RTA_DATA(mp);
    int len = (int)RTA_PAYLOAD(mp);
    bool first = true;
    open_json_array(OUT_JSON, "out");
    while (len >= (int)sizeof(*nh)) {
        if (nh->rtnh_len < sizeof(*nh) || nh->rtnh_len > len)
            break;
        if (first) {
            text("Oifs: ");
            first = false;
        }
        open_json_object(nullptr);
        print_string(OUT_ANY, "dev", "%s", ll_index_to_name(nh->rtnh_ifindex));
        // A hop count below 2 shows just the device in text, for example "eth0 ". Higher counts
        // add it, as "eth0(ttl 3) ". JSON always carries ttl.
        if (nh->rtnh_hops < 2) {
            text(" ");
            print_uint(OUT_JSON, "ttl", nullptr, nh->rtnh_hops);
        } else {
            print_uint(OUT_ANY, "ttl", "(ttl %u) ", nh->rtnh_hops);
        }
        close_json_object();
        // Advancing by the aligned length can leave fewer bytes than a header, which ends the
        // loop.
        len -= RTNH_ALIGN(nh->rtnh_len);
        nh = RTNH_NEXT(nh);
    }
    close_json_array(OUT_JSON, nullptr);
}

} // namespace

// Value-initializing zeroes table, family and iif (all meaning any). The -1 bit lengths then mark
// both selectors unset.
void znmroute_reset_filter(int ifindex) {
    mroute_filter = mroute_filter_t{};
    mroute_filter.mdst.bit_len = -1;
    mroute_filter.msrc.bit_len = -1;
    mroute_filter.iif = ifindex;
}

int print_mroute(const sockaddr_nl *who, nlmsghdr *n, void *arg) {
    (void)who;
    auto *fp = (FILE *)arg;
    // Other message types are reported but return 0, so a dump keeps going. Only a truncated
    // header returns -1 and stops it.
    if (n->nlmsg_type != RTM_NEWROUTE && n->nlmsg_type != RTM_DELROUTE) {
        fprintf(stderr, "Not a multicast route: %08x %08x %08x\n", n->nlmsg_len, n->nlmsg_type,
                n->nlmsg_flags);
        return 0;
    }
    if (n->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
        fprintf(stderr, "BUG: wrong nlmsg len %d\n", (int)n->nlmsg_len);
        return -1;
    }
    const auto *r = (const rtmsg *)NLMSG_DATA(n);
    char b1[64];
    if (r->rtm_type != RTN_MULTICAST) {
        fprintf(stderr, "Not a multicast route (type: %s)\n",
                rtnl_rtntype_n2a(r->rtm_type, b1, sizeof(b1)));
        return 0;
    }
    int len = (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(rtmsg)));
    rtattr *tb[mroute_attr_max + 1];
    parse_rtattr(tb, mroute_attr_max, RTM_RTA(r), len);

    const mroute_filter_t &f = mroute_filter;
    // RTA_TABLE holds the full 32-bit table id, while rtm_table has only one byte, so the
    // attribute wins when present.
    uint32_t table = tb[RTA_TABLE] ? rta_getattr_u32(tb[RTA_TABLE]) : r->rtm_table;
    if (f.tb > 0 && (uint32_t)f.tb != table)
        return 0;
    int iif = tb[RTA_IIF] ? (int)rta_getattr_u32(tb[RTA_IIF]) : 0;
    if (f.iif && f.iif != iif)
        return 0;
    if (f.af && f.af != r->rtm_family)
        return 0;
    const int family = get_real_family(r->rtm_type, r->rtm_family);
    if (!selector_matches(f.mdst, family, tb[RTA_DST]) ||
        !selector_matches(f.msrc, family, tb[RTA_SRC]))
        return 0;

    open_json_object(nullptr);
    if (n->nlmsg_type == RTM_DELROUTE) {
        text("Deleted ");
        print_bool(OUT_JSON, "deleted", nullptr, true);
    }

    char src[64] = "unknown";
    char grp[64] = "unknown";
    if (tb[RTA_SRC])
        rt_addr_n2a_r(family, (int)RTA_PAYLOAD(tb[RTA_SRC]), RTA_DATA(tb[RTA_SRC]), src,
                      sizeof(src));
    if (tb[RTA_DST])
        rt_addr_n2a_r(family, (int)RTA_PAYLOAD(tb[RTA_DST]), RTA_DATA(tb[RTA_DST]), grp,
                      sizeof(grp));
    if (is_json_context()) {
        if (tb[RTA_SRC])
            print_string(OUT_JSON, "src", nullptr, src);
        if (tb[RTA_DST])
            print_string(OUT_JSON, "group", nullptr, grp);
    } else {
        char obuf[256];
        snprintf(obuf, sizeof(obuf), "(%s, %s%s", src, grp, tb[RTA_DST] ? ")" : ") ");
        print_string(OUT_TEXT, nullptr, "%-32s Iif: ", obuf);
    }

    // Input interface 0, or a missing RTA_IIF, is printed as "unresolved".
    if (iif)
        print_string(OUT_ANY, "iif", "%-10s ", ll_index_to_name((uint32_t)iif));
    else
        print_string(OUT_ANY, "iif", "%s ", "unresolved");

    if (tb[RTA_MULTIPATH])
        print_oifs(tb[RTA_MULTIPATH]);

    const bool unresolved = r->rtm_flags & RTNH_F_UNRESOLVED;
    text(" State: ");
    print_string(OUT_ANY, "state", "%s", unresolved ? "unresolved" : "resolved");

    // Counters are read only when the payload holds the whole structure. The memcpy avoids reading
    // it in place from a possibly unaligned attribute.
    if (show_stats && tb[RTA_MFC_STATS] &&
        RTA_PAYLOAD(tb[RTA_MFC_STATS]) >= sizeof(rta_mfc_stats)) {
        rta_mfc_stats st;
        memcpy(&st, RTA_DATA(tb[RTA_MFC_STATS]), sizeof(st));
        print_string(OUT_TEXT, nullptr, "%s", _SL_);
        print_lluint(OUT_ANY, "packets", "  %llu packets,", st.mfcs_packets);
        print_lluint(OUT_ANY, "bytes", " %llu bytes", st.mfcs_bytes);
        if (st.mfcs_wrong_if)
            print_lluint(OUT_ANY, "wrong_if", ", %llu arrived on wrong iif.", st.mfcs_wrong_if);
    }
    if (show_stats && tb[RTA_EXPIRES]) {
        uint64_t age = rta_getattr_u64(tb[RTA_EXPIRES]);
        char abuf[64];
        // The value is split at 100 into whole and hundredths, so 12345 prints " 123.45". JSON
        // gets the raw number.
        snprintf(abuf, sizeof(abuf), "%4" PRIu64 ".%.2" PRIu64, age / 100, age % 100);
        print_string(OUT_TEXT, nullptr, ", Age %s", abuf);
        print_lluint(OUT_JSON, "expires", nullptr, age);
    }

    // The table is shown only when no table filter was set, for example after "table all" or for
    // IPv6. The main table is shown only with details.
    if (table && (table != RT_TABLE_MAIN || show_details) && !f.tb)
        print_string(OUT_ANY, "table", " Table: %s", rtnl_rttable_n2a(table, b1, sizeof(b1)));

    text("\n");
    close_json_object();
    end_record(fp);
    return 0;
}
