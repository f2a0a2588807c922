// IP-in-IP tunnels (ip6tnl over IPv6; ipip and sit over IPv4) and the virtual tunnel
// interfaces of IPsec (vti, vti6). A change starts from the current settings.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
// net/if.h before the kernel's headers, which then leave its definitions alone.
#include <net/if.h>
#include <linux/if_link.h>
#include <linux/if_tunnel.h>
#include <linux/ip6_tunnel.h>

#include "front/front.h"
#include "front/utils.h"
#include "link/kinds/kind_attr.h"
#include "link/kinds/tunnel.h"
#include "link/link_kind.h"
#include "names/rt_names.h"
#include "netlink/attr.h"
#include "output/json_print.h"

namespace {

// Groups the four IFLA_IPTUN encapsulation attribute ids, so that the shared tnl_* helpers can
// read, write and print them for ip6tnl, ipip and sit alike.
constexpr tnl_encap_attrs iptun_encap_attrs{IFLA_IPTUN_ENCAP_TYPE, IFLA_IPTUN_ENCAP_FLAGS,
                                            IFLA_IPTUN_ENCAP_SPORT, IFLA_IPTUN_ENCAP_DPORT};
// Size of the attribute table that tnl_get_current fills for the IFLA_IPTUN kinds. It also serves
// as data_max for the ip6tnl, ipip and sit entries; vti_data_max plays the same role for vti and
// vti6.
constexpr int iptun_data_max = 20;
constexpr int vti_data_max = 6;

// Compares all 16 bytes against a static all-zero address. vti6 uses it to leave out addresses
// that were never set.
bool in6_zero(const in6_addr &a) {
    static const in6_addr zero{};
    return memcmp(&a, &zero, sizeof(a)) == 0;
}

// ---- ip6tnl ----

constexpr int ip6tnl_default_encap_limit = 4;
// These defaults seed ip6tnl_settings and are also printed in the usage text.
constexpr int ip6tnl_default_hop_limit = 64;

void ip6tnl_explain(FILE *f) {
    fprintf(f,
            "Usage: ... ip6tnl [ mode { ip6ip6 | ipip6 | any } ]\n"
            "                  [ remote ADDR ]\n"
            "                  [ local ADDR ]\n"
            "                  [ dev PHYS_DEV ]\n"
            "                  [ encaplimit ELIM ]\n"
            "                  [ hoplimit HLIM ]\n"
            "                  [ tclass TCLASS ]\n"
            "                  [ flowlabel FLOWLABEL ]\n"
            "                  [ dscp inherit ]\n"
            "                  [ fwmark MARK ]\n"
            "                  [ noencap ]\n"
            "                  [ encap { fou | gue | none } ]\n"
            "                  [ encap-sport PORT ]\n"
            "                  [ encap-dport PORT ]\n"
            "                  [ [no]encap-csum ]\n"
            "                  [ [no]encap-csum6 ]\n"
            "                  [ [no]encap-remcsum ]\n"
            "                  [ external ]\n"
            "\n"
            "Where: ADDR      := IPV6_ADDRESS\n"
            "       ELIM      := { none | 0..255 }(default=%d)\n"
            "       HLIM      := 0..255 (default=%d)\n"
            "       TCLASS    := { 0x0..0xff | inherit }\n"
            "       FLOWLABEL := { 0x0..0xfffff | inherit }\n"
            "       MARK      := { 0x0..0xffffffff | inherit }\n",
            ip6tnl_default_encap_limit, ip6tnl_default_hop_limit);
}

// Holds the values for a fresh ip6tnl link. ip6tnl_parse_opt overwrites them first from the
// current link and then from the command words. The default encapsulation carries only
// TUNNEL_ENCAP_FLAG_CSUM6.
struct ip6tnl_settings {
    in6_addr laddr{}, raddr{};
    uint32_t link = 0;
    uint8_t hop_limit = ip6tnl_default_hop_limit;
    uint8_t encap_limit = ip6tnl_default_encap_limit;
    uint32_t flowinfo = 0; // network order
    uint32_t flags = 0;
    uint8_t proto = 0;
    tnl_encap encap{0, TUNNEL_ENCAP_FLAG_CSUM6, 0, 0};
    bool metadata = false;
    uint32_t fwmark = 0;
};

// Works in three steps: load the current link's attributes (or return -1 if that fails), apply the
// command words on top, then append the full attribute set. An option that is not given therefore
// keeps its current value.
int ip6tnl_parse_opt(link_util *, int argc, char **argv, nlmsghdr *n) {
    ip6tnl_settings s;
    tnl_current cur;
    if (tnl_get_current(n, iptun_data_max, cur))
        return -1;
    // The encapsulation of the current link is not taken: it restarts from the defaults.
    tnl_take_bytes(cur, IFLA_IPTUN_LOCAL, &s.laddr, sizeof(s.laddr));
    tnl_take_bytes(cur, IFLA_IPTUN_REMOTE, &s.raddr, sizeof(s.raddr));
    tnl_take_u32(cur, IFLA_IPTUN_LINK, s.link);
    tnl_take_u8(cur, IFLA_IPTUN_TTL, s.hop_limit);
    tnl_take_u8(cur, IFLA_IPTUN_ENCAP_LIMIT, s.encap_limit);
    tnl_take_u32(cur, IFLA_IPTUN_FLOWINFO, s.flowinfo);
    tnl_take_u32(cur, IFLA_IPTUN_FLAGS, s.flags);
    tnl_take_u8(cur, IFLA_IPTUN_PROTO, s.proto);
    // COLLECT_METADATA is a flag attribute, so its presence alone turns external mode on.
    if (cur.get(IFLA_IPTUN_COLLECT_METADATA))
        s.metadata = true;
    tnl_take_u32(cur, IFLA_IPTUN_FWMARK, s.fwmark);

    while (argc > 0) {
        if (matches(*argv, "mode") == 0) {
            take_next_arg(argc, argv);
            const char *m = *argv;
            // Each mode accepts several spellings. "any" maps to protocol 0, which the printer
            // shows as "any".
            if (strcmp(m, "ipv6/ipv6") == 0 || strcmp(m, "ip6ip6") == 0)
                s.proto = IPPROTO_IPV6;
            else if (strcmp(m, "ip/ipv6") == 0 || strcmp(m, "ipv4/ipv6") == 0 ||
                     strcmp(m, "ipip6") == 0 || strcmp(m, "ip4ip6") == 0)
                s.proto = IPPROTO_IPIP;
            else if (strcmp(m, "any/ipv6") == 0 || strcmp(m, "any") == 0)
                s.proto = 0;
            else
                invarg("Cannot guess tunnel mode.", m);
        } else if (strcmp(*argv, "remote") == 0) {
            take_next_arg(argc, argv);
            tnl_parse_ip6_addr("remote", *argv, &s.raddr);
        } else if (strcmp(*argv, "local") == 0) {
            take_next_arg(argc, argv);
            tnl_parse_ip6_addr("local", *argv, &s.laddr);
        } else if (matches(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            // if_nametoindex returns 0 for an unknown name, and that 0 is rejected.
            s.link = if_nametoindex(*argv);
            if (!s.link)
                invarg("\"dev\" is invalid", *argv);
        } else if (strcmp(*argv, "hoplimit") == 0 || strcmp(*argv, "ttl") == 0 ||
                   strcmp(*argv, "hlim") == 0) {
            take_next_arg(argc, argv);
            if (get_u8(&s.hop_limit, *argv, 0))
                invarg("invalid HLIM", *argv);
        } else if (strcmp(*argv, "encaplimit") == 0) {
            take_next_arg(argc, argv);
            // The helper gets the flags as well as the value, matching the printer, where
            // IP6_TNL_F_IGN_ENCAP_LIMIT is shown as "encaplimit none".
            tnl_parse_ip6_encaplimit(*argv, s.encap_limit, s.flags);
        } else if (strcmp(*argv, "tclass") == 0 || strcmp(*argv, "tc") == 0 ||
                   strcmp(*argv, "tos") == 0 || matches(*argv, "dsfield") == 0) {
            take_next_arg(argc, argv);
            // tclass and flowlabel both write into the one flowinfo word: tclass goes in bits 20
            // to 27 and flowlabel in the low 20 bits, as the printer reads them back. Their
            // "inherit" forms are recorded in flags.
            tnl_parse_ip6_tclass(*argv, s.flowinfo, s.flags);
        } else if (strcmp(*argv, "flowlabel") == 0 || strcmp(*argv, "fl") == 0) {
            take_next_arg(argc, argv);
            tnl_parse_ip6_flowlabel(*argv, s.flowinfo, s.flags);
        } else if (strcmp(*argv, "dscp") == 0) {
            take_next_arg(argc, argv);
            if (strcmp(*argv, "inherit") != 0)
                invarg("not inherit", *argv);
            // Only the literal word "inherit" is accepted; it sets a receive-side flag and stores
            // no value.
            s.flags |= IP6_TNL_F_RCV_DSCP_COPY;
        } else if (strcmp(*argv, "fwmark") == 0) {
            take_next_arg(argc, argv);
            tnl_parse_ip6_fwmark(*argv, s.fwmark, s.flags);
        } else if (tnl_parse_encap(argc, argv, s.encap)) {
        } else if (strcmp(*argv, "external") == 0) {
            s.metadata = true;
        } else {
            return tnl_unknown_word(ip6tnl_explain);
        }
        argc--;
        argv++;
    }

    // PROTO is always sent. In external mode it is sent together with COLLECT_METADATA only, and
    // none of the address, limit, flow or encapsulation attributes follow.
    addattr8(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_PROTO, s.proto);
    if (s.metadata) {
        addattr(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_COLLECT_METADATA);
        return 0;
    }
    addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_LOCAL, &s.laddr, sizeof(s.laddr));
    addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_REMOTE, &s.raddr, sizeof(s.raddr));
    addattr8(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_TTL, s.hop_limit);
    addattr8(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_ENCAP_LIMIT, s.encap_limit);
    addattr32(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_FLOWINFO, s.flowinfo);
    addattr32(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_FLAGS, s.flags);
    addattr32(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_LINK, s.link);
    addattr32(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_FWMARK, s.fwmark);
    tnl_add_encap(n, iptun_encap_attrs, s.encap);
    return 0;
}

