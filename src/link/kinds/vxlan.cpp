// vxlan and geneve: UDP-encapsulated Ethernet. Every keyword may be given once; a
// change of an existing link sends only what was given.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <linux/if_link.h>
#include <net/if.h>

#include "front/front.h"
#include "front/utils.h"
#include "link/kinds/kind_attr.h"
#include "link/link_kind.h"
#include "names/rt_names.h"
#include "netlink/attr.h"
#include "output/json_print.h"

namespace {

bool v4_multicast(uint32_t addr) {
    const auto *b = (const uint8_t *)&addr;
    return b[0] >= 224 && b[0] <= 239;
}

// IPv6 multicast is ff00::/8, so only the first byte is tested.
bool v6_multicast(const in6_addr &a) {
    return a.s6_addr[0] == 0xff;
}

// True only for the unspecified address ::, which both parsers use to tell an IPv6 value that was
// never filled from one that was given.
bool v6_zero(const in6_addr &a) {
    static const in6_addr zero{};
    return memcmp(&a, &zero, sizeof(a)) == 0;
}

// A change of an existing link (the kernel keeps what is not sent).
bool changing_link(const nlmsghdr *n) {
    // set and change, which the link command sends with flags 0, fall here; add and replace carry
    // NLM_F_CREATE, and a message of any other type counts as not changing.
    return n->nlmsg_type == RTM_NEWLINK && !(n->nlmsg_flags & NLM_F_CREATE);
}

// Sets the bit of a keyword group; a second use is refused naming the group.
void once(uint64_t &seen, uint64_t bit, const char *name, const char *word) {
    // The check comes before the bit is set, so the first use passes and only a repeat reaches
    // duparg2; name is the keyword reported and word the offending argument.
    if (seen & bit)
        duparg2(name, word);
    seen |= bit;
}

uint8_t parse_ttl(const char *word) {
    // "inherit" is encoded as 0, so "ttl 0" and "ttl inherit" send the same byte; any number
    // 0..255 passes, e.g. "64" gives 64 and "256" is refused.
    if (strcmp(word, "inherit") == 0)
        return 0;
    unsigned uval;
    if (get_unsigned(&uval, word, 0))
        invarg("invalid TTL", word);
    if (uval > 255)
        invarg("TTL must be <= 255", word);
    return (uint8_t)uval;
}

uint8_t parse_tos(const char *word) {
    // "inherit" is encoded as 1, which print_tos shows back as inherit; rtnl_dsfield_a2n takes a
    // name or a number, and only the low byte of its result is kept.
    if (strcmp(word, "inherit") == 0)
        return 1;
    uint32_t uval;
    if (rtnl_dsfield_a2n(&uval, word))
        invarg("bad TOS value", word);
    return (uint8_t)uval;
}

uint32_t parse_label(const char *word) {
    uint32_t label;
    // Any bit above the low 20 refuses the value, so 0xFFFFF (1048575) is the largest; the result
    // is in network byte order, ready to copy into the attribute, and is read back with
    // rta_getattr_be32.
    if (get_u32(&label, word, 0) || label & ~0xFFFFFu)
        invarg("invalid flowlabel", word);
    return htonl(label);
}

uint32_t parse_vni(const char *word) {
    uint32_t vni;
    // The VNI is 24 bits wide: 16777215 passes, 16777216 is refused. It stays in host order,
    // unlike the flow label.
    if (get_u32(&vni, word, 0) || vni >= 1u << 24)
        invarg("invalid id", word);
    return vni;
}

void print_tos(uint8_t tos) {
    // JSON always carries the raw number, even for 1; only text output shows 1 as "inherit".
    if (is_json_context()) {
        print_0xhex(OUT_JSON, "tos", nullptr, tos);
    } else if (tos == 1) {
        print_string(OUT_TEXT, nullptr, "tos %s ", "inherit");
    } else {
        print_0xhex(OUT_TEXT, nullptr, "tos %#x ", tos);
    }
}

// UDP checksum switches: JSON booleans, plain "no" in front when off.
void print_csum(rtattr *tb[], int attr, const char *key, const char *word) {
    // An absent attribute prints nothing, so only switches the kernel reported appear.
    const rtattr *a = kind_attr(tb, attr, 1);
    if (!a)
        return;
    bool on = rta_getattr_u8(a);
    if (is_json_context()) {
        print_bool(OUT_JSON, key, nullptr, on);
        return;
    }
    // "no" is printed with no trailing space right before the word, so an off switch reads
    // "noudpcsum " in text.
    if (!on)
        print_string(OUT_TEXT, nullptr, "%s", "no");
    print_string(OUT_TEXT, nullptr, "%s ", word);
}

// ---- vxlan ----

void vxlan_explain(FILE *f) {
    fprintf(f, "Usage: ... vxlan id VNI\n"
               "                 [ { group | remote } IP_ADDRESS ]\n"
               "                 [ local ADDR ]\n"
               "                 [ ttl TTL ]\n"
               "                 [ tos TOS ]\n"
               "                 [ flowlabel LABEL ]\n"
               "                 [ dev PHYS_DEV ]\n"
               "                 [ dstport PORT ]\n"
               "                 [ srcport MIN MAX ]\n"
               "                 [ [no]learning ]\n"
               "                 [ [no]proxy ]\n"
               "                 [ [no]rsc ]\n"
               "                 [ [no]l2miss ]\n"
               "                 [ [no]l3miss ]\n"
               "                 [ ageing SECONDS ]\n"
               "                 [ maxaddress NUMBER ]\n"
               "                 [ [no]udpcsum ]\n"
               "                 [ [no]udp6zerocsumtx ]\n"
               "                 [ [no]udp6zerocsumrx ]\n"
               "                 [ [no]remcsumtx ] [ [no]remcsumrx ]\n"
               "                 [ [no]external ] [ gbp ] [ gpe ]\n"
               "\n"
               "Where: VNI   := 0-16777215\n"
               "       ADDR  := { IP_ADDRESS | any }\n"
               "       TOS   := { NUMBER | inherit }\n"
               "       TTL   := { 1..255 | inherit }\n"
               "       LABEL := 0-1048575\n");
}

// Switches sent at once as one byte: the word that sets 1, the word that sets 0.
struct vxlan_switch {
    // on_word's pointer is also compared in vxlan_switch_match to tell which of the two words
    // fitted.
    const char *on_word;
    const char *off_word;
    bool off_first; // the "no" form is compared first
    int attr;
};

// An entry's position gives its bit in the seen mask (VX_SWITCH0 shifted by the index), so the
// nine entries use bits 15 to 23 and a new entry takes the next bit.
constexpr vxlan_switch vxlan_switches[] = {
    {"proxy", "noproxy", true, IFLA_VXLAN_PROXY},
    {"rsc", "norsc", true, IFLA_VXLAN_RSC},
    {"l2miss", "nol2miss", true, IFLA_VXLAN_L2MISS},
    {"l3miss", "nol3miss", true, IFLA_VXLAN_L3MISS},
    {"udpcsum", "noudpcsum", false, IFLA_VXLAN_UDP_CSUM},
    {"udp6zerocsumtx", "noudp6zerocsumtx", false, IFLA_VXLAN_UDP_ZERO_CSUM6_TX},
    {"udp6zerocsumrx", "noudp6zerocsumrx", false, IFLA_VXLAN_UDP_ZERO_CSUM6_RX},
    {"remcsumtx", "noremcsumtx", false, IFLA_VXLAN_REMCSUM_TX},
    {"remcsumrx", "noremcsumrx", false, IFLA_VXLAN_REMCSUM_RX},
};

// The switch a word selects (the first fitting word in comparison order) and its value.
const vxlan_switch *vxlan_switch_match(const char *word, bool *on) {
    // Both words of one entry are tried before the next entry, and *on comes from comparing the
    // fitting pointer with on_word, so "noproxy" yields the proxy entry with *on false. Returns
    // null, leaving *on untouched, when no entry fits.
    for (const vxlan_switch &s : vxlan_switches) {
        const char *first = s.off_first ? s.off_word : s.on_word;
        const char *second = s.off_first ? s.on_word : s.off_word;
        if (matches(word, first) == 0) {
            *on = first == s.on_word;
            return &s;
        }
        if (matches(word, second) == 0) {
            *on = second == s.on_word;
            return &s;
        }
    }
    return nullptr;
}

// Each keyword group owns one bit of the seen mask passed to once(); aliases such as ttl and
// hoplimit, or learning and nolearning, share a bit, so giving both counts as a repeat.
enum vxlan_bit : uint64_t {
    VX_ID = 1 << 0,
    VX_GROUP = 1 << 1, // group and remote
    VX_LOCAL = 1 << 2,
    VX_DEV = 1 << 3,
    VX_TTL = 1 << 4,
    VX_TOS = 1 << 5,
    VX_LABEL = 1 << 6,
    VX_AGEING = 1 << 7,
    VX_LIMIT = 1 << 8,
    VX_SRCPORT = 1 << 9,
    VX_DSTPORT = 1 << 10,
    VX_LEARNING = 1 << 11,
    VX_EXTERNAL = 1 << 12,
    VX_GBP = 1 << 13,
    VX_GPE = 1 << 14,
    VX_SWITCH0 = 1 << 15, // one bit per vxlan_switches entry from here
};

// IPv4 values are kept in network byte order as filled by inet_get_addr; the two flags record
// which keyword was used so group and remote cannot be mixed.
struct vxlan_addrs {
    uint32_t gaddr = 0, daddr = 0;
    in6_addr gaddr6{}, daddr6{};
    bool group_given = false, remote_given = false;
};

// group or remote: -1 after a message for an unparsable address.
int vxlan_group_or_remote(bool group, const char *word, vxlan_addrs &a) {
    // Refused when the opposite keyword was already taken; a repeat of the same keyword is left to
    // once() in the caller.
    if (group ? a.remote_given : a.group_given) {
        fprintf(stderr, "vxlan: both group and remote");
        fprintf(stderr, " cannot be specified\n");
        return -1;
    }
    uint32_t v4 = 0;
    in6_addr v6{};
    if (!inet_get_addr(word, &v4, &v6)) {
        fprintf(stderr, "Invalid address \"%s\"\n", word);
        return -1;
    }
    // The family is chosen by whether the text contains ':', so only the matching one of v4 and v6
    // is tested.
    bool multicast = strchr(word, ':') ? v6_multicast(v6) : v4_multicast(v4);
    // group must be multicast and remote must be unicast; either mismatch goes to invarg.
    if (group && !multicast)
        invarg("invalid group address", word);
    if (!group && multicast)
        invarg("invalid remote address", word);
    if (group) {
        a.gaddr = v4;
        a.gaddr6 = v6;
        a.group_given = true;
    } else {
        a.daddr = v4;
        a.daddr6 = v6;
        a.remote_given = true;
    }
    return 0;
}

// Most options are appended to n as soon as they are parsed; the VNI, the group or remote address,
// dev, learning and dstport are held until after the loop, where the cross-checks run and they are
// appended. Returns 0, or -1 after printing a message.
int vxlan_parse_opt(link_util *, int argc, char **argv, nlmsghdr *n) {
    uint64_t seen = 0;
    uint32_t vni = 0;
    vxlan_addrs addrs;
    uint32_t link = 0;
    uint8_t learning = 1;
    uint16_t dstport = 0;
    bool metadata = false;
    bool gpe = false;

    // An empty argument list gets the same message as a missing id.
    if (argc <= 0) {
        fprintf(stderr, "vxlan: missing virtual network identifier\n");
        return -1;
    }
    while (argc > 0) {
        if (matches(*argv, "id") == 0 || matches(*argv, "vni") == 0) {
            take_next_arg(argc, argv);
            once(seen, VX_ID, "id", *argv);
            vni = parse_vni(*argv);
        } else if (matches(*argv, "group") == 0 || matches(*argv, "remote") == 0) {
            bool group = matches(*argv, "group") == 0;
            take_next_arg(argc, argv);
            // once() is skipped when the opposite keyword was given, so "group X remote Y" reaches
            // the "both group and remote" message instead of a duplicate-argument one, while
            // "group X group Y" is still refused by once().
            if ((group ? addrs.remote_given : addrs.group_given) == false)
                once(seen, VX_GROUP, group ? "group" : "remote", *argv);
            if (vxlan_group_or_remote(group, *argv, addrs))
                return -1;
        } else if (matches(*argv, "local") == 0) {
            take_next_arg(argc, argv);
            once(seen, VX_LOCAL, "local", *argv);
            // "any" sends nothing; an all-zero address of either family is likewise not sent,
            // leaving the local address to the kernel.
            if (strcmp(*argv, "any") != 0) {
                uint32_t v4 = 0;
                in6_addr v6{};
                if (!inet_get_addr(*argv, &v4, &v6)) {
                    fprintf(stderr, "Invalid address \"%s\"\n", *argv);
                    return -1;
                }
                bool is6 = strchr(*argv, ':') != nullptr;
                if (is6 ? v6_multicast(v6) : v4_multicast(v4))
                    invarg("invalid local address", *argv);
                if (!is6 && v4)
                    addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_LOCAL, &v4, 4);
                else if (is6 && !v6_zero(v6))
                    addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_LOCAL6, &v6, 16);
            }
        } else if (matches(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            once(seen, VX_DEV, "dev", *argv);
            // if_nametoindex returns 0 for an unknown name.
            link = if_nametoindex(*argv);
            if (!link) {
                fprintf(stderr, "Cannot find device \"%s\"\n", *argv);
                return kind_exit();
            }
        } else if (matches(*argv, "ttl") == 0 || matches(*argv, "hoplimit") == 0) {
            take_next_arg(argc, argv);
            once(seen, VX_TTL, "ttl", *argv);
            addattr8(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_TTL, parse_ttl(*argv));
        } else if (matches(*argv, "tos") == 0 || matches(*argv, "dsfield") == 0) {
            take_next_arg(argc, argv);
            once(seen, VX_TOS, "tos", *argv);
            addattr8(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_TOS, parse_tos(*argv));
        } else if (matches(*argv, "label") == 0 || matches(*argv, "flowlabel") == 0) {
            take_next_arg(argc, argv);
            once(seen, VX_LABEL, "flowlabel", *argv);
            addattr32(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_LABEL, parse_label(*argv));
        } else if (matches(*argv, "ageing") == 0) {
            uint32_t age = 0;
            take_next_arg(argc, argv);
            once(seen, VX_AGEING, "ageing", *argv);
            // "none" skips parsing and leaves age at 0, so "ageing none" and "ageing 0" send the
            // same value, which the printer shows as "ageing none".
            if (strcmp(*argv, "none") != 0 && get_u32(&age, *argv, 0))
                invarg("ageing timer", *argv);
            addattr32(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_AGEING, age);
        } else if (matches(*argv, "maxaddress") == 0) {
            uint32_t limit = 0;
            take_next_arg(argc, argv);
            once(seen, VX_LIMIT, "maxaddress", *argv);
            // "unlimited" sends 0, the same as "maxaddress 0".
            if (strcmp(*argv, "unlimited") != 0 && get_u32(&limit, *argv, 0))
                invarg("max addresses", *argv);
            addattr32(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_LIMIT, limit);
        } else if (matches(*argv, "port") == 0 || matches(*argv, "srcport") == 0) {
            ifla_vxlan_port_range range{};
            take_next_arg(argc, argv);
            once(seen, VX_SRCPORT, "srcport", *argv);
            // srcport consumes two arguments, the low and then the high port, both kept big-endian
            // as the attribute holds them.
            if (get_be16(&range.low, *argv, 0))
                invarg("min port", *argv);
            take_next_arg(argc, argv);
            if (get_be16(&range.high, *argv, 0))
                invarg("max port", *argv);
            // "srcport 0 0" sends no attribute at all.
            if (range.low || range.high)
                addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_PORT_RANGE, &range, sizeof(range));
        } else if (matches(*argv, "dstport") == 0) {
            take_next_arg(argc, argv);
            once(seen, VX_DSTPORT, "dstport", *argv);
            // dstport stays in host order until it is appended after the loop.
            if (get_u16(&dstport, *argv, 0))
                invarg("dst port", *argv);
        } else if (matches(*argv, "nolearning") == 0) {
            once(seen, VX_LEARNING, *argv, *argv);
            learning = 0;
        } else if (matches(*argv, "learning") == 0) {
            once(seen, VX_LEARNING, *argv, *argv);
            learning = 1;
        } else if (bool on = false; const vxlan_switch *sw = vxlan_switch_match(*argv, &on)) {
            // The matched entry's index selects the bit, e.g. udpcsum at index 4 uses VX_SWITCH0
            // << 4; its byte is sent right away, 1 or 0.
            once(seen, (uint64_t)VX_SWITCH0 << (sw - vxlan_switches), *argv, *argv);
            addattr8(n, LINK_KIND_ATTR_MAX, sw->attr, on);
        } else if (matches(*argv, "external") == 0) {
            once(seen, VX_EXTERNAL, *argv, *argv);
            metadata = true;
            addattr8(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_COLLECT_METADATA, 1);
        } else if (matches(*argv, "noexternal") == 0) {
            once(seen, VX_EXTERNAL, *argv, *argv);
            metadata = false;
            addattr8(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_COLLECT_METADATA, 0);
        } else if (matches(*argv, "gbp") == 0) {
            once(seen, VX_GBP, "gbp", *argv);
            // gbp and gpe are flag attributes with no payload; presence alone is the setting.
            addattr(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_GBP);
        } else if (matches(*argv, "gpe") == 0) {
            once(seen, VX_GPE, "gpe", *argv);
            gpe = true;
            addattr(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_GPE);
        } else if (matches(*argv, "help") == 0) {
            vxlan_explain(stderr);
            return -1;
        } else {
            fprintf(stderr, "vxlan: unknown command \"%s\"?\n", *argv);
            vxlan_explain(stderr);
            return -1;
        }
        // Each branch leaves argv on the last word it consumed; this step moves past it.
        argc--;
        argv++;
    }

    // external and id exclude each other, and one of the two is required.
    const bool vni_given = seen & VX_ID;
    if (metadata && vni_given) {
        fprintf(stderr, "vxlan: both 'external' and vni cannot be specified\n");
        return -1;
    }
    if (!metadata && !vni_given) {
        fprintf(stderr, "vxlan: missing virtual network identifier\n");
        return -1;
    }
    // Only a group address needs dev; a remote alone, held in daddr or daddr6, passes without it.
    if ((addrs.gaddr || !v6_zero(addrs.gaddr6)) && !link) {
        fprintf(stderr, "vxlan: 'group' requires 'dev' to be specified\n");
        return -1;
    }
    const bool creating = !changing_link(n);
    // With gpe and no dstport keyword the port becomes 4790; an explicit "dstport 0" keeps 0,
    // which is then not sent. Without gpe, a create only prints a notice and goes on with no port
    // attribute.
    if (!(seen & VX_DSTPORT) && gpe) {
        dstport = 4790;
    } else if (!(seen & VX_DSTPORT) && !gpe && creating) {
        fprintf(stderr, "vxlan: destination port not specified\n"
                        "Will use Linux kernel default (non-standard value)\n");
        fprintf(stderr, "Use 'dstport 4789' to get the IANA assigned value\n"
                        "Use 'dstport 0' to get default and quiet this message\n");
    }

    // The ID is sent even when it stays 0 under external.
    addattr32(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_ID, vni);
    // At most one address goes out, preferring v4 group, v4 remote, v6 group, then v6 remote;
    // group and remote share one attribute and the printer tells them apart by the multicast test.
    // With no address given, a preferred family of AF_INET6 or AF_INET sends the all-zero address
    // of that family.
    if (addrs.gaddr)
        addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_GROUP, &addrs.gaddr, 4);
    else if (addrs.daddr)
        addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_GROUP, &addrs.daddr, 4);
    else if (!v6_zero(addrs.gaddr6))
        addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_GROUP6, &addrs.gaddr6, 16);
    else if (!v6_zero(addrs.daddr6))
        addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_GROUP6, &addrs.daddr6, 16);
    else if (preferred_family == AF_INET6)
        addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_GROUP6, &addrs.gaddr6, 16);
    else if (preferred_family == AF_INET)
        addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_GROUP, &addrs.gaddr, 4);

    if (link)
        addattr32(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_LINK, link);
    // On change, learning is sent only if [no]learning was given, so the kernel keeps its value;
    // on create the default 1 is sent.
    if ((seen & VX_LEARNING) || creating)
        addattr8(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_LEARNING, learning);
    // A zero port is not sent; htons converts the host-order value parsed above.
    if (dstport)
        addattr16(n, LINK_KIND_ATTR_MAX, IFLA_VXLAN_PORT, htons(dstport));
    return 0;
}

