// The object "ntable": neighbour tables and their parameter sets.
#include "neigh/ntable.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <string>
#include <sys/time.h>

#include "front/front.h"
#include "front/utils.h"
#include "names/ll_map.h"
#include "netlink/attr.h"
#include "netlink/netlink.h"
#include "output/json_print.h"

// Selectors of the current show. The reference filter below is the name used for them inside this
// file.
ntable_filter_rec ntable_filter;

namespace {

ntable_filter_rec &filter = ntable_filter;

// Prints both command forms and the keywords of a parameter set, then exits with -1.
[[noreturn]] void ntable_usage() {
    fprintf(stderr, "Usage: zn ntable change name NAME [ dev DEV ]\n"
                    "          [ thresh1 VAL ] [ thresh2 VAL ] [ thresh3 VAL ] [ gc_int MSEC ]\n"
                    "          [ PARMS ]\n"
                    "Usage: zn ntable show [ dev DEV ] [ name NAME ]\n"
                    "PARMS := [ base_reachable MSEC ] [ retrans MSEC ] [ gc_stale MSEC ]\n"
                    "         [ delay_probe MSEC ] [ queue LEN ]\n"
                    "         [ app_probes VAL ] [ ucast_probes VAL ] [ mcast_probes VAL ]\n"
                    "         [ anycast_delay MSEC ] [ proxy_delay MSEC ] [ proxy_queue LEN ]\n"
                    "         [ locktime MSEC ]\n");
    exit(-1);
}

// Parameters of a set: keyword, attribute, width in bits.
struct parm_keyword {
    const char *keyword;
    int type;
    // 64 means the value is encoded with rta_addattr64; any other width means rta_addattr32.
    int bits;
};
// Keywords that ntable_modify does not handle itself are looked up here. Each match becomes an
// entry inside the nested NDTA_PARMS attribute rather than a top-level one.
constexpr parm_keyword parm_keywords[] = {
    {"base_reachable", NDTPA_BASE_REACHABLE_TIME, 64},
    {"retrans", NDTPA_RETRANS_TIME, 64},
    {"gc_stale", NDTPA_GC_STALETIME, 64},
    {"delay_probe", NDTPA_DELAY_PROBE_TIME, 64},
    {"queue", NDTPA_QUEUE_LEN, 32},
    {"app_probes", NDTPA_APP_PROBES, 32},
    {"ucast_probes", NDTPA_UCAST_PROBES, 32},
    {"mcast_probes", NDTPA_MCAST_PROBES, 32},
    {"anycast_delay", NDTPA_ANYCAST_DELAY, 64},
    {"proxy_delay", NDTPA_PROXY_DELAY, 64},
    {"proxy_queue", NDTPA_PROXY_QLEN, 32},
    {"locktime", NDTPA_LOCKTIME, 64},
};

// "\"KEYWORD\" value is invalid"
[[noreturn]] void bad_value(const char *keyword, const char *value) {
    // For example, keyword "queue" with value "x" reports "\"queue\" value is invalid" together
    // with the value.
    std::string msg = std::string("\"") + keyword + "\" value is invalid";
    invarg(msg.c_str(), value);
}

// Sends one RTM_SETNEIGHTBL request, flagged NLM_F_REPLACE, built from key/value pairs. It returns
// -1 for an unknown device and exits on argument errors or when the kernel exchange fails.
int ntable_modify(int argc, char **argv) {
    struct {
        nlmsghdr n;
        ndtmsg ndtm;
        char buf[1024];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ndtmsg));
    req.n.nlmsg_flags = NLM_F_REQUEST | NLM_F_REPLACE;
    req.n.nlmsg_type = RTM_SETNEIGHTBL;
    req.ndtm.ndtm_family = (uint8_t)preferred_family;

    // A standalone scratch attribute that collects the NDTPA_* entries. It starts as an empty
    // header, and its payload is copied into req only at the end, so parameters and top-level
    // attributes may come in any order.
    alignas(rtattr) char parms_buf[1024] = {};
    auto *parms = (rtattr *)parms_buf;
    parms->rta_type = NDTA_PARMS;
    parms->rta_len = RTA_LENGTH(0);

    bool name_given = false;
    bool changed = false;