// Prints the IFLA_IPTUN attributes back in command-word form. Attributes that are missing or too
// short for kind_attr are skipped, except flowlabel and flowinfo, which fall back to 0.
void ip6tnl_print_opt(link_util *, FILE *, rtattr *tb[]) {
    if (!tb)
        return;
    if (const rtattr *a = kind_attr(tb, IFLA_IPTUN_PROTO, 1)) {
        // An unrecognized protocol number prints nothing.
        switch (rta_getattr_u8(a)) {
        case 0:
            print_string(OUT_ANY, "proto", "%s ", "any");
            break;
        case IPPROTO_IPV6:
            print_string(OUT_ANY, "proto", "%s ", "ip6ip6");
            break;
        case IPPROTO_IPIP:
            print_string(OUT_ANY, "proto", "%s ", "ipip6");
            break;
        default:
            break;
        }
    }
    if (const rtattr *a = kind_attr(tb, IFLA_IPTUN_REMOTE, 16))
        print_string(OUT_ANY, "remote", "remote %s ", rt_addr_n2a(AF_INET6, 16, RTA_DATA(a)));
    if (const rtattr *a = kind_attr(tb, IFLA_IPTUN_LOCAL, 16))
        print_string(OUT_ANY, "local", "local %s ", rt_addr_n2a(AF_INET6, 16, RTA_DATA(a)));
    tnl_print_link(tb, IFLA_IPTUN_LINK);

    // Flags count as 0 when the attribute is absent, so every inherit/none branch below falls back
    // to the numeric form.
    uint32_t flags = 0;
    if (const rtattr *a = kind_attr(tb, IFLA_IPTUN_FLAGS, 4))
        flags = rta_getattr_u32(a);
    if (flags & IP6_TNL_F_IGN_ENCAP_LIMIT)
        print_bool(OUT_ANY, "ip6_tnl_f_ign_encap_limit", "encaplimit none ", true);
    else if (const rtattr *a = kind_attr(tb, IFLA_IPTUN_ENCAP_LIMIT, 1))
        print_uint(OUT_ANY, "encap_limit", "encaplimit %u ", rta_getattr_u8(a));
    if (const rtattr *a = kind_attr(tb, IFLA_IPTUN_TTL, 1))
        print_uint(OUT_ANY, "ttl", "hoplimit %u ", rta_getattr_u8(a));

    const rtattr *fi = kind_attr(tb, IFLA_IPTUN_FLOWINFO, 4);
    // flowinfo is read big-endian. Example: 0x0ab12345 gives tclass (>>20)&0xFF = 0xab and
    // flowlabel &0xFFFFF = 0x12345.
    uint32_t flowinfo = fi ? rta_getattr_be32(fi) : 0;
    char buf[16];
    // tclass is printed only when FLOWINFO is present or inherited; JSON and text get separate
    // keys and formats.
    if (flags & IP6_TNL_F_USE_ORIG_TCLASS) {
        print_bool(OUT_ANY, "ip6_tnl_f_use_orig_tclass", "tclass inherit ", true);
    } else if (fi) {
        snprintf(buf, sizeof(buf), "0x%02x", (flowinfo >> 20) & 0xFF);
        print_string(OUT_JSON, "flowinfo_tclass", nullptr, buf);
        print_string(OUT_TEXT, nullptr, "tclass %s ", buf);
    }
    // Unlike tclass, flowlabel is printed whenever its inherit flag is clear, as 0x00000 when
    // FLOWINFO is absent.
    if (flags & IP6_TNL_F_USE_ORIG_FLOWLABEL) {
        print_bool(OUT_ANY, "ip6_tnl_f_use_orig_flowlabel", "flowlabel inherit ", true);
    } else {
        snprintf(buf, sizeof(buf), "0x%05x", flowinfo & 0xFFFFF);
        print_string(OUT_JSON, "flowlabel", nullptr, buf);
        print_string(OUT_TEXT, nullptr, "flowlabel %s ", buf);
    }
    // The whole 32-bit word is always printed as well; in text it appears in parentheses after the
    // two fields.
    snprintf(buf, sizeof(buf), "0x%08x", flowinfo);
    print_string(OUT_JSON, "flowinfo", nullptr, buf);
    print_string(OUT_TEXT, nullptr, "(flowinfo %s) ", buf);
    if (flags & IP6_TNL_F_RCV_DSCP_COPY)
        print_bool(OUT_ANY, "ip6_tnl_f_rcv_dscp_copy", "dscp inherit ", true);
    if (flags & IP6_TNL_F_MIP6_DEV)
        print_bool(OUT_ANY, "ip6_tnl_f_mip6_dev", "mip6 ", true);
    // An inherited fwmark replaces the numeric mark.
    if (flags & IP6_TNL_F_USE_ORIG_FWMARK)
        print_bool(OUT_ANY, "ip6_tnl_f_use_orig_fwmark", "fwmark inherit ", true);
    else
        tnl_print_fwmark(tb, IFLA_IPTUN_FWMARK);
    tnl_print_encap(tb, iptun_encap_attrs);
}