// addr is in network byte order, as copied out of the attribute.
void print_v4(const char *key, const char *fmt, uint32_t addr) {
    print_string(OUT_ANY, key, fmt, format_host(AF_INET, 4, &addr));
}

void print_v6(const char *key, const char *fmt, const in6_addr &addr) {
    print_string(OUT_ANY, key, fmt, format_host(AF_INET6, 16, &addr));
}

void vxlan_print_opt(link_util *, FILE *, rtattr *tb[]) {
    // Prints nothing without kind data or without an ID attribute; every other field is shown only
    // after the ID.
    if (!tb)
        return;
    const rtattr *id = kind_attr(tb, IFLA_VXLAN_ID, 4);
    if (!id)
        return;
    print_uint(OUT_ANY, "id", "id %u ", rta_getattr_u32(id));

    // IFLA_VXLAN_GROUP carries either a group or a remote, so key and text follow the multicast
    // test, and a zero address prints nothing; the v6 attribute is read only when no v4 one is
    // present.
    if (const rtattr *a = kind_attr(tb, IFLA_VXLAN_GROUP, 4)) {
        uint32_t addr;
        kind_attr_copy(a, &addr, 4);
        if (addr)
            print_v4(v4_multicast(addr) ? "group" : "remote",
                     v4_multicast(addr) ? "group %s " : "remote %s ", addr);
    } else if (const rtattr *a6 = kind_attr(tb, IFLA_VXLAN_GROUP6, 16)) {
        in6_addr addr;
        kind_attr_copy(a6, &addr, 16);
        if (v6_multicast(addr))
            print_v6("group6", "group %s ", addr);
        else if (!v6_zero(addr))
            print_v6("remote6", "remote %s ", addr);
    }

    if (const rtattr *a = kind_attr(tb, IFLA_VXLAN_LOCAL, 4)) {
        uint32_t addr;
        kind_attr_copy(a, &addr, 4);
        if (addr)
            print_v4("local", "local %s ", addr);
    } else if (const rtattr *a6 = kind_attr(tb, IFLA_VXLAN_LOCAL6, 16)) {
        in6_addr addr;
        kind_attr_copy(a6, &addr, 16);
        if (!v6_zero(addr))
            print_v6("local6", "local %s ", addr);
    }

    if (const rtattr *a = kind_attr(tb, IFLA_VXLAN_LINK, 4))
        if (uint32_t link = rta_getattr_u32(a))
            print_kind_link_dev(link);

    // Both ends of the range are stored big-endian and converted with ntohs; text output reads
    // "srcport LOW HIGH".
    if (const rtattr *a = kind_attr(tb, IFLA_VXLAN_PORT_RANGE, sizeof(ifla_vxlan_port_range))) {
        ifla_vxlan_port_range r;
        kind_attr_copy(a, &r, sizeof(r));
        if (is_json_context()) {
            open_json_object("port_range");
            print_uint(OUT_JSON, "low", nullptr, ntohs(r.low));
            print_uint(OUT_JSON, "high", nullptr, ntohs(r.high));
            close_json_object();
        } else {
            print_uint(OUT_TEXT, nullptr, "srcport %u ", ntohs(r.low));
            print_uint(OUT_TEXT, nullptr, "%u ", ntohs(r.high));
        }
    }
    if (const rtattr *a = kind_attr(tb, IFLA_VXLAN_PORT, 2))
        print_uint(OUT_ANY, "port", "dstport %u ", rta_getattr_be16(a));

    // JSON always reports learning; text mentions it only when off.
    if (const rtattr *a = kind_attr(tb, IFLA_VXLAN_LEARNING, 1)) {
        bool learning = rta_getattr_u8(a);
        print_bool(OUT_JSON, "learning", nullptr, learning);
        if (!learning)
            print_string(OUT_TEXT, nullptr, "%s", "nolearning ");
    }
    // These four print only when non-zero; an off value produces no output.
    static constexpr struct {
        int attr;
        const char *key;
        const char *fmt;
    } switches[] = {
        {IFLA_VXLAN_PROXY, "proxy", "proxy "},
        {IFLA_VXLAN_RSC, "rsc", "rsc "},
        {IFLA_VXLAN_L2MISS, "l2miss", "l2miss "},
        {IFLA_VXLAN_L3MISS, "l3miss", "l3miss "},
    };
    for (const auto &s : switches)
        if (const rtattr *a = kind_attr(tb, s.attr, 1); a && rta_getattr_u8(a))
            print_bool(OUT_ANY, s.key, s.fmt, true);

    // A TOS of 0 prints nothing, and 1 prints as inherit through print_tos.
    if (const rtattr *a = kind_attr(tb, IFLA_VXLAN_TOS, 1); a && rta_getattr_u8(a))
        print_tos(rta_getattr_u8(a));
    if (const rtattr *a = kind_attr(tb, IFLA_VXLAN_TTL, 1)) {
        // TTL 0 stands for inherit: JSON gets 0, text gets nothing.
        if (uint8_t ttl = rta_getattr_u8(a))
            print_uint(OUT_ANY, "ttl", "ttl %u ", ttl);
        else
            print_int(OUT_JSON, "ttl", nullptr, 0);
    }
    // A zero label is skipped; a non-zero one is converted from network order, e.g. 0x12345 prints
    // as "flowlabel 0x12345".
    if (const rtattr *a = kind_attr(tb, IFLA_VXLAN_LABEL, 4); a && rta_getattr_u32(a))
        print_0xhex(OUT_ANY, "label", "flowlabel %#x ", rta_getattr_be32(a));
    if (const rtattr *a = kind_attr(tb, IFLA_VXLAN_AGEING, 4)) {
        uint32_t age = rta_getattr_u32(a);
        // Ageing 0 prints as "ageing none" in text and 0 in JSON.
        if (age == 0) {
            print_uint(OUT_JSON, "ageing", nullptr, 0);
            print_string(OUT_TEXT, nullptr, "%s", "ageing none ");
        } else {
            print_uint(OUT_ANY, "ageing", "ageing %u ", age);
        }
    }
    if (const rtattr *a = kind_attr(tb, IFLA_VXLAN_LIMIT, 4); a && rta_getattr_u32(a))
        print_uint(OUT_ANY, "limit", "maxaddr %u ", rta_getattr_u32(a));

    print_csum(tb, IFLA_VXLAN_UDP_CSUM, "udp_csum", "udpcsum");
    print_csum(tb, IFLA_VXLAN_UDP_ZERO_CSUM6_TX, "udp_zero_csum6_tx", "udp6zerocsumtx");
    print_csum(tb, IFLA_VXLAN_UDP_ZERO_CSUM6_RX, "udp_zero_csum6_rx", "udp6zerocsumrx");
    // Unlike the print_csum switches, remote checksum offload prints only when on.
    if (const rtattr *a = kind_attr(tb, IFLA_VXLAN_REMCSUM_TX, 1); a && rta_getattr_u8(a))
        print_bool(OUT_ANY, "remcsum_tx", "remcsumtx ", true);
    if (const rtattr *a = kind_attr(tb, IFLA_VXLAN_REMCSUM_RX, 1); a && rta_getattr_u8(a))
        print_bool(OUT_ANY, "remcsum_rx", "remcsumrx ", true);
    if (const rtattr *a = kind_attr(tb, IFLA_VXLAN_COLLECT_METADATA, 1); a && rta_getattr_u8(a))
        print_bool(OUT_ANY, "collect_metadata", "external ", true);
    // Flag attributes: presence alone means set.
    if (tb[IFLA_VXLAN_GBP])
        print_bool(OUT_ANY, "gbp", "gbp ", true);
    if (tb[IFLA_VXLAN_GPE])
        print_bool(OUT_ANY, "gpe", "gpe ", true);
}

