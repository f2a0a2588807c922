// "address add | change | replace | del": the address keywords and the
// RTM_NEWADDR/RTM_DELADDR request built from them.
#include "link/addr_modify.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>

#include "front/front.h"
#include "front/utils.h"
#include "link/addr_cmd.h"
#include "names/ll_map.h"
#include "names/rt_names.h"
#include "netlink/attr.h"
#include "netlink/netlink.h"

namespace {

// Value used for "forever" and as the default for both lifetimes; the defaults reach the kernel
// only if a lifetime word was given.
constexpr uint32_t INFINITY_LIFE_TIME = 0xFFFFFFFFu;

// Broadcast given as "+" (all host bits set) or "-" (all cleared).
constexpr int BRD_ONES = -1;
// Both markers are negative so brd_len cannot confuse them with a byte length; 0 means no
// broadcast was given.
constexpr int BRD_ZEROS = -2;

// Header and ifaddrmsg followed by attribute space; every addattr call here limits itself to
// sizeof(req).
struct addr_req {
    nlmsghdr n;
    ifaddrmsg ifa;
    char buf[256];
};

// "forever" maps to INFINITY_LIFE_TIME; any other word is read by get_u32 with base 0 and rejected
// through invarg when it does not parse.
uint32_t read_lifetime(const char *word, const char *what) {
    if (strcmp(word, "forever") == 0)
        return INFINITY_LIFE_TIME;
    uint32_t v;
    if (get_u32(&v, word, 0))
        invarg(what, word);
    return v;
}

// The first address parsed fixes the family when none was preset, and later addresses are parsed
// in that family.
void family_from(ifaddrmsg &ifa, const net_prefix &p) {
    if (ifa.ifa_family == AF_UNSPEC)
        ifa.ifa_family = (unsigned char)p.family;
}

bool is_multicast(int family, const net_prefix &p) {
    const auto *b = (const unsigned char *)p.data;
    if (family == AF_INET6)
        return p.byte_len >= 1 && b[0] == 0xff;
    if (family == AF_INET)
        return p.byte_len >= 4 && (b[0] & 0xf0) == 0xe0;
    return false;
}

// Host bits of an IPv4 address set ("+") or cleared ("-") below the prefix length.
uint32_t ipv4_broadcast(uint32_t addr_be, int prefixlen, int mode) {
    uint32_t host = prefixlen >= 32 ? 0 : (uint32_t)((1ull << (32 - prefixlen)) - 1);
    uint32_t a = ntohl(addr_be);
    a = mode == BRD_ONES ? (a | host) : (a & ~host);
    return htonl(a);
}

} // namespace