void ip6tnl_print_help(link_util *, int, char **, FILE *f) {
    ip6tnl_explain(f);
}

// ---- ipip and sit ----

bool is_sit(const link_util *lu) {
    // ipip and sit share the same parse, print and help functions, and this kind_name test is what
    // tells them apart.
    return strcmp(lu->kind_name, "sit") == 0;
}

// sit adds the ip6ip mode and the isatap option to the usage. The trailing space in "sit " pads it
// to the width of "ipip" so the columns line up.
void iptun_explain(bool sit, FILE *f) {
    fprintf(f,
            "Usage: ... %s [ remote ADDR ]\n"
            "                [ local ADDR ]\n"
            "                [ ttl TTL ]\n"
            "                [ tos TOS ]\n"
            "                [ [no]pmtudisc ]\n"
            "                [ dev PHYS_DEV ]\n"
            "                [ 6rd-prefix ADDR ]\n"
            "                [ 6rd-relay_prefix ADDR ]\n"
            "                [ 6rd-reset ]\n"
            "                [ noencap ]\n"
            "                [ encap { fou | gue | none } ]\n"
            "                [ encap-sport PORT ]\n"
            "                [ encap-dport PORT ]\n"
            "                [ [no]encap-csum ]\n"
            "                [ [no]encap-csum6 ]\n"
            "                [ [no]encap-remcsum ]\n",
            sit ? "sit " : "ipip");
    if (sit)
        fprintf(f, "          [ mode { ip6ip | ipip | mplsip | any } ]\n"
                   "          [ isatap ]\n");
    else
        fprintf(f, "          [ mode { ipip | mplsip | any } ]\n");
    fprintf(f, "                [ external ]\n"
               "                [ fwmark MARK ]\n"
               "\n"
               "Where: ADDR := { IP_ADDRESS | any }\n"
               "       TOS  := { NUMBER | inherit }\n"
               "       TTL  := { 1..255 | inherit }\n"
               "       MARK := { 0x0..0xffffffff }\n");
}

