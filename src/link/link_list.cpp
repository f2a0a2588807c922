// Listing of links and addresses: selector words, the stored dumps, the selection of
// links by their addresses, and the address printer.
#include "link/link_list.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <net/if.h>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <linux/if_addr.h>
#include <linux/if_link.h>

#include "front/front.h"
#include "link/addr_cmd.h"
#include "link/addr_flush.h"
#include "link/addr_save.h"
#include "link/link_print.h"
#include "names/ll_map.h"
#include "names/rt_names.h"
#include "netlink/attr.h"
#include "netns/vrf_query.h"
#include "output/json_print.h"

// The selectors of the current listing or flush. The parser, the link and address filters, the
// printers and the flush batch all read this one object, and znaddr_parse_filter or
// znaddr_reset_filter resets it before each use.
listing_filter link_addr_filter{};
// True only while znaddr_list_link runs. It lets list_filtered fetch one named link by itself, and
// it keeps the per-link statistics out of a link listing.
bool link_listing = false;

// Deleter of nlmsg_copy. store_nlmsg allocates the copies with malloc, so they are released with
// free.
void nlmsg_free::operator()(void *p) const {
    std::free(p);
}

namespace {

// Lifetime value that the kernel reports for "forever".
constexpr uint32_t INFINITY_LIFE_TIME = 0xFFFFFFFFu;

// One address flag word and its bit. The same table serves both parsing the selectors and printing
// the flags.
struct ifa_flag_name {
    const char *name;
    uint32_t value;
};
// Order matters. find_ifa_flag returns the first row whose name matches, and print_addr_flags
// clears each bit once its row has been handled. So "temporary" selects the secondary bit, but it
// is never printed from its own row.
constexpr std::array<ifa_flag_name, 13> ifa_flag_names = {{
    {"secondary", IFA_F_SECONDARY},
    {"temporary", IFA_F_SECONDARY},
    {"nodad", IFA_F_NODAD},
    {"optimistic", IFA_F_OPTIMISTIC},
    {"dadfailed", IFA_F_DADFAILED},
    {"home", IFA_F_HOMEADDRESS},
    {"deprecated", IFA_F_DEPRECATED},
    {"tentative", IFA_F_TENTATIVE},
    {"permanent", IFA_F_PERMANENT},
    {"mngtmpaddr", IFA_F_MANAGETEMPADDR},
    {"noprefixroute", IFA_F_NOPREFIXROUTE},
    {"autojoin", IFA_F_MCAUTOJOIN},
    {"stable-privacy", IFA_F_STABLE_PRIVACY},
}};

// Device word of the current listing; null when none was given.
const char *filter_dev = nullptr;

// Exact name match. It returns null for any other word, and the parser then tries that word as a
// later keyword.
const ifa_flag_name *find_ifa_flag(std::string_view word) {
    for (const ifa_flag_name &f : ifa_flag_names)
        if (word == f.name)
            return &f;
    return nullptr;
}

// The ifaddrmsg flag field is only 8 bits wide, so bits above those appear only in IFA_FLAGS.
uint32_t get_ifa_flags(const ifaddrmsg *ifa, const rtattr *ifa_flags_attr) {
    // A cut IFA_FLAGS (from a crafted stream) counts as absent: the header still holds
    // the low flag bits, where reading it as 0 would turn "permanent" into "dynamic".
    if (ifa_flags_attr && RTA_PAYLOAD(ifa_flags_attr) >= sizeof(uint32_t))
        return rta_getattr_u32(ifa_flags_attr);
    return ifa->ifa_flags;
}

// Whether the message is long enough to hold ifaddrmsg. Shorter messages are never read past their
// header.
bool addr_msg_ok(const nlmsghdr *n) {
    return n->nlmsg_len >= NLMSG_LENGTH(sizeof(ifaddrmsg));
}

// The address of attribute rta as a prefix of family, copied only as far as it fits.
net_prefix attr_prefix(int family, const rtattr *rta) {
    // The prefix is zero-initialised, so bytes past the copied payload stay zero. A 4-byte IPv4
    // payload gives byte_len 4; a longer payload is cut at sizeof(data).
    net_prefix dst{};
    dst.family = (uint16_t)family;
    size_t len = std::min<size_t>(RTA_PAYLOAD(rta), sizeof(dst.data));
    memcpy(dst.data, RTA_DATA(rta), len);
    dst.byte_len = (uint16_t)len;
    return dst;
}

// Whether one address message passes the address selectors (not the interface).
bool addr_matches(const nlmsghdr *n, const listing_filter &f) {
    // The header-only selectors run first, so a message they reject never has its attributes
    // parsed.
    const auto *ifa = (const ifaddrmsg *)NLMSG_DATA(n);
    if (f.family && f.family != ifa->ifa_family)
        return false;
    if ((f.scope ^ ifa->ifa_scope) & f.scopemask)
        return false;
    rtattr *tb[IFA_MAX + 1];
    parse_rtattr(tb, IFA_MAX, IFA_RTA(ifa), (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(*ifa))));
    uint32_t flags = get_ifa_flags(ifa, tb[IFA_FLAGS]);
    if ((f.flags ^ flags) & f.flagmask)
        return false;
    // With no prefix and no label selector, nothing more depends on the attributes.
    if (!f.pfx.family && f.label.empty())
        return true;
    // Some addresses carry only IFA_ADDRESS; that address then stands in for the local one.
    if (!tb[IFA_LOCAL])
        tb[IFA_LOCAL] = tb[IFA_ADDRESS];
    if (f.pfx.family && tb[IFA_LOCAL]) {
        net_prefix dst = attr_prefix(ifa->ifa_family, tb[IFA_LOCAL]);
        // A non-zero result means the address lies outside the selected prefix of f.pfx.bit_len
        // bits.
        if (inet_addr_match(&dst, &f.pfx, f.pfx.bit_len))
            return false;
    }
    if (!f.label.empty()) {
        char ifbuf[IFNAMSIZ];
        // The label falls back to the interface name when the address has no IFA_LABEL of its own.
        const char *label =
            tb[IFA_LABEL] ? rta_getattr_str(tb[IFA_LABEL]) : ll_idx_n2a(ifa->ifa_index, ifbuf);
        if (fnmatch(f.label.c_str(), label, 0))
            return false;
    }
    return true;
}

