// The route object: command dispatch, route changes (add, change, replace, prepend,
// append, test, delete) with their metrics, nexthops and encapsulations, and "get".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/rtnetlink.h>
#include <vector>

#include "front/front.h"
#include "front/utils.h"
#include "names/ll_map.h"
#include "names/rt_names.h"
#include "netlink/attr.h"
#include "netns/vrf_query.h"
#include "output/json_print.h"
#include "route/lwtunnel.h"
#include "route/route.h"

namespace {

// Attribute space after the rtmsg in one request; together with the headers it makes up REQ_SIZE,
// the limit passed to every addattr call below.
constexpr int REQ_ATTR_ROOM = 1024;
// Capacity of the scratch buffer that gathers RTAX_* metrics, its header included, before they
// become one RTA_METRICS attribute.
constexpr int METRICS_ROOM = 256;
// Capacity of the RTA_MULTIPATH scratch buffer and of each nexthop's attribute scratch; every
// nexthop size check compares against it.
constexpr int NEXTHOP_ROOM = 1024;
// Capacity of the scratch buffer that lwt_parse_encap fills for one encap clause.
constexpr int ENCAP_ROOM = 1024;
// Big enough for any single rtnetlink message the kernel answers a lookup with.
constexpr size_t GET_ANSWER_ROOM = 32768;

// The request is one contiguous block: netlink header, then rtmsg, then free attribute room.
// Attributes appended at nlmsg_len therefore land in buf.
struct route_req {
    nlmsghdr n;
    rtmsg r;
    char buf[REQ_ATTR_ROOM];
};
constexpr int REQ_SIZE = (int)sizeof(route_req);

// A side buffer holding one attribute whose rta_len counts what is used.
template <size_t N> struct attr_buf {
    // Aligned as rtattr so that the start of the buffer can be used as an attribute header.
    alignas(rtattr) char bytes[N];
    rtattr *rta() { return (rtattr *)bytes; }
    // Zeroes the buffer and writes an empty header with rta_len = RTA_LENGTH(0) = 4. Callers test
    // rta_len > RTA_LENGTH(0) to see whether anything was added, and later copy only the payload,
    // so the type given here is never sent.
    void start(int type) {
        memset(bytes, 0, sizeof(bytes));
        rta()->rta_type = (unsigned short)type;
        rta()->rta_len = RTA_LENGTH(0);
    }
};

// "via [FAMILY] ADDRESS": a gateway of the route's family, or RTA_VIA for another.
struct via_addr {
    // The parsed address; its family may differ from the route's family.
    net_prefix addr{};
    // True when the address family differs from the route's family, which selects RTA_VIA instead
    // of RTA_GATEWAY.
    bool foreign = false;
};

// An optional family word comes first; without one, the route's family is used. When the route has
// no family yet, it takes the address's family, so the first via decides the family and is never
// foreign. Example: an IPv4 route with "via inet6 fe80::1" gives foreign = true.
via_addr parse_via(int &argc, char **&argv, int *family) {
    via_addr v;
    int fam = read_family(*argv);
    if (fam == AF_UNSPEC)
        fam = *family;
    else
        take_next_arg(argc, argv);
    get_addr(&v.addr, *argv, fam);
    if (*family == AF_UNSPEC)
        *family = v.addr.family;
    v.foreign = v.addr.family != *family;
    return v;
}

// The RTA_VIA payload is the family as a kernel sa_family value followed by the raw address bytes;
// an IPv6 address gives 2 + 16 = 18 bytes.
std::vector<char> via_bytes(const via_addr &v) {
    std::vector<char> b(sizeof(__kernel_sa_family_t) + v.addr.byte_len);
    __kernel_sa_family_t fam = v.addr.family;
    memcpy(b.data(), &fam, sizeof(fam));
    memcpy(b.data() + sizeof(fam), v.addr.data, v.addr.byte_len);
    return b;
}

// Fills in the family from the first address when none was chosen.
void family_fill(rtmsg *r, const net_prefix &p) {
    // Later addresses keep the family set by whichever address filled it first.
    if (r->rtm_family == AF_UNSPEC)
        r->rtm_family = (unsigned char)p.family;
}

// One metric keyword: whether the whole word must match, the RTAX_* index it sets, and the message
// invarg prints for a bad value.
struct metric_word {
    const char *word;
    bool exact;
    int metric;
    const char *error;
};
// In the order the keywords are tested; rto_min, features, quickack and the time
// metrics have their own branches.
constexpr metric_word plain_metrics[] = {
    {"mtu", true, RTAX_MTU, "\"mtu\" value is invalid\n"},
    {"hoplimit", true, RTAX_HOPLIMIT, "\"hoplimit\" value is invalid\n"},
    {"advmss", true, RTAX_ADVMSS, "\"mss\" value is invalid\n"},
    {"reordering", false, RTAX_REORDERING, "\"reordering\" value is invalid\n"},
};
// Window metrics are tested after the rtt and rto_min branches. Any value get_unsigned accepts is
// sent, with no upper bound.
constexpr metric_word window_metrics[] = {
    {"window", false, RTAX_WINDOW, "\"window\" value is invalid\n"},
    {"cwnd", false, RTAX_CWND, "\"cwnd\" value is invalid\n"},
    {"initcwnd", false, RTAX_INITCWND, "\"initcwnd\" value is invalid\n"},
    {"initrwnd", false, RTAX_INITRWND, "\"initrwnd\" value is invalid\n"},
};

// Exact entries need strcmp equality; the others accept whatever matches() accepts for the
// keyword.
bool word_is(const char *arg, const metric_word &m) {
    return m.exact ? strcmp(arg, m.word) == 0 : matches(arg, m.word) == 0;
}

// Steps past an optional "lock" before a metric value, setting the metric's lock bit.
void take_lock(int &argc, char **&argv, unsigned *lock, int metric) {
    // The lock bit is 1 shifted by the metric index: mtu, RTAX_MTU 2, sets bit value 4. "mtu lock
    // 1400" sets the lock and then reads 1400.
    if (strcmp(*argv, "lock") == 0) {
        *lock |= 1u << metric;
        take_next_arg(argc, argv);
    }
}

// Parses the nexthop list (argv on the first "nexthop"); entries go into mp.
int parse_nexthops(int argc, char **argv, rtmsg *r, rtattr *mp) {
    // Each round handles one "nexthop" keyword and its options; a word that is not a known option
    // ends the entry and must be the next "nexthop". Syntax errors exit the process. A return of
    // -1 means an unknown device, or a list that does not fit when nl_request_overflow is set.
    while (argc > 0) {
        if (strcmp(*argv, "nexthop") != 0) {
            fprintf(stderr, "Error: \"nexthop\" or end of line is expected instead of \"%s\"\n",
                    *argv);
            exit(-1);
        }
        // The keyword must be followed by at least one word.
        if (argc <= 1) {
            fprintf(stderr, "Error: unexpected end of line after \"nexthop\"\n");
            exit(-1);
        }
        argc--;
        argv++;
        // Room for the entry header is checked like any attribute's.
        if ((int)RTA_ALIGN(mp->rta_len) + (int)sizeof(rtnexthop) > NEXTHOP_ROOM) {
            fprintf(stderr, "Error: the nexthops do not fit in %d bytes\n", NEXTHOP_ROOM);
            nl_request_overflow = true;
            return -1;
        }
        // The entry header starts at the aligned end of the multipath payload, and mp->rta_len
        // grows by the header at once, so the attribute copy below lands right after it.
        auto *rtnh = (rtnexthop *)((char *)mp + RTA_ALIGN(mp->rta_len));
        memset(rtnh, 0, sizeof(*rtnh));
        rtnh->rtnh_len = sizeof(*rtnh);
        mp->rta_len = (unsigned short)(RTA_ALIGN(mp->rta_len) + sizeof(*rtnh));

        // Attributes of this entry are built in a scratch area, then copied behind it.
        attr_buf<NEXTHOP_ROOM> nh;
        // Type 0, because only this scratch's payload is copied behind the entry, never its
        // header.
        nh.start(0);
        while (argc > 0) {
            if (strcmp(*argv, "via") == 0) {
                take_next_arg(argc, argv);
                // A via may set the route's family while it is still unspecified, and later words
                // are parsed in that family.
                int fam = r->rtm_family;
                via_addr v = parse_via(argc, argv, &fam);
                r->rtm_family = (unsigned char)fam;
                if (!v.foreign) {
                    rta_addattr_l(nh.rta(), NEXTHOP_ROOM, RTA_GATEWAY, v.addr.data,
                                  v.addr.byte_len);
                } else {
                    std::vector<char> b = via_bytes(v);
                    rta_addattr_l(nh.rta(), NEXTHOP_ROOM, RTA_VIA, b.data(), (int)b.size());
                }
            } else if (strcmp(*argv, "dev") == 0) {
                take_next_arg(argc, argv);
                // Resolved through the device map that znroute_modify builds before calling this
                // function.
                rtnh->rtnh_ifindex = (int)ll_name_to_index(*argv);
                if (!rtnh->rtnh_ifindex) {
                    fprintf(stderr, "Cannot find device \"%s\"\n", *argv);
                    return -1;
                }
            } else if (strcmp(*argv, "weight") == 0) {
                take_next_arg(argc, argv);
                unsigned w;
                // Weights 1 to 256 are stored one lower in rtnh_hops: weight 1 gives 0 and weight
                // 256 gives 255.
                if (get_unsigned(&w, *argv, 0) || w == 0 || w > 256)
                    invarg("\"weight\" is invalid\n", *argv);
                rtnh->rtnh_hops = (unsigned char)(w - 1);
            } else if (strcmp(*argv, "onlink") == 0) {
                // A per-nexthop flag, separate from the route-wide onlink set on rtmsg.
                rtnh->rtnh_flags |= RTNH_F_ONLINK;
            } else if (matches(*argv, "realms") == 0) {
                take_next_arg(argc, argv);
                uint32_t realm;
                if (get_rt_realms_or_raw(&realm, *argv))
                    invarg("\"realm\" value is invalid\n", *argv);
                rta_addattr32(nh.rta(), NEXTHOP_ROOM, RTA_FLOW, realm);
            } else if (strcmp(*argv, "encap") == 0) {
                attr_buf<ENCAP_ROOM> e;
                e.start(0);
                // lwt_parse_encap consumes the encap words itself. Its scratch header is dropped,
                // and only the attributes inside it are appended to this entry.
                lwt_parse_encap(e.rta(), ENCAP_ROOM, &argc, &argv);
                int elen = (int)e.rta()->rta_len - (int)RTA_LENGTH(0);
                if (elen > 0) {
                    // Room for the copy is checked against the aligned end of the entry's scratch.
                    if ((int)RTA_ALIGN(nh.rta()->rta_len) + elen > NEXTHOP_ROOM) {
                        fprintf(stderr, "Error: the nexthops do not fit in %d bytes\n",
                                NEXTHOP_ROOM);
                        nl_request_overflow = true;
                        return -1;
                    }
                    memcpy((char *)nh.rta() + RTA_ALIGN(nh.rta()->rta_len), RTA_DATA(e.rta()),
                           elen);
                    nh.rta()->rta_len = (unsigned short)(RTA_ALIGN(nh.rta()->rta_len) + elen);
                }
            } else if (strcmp(*argv, "as") == 0) {
                take_next_arg(argc, argv);
                if (strcmp(*argv, "to") == 0)
                    take_next_arg(argc, argv);
                net_prefix addr{};
                // Parsed in the route's family, which may still be AF_UNSPEC at this point.
                get_addr(&addr, *argv, r->rtm_family);
                rta_addattr_l(nh.rta(), NEXTHOP_ROOM, RTA_NEWDST, addr.data, addr.byte_len);
            } else {
                // The unknown word is not consumed; the outer loop checks that it is "nexthop".
                break;
            }
            argc--;
            argv++;
        }
        // The attributes gathered for this entry, without the scratch header. Copying them grows
        // both the multipath attribute and this entry's rtnh_len by alen, so rtnh_len ends as the
        // header size plus alen.
        int alen = (int)nh.rta()->rta_len - (int)RTA_LENGTH(0);
        if (alen > 0) {
            if ((int)mp->rta_len + alen > NEXTHOP_ROOM) {
                fprintf(stderr, "Error: the nexthops do not fit in %d bytes\n", NEXTHOP_ROOM);
                nl_request_overflow = true;
                return -1;
            }
            memcpy((char *)mp + mp->rta_len, RTA_DATA(nh.rta()), alen);
            mp->rta_len = (unsigned short)(mp->rta_len + alen);
            rtnh->rtnh_len = (unsigned short)(rtnh->rtnh_len + alen);
        }
        // A set overflow flag stops the list after this entry, even when this entry's own checks
        // passed.
        if (nl_request_overflow)
            return -1;
    }
    return 0;
}

// Builds one route request. The header gets defaults, each argument word becomes a field or an
// attribute, and metrics and nexthops are gathered in side buffers and appended after the loop.
// Unset family, table, scope and type are then filled in before sending. Returns 0; -1 for a bad
// device or an overflowing request; -2 when the kernel refuses. Bad words exit through invarg or
// the usage text.
int znroute_modify(int cmd, unsigned flags, int argc, char **argv) {
    route_req req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.n.nlmsg_flags = (uint16_t)(NLM_F_REQUEST | flags);
    req.n.nlmsg_type = (uint16_t)cmd;
    req.r.rtm_family = (unsigned char)preferred_family;
    req.r.rtm_table = RT_TABLE_MAIN;
    // Additions start as boot-protocol, universe-scope unicast routes; a deletion leaves protocol
    // and type at 0 and uses scope NOWHERE.
    if (cmd != RTM_DELROUTE) {
        req.r.rtm_protocol = RTPROT_BOOT;
        req.r.rtm_scope = RT_SCOPE_UNIVERSE;
        req.r.rtm_type = RTN_UNICAST;
    } else {
        req.r.rtm_scope = RT_SCOPE_NOWHERE;
    }

    attr_buf<METRICS_ROOM> mx;
    mx.start(RTA_METRICS);
    attr_buf<NEXTHOP_ROOM> mp;
    mp.start(RTA_MULTIPATH);
    // One bit per metric index given with "lock"; sent as RTAX_LOCK inside the metrics.
    unsigned lock = 0;
    // Each flag records that the user gave the value, so the defaults filled in after the loop
    // leave that value alone.
    bool dst_ok = false, table_ok = false, scope_ok = false, type_ok = false, gw_ok = false;
    bool nhs_ok = false;
    const char *d = nullptr;
    // Where the nexthop list begins in argv, saved for parse_nexthops.
    char **nh_argv = nullptr;
    int nh_argc = 0;

    if (argc <= 0)
        znroute_usage();
    // The flag is global; clearing it here keeps an earlier request's overflow from failing this
    // one.
    nl_request_overflow = false;

    while (argc > 0) {
        if (strcmp(*argv, "src") == 0) {
            take_next_arg(argc, argv);
            net_prefix addr{};
            get_addr(&addr, *argv, req.r.rtm_family);
            family_fill(&req.r, addr);
            addattr_l(&req.n, REQ_SIZE, RTA_PREFSRC, addr.data, addr.byte_len);
        } else if (strcmp(*argv, "as") == 0) {
            take_next_arg(argc, argv);
            if (strcmp(*argv, "to") == 0)
                take_next_arg(argc, argv);
            net_prefix addr{};
            get_addr(&addr, *argv, req.r.rtm_family);
            family_fill(&req.r, addr);
            addattr_l(&req.n, REQ_SIZE, RTA_NEWDST, addr.data, addr.byte_len);
        } else if (strcmp(*argv, "via") == 0) {
            // A second plain via is refused; more than one gateway needs the nexthop form.
            if (gw_ok)
                invarg("use nexthop syntax to specify multiple via\n", *argv);
            gw_ok = true;
            take_next_arg(argc, argv);
            int fam = req.r.rtm_family;
            via_addr v = parse_via(argc, argv, &fam);
            req.r.rtm_family = (unsigned char)fam;
            if (!v.foreign) {
                addattr_l(&req.n, REQ_SIZE, RTA_GATEWAY, v.addr.data, v.addr.byte_len);
            } else {
                // A gateway of another family goes out as RTA_VIA, which carries its own family.
                std::vector<char> b = via_bytes(v);
                addattr_l(&req.n, REQ_SIZE, RTA_VIA, b.data(), (int)b.size());
            }
        } else if (strcmp(*argv, "from") == 0) {
            take_next_arg(argc, argv);
            net_prefix addr{};
            get_prefix(&addr, *argv, req.r.rtm_family);
            family_fill(&req.r, addr);
            // An address with no bytes sends only the prefix length, with no RTA_SRC attribute.
            if (addr.byte_len)
                addattr_l(&req.n, REQ_SIZE, RTA_SRC, addr.data, addr.byte_len);
            req.r.rtm_src_len = (unsigned char)addr.bit_len;
        } else if (strcmp(*argv, "tos") == 0 || matches(*argv, "dsfield") == 0) {
            take_next_arg(argc, argv);
            uint32_t tos;
            if (rtnl_dsfield_a2n(&tos, *argv))
                invarg("\"tos\" value is invalid\n", *argv);
            req.r.rtm_tos = (unsigned char)tos;
        } else if (strcmp(*argv, "expires") == 0) {
            take_next_arg(argc, argv);
            uint32_t expires;
            if (get_u32(&expires, *argv, 0))
                invarg("\"expires\" value is invalid\n", *argv);
            addattr32(&req.n, REQ_SIZE, RTA_EXPIRES, expires);
        } else if (matches(*argv, "metric") == 0 || matches(*argv, "priority") == 0 ||
                   strcmp(*argv, "preference") == 0) {
            take_next_arg(argc, argv);
            uint32_t metric;
            if (get_u32(&metric, *argv, 0))
                invarg("\"metric\" value is invalid\n", *argv);
            addattr32(&req.n, REQ_SIZE, RTA_PRIORITY, metric);
        } else if (strcmp(*argv, "scope") == 0) {
            take_next_arg(argc, argv);
            uint32_t scope;
            if (rtnl_rtscope_a2n(&scope, *argv))
                invarg("invalid \"scope\" value\n", *argv);
            req.r.rtm_scope = (unsigned char)scope;
            scope_ok = true;
        } else if (word_is(*argv, plain_metrics[0]) || word_is(*argv, plain_metrics[1]) ||
                   word_is(*argv, plain_metrics[2]) || word_is(*argv, plain_metrics[3])) {
            // Finds the matched entry. The loop stops within the four entries because the test
            // above matched one of them.
            const metric_word *m = plain_metrics;
            while (!word_is(*argv, *m))
                m++;
            take_next_arg(argc, argv);
            take_lock(argc, argv, &lock, m->metric);
            unsigned val;
            // hoplimit is limited to 255; the other plain metrics take any unsigned value.
            if (get_unsigned(&val, *argv, 0) || (m->metric == RTAX_HOPLIMIT && val > 255))
                invarg(m->error, *argv);
            rta_addattr32(mx.rta(), METRICS_ROOM, m->metric, val);
        } else if (strcmp(*argv, "rtt") == 0) {
            take_next_arg(argc, argv);
            take_lock(argc, argv, &lock, RTAX_RTT);
            uint32_t rtt;
            int raw;
            if (get_time_rtt(&rtt, *argv, &raw))
                invarg("\"rtt\" value is invalid\n", *argv);
            // A raw value is sent as given; otherwise it is multiplied by 8, so 100 becomes 800.
            rta_addattr32(mx.rta(), METRICS_ROOM, RTAX_RTT, raw ? rtt : rtt * 8);
        } else if (strcmp(*argv, "rto_min") == 0) {
            take_next_arg(argc, argv);
            uint32_t rto;
            int raw;
            // rto_min is always locked and takes no "lock" word.
            lock |= 1u << RTAX_RTO_MIN;
            if (get_time_rtt(&rto, *argv, &raw))
                invarg("\"rto_min\" value is invalid\n", *argv);
            rta_addattr32(mx.rta(), METRICS_ROOM, RTAX_RTO_MIN, rto);
        } else if (word_is(*argv, window_metrics[0]) || word_is(*argv, window_metrics[1]) ||
                   word_is(*argv, window_metrics[2]) || word_is(*argv, window_metrics[3])) {
            const metric_word *m = window_metrics;
            while (!word_is(*argv, *m))
                m++;
            take_next_arg(argc, argv);
            take_lock(argc, argv, &lock, m->metric);
            unsigned val;
            if (get_unsigned(&val, *argv, 0))
                invarg(m->error, *argv);
            rta_addattr32(mx.rta(), METRICS_ROOM, m->metric, val);
        } else if (matches(*argv, "features") == 0) {
            take_next_arg(argc, argv);
            if (strcmp(*argv, "ecn") != 0)
                invarg("\"features\" value not valid\n", *argv);
            rta_addattr32(mx.rta(), METRICS_ROOM, RTAX_FEATURES, RTAX_FEATURE_ECN);
        } else if (matches(*argv, "quickack") == 0) {
            take_next_arg(argc, argv);
            unsigned quickack;
            if (get_unsigned(&quickack, *argv, 0))
                invarg("\"quickack\" value is invalid\n", *argv);
            if (quickack != 0 && quickack != 1)
                invarg("\"quickack\" value should be 0 or 1\n", *argv);
            rta_addattr32(mx.rta(), METRICS_ROOM, RTAX_QUICKACK, quickack);
        } else if (matches(*argv, "congctl") == 0) {
            take_next_arg(argc, argv);
            take_lock(argc, argv, &lock, RTAX_CC_ALGO);
            // The name is sent without its terminating NUL.
            rta_addattr_l(mx.rta(), METRICS_ROOM, RTAX_CC_ALGO, *argv, (int)strlen(*argv));
        } else if (matches(*argv, "rttvar") == 0) {
            take_next_arg(argc, argv);
            take_lock(argc, argv, &lock, RTAX_RTTVAR);
            uint32_t win;
            int raw;
            if (get_time_rtt(&win, *argv, &raw))
                invarg("\"rttvar\" value is invalid\n", *argv);
            // Like rtt, but scaled by 4 when not raw: 100 becomes 400.
            rta_addattr32(mx.rta(), METRICS_ROOM, RTAX_RTTVAR, raw ? win : win * 4);
        } else if (matches(*argv, "ssthresh") == 0) {
            take_next_arg(argc, argv);
            take_lock(argc, argv, &lock, RTAX_SSTHRESH);
            unsigned win;
            if (get_unsigned(&win, *argv, 0))
                invarg("\"ssthresh\" value is invalid\n", *argv);
            rta_addattr32(mx.rta(), METRICS_ROOM, RTAX_SSTHRESH, win);
        } else if (matches(*argv, "realms") == 0) {
            take_next_arg(argc, argv);
            uint32_t realm;
            if (get_rt_realms_or_raw(&realm, *argv))
                invarg("\"realm\" value is invalid\n", *argv);
            addattr32(&req.n, REQ_SIZE, RTA_FLOW, realm);
        } else if (strcmp(*argv, "onlink") == 0) {
            req.r.rtm_flags |= RTNH_F_ONLINK;
        } else if (strcmp(*argv, "nexthop") == 0) {
            // Everything from the first "nexthop" on belongs to the nexthop list. That list is
            // parsed only after the loop, once the device map exists, so the position is saved
            // here and parsing of route words stops.
            nhs_ok = true;
            nh_argc = argc;
            nh_argv = argv;
            break;
        } else if (matches(*argv, "protocol") == 0) {
            take_next_arg(argc, argv);
            uint32_t prot;
            if (rtnl_rtprot_a2n(&prot, *argv))
                invarg("\"protocol\" value is invalid\n", *argv);
            req.r.rtm_protocol = (unsigned char)prot;
        } else if (matches(*argv, "table") == 0 || matches(*argv, "vrf") == 0) {
            // vrf is true when the word is not a "table" match. "vrf NAME" then takes its table
            // from znvrf_get_table, where 0 means no such VRF.
            const bool vrf = matches(*argv, "table") != 0;
            take_next_arg(argc, argv);
            uint32_t tid;
            if (vrf) {
                tid = znvrf_get_table(*argv);
                if (tid == 0)
                    invarg("Invalid VRF\n", *argv);
            } else if (rtnl_rttable_a2n(&tid, *argv)) {
                invarg("\"table\" value is invalid\n", *argv);
            }
            // Table ids up to 255 fit in rtm_table; larger ones, such as 1000, go in RTA_TABLE
            // with rtm_table left unspecified.
            if (tid < 256) {
                req.r.rtm_table = (unsigned char)tid;
            } else {
                req.r.rtm_table = RT_TABLE_UNSPEC;
                addattr32(&req.n, REQ_SIZE, RTA_TABLE, tid);
            }
            table_ok = true;
        } else if (strcmp(*argv, "dev") == 0 || strcmp(*argv, "oif") == 0) {
            take_next_arg(argc, argv);
            // Only remembered here; the name is resolved after the loop, when the device map is
            // built.
            d = *argv;
        } else if (matches(*argv, "pref") == 0) {
            take_next_arg(argc, argv);
            uint8_t pref;
            // The words map to the preference codes low 3, medium 0 and high 1; any other value
            // must parse as an 8-bit number.
            if (strcmp(*argv, "low") == 0)
                pref = 3;
            else if (strcmp(*argv, "medium") == 0)
                pref = 0;
            else if (strcmp(*argv, "high") == 0)
                pref = 1;
            else if (get_u8(&pref, *argv, 0))
                invarg("\"pref\" value is invalid\n", *argv);
            addattr8(&req.n, REQ_SIZE, RTA_PREF, pref);
        } else if (strcmp(*argv, "encap") == 0) {
            attr_buf<ENCAP_ROOM> e;
            e.start(0);
            // The encap attributes are appended raw at the top level of the request, without the
            // scratch header; nothing is added when the clause produced none.
            lwt_parse_encap(e.rta(), ENCAP_ROOM, &argc, &argv);
            int elen = (int)e.rta()->rta_len - (int)RTA_LENGTH(0);
            if (elen > 0)
                addraw_l(&req.n, REQ_SIZE, RTA_DATA(e.rta()), elen);
        } else if (strcmp(*argv, "ttl-propagate") == 0) {
            take_next_arg(argc, argv);
            uint8_t ttl_prop;
            if (matches(*argv, "enabled") == 0)
                ttl_prop = 1;
            else if (matches(*argv, "disabled") == 0)
                ttl_prop = 0;
            else
                invarg("\"ttl-propagate\" value is invalid\n", *argv);
            addattr8(&req.n, REQ_SIZE, RTA_TTL_PROPAGATE, ttl_prop);
        } else {
            if (strcmp(*argv, "to") == 0)
                take_next_arg(argc, argv);
            uint32_t type;
            if ((**argv < '0' || **argv > '9') && rtnl_rtntype_a2n(&type, *argv) == 0) {
                take_next_arg(argc, argv);
                req.r.rtm_type = (unsigned char)type;
                type_ok = true;
            }
            if (matches(*argv, "help") == 0)
                znroute_usage();
            // A second destination is refused.
            if (dst_ok)
                duparg2("to", *argv);
            net_prefix dst{};
            get_prefix(&dst, *argv, req.r.rtm_family);
            family_fill(&req.r, dst);
            req.r.rtm_dst_len = (unsigned char)dst.bit_len;
            dst_ok = true;
            // A prefix with no bytes sends only rtm_dst_len, with no RTA_DST attribute.
            if (dst.byte_len)
                addattr_l(&req.n, REQ_SIZE, RTA_DST, dst.data, dst.byte_len);
        }
        argc--;
        argv++;
    }

    // Every route change needs a destination; without one, the usage text is printed and the
    // process exits.
    if (!dst_ok)
        znroute_usage();

    // The device map is built only when a device name must be resolved.
    if (d) {
        ll_init_map(&rth);
        int idx = (int)ll_name_to_index(d);
        if (!idx) {
            fprintf(stderr, "Cannot find device \"%s\"\n", d);
            return -1;
        }
        addattr32(&req.n, REQ_SIZE, RTA_OIF, (uint32_t)idx);
    }

    // Metrics are sent only when at least one was added; the lock mask goes last, inside the same
    // nest.
    if (mx.rta()->rta_len > RTA_LENGTH(0)) {
        if (lock)
            rta_addattr32(mx.rta(), METRICS_ROOM, RTAX_LOCK, lock);
        addattr_l(&req.n, REQ_SIZE, RTA_METRICS, RTA_DATA(mx.rta()), RTA_PAYLOAD(mx.rta()));
    }

    if (nhs_ok) {
        ll_init_map(&rth);
        // A failure without overflow is an unknown device and ends here; an overflow falls through
        // to the shared handling below.
        if (parse_nexthops(nh_argc, nh_argv, &req.r, mp.rta()) < 0 && !nl_request_overflow)
            return -1;
        // The multipath attribute is appended only when at least one entry was built and nothing
        // overflowed.
        if (!nl_request_overflow && mp.rta()->rta_len > RTA_LENGTH(0))
            addattr_l(&req.n, REQ_SIZE, RTA_MULTIPATH, RTA_DATA(mp.rta()), RTA_PAYLOAD(mp.rta()));
    }

    // Whatever did not fit has been reported; a route without it must not be installed.
    if (nl_request_overflow) {
        // Cleared so that a later request in the same process starts clean; encap resources are
        // released on this path as well as after sending.
        nl_request_overflow = false;
        lwt_release_programs();
        fprintf(stderr, "Error: the route does not fit in one request; nothing was sent\n");
        return -1;
    }

    // With no family given and no address that set one, IPv4 is assumed.
    if (req.r.rtm_family == AF_UNSPEC)
        req.r.rtm_family = AF_INET;

    // Without a table word, local, broadcast, NAT and anycast routes go to the local table; the
    // others stay in main.
    if (!table_ok) {
        if (req.r.rtm_type == RTN_LOCAL || req.r.rtm_type == RTN_BROADCAST ||
            req.r.rtm_type == RTN_NAT || req.r.rtm_type == RTN_ANYCAST)
            req.r.rtm_table = RT_TABLE_LOCAL;
    }
    if (!scope_ok) {
        if (req.r.rtm_family == AF_INET6 || req.r.rtm_family == AF_MPLS) {
            req.r.rtm_scope = RT_SCOPE_UNIVERSE;
        } else if (req.r.rtm_type == RTN_LOCAL || req.r.rtm_type == RTN_NAT) {
            req.r.rtm_scope = RT_SCOPE_HOST;
        } else if (req.r.rtm_type == RTN_BROADCAST || req.r.rtm_type == RTN_MULTICAST ||
                   req.r.rtm_type == RTN_ANYCAST) {
            req.r.rtm_scope = RT_SCOPE_LINK;
        } else if (req.r.rtm_type == RTN_UNICAST || req.r.rtm_type == RTN_UNSPEC) {
            if (cmd == RTM_DELROUTE)
                req.r.rtm_scope = RT_SCOPE_NOWHERE;
            else if (!gw_ok && !nhs_ok)
                req.r.rtm_scope = RT_SCOPE_LINK;
        }
    }
    // MPLS routes need a type even for a deletion, where the type started at 0.
    if (!type_ok && req.r.rtm_family == AF_MPLS)
        req.r.rtm_type = RTN_UNICAST;

    // Encap resources are released whether or not the kernel accepted the route.
    int rc = rtnl_talk(&rth, &req.n, nullptr, 0);
    lwt_release_programs();
    return rc < 0 ? -2 : 0;
}

// Asks the kernel which route a packet would take and prints the answer. With "connected" and no
// "from", it asks again, using the first answer's preferred source as the source. Returns 0; -1
// for bad input or an unusable answer; -2 when the kernel refuses.
int znroute_get(int argc, char **argv) {
    route_req req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.n.nlmsg_type = RTM_GETROUTE;
    req.r.rtm_family = (unsigned char)preferred_family;
    const char *idev = nullptr;
    const char *odev = nullptr;
    bool connected = false, from_ok = false, fib_match = false;
    unsigned mark = 0;

    znroute_reset_filter(0);
    // Cache state is not tested, so print_route shows whatever the kernel answers.
    route_filter.cloned = 2;
    nl_request_overflow = false;

    if (argc <= 0) {
        fprintf(stderr, "need at least a destination address\n");
        return -1;
    }
    while (argc > 0) {
        if (strcmp(*argv, "tos") == 0 || matches(*argv, "dsfield") == 0) {
            take_next_arg(argc, argv);
            uint32_t tos;
            if (rtnl_dsfield_a2n(&tos, *argv))
                invarg("TOS value is invalid\n", *argv);
            req.r.rtm_tos = (unsigned char)tos;
        } else if (matches(*argv, "from") == 0) {
            take_next_arg(argc, argv);
            if (matches(*argv, "help") == 0)
                znroute_usage();
            net_prefix addr{};
            get_prefix(&addr, *argv, req.r.rtm_family);
            family_fill(&req.r, addr);
            if (addr.byte_len)
                addattr_l(&req.n, REQ_SIZE, RTA_SRC, addr.data, addr.byte_len);
            req.r.rtm_src_len = (unsigned char)addr.bit_len;
            from_ok = true;
        } else if (matches(*argv, "iif") == 0) {
            take_next_arg(argc, argv);
            idev = *argv;
        } else if (matches(*argv, "mark") == 0) {
            take_next_arg(argc, argv);
            if (get_unsigned(&mark, *argv, 0))
                invarg("invalid mark value", *argv);
        } else if (matches(*argv, "oif") == 0 || strcmp(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            odev = *argv;
        } else if (matches(*argv, "notify") == 0) {
            req.r.rtm_flags |= RTM_F_NOTIFY;
        } else if (matches(*argv, "connected") == 0) {
            connected = true;
        } else if (matches(*argv, "vrf") == 0) {
            // A VRF name is checked and then used as the output device.
            take_next_arg(argc, argv);
            if (!name_is_vrf(*argv))
                invarg("Invalid VRF\n", *argv);
            odev = *argv;
        } else if (matches(*argv, "uid") == 0) {
            take_next_arg(argc, argv);
            unsigned uid;
            if (get_unsigned(&uid, *argv, 0))
                invarg("invalid UID\n", *argv);
            addattr32(&req.n, REQ_SIZE, RTA_UID, uid);
        } else if (matches(*argv, "fibmatch") == 0) {
            fib_match = true;
        } else if (strcmp(*argv, "as") == 0) {
            take_next_arg(argc, argv);
            if (strcmp(*argv, "to") == 0)
                take_next_arg(argc, argv);
            net_prefix addr{};
            get_addr(&addr, *argv, req.r.rtm_family);
            family_fill(&req.r, addr);
            addattr_l(&req.n, REQ_SIZE, RTA_NEWDST, addr.data, addr.byte_len);
        } else {
            if (strcmp(*argv, "to") == 0)
                take_next_arg(argc, argv);
            if (matches(*argv, "help") == 0)
                znroute_usage();
            net_prefix addr{};
            get_prefix(&addr, *argv, req.r.rtm_family);
            family_fill(&req.r, addr);
            if (addr.byte_len)
                addattr_l(&req.n, REQ_SIZE, RTA_DST, addr.data, addr.byte_len);
            req.r.rtm_dst_len = (unsigned char)addr.bit_len;
        }
        argc--;
        argv++;
    }

    // The destination is checked through its length, so the loop must have read a prefix with a
    // nonzero length.
    if (req.r.rtm_dst_len == 0) {
        fprintf(stderr, "need at least a destination address\n");
        return -1;
    }
    if (idev || odev) {
        ll_init_map(&rth);
        if (idev) {
            int idx = (int)ll_name_to_index(idev);
            if (!idx) {
                fprintf(stderr, "Cannot find device \"%s\"\n", idev);
                return -1;
            }
            addattr32(&req.n, REQ_SIZE, RTA_IIF, (uint32_t)idx);
        }
        if (odev) {
            int idx = (int)ll_name_to_index(odev);
            if (!idx) {
                fprintf(stderr, "Cannot find device \"%s\"\n", odev);
                return -1;
            }
            addattr32(&req.n, REQ_SIZE, RTA_OIF, (uint32_t)idx);
        }
    }
    // A zero mark is not sent.
    if (mark)
        addattr32(&req.n, REQ_SIZE, RTA_MARK, mark);
    if (req.r.rtm_family == AF_UNSPEC)
        req.r.rtm_family = AF_INET;
    // Asks the kernel to report the table the route came from.
    req.r.rtm_flags |= RTM_F_LOOKUP_TABLE;
    // With fibmatch, the answer is the matching FIB entry rather than the resolved route.
    if (fib_match)
        req.r.rtm_flags |= RTM_F_FIB_MATCH;

    // Held as 64-bit words so that the buffer is aligned for the netlink header it is read as.
    std::vector<uint64_t> answer_buf(GET_ANSWER_ROOM / sizeof(uint64_t));
    auto *answer = (nlmsghdr *)answer_buf.data();
    if (rtnl_talk(&rth, &req.n, answer, GET_ANSWER_ROOM) < 0)
        return -2;

    // Device names for the printer.
    ll_init_map(&rth);
    new_json_obj(json);
    // Connected lookup: the first answer is printed, then edited in place into a new request and
    // sent again; the second answer is printed below.
    if (connected && !from_ok) {
        if (print_route(nullptr, answer, stdout) < 0) {
            fprintf(stderr, "An error :-)\n");
            delete_json_obj();
            return -1;
        }
        if (answer->nlmsg_type != RTM_NEWROUTE) {
            fprintf(stderr, "Not a route?\n");
            delete_json_obj();
            return -1;
        }
        int len = (int)answer->nlmsg_len - (int)NLMSG_LENGTH(sizeof(rtmsg));
        if (len < 0) {
            fprintf(stderr, "Wrong len %d\n", len);
            delete_json_obj();
            return -1;
        }
        auto *r = (rtmsg *)NLMSG_DATA(answer);
        rtattr *tb[RTA_MAX + 1];
        parse_rtattr(tb, RTA_MAX, RTM_RTA(r), len);
        if (tb[RTA_PREFSRC]) {
            tb[RTA_PREFSRC]->rta_type = RTA_SRC;
            // The preferred source becomes the request's source with a full-length prefix: 4 IPv4
            // bytes give a length of 32.
            r->rtm_src_len = (unsigned char)(8 * RTA_PAYLOAD(tb[RTA_PREFSRC]));
        } else if (!tb[RTA_SRC]) {
            fprintf(stderr, "Failed to connect the route\n");
            delete_json_obj();
            return -1;
        }
        // Attributes are disabled by giving them type 0. Gateway and via are always disabled; the
        // output and incoming devices are kept only when the user named them.
        if (!odev && tb[RTA_OIF])
            tb[RTA_OIF]->rta_type = 0;
        if (tb[RTA_GATEWAY])
            tb[RTA_GATEWAY]->rta_type = 0;
        if (tb[RTA_VIA])
            tb[RTA_VIA]->rta_type = 0;
        if (!idev && tb[RTA_IIF])
            tb[RTA_IIF]->rta_type = 0;
        // The answer becomes the request, and the second answer overwrites it in the same buffer.
        answer->nlmsg_flags = NLM_F_REQUEST;
        answer->nlmsg_type = RTM_GETROUTE;
        if (rtnl_talk(&rth, answer, answer, GET_ANSWER_ROOM) < 0) {
            delete_json_obj();
            return -2;
        }
    }
    int rc = print_route(nullptr, answer, stdout);
    delete_json_obj();
    if (rc < 0) {
        fprintf(stderr, "An error :-)\n");
        return -1;
    }
    return 0;
}

} // namespace

// Prints the syntax and exits the process with -1.
void znroute_usage() {
    fprintf(stderr,
            "Usage: zn route { list | flush } SELECTOR\n"
            "       zn route save SELECTOR\n"
            "       zn route restore\n"
            "       zn route showdump\n"
            "       zn route get [ ROUTE_GET_FLAGS ] ADDRESS\n"
            "                            [ from ADDRESS iif STRING ]\n"
            "                            [ oif STRING ] [ tos TOS ]\n"
            "                            [ mark NUMBER ] [ vrf NAME ]\n"
            "                            [ uid NUMBER ]\n"
            "       zn route { add | del | change | append | replace } ROUTE\n"
            "SELECTOR := [ root PREFIX ] [ match PREFIX ] [ exact PREFIX ]\n"
            "            [ table TABLE_ID ] [ vrf NAME ] [ proto RTPROTO ]\n"
            "            [ type TYPE ] [ scope SCOPE ]\n"
            "ROUTE := NODE_SPEC [ INFO_SPEC ]\n"
            "NODE_SPEC := [ TYPE ] PREFIX [ tos TOS ]\n"
            "             [ table TABLE_ID ] [ proto RTPROTO ]\n"
            "             [ scope SCOPE ] [ metric METRIC ]\n"
            "             [ ttl-propagate { enabled | disabled } ]\n"
            "INFO_SPEC := NH OPTIONS FLAGS [ nexthop NH ]...\n"
            "NH := [ encap ENCAPTYPE ENCAPHDR ] [ via [ FAMILY ] ADDRESS ]\n"
            "\t    [ dev STRING ] [ weight NUMBER ] NHFLAGS\n"
            "FAMILY := [ inet | inet6 | ipx | dnet | mpls | bridge | link ]\n"
            "OPTIONS := FLAGS [ mtu NUMBER ] [ advmss NUMBER ] [ as [ to ] ADDRESS ]\n"
            "           [ rtt TIME ] [ rttvar TIME ] [ reordering NUMBER ]\n"
            "           [ window NUMBER ] [ cwnd NUMBER ] [ initcwnd NUMBER ]\n"
            "           [ ssthresh NUMBER ] [ realms REALM ] [ src ADDRESS ]\n"
            "           [ rto_min TIME ] [ hoplimit NUMBER ] [ initrwnd NUMBER ]\n"
            "           [ features FEATURES ] [ quickack BOOL ] [ congctl NAME ]\n"
            "           [ pref PREF ] [ expires TIME ]\n"
            "TYPE := { unicast | local | broadcast | multicast | throw |\n"
            "          unreachable | prohibit | blackhole | nat }\n"
            "TABLE_ID := [ local | main | default | all | NUMBER ]\n"
            "SCOPE := [ host | link | global | NUMBER ]\n"
            "NHFLAGS := [ onlink | pervasive ]\n"
            "RTPROTO := [ kernel | boot | static | NUMBER ]\n"
            "PREF := [ low | medium | high ]\n"
            "TIME := NUMBER[s|ms]\n"
            "BOOL := [1|0]\n"
            "FEATURES := ecn\n"
            "ENCAPTYPE := [ mpls | ip | ip6 | seg6 | seg6local ]\n"
            "ENCAPHDR := [ MPLSLABEL | SEG6HDR ]\n"
            "SEG6HDR := [ mode SEGMODE ] segs ADDR1,ADDRi,ADDRn [hmac HMACKEYID] [cleanup]\n"
            "SEGMODE := [ encap | inline ]\n"
            "ROUTE_GET_FLAGS := [ fibmatch ]\n");
    exit(-1);
}

// With no arguments, the routes are listed. Commands are tested in this order and the first match
// wins. The route changes differ only in their netlink flags: add needs a new route, change
// replaces one that exists, replace creates or replaces, prepend and append create, and test is
// exclusive without create.
int do_znroute(int argc, char **argv) {
    if (argc < 1)
        return znroute_list_flush_or_save(0, nullptr, 0);
    if (matches(*argv, "add") == 0)
        return znroute_modify(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, argc - 1, argv + 1);
    if (matches(*argv, "change") == 0 || strcmp(*argv, "chg") == 0)
        return znroute_modify(RTM_NEWROUTE, NLM_F_REPLACE, argc - 1, argv + 1);
    if (matches(*argv, "replace") == 0)
        return znroute_modify(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE, argc - 1, argv + 1);
    if (matches(*argv, "prepend") == 0)
        return znroute_modify(RTM_NEWROUTE, NLM_F_CREATE, argc - 1, argv + 1);
    if (matches(*argv, "append") == 0)
        return znroute_modify(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_APPEND, argc - 1, argv + 1);
    if (matches(*argv, "test") == 0)
        return znroute_modify(RTM_NEWROUTE, NLM_F_EXCL, argc - 1, argv + 1);
    if (matches(*argv, "delete") == 0)
        return znroute_modify(RTM_DELROUTE, 0, argc - 1, argv + 1);
    if (matches(*argv, "list") == 0 || matches(*argv, "show") == 0 || matches(*argv, "lst") == 0)
        return znroute_list_flush_or_save(argc - 1, argv + 1, 0);
    if (matches(*argv, "get") == 0)
        return znroute_get(argc - 1, argv + 1);
    if (matches(*argv, "flush") == 0)
        return znroute_list_flush_or_save(argc - 1, argv + 1, 1);
    if (matches(*argv, "save") == 0)
        return znroute_list_flush_or_save(argc - 1, argv + 1, 2);
    if (matches(*argv, "restore") == 0)
        return znroute_restore();
    if (matches(*argv, "showdump") == 0)
        return znroute_showdump();
    if (matches(*argv, "help") == 0)
        znroute_usage();
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn route help\".\n", *argv);
    // An unknown command exits the process.
    exit(-1);
}