void ipip_usage(FILE *f) {
    iptun_explain(false, f);
}

void sit_usage(FILE *f) {
    iptun_explain(true, f);
}

// Values for ipip and sit. ttl 0 means inherit, and tos 1 stands for "tos inherit". pmtudisc
// starts at 1, so a new link keeps path MTU discovery unless nopmtudisc is given.
struct iptun_settings {
    uint32_t link = 0;
    uint32_t saddr = 0, daddr = 0;
    uint8_t ttl = 0, tos = 0, pmtudisc = 1, proto = 0;
    uint16_t iflags = 0;
    in6_addr ip6rd_prefix{};
    uint16_t ip6rd_prefixlen = 0;
    uint32_t ip6rd_relay_prefix = 0;
    uint16_t ip6rd_relay_prefixlen = 0;
    tnl_encap encap;
    bool metadata = false;
    uint32_t fwmark = 0;
};

// Copies every attribute the current link has into s and leaves the rest at their defaults. Unlike
// ip6tnl, the encapsulation is also carried over.
void iptun_from_current(const tnl_current &cur, iptun_settings &s) {
    tnl_take_u32(cur, IFLA_IPTUN_LINK, s.link);
    tnl_take_u32(cur, IFLA_IPTUN_LOCAL, s.saddr);
    tnl_take_u32(cur, IFLA_IPTUN_REMOTE, s.daddr);
    tnl_take_u8(cur, IFLA_IPTUN_TTL, s.ttl);
    tnl_take_u8(cur, IFLA_IPTUN_TOS, s.tos);
    tnl_take_u8(cur, IFLA_IPTUN_PMTUDISC, s.pmtudisc);
    tnl_take_u8(cur, IFLA_IPTUN_PROTO, s.proto);
    tnl_take_u16(cur, IFLA_IPTUN_FLAGS, s.iflags);
    tnl_take_bytes(cur, IFLA_IPTUN_6RD_PREFIX, &s.ip6rd_prefix, sizeof(s.ip6rd_prefix));
    tnl_take_u16(cur, IFLA_IPTUN_6RD_PREFIXLEN, s.ip6rd_prefixlen);
    tnl_take_u32(cur, IFLA_IPTUN_6RD_RELAY_PREFIX, s.ip6rd_relay_prefix);
    tnl_take_u16(cur, IFLA_IPTUN_6RD_RELAY_PREFIXLEN, s.ip6rd_relay_prefixlen);
    tnl_encap_from(cur, iptun_encap_attrs, s.encap);
    if (cur.get(IFLA_IPTUN_COLLECT_METADATA))
        s.metadata = true;
    tnl_take_u32(cur, IFLA_IPTUN_FWMARK, s.fwmark);
}