// Sort key of a stored address: its interface index, or -1 for a message that listings
// skip (another type, or too short for its header).
int64_t addr_key(const nlmsg_copy &a) {
    // Skipped messages get key -1. That key sorts before every interface index, so the binary
    // search for a real index passes over them.
    if (a->nlmsg_type != RTM_NEWADDR || !addr_msg_ok(a.get()))
        return -1;
    return ((const ifaddrmsg *)NLMSG_DATA(a.get()))->ifa_index;
}

// The stored addresses grouped by interface, each group in dump order, so that a link
// finds its own by binary search: walking every address once per link made a listing
// cost links times addresses. The printer stops at the first short message, so what
// follows it is grouped apart and only the link selection looks at it.
struct addr_groups {
    std::span<nlmsg_copy> printable;
    std::span<nlmsg_copy> after_short;
};

// The vector is cut at the first short RTM_NEWADDR, and each side is sorted by interface index.
// Example: keys 3, 2, 3 become 2, 3, 3, with the two 3s kept in dump order. The returned spans
// point into ainfo, so they stay valid only while ainfo is neither changed nor cleared.
addr_groups group_addresses(nlmsg_chain &ainfo) {
    std::vector<nlmsg_copy> &v = ainfo.msgs;
    auto cut = std::find_if(v.begin(), v.end(), [](const nlmsg_copy &a) {
        return a->nlmsg_type == RTM_NEWADDR && !addr_msg_ok(a.get());
    });
    auto by_key = [](const nlmsg_copy &a, const nlmsg_copy &b) {
        return addr_key(a) < addr_key(b);
    };
    // Without room for its buffer stable_sort merges in place: no allocation failure.
    std::stable_sort(v.begin(), cut, by_key);
    std::stable_sort(cut, v.end(), by_key);
    return {std::span<nlmsg_copy>(v.begin(), cut), std::span<nlmsg_copy>(cut, v.end())};
}

// The group must be sorted by addr_key. lo is the first entry whose key is at least ifindex, and
// hi is the first entry whose key is greater. A link with no addresses gets an empty span.
std::span<nlmsg_copy> addresses_of(std::span<nlmsg_copy> group, int ifindex) {
    auto lo = std::partition_point(group.begin(), group.end(),
                                   [&](const nlmsg_copy &a) { return addr_key(a) < ifindex; });
    auto hi = std::partition_point(lo, group.end(),
                                   [&](const nlmsg_copy &a) { return addr_key(a) <= ifindex; });
    return {lo, hi};
}