    if (argc <= 0)
        missarg("NAME");
    while (argc > 0) {
        const char *key = *argv;
        take_next_arg(argc, argv);
        // Every key takes a value, so the value is fetched before the key is examined.
        const char *value = *argv;
        if (strcmp(key, "name") == 0) {
            if (name_given)
                duparg("NAME", value);
            name_given = true;
            // The table name is sent with its terminating NUL.
            addattrstrz(&req.n, sizeof(req), NDTA_NAME, value);
        } else if (strcmp(key, "thresh1") == 0 || strcmp(key, "thresh2") == 0 ||
                   strcmp(key, "thresh3") == 0) {
            uint32_t v;
            if (get_u32(&v, value, 0))
                bad_value(key, value);
            // key[6] is the character after "thresh", so for example "thresh2" gives NDTA_THRESH2.
            const int type = key[6] == '1'   ? NDTA_THRESH1
                             : key[6] == '2' ? NDTA_THRESH2
                                             : NDTA_THRESH3;
            addattr32(&req.n, sizeof(req), type, v);
            changed = true;
        } else if (strcmp(key, "gc_int") == 0) {
            uint64_t v;
            if (get_u64(&v, value, 0))
                bad_value(key, value);
            addattr_l(&req.n, sizeof(req), NDTA_GC_INTERVAL, &v, sizeof(v));
            changed = true;
        } else if (strcmp(key, "dev") == 0) {
            // The device index is stored in the parameter set, but it does not set changed: "name
            // arp_cache dev eth0" alone still fails the check below. The name map is loaded in
            // do_znntable before this point.
            uint32_t ifindex = ll_name_to_index(value);
            if (!ifindex) {
                fprintf(stderr, "Cannot find device \"%s\"\n", value);
                return -1;
            }
            rta_addattr32(parms, sizeof(parms_buf), NDTPA_IFINDEX, ifindex);
        } else {
            const parm_keyword *p = nullptr;
            for (const parm_keyword &k : parm_keywords)
                if (strcmp(key, k.keyword) == 0)
                    p = &k;
            if (!p)
                invarg("unknown", key);
            // For example, "queue 101" has width 32, so NDTPA_QUEUE_LEN is added as a 32-bit 101.
            // "retrans 1000" is added as a 64-bit value, sent as given without unit conversion.
            if (p->bits == 64) {
                uint64_t v;
                if (get_u64(&v, value, 0))
                    bad_value(key, value);
                rta_addattr64(parms, sizeof(parms_buf), p->type, v);
            } else {
                uint32_t v;
                if (get_u32(&v, value, 0))
                    bad_value(key, value);
                rta_addattr32(parms, sizeof(parms_buf), p->type, v);
            }
            changed = true;
        }
        argc--;
        argv++;
    }

    if (!name_given)
        missarg("NAME");
    // At least one threshold, gc_int or parameter must be given; a name and a device alone are
    // rejected.
    if (!changed) {
        fprintf(stderr, "Not enough information: changeable attributes required.\n");
        exit(-1);
    }
    // The payload is present whenever any NDTPA entry was added, including only the device index.
    // It is copied in as the body of NDTA_PARMS.
    if (RTA_PAYLOAD(parms) > 0)
        addattr_l(&req.n, sizeof(req), NDTA_PARMS, RTA_DATA(parms), (int)RTA_PAYLOAD(parms));

    if (rtnl_talk(&rth, &req.n, nullptr, 0) < 0)
        exit(2);
    return 0;
}

// An attribute is used only when its payload holds the whole value.
const rtattr *holding(const rtattr *rta, size_t size) {
    // Absent or too-short attributes become null, so every printer below simply skips them.
    return rta && RTA_PAYLOAD(rta) >= size ? rta : nullptr;
}

// Local time of the moment age milliseconds ago, or "(error)".
std::string age_time(uint64_t age_ms) {
    // A zero age is shown as "(error)" rather than as the current time.
    if (age_ms == 0)
        return "(error)";
    timeval now{};
    if (gettimeofday(&now, nullptr) < 0) {
        perror("gettimeofday");
        return "(error)";
    }
    // For example, now = 1000 s 500000 us gives 1000500 ms, and an age of 2500 gives 998000 ms, so
    // secs is 998.
    const long long then_ms = (long long)now.tv_sec * 1000 + now.tv_usec / 1000 - (long long)age_ms;
    time_t secs = (time_t)(then_ms / 1000);
    struct tm tm {};
    char buf[64];
    // "(error)" is also returned when the time cannot be converted or the text does not fit in
    // buf.
    if (!localtime_r(&secs, &tm) || strftime(buf, sizeof(buf), "%Y-%m-%d %T", &tm) == 0)
        return "(error)";
    return buf;
}