// Seeds the settings from the current link, applies the words, checks the ttl/pmtudisc pairing and
// appends the attributes. sit-only words and attributes depend on lu's kind_name.
int iptun_parse_opt(link_util *lu, int argc, char **argv, nlmsghdr *n) {
    const bool sit = is_sit(lu);
    iptun_settings s;
    tnl_current cur;
    if (tnl_get_current(n, iptun_data_max, cur))
        return -1;
    iptun_from_current(cur, s);

    while (argc > 0) {
        if (strcmp(*argv, "remote") == 0) {
            take_next_arg(argc, argv);
            // "any" clears the address to 0; otherwise get_addr32 parses an IPv4 address.
            s.daddr = strcmp(*argv, "any") == 0 ? 0 : get_addr32(*argv);
        } else if (strcmp(*argv, "local") == 0) {
            take_next_arg(argc, argv);
            s.saddr = strcmp(*argv, "any") == 0 ? 0 : get_addr32(*argv);
        } else if (matches(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            s.link = if_nametoindex(*argv);
            if (!s.link)
                invarg("\"dev\" is invalid", *argv);
        } else if (strcmp(*argv, "ttl") == 0 || strcmp(*argv, "hoplimit") == 0) {
            take_next_arg(argc, argv);
            // "inherit" is stored as ttl 0.
            if (strcmp(*argv, "inherit") == 0)
                s.ttl = 0;
            else if (get_u8(&s.ttl, *argv, 0))
                invarg("invalid TTL\n", *argv);
        } else if (strcmp(*argv, "tos") == 0 || strcmp(*argv, "tclass") == 0 ||
                   matches(*argv, "dsfield") == 0) {
            take_next_arg(argc, argv);
            if (strcmp(*argv, "inherit") == 0) {
                // The value 1 stands for inherit, and iptun_print_opt prints it back as "inherit".
                s.tos = 1;
            } else {
                uint32_t uval;
                if (rtnl_dsfield_a2n(&uval, *argv))
                    invarg("bad TOS value", *argv);
                s.tos = (uint8_t)uval;
            }
        } else if (strcmp(*argv, "nopmtudisc") == 0) {
            s.pmtudisc = 0;
        } else if (strcmp(*argv, "pmtudisc") == 0) {
            s.pmtudisc = 1;
        } else if (sit && strcmp(*argv, "isatap") == 0) {
            s.iflags |= SIT_ISATAP;
        } else if (strcmp(*argv, "mode") == 0) {
            take_next_arg(argc, argv);
            const char *m = *argv;
            // ip6ip is accepted only for sit; for ipip these spellings end in invarg.
            if (sit && (strcmp(m, "ipv6/ipv4") == 0 || strcmp(m, "ip6ip") == 0))
                s.proto = IPPROTO_IPV6;
            else if (strcmp(m, "ipv4/ipv4") == 0 || strcmp(m, "ipip") == 0 ||
                     strcmp(m, "ip4ip4") == 0)
                s.proto = IPPROTO_IPIP;
            else if (strcmp(m, "mpls/ipv4") == 0 || strcmp(m, "mplsip") == 0)
                s.proto = IPPROTO_MPLS;
            else if (strcmp(m, "any/ipv4") == 0 || strcmp(m, "any") == 0)
                s.proto = 0;
            else
                invarg("Cannot guess tunnel mode.", m);
        } else if (tnl_parse_encap(argc, argv, s.encap)) {
        } else if (strcmp(*argv, "external") == 0) {
            s.metadata = true;
        } else if (strcmp(*argv, "6rd-prefix") == 0) {
            // get_prefix parses an IPv6 prefix. Its address bytes and bit length become the 6rd
            // prefix, so 2001:db8::/32 stores length 32.
            net_prefix p;
            take_next_arg(argc, argv);
            get_prefix(&p, *argv, AF_INET6);
            memcpy(&s.ip6rd_prefix, p.data, sizeof(s.ip6rd_prefix));
            s.ip6rd_prefixlen = (uint16_t)p.bit_len;
        } else if (strcmp(*argv, "6rd-relay_prefix") == 0) {
            net_prefix p;
            take_next_arg(argc, argv);
            get_prefix(&p, *argv, AF_INET);
            // Only the 4 IPv4 address bytes are copied for the relay prefix.
            memcpy(&s.ip6rd_relay_prefix, p.data, 4);
            s.ip6rd_relay_prefixlen = (uint16_t)p.bit_len;
        } else if (strcmp(*argv, "6rd-reset") == 0) {
            // Takes no value word. It restores the 2002::/16 prefix and clears the relay prefix
            // and its length.
            net_prefix p;
            get_prefix(&p, "2002::", AF_INET6);
            memcpy(&s.ip6rd_prefix, p.data, sizeof(s.ip6rd_prefix));
            s.ip6rd_prefixlen = 16;
            s.ip6rd_relay_prefix = 0;
            s.ip6rd_relay_prefixlen = 0;
        } else if (strcmp(*argv, "fwmark") == 0) {
            take_next_arg(argc, argv);
            if (get_u32(&s.fwmark, *argv, 0))
                invarg("invalid fwmark\n", *argv);
        } else {
            return tnl_unknown_word(sit ? sit_usage : ipip_usage);
        }
        argc--;
        argv++;
    }

    // Checked after the loop, so word order does not matter. "ttl 64 nopmtudisc" is rejected,
    // while "ttl inherit nopmtudisc" passes because ttl is then 0.
    if (s.ttl && s.pmtudisc == 0) {
        fprintf(stderr, "ttl != 0 and nopmtudisc are incompatible\n");
        return kind_exit();
    }

    // External mode sends only COLLECT_METADATA; unlike ip6tnl, not even PROTO is sent.
    if (s.metadata) {
        addattr(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_COLLECT_METADATA);
        return 0;
    }
    addattr32(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_LINK, s.link);
    addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_LOCAL, &s.saddr, 4);
    addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_REMOTE, &s.daddr, 4);
    addattr8(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_TTL, s.ttl);
    addattr8(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_TOS, s.tos);
    addattr8(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_PMTUDISC, s.pmtudisc);
    addattr32(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_FWMARK, s.fwmark);
    tnl_add_encap(n, iptun_encap_attrs, s.encap);
    addattr8(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_PROTO, s.proto);
    // FLAGS and the 6rd attributes are sent only for sit. The 6rd group goes out only with a
    // nonzero prefix length, so a link without a 6rd prefix sends none of the four.
    if (sit) {
        addattr16(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_FLAGS, s.iflags);
        if (s.ip6rd_prefixlen) {
            addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_6RD_PREFIX, &s.ip6rd_prefix,
                      sizeof(s.ip6rd_prefix));
            addattr16(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_6RD_PREFIXLEN, s.ip6rd_prefixlen);
            addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_6RD_RELAY_PREFIX, &s.ip6rd_relay_prefix, 4);
            addattr16(n, LINK_KIND_ATTR_MAX, IFLA_IPTUN_6RD_RELAY_PREFIXLEN,
                      s.ip6rd_relay_prefixlen);
        }
    }
    return 0;
}