// Every keyword appends its attribute to req as soon as it is read; checks that depend on several
// words run after the loop. It returns -1 on bad input and -2 when the kernel rejects the request.
int znaddr_modify(int cmd, int flags, int argc, char **argv) {
    addr_req req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    req.n.nlmsg_flags = (uint16_t)(NLM_F_REQUEST | flags);
    req.n.nlmsg_type = (uint16_t)cmd;
    req.ifa.ifa_family = (unsigned char)preferred_family;

    const char *dev = nullptr;
    const char *label = nullptr;
    const char *local_word = nullptr;
    const char *valid_word = nullptr;
    const char *preferred_word = nullptr;
    const char *metric_word = nullptr;
    net_prefix lcl{}, peer{};
    bool have_local = false, have_peer = false, have_anycast = false, scoped = false;
    int brd_len = 0;
    uint32_t valid_lft = INFINITY_LIFE_TIME, preferred_lft = INFINITY_LIFE_TIME;
    uint32_t ifa_flags = 0;

    while (argc > 0) {
        const char *w = *argv;
        if (strcmp(w, "peer") == 0 || strcmp(w, "remote") == 0) {
            take_next_arg(argc, argv);
            if (have_peer)
                duparg("peer", *argv);
            get_prefix(&peer, *argv, req.ifa.ifa_family);
            have_peer = true;
            family_from(req.ifa, peer);
            addattr_l(&req.n, sizeof(req), IFA_ADDRESS, peer.data, peer.byte_len);
            // A peer's prefix length takes precedence; the local prefix fills ifa_prefixlen only
            // while it is still 0.
            req.ifa.ifa_prefixlen = (unsigned char)peer.bit_len;
        } else if (matches(w, "broadcast") == 0 || strcmp(w, "brd") == 0) {
            take_next_arg(argc, argv);
            if (brd_len)
                duparg("broadcast", *argv);
            if (strcmp(*argv, "+") == 0) {
                brd_len = BRD_ONES;
            } else if (strcmp(*argv, "-") == 0) {
                brd_len = BRD_ZEROS;
            } else {
                net_prefix brd;
                get_addr(&brd, *argv, req.ifa.ifa_family);
                family_from(req.ifa, brd);
                addattr_l(&req.n, sizeof(req), IFA_BROADCAST, brd.data, brd.byte_len);
                // A zero-length keyword address ("any") still counts as given.
                brd_len = brd.byte_len ? brd.byte_len : 1;
            }
        } else if (strcmp(w, "anycast") == 0) {
            take_next_arg(argc, argv);
            if (have_anycast)
                duparg("anycast", *argv);
            net_prefix any;
            get_addr(&any, *argv, req.ifa.ifa_family);
            family_from(req.ifa, any);
            addattr_l(&req.n, sizeof(req), IFA_ANYCAST, any.data, any.byte_len);
            have_anycast = true;
        } else if (strcmp(w, "scope") == 0) {
            take_next_arg(argc, argv);
            uint32_t scope;
            if (rtnl_rtscope_a2n(&scope, *argv))
                invarg("invalid scope value.", *argv);
            req.ifa.ifa_scope = (unsigned char)scope;
            scoped = true;
        } else if (strcmp(w, "dev") == 0) {
            take_next_arg(argc, argv);
            dev = *argv;
        } else if (strcmp(w, "label") == 0) {
            take_next_arg(argc, argv);
            label = *argv;
            // The label is sent with its terminating NUL (strlen + 1).
            addattr_l(&req.n, sizeof(req), IFA_LABEL, label, (int)strlen(label) + 1);
        } else if (matches(w, "valid_lft") == 0) {
            take_next_arg(argc, argv);
            if (valid_word)
                duparg("valid_lft", *argv);
            valid_word = *argv;
            valid_lft = read_lifetime(*argv, "valid_lft value");
        } else if (matches(w, "preferred_lft") == 0) {
            take_next_arg(argc, argv);
            if (preferred_word)
                duparg("preferred_lft", *argv);
            preferred_word = *argv;
            preferred_lft = read_lifetime(*argv, "preferred_lft value");
        } else if (strcmp(w, "home") == 0) {
            ifa_flags |= IFA_F_HOMEADDRESS;
        } else if (strcmp(w, "nodad") == 0) {
            ifa_flags |= IFA_F_NODAD;
        } else if (strcmp(w, "mngtmpaddr") == 0) {
            ifa_flags |= IFA_F_MANAGETEMPADDR;
        } else if (strcmp(w, "noprefixroute") == 0) {
            ifa_flags |= IFA_F_NOPREFIXROUTE;
        } else if (strcmp(w, "autojoin") == 0) {
            ifa_flags |= IFA_F_MCAUTOJOIN;
        } else if (strcmp(w, "metric") == 0) {
            // Metric of the prefix route the kernel adds for the address.
            take_next_arg(argc, argv);
            if (metric_word)
                duparg("metric", *argv);
            uint32_t metric;
            if (get_u32(&metric, *argv, 0))
                invarg("\"metric\" value is invalid", *argv);
            metric_word = *argv;
            addattr32(&req.n, sizeof(req), IFA_RT_PRIORITY, metric);
        } else {
            // Any word not listed above is the local address, with "local" optional before it; a
            // second one is reported as a duplicate.
            if (strcmp(w, "local") == 0)
                take_next_arg(argc, argv);
            if (matches(*argv, "help") == 0)
                znaddr_usage();
            if (have_local)
                duparg2("local", *argv);
            local_word = *argv;
            get_prefix(&lcl, *argv, req.ifa.ifa_family);
            have_local = true;
            family_from(req.ifa, lcl);
            addattr_l(&req.n, sizeof(req), IFA_LOCAL, lcl.data, lcl.byte_len);
        }
        argc--;
        argv++;
    }

    // The header's flags field has 8 bits; newer flags travel in IFA_FLAGS.
    if (ifa_flags <= 0xff)
        req.ifa.ifa_flags = (unsigned char)ifa_flags;
    else
        addattr32(&req.n, sizeof(req), IFA_FLAGS, ifa_flags);

    // dev is checked only after parsing, so every keyword has been validated first.
    if (!dev) {
        fprintf(stderr, "Not enough information: \"dev\" argument is required.\n");
        return -1;
    }
    if (label && matches(dev, label) != 0) {
        fprintf(stderr, "\"dev\" (%s) must match \"label\" (%s).\n", dev, label);
        return -1;
    }

    if (have_local && !have_peer) {
        if (cmd == RTM_DELADDR && lcl.family == AF_INET && !(lcl.flags & NET_PREFIX_LEN_GIVEN)) {
            // Without IFA_ADDRESS the kernel deletes the first address with this local
            // part, whatever its prefix length.
            fprintf(stderr,
                    "Warning: Executing wildcard deletion to stay compatible with old scripts.\n"
                    "         Explicitly specify the prefix length (%s/%d) to avoid this "
                    "warning.\n"
                    "         This special behaviour is likely to disappear in further "
                    "releases,\n"
                    "         fix your scripts!\n",
                    local_word, lcl.byte_len * 8);
        } else {
            // Without a peer, IFA_ADDRESS repeats the local address, and peer takes its value so
            // the broadcast below is computed from the local address.
            peer = lcl;
            addattr_l(&req.n, sizeof(req), IFA_ADDRESS, lcl.data, lcl.byte_len);
        }
    }
    if (req.ifa.ifa_prefixlen == 0 && lcl.bit_len > 0)
        req.ifa.ifa_prefixlen = (unsigned char)lcl.bit_len;

    // The "+"/"-" forms apply only to IPv4 and are ignored on deletion.
    if (brd_len < 0 && cmd != RTM_DELADDR) {
        if (req.ifa.ifa_family != AF_INET) {
            fprintf(stderr, "Broadcast can be set only for IPv4 addresses\n");
            return -1;
        }
        // /31 and /32 have no host part to fill in.
        if (req.ifa.ifa_prefixlen <= 30) {
            // peer.data[0] is the first 32-bit word of the address, already in network order, as
            // ipv4_broadcast expects.
            uint32_t brd = ipv4_broadcast(peer.data[0], req.ifa.ifa_prefixlen, brd_len);
            addattr_l(&req.n, sizeof(req), IFA_BROADCAST, &brd, 4);
        }
    }

    // Without "scope", a 127.x.x.x local address gets host scope and anything else universe;
    // deletion leaves the scope at 0.
    if (!scoped && cmd != RTM_DELADDR) {
        const auto *b = (const unsigned char *)lcl.data;
        if (have_local && req.ifa.ifa_family == AF_INET && lcl.byte_len >= 4 && b[0] == 127)
            req.ifa.ifa_scope = RT_SCOPE_HOST;
        else
            req.ifa.ifa_scope = RT_SCOPE_UNIVERSE;
    }

    // A device index of 0 means the name was not found.
    req.ifa.ifa_index = ll_name_to_index(dev);
    if (req.ifa.ifa_index == 0) {
        fprintf(stderr, "Cannot find device \"%s\"\n", dev);
        return -1;
    }

    // Example: valid_lft 0 is rejected, and preferred_lft 100 with valid_lft 50 is rejected; a
    // lone "preferred_lft 100" fails because valid_lft stays at INFINITY_LIFE_TIME only if it is
    // greater.
    if (valid_word || preferred_word) {
        if (valid_lft == 0) {
            fprintf(stderr, "valid_lft is zero\n");
            return -1;
        }
        if (valid_lft < preferred_lft) {
            fprintf(stderr, "preferred_lft is greater than valid_lft\n");
            return -1;
        }
        ifa_cacheinfo ci{};
        ci.ifa_prefered = preferred_lft;
        ci.ifa_valid = valid_lft;
        addattr_l(&req.n, sizeof(req), IFA_CACHEINFO, &ci, sizeof(ci));
    }

    // autojoin is accepted only with a local multicast address, as tested by is_multicast.
    if ((ifa_flags & IFA_F_MCAUTOJOIN) && !(have_local && is_multicast(req.ifa.ifa_family, lcl))) {
        fprintf(stderr, "autojoin needs multicast address\n");
        return -1;
    }

    // No reply buffer is passed, so only success or failure comes back; failure returns -2.
    if (rtnl_talk(&rth, &req.n, nullptr, 0) < 0)
        return -2;
    return 0;
}