// Drops the links whose addresses all fail the address selectors; a link without any
// address stays only when every family is listed.
void filter_links_by_addresses(nlmsg_chain &linfo, const addr_groups &groups) {
    // The filter looks at both groups, so addresses after a short message still count here, even
    // though they are never printed.
    const listing_filter &f = link_addr_filter;
    std::erase_if(linfo.msgs, [&](const nlmsg_copy &l) {
        if (l->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
            return false; // the printer rejects it
        const auto *ifi = (const ifinfomsg *)NLMSG_DATA(l.get());
        bool missing_address = true;
        for (std::span<nlmsg_copy> group : {groups.printable, groups.after_short}) {
            for (const nlmsg_copy &a : addresses_of(group, ifi->ifi_index)) {
                missing_address = false;
                if (addr_matches(a.get(), f))
                    return false;
            }
        }
        // A link that has addresses, none of them matching, is always dropped. A link with no
        // address is kept only under AF_UNSPEC. Example: with family AF_INET, a link that has only
        // IPv6 addresses, or none at all, disappears.
        return !(missing_address && f.family == AF_UNSPEC);
    });
}

// Links that no form of the listing would show anything for: another interface, a
// down link under "up", a link listing's label mismatch, or a link the group, master
// or kind selectors reject. Leaving
// them out keeps empty records out of JSON documents.
bool link_shows_nothing(const nlmsghdr *n) {
    const listing_filter &f = link_addr_filter;
    // A message too short for ifinfomsg is skipped rather than read.
    if (n->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
        return true;
    const auto *ifi = (const ifinfomsg *)NLMSG_DATA(n);
    if (f.ifindex && ifi->ifi_index != f.ifindex)
        return true;
    if (f.up && !(ifi->ifi_flags & IFF_UP))
        return true;
    rtattr *tb[IFLA_MAX + 1];
    parse_rtattr_flags(tb, IFLA_MAX, IFLA_RTA(ifi),
                       (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(*ifi))), NLA_F_NESTED);
    // Links only: the label is matched against the name alone.
    if (f.family == AF_PACKET && !f.label.empty() && tb[IFLA_IFNAME] &&
        fnmatch(f.label.c_str(), std::string(rta_getattr_sv(tb[IFLA_IFNAME])).c_str(), 0))
        return true;
    // A group of -1 means any group. A link that reports no IFLA_GROUP passes this test.
    if (f.group != -1 && tb[IFLA_GROUP] && f.group != (int)rta_getattr_u32(tb[IFLA_GROUP]))
        return true;
    // Only a positive master selects. The link must then report exactly that master index.
    if (f.master > 0 && (!tb[IFLA_MASTER] || (int)rta_getattr_u32(tb[IFLA_MASTER]) != f.master))
        return true;
    if (!f.kind.empty() || !f.slave_kind.empty()) {
        // When a kind is selected, a link without IFLA_LINKINFO cannot match and is hidden.
        if (!tb[IFLA_LINKINFO])
            return true;
        rtattr *li[IFLA_INFO_MAX + 1];
        parse_rtattr_nested(li, IFLA_INFO_MAX, tb[IFLA_LINKINFO]);
        std::string_view kind = li[IFLA_INFO_KIND] ? rta_getattr_sv(li[IFLA_INFO_KIND]) : "";
        std::string_view skind =
            li[IFLA_INFO_SLAVE_KIND] ? rta_getattr_sv(li[IFLA_INFO_SLAVE_KIND]) : "";
        if (!f.kind.empty() && kind != f.kind)
            return true;
        if (!f.slave_kind.empty() && skind != f.slave_kind)
            return true;
    }
    return false;
}

// Whether print_addrinfo shows (or queues) this message.
bool addr_selected(const nlmsghdr *n, rtattr **tb, uint32_t *flags_out) {
    // Besides deciding, this routine prepares tb for print_addrinfo. IFA_LOCAL and IFA_ADDRESS
    // each fall back to the other, so the printer finds both whenever either one exists.
    const listing_filter &f = link_addr_filter;
    const auto *ifa = (const ifaddrmsg *)NLMSG_DATA(n);
    parse_rtattr(tb, IFA_MAX, IFA_RTA(ifa), (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(*ifa))));
    uint32_t flags = get_ifa_flags(ifa, tb[IFA_FLAGS]);
    *flags_out = flags;
    if (!tb[IFA_LOCAL])
        tb[IFA_LOCAL] = tb[IFA_ADDRESS];
    if (!tb[IFA_ADDRESS])
        tb[IFA_ADDRESS] = tb[IFA_LOCAL];

    if (f.ifindex && f.ifindex != (int)ifa->ifa_index)
        return false;
    if ((f.scope ^ ifa->ifa_scope) & f.scopemask)
        return false;
    if ((f.flags ^ flags) & f.flagmask)
        return false;
    if (!f.label.empty()) {
        char ifbuf[IFNAMSIZ];
        const char *label =
            tb[IFA_LABEL] ? rta_getattr_str(tb[IFA_LABEL]) : ll_idx_n2a(ifa->ifa_index, ifbuf);
        if (fnmatch(f.label.c_str(), label, 0))
            return false;
    }
    if (f.pfx.family && tb[IFA_LOCAL]) {
        net_prefix dst = attr_prefix(ifa->ifa_family, tb[IFA_LOCAL]);
        if (inet_addr_match(&dst, &f.pfx, f.pfx.bit_len))
            return false;
    }
    if (f.family && f.family != ifa->ifa_family)
        return false;
    return true;
}

// Queues the deletion of one address into the flush batch, sending the batch first
// when the message would not fit.
int queue_addr_flush(const nlmsghdr *n) {
    listing_filter &f = link_addr_filter;
    // A message larger than the whole batch would not fit even into an empty one, so it fails here
    // instead of sending and retrying.
    if ((int)n->nlmsg_len > f.flushe) {
        fprintf(stderr, "Address message of %u bytes does not fit the flush batch\n", n->nlmsg_len);
        return -1;
    }
    // The pending batch is sent first when this message would run past flushe. After the send,
    // flushp is 0.
    if ((int)NLMSG_ALIGN(f.flushp) + (int)n->nlmsg_len > f.flushe) {
        if (znaddr_flush_update())
            return -1;
    }
    // The copy starts at the aligned end of the batch and is turned into an RTM_DELADDR request
    // with its own sequence number. flushp then marks the unaligned end of the copy.
    auto *fn = (nlmsghdr *)(f.flushb + NLMSG_ALIGN(f.flushp));
    memcpy(fn, n, n->nlmsg_len);
    fn->nlmsg_type = RTM_DELADDR;
    fn->nlmsg_flags = NLM_F_REQUEST;
    fn->nlmsg_seq = ++rth.seq;
    f.flushp = (int)(((char *)fn + n->nlmsg_len) - f.flushb);
    f.flushed++;
    return 0;
}

