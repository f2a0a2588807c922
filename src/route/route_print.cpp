// The route filter and the route printer: one RTM_NEWROUTE/RTM_DELROUTE message tested
// against the selectors and printed (text and JSON from the same calls), or queued for
// deletion while a flush runs.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <vector>

#include "front/front.h"
#include "front/utils.h"
#include "names/ll_map.h"
#include "names/rt_names.h"
#include "netlink/attr.h"
#include "output/json_print.h"
#include "route/lwtunnel.h"
#include "route/route.h"

// Decides, for each route message from a dump, whether it passes the selectors held in
// route_filter, then either queues it as a deletion in the flush buffer or prints it. print_route
// is the netlink callback: it parses the attributes, calls filter_nlmsg, and in flush mode hands
// the message to queue_deletion, printing it as well only when show_stats is at least 2. Text and
// JSON come from the same print calls through the shared output context, and json_mode is read
// once per message so the fast text helpers write to stdout only when no JSON document is open.
// znroute_reset_filter runs before a listing, and its zeroed masks accept any value.
route_filter_t route_filter;

namespace {

// Set once an IPv6 route outside the main table has been seen; from then on IPv6
// listings filter by table like IPv4 ones.
bool ipv6_several_tables;

// A mask of all ones means the selector pinned the exact value, so print_route leaves that field
// out of every line; after znroute_reset_filter(3), for example, oifmask is all_ones and "dev" is
// never printed.
constexpr int all_ones = -1;

// The process has one thread: the plain-text pieces skip stdio locking.
// Text pieces of a route go straight to stdout unless a JSON document is open or the
// piece is coloured: a huge listing then costs a few fputs per route rather than one
// formatted print per item. The bytes are those the output context would write.
bool json_mode;

// Writes nothing in JSON mode, so the record terminator adds no stray newline to a JSON document.
void text(const char *s) {
    if (!json_mode)
        fputs_unlocked(s, stdout);
}

// Decimal digits of v at the end of buf (at least 11 bytes); returns the first digit.
char *utoa(uint32_t v, char *end) {
    *--end = '\0';
    // The do-while makes v == 0 produce the single digit "0"; UINT32_MAX needs ten digits plus the
    // terminator, hence the 11-byte minimum. For example, utoa(305, digits + 12) fills the last
    // four bytes with "305" and its terminator and returns digits + 8.
    do {
        *--end = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    return end;
}

// "LABEL VALUE " in text; "key": "value" in JSON.
void item(int color, const char *key, const char *label, const char *value) {
    // In JSON the label is dropped and the key carries the value.
    if (json_mode) {
        print_color_string(OUT_JSON, color, key, nullptr, value);
        return;
    }
    // Uncoloured text bypasses the formatter and is written with three plain stdio calls.
    if (color == CLR_NONE || !color_is_enabled()) {
        fputs_unlocked(label, stdout);
        fputs_unlocked(value, stdout);
        fputc_unlocked(' ', stdout);
        return;
    }
    // The label is baked into a format string with the value left as %s, so a '%' in a label would
    // be read as a conversion; the labels passed in this file contain none.
    char fmt[64];
    snprintf(fmt, sizeof(fmt), "%s%%s ", label);
    print_color_string(OUT_TEXT, color, nullptr, fmt, value);
}

// "LABEL N " in text; "key": N in JSON.
void item_uint(const char *key, const char *label, uint32_t value) {
    if (json_mode) {
        print_uint(OUT_JSON, key, nullptr, value);
        return;
    }
    // Twelve bytes hold the largest uint32 (ten digits) plus the terminator.
    char digits[12];
    fputs_unlocked(label, stdout);
    fputs_unlocked(utoa(value, digits + sizeof(digits)), stdout);
    fputc_unlocked(' ', stdout);
}

// Address bytes of an attribute, at most want bytes and never more than the payload.
void copy_addr(net_prefix *dst, const rtattr *rta, int want) {
    // For example, a /20 IPv4 destination asks for 3 bytes: a 4-byte payload gives len 3, and a
    // truncated 2-byte payload gives 2.
    int len = std::min<int>(want, (int)RTA_PAYLOAD(rta));
    len = std::min<int>(len, (int)sizeof(dst->data));
    if (len > 0)
        memcpy(dst->data, RTA_DATA(rta), len);
    // byte_len records only the bytes actually copied; a negative want leaves it 0.
    dst->byte_len = (uint16_t)std::max(len, 0);
}

// Zeroes the whole prefix, so bytes beyond those copied later compare as zero.
void clear_prefix(net_prefix *p, int family) {
    memset(p, 0, sizeof(*p));
    p->family = (uint16_t)family;
}

// An empty mask selects every type; once any type is selected, types 64 and above can't be
// represented in the mask and are rejected.
bool type_selected(uint64_t mask, unsigned type) {
    if (!mask)
        return true;
    return type < 64 && (mask & (1ULL << type));
}

// RTA_TABLE carries the full 32-bit table id, while the header field rtm_table is only 8 bits
// wide, so the attribute wins when present.
int route_table(const rtmsg *r, rtattr **tb) {
    if (tb[RTA_TABLE])
        return (int)rta_getattr_u32(tb[RTA_TABLE]);
    return r->rtm_table;
}

// Sends one deletion that does not fit the batch on its own.
int flush_alone(const nlmsghdr *n) {
    std::vector<char> copy(n->nlmsg_len);
    memcpy(copy.data(), n, n->nlmsg_len);
    auto *d = (nlmsghdr *)copy.data();
    d->nlmsg_type = RTM_DELROUTE;
    d->nlmsg_flags = NLM_F_REQUEST;
    d->nlmsg_seq = ++rth.seq;
    if (rtnl_send_check(&rth, d, (int)d->nlmsg_len) < 0) {
        perror("Failed to send flush request");
        return -2;
    }
    route_filter.flushed++;
    return 0;
}

// Appends the route message to flushb at the next aligned offset, rewritten as RTM_DELROUTE. If it
// would run past flushe, the pending batch is sent first and the buffer restarts at 0. Example:
// with flushp 102, a 60-byte message and flushe 4096, the message lands at NLMSG_ALIGN(102) = 104
// and flushp becomes 164.
int queue_deletion(const nlmsghdr *n) {
    route_filter_t &f = route_filter;
    // flushe is the buffer capacity; a message bigger than it could never fit, even after the
    // batch is sent.
    if ((int)n->nlmsg_len > f.flushe)
        return flush_alone(n);
    if ((int)NLMSG_ALIGN(f.flushp) + (int)n->nlmsg_len > f.flushe) {
        if (rtnl_send_check(&rth, f.flushb, f.flushp) < 0) {
            perror("Failed to send flush request");
            return -2;
        }
        f.flushp = 0;
    }
    auto *fn = (nlmsghdr *)(f.flushb + NLMSG_ALIGN(f.flushp));
    memcpy(fn, n, n->nlmsg_len);
    fn->nlmsg_type = RTM_DELROUTE;
    fn->nlmsg_flags = NLM_F_REQUEST;
    // Each queued deletion takes its own sequence number from the shared handle.
    fn->nlmsg_seq = ++rth.seq;
    // flushp is the unaligned end of the last message; the next append aligns it.
    f.flushp = (int)(((char *)fn + n->nlmsg_len) - f.flushb);
    f.flushed++;
    return 0;
}

// RTA_FLOW packs the source realm in the upper 16 bits and the destination realm in the lower 16.
// For example, 0x00020005 prints "realms 2/5", with names from rtnl_rtrealm_n2a, while a zero
// source prints just "realm 5".
void print_realms(const rtattr *rta) {
    uint32_t to = rta_getattr_u32(rta);
    uint32_t from = to >> 16;
    to &= 0xffff;
    char b1[64];
    print_string(OUT_TEXT, nullptr, "realm%s ", from ? "s" : "");
    if (from)
        print_string(OUT_ANY, "realm_from", "%s/", rtnl_rtrealm_n2a(from, b1, sizeof(b1)));
    print_string(OUT_ANY, "realm_to", "%s ", rtnl_rtrealm_n2a(to, b1, sizeof(b1)));
}

// Pairs one flag bit with the word printed for it.
struct flag_word {
    uint32_t bit;
    const char *word;
};
// Words for a route's rtm_flags, printed in this order.
constexpr flag_word route_flag_words[] = {
    {RTNH_F_DEAD, "dead"},
    {RTNH_F_ONLINK, "onlink"},
    {RTNH_F_PERVASIVE, "pervasive"},
    {RTNH_F_OFFLOAD, "offload"},
    {RTM_F_NOTIFY, "notify"},
    {RTNH_F_LINKDOWN, "linkdown"},
    {RTNH_F_UNRESOLVED, "unresolved"},
};
// Words for per-nexthop rtnh_flags; notify and unresolved are not among them.
constexpr flag_word nexthop_flag_words[] = {
    {RTNH_F_DEAD, "dead"},       {RTNH_F_ONLINK, "onlink"},     {RTNH_F_PERVASIVE, "pervasive"},
    {RTNH_F_OFFLOAD, "offload"}, {RTNH_F_LINKDOWN, "linkdown"},
};

// Opens the JSON "flags" array only when at least one listed bit is set, so routes without flags
// emit no empty array; bits that have no word are ignored.
template <size_t N> void print_flag_words(uint32_t flags, const flag_word (&words)[N]) {
    bool any = false;
    for (const flag_word &w : words)
        any = any || (flags & w.bit);
    if (!any)
        return;
    open_json_array(OUT_JSON, "flags");
    for (const flag_word &w : words)
        if (flags & w.bit)
            print_string(OUT_ANY, nullptr, "%s ", w.word);
    close_json_array(OUT_JSON, nullptr);
}

// Words for the upper 16 bits of a cloned IPv4 route's flags, tested in this order.
constexpr flag_word cache_flag_words[] = {
    {0x80000000, "local"},      {0x40000000, "reject"},     {0x20000000, "mc"},
    {0x10000000, "brd"},        {0x08000000, "dst-nat"},    {0x00800000, "src-nat"},
    {0x00400000, "masq"},       {0x00020000, "dst-direct"}, {0x04000000, "src-direct"},
    {0x00040000, "redirected"}, {0x01000000, "redirect"},   {0x00200000, "fastroute"},
    {0x00010000, "notify"},     {0x00080000, "proxy"},
};

// The low 16 bits are dropped first; if nothing remains, only the "cache" prefix is printed. Each
// matched bit is cleared as its word is printed, and bits with no word are printed afterwards as
// one hex number before the closing bracket.
void print_cache_flags(uint32_t flags) {
    flags &= ~0xFFFFu;
    print_string(OUT_TEXT, nullptr, "%s    cache ", _SL_);
    if (flags == 0)
        return;
    open_json_array(OUT_JSON, "cache");
    bool first = true;
    for (const flag_word &w : cache_flag_words) {
        if (!(flags & w.bit))
            continue;
        flags &= ~w.bit;
        print_string(OUT_TEXT, nullptr, "%s", first ? "<" : "");
        print_string(OUT_ANY, nullptr, "%s", w.word);
        // The printed bit is already cleared here, so a comma follows only if more bits remain;
        // otherwise the list is closed.
        print_string(OUT_TEXT, nullptr, "%s", flags ? "," : "> ");
        first = false;
    }
    // Leftover bits with no word print in hex; for example, flags 0x82000000 print
    // "<local,2000000> ".
    if (flags) {
        char rest[16];
        snprintf(rest, sizeof(rest), "%x", flags);
        print_string(OUT_TEXT, nullptr, "%s", first ? "<" : "");
        print_string(OUT_ANY, nullptr, "%s> ", rest);
    }
    close_json_array(OUT_JSON, nullptr);
}

// Copies at most the payload, so a short attribute leaves the rest of the struct zeroed.
rta_cacheinfo read_cacheinfo(const rtattr *rta) {
    rta_cacheinfo ci{};
    memcpy(&ci, RTA_DATA(rta), std::min<size_t>(sizeof(ci), RTA_PAYLOAD(rta)));
    return ci;
}

// IPv4 shows cache details only for cloned routes, while IPv6 also shows them for routes with an
// expiry. Time values are divided by get_user_hz(); for example, rta_expires 30000 at hz 100
// prints "expires 300sec".
void print_cache_info(const rtmsg *r, rtattr **tb) {
    const int hz = get_user_hz();
    if (r->rtm_family == AF_INET) {
        if (!(r->rtm_flags & RTM_F_CLONED))
            return;
        print_cache_flags(r->rtm_flags);
        if (!tb[RTA_CACHEINFO])
            return;
        rta_cacheinfo ci = read_cacheinfo(tb[RTA_CACHEINFO]);
        if (ci.rta_expires)
            print_int(OUT_ANY, "expires", "expires %dsec ", (int)ci.rta_expires / hz);
        if (ci.rta_error)
            print_int(OUT_ANY, "error", "error %d ", (int)ci.rta_error);
        if (show_stats) {
            print_int(OUT_ANY, "users", "users %d ", (int)ci.rta_clntref);
            print_uint(OUT_ANY, "used", "used %u ", ci.rta_used);
            print_int(OUT_ANY, "age", "age %dsec ", (int)ci.rta_lastuse / hz);
        }
        if (ci.rta_id)
            print_0xhex(OUT_JSON, "ipid", nullptr, ci.rta_id);
        // In text the id is printed directly as zero-padded four-digit hex.
        if (ci.rta_id && !is_json_context())
            printf("ipid 0x%04x ", ci.rta_id);
        if (ci.rta_ts || ci.rta_tsage) {
            print_0xhex(OUT_JSON, "ts", nullptr, ci.rta_ts);
            print_hex(OUT_TEXT, nullptr, "ts 0x%x ", ci.rta_ts);
            print_int(OUT_ANY, "tsage", "tsage %dsec ", (int)ci.rta_tsage / hz);
        }
        return;
    }
    if (r->rtm_family != AF_INET6)
        return;
    const bool cloned = r->rtm_flags & RTM_F_CLONED;
    rta_cacheinfo ci{};
    if (tb[RTA_CACHEINFO])
        ci = read_cacheinfo(tb[RTA_CACHEINFO]);
    // IPv6 prints each counter only when it is nonzero, unlike IPv4, which shows users, used and
    // age whenever stats are on.
    if (cloned || ci.rta_expires) {
        if (cloned)
            print_string(OUT_TEXT, nullptr, "%s    cache ", _SL_);
        if (ci.rta_expires)
            print_int(OUT_ANY, "expires", "expires %dsec ", (int)ci.rta_expires / hz);
        if (ci.rta_error)
            print_int(OUT_ANY, "error", "error %d ", (int)ci.rta_error);
        if (show_stats) {
            if (ci.rta_clntref)
                print_int(OUT_ANY, "users", "users %d ", (int)ci.rta_clntref);
            if (ci.rta_used)
                print_uint(OUT_ANY, "used", "used %u ", ci.rta_used);
            if (ci.rta_lastuse)
                print_int(OUT_ANY, "age", "age %dsec ", (int)ci.rta_lastuse / hz);
        }
    } else if (ci.rta_error) {
        // A non-cloned IPv6 route without an expiry still reports a nonzero error.
        print_int(OUT_ANY, "error", "error %d ", (int)ci.rta_error);
    }
}

// Indexed by RTAX_* id; ids without a name print as "metric N".
constexpr const char *metric_names[RTAX_MAX + 1] = {
    nullptr,    nullptr,   "mtu",      "window",     "rtt",      "rttvar",
    "ssthresh", "cwnd",    "advmss",   "reordering", "hoplimit", "initcwnd",
    "features", "rto_min", "initrwnd", "quickack",   "congctl",  nullptr,
};

// JSON gets raw milliseconds; text switches to seconds at 1000, so 200 prints "200ms" and 1500
// prints "1.5s".
void print_time_metric(const char *key, uint32_t ms) {
    if (is_json_context()) {
        print_uint(OUT_JSON, key, nullptr, ms);
        return;
    }
    if (ms < 1000)
        printf("%ums ", ms);
    else
        printf("%gs ", ms / 1000.0);
}

// Walks metric ids 2 through 17 in order. A metric appears if it is present or if its bit in the
// RTAX_LOCK word is set, so a locked metric without a value prints as 0. A locked metric becomes a
// nested JSON object holding "lock" and "value", and the outer "metrics" object is opened only
// when the first metric is shown.
void print_metrics(const rtattr *metrics) {
    constexpr int max = 17;
    rtattr *mxrta[max + 1];
    parse_rtattr(mxrta, max, (rtattr *)RTA_DATA(metrics), (int)RTA_PAYLOAD(metrics));
    uint32_t lock = mxrta[RTAX_LOCK] ? rta_getattr_u32(mxrta[RTAX_LOCK]) : 0;
    bool opened = false;
    for (int m = 2; m <= max; m++) {
        // Bit m of the lock word locks metric m; for example, lock 0x4 locks metric 2 ("mtu").
        const bool locked = lock & (1u << m);
        if (!mxrta[m] && !locked)
            continue;
        // The congestion-control metric is a string, so it is not read as a number here.
        uint32_t val = (mxrta[m] && m != RTAX_CC_ALGO) ? rta_getattr_u32(mxrta[m]) : 0;
        // A hop limit of all ones is skipped entirely.
        if (m == RTAX_HOPLIMIT && val == 0xffffffff)
            continue;
        if (!opened) {
            open_json_object("metrics");
            opened = true;
        }
        char key[32];
        // Id 17 always takes the numbered form, as does any id with no name.
        if (m < max && metric_names[m]) {
            snprintf(key, sizeof(key), "%s", metric_names[m]);
            print_string(OUT_TEXT, nullptr, "%s ", key);
        } else {
            snprintf(key, sizeof(key), "metric_%d", m);
            print_int(OUT_TEXT, nullptr, "metric %d ", m);
        }
        const char *vkey = key;
        if (locked) {
            open_json_object(key);
            print_bool(OUT_JSON, "lock", nullptr, true);
            print_string(OUT_TEXT, nullptr, "%s", "lock ");
            vkey = "value";
        }
        switch (m) {
        // The stored RTT is divided by 8 and RTTVAR by 4 before being shown as a time; for
        // example, an RTT value of 1600 prints "200ms".
        case RTAX_RTT:
            print_time_metric(vkey, val / 8);
            break;
        case RTAX_RTTVAR:
            print_time_metric(vkey, val / 4);
            break;
        case RTAX_RTO_MIN:
            print_time_metric(vkey, val);
            break;
        case RTAX_FEATURES:
            // Prints "ecn" for the ECN bit, and the whole value in hex if any other bit is set;
            // for example, 0x3 prints "ecn 0x3".
            open_json_array(OUT_JSON, vkey);
            if (val & RTAX_FEATURE_ECN)
                print_string(OUT_ANY, nullptr, "%s ", "ecn");
            if (val & ~RTAX_FEATURE_ECN) {
                char hex[16];
                snprintf(hex, sizeof(hex), "0x%x", val);
                print_string(OUT_ANY, nullptr, "%s ", hex);
            }
            close_json_array(OUT_JSON, nullptr);
            break;
        case RTAX_CC_ALGO:
            print_string(OUT_ANY, vkey, "%s ", mxrta[m] ? rta_getattr_str(mxrta[m]) : "");
            break;
        default:
            print_uint(OUT_ANY, vkey, "%u ", val);
            break;
        }
        if (locked)
            close_json_object();
    }
    if (opened)
        close_json_object();
}

void print_gateway(const char *key, int family, const rtattr *rta) {
    item(ifa_family_color(family), key, "via ",
         format_host(family, (int)RTA_PAYLOAD(rta), RTA_DATA(rta)));
}

// RTA_VIA carries its own address family ahead of the address, so the address is formatted in that
// family rather than the route's. A payload too short for the family field is ignored.
void print_rta_via(const rtattr *rta) {
    if (RTA_PAYLOAD(rta) < sizeof(__kernel_sa_family_t))
        return;
    const auto *via = (const rtvia *)RTA_DATA(rta);
    // The address length is what remains after the family field.
    int len = (int)RTA_PAYLOAD(rta) - (int)sizeof(via->rtvia_family);
    open_json_object("via");
    print_string(OUT_TEXT, nullptr, "%s", "via ");
    print_string(OUT_ANY, "family", "%s ", family_name(via->rtvia_family));
    print_color_string(OUT_ANY, ifa_family_color(via->rtvia_family), "address", "%s ",
                       format_host(via->rtvia_family, len, via->rtvia_addr));
    close_json_object();
}

void print_newdst(int family, const rtattr *rta) {
    print_color_string(OUT_ANY, ifa_family_color(family), "newdst", "as to %s ",
                       format_host(family, (int)RTA_PAYLOAD(rta), RTA_DATA(rta)));
}

// Walks the rtnexthop entries of RTA_MULTIPATH, each followed by its own nested attributes. For a
// cloned multicast route the entries are output interfaces printed on one "Oifs:" line, with a ttl
// threshold shown when hops isn't 1. Otherwise each entry is a "nexthop" line with its dev and a
// weight of rtnh_hops + 1 (a stored 0 prints "weight 1"); MPLS routes print no weight.
void print_nexthops(const rtmsg *r, const rtattr *mp) {
    const auto *nh = (const rtnexthop *)RTA_DATA(mp);
    int len = (int)RTA_PAYLOAD(mp);
    const bool mcast = (r->rtm_flags & RTM_F_CLONED) && r->rtm_type == RTN_MULTICAST;
    bool first = true;
    open_json_array(OUT_JSON, mcast ? "oifs" : "nexthops");
    // An entry shorter than its own header or longer than what is left ends the walk.
    while (len >= (int)sizeof(*nh) && nh->rtnh_len >= sizeof(*nh) && nh->rtnh_len <= len) {
        open_json_object(nullptr);
        if (mcast)
            print_string(OUT_TEXT, nullptr, "%s", first ? "Oifs: " : " ");
        else
            print_string(OUT_TEXT, nullptr, "%s\tnexthop ", _SL_);
        // Only entries longer than the header carry attributes.
        if (nh->rtnh_len > sizeof(*nh)) {
            rtattr *tb[RTA_MAX + 1];
            parse_rtattr(tb, RTA_MAX, RTNH_DATA(nh), (int)(nh->rtnh_len - sizeof(*nh)));
            if (tb[RTA_ENCAP])
                lwt_print_encap(stdout, tb[RTA_ENCAP_TYPE], tb[RTA_ENCAP]);
            if (tb[RTA_NEWDST])
                print_newdst(r->rtm_family, tb[RTA_NEWDST]);
            if (tb[RTA_GATEWAY])
                print_gateway("gateway", r->rtm_family, tb[RTA_GATEWAY]);
            if (tb[RTA_VIA])
                print_rta_via(tb[RTA_VIA]);
            if (tb[RTA_FLOW])
                print_realms(tb[RTA_FLOW]);
        }
        if (mcast) {
            print_color_string(OUT_ANY, CLR_IFNAME, "dev", "%s",
                               ll_index_to_name((uint32_t)nh->rtnh_ifindex));
            if (nh->rtnh_hops != 1)
                print_int(OUT_ANY, "ttl", "(ttl>%d)", nh->rtnh_hops);
            print_string(OUT_TEXT, nullptr, "%s", " ");
        } else {
            print_color_string(OUT_ANY, CLR_IFNAME, "dev", "dev %s ",
                               ll_index_to_name((uint32_t)nh->rtnh_ifindex));
            if (r->rtm_family != AF_MPLS)
                print_int(OUT_ANY, "weight", "weight %d ", nh->rtnh_hops + 1);
        }
        print_flag_words(nh->rtnh_flags, nexthop_flag_words);
        close_json_object();
        first = false;
        // The step is the aligned entry length, capped at what remains, so len never goes
        // negative.
        int step = std::min<int>(RTNH_ALIGN(nh->rtnh_len), len);
        len -= step;
        nh = (const rtnexthop *)((const char *)nh + step);
    }
    close_json_array(OUT_JSON, nullptr);
}

// Values 0, 1 and 3 print as medium, high and low; any other value, including 2, prints as a
// number.
void print_pref(uint8_t pref) {
    switch (pref) {
    case 0:
        print_string(OUT_ANY, "pref", "pref %s ", "medium");
        break;
    case 1:
        print_string(OUT_ANY, "pref", "pref %s ", "high");
        break;
    case 3:
        print_string(OUT_ANY, "pref", "pref %s ", "low");
        break;
    default:
        print_uint(OUT_ANY, "pref", "pref %u ", pref);
        break;
    }
}

void print_prefix_item(const char *key, const char *word, int family, const rtattr *rta, int plen,
                       int host_len) {
    char buf[300];
    if (rta) {
        // Formatting is capped at 256 bytes, which leaves room for '/' and up to ten digits. If a
        // pointer other than buf comes back, the text is copied into buf so the suffix can be
        // appended.
        const char *a = rt_addr_n2a_r(family, (int)RTA_PAYLOAD(rta), RTA_DATA(rta), buf, 256);
        if (a != buf)
            snprintf(buf, 256, "%s", a);
    } else {
        snprintf(buf, sizeof(buf), "0");
    }
    if (!rta || plen != host_len) {
        char digits[12];
        size_t l = strlen(buf);
        buf[l] = '/';
        snprintf(buf + l + 1, sizeof(buf) - l - 1, "%s",
                 utoa((uint32_t)plen, digits + sizeof(digits)));
    }
    item(ifa_family_color(family), key, word, buf);
}

} // namespace

// Clears every selector and sets the match lengths to -1, meaning no match length was given. With
// ifindex 0, oifmask stays 0 and any interface passes.
void znroute_reset_filter(int ifindex) {
    route_filter = route_filter_t{};
    route_filter.mdst.bit_len = -1;
    route_filter.msrc.bit_len = -1;
    route_filter.oif = ifindex;
    // A positive ifindex becomes an exact match, so only routes through that device pass and "dev"
    // is left out of the output.
    if (ifindex > 0)
        route_filter.oifmask = all_ones;
}

// Returns 1 when the route passes every selector in route_filter and 0 otherwise; header fields
// are checked before the address comparisons, which need copied prefixes. Masked selectors test
// (want ^ have) & mask, so only the mask bits count: protocol 4 with an all-ones mask passes
// protocol 4 alone, and a zero mask passes everything. host_len is the family's address width in
// bits.
int filter_nlmsg(nlmsghdr *n, rtattr **tb, int host_len) {
    const route_filter_t &f = route_filter;
    auto *r = (rtmsg *)NLMSG_DATA(n);
    int table = route_table(r, tb);

    if (preferred_family != AF_UNSPEC && r->rtm_family != preferred_family)
        return 0;
    // This is set even for routes rejected later, and nothing in this file clears it.
    if (r->rtm_family == AF_INET6 && table != RT_TABLE_MAIN)
        ipv6_several_tables = true;

    // cloned 1 keeps only cloned entries and 0 keeps only non-cloned ones; any other value keeps
    // both.
    if (f.cloned == 1 && !(r->rtm_flags & RTM_F_CLONED))
        return 0;
    if (f.cloned == 0 && (r->rtm_flags & RTM_F_CLONED))
        return 0;

    // While every IPv6 route seen so far is in the main table, a table selector is mapped onto
    // route types: local keeps only RTN_LOCAL, main keeps all other types, and any other table
    // rejects.
    if (r->rtm_family == AF_INET6 && !ipv6_several_tables) {
        if (f.tb) {
            if (f.tb == RT_TABLE_LOCAL) {
                if (r->rtm_type != RTN_LOCAL)
                    return 0;
            } else if (f.tb == RT_TABLE_MAIN) {
                if (r->rtm_type == RTN_LOCAL)
                    return 0;
            } else {
                return 0;
            }
        }
    } else if (f.tb > 0 && f.tb != table) {
        return 0;
    }

    if ((f.protocol ^ r->rtm_protocol) & f.protocolmask)
        return 0;
    if ((f.scope ^ r->rtm_scope) & f.scopemask)
        return 0;
    if (!type_selected(f.typemask, r->rtm_type))
        return 0;
    if ((f.tos ^ r->rtm_tos) & f.tosmask)
        return 0;

    // The rdst selector keeps routes whose prefix is no shorter than its own; for example, a /8
    // selector keeps a /24 but not a /4. The address check follows below.
    if (f.rdst.family) {
        if (r->rtm_family != f.rdst.family || f.rdst.bit_len > r->rtm_dst_len)
            return 0;
    }
    // "match": the route's prefix must contain the address, so it may be no longer
    // than the selector.
    if (f.mdst.family) {
        if (r->rtm_family != f.mdst.family ||
            (f.mdst.bit_len >= 0 && r->rtm_dst_len > f.mdst.bit_len))
            return 0;
    }
    if (f.rsrc.family) {
        if (r->rtm_family != f.rsrc.family || f.rsrc.bit_len > r->rtm_src_len)
            return 0;
    }
    if (f.msrc.family) {
        if (r->rtm_family != f.msrc.family ||
            (f.msrc.bit_len >= 0 && r->rtm_src_len > f.msrc.bit_len))
            return 0;
    }
    // The via family comes from RTA_VIA when present, and otherwise from the route itself.
    if (f.rvia.family) {
        int family = r->rtm_family;
        if (tb[RTA_VIA] && RTA_PAYLOAD(tb[RTA_VIA]) >= sizeof(__kernel_sa_family_t))
            family = ((const rtvia *)RTA_DATA(tb[RTA_VIA]))->rtvia_family;
        if (f.rvia.family != family)
            return 0;
    }
    if (f.rprefsrc.family && f.rprefsrc.family != r->rtm_family)
        return 0;

    // Addresses are collected only for the selectors that compare them; a listing
    // without prefix selectors touches none of this.
    net_prefix dst, src, via, prefsrc;
    // Only the bytes the prefix length covers are copied, so dst_len 20 copies 3 bytes; the rest
    // stay zero from clear_prefix.
    if (f.rdst.family || f.mdst.family) {
        clear_prefix(&dst, r->rtm_family);
        if (tb[RTA_DST])
            copy_addr(&dst, tb[RTA_DST], (r->rtm_dst_len + 7) / 8);
    }
    if (f.rsrc.family || f.msrc.family) {
        clear_prefix(&src, r->rtm_family);
        if (tb[RTA_SRC])
            copy_addr(&src, tb[RTA_SRC], (r->rtm_src_len + 7) / 8);
    }
    if (f.rvia.family)
        clear_prefix(&via, r->rtm_family);
    if (f.rprefsrc.family)
        clear_prefix(&prefsrc, r->rtm_family);
    // Gateway and prefsrc addresses are copied only for a selector with a nonzero length.
    if (f.rvia.bit_len > 0) {
        if (tb[RTA_GATEWAY])
            copy_addr(&via, tb[RTA_GATEWAY], host_len / 8);
        // RTA_VIA with an address replaces the family and the leading bytes of any copied gateway.
        if (tb[RTA_VIA] && RTA_PAYLOAD(tb[RTA_VIA]) > sizeof(__kernel_sa_family_t)) {
            const auto *rv = (const rtvia *)RTA_DATA(tb[RTA_VIA]);
            int len = (int)(RTA_PAYLOAD(tb[RTA_VIA]) - sizeof(rv->rtvia_family));
            len = std::min<int>(len, (int)sizeof(via.data));
            via.family = rv->rtvia_family;
            memcpy(via.data, rv->rtvia_addr, len);
        }
    }
    if (f.rprefsrc.bit_len > 0 && tb[RTA_PREFSRC])
        copy_addr(&prefsrc, tb[RTA_PREFSRC], host_len / 8);

    if (f.rdst.family && inet_addr_match(&dst, &f.rdst, f.rdst.bit_len))
        return 0;
    if (f.mdst.family && f.mdst.bit_len >= 0 && inet_addr_match(&dst, &f.mdst, r->rtm_dst_len))
        return 0;
    if (f.rsrc.family && inet_addr_match(&src, &f.rsrc, f.rsrc.bit_len))
        return 0;
    if (f.msrc.family && f.msrc.bit_len >= 0 && inet_addr_match(&src, &f.msrc, r->rtm_src_len))
        return 0;
    if (f.rvia.family && inet_addr_match(&via, &f.rvia, f.rvia.bit_len))
        return 0;
    if (f.rprefsrc.family && inet_addr_match(&prefsrc, &f.rprefsrc, f.rprefsrc.bit_len))
        return 0;

    // Absent attributes count as 0, so a selector for value 0 also matches routes that lack the
    // attribute.
    int realms = tb[RTA_FLOW] ? (int)rta_getattr_u32(tb[RTA_FLOW]) : 0;
    if ((f.realm ^ realms) & f.realmmask)
        return 0;
    int iif = tb[RTA_IIF] ? (int)rta_getattr_u32(tb[RTA_IIF]) : 0;
    if ((f.iif ^ iif) & f.iifmask)
        return 0;
    int oif = tb[RTA_OIF] ? (int)rta_getattr_u32(tb[RTA_OIF]) : 0;
    if ((f.oif ^ oif) & f.oifmask)
        return 0;
    int mark = tb[RTA_MARK] ? (int)rta_getattr_u32(tb[RTA_MARK]) : 0;
    if ((f.mark ^ mark) & f.markmask)
        return 0;

    // The kernel's own IPv6 default unreachable route is never flushed.
    if (f.flushb && r->rtm_family == AF_INET6 && r->rtm_dst_len == 0 &&
        r->rtm_type == RTN_UNREACHABLE && tb[RTA_PRIORITY] &&
        rta_getattr_u32(tb[RTA_PRIORITY]) == 0xffffffff)
        return 0;
    return 1;
}

// Netlink dump callback, where arg is the output stream. A message that isn't a route stops the
// dump with -1. In flush mode only RTM_NEWROUTE entries are handled, and a passing route is queued
// and printed only when show_stats is 2 or more. Fields print in a fixed order; those pinned by an
// all-ones mask or a full-length selector are omitted, since every line would repeat them.
int print_route(const sockaddr_nl *, nlmsghdr *n, void *arg) {
    auto *fp = (FILE *)arg;
    route_filter_t &f = route_filter;
    if (n->nlmsg_type != RTM_NEWROUTE && n->nlmsg_type != RTM_DELROUTE) {
        fprintf(stderr, "Not a route: %08x %08x %08x\n", n->nlmsg_len, n->nlmsg_type,
                n->nlmsg_flags);
        return -1;
    }
    if (f.flushb && n->nlmsg_type != RTM_NEWROUTE)
        return 0;
    // These are the attribute bytes after the rtmsg header; a negative count means the message
    // can't even hold the header.
    int len = (int)n->nlmsg_len - (int)NLMSG_LENGTH(sizeof(rtmsg));
    if (len < 0) {
        fprintf(stderr, "BUG: wrong nlmsg len %d\n", len);
        return -1;
    }
    auto *r = (rtmsg *)NLMSG_DATA(n);
    const int host_len = af_bit_len(r->rtm_family);
    rtattr *tb[RTA_MAX + 1];
    parse_rtattr(tb, RTA_MAX, RTM_RTA(r), len);
    const int table = route_table(r, tb);
    // Read once per message, so the text helpers need no per-call query.
    json_mode = is_json_context();

    if (!filter_nlmsg(n, tb, host_len))
        return 0;

    if (f.flushb) {
        int rc = queue_deletion(n);
        if (rc < 0)
            return rc;
        if (show_stats < 2)
            return 0;
    }

    open_json_object(nullptr);
    if (n->nlmsg_type == RTM_DELROUTE) {
        print_bool(OUT_JSON, "deleted", nullptr, true);
        print_string(OUT_TEXT, nullptr, "%s", "Deleted ");
    }
    // Unicast is the default type and is printed only with details.
    if ((r->rtm_type != RTN_UNICAST || show_details) && type_selected(f.typemask, r->rtm_type)) {
        char b1[64];
        print_string(OUT_ANY, "type", "%s ", rtnl_rtntype_n2a(r->rtm_type, b1, sizeof(b1)));
    }

    // Prefixes are formatted in this family, while the gateway and prefsrc use rtm_family.
    const int family = get_real_family(r->rtm_type, r->rtm_family);
    // No RTA_DST with length 0 is the default route; with a nonzero length it prints "0/LEN".
    if (tb[RTA_DST])
        print_prefix_item("dst", "", family, tb[RTA_DST], r->rtm_dst_len, host_len);
    else if (r->rtm_dst_len)
        print_prefix_item("dst", "", family, nullptr, r->rtm_dst_len, host_len);
    else
        item(CLR_NONE, "dst", "", "default");

    if (tb[RTA_SRC] || r->rtm_src_len)
        print_prefix_item("from", "from ", family, tb[RTA_SRC], r->rtm_src_len, host_len);

    if (tb[RTA_NEWDST])
        print_newdst(r->rtm_family, tb[RTA_NEWDST]);
    if (tb[RTA_ENCAP])
        lwt_print_encap(fp, tb[RTA_ENCAP_TYPE], tb[RTA_ENCAP]);

    if (r->rtm_tos && f.tosmask != all_ones) {
        char b1[64];
        print_string(OUT_ANY, "tos", "tos %s ", rtnl_dsfield_n2a(r->rtm_tos, b1, sizeof(b1)));
    }
    // A full-length gateway selector already fixes the gateway, so it is not repeated.
    if (tb[RTA_GATEWAY] && f.rvia.bit_len != host_len)
        print_gateway("gateway", r->rtm_family, tb[RTA_GATEWAY]);
    if (tb[RTA_VIA])
        print_rta_via(tb[RTA_VIA]);
    if (tb[RTA_OIF] && f.oifmask != all_ones)
        item(CLR_IFNAME, "dev", "dev ", ll_index_to_name(rta_getattr_u32(tb[RTA_OIF])));

    // The table is shown unless it is main (without details) or a table selector was given.
    if (table && (table != RT_TABLE_MAIN || show_details) && !f.tb) {
        char b1[64];
        item(CLR_NONE, "table", "table ", rtnl_rttable_n2a(table, b1, sizeof(b1)));
    }
    // Cloned entries show neither protocol nor scope.
    if (!(r->rtm_flags & RTM_F_CLONED)) {
        char b1[64];
        if ((r->rtm_protocol != RTPROT_BOOT || show_details) && f.protocolmask != all_ones)
            item(CLR_NONE, "protocol", "proto ", rtnl_rtprot_n2a(r->rtm_protocol, b1, sizeof(b1)));
        if ((r->rtm_scope != RT_SCOPE_UNIVERSE || show_details) && f.scopemask != all_ones)
            item(CLR_NONE, "scope", "scope ", rtnl_rtscope_n2a(r->rtm_scope, b1, sizeof(b1)));
    }
    if (tb[RTA_PREFSRC] && f.rprefsrc.bit_len != host_len)
        item(ifa_family_color(r->rtm_family), "prefsrc", "src ",
             rt_addr_n2a(r->rtm_family, (int)RTA_PAYLOAD(tb[RTA_PREFSRC]),
                         RTA_DATA(tb[RTA_PREFSRC])));
    if (tb[RTA_PRIORITY])
        item_uint("metric", "metric ", rta_getattr_u32(tb[RTA_PRIORITY]));

    print_flag_words(r->rtm_flags, route_flag_words);

    if (tb[RTA_MARK]) {
        uint32_t mark = rta_getattr_u32(tb[RTA_MARK]);
        // Marks below 16 print in decimal and larger ones in hex, so 5 prints "mark 5" and 255
        // prints "mark 0xff".
        if (mark)
            print_uint(OUT_ANY, "mark", mark < 16 ? "mark %u " : "mark 0x%x ", mark);
    }
    if (tb[RTA_FLOW] && f.realmmask != all_ones)
        print_realms(tb[RTA_FLOW]);
    if (tb[RTA_UID])
        print_uint(OUT_ANY, "uid", "uid %u ", rta_getattr_u32(tb[RTA_UID]));

    print_cache_info(r, tb);
    if (tb[RTA_METRICS])
        print_metrics(tb[RTA_METRICS]);
    if (tb[RTA_IIF] && f.iifmask != all_ones)
        print_color_string(OUT_ANY, CLR_IFNAME, "iif", "iif %s ",
                           ll_index_to_name(rta_getattr_u32(tb[RTA_IIF])));
    // The payload must hold at least one whole rtnexthop header.
    if (tb[RTA_MULTIPATH] && RTA_PAYLOAD(tb[RTA_MULTIPATH]) >= sizeof(rtnexthop))
        print_nexthops(r, tb[RTA_MULTIPATH]);
    if (tb[RTA_PREF])
        print_pref(rta_getattr_u8(tb[RTA_PREF]));
    if (tb[RTA_TTL_PROPAGATE])
        print_string(OUT_ANY, "ttl_propagate", "ttl-propagate %s ",
                     rta_getattr_u8(tb[RTA_TTL_PROPAGATE]) ? "enabled" : "disabled");
    // The newline is text only; the JSON object is closed next, and end_record finishes the entry
    // on fp.
    text("\n");
    close_json_object();
    end_record(fp);
    return 0;
}