// Shared printer for ipip and sit. It shows only nonzero tos and 6rd values, while pmtudisc is
// always reported one way or the other.
void iptun_print_opt(link_util *, FILE *, rtattr *tb[]) {
    if (!tb)
        return;
    tnl_print_addr4(tb, IFLA_IPTUN_REMOTE, "remote", "remote %s ");
    tnl_print_addr4(tb, IFLA_IPTUN_LOCAL, "local", "local %s ");
    tnl_print_link(tb, IFLA_IPTUN_LINK);
    tnl_print_ttl(tb, IFLA_IPTUN_TTL);
    // tos 0 prints nothing. JSON gets the raw number even for 1, while text turns 1 into
    // "inherit".
    if (const rtattr *a = kind_attr(tb, IFLA_IPTUN_TOS, 1); a && rta_getattr_u8(a)) {
        uint8_t tos = rta_getattr_u8(a);
        if (is_json_context()) {
            print_0xhex(OUT_JSON, "tos", nullptr, tos);
        } else {
            print_string(OUT_TEXT, nullptr, "%s", "tos ");
            if (tos == 1)
                print_string(OUT_TEXT, nullptr, "%s", "inherit ");
            else
                print_0xhex(OUT_TEXT, nullptr, "0x%x ", tos);
        }
    }
    // An absent or zero PMTUDISC prints as "nopmtudisc" with a false JSON value.
    const rtattr *pm = kind_attr(tb, IFLA_IPTUN_PMTUDISC, 1);
    if (pm && rta_getattr_u8(pm))
        print_bool(OUT_ANY, "pmtudisc", "pmtudisc ", true);
    else
        print_bool(OUT_ANY, "pmtudisc", "nopmtudisc ", false);
    if (const rtattr *a = kind_attr(tb, IFLA_IPTUN_FLAGS, 2);
        a && (rta_getattr_u16(a) & SIT_ISATAP))
        print_bool(OUT_ANY, "isatap", "isatap ", true);

    const rtattr *plen = kind_attr(tb, IFLA_IPTUN_6RD_PREFIXLEN, 2);
    const rtattr *prefix = kind_attr(tb, IFLA_IPTUN_6RD_PREFIX, 16);
    // The 6rd prefix needs a present prefix attribute and a nonzero length. The relay part is
    // shown only for a nonzero relay address, with length 0 when its length attribute is absent.
    if (plen && rta_getattr_u16(plen) && prefix) {
        uint16_t prefixlen = rta_getattr_u16(plen);
        const char *p6 = rt_addr_n2a(AF_INET6, 16, RTA_DATA(prefix));
        print_string(OUT_JSON, "prefix", nullptr, p6);
        print_uint(OUT_JSON, "prefixlen", nullptr, prefixlen);
        print_string(OUT_TEXT, nullptr, "6rd-prefix %s", p6);
        print_uint(OUT_TEXT, nullptr, "/%u ", prefixlen);

        const rtattr *relay = kind_attr(tb, IFLA_IPTUN_6RD_RELAY_PREFIX, 4);
        const rtattr *rlen = kind_attr(tb, IFLA_IPTUN_6RD_RELAY_PREFIXLEN, 2);
        if (relay && rta_getattr_u32(relay)) {
            uint16_t relaylen = rlen ? rta_getattr_u16(rlen) : 0;
            const char *r4 = format_host(AF_INET, 4, RTA_DATA(relay));
            print_string(OUT_JSON, "relay_prefix", nullptr, r4);
            print_uint(OUT_JSON, "relay_prefixlen", nullptr, relaylen);
            print_string(OUT_TEXT, nullptr, "6rd-relay_prefix %s", r4);
            print_uint(OUT_TEXT, nullptr, "/%u ", relaylen);
        }
    }
    tnl_print_encap(tb, iptun_encap_attrs);
    tnl_print_fwmark(tb, IFLA_IPTUN_FWMARK);
}

void iptun_print_help(link_util *lu, int, char **, FILE *f) {
    iptun_explain(is_sit(lu), f);
}

// ---- vti and vti6 ----

void vti_explain(FILE *f) {
    // Usage for vti. It is also the help text, through vti_print_help.
    fprintf(f, "Usage: ... vti [ remote ADDR ]\n"
               "               [ local ADDR ]\n"
               "               [ [i|o]key KEY ]\n"
               "               [ dev PHYS_DEV ]\n"
               "               [ fwmark MARK ]\n"
               "\n"
               "Where: ADDR := { IP_ADDRESS }\n"
               "       KEY  := { DOTTED_QUAD | NUMBER }\n"
               "       MARK := { 0x0..0xffffffff }\n");
}