// The help arguments are unused; the usage goes to the given stream.
void vxlan_print_help(link_util *, int, char **, FILE *f) {
    vxlan_explain(f);
}

// ---- geneve ----

void geneve_explain(FILE *f) {
    fprintf(f, "Usage: ... geneve id VNI\n"
               "                  remote ADDR\n"
               "                  [ ttl TTL ]\n"
               "                  [ tos TOS ]\n"
               "                  [ flowlabel LABEL ]\n"
               "                  [ dstport PORT ]\n"
               "                  [ [no]external ]\n"
               "                  [ [no]udpcsum ]\n"
               "                  [ [no]udp6zerocsumtx ]\n"
               "                  [ [no]udp6zerocsumrx ]\n"
               "\n"
               "Where: VNI   := 0-16777215\n"
               "       ADDR  := IP_ADDRESS\n"
               "       TOS   := { NUMBER | inherit }\n"
               "       TTL   := { 1..255 | inherit }\n"
               "       LABEL := 0-1048575\n");
}

// Same scheme as vxlan_bit: one bit per keyword group, with external and noexternal sharing a bit,
// as does each checksum switch with its "no" form.
enum geneve_bit : uint64_t {
    GN_ID = 1 << 0,
    GN_REMOTE = 1 << 1,
    GN_TTL = 1 << 2,
    GN_TOS = 1 << 3,
    GN_LABEL = 1 << 4,
    GN_DSTPORT = 1 << 5,
    GN_EXTERNAL = 1 << 6,
    GN_UDPCSUM = 1 << 7,
    GN_CSUM6TX = 1 << 8,
    GN_CSUM6RX = 1 << 9,
};

