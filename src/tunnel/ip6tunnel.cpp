// The object "tunnel" for IPv6: ip6ip6, ipip6, ip6gre and vti6 tunnels through the tunnel
// ioctls.
#include "tunnel/tunnel.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/if.h>
#include <linux/if_arp.h>

#include "front/front.h"
#include "front/utils.h"
#include "output/json_print.h"
#include "names/ll_map.h"
#include "netlink/netlink.h"

namespace {

// The hop limit that parm_init sets by default; the usage text prints it.
constexpr uint8_t DEFAULT_TNL_HOP_LIMIT = 64;
// In an IPv6 header word, bits 20..27 hold the traffic class and the low 20 bits the flow label.
// These masks are in host order, so they are passed through htonl before use on the network-order
// flowinfo.
constexpr uint32_t FLOWINFO_TCLASS = 0x0FF00000;
constexpr uint32_t FLOWINFO_FLOWLABEL = 0x000FFFFF;

// The defaults shown in the text come from the same values parm_init uses.
[[noreturn]] void tunnel_usage() {
    fprintf(stderr,
            "Usage: zn -f inet6 tunnel { add | change | del | show } [ NAME ]\n"
            "          [ mode { ip6ip6 | ipip6 | ip6gre | vti6 | any } ]\n"
            "          [ remote ADDR local ADDR ] [ dev PHYS_DEV ]\n"
            "          [ encaplimit ELIM ]\n"
            "          [ hoplimit TTL ] [ tclass TCLASS ] [ flowlabel FLOWLABEL ]\n"
            "          [ dscp inherit ]\n"
            "          [ [i|o]seq ] [ [i|o]key KEY ] [ [i|o]csum ]\n"
            "\n"
            "Where: NAME      := STRING\n"
            "       ADDR      := IPV6_ADDRESS\n"
            "       ELIM      := { none | 0..255 }(default=%d)\n"
            "       TTL       := 0..255 (default=%d)\n"
            "       TCLASS    := { 0x0..0xff | inherit }\n"
            "       FLOWLABEL := { 0x0..0xfffff | inherit }\n"
            "       KEY       := { DOTTED_QUAD | NUMBER }\n",
            IPV6_DEFAULT_TNL_ENCAP_LIMIT, DEFAULT_TNL_HOP_LIMIT);
    exit(-1);
}

// For add, change and del, the defaults are IPv6-in-IPv6, the default encapsulation limit and hop
// limit 64. For show (SIOCGETTUNNEL) everything stays 0, so every field acts as "any" in the
// list_one filter.
void parm_init(ip6_tnl_parm2 *p, int cmd) {
    memset(p, 0, sizeof(*p));
    if (cmd == SIOCADDTUNNEL || cmd == SIOCCHGTUNNEL || cmd == SIOCDELTUNNEL) {
        p->proto = IPPROTO_IPV6;
        p->encap_limit = IPV6_DEFAULT_TNL_ENCAP_LIMIT;
        p->hop_limit = DEFAULT_TNL_HOP_LIMIT;
    }
}

// Parses in preferred_family, which is AF_INET6 once do_zn6tunnel has run, and copies 16 bytes. An
// IPv4 address is rejected.
void get_endpoint(in6_addr *dst, const char *word, const char *keyword_msg) {
    net_prefix addr;
    get_prefix(&addr, word, preferred_family);
    if (addr.family == AF_UNSPEC)
        invarg(keyword_msg, word);
    // "any" gives the family with no bytes: the unspecified address.
    if (addr.family != AF_INET6)
        invarg("not an IPv6 address", word);
    memcpy(dst, addr.data, sizeof(*dst));
}

// zn6tunnel_base never returns null, so no mode check is needed here.
int do_add(int cmd, int argc, char **argv) {
    ip6_tnl_parm2 p;
    if (zn6tunnel_parse_args(argc, argv, cmd, &p) < 0)
        return -1;
    return tnl_add_ioctl(cmd, zn6tunnel_base(&p), p.name, &p);
}

int do_del(int argc, char **argv) {
    ip6_tnl_parm2 p;
    if (zn6tunnel_parse_args(argc, argv, SIOCDELTUNNEL, &p) < 0)
        return -1;
    return tnl_del_ioctl(zn6tunnel_base(&p), p.name, &p);
}

// The all-zero address :: marks an endpoint the filter leaves unset.
bool in6_is_any(const in6_addr &a) {
    static const in6_addr any{};
    return memcmp(&a, &any, sizeof(a)) == 0;
}

// One tunnel of a listing; stats: the counters of its /proc/net/dev line, or null.
void print_one(const ip6_tnl_parm2 *p, const char *stats) {
    // Unlike the IPv4 listing, no router list or 6rd data is fetched.
    open_json_object(nullptr);
    zn6tunnel_print(stdout, p);
    if (stats)
        tnl_print_stats(stdout, stats);
    close_json_object();
    if (!is_json_context())
        fputc('\n', stdout);
}

// arg is the parsed filter itself. Only ARPHRD_TUNNEL6 and ARPHRD_IP6GRE devices are read, with
// proto, name and link preset before the ioctl. Returns 0 in every case so the walk goes on.
int list_one(const char *name, const char *stats, void *arg) {
    const ip6_tnl_parm2 *f = (const ip6_tnl_parm2 *)arg;
    if (f->name[0] && strcmp(f->name, name) != 0)
        return 0;
    uint32_t index = ll_name_to_index(name);
    if (index == 0)
        return 0;
    int type = ll_index_to_type(index);
    if (type == -1) {
        fprintf(stderr, "Failed to get type of \"%s\"\n", name);
        return 0;
    }
    ip6_tnl_parm2 p{};
    if (type == ARPHRD_TUNNEL6)
        p.proto = IPPROTO_IPV6;
    else if (type == ARPHRD_IP6GRE)
        p.proto = IPPROTO_GRE;
    else
        return 0;
    // At most IFNAMSIZ - 1 bytes are copied into a zeroed struct, so the name stays
    // NUL-terminated.
    memcpy(p.name, name, strnlen(name, IFNAMSIZ - 1));
    p.link = (int)index;
    if (tnl_get_ioctl(name, &p))
        return 0;
    // Every nonzero filter field must match. The proto is compared only when both sides are
    // nonzero, so "mode any" matches all. Traffic class and flow label are compared separately by
    // mask: "show tclass 10" checks only bits 20..27. Flags match when the tunnel has any of the
    // filter's flags.
    if ((f->link && p.link != f->link) || (f->name[0] && strncmp(f->name, p.name, IFNAMSIZ) != 0) ||
        (!in6_is_any(f->laddr) && memcmp(&f->laddr, &p.laddr, sizeof(p.laddr)) != 0) ||
        (!in6_is_any(f->raddr) && memcmp(&f->raddr, &p.raddr, sizeof(p.raddr)) != 0) ||
        (f->proto && p.proto && f->proto != p.proto) ||
        (f->encap_limit && p.encap_limit != f->encap_limit) ||
        (f->hop_limit && p.hop_limit != f->hop_limit) ||
        ((f->flowinfo & htonl(FLOWINFO_TCLASS)) &&
         (f->flowinfo & htonl(FLOWINFO_TCLASS)) != (p.flowinfo & htonl(FLOWINFO_TCLASS))) ||
        ((f->flowinfo & htonl(FLOWINFO_FLOWLABEL)) &&
         (f->flowinfo & htonl(FLOWINFO_FLOWLABEL)) != (p.flowinfo & htonl(FLOWINFO_FLOWLABEL))) ||
        (f->flags && !(f->flags & p.flags)))
        return 0;
    print_one(&p, show_stats ? stats : nullptr);
    return 0;
}

int do_show(int argc, char **argv) {
    ll_init_map(&rth);
    ip6_tnl_parm2 p;
    if (zn6tunnel_parse_args(argc, argv, SIOCGETTUNNEL, &p) < 0)
        return -1;
    // A direct read is used only for a named tunnel without statistics, because counters arrive
    // only through the listing walk; list_one still restricts the walk to that name.
    if (p.name[0] && !show_stats) {
        if (tnl_get_ioctl(p.name, &p))
            return -1;
        new_json_obj(json);
        print_one(&p, nullptr);
        delete_json_obj();
        return 0;
    }
    new_json_obj(json);
    // A listing that cannot be read is a failure like any other.
    int err = tnl_for_each_dev(list_one, &p);
    delete_json_obj();
    return err < 0 ? -1 : 0;
}

} // namespace