void vti6_explain(FILE *f) {
    // Usage for vti6, shown by vti_common_parse on an unknown word.
    fprintf(f, "Usage: zn link { add | set | change | replace | del } NAME\n"
               "          type { vti6 } [ remote ADDR ] [ local ADDR ]\n"
               "          [ [i|o]key KEY ]\n"
               "          [ dev PHYS_DEV ]\n"
               "          [ fwmark MARK ]\n"
               "\n"
               "Where: NAME := STRING\n"
               "       ADDR := { IPV6_ADDRESS }\n"
               "       KEY  := { DOTTED_QUAD | NUMBER }\n"
               "       MARK := { 0x0..0xffffffff }\n");
}

// Holds the vti and vti6 settings. The IPv6-sized fields let one struct serve both kinds.
struct vti_settings {
    uint32_t ikey = 0, okey = 0;
    in6_addr saddr{}, daddr{}; // vti uses the first 4 bytes
    uint32_t link = 0;
    uint32_t fwmark = 0;
};

// Shared parser for vti (v6 false) and vti6 (v6 true). It seeds s from the current link, copying 4
// or 16 address bytes according to alen, then applies the words and appends the attributes.
int vti_common_parse(bool v6, int argc, char **argv, nlmsghdr *n) {
    vti_settings s;
    tnl_current cur;
    if (tnl_get_current(n, vti_data_max, cur))
        return -1;
    const size_t alen = v6 ? 16 : 4;
    tnl_take_u32(cur, IFLA_VTI_IKEY, s.ikey);
    tnl_take_u32(cur, IFLA_VTI_OKEY, s.okey);
    tnl_take_bytes(cur, IFLA_VTI_LOCAL, &s.saddr, alen);
    tnl_take_bytes(cur, IFLA_VTI_REMOTE, &s.daddr, alen);
    tnl_take_u32(cur, IFLA_VTI_LINK, s.link);
    tnl_take_u32(cur, IFLA_VTI_FWMARK, s.fwmark);
    void (*usage)(FILE *) = v6 ? vti6_explain : vti_explain;

    while (argc > 0) {
        const char *w = *argv;
        // At most one of these five is true: each later test runs only if the earlier ones failed,
        // in the order key, ikey, okey, remote, local.
        const bool key = matches(w, "key") == 0, ikey = !key && matches(w, "ikey") == 0,
                   okey = !key && !ikey && matches(w, "okey") == 0;
        const bool remote = !key && !ikey && !okey && matches(w, "remote") == 0;
        const bool local = !key && !ikey && !okey && !remote && matches(w, "local") == 0;
        if (key || ikey || okey) {
            take_next_arg(argc, argv);
            uint32_t k;
            // tnl_parse_key returns false on failure; the usage text allows a dotted quad or a
            // number.
            if (!tnl_parse_key(*argv, &k)) {
                fprintf(stderr,
                        key    ? "Invalid value for \"key\": \"%s\"; it should be an unsigned "
                                 "integer\n"
                        : ikey ? "invalid value for \"ikey\": \"%s\"; it should be an unsigned "
                                 "integer\n"
                               : "invalid value for \"okey\": \"%s\"; it should be an unsigned "
                                 "integer\n",
                        *argv);
                return kind_exit();
            }
            // "key" sets both directions, while ikey and okey set only their own.
            if (key || ikey)
                s.ikey = k;
            if (key || okey)
                s.okey = k;
        } else if (remote || local) {
            take_next_arg(argc, argv);
            // "any" is rejected for both addresses, and the message names whichever word was
            // given.
            if (strcmp(*argv, "any") == 0) {
                fprintf(stderr,
                        remote ? "invalid value for \"remote\": \"%s\"\n"
                               : "invalid value for \"local\": \"%s\"\n",
                        *argv);
                return kind_exit();
            }
            in6_addr &dst = remote ? s.daddr : s.saddr;
            // vti6 takes 16 bytes from an IPv6 prefix parse; vti stores its IPv4 address in the
            // first 4 bytes.
            if (v6) {
                net_prefix p;
                get_prefix(&p, *argv, AF_INET6);
                memcpy(&dst, p.data, sizeof(dst));
            } else {
                uint32_t a = get_addr32(*argv);
                memcpy(&dst, &a, 4);
            }
        } else if (matches(w, "dev") == 0) {
            take_next_arg(argc, argv);
            s.link = if_nametoindex(*argv);
            // An unknown device stops parsing for both kinds; only vti prints a message first.
            if (!s.link) {
                if (!v6)
                    fprintf(stderr, "Cannot find device \"%s\"\n", *argv);
                return kind_exit();
            }
        } else if (strcmp(w, "fwmark") == 0) {
            take_next_arg(argc, argv);
            if (get_u32(&s.fwmark, *argv, 0))
                invarg("invalid fwmark\n", *argv);
        } else {
            return tnl_unknown_word(usage);
        }
        argc--;
        argv++;
    }

    // Keys and fwmark are always sent. vti always sends both 4-byte addresses, even when they are
    // 0. vti6 leaves out all-zero addresses, and the link index is sent only when it is nonzero.
    addattr32(n, LINK_KIND_ATTR_MAX, IFLA_VTI_IKEY, s.ikey);
    addattr32(n, LINK_KIND_ATTR_MAX, IFLA_VTI_OKEY, s.okey);
    if (!v6) {
        addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_VTI_LOCAL, &s.saddr, 4);
        addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_VTI_REMOTE, &s.daddr, 4);
    } else {
        if (!in6_zero(s.saddr))
            addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_VTI_LOCAL, &s.saddr, 16);
        if (!in6_zero(s.daddr))
            addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_VTI_REMOTE, &s.daddr, 16);
    }
    addattr32(n, LINK_KIND_ATTR_MAX, IFLA_VTI_FWMARK, s.fwmark);
    if (s.link)
        addattr32(n, LINK_KIND_ATTR_MAX, IFLA_VTI_LINK, s.link);
    return 0;
}