// Unlike vxlan, every value is held in locals and appended only after the loop and the checks
// pass. Returns 0, or -1 after a message.
int geneve_parse_opt(link_util *, int argc, char **argv, nlmsghdr *n) {
    uint64_t seen = 0;
    uint32_t vni = 0, daddr = 0, label = 0;
    in6_addr daddr6{};
    uint8_t ttl = 0, tos = 0;
    uint16_t dstport = 0;
    bool metadata = false;
    uint8_t udpcsum = 0, csum6tx = 0, csum6rx = 0;

    if (argc <= 0) {
        fprintf(stderr, "geneve: missing virtual network identifier\n");
        return -1;
    }
    while (argc > 0) {
        if (matches(*argv, "id") == 0 || matches(*argv, "vni") == 0) {
            take_next_arg(argc, argv);
            once(seen, GN_ID, "id", *argv);
            vni = parse_vni(*argv);
        } else if (matches(*argv, "remote") == 0) {
            take_next_arg(argc, argv);
            once(seen, GN_REMOTE, "remote", *argv);
            // once() above refuses a second remote; the address lands in daddr or daddr6 by
            // family.
            if (!inet_get_addr(*argv, &daddr, &daddr6)) {
                fprintf(stderr, "Invalid address \"%s\"\n", *argv);
                return -1;
            }
            // A remote must be unicast.
            if (strchr(*argv, ':') ? v6_multicast(daddr6) : v4_multicast(daddr))
                invarg("invalid remote address", *argv);
        } else if (matches(*argv, "ttl") == 0 || matches(*argv, "hoplimit") == 0) {
            take_next_arg(argc, argv);
            once(seen, GN_TTL, "ttl", *argv);
            ttl = parse_ttl(*argv);
        } else if (matches(*argv, "tos") == 0 || matches(*argv, "dsfield") == 0) {
            take_next_arg(argc, argv);
            once(seen, GN_TOS, "tos", *argv);
            tos = parse_tos(*argv);
        } else if (matches(*argv, "label") == 0 || matches(*argv, "flowlabel") == 0) {
            take_next_arg(argc, argv);
            once(seen, GN_LABEL, "flowlabel", *argv);
            label = parse_label(*argv);
        } else if (matches(*argv, "dstport") == 0) {
            take_next_arg(argc, argv);
            once(seen, GN_DSTPORT, "dstport", *argv);
            if (get_u16(&dstport, *argv, 0))
                invarg("dstport", *argv);
        } else if (matches(*argv, "external") == 0) {
            once(seen, GN_EXTERNAL, *argv, *argv);
            metadata = true;
        } else if (matches(*argv, "noexternal") == 0) {
            once(seen, GN_EXTERNAL, *argv, *argv);
            metadata = false;
        } else if (matches(*argv, "udpcsum") == 0 || matches(*argv, "noudpcsum") == 0) {
            once(seen, GN_UDPCSUM, *argv, *argv);
            // One bit covers both forms; the value is 1 only for the positive word.
            udpcsum = matches(*argv, "udpcsum") == 0;
        } else if (matches(*argv, "udp6zerocsumtx") == 0 ||
                   matches(*argv, "noudp6zerocsumtx") == 0) {
            once(seen, GN_CSUM6TX, *argv, *argv);
            csum6tx = matches(*argv, "udp6zerocsumtx") == 0;
        } else if (matches(*argv, "udp6zerocsumrx") == 0 ||
                   matches(*argv, "noudp6zerocsumrx") == 0) {
            once(seen, GN_CSUM6RX, *argv, *argv);
            csum6rx = matches(*argv, "udp6zerocsumrx") == 0;
        } else if (matches(*argv, "help") == 0) {
            geneve_explain(stderr);
            return -1;
        } else {
            fprintf(stderr, "geneve: unknown command \"%s\"?\n", *argv);
            geneve_explain(stderr);
            return -1;
        }
        argc--;
        argv++;
    }

    const bool vni_given = seen & GN_ID;
    const bool creating = !changing_link(n);
    // external and id exclude each other; a remote is required on create with an id but not on
    // change, where the old one stays.
    if (metadata && vni_given) {
        fprintf(stderr, "geneve: both 'external' and vni cannot be specified\n");
        return -1;
    }
    if (vni_given && !daddr && v6_zero(daddr6) && creating) {
        fprintf(stderr, "geneve: remote link partner not specified\n");
        return -1;
    }
    if (!vni_given && !metadata) {
        fprintf(stderr, "geneve: missing virtual network identifier\n");
        return -1;
    }

    // Sent in every case, 0 under external.
    addattr32(n, LINK_KIND_ATTR_MAX, IFLA_GENEVE_ID, vni);
    if (daddr)
        addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_GENEVE_REMOTE, &daddr, 4);
    if (!v6_zero(daddr6))
        addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_GENEVE_REMOTE6, &daddr6, 16);
    // On create these three always go out, 0 when not given (TTL 0 being the inherit encoding of
    // parse_ttl); on change only the given ones are sent.
    if (creating || (seen & GN_LABEL))
        addattr32(n, LINK_KIND_ATTR_MAX, IFLA_GENEVE_LABEL, label);
    if (creating || (seen & GN_TTL))
        addattr8(n, LINK_KIND_ATTR_MAX, IFLA_GENEVE_TTL, ttl);
    if (creating || (seen & GN_TOS))
        addattr8(n, LINK_KIND_ATTR_MAX, IFLA_GENEVE_TOS, tos);
    if (dstport)
        addattr16(n, LINK_KIND_ATTR_MAX, IFLA_GENEVE_PORT, htons(dstport));
    // Only external sends this flag attribute, which has no payload.
    if (metadata)
        addattr(n, LINK_KIND_ATTR_MAX, IFLA_GENEVE_COLLECT_METADATA);
    // Each checksum switch goes out only when one of its two words was given.
    if (seen & GN_UDPCSUM)
        addattr8(n, LINK_KIND_ATTR_MAX, IFLA_GENEVE_UDP_CSUM, udpcsum);
    if (seen & GN_CSUM6TX)
        addattr8(n, LINK_KIND_ATTR_MAX, IFLA_GENEVE_UDP_ZERO_CSUM6_TX, csum6tx);
    if (seen & GN_CSUM6RX)
        addattr8(n, LINK_KIND_ATTR_MAX, IFLA_GENEVE_UDP_ZERO_CSUM6_RX, csum6rx);
    return 0;
}