// The kernel's infinity value prints as "forever" in text, while JSON keeps the raw number. Signed
// printing is used for the preferred lifetime of deprecated addresses.
void print_lifetime(const char *key, uint32_t value, bool as_signed) {
    if (value == INFINITY_LIFE_TIME) {
        print_uint(OUT_JSON, key, nullptr, value);
        print_string(OUT_TEXT, nullptr, "%s", "forever");
    } else if (as_signed) {
        print_int(OUT_ANY, key, "%dsec", (int)value);
    } else {
        print_uint(OUT_ANY, key, "%usec", value);
    }
}

// The permanent bit prints in reverse: "dynamic" appears when it is absent. IPv6 secondaries print
// as "temporary". Any bits no row covers are printed last in hex.
void print_addr_flags(uint32_t flags, int family) {
    for (const ifa_flag_name &row : ifa_flag_names) {
        if (row.value == IFA_F_PERMANENT) {
            if (!(flags & row.value))
                print_bool(OUT_ANY, "dynamic", "dynamic ", true);
        } else if (flags & row.value) {
            if (row.value == IFA_F_SECONDARY && family == AF_INET6) {
                print_bool(OUT_ANY, "temporary", "temporary ", true);
            } else {
                print_string(OUT_TEXT, nullptr, "%s ", row.name);
                print_bool(OUT_JSON, row.name, nullptr, true);
            }
        }
        flags &= ~row.value;
    }
    if (flags) {
        if (is_json_context()) {
            char b1[16];
            // 16 bytes hold the at most 8 hex digits of a 32-bit value and its NUL.
            snprintf(b1, sizeof(b1), "%02x", flags);
            print_string(OUT_JSON, "ifa_flags", nullptr, b1);
        } else {
            print_hex(OUT_TEXT, nullptr, "flags %02x ", flags);
        }
    }
}

// The payload length lets format_host handle attributes of any address size.
const char *format_attr_host(int family, const rtattr *rta) {
    return format_host(family, (int)RTA_PAYLOAD(rta), RTA_DATA(rta));
}

int list_filtered();

} // namespace

// The whole batch goes out in one send. flushp is reset only when the send succeeds (or fails with
// EADDRNOTAVAIL); on any other failure the function returns -1 and the batch is left as it was.
int znaddr_flush_update() {
    listing_filter &f = link_addr_filter;
    // Secondaries already gone with their primary fail with EADDRNOTAVAIL: harmless.
    if (rtnl_send_check(&rth, f.flushb, f.flushp) < 0 && errno != EADDRNOTAVAIL) {
        perror("Failed to send flush request");
        return -1;
    }
    f.flushp = 0;
    return 0;
}

// Clearing the vector frees every copy through nlmsg_free.
void free_nlmsg_chain(nlmsg_chain *chain) {
    chain->msgs.clear();
}

// Dump callback that keeps a private malloc'd copy of each message in the chain. It returns -1
// when memory runs out, which ends the dump, and ignores messages shorter than a netlink header.
int store_nlmsg(const sockaddr_nl *who, nlmsghdr *n, void *arg) {
    auto *chain = (nlmsg_chain *)arg;
    if (n->nlmsg_len < sizeof(nlmsghdr))
        return 0;
    // The copy owns its memory from this point on. If push_back throws, the copy's destructor
    // frees the block.
    nlmsg_copy copy((nlmsghdr *)std::malloc(n->nlmsg_len));
    if (!copy)
        return -1;
    memcpy(copy.get(), n, n->nlmsg_len);
    try {
        chain->msgs.push_back(std::move(copy));
    } catch (const std::bad_alloc &) {
        return -1;
    }
    ll_remember_index(who, n, nullptr);
    return 0;
}

// Adds the dump attributes: IFLA_EXT_MASK with RTEXT_FILTER_VF to ask for VF information, plus the
// master and kind selectors, so the kernel can narrow the dump. It returns the first non-zero
// addattr error, for example when reqlen is exhausted.
int znlink_filter_req(nlmsghdr *nlh, int reqlen) {
    const listing_filter &f = link_addr_filter;
    int err = addattr32(nlh, reqlen, IFLA_EXT_MASK, RTEXT_FILTER_VF);
    if (err)
        return err;
    if (f.master) {
        err = addattr32(nlh, reqlen, IFLA_MASTER, (uint32_t)f.master);
        if (err)
            return err;
    }
    if (!f.kind.empty()) {
        rtattr *linkinfo = addattr_nest(nlh, reqlen, IFLA_LINKINFO);
        err = addattr_l(nlh, reqlen, IFLA_INFO_KIND, f.kind.data(), (int)f.kind.size());
        if (err)
            return err;
        addattr_nest_end(nlh, linkinfo);
    }
    return 0;
}