// Unknown families appear as "(N)" in text and as the plain integer under "family" in JSON.
void print_family(int family) {
    const char *word = family == AF_DECnet  ? "dnet"
                       : family == AF_INET6 ? "inet6"
                       : family == AF_INET  ? "inet"
                                            : nullptr;
    if (word) {
        print_string(OUT_ANY, "family", "%s ", word);
    } else {
        print_int(OUT_TEXT, nullptr, "(%d) ", family);
        print_int(OUT_JSON, "family", nullptr, family);
    }
}

void print_sl() {
    // The separator goes to text output only, so JSON records are unaffected.
    print_string(OUT_TEXT, nullptr, "%s", _SL_);
}

void print_indent(const char *spaces) {
    print_string(OUT_TEXT, nullptr, "%s", spaces);
}

void print_config(const rtattr *rta) {
    ndt_config c;
    // Copied out because the attribute data need not be aligned for ndt_config; the caller has
    // already checked its length with holding.
    memcpy(&c, RTA_DATA(rta), sizeof(c));
    print_indent("    ");
    print_string(OUT_TEXT, nullptr, "%s", "config ");
    open_json_object("config");
    print_uint(OUT_ANY, "key_len", "key_len %u ", c.ndtc_key_len);
    print_uint(OUT_ANY, "entry_size", "entry_size %u ", c.ndtc_entry_size);
    print_uint(OUT_ANY, "entries", "entries %u ", c.ndtc_entries);
    print_sl();
    print_indent("        ");
    print_string(OUT_ANY, "last_flush", "last_flush %s ", age_time(c.ndtc_last_flush).c_str());
    print_string(OUT_ANY, "last_rand", "last_rand %s ", age_time(c.ndtc_last_rand).c_str());
    print_sl();
    print_indent("        ");
    print_uint(OUT_ANY, "hash_rnd", "hash_rnd %u ", c.ndtc_hash_rnd);
    // Text shows the mask as eight hex digits, while JSON gets the plain number.
    print_uint(OUT_TEXT, nullptr, "hash_mask %08x ", c.ndtc_hash_mask);
    print_uint(OUT_JSON, "hash_mask", nullptr, c.ndtc_hash_mask);
    print_uint(OUT_ANY, "hash_chain_gc", "hash_chain_gc %u ", c.ndtc_hash_chain_gc);
    print_uint(OUT_ANY, "proxy_qlen", "proxy_qlen %u ", c.ndtc_proxy_qlen);
    print_sl();
    close_json_object();
}

// Prints nothing unless the attribute holds a full 32-bit value.
void print_u32_attr(rtattr *tb[], int type, const char *key, const char *fmt) {
    if (const rtattr *a = holding(tb[type], sizeof(uint32_t)))
        print_uint(OUT_ANY, key, fmt, rta_getattr_u32(a));
}

void print_u64_attr(rtattr *tb[], int type, const char *key, const char *fmt) {
    if (const rtattr *a = holding(tb[type], sizeof(uint64_t)))
        print_lluint(OUT_ANY, key, fmt, rta_getattr_u64(a));
}

void print_parms(rtattr *tpb[]) {
    // A device line appears only for sets that carry an interface index, and the table's own set
    // has none.
    if (const rtattr *a = holding(tpb[NDTPA_IFINDEX], sizeof(uint32_t))) {
        print_indent("    ");
        print_color_string(OUT_ANY, CLR_IFNAME, "dev", "dev %s ",
                           ll_index_to_name(rta_getattr_u32(a)));
        print_sl();
    }
    print_indent("    ");
    print_u32_attr(tpb, NDTPA_REFCNT, "refcnt", "refcnt %u ");
    print_u64_attr(tpb, NDTPA_REACHABLE_TIME, "reachable", "reachable %llu ");
    print_u64_attr(tpb, NDTPA_BASE_REACHABLE_TIME, "base_reachable", "base_reachable %llu ");
    print_u64_attr(tpb, NDTPA_RETRANS_TIME, "retrans", "retrans %llu ");
    print_sl();
    print_indent("    ");
    print_u64_attr(tpb, NDTPA_GC_STALETIME, "gc_stale", "gc_stale %llu ");
    print_u64_attr(tpb, NDTPA_DELAY_PROBE_TIME, "delay_probe", "delay_probe %llu ");
    print_u32_attr(tpb, NDTPA_QUEUE_LEN, "queue", "queue %u ");
    print_sl();
    print_indent("    ");
    print_u32_attr(tpb, NDTPA_APP_PROBES, "app_probes", "app_probes %u ");
    print_u32_attr(tpb, NDTPA_UCAST_PROBES, "ucast_probes", "ucast_probes %u ");
    print_u32_attr(tpb, NDTPA_MCAST_PROBES, "mcast_probes", "mcast_probes %u ");
    print_sl();
    print_indent("    ");
    print_u64_attr(tpb, NDTPA_ANYCAST_DELAY, "anycast_delay", "anycast_delay %llu ");
    print_u64_attr(tpb, NDTPA_PROXY_DELAY, "proxy_delay", "proxy_delay %llu ");
    print_u32_attr(tpb, NDTPA_PROXY_QLEN, "proxy_queue", "proxy_queue %u ");
    print_u64_attr(tpb, NDTPA_LOCKTIME, "locktime", "locktime %llu ");
    print_sl();
}