void geneve_print_opt(link_util *, FILE *, rtattr *tb[]) {
    if (!tb)
        return;
    const rtattr *id = kind_attr(tb, IFLA_GENEVE_ID, 4);
    if (!id)
        return;
    print_uint(OUT_ANY, "id", "id %u ", rta_getattr_u32(id));

    uint32_t addr = 0;
    // A non-zero v4 remote wins; otherwise a v6 remote is shown unless it is zero or multicast.
    if (const rtattr *a = kind_attr(tb, IFLA_GENEVE_REMOTE, 4))
        kind_attr_copy(a, &addr, 4);
    if (addr) {
        print_v4("remote", "remote %s ", addr);
    } else if (const rtattr *a6 = kind_attr(tb, IFLA_GENEVE_REMOTE6, 16)) {
        in6_addr addr6;
        kind_attr_copy(a6, &addr6, 16);
        if (!v6_zero(addr6) && !v6_multicast(addr6))
            print_v6("remote6", "remote %s ", addr6);
    }
    // Zero TTL, TOS or label prints nothing.
    if (const rtattr *a = kind_attr(tb, IFLA_GENEVE_TTL, 1); a && rta_getattr_u8(a))
        print_uint(OUT_ANY, "ttl", "ttl %u ", rta_getattr_u8(a));
    if (const rtattr *a = kind_attr(tb, IFLA_GENEVE_TOS, 1); a && rta_getattr_u8(a))
        print_tos(rta_getattr_u8(a));
    if (const rtattr *a = kind_attr(tb, IFLA_GENEVE_LABEL, 4); a && rta_getattr_u32(a))
        print_0xhex(OUT_ANY, "label", "flowlabel %#x ", rta_getattr_be32(a));
    if (const rtattr *a = kind_attr(tb, IFLA_GENEVE_PORT, 2))
        print_uint(OUT_ANY, "port", "dstport %u ", rta_getattr_be16(a));
    // Presence alone means external.
    if (tb[IFLA_GENEVE_COLLECT_METADATA])
        print_bool(OUT_ANY, "collect_metadata", "external ", true);
    print_csum(tb, IFLA_GENEVE_UDP_CSUM, "udp_csum", "udpcsum");
    print_csum(tb, IFLA_GENEVE_UDP_ZERO_CSUM6_TX, "udp_zero_csum6_tx", "udp6zerocsumtx");
    print_csum(tb, IFLA_GENEVE_UDP_ZERO_CSUM6_RX, "udp_zero_csum6_rx", "udp6zerocsumrx");
}

void geneve_print_help(link_util *, int, char **, FILE *f) {
    geneve_explain(f);
}

} // namespace

// Registers vxlan: parse_opt builds the request, print_opt shows a link, print_help prints the
// usage; the xstats hooks stay null.
link_util vxlan_link_util = {
    .next = nullptr,
    .kind_name = "vxlan",
    .data_max = 29,
    .parse_opt = vxlan_parse_opt,
    .print_opt = vxlan_print_opt,
    .print_info_xstats = nullptr,
    .print_help = vxlan_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};

// Registers geneve the same way, with its own parser, printer and help.
link_util geneve_link_util = {
    .next = nullptr,
    .kind_name = "geneve",
    .data_max = 13,
    .parse_opt = geneve_parse_opt,
    .print_opt = geneve_print_opt,
    .print_info_xstats = nullptr,
    .print_help = geneve_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};