// Runs the link dump and then, only when ainfo is given, the address dump. Both are stored through
// store_nlmsg. The link dump uses preferred_family, while the address dump uses family. It returns
// 1 on any failure.
int zn_linkaddr_list(int family, req_filter_fn_t filter_fn, nlmsg_chain *linfo,
                     nlmsg_chain *ainfo) {
    if (rtnl_wilddump_req_filter_fn(&rth, preferred_family, RTM_GETLINK, filter_fn) < 0) {
        perror("Cannot send dump request");
        return 1;
    }
    if (rtnl_dump_filter(&rth, store_nlmsg, linfo) < 0) {
        fprintf(stderr, "Dump terminated\n");
        return 1;
    }
    if (ainfo) {
        if (rtnl_wilddump_request(&rth, family, RTM_GETADDR) < 0) {
            perror("Cannot send dump request");
            return 1;
        }
        if (rtnl_dump_filter(&rth, store_nlmsg, ainfo) < 0) {
            fprintf(stderr, "Dump terminated\n");
            return 1;
        }
    }
    return 0;
}

// Resets the selectors for callers that print without parsing a command line.
void znaddr_reset_filter(int oneline_flag, int ifindex) {
    link_addr_filter = listing_filter{};
    // Every group: a cleared group would hide links of other groups from the monitor.
    link_addr_filter.group = -1;
    link_addr_filter.oneline = oneline_flag;
    link_addr_filter.ifindex = ifindex;
}

// Prints or flushes one address message. fp defaults to stdout.
int print_addrinfo(const sockaddr_nl *who, nlmsghdr *n, void *arg) {
    (void)who;
    FILE *fp = arg ? (FILE *)arg : stdout;
    const listing_filter &f = link_addr_filter;
    if (n->nlmsg_type != RTM_NEWADDR && n->nlmsg_type != RTM_DELADDR)
        return 0;
    // Each message must hold at least the ifaddrmsg header; a shorter one ends the dump with -1.
    int len = (int)n->nlmsg_len - (int)NLMSG_LENGTH(sizeof(ifaddrmsg));
    if (len < 0) {
        fprintf(stderr, "BUG: wrong nlmsg len %d\n", len);
        return -1;
    }
    // While flushing, deletion notifications are ignored; only existing addresses are queued.
    if (f.flushb && n->nlmsg_type != RTM_NEWADDR)
        return 0;

    rtattr *tb[IFA_MAX + 1];
    uint32_t flags = 0;
    if (!addr_selected(n, tb, &flags))
        return 0;
    if (f.flushb) {
        if (queue_addr_flush(n))
            return -1;
        // With statistics level 2 or more, flushed addresses are also printed.
        if (show_stats < 2)
            return 0;
    }

    const auto *ifa = (const ifaddrmsg *)NLMSG_DATA(n);
    const int family = ifa->ifa_family;
    char b1[64];

    if (n->nlmsg_type == RTM_DELADDR)
        print_bool(OUT_ANY, "deleted", "Deleted ", true);
    if (!brief) {
        // In one-line or flush output no link header comes first, so each address names its own
        // interface.
        if (f.oneline || f.flushb) {
            const char *name = ll_index_to_name(ifa->ifa_index);
            if (is_json_context()) {
                print_int(OUT_JSON, "index", nullptr, (int)ifa->ifa_index);
                print_string(OUT_JSON, "dev", nullptr, name);
            } else {
                fprintf(fp, "%u: %s", ifa->ifa_index, name);
            }
        }
        switch (family) {
        case AF_INET:
            print_string(OUT_ANY, "family", "    %s ", "inet");
            break;
        case AF_INET6:
            print_string(OUT_ANY, "family", "    %s ", "inet6");
            break;
        case AF_DECnet:
            print_string(OUT_ANY, "family", "    %s ", "dnet");
            break;
        case AF_IPX:
            print_string(OUT_ANY, "family", "     %s ", "ipx");
            break;
        default:
            print_int(OUT_ANY, "family_index", "    family %d ", family);
            break;
        }
    }

    if (tb[IFA_LOCAL]) {
        print_color_string(OUT_ANY, ifa_family_color(family), "local", "%s",
                           format_attr_host(family, tb[IFA_LOCAL]));
        if (tb[IFA_ADDRESS]) {
            // A peer is shown when the two addresses differ within the family's length.
            size_t want = family == AF_INET ? 4 : 16;
            size_t la = std::min<size_t>(RTA_PAYLOAD(tb[IFA_ADDRESS]), want);
            size_t ll = std::min<size_t>(RTA_PAYLOAD(tb[IFA_LOCAL]), want);
            if (la != ll || memcmp(RTA_DATA(tb[IFA_ADDRESS]), RTA_DATA(tb[IFA_LOCAL]), la)) {
                print_string(OUT_TEXT, nullptr, " %s ", "peer");
                print_color_string(OUT_ANY, ifa_family_color(family), "address", "%s",
                                   format_attr_host(family, tb[IFA_ADDRESS]));
            }
        }
        // The prefix length is printed only when there is an address to attach it to.
        print_int(OUT_ANY, "prefixlen", "/%d ", ifa->ifa_prefixlen);
    }

    if (!brief) {
        if (tb[IFA_BROADCAST]) {
            print_string(OUT_TEXT, nullptr, "%s ", "brd");
            print_color_string(OUT_ANY, ifa_family_color(family), "broadcast", "%s ",
                               format_attr_host(family, tb[IFA_BROADCAST]));
        }
        if (tb[IFA_ANYCAST]) {
            print_string(OUT_TEXT, nullptr, "%s ", "any");
            print_color_string(OUT_ANY, ifa_family_color(family), "anycast", "%s ",
                               format_attr_host(family, tb[IFA_ANYCAST]));
        }
        print_string(OUT_ANY, "scope", "scope %s ",
                     rtnl_rtscope_n2a(ifa->ifa_scope, b1, sizeof(b1)));
        print_addr_flags(flags, family);
        if (tb[IFA_LABEL])
            print_string(OUT_ANY, "label", "%s", rta_getattr_str(tb[IFA_LABEL]));
        ifa_cacheinfo ci{};
        // Lifetimes are shown only when the cache information attribute is full size.
        if (tb[IFA_CACHEINFO] && RTA_PAYLOAD(tb[IFA_CACHEINFO]) >= sizeof(ci)) {
            memcpy(&ci, RTA_DATA(tb[IFA_CACHEINFO]), sizeof(ci));
            print_string(OUT_TEXT, nullptr, "%s", _SL_);
            print_string(OUT_TEXT, nullptr, "%s", "       valid_lft ");
            print_lifetime("valid_life_time", ci.ifa_valid, false);
            print_string(OUT_TEXT, nullptr, "%s", " preferred_lft ");
            print_lifetime("preferred_life_time", ci.ifa_prefered, (flags & IFA_F_DEPRECATED) != 0);
        }
        print_string(OUT_TEXT, nullptr, "%s", "\n");
    }
    // The line is finished by end_record, never by the address printing code.
    end_record(fp);
    return 0;
}