// The default ip6tnl0 covers ip6ip6, ipip6 and "any" (proto 0).
const char *zn6tunnel_base(const ip6_tnl_parm2 *p) {
    if (p->proto == IPPROTO_GRE)
        return "ip6gre0";
    if (p->i_flags & VTI_ISVTI)
        return "ip6_vti0";
    return "ip6tnl0";
}

// Works like the IPv4 parser, but does not infer the protocol from the name and does not check
// keys, and a repeated "mode" simply overwrites proto. Returns 0, or -1 when the device is unknown
// or the current settings cannot be read.
int zn6tunnel_parse_args(int argc, char **argv, int cmd, ip6_tnl_parm2 *p) {
    int count = 0;
    const char *medium = nullptr;

    parm_init(p, cmd);
    while (argc > 0) {
        if (strcmp(*argv, "mode") == 0) {
            take_next_arg(argc, argv);
            if (strcmp(*argv, "ipv6/ipv6") == 0 || strcmp(*argv, "ip6ip6") == 0) {
                // vti6 keeps proto IPv6 and is marked by the VTI flag, which zn6tunnel_base turns
                // into ip6_vti0.
                p->proto = IPPROTO_IPV6;
            } else if (strcmp(*argv, "vti6") == 0) {
                p->proto = IPPROTO_IPV6;
                p->i_flags |= VTI_ISVTI;
            } else if (strcmp(*argv, "ip/ipv6") == 0 || strcmp(*argv, "ipv4/ipv6") == 0 ||
                       strcmp(*argv, "ipip6") == 0 || strcmp(*argv, "ip4ip6") == 0) {
                p->proto = IPPROTO_IPIP;
            } else if (strcmp(*argv, "ip6gre") == 0 || strcmp(*argv, "gre/ipv6") == 0) {
                p->proto = IPPROTO_GRE;
            } else if (strcmp(*argv, "any/ipv6") == 0 || strcmp(*argv, "any") == 0) {
                // Proto 0 means any inner protocol, which also makes it a wildcard in the list_one
                // filter.
                p->proto = 0;
            } else {
                fprintf(stderr, "Unknown tunnel mode \"%s\"\n", *argv);
                exit(-1);
            }
        } else if (strcmp(*argv, "remote") == 0) {
            take_next_arg(argc, argv);
            get_endpoint(&p->raddr, *argv, "\"remote\" address family is AF_UNSPEC");
        } else if (strcmp(*argv, "local") == 0) {
            take_next_arg(argc, argv);
            get_endpoint(&p->laddr, *argv, "\"local\" address family is AF_UNSPEC");
        } else if (strcmp(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            medium = *argv;
        } else if (strcmp(*argv, "encaplimit") == 0) {
            take_next_arg(argc, argv);
            if (strcmp(*argv, "none") == 0) {
                // "none" is a flag, not a value. A later number clears it again, so the last word
                // wins.
                p->flags |= IP6_TNL_F_IGN_ENCAP_LIMIT;
            } else {
                uint8_t uval;
                if (get_u8(&uval, *argv, 0) < 0)
                    invarg("invalid ELIM", *argv);
                p->encap_limit = uval;
                p->flags &= ~IP6_TNL_F_IGN_ENCAP_LIMIT;
            }
        } else if (strcmp(*argv, "hoplimit") == 0 || strcmp(*argv, "ttl") == 0 ||
                   strcmp(*argv, "hlim") == 0) {
            take_next_arg(argc, argv);
            uint8_t uval;
            if (get_u8(&uval, *argv, 0))
                invarg("invalid TTL", *argv);
            p->hop_limit = uval;
        } else if (strcmp(*argv, "tclass") == 0 || strcmp(*argv, "tc") == 0 ||
                   strcmp(*argv, "tos") == 0 || matches(*argv, "dsfield") == 0) {
            take_next_arg(argc, argv);
            // The old class bits are cleared first, so a repeated "tclass" replaces the value
            // rather than ORing into it.
            p->flowinfo &= ~htonl(FLOWINFO_TCLASS);
            if (strcmp(*argv, "inherit") == 0) {
                p->flags |= IP6_TNL_F_USE_ORIG_TCLASS;
            } else {
                uint8_t uval;
                // Base 16: "10" means 0x10, stored as 0x10 << 20 = 0x01000000 before htonl.
                if (get_u8(&uval, *argv, 16))
                    invarg("invalid TClass", *argv);
                p->flowinfo |= htonl(((uint32_t)uval << 20) & FLOWINFO_TCLASS);
                p->flags &= ~IP6_TNL_F_USE_ORIG_TCLASS;
            }
        } else if (strcmp(*argv, "flowlabel") == 0 || strcmp(*argv, "fl") == 0) {
            take_next_arg(argc, argv);
            p->flowinfo &= ~htonl(FLOWINFO_FLOWLABEL);
            if (strcmp(*argv, "inherit") == 0) {
                p->flags |= IP6_TNL_F_USE_ORIG_FLOWLABEL;
            } else {
                uint32_t uval;
                // Also base 16, limited to 20 bits: "12345" gives 0x12345, and "100000" is
                // rejected.
                if (get_u32(&uval, *argv, 16) || uval > 0xFFFFF)
                    invarg("invalid Flowlabel", *argv);
                p->flowinfo |= htonl(uval & FLOWINFO_FLOWLABEL);
                p->flags &= ~IP6_TNL_F_USE_ORIG_FLOWLABEL;
            }
        } else if (strcmp(*argv, "dscp") == 0) {
            take_next_arg(argc, argv);
            // Only the word "inherit" is accepted.
            if (strcmp(*argv, "inherit") != 0)
                invarg("not inherit", *argv);
            p->flags |= IP6_TNL_F_RCV_DSCP_COPY;
        } else if (strcmp(*argv, "key") == 0) {
            take_next_arg(argc, argv);
            p->i_flags |= GRE_KEY;
            p->o_flags |= GRE_KEY;
            p->i_key = p->o_key = tnl_parse_key("key", *argv);
        } else if (strcmp(*argv, "ikey") == 0) {
            take_next_arg(argc, argv);
            p->i_flags |= GRE_KEY;
            p->i_key = tnl_parse_key("ikey", *argv);
        } else if (strcmp(*argv, "okey") == 0) {
            take_next_arg(argc, argv);
            p->o_flags |= GRE_KEY;
            p->o_key = tnl_parse_key("okey", *argv);
        } else if (strcmp(*argv, "seq") == 0) {
            p->i_flags |= GRE_SEQ;
            p->o_flags |= GRE_SEQ;
        } else if (strcmp(*argv, "iseq") == 0) {
            p->i_flags |= GRE_SEQ;
        } else if (strcmp(*argv, "oseq") == 0) {
            p->o_flags |= GRE_SEQ;
        } else if (strcmp(*argv, "csum") == 0) {
            p->i_flags |= GRE_CSUM;
            p->o_flags |= GRE_CSUM;
        } else if (strcmp(*argv, "icsum") == 0) {
            p->i_flags |= GRE_CSUM;
        } else if (strcmp(*argv, "ocsum") == 0) {
            p->o_flags |= GRE_CSUM;
        } else {
            if (strcmp(*argv, "name") == 0) {
                take_next_arg(argc, argv);
            } else if (matches(*argv, "help") == 0) {
                tunnel_usage();
            }
            if (p->name[0])
                duparg2("name", *argv);
            if (get_ifname(p->name, *argv))
                invarg("\"name\" not a valid ifname", *argv);
            // As in the IPv4 parser, "change" loads the current settings only when the name is the
            // first word.
            if (cmd == SIOCCHGTUNNEL && count == 0) {
                ip6_tnl_parm2 old{};
                if (tnl_get_ioctl(*argv, &old))
                    return -1;
                *p = old;
            }
        }
        count++;
        argc--;
        argv++;
    }
    // Resolved after the loop, so the link map must already be filled (do_show does this through
    // ll_init_map).
    if (medium) {
        p->link = (int)ll_name_to_index(medium);
        if (p->link == 0) {
            fprintf(stderr, "Cannot find device \"%s\"\n", medium);
            return -1;
        }
    }
    return 0;
}

// Unlike the IPv4 printer, addresses are printed even when unset, and GRE flags appear only for
// ip6gre.
void zn6tunnel_print(FILE *fp, const ip6_tnl_parm2 *p) {
    char s1[1024], s2[1024], b[32];
    char name[IFNAMSIZ + 1] = {};
    memcpy(name, p->name, IFNAMSIZ);
    tnl_out_str(fp, "ifname", "%s: ", name);
    tnl_out_str(fp, "proto", "%s/ipv6", tnl_strproto(p->proto));
    tnl_out_str(fp, "remote", " remote %s", format_host_r(AF_INET6, 16, &p->raddr, s1, sizeof(s1)));
    tnl_out_str(fp, "local", " local %s", rt_addr_n2a_r(AF_INET6, 16, &p->laddr, s2, sizeof(s2)));
    if (p->link) {
        const char *n = ll_index_to_name((unsigned)p->link);
        if (n && *n)
            tnl_out_str(fp, "dev", " dev %s", n);
    }
    if (p->flags & IP6_TNL_F_IGN_ENCAP_LIMIT)
        tnl_out_str(fp, "encaplimit", " encaplimit %s", "none");
    else
        tnl_out_uint(fp, "encaplimit", " encaplimit %u", p->encap_limit);
    tnl_out_uint(fp, "hoplimit", " hoplimit %u", p->hop_limit);
    // For example, flowinfo 0x01012345 prints tclass 0x10 and flowlabel 0x12345.
    const uint32_t flowinfo = ntohl(p->flowinfo);
    if (p->flags & IP6_TNL_F_USE_ORIG_TCLASS) {
        tnl_out_str(fp, "tclass", " tclass %s", "inherit");
    } else {
        snprintf(b, sizeof(b), "0x%02x", (flowinfo & FLOWINFO_TCLASS) >> 20);
        tnl_out_str(fp, "tclass", " tclass %s", b);
    }
    if (p->flags & IP6_TNL_F_USE_ORIG_FLOWLABEL) {
        tnl_out_str(fp, "flowlabel", " flowlabel %s", "inherit");
    } else {
        snprintf(b, sizeof(b), "0x%05x", flowinfo & FLOWINFO_FLOWLABEL);
        tnl_out_str(fp, "flowlabel", " flowlabel %s", b);
    }
    // The whole word is shown as well, including any bits outside both masks.
    snprintf(b, sizeof(b), "0x%08x", flowinfo);
    tnl_out_str(fp, "flowinfo", " (flowinfo %s)", b);
    if (p->flags & IP6_TNL_F_RCV_DSCP_COPY)
        tnl_out_str(fp, "dscp", " dscp %s", "inherit");

    tnl_print_keys(fp, p->i_flags, p->o_flags, p->i_key, p->o_key);
    // Keys are printed for every mode; the GRE flags only for ip6gre.
    if (p->proto == IPPROTO_GRE)
        tnl_print_gre_flags(fp, p->i_flags, p->o_flags);
}

// Reached with family inet6 or through the IPv4 dispatcher for IPv6 modes. An explicit AF_INET
// family aborts here, and there are no prl or 6rd subcommands.
int do_zn6tunnel(int argc, char **argv) {
    switch (preferred_family) {
    case AF_UNSPEC:
        preferred_family = AF_INET6;
        break;
    case AF_INET6:
        break;
    default:
        fprintf(stderr, "Unsupported protocol family: %d\n", preferred_family);
        exit(-1);
    }

    if (argc < 1)
        return do_show(0, nullptr);
    if (matches(*argv, "add") == 0)
        return do_add(SIOCADDTUNNEL, argc - 1, argv + 1);
    if (matches(*argv, "change") == 0)
        return do_add(SIOCCHGTUNNEL, argc - 1, argv + 1);
    if (matches(*argv, "delete") == 0)
        return do_del(argc - 1, argv + 1);
    if (matches(*argv, "show") == 0 || matches(*argv, "lst") == 0 || matches(*argv, "list") == 0)
        return do_show(argc - 1, argv + 1);
    if (matches(*argv, "help") == 0)
        tunnel_usage();
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn -f inet6 tunnel help\".\n", *argv);
    exit(-1);
}