void print_stats(const rtattr *rta) {
    ndt_stats s;
    // Copied out because the attribute data need not be aligned for ndt_stats; print_ntable checks
    // its length first.
    memcpy(&s, RTA_DATA(rta), sizeof(s));
    print_indent("    ");
    print_string(OUT_TEXT, nullptr, "%s", "stats ");
    open_json_object("stats");
    print_lluint(OUT_ANY, "allocs", "allocs %llu ", s.ndts_allocs);
    print_lluint(OUT_ANY, "destroys", "destroys %llu ", s.ndts_destroys);
    print_lluint(OUT_ANY, "hash_grows", "hash_grows %llu ", s.ndts_hash_grows);
    print_sl();
    print_indent("        ");
    print_lluint(OUT_ANY, "res_failed", "res_failed %llu ", s.ndts_res_failed);
    print_lluint(OUT_ANY, "lookups", "lookups %llu ", s.ndts_lookups);
    print_lluint(OUT_ANY, "hits", "hits %llu ", s.ndts_hits);
    print_sl();
    print_indent("        ");
    print_lluint(OUT_ANY, "rcv_probes_mcast", "rcv_probes_mcast %llu ", s.ndts_rcv_probes_mcast);
    print_lluint(OUT_ANY, "rcv_probes_ucast", "rcv_probes_ucast %llu ", s.ndts_rcv_probes_ucast);
    print_sl();
    print_indent("        ");
    print_lluint(OUT_ANY, "periodic_gc_runs", "periodic_gc_runs %llu ", s.ndts_periodic_gc_runs);
    print_lluint(OUT_ANY, "forced_gc_runs", "forced_gc_runs %llu ", s.ndts_forced_gc_runs);
    print_sl();
    close_json_object();
}

} // namespace

void znntable_reset_filter(int family) {
    // Value-initializing clears index to 0 and name to empty, which both mean any.
    filter = ntable_filter_rec{};
    filter.family = family;
}