namespace {

// Prints the addresses of one link found in msgs, which may hold those of other links.
int print_addr_list(ifinfomsg *ifi, std::span<const nlmsg_copy> msgs, FILE *fp) {
    // Prints the addresses in msgs that belong to the link ifi. It stops at the first short
    // message, matching the cut in group_addresses.
    const listing_filter &f = link_addr_filter;
    open_json_array(OUT_JSON, "addr_info");
    for (const nlmsg_copy &a : msgs) {
        nlmsghdr *n = a.get();
        if (n->nlmsg_type != RTM_NEWADDR)
            continue;
        if (!addr_msg_ok(n))
            break;
        const auto *ifa = (const ifaddrmsg *)NLMSG_DATA(n);
        if ((int)ifa->ifa_index != ifi->ifi_index || (f.family && f.family != ifa->ifa_family))
            continue;
        if (f.up && !(ifi->ifi_flags & IFF_UP))
            continue;
        // Only addresses that are printed get a record of their own.
        rtattr *tb[IFA_MAX + 1];
        uint32_t flags;
        // While flushing, print_addrinfo applies the selectors itself before it queues the
        // message.
        if (!f.flushb && !addr_selected(n, tb, &flags))
            continue;
        open_json_object(nullptr);
        print_addrinfo(nullptr, n, fp);
        close_json_object();
    }
    close_json_array(OUT_JSON, nullptr);
    // Brief output puts the link and its addresses on one line, ended here.
    if (brief) {
        print_string(OUT_TEXT, nullptr, "%s", "\n");
        end_record(fp);
    }
    return 0;
}

} // namespace

// Takes the whole chain; print_addr_list itself skips the addresses of other interfaces.
int print_selected_addrinfo(ifinfomsg *ifi, nlmsg_chain *ainfo, FILE *fp) {
    return print_addr_list(ifi, ainfo->msgs, fp);
}

