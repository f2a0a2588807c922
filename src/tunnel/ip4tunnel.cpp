// The object "tunnel" for IPv4: ipip, gre, sit/isatap and vti tunnels through the tunnel
// ioctls, the ISATAP potential-router list and 6rd prefixes.
#include "tunnel/tunnel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/ip.h>
#include <string>

#include "front/front.h"
#include "front/utils.h"
#include "output/json_print.h"
#include "names/ll_map.h"
#include "names/rt_names.h"
#include "netlink/netlink.h"

namespace {

// Don't-fragment bit of the IPv4 fragment field.
constexpr uint16_t TNL_IP_DF = 0x4000;

// Prints the syntax of every IPv4 tunnel command to stderr and ends the process. It is reached
// from "help" both in the argument parser and in the command dispatcher.
[[noreturn]] void tunnel_usage() {
    fprintf(
        stderr,
        "Usage: zn tunnel { add | change | del | show | prl | 6rd } [ NAME ]\n"
        "          [ mode { ipip | gre | sit | isatap | vti } ] [ remote ADDR ] [ local ADDR ]\n"
        "          [ [i|o]seq ] [ [i|o]key KEY ] [ [i|o]csum ]\n"
        "          [ prl-default ADDR ] [ prl-nodefault ADDR ] [ prl-delete ADDR ]\n"
        "          [ 6rd-prefix ADDR ] [ 6rd-relay_prefix ADDR ] [ 6rd-reset ]\n"
        "          [ ttl TTL ] [ tos TOS ] [ [no]pmtudisc ] [ dev PHYS_DEV ]\n"
        "\n"
        "Where: NAME := STRING\n"
        "       ADDR := { IP_ADDRESS | any }\n"
        "       TOS  := { STRING | 00..ff | inherit | inherit/STRING | inherit/00..ff }\n"
        "       TTL  := { 1..255 | inherit }\n"
        "       KEY  := { DOTTED_QUAD | NUMBER }\n");
    // exit(-1) gives the shell the status 255.
    exit(-1);
}

// Stores the encapsulated protocol once and aborts only when a second "mode" names a different
// protocol. "mode sit mode isatap" is accepted because both give IPPROTO_IPV6, and so is "mode
// ipip mode vti" because both give IPPROTO_IPIP.
void set_mode(ip_tunnel_parm *p, uint8_t proto) {
    if (p->iph.protocol && p->iph.protocol != proto) {
        fprintf(stderr, "You managed to ask for more than one tunnel mode.\n");
        exit(-1);
    }
    p->iph.protocol = proto;
}

// Bit 0 of tos is used as the inherit marker and the other bits hold the DS field. "inherit" sets
// only bit 0. "inherit/VALUE" ORs the looked-up value on top, so a value of 0x10 gives 0x11. A
// plain VALUE is stored alone.
void parse_tos(ip_tunnel_parm *p, const char *word) {
    std::string text(word);
    std::string value;
    // With no slash, find gives npos and substr(0, npos) keeps the whole word as head.
    size_t slash = text.find('/');
    std::string head = text.substr(0, slash);
    if (head == "inherit") {
        p->iph.tos = 1;
        if (slash != std::string::npos)
            value = text.substr(slash + 1);
    } else {
        value = head;
    }
    // The lookup is skipped only when head is "inherit" and nothing follows the slash. That covers
    // both "inherit" and "inherit/", which leave tos at 1.
    if (!value.empty() || head != "inherit") {
        uint32_t uval;
        if (rtnl_dsfield_a2n(&uval, value.c_str()))
            invarg("bad TOS value", value.c_str());
        // OR keeps the inherit bit set above.
        p->iph.tos |= (uint8_t)uval;
    }
}

// An ISATAP tunnel is a sit tunnel whose i_flags carry SIT_ISATAP. zntunnel_parse_args stores that
// flag in network order, hence the htons here.
bool is_isatap(const ip_tunnel_parm *p) {
    return p->iph.protocol == IPPROTO_IPV6 && (p->i_flags & htons(SIT_ISATAP));
}

// Collects the optional data printed after a tunnel's line: the router list for ISATAP tunnels and
// the 6rd prefixes for any sit tunnel. A failed query only leaves have_prl or have_6rd false.
void fetch_extras(const ip_tunnel_parm *p, tnl_print_extras *x) {
    memset(x, 0, sizeof(*x));
    if (is_isatap(p)) {
        // Entry 0 is the request header. Its datalen gives the room left for the entries after it.
        // zntunnel_print reads entries from index 1 and skips those still holding INADDR_ANY.
        x->prl[0].datalen = sizeof(x->prl) - sizeof(x->prl[0]);
        x->prl[0].addr = htonl(INADDR_ANY);
        // Quiet: the list is an addition to the line, not its subject.
        if (tnl_gen_ioctl(SIOCGETPRL, p->name, x->prl, EINVAL) == 0)
            x->have_prl = true;
    }
    // Only sit tunnels can carry 6rd data.
    if (p->iph.protocol == IPPROTO_IPV6 && tnl_ioctl_get_6rd(p->name, &x->ip6rd) == 0)
        x->have_6rd = true;
}

// Used for both add (SIOCADDTUNNEL) and change (SIOCCHGTUNNEL). The base device chosen from the
// mode (gre0, sit0, tunl0 or ip_vti0) is the one the ioctl is issued through.
int do_add(int cmd, int argc, char **argv) {
    ip_tunnel_parm p;
    if (zntunnel_parse_args(argc, argv, cmd, &p) < 0)
        return -1;
    // frag_off is 0 only after "nopmtudisc". "ttl 64 nopmtudisc" is refused, while "nopmtudisc"
    // alone passes because an inherited TTL is stored as 0.
    if (p.iph.ttl && p.iph.frag_off == 0) {
        fprintf(stderr, "ttl != 0 and nopmtudisc are incompatible\n");
        return -1;
    }
    const char *base = zntunnel_base(&p);
    if (!base) {
        fprintf(stderr, "cannot determine tunnel mode (ipip, gre, vti or sit)\n");
        return -1;
    }
    return tnl_add_ioctl(cmd, base, p.name, &p);
}

int do_del(int argc, char **argv) {
    ip_tunnel_parm p;
    if (zntunnel_parse_args(argc, argv, SIOCDELTUNNEL, &p) < 0)
        return -1;
    const char *base = zntunnel_base(&p);
    // Without a known mode, the tunnel's own name is used as the ioctl device, so "del mytun"
    // works without "mode".
    return tnl_del_ioctl(base ? base : p.name, p.name, &p);
}

// One tunnel of a listing; stats: the counters of its /proc/net/dev line, or null.
void print_one(const ip_tunnel_parm *p, const char *stats) {
    // fetch_extras zeroes x first, so data that could not be read prints nothing.
    tnl_print_extras x;
    fetch_extras(p, &x);
    // Each tunnel becomes a nameless JSON object. In text mode the newline below ends the tunnel's
    // line.
    open_json_object(nullptr);
    zntunnel_print(stdout, p, &x);
    if (stats)
        tnl_print_stats(stdout, stats);
    close_json_object();
    if (!is_json_context())
        fputc('\n', stdout);
}

// Passes the parsed filter to list_one through the void pointer of tnl_for_each_dev.
struct list_ctx {
    const ip_tunnel_parm *filter;
};

// Runs once per device of the listing and returns 0 in every case, so a skipped or unreadable
// device never stops the walk. It checks the name first, then the link type, then reads the
// parameters and compares them with the filter.
int list_one(const char *name, const char *stats, void *arg) {
    const ip_tunnel_parm *f = ((list_ctx *)arg)->filter;
    if (f->name[0] && strcmp(f->name, name) != 0)
        return 0;
    // Index 0 means the name is not in the link map.
    uint32_t index = ll_name_to_index(name);
    if (index == 0)
        return 0;
    int type = ll_index_to_type(index);
    if (type == -1) {
        fprintf(stderr, "Failed to get type of \"%s\"\n", name);
        return 0;
    }
    // Devices of other link types, including the IPv6 tunnel types, are left out of this listing.
    if (type != ARPHRD_TUNNEL && type != ARPHRD_IPGRE && type != ARPHRD_SIT)
        return 0;
    ip_tunnel_parm p{};
    if (tnl_get_ioctl(name, &p))
        return 0;
    if ((f->link && p.link != f->link) || (f->name[0] && strncmp(p.name, f->name, IFNAMSIZ) != 0) ||
        (f->iph.daddr && p.iph.daddr != f->iph.daddr) ||
        (f->iph.saddr && p.iph.saddr != f->iph.saddr) || (f->i_key && p.i_key != f->i_key))
        return 0;
    // Counters are printed only when the global show_stats is set.
    print_one(&p, show_stats ? stats : nullptr);
    return 0;
}

// The link map must be filled before parsing, because "dev" is resolved through ll_name_to_index
// and list_one looks up names and types in it.
int do_show(int argc, char **argv) {
    ll_init_map(&rth);
    ip_tunnel_parm p;
    if (zntunnel_parse_args(argc, argv, SIOCGETTUNNEL, &p) < 0)
        return -1;
    // A known protocol, whether from "mode" or inferred from the name, means one device is read
    // directly. "show gre1" reads gre1, and "show mode gre" reads gre0. "show mytun" infers
    // nothing and falls through to the filtered walk.
    if (p.iph.protocol) {
        const char *base = zntunnel_base(&p);
        if (tnl_get_ioctl(p.name[0] ? p.name : base, &p))
            return -1;
        new_json_obj(json);
        print_one(&p, nullptr);
        delete_json_obj();
        return 0;
    }
    list_ctx ctx{&p};
    new_json_obj(json);
    int err = tnl_for_each_dev(list_one, &ctx);
    delete_json_obj();
    // Only a negative result of the walk is reported as failure.
    return err < 0 ? -1 : 0;
}

// Adds or removes one ISATAP router entry on "dev". prl-default adds with PRL_DEFAULT,
// prl-nodefault adds without it, and prl-delete uses SIOCDELPRL.
int do_prl(int argc, char **argv) {
    ip_tunnel_prl p{};
    // Counts entry keywords only, not "dev". A second entry keyword aborts at once.
    int count = 0;
    int cmd = 0;
    const char *medium = nullptr;
    while (argc > 0) {
        if (strcmp(*argv, "prl-default") == 0) {
            take_next_arg(argc, argv);
            cmd = SIOCADDPRL;
            p.addr = get_addr32(*argv);
            p.flags |= PRL_DEFAULT;
            count++;
        } else if (strcmp(*argv, "prl-nodefault") == 0) {
            take_next_arg(argc, argv);
            cmd = SIOCADDPRL;
            p.addr = get_addr32(*argv);
            count++;
        } else if (strcmp(*argv, "prl-delete") == 0) {
            take_next_arg(argc, argv);
            cmd = SIOCDELPRL;
            p.addr = get_addr32(*argv);
            count++;
        } else if (strcmp(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            if (check_ifname(*argv))
                invarg("\"dev\" not a valid ifname", *argv);
            medium = *argv;
        } else {
            fprintf(stderr, "Invalid PRL parameter \"%s\"\n", *argv);
            exit(-1);
        }
        if (count > 1) {
            fprintf(stderr, "One PRL entry at a time\n");
            exit(-1);
        }
        // take_next_arg has already moved onto the value, so this step consumes it, or the lone
        // keyword.
        argc--;
        argv++;
    }
    if (!medium) {
        fprintf(stderr, "Must specify device\n");
        exit(-1);
    }
    return tnl_prl_ioctl(cmd, medium, &p);
}

// Fills one ip_tunnel_6rd from any mix of prefix and relay prefix words. The last keyword decides
// cmd, so "6rd-reset 6rd-prefix P" ends as SIOCADD6RD, and "6rd-prefix P 6rd-reset" as SIOCDEL6RD
// with the prefix still filled.
int do_6rd(int argc, char **argv) {
    ip_tunnel_6rd ip6rd{};
    int cmd = 0;
    const char *medium = nullptr;
    net_prefix prefix;
    while (argc > 0) {
        if (strcmp(*argv, "6rd-prefix") == 0) {
            take_next_arg(argc, argv);
            if (get_prefix_1(&prefix, *argv, AF_INET6) || prefix.family != AF_INET6)
                invarg("invalid 6rd_prefix", *argv);
            cmd = SIOCADD6RD;
            memcpy(&ip6rd.prefix, prefix.data, sizeof(ip6rd.prefix));
            // A negative bit_len means no "/len" was written, so the full length is used.
            // "2001:db8::" gives /128, while "2001:db8::/32" gives /32.
            ip6rd.prefixlen = prefix.bit_len < 0 ? 128 : prefix.bit_len;
        } else if (strcmp(*argv, "6rd-relay_prefix") == 0) {
            take_next_arg(argc, argv);
            if (get_prefix_1(&prefix, *argv, AF_INET) || prefix.family != AF_INET)
                invarg("invalid 6rd-relay_prefix", *argv);
            cmd = SIOCADD6RD;
            memcpy(&ip6rd.relay_prefix, prefix.data, sizeof(ip6rd.relay_prefix));
            ip6rd.relay_prefixlen = prefix.bit_len < 0 ? 32 : prefix.bit_len;
        } else if (strcmp(*argv, "6rd-reset") == 0) {
            cmd = SIOCDEL6RD;
        } else if (strcmp(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            if (check_ifname(*argv))
                invarg("\"dev\" not a valid ifname", *argv);
            medium = *argv;
        } else {
            fprintf(stderr, "Invalid 6RD parameter \"%s\"\n", *argv);
            exit(-1);
        }
        argc--;
        argv++;
    }
    if (!medium) {
        fprintf(stderr, "Must specify device\n");
        exit(-1);
    }
    return tnl_6rd_ioctl(cmd, medium, &ip6rd);
}

// Exact mode words handled by the IPv6 tunnel code, including the bare "any".
bool names_ipv6_mode(const char *mode) {
    static constexpr const char *modes[] = {"ipv6/ipv6", "ip6ip6",   "vti6",   "ip/ipv6",
                                            "ipv4/ipv6", "ipip6",    "ip4ip6", "ip6gre",
                                            "gre/ipv6",  "any/ipv6", "any"};
    for (const char *m : modes)
        if (strcmp(mode, m) == 0)
            return true;
    return false;
}

} // namespace

// Maps the protocol to the base device that add and del use as ioctl target, with the VTI flag
// turning IPIP into ip_vti0. Returns null for protocol 0, meaning no mode was given or inferred.
const char *zntunnel_base(const ip_tunnel_parm *p) {
    switch (p->iph.protocol) {
    case IPPROTO_GRE:
        return "gre0";
    case IPPROTO_IPV6:
        return "sit0";
    case IPPROTO_IPIP:
        return (p->i_flags & VTI_ISVTI) ? "ip_vti0" : "tunl0";
    default:
        return nullptr;
    }
}

// Words fill an ip_tunnel_parm. It starts as a 20-byte IPv4 header (version 4, ihl 5) with DF set,
// so path MTU discovery is on unless "nopmtudisc" is given. Any unknown word is taken as the name.
// Returns 0, or -1 after a message; bad values exit through invarg.
int zntunnel_parse_args(int argc, char **argv, int cmd, ip_tunnel_parm *p) {
    // Counts the words already handled, so the name can be recognised as the first word.
    int count = 0;
    const char *medium = nullptr;
    bool isatap = false;

    memset(p, 0, sizeof(*p));
    p->iph.version = 4;
    p->iph.ihl = 5;
    // frag_off is kept in network order, so 0x4000 is stored as the bytes 40 00.
    p->iph.frag_off = htons(TNL_IP_DF);

    while (argc > 0) {
        if (strcmp(*argv, "mode") == 0) {
            take_next_arg(argc, argv);
            if (strcmp(*argv, "ipip") == 0 || strcmp(*argv, "ip/ip") == 0) {
                set_mode(p, IPPROTO_IPIP);
            } else if (strcmp(*argv, "gre") == 0 || strcmp(*argv, "gre/ip") == 0) {
                set_mode(p, IPPROTO_GRE);
            } else if (strcmp(*argv, "sit") == 0 || strcmp(*argv, "ipv6/ip") == 0) {
                set_mode(p, IPPROTO_IPV6);
            } else if (strcmp(*argv, "isatap") == 0) {
                set_mode(p, IPPROTO_IPV6);
                isatap = true;
            } else if (strcmp(*argv, "vti") == 0) {
                set_mode(p, IPPROTO_IPIP);
                p->i_flags |= VTI_ISVTI;
            } else {
                fprintf(stderr, "Unknown tunnel mode \"%s\"\n", *argv);
                exit(-1);
            }
        } else if (strcmp(*argv, "key") == 0) {
            take_next_arg(argc, argv);
            // Keys are allowed only for GRE and vti; that is checked after the loop.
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
        } else if (strcmp(*argv, "nopmtudisc") == 0) {
            // Clearing DF is what do_add checks against a fixed TTL, and what the printer shows as
            // "nopmtudisc".
            p->iph.frag_off = 0;
        } else if (strcmp(*argv, "pmtudisc") == 0) {
            p->iph.frag_off = htons(TNL_IP_DF);
        } else if (strcmp(*argv, "remote") == 0) {
            take_next_arg(argc, argv);
            // "any" stores 0, which zntunnel_print shows as "any" again.
            p->iph.daddr = strcmp(*argv, "any") == 0 ? 0 : get_addr32(*argv);
        } else if (strcmp(*argv, "local") == 0) {
            take_next_arg(argc, argv);
            p->iph.saddr = strcmp(*argv, "any") == 0 ? 0 : get_addr32(*argv);
        } else if (strcmp(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            // Only the name is kept here; it is resolved to an index after the loop.
            medium = *argv;
        } else if (strcmp(*argv, "ttl") == 0 || strcmp(*argv, "hoplimit") == 0 ||
                   strcmp(*argv, "hlim") == 0) {
            take_next_arg(argc, argv);
            // "inherit" leaves ttl at 0, the value zntunnel_print shows as "inherit". get_u8
            // limits the number to 0..255.
            if (strcmp(*argv, "inherit") != 0) {
                uint8_t uval;
                if (get_u8(&uval, *argv, 0))
                    invarg("invalid TTL", *argv);
                p->iph.ttl = uval;
            }
        } else if (strcmp(*argv, "tos") == 0 || strcmp(*argv, "tclass") == 0 ||
                   matches(*argv, "dsfield") == 0) {
            take_next_arg(argc, argv);
            parse_tos(p, *argv);
        } else {
            // Handles "name NAME", "help", and any other word, which becomes the name itself, so
            // "add tun0 mode gre" works. "help" prints the usage and exits.
            if (strcmp(*argv, "name") == 0) {
                take_next_arg(argc, argv);
            } else if (matches(*argv, "help") == 0) {
                tunnel_usage();
            }
            // A second name aborts through duparg2.
            if (p->name[0])
                duparg2("name", *argv);
            if (get_ifname(p->name, *argv))
                invarg("\"name\" not a valid ifname", *argv);
            // For "change" with the name as first word, the tunnel's current settings replace p,
            // so later words modify them rather than the defaults. In "change mode gre tun0" the
            // name is not first and the current settings are not loaded.
            if (cmd == SIOCCHGTUNNEL && count == 0) {
                ip_tunnel_parm old{};
                if (tnl_get_ioctl(*argv, &old))
                    return -1;
                *p = old;
            }
        }
        count++;
        argc--;
        argv++;
    }

    // Without a mode, the protocol is taken from the name prefix: "gre1" gives GRE, "sit2" and
    // "isatap0" give IPv6, "vti0" gives IPIP with the VTI flag, and "ipip3" gives IPIP.
    if (p->iph.protocol == 0) {
        if (memcmp(p->name, "gre", 3) == 0) {
            p->iph.protocol = IPPROTO_GRE;
        } else if (memcmp(p->name, "ipip", 4) == 0) {
            p->iph.protocol = IPPROTO_IPIP;
        } else if (memcmp(p->name, "sit", 3) == 0) {
            p->iph.protocol = IPPROTO_IPV6;
        } else if (memcmp(p->name, "isatap", 6) == 0) {
            p->iph.protocol = IPPROTO_IPV6;
            isatap = true;
        } else if (memcmp(p->name, "vti", 3) == 0) {
            p->iph.protocol = IPPROTO_IPIP;
            p->i_flags |= VTI_ISVTI;
        }
    }

    if ((p->i_flags & GRE_KEY) || (p->o_flags & GRE_KEY)) {
        if (!(p->iph.protocol == IPPROTO_GRE ||
              (p->iph.protocol == IPPROTO_IPIP && (p->i_flags & VTI_ISVTI)))) {
            fprintf(stderr, "Keys are not allowed with ipip and sit tunnels\n");
            return -1;
        }
    }

    if (medium) {
        p->link = (int)ll_name_to_index(medium);
        if (p->link == 0) {
            fprintf(stderr, "Cannot find device \"%s\"\n", medium);
            return -1;
        }
    }

    if (IN_MULTICAST(ntohl(p->iph.daddr))) {
        if (!p->i_key)
            p->i_key = p->iph.daddr;
        if (!p->o_key)
            p->o_key = p->iph.daddr;
        p->i_flags |= GRE_KEY;
        p->o_flags |= GRE_KEY;
        if (!p->iph.saddr) {
            fprintf(stderr, "A broadcast tunnel requires a source address\n");
            return -1;
        }
    }

    // Added in network order, matching the test in is_isatap.
    if (isatap)
        p->i_flags |= htons(SIT_ISATAP);
    return 0;
}

// Each value goes through tnl_out_* with its JSON key. x may be null, in which case the router
// list and 6rd prefixes are skipped.
void zntunnel_print(FILE *fp, const ip_tunnel_parm *p, const tnl_print_extras *x) {
    char s1[1024], s2[1024];
    // The name field need not end in a NUL when it fills all 16 bytes.
    char name[IFNAMSIZ + 1] = {};
    memcpy(name, p->name, IFNAMSIZ);
    tnl_out_str(fp, "ifname", "%s: ", name);
    // For example "gre/ip".
    tnl_out_str(fp, "proto", "%s/ip", tnl_strproto(p->iph.protocol));
    // An address of 0 prints as "any". The remote goes through format_host_r and the local through
    // rt_addr_n2a_r.
    tnl_out_str(fp, "remote", " remote %s",
                p->iph.daddr ? format_host_r(AF_INET, 4, &p->iph.daddr, s1, sizeof(s1)) : "any");
    tnl_out_str(fp, "local", " local %s",
                p->iph.saddr ? rt_addr_n2a_r(AF_INET, 4, &p->iph.saddr, s2, sizeof(s2)) : "any");

    if (is_isatap(p) && x && x->have_prl) {
        open_json_array(OUT_JSON, "prl");
        // Entry 0 is the request header from fetch_extras, so entries start at 1. Slots that were
        // not filled still hold INADDR_ANY because x was zeroed.
        for (int i = 1; i < 16; i++) {
            if (x->prl[i].addr == htonl(INADDR_ANY))
                continue;
            open_json_object(nullptr);
            tnl_out_str(fp, "type", " %s", (x->prl[i].flags & PRL_DEFAULT) ? "pdr" : "pr");
            tnl_out_str(fp, "address", " %s ", format_host(AF_INET, 4, &x->prl[i].addr));
            close_json_object();
        }
        close_json_array(OUT_JSON, nullptr);
    }

    if (p->link) {
        const char *n = ll_index_to_name((unsigned)p->link);
        if (n && *n)
            tnl_out_str(fp, "dev", " dev %s", n);
    }

    // 0 is how the parser stores "ttl inherit".
    if (p->iph.ttl)
        tnl_out_uint(fp, "ttl", " ttl %u", p->iph.ttl);
    else
        tnl_out_str(fp, "ttl", " ttl %s", "inherit");

    // tos 0x11 prints " tos inherit/" plus the name of 0x10, with JSON "tos":"inherit/NAME". tos 1
    // prints " tos inherit".
    if (p->iph.tos) {
        char b1[64];
        std::string tos;
        if (p->iph.tos & 1)
            tos = "inherit";
        if (p->iph.tos & ~1) {
            const char *ds = rtnl_dsfield_n2a(p->iph.tos & ~1, b1, sizeof(b1));
            tos += (p->iph.tos & 1) ? "/" : "";
            tos += ds;
            // Text: " tos", " inherit" and then "/VALUE " or " VALUE ".
            tnl_out_str(fp, nullptr, "%s", (p->iph.tos & 1) ? " tos inherit/" : " tos ");
            tnl_out_str(fp, nullptr, "%s ", ds);
        } else {
            tnl_out_str(fp, nullptr, "%s", " tos inherit");
        }
        // The text form is already written above. Here the "tos" key gets the combined string in
        // JSON and an empty string otherwise.
        tnl_out_str(fp, "tos", "%s", is_json_context() ? tos.c_str() : "");
    }

    // Only a cleared DF is shown; an enabled pmtudisc prints nothing.
    if (!(p->iph.frag_off & htons(TNL_IP_DF))) {
        tnl_out_str(fp, nullptr, "%s", " nopmtudisc");
        print_bool(OUT_JSON, "pmtudisc", nullptr, false);
    }

    // A prefixlen of 0 means no 6rd prefix is set, so nothing is shown.
    if (p->iph.protocol == IPPROTO_IPV6 && x && x->have_6rd && x->ip6rd.prefixlen) {
        char b[INET6_ADDRSTRLEN + 8];
        // The 8 extra bytes leave room for a suffix such as "/128".
        if (!inet_ntop(AF_INET6, &x->ip6rd.prefix, b, INET6_ADDRSTRLEN))
            strcpy(b, "???");
        // Writes at most 7 characters plus the NUL after the address, e.g. "2001:db8::" becomes
        // "2001:db8::/32".
        snprintf(b + strlen(b), 8, "/%u", x->ip6rd.prefixlen);
        tnl_out_str(fp, "6rd_prefix", " 6rd-prefix %s", b);
        // The relay prefix is shown only when it is nonzero.
        if (x->ip6rd.relay_prefix) {
            std::string relay = format_host(AF_INET, 4, &x->ip6rd.relay_prefix);
            relay += "/" + std::to_string(x->ip6rd.relay_prefixlen);
            tnl_out_str(fp, "6rd_relay_prefix", " 6rd-relay_prefix %s", relay.c_str());
        }
    }

    tnl_print_keys(fp, p->i_flags, p->o_flags, p->i_key, p->o_key);
    tnl_print_gre_flags(fp, p->i_flags, p->o_flags);
}

// Dispatches "tunnel". The IPv6 handler takes over when the first "mode" names an IPv6 mode or
// when the family is inet6; later "mode" words are not examined because of the break.
int do_zntunnel(int argc, char **argv) {
    // i + 1 < argc guarantees that argv[i + 1] exists.
    for (int i = 0; i + 1 < argc; i++) {
        if (strcmp(argv[i], "mode") == 0) {
            if (names_ipv6_mode(argv[i + 1])) {
                preferred_family = AF_INET6;
                return do_zn6tunnel(argc, argv);
            }
            break;
        }
    }

    // An unspecified family becomes AF_INET for the code that reads preferred_family later.
    switch (preferred_family) {
    case AF_UNSPEC:
        preferred_family = AF_INET;
        break;
    case AF_INET:
        break;
    case AF_INET6:
        return do_zn6tunnel(argc, argv);
    default:
        fprintf(stderr, "Unsupported protocol family: %d\n", preferred_family);
        exit(-1);
    }

    // With no subcommand, every tunnel is listed.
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
    if (matches(*argv, "prl") == 0)
        return do_prl(argc - 1, argv + 1);
    if (matches(*argv, "6rd") == 0)
        return do_6rd(argc - 1, argv + 1);
    if (matches(*argv, "help") == 0)
        tunnel_usage();
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn tunnel help\"\n", *argv);
    exit(-1);
}