int print_ntable(const sockaddr_nl *who, nlmsghdr *n, void *arg) {
    (void)who;
    // fp is used only to finish the record with end_record.
    FILE *fp = arg ? (FILE *)arg : stdout;
    // Other message types are reported and skipped with 0, so the dump continues.
    if (n->nlmsg_type != RTM_NEWNEIGHTBL) {
        fprintf(stderr, "Not NEIGHTBL: %08x %08x %08x\n", n->nlmsg_len, n->nlmsg_type,
                n->nlmsg_flags);
        return 0;
    }
    // len is the size of the attribute area after the ndtmsg header.
    int len = (int)n->nlmsg_len - (int)NLMSG_LENGTH(sizeof(ndtmsg));
    if (len < 0) {
        fprintf(stderr, "BUG: wrong nlmsg len %d\n", len);
        return -1;
    }
    const auto *ndtm = (const ndtmsg *)NLMSG_DATA(n);
    // A filter family of 0 accepts every family.
    if (filter.family && filter.family != ndtm->ndtm_family)
        return 0;

    rtattr *tb[NDTA_MAX + 1];
    parse_rtattr(tb, NDTA_MAX, (rtattr *)((char *)ndtm + NLMSG_ALIGN(sizeof(ndtmsg))), len);

    if (!filter.name.empty()) {
        // Names are compared exactly, up to the first NUL or the end of the payload.
        if (!tb[NDTA_NAME] || rta_getattr_sv(tb[NDTA_NAME]) != filter.name)
            return 0;
    }
    rtattr *tpb[NDTPA_MAX + 1] = {};
    if (tb[NDTA_PARMS]) {
        parse_rtattr_nested(tpb, NDTPA_MAX, tb[NDTA_PARMS]);
        const rtattr *ifindex = holding(tpb[NDTPA_IFINDEX], sizeof(uint32_t));
        if (!ifindex) {
            // Index -1 keeps only sets without an interface index, and a positive index keeps only
            // the set of that device. For example, filter index 3 skips a set with index 5. A
            // message with no NDTA_PARMS is never dropped by the device selector.
            if (filter.index && filter.index != -1)
                return 0;
        } else if (filter.index && (uint32_t)filter.index != rta_getattr_u32(ifindex)) {
            return 0;
        }
    }

    open_json_object(nullptr);
    print_family(ndtm->ndtm_family);
    if (tb[NDTA_NAME])
        print_string(OUT_ANY, "name", "%s ", rta_getattr_str(tb[NDTA_NAME]));
    print_sl();

    const rtattr *t1 = holding(tb[NDTA_THRESH1], sizeof(uint32_t));
    const rtattr *t2 = holding(tb[NDTA_THRESH2], sizeof(uint32_t));
    const rtattr *t3 = holding(tb[NDTA_THRESH3], sizeof(uint32_t));
    const rtattr *gc = holding(tb[NDTA_GC_INTERVAL], sizeof(uint64_t));
    // The threshold line is printed only when at least one of these four values is present.
    if (t1 || t2 || t3 || gc) {
        print_indent("    ");
        print_u32_attr(tb, NDTA_THRESH1, "thresh1", "thresh1 %u ");
        print_u32_attr(tb, NDTA_THRESH2, "thresh2", "thresh2 %u ");
        print_u32_attr(tb, NDTA_THRESH3, "thresh3", "thresh3 %u ");
        print_u64_attr(tb, NDTA_GC_INTERVAL, "gc_int", "gc_int %llu ");
        print_sl();
    }
    // Config and stats appear only when statistics were requested, with the parameter set printed
    // between them.
    if (show_stats) {
        if (const rtattr *c = holding(tb[NDTA_CONFIG], sizeof(ndt_config)))
            print_config(c);
    }
    if (tb[NDTA_PARMS])
        print_parms(tpb);
    if (show_stats) {
        if (const rtattr *s = holding(tb[NDTA_STATS], sizeof(ndt_stats)))
            print_stats(s);
    }
    // The text newline ends the record, and close_json_object plus end_record finish it for both
    // output modes.
    print_string(OUT_TEXT, nullptr, "%s", "\n");
    close_json_object();
    end_record(fp);
    return 0;
}

// Parses "dev DEV", "dev none" and "name NAME" into the filter, then dumps every neighbour table
// through print_ntable. It exits with status 1 if the request or the dump fails.
int znntable_show(int argc, char **argv) {
    znntable_reset_filter(preferred_family);
    while (argc > 0) {
        if (strcmp(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            if (strcmp(*argv, "none") == 0) {
                // -1 selects only the sets that belong to no device.
                filter.index = -1;
            } else {
                filter.index = (int)ll_name_to_index(*argv);
                // An unknown device name is an error rather than a selector that matches nothing.
                if (!filter.index)
                    invarg("\"DEV\" is invalid", *argv);
            }
        } else if (strcmp(*argv, "name") == 0) {
            take_next_arg(argc, argv);
            filter.name = *argv;
        } else {
            invarg("unknown", *argv);
        }
        argc--;
        argv++;
    }

    if (rtnl_wilddump_request(&rth, preferred_family, RTM_GETNEIGHTBL) < 0) {
        perror("Cannot send dump request");
        exit(1);
    }
    // The JSON container is opened before the dump and closed after it, so each printed record
    // lands inside it.
    new_json_obj(json);
    if (rtnl_dump_filter(&rth, print_ntable, stdout) < 0) {
        fprintf(stderr, "Dump terminated\n");
        exit(1);
    }
    delete_json_obj();
    flush_stdout();
    return 0;
}

int do_znntable(int argc, char **argv) {
    // Loads the name map once, because both change and show translate between device names and
    // indexes.
    ll_init_map(&rth);
    if (argc > 0) {
        if (matches(*argv, "change") == 0 || matches(*argv, "chg") == 0)
            return ntable_modify(argc - 1, argv + 1);
        if (matches(*argv, "show") == 0 || matches(*argv, "lst") == 0 ||
            matches(*argv, "list") == 0)
            return znntable_show(argc - 1, argv + 1);
        if (matches(*argv, "help") == 0)
            ntable_usage();
        fprintf(stderr, "Command \"%s\" is unknown, try \"zn ntable help\".\n", *argv);
        exit(-1);
    }
    // With no words given, every table is shown.
    return znntable_show(0, nullptr);
}