// Fetches one link by name with a single RTM_GETLINK request. It returns -2 when the request fails
// and 0 otherwise, including when the link is filtered out.
int znlink_get(unsigned flags, const char *name, uint32_t filt_mask) {
    struct {
        nlmsghdr n;
        ifinfomsg i;
        char buf[1024];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    req.n.nlmsg_flags = (uint16_t)(NLM_F_REQUEST | flags);
    req.n.nlmsg_type = RTM_GETLINK;
    req.i.ifi_family = (unsigned char)preferred_family;
    if (name)
        addattr_l(&req.n, sizeof(req), IFLA_IFNAME, name, (int)strlen(name) + 1);
    addattr32(&req.n, sizeof(req), IFLA_EXT_MASK, filt_mask);

    std::vector<char> reply;
    if (rtnl_talk_whole(&rth, &req.n, reply) < 0)
        return -2;
    auto *answer = (nlmsghdr *)reply.data();
    // A link the other selectors reject leaves no empty record in a JSON document.
    if (link_shows_nothing(answer))
        return 0;
    open_json_object(nullptr);
    if (brief)
        print_linkinfo_brief(nullptr, answer, stdout, nullptr);
    else
        print_linkinfo(nullptr, answer, stdout);
    close_json_object();
    return 0;
}

// Parses the selectors into link_addr_filter. action 1 is flush, 2 is save and 0 is list. A word
// that is no keyword names the device, which is resolved to an index only after every word has
// been read.
int znaddr_parse_filter(int argc, char **argv, int action) {
    listing_filter &f = link_addr_filter;
    f = listing_filter{};
    f.oneline = oneline;
    f.showqueue = 1;
    f.family = preferred_family;
    f.group = -1;
    filter_dev = nullptr;

    if (action == 1) {
        if (argc <= 0) {
            fprintf(stderr, "Flush requires arguments.\n");
            return -1;
        }
        if (f.family == AF_PACKET) {
            fprintf(stderr, "Cannot flush link addresses.\n");
            return -1;
        }
    }

    while (argc > 0) {
        std::string_view word = *argv;
        const ifa_flag_name *flag = nullptr;
        if (word == "to") {
            take_next_arg(argc, argv);
            // "to" sets the prefix. With no family chosen yet, the prefix decides the family.
            get_prefix(&f.pfx, *argv, f.family);
            if (f.family == AF_UNSPEC)
                f.family = f.pfx.family;
        } else if (word == "scope") {
            take_next_arg(argc, argv);
            uint32_t scope = 0;
            // A named scope needs an exact match (mask -1). "all" sets the mask to 0, which
            // accepts every scope.
            f.scopemask = -1;
            if (rtnl_rtscope_a2n(&scope, *argv)) {
                if (strcmp(*argv, "all") != 0)
                    invarg("invalid \"scope\"\n", *argv);
                scope = RT_SCOPE_NOWHERE;
                f.scopemask = 0;
            }
            f.scope = (int)scope;
        } else if (word == "up") {
            f.up = 1;
        } else if (word == "dynamic") {
            // "dynamic" and "primary" require the permanent and secondary bits to be clear.
            f.flags &= ~IFA_F_PERMANENT;
            f.flagmask |= IFA_F_PERMANENT;
        } else if (word == "primary") {
            f.flags &= ~IFA_F_SECONDARY;
            f.flagmask |= IFA_F_SECONDARY;
        } else if (word.starts_with('-') && (flag = find_ifa_flag(word.substr(1)))) {
            f.flags &= ~flag->value;
            f.flagmask |= flag->value;
        } else if ((flag = find_ifa_flag(word))) {
            f.flags |= flag->value;
            f.flagmask |= flag->value;
        } else if (word == "label") {
            take_next_arg(argc, argv);
            f.label = *argv;
        } else if (word == "group") {
            take_next_arg(argc, argv);
            if (rtnl_group_a2n(&f.group, *argv))
                invarg("Invalid \"group\" value\n", *argv);
        } else if (word == "master") {
            take_next_arg(argc, argv);
            int ifindex = (int)ll_name_to_index(*argv);
            if (!ifindex)
                invarg("Device does not exist\n", *argv);
            f.master = ifindex;
        } else if (word == "vrf") {
            take_next_arg(argc, argv);
            int ifindex = (int)ll_name_to_index(*argv);
            if (!ifindex || !name_is_vrf(*argv))
                invarg("Not a valid VRF name\n", *argv);
            f.master = ifindex;
        } else if (word == "type") {
            take_next_arg(argc, argv);
            std::string_view kind = *argv;
            // A kind ending in "_slave" selects the slave kind: "bridge_slave" sets slave_kind
            // "bridge".
            if (kind.size() >= 6 && kind.ends_with("_slave"))
                f.slave_kind = kind.substr(0, kind.size() - 6);
            else
                f.kind = kind;
        } else {
            if (word == "dev")
                take_next_arg(argc, argv);
            else if (matches(word, "help") == 0)
                znaddr_usage();
            if (filter_dev)
                duparg2("dev", *argv);
            filter_dev = *argv;
        }
        argv++;
        argc--;
    }

    if (filter_dev) {
        int ifindex = (int)ll_name_to_index(filter_dev);
        if (ifindex <= 0) {
            fprintf(stderr, "Device \"%s\" does not exist.\n", filter_dev);
            return -1;
        }
        f.ifindex = ifindex;
    }
    return 0;
}

namespace {

// Runs the listing: it dumps the links and the addresses, drops what the selectors reject, and
// prints each remaining link with its addresses.
int list_filtered() {
    listing_filter &f = link_addr_filter;
    new_json_obj(json);

    // One named link in link mode: a single request instead of a dump.
    if (link_listing && filter_dev && f.group == -1) {
        int rc = znlink_get(0, filter_dev, RTEXT_FILTER_VF);
        delete_json_obj();
        return rc < 0 ? -1 : 0; // a failed request ends with status 1
    }

    nlmsg_chain linfo, ainfo;
    // With AF_PACKET only links are listed, so the address dump is skipped and ainfo stays empty.
    if (zn_linkaddr_list(f.family, znlink_filter_req, &linfo,
                         f.family == AF_PACKET ? nullptr : &ainfo) != 0) {
        free_nlmsg_chain(&ainfo);
        free_nlmsg_chain(&linfo);
        delete_json_obj();
        return -1;
    }

    // Grouping must precede filtering: both the filter and the printer look up each link's
    // addresses through these spans.
    addr_groups groups = group_addresses(ainfo);
    if (f.family != AF_PACKET)
        filter_links_by_addresses(linfo, groups);

    for (const nlmsg_copy &l : linfo.msgs) {
        nlmsghdr *n = l.get();
        if (link_shows_nothing(n))
            continue;
        auto *ifi = (ifinfomsg *)NLMSG_DATA(n);
        open_json_object(nullptr);
        if (brief) {
            // In brief mode, addresses are printed only when the link line itself was printed.
            if (print_linkinfo_brief(nullptr, n, stdout, nullptr) == 0 && f.family != AF_PACKET)
                print_addr_list(ifi, addresses_of(groups.printable, ifi->ifi_index), stdout);
        } else {
            int res = 0;
            // A one-line address listing leaves out the link line; each address then names its
            // interface itself.
            if (f.family == AF_PACKET || !f.oneline)
                res = print_linkinfo(nullptr, n, stdout);
            if (res >= 0) {
                if (f.family != AF_PACKET)
                    print_addr_list(ifi, addresses_of(groups.printable, ifi->ifi_index), stdout);
                // Statistics follow only for a link the printer accepted (res > 0), and never in a
                // link listing.
                if (res > 0 && !link_listing && show_stats) {
                    rtattr *tb[IFLA_MAX + 1];
                    parse_rtattr_flags(tb, IFLA_MAX, IFLA_RTA(ifi),
                                       (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(*ifi))),
                                       NLA_F_NESTED);
                    __print_link_stats(stdout, tb);
                    print_string(OUT_TEXT, nullptr, "%s", _SL_);
                }
            }
        }
        close_json_object();
    }
    // The chains are freed only after every span into them has been used.
    flush_stdout();
    free_nlmsg_chain(&ainfo);
    free_nlmsg_chain(&linfo);
    delete_json_obj();
    return 0;
}

} // namespace