int vti_parse_opt(link_util *, int argc, char **argv, nlmsghdr *n) {
    return vti_common_parse(false, argc, argv, n);
}

int vti6_parse_opt(link_util *, int argc, char **argv, nlmsghdr *n) {
    return vti_common_parse(true, argc, argv, n);
}

// Prints vti attributes. Zero keys are skipped, and nonzero keys are shown in hex read big-endian.
void vti_print_opt(link_util *, FILE *, rtattr *tb[]) {
    if (!tb)
        return;
    tnl_print_addr4(tb, IFLA_VTI_REMOTE, "remote", "remote %s ");
    tnl_print_addr4(tb, IFLA_VTI_LOCAL, "local", "local %s ");
    tnl_print_link(tb, IFLA_VTI_LINK);
    if (const rtattr *a = kind_attr(tb, IFLA_VTI_IKEY, 4); a && rta_getattr_u32(a))
        print_0xhex(OUT_ANY, "ikey", "ikey %#x ", rta_getattr_be32(a));
    if (const rtattr *a = kind_attr(tb, IFLA_VTI_OKEY, 4); a && rta_getattr_u32(a))
        print_0xhex(OUT_ANY, "okey", "okey %#x ", rta_getattr_be32(a));
    tnl_print_fwmark(tb, IFLA_VTI_FWMARK);
}

// Suits vti6, whose parser leaves out all-zero addresses, so an absent attribute is shown as
// "any".
void vti6_print_addr(rtattr *tb[], int attr, const char *key, const char *fmt) {
    // "any" only when absent; an attribute too short for an address is skipped.
    if (!tb[attr]) {
        print_string(OUT_ANY, key, fmt, "any");
        return;
    }
    if (const rtattr *a = kind_attr(tb, attr, 16))
        print_string(OUT_ANY, key, fmt, format_host(AF_INET6, 16, RTA_DATA(a)));
}

// Prints vti6 attributes. Unlike vti, its keys are printed as dotted quads whenever present, zero
// included.
void vti6_print_opt(link_util *, FILE *, rtattr *tb[]) {
    if (!tb)
        return;
    vti6_print_addr(tb, IFLA_VTI_REMOTE, "remote", "remote %s ");
    vti6_print_addr(tb, IFLA_VTI_LOCAL, "local", "local %s ");
    tnl_print_link(tb, IFLA_VTI_LINK);
    char s[INET_ADDRSTRLEN];
    // inet_ntop reads the 4 key bytes as an IPv4 address, so the key shows in the same dotted-quad
    // form the usage accepts.
    if (const rtattr *a = kind_attr(tb, IFLA_VTI_IKEY, 4))
        print_string(OUT_ANY, "ikey", "ikey %s ", inet_ntop(AF_INET, RTA_DATA(a), s, sizeof(s)));
    if (const rtattr *a = kind_attr(tb, IFLA_VTI_OKEY, 4))
        print_string(OUT_ANY, "okey", "okey %s ", inet_ntop(AF_INET, RTA_DATA(a), s, sizeof(s)));
    tnl_print_fwmark(tb, IFLA_VTI_FWMARK);
}

void vti_print_help(link_util *, int, char **, FILE *f) {
    vti_explain(f);
}

} // namespace

// Registration entries for the five kinds. ipip and sit share the same functions and differ only
// in kind_name, which is_sit checks.
link_util ip6tnl_link_util = {
    .next = nullptr,
    .kind_name = "ip6tnl",
    .data_max = iptun_data_max,
    .parse_opt = ip6tnl_parse_opt,
    .print_opt = ip6tnl_print_opt,
    .print_info_xstats = nullptr,
    .print_help = ip6tnl_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};

link_util ipip_link_util = {
    .next = nullptr,
    .kind_name = "ipip",
    .data_max = iptun_data_max,
    .parse_opt = iptun_parse_opt,
    .print_opt = iptun_print_opt,
    .print_info_xstats = nullptr,
    .print_help = iptun_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};

link_util sit_link_util = {
    .next = nullptr,
    .kind_name = "sit",
    .data_max = iptun_data_max,
    .parse_opt = iptun_parse_opt,
    .print_opt = iptun_print_opt,
    .print_info_xstats = nullptr,
    .print_help = iptun_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};

link_util vti_link_util = {
    .next = nullptr,
    .kind_name = "vti",
    .data_max = vti_data_max,
    .parse_opt = vti_parse_opt,
    .print_opt = vti_print_opt,
    .print_info_xstats = nullptr,
    .print_help = vti_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};

link_util vti6_link_util = {
    .next = nullptr,
    .kind_name = "vti6",
    .data_max = vti_data_max,
    .parse_opt = vti6_parse_opt,
    .print_opt = vti6_print_opt,
    .print_info_xstats = nullptr,
    .print_help = nullptr,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};