int znaddr_list_flush_or_save(int argc, char **argv, int action) {
    if (znaddr_parse_filter(argc, argv, action) < 0)
        return -1;
    if (action == 1)
        return znaddr_flush();
    if (action == 2)
        return znaddr_save();
    return list_filtered();
}

int znaddr_list_link(int argc, char **argv) {
    // This family stays set after the call returns; only link_listing is reset.
    preferred_family = AF_PACKET;
    link_listing = true;
    int rc = znaddr_list_flush_or_save(argc, argv, 0);
    // Only for this listing: a later "address" line of a batch lists addresses again
    // (a named device would otherwise be fetched as a lone link) and gets its own usage.
    link_listing = false;
    return rc;
}

// Finds the rate limits of VF vf. ifindex 0 means any link. The first link that reports VFs
// decides: if vf is not among them, the program exits with status 1. If no link reports VFs,
// min_rate and max_rate are left unchanged.
void znaddr_get_vf_rate(int vf, int *min_rate, int *max_rate, int ifindex) {
    nlmsg_chain linfo;
    if (rtnl_wilddump_request(&rth, AF_UNSPEC, RTM_GETLINK) < 0) {
        perror("Cannot send dump request");
        exit(1);
    }
    if (rtnl_dump_filter(&rth, store_nlmsg, &linfo) < 0) {
        fprintf(stderr, "Dump terminated\n");
        exit(1);
    }
    for (const nlmsg_copy &l : linfo.msgs) {
        nlmsghdr *n = l.get();
        if (n->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
            continue;
        const auto *ifi = (const ifinfomsg *)NLMSG_DATA(n);
        if (ifindex && ifi->ifi_index != ifindex)
            continue;
        rtattr *tb[IFLA_MAX + 1];
        parse_rtattr_flags(tb, IFLA_MAX, IFLA_RTA(ifi),
                           (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(*ifi))), NLA_F_NESTED);
        if (!tb[IFLA_VFINFO_LIST] || !tb[IFLA_NUM_VF])
            continue;
        int rem = (int)RTA_PAYLOAD(tb[IFLA_VFINFO_LIST]);
        for (rtattr *i = (rtattr *)RTA_DATA(tb[IFLA_VFINFO_LIST]); RTA_OK(i, rem);
             i = RTA_NEXT(i, rem)) {
            rtattr *vfinfo[IFLA_VF_MAX + 1];
            parse_rtattr_nested(vfinfo, IFLA_VF_MAX, i);
            ifla_vf_rate rate{};
            // Only rate attributes of full size are read.
            if (!vfinfo[IFLA_VF_RATE] || RTA_PAYLOAD(vfinfo[IFLA_VF_RATE]) < sizeof(rate))
                continue;
            memcpy(&rate, RTA_DATA(vfinfo[IFLA_VF_RATE]), sizeof(rate));
            if ((int)rate.vf == vf) {
                *min_rate = (int)rate.min_tx_rate;
                *max_rate = (int)rate.max_tx_rate;
                return;
            }
        }
        fprintf(stderr, "Cannot find VF %d\n", vf);
        exit(1);
    }
}
