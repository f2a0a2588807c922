// GRE tunnels: gre, gretap and erspan over IPv4; ip6gre and ip6gretap over IPv6. A
// change starts from the tunnel's current settings and sends them all.
#include <arpa/inet.h>
#include <cstdio>
#include <algorithm>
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

// The four encap attribute ids handed to the shared tnl helpers. The IPv4 and IPv6 parsers and
// printers all use this one set, since all five kinds use IFLA_GRE_* attributes.
constexpr tnl_encap_attrs gre_encap_attrs{IFLA_GRE_ENCAP_TYPE, IFLA_GRE_ENCAP_FLAGS,
                                          IFLA_GRE_ENCAP_SPORT, IFLA_GRE_ENCAP_DPORT};
// Passed to tnl_get_current when reading the tunnel's present attributes, and used as data_max by
// all five link_util records below.
constexpr int gre_data_max = 24;

// The sequence and checksum words shared by both families; false for another word.
bool gre_flag_word(const char *w, uint16_t &iflags, uint16_t &oflags) {
    // "seq" and "csum" set their bit in both directions, while the i and o forms set it in one
    // only: "iseq" adds GRE_SEQ to iflags and leaves oflags alone. Bits are only ever added here.
    if (matches(w, "seq") == 0) {
        iflags |= GRE_SEQ;
        oflags |= GRE_SEQ;
    } else if (matches(w, "iseq") == 0) {
        iflags |= GRE_SEQ;
    } else if (matches(w, "oseq") == 0) {
        oflags |= GRE_SEQ;
    } else if (matches(w, "csum") == 0) {
        iflags |= GRE_CSUM;
        oflags |= GRE_CSUM;
    } else if (matches(w, "icsum") == 0) {
        iflags |= GRE_CSUM;
    } else if (matches(w, "ocsum") == 0) {
        oflags |= GRE_CSUM;
    } else {
        // Returning false lets the caller go on to its next test. On true the caller's branch is
        // empty, because these words take no value.
        return false;
    }
    return true;
}

// Keys printed as dotted quads, then the sequence and checksum booleans.
void print_gre_keys_and_flags(rtattr *tb[]) {
    // Both default to 0 when absent, so a missing flags attribute hides the keys and prints none
    // of the booleans.
    uint16_t iflags = 0, oflags = 0;
    if (const rtattr *a = kind_attr(tb, IFLA_GRE_IFLAGS, 2))
        iflags = rta_getattr_u16(a);
    if (const rtattr *a = kind_attr(tb, IFLA_GRE_OFLAGS, 2))
        oflags = rta_getattr_u16(a);
    char s[INET_ADDRSTRLEN];
    // A key is shown only when its own direction's flags carry GRE_KEY, and its four bytes are
    // formatted with inet_ntop as an IPv4 address.
    if (const rtattr *a = kind_attr(tb, IFLA_GRE_IKEY, 4); a && (iflags & GRE_KEY))
        print_string(OUT_ANY, "ikey", "ikey %s ", inet_ntop(AF_INET, RTA_DATA(a), s, sizeof(s)));
    if (const rtattr *a = kind_attr(tb, IFLA_GRE_OKEY, 4); a && (oflags & GRE_KEY))
        print_string(OUT_ANY, "okey", "okey %s ", inet_ntop(AF_INET, RTA_DATA(a), s, sizeof(s)));
    if (iflags & GRE_SEQ)
        print_bool(OUT_ANY, "iseq", "iseq ", true);
    if (oflags & GRE_SEQ)
        print_bool(OUT_ANY, "oseq", "oseq ", true);
    if (iflags & GRE_CSUM)
        print_bool(OUT_ANY, "icsum", "icsum ", true);
    if (oflags & GRE_CSUM)
        print_bool(OUT_ANY, "ocsum", "ocsum ", true);
}

// ---- IPv4 GRE ----

void gre_explain(FILE *f) {
    // Usage text for the three IPv4 kinds. It is passed to tnl_unknown_word for an unknown word
    // and printed by gre_print_help on request.
    fprintf(f, "Usage: ... { gre | gretap | erspan } [ remote ADDR ]\n"
               "                            [ local ADDR ]\n"
               "                            [ [i|o]seq ]\n"
               "                            [ [i|o]key KEY ]\n"
               "                            [ [i|o]csum ]\n"
               "                            [ ttl TTL ]\n"
               "                            [ tos TOS ]\n"
               "                            [ [no]pmtudisc ]\n"
               "                            [ [no]ignore-df ]\n"
               "                            [ dev PHYS_DEV ]\n"
               "                            [ noencap ]\n"
               "                            [ encap { fou | gue | none } ]\n"
               "                            [ encap-sport PORT ]\n"
               "                            [ encap-dport PORT ]\n"
               "                            [ [no]encap-csum ]\n"
               "                            [ [no]encap-csum6 ]\n"
               "                            [ [no]encap-remcsum ]\n"
               "                            [ fwmark MARK ]\n"
               "                            [ erspan IDX ]\n"
               "\n"
               "Where: ADDR := { IP_ADDRESS | any }\n"
               "       TOS  := { NUMBER | inherit }\n"
               "       TTL  := { 1..255 | inherit }\n"
               "       KEY  := { DOTTED_QUAD | NUMBER }\n"
               "       MARK := { 0x0..0xffffffff }\n");
}

// The complete IPv4 tunnel description. gre_from_current loads the current tunnel's attributes
// over these defaults before any option is parsed, and the parser then overwrites the fields the
// user names.
struct gre_settings {
    uint32_t ikey = 0, okey = 0;
    uint16_t iflags = 0, oflags = 0;
    uint32_t saddr = 0, daddr = 0;
    uint32_t link = 0;
    // A tos of 1 stands for inherit, as set by the parser and shown by gre_print_opt; pmtudisc
    // starts on.
    uint8_t ttl = 0, tos = 0, pmtudisc = 1;
    tnl_encap encap;
    bool metadata = false;
    uint8_t ignore_df = 0; // 0 not given, 1 on, 2 off
    uint32_t fwmark = 0;
    uint32_t erspan_idx = 0;
};

// Copies the present tunnel's attributes into s, so that a change naming one option still resends
// every other setting as it was.
void gre_from_current(const tnl_current &cur, gre_settings &s) {
    tnl_take_u32(cur, IFLA_GRE_IKEY, s.ikey);
    tnl_take_u32(cur, IFLA_GRE_OKEY, s.okey);
    tnl_take_u16(cur, IFLA_GRE_IFLAGS, s.iflags);
    tnl_take_u16(cur, IFLA_GRE_OFLAGS, s.oflags);
    tnl_take_u32(cur, IFLA_GRE_LOCAL, s.saddr);
    tnl_take_u32(cur, IFLA_GRE_REMOTE, s.daddr);
    tnl_take_u8(cur, IFLA_GRE_PMTUDISC, s.pmtudisc);
    tnl_take_u32(cur, IFLA_GRE_LINK, s.link);
    tnl_take_u8(cur, IFLA_GRE_TTL, s.ttl);
    tnl_take_u8(cur, IFLA_GRE_TOS, s.tos);
    tnl_encap_from(cur, gre_encap_attrs, s.encap);
    // Collect-metadata is a flag attribute with no value, so only its presence is checked. It can
    // turn metadata on here but never off.
    if (cur.get(IFLA_GRE_COLLECT_METADATA))
        s.metadata = true;
    tnl_take_u8(cur, IFLA_GRE_IGNORE_DF, s.ignore_df);
    tnl_take_u32(cur, IFLA_GRE_FWMARK, s.fwmark);
    tnl_take_u32(cur, IFLA_GRE_ERSPAN_INDEX, s.erspan_idx);
}

// A key word's value; a bad number ends the command with the word's own message.
bool gre_key(const char *word, const char *fmt, uint32_t *key) {
    // fmt must hold one %s, which receives the rejected word. False tells the caller to return
    // kind_exit.
    if (tnl_parse_key(word, key))
        return true;
    fprintf(stderr, fmt, word);
    return false;
}

// Starts from the tunnel's current settings and applies each word in order, so a later word
// overrides an earlier one. It then checks the multicast case and writes every setting back to n.
// If the current settings cannot be read, it returns -1 before parsing any word.
int gre_parse_opt(link_util *, int argc, char **argv, nlmsghdr *n) {
    gre_settings s;
    tnl_current cur;
    if (tnl_get_current(n, gre_data_max, cur))
        return -1;
    gre_from_current(cur, s);

    while (argc > 0) {
        // "key" sets the same value for both directions and marks GRE_KEY in both flag words,
        // whereas ikey and okey set one side only.
        if (matches(*argv, "key") == 0) {
            take_next_arg(argc, argv);
            if (!gre_key(*argv,
                         "Invalid value for \"key\": \"%s\"; it should be an unsigned integer\n",
                         &s.ikey))
                return kind_exit();
            s.okey = s.ikey;
            s.iflags |= GRE_KEY;
            s.oflags |= GRE_KEY;
        } else if (matches(*argv, "ikey") == 0) {
            take_next_arg(argc, argv);
            if (!gre_key(*argv,
                         "invalid value for \"ikey\": \"%s\"; it should be an unsigned integer\n",
                         &s.ikey))
                return kind_exit();
            s.iflags |= GRE_KEY;
        } else if (matches(*argv, "okey") == 0) {
            take_next_arg(argc, argv);
            if (!gre_key(*argv,
                         "invalid value for \"okey\": \"%s\"; it should be an unsigned integer\n",
                         &s.okey))
                return kind_exit();
            s.oflags |= GRE_KEY;
        } else if (gre_flag_word(*argv, s.iflags, s.oflags)) {
        } else if (matches(*argv, "nopmtudisc") == 0) {
            s.pmtudisc = 0;
        } else if (matches(*argv, "pmtudisc") == 0) {
            s.pmtudisc = 1;
        } else if (matches(*argv, "remote") == 0) {
            take_next_arg(argc, argv);
            // "any" clears the address to 0; any other text goes through get_addr32.
            s.daddr = strcmp(*argv, "any") == 0 ? 0 : get_addr32(*argv);
        } else if (matches(*argv, "local") == 0) {
            take_next_arg(argc, argv);
            s.saddr = strcmp(*argv, "any") == 0 ? 0 : get_addr32(*argv);
        } else if (matches(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            // if_nametoindex returns 0 for an unknown name, which is the failure tested here.
            s.link = if_nametoindex(*argv);
            if (!s.link) {
                fprintf(stderr, "Cannot find device \"%s\"\n", *argv);
                return kind_exit();
            }
        } else if (matches(*argv, "ttl") == 0 || matches(*argv, "hoplimit") == 0) {
            take_next_arg(argc, argv);
            // "inherit" skips parsing and leaves ttl at the value loaded from the tunnel. A number
            // above 255 is rejected because the field is one byte.
            if (strcmp(*argv, "inherit") != 0) {
                unsigned uval;
                if (get_unsigned(&uval, *argv, 0))
                    invarg("invalid TTL\n", *argv);
                if (uval > 255)
                    invarg("TTL must be <= 255\n", *argv);
                s.ttl = (uint8_t)uval;
            }
        } else if (matches(*argv, "tos") == 0 || matches(*argv, "tclass") == 0 ||
                   matches(*argv, "dsfield") == 0) {
            take_next_arg(argc, argv);
            // "inherit" is stored as tos 1, the value the printer shows as inherit. Other text
            // goes through rtnl_dsfield_a2n and is kept as one byte.
            if (strcmp(*argv, "inherit") == 0) {
                s.tos = 1;
            } else {
                uint32_t uval;
                if (rtnl_dsfield_a2n(&uval, *argv))
                    invarg("bad TOS value", *argv);
                s.tos = (uint8_t)uval;
            }
        } else if (tnl_parse_encap(argc, argv, s.encap)) {
        } else if (strcmp(*argv, "external") == 0) {
            // "external" selects collect-metadata mode, in which only that flag is sent in place
            // of the addresses, keys and other fields.
            s.metadata = true;
        } else if (strcmp(*argv, "ignore-df") == 0) {
            // Keeping "not given" apart from "off" lets the writer below leave the attribute out
            // entirely when neither word appears.
            s.ignore_df = 1;
        } else if (strcmp(*argv, "noignore-df") == 0) {
            s.ignore_df = 2;
        } else if (strcmp(*argv, "fwmark") == 0) {
            take_next_arg(argc, argv);
            if (get_u32(&s.fwmark, *argv, 0))
                invarg("invalid fwmark\n", *argv);
        } else if (strcmp(*argv, "erspan") == 0) {
            take_next_arg(argc, argv);
            if (get_u32(&s.erspan_idx, *argv, 0))
                invarg("invalid erspan index\n", *argv);
            // The index must be nonzero and fit in 20 bits: 0xFFFFF is accepted and 0x100000 is
            // rejected.
            if (s.erspan_idx == 0 || s.erspan_idx > 0xFFFFF)
                invarg("erspan index must be > 0 and <= 20-bit\n", *argv);
        } else {
            // An unknown word ends parsing through tnl_unknown_word, which is given the IPv4 usage
            // text.
            return tnl_unknown_word(gre_explain);
        }
        argc--;
        argv++;
    }

    const auto *d = (const uint8_t *)&s.daddr;
    if (d[0] >= 224 && d[0] <= 239) {
        // A multicast tunnel with no key in a direction uses the remote address as that key and
        // marks GRE_KEY. It must also have a local address; otherwise -1 is returned and nothing
        // more is added to n.
        if (!s.ikey) {
            s.ikey = s.daddr;
            s.iflags |= GRE_KEY;
        }
        if (!s.okey) {
            s.okey = s.daddr;
            s.oflags |= GRE_KEY;
        }
        if (!s.saddr) {
            fprintf(stderr, "A broadcast tunnel requires a source address.\n");
            return -1;
        }
    }

    // In metadata mode only the flag attribute goes out. Otherwise every field is sent, except
    // that the link goes out only when a device is set and the erspan index only when it is
    // nonzero.
    if (s.metadata) {
        addattr(n, LINK_KIND_ATTR_MAX, IFLA_GRE_COLLECT_METADATA);
    } else {
        addattr32(n, LINK_KIND_ATTR_MAX, IFLA_GRE_IKEY, s.ikey);
        addattr32(n, LINK_KIND_ATTR_MAX, IFLA_GRE_OKEY, s.okey);
        addattr16(n, LINK_KIND_ATTR_MAX, IFLA_GRE_IFLAGS, s.iflags);
        addattr16(n, LINK_KIND_ATTR_MAX, IFLA_GRE_OFLAGS, s.oflags);
        addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_GRE_LOCAL, &s.saddr, 4);
        addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_GRE_REMOTE, &s.daddr, 4);
        addattr8(n, LINK_KIND_ATTR_MAX, IFLA_GRE_PMTUDISC, s.pmtudisc);
        if (s.link)
            addattr32(n, LINK_KIND_ATTR_MAX, IFLA_GRE_LINK, s.link);
        addattr8(n, LINK_KIND_ATTR_MAX, IFLA_GRE_TTL, s.ttl);
        addattr8(n, LINK_KIND_ATTR_MAX, IFLA_GRE_TOS, s.tos);
        addattr32(n, LINK_KIND_ATTR_MAX, IFLA_GRE_FWMARK, s.fwmark);
        if (s.erspan_idx)
            addattr32(n, LINK_KIND_ATTR_MAX, IFLA_GRE_ERSPAN_INDEX, s.erspan_idx);
    }
    // Encap and ignore-df are added in both modes. ignore-df goes out as 1 for "ignore-df" and 0
    // for "noignore-df", and not at all when neither word was given.
    tnl_add_encap(n, gre_encap_attrs, s.encap);
    if (s.ignore_df)
        addattr8(n, LINK_KIND_ATTR_MAX, IFLA_GRE_IGNORE_DF, s.ignore_df == 1);
    return 0;
}

// In metadata mode only "external" appears, in place of the addresses, link, ttl, tos, pmtudisc,
// keys and fwmark. ignore-df, the erspan index and encap follow in both modes.
void gre_print_opt(link_util *, FILE *, rtattr *tb[]) {
    if (!tb)
        return;
    if (tb[IFLA_GRE_COLLECT_METADATA]) {
        print_bool(OUT_ANY, "external", "external ", true);
    } else {
        tnl_print_addr4(tb, IFLA_GRE_REMOTE, "remote", "remote %s ");
        tnl_print_addr4(tb, IFLA_GRE_LOCAL, "local", "local %s ");
        tnl_print_link(tb, IFLA_GRE_LINK);
        tnl_print_ttl(tb, IFLA_GRE_TTL);
        // A tos of 0 prints nothing. JSON always gets the value in hex as a string. Text shows 1
        // as inherit and other values in hex, so 0x10 prints "tos 0x10".
        if (const rtattr *a = kind_attr(tb, IFLA_GRE_TOS, 1); a && rta_getattr_u8(a)) {
            uint8_t tos = rta_getattr_u8(a);
            if (is_json_context()) {
                char buf[8];
                snprintf(buf, sizeof(buf), "0x%x", tos);
                print_string(OUT_JSON, "tos", nullptr, buf);
            } else {
                print_string(OUT_TEXT, nullptr, "%s", "tos ");
                if (tos == 1)
                    print_string(OUT_TEXT, nullptr, "%s", "inherit ");
                else
                    print_0xhex(OUT_TEXT, nullptr, "0x%x ", tos);
            }
        }
        // JSON always records pmtudisc; text names it only when it is off.
        if (const rtattr *a = kind_attr(tb, IFLA_GRE_PMTUDISC, 1)) {
            bool on = rta_getattr_u8(a);
            print_bool(OUT_JSON, "pmtudisc", nullptr, on);
            if (!on)
                print_string(OUT_TEXT, nullptr, "%s", "nopmtudisc ");
        }
        print_gre_keys_and_flags(tb);
        tnl_print_fwmark(tb, IFLA_GRE_FWMARK);
    }
    if (const rtattr *a = kind_attr(tb, IFLA_GRE_IGNORE_DF, 1); a && rta_getattr_u8(a))
        print_bool(OUT_ANY, "ignore_df", "ignore-df ", true);
    // The erspan index appears in text output only.
    if (const rtattr *a = kind_attr(tb, IFLA_GRE_ERSPAN_INDEX, 4))
        print_uint(OUT_TEXT, nullptr, "erspan_index %u ", rta_getattr_u32(a));
    tnl_print_encap(tb, gre_encap_attrs);
}

void gre_print_help(link_util *, int, char **, FILE *f) {
    gre_explain(f);
}

// ---- IPv6 GRE ----

constexpr int ip6gre_default_hoplimit = 64;
// These two defaults are filled into ip6gre_explain and seed ip6gre_settings.
constexpr int ip6gre_default_encap_limit = 4;

// Usage text for ip6gre and ip6gretap, with the two defaults written into its format.
void ip6gre_explain(FILE *f) {
    fprintf(f,
            "Usage: ... { ip6gre | ip6gretap } [ remote ADDR ]\n"
            "                                  [ local ADDR ]\n"
            "                                  [ [i|o]seq ]\n"
            "                                  [ [i|o]key KEY ]\n"
            "                                  [ [i|o]csum ]\n"
            "                                  [ hoplimit TTL ]\n"
            "                                  [ encaplimit ELIM ]\n"
            "                                  [ tclass TCLASS ]\n"
            "                                  [ flowlabel FLOWLABEL ]\n"
            "                                  [ dscp inherit ]\n"
            "                                  [ fwmark MARK ]\n"
            "                                  [ dev PHYS_DEV ]\n"
            "                                  [ noencap ]\n"
            "                                  [ encap { fou | gue | none } ]\n"
            "                                  [ encap-sport PORT ]\n"
            "                                  [ encap-dport PORT ]\n"
            "                                  [ [no]encap-csum ]\n"
            "                                  [ [no]encap-csum6 ]\n"
            "                                  [ [no]encap-remcsum ]\n"
            "\n"
            "Where: ADDR      := IPV6_ADDRESS\n"
            "       TTL       := { 0..255 } (default=%d)\n"
            "       KEY       := { DOTTED_QUAD | NUMBER }\n"
            "       ELIM      := { none | 0..255 }(default=%d)\n"
            "       TCLASS    := { 0x0..0xff | inherit }\n"
            "       FLOWLABEL := { 0x0..0xfffff | inherit }\n"
            "       MARK      := { 0x0..0xffffffff | inherit }\n",
            ip6gre_default_hoplimit, ip6gre_default_encap_limit);
}

// The complete IPv6 tunnel description. ip6gre_from_current loads the current attributes over
// these defaults before parsing.
struct ip6gre_settings {
    uint32_t ikey = 0, okey = 0;
    uint16_t iflags = 0, oflags = 0;
    in6_addr laddr{}, raddr{};
    uint32_t link = 0;
    uint8_t hop_limit = ip6gre_default_hoplimit;
    uint8_t encap_limit = ip6gre_default_encap_limit;
    uint32_t flowinfo = 0; // network order
    // Holds IP6_TNL_F_* bits, such as the inherit and dscp-copy choices that the parser sets and
    // the printer checks.
    uint32_t flags = 0;
    // Encap starts with TUNNEL_ENCAP_FLAG_CSUM6 among its values, before the current settings are
    // loaded over it.
    tnl_encap encap{0, TUNNEL_ENCAP_FLAG_CSUM6, 0, 0};
    uint32_t fwmark = 0;
};

// Plays the same role as gre_from_current, so a change resends everything else unchanged. The
// addresses are copied as 16 raw bytes each.
void ip6gre_from_current(const tnl_current &cur, ip6gre_settings &s) {
    tnl_take_u32(cur, IFLA_GRE_IKEY, s.ikey);
    tnl_take_u32(cur, IFLA_GRE_OKEY, s.okey);
    tnl_take_u16(cur, IFLA_GRE_IFLAGS, s.iflags);
    tnl_take_u16(cur, IFLA_GRE_OFLAGS, s.oflags);
    tnl_take_bytes(cur, IFLA_GRE_LOCAL, &s.laddr, sizeof(s.laddr));
    tnl_take_bytes(cur, IFLA_GRE_REMOTE, &s.raddr, sizeof(s.raddr));
    tnl_take_u32(cur, IFLA_GRE_LINK, s.link);
    tnl_take_u8(cur, IFLA_GRE_TTL, s.hop_limit);
    tnl_take_u8(cur, IFLA_GRE_ENCAP_LIMIT, s.encap_limit);
    tnl_take_u32(cur, IFLA_GRE_FLOWINFO, s.flowinfo);
    tnl_take_u32(cur, IFLA_GRE_FLAGS, s.flags);
    tnl_encap_from(cur, gre_encap_attrs, s.encap);
    tnl_take_u32(cur, IFLA_GRE_FWMARK, s.fwmark);
}

// Unlike gre_key, msg is printed as it is, without the rejected word.
bool ip6gre_key(const char *word, const char *msg, uint32_t *key) {
    if (tnl_parse_key(word, key))
        return true;
    fputs(msg, stderr);
    return false;
}

// Has the same shape as gre_parse_opt but without the metadata and multicast steps: load the
// current settings, apply the words in order, then write every field back.
int ip6gre_parse_opt(link_util *, int argc, char **argv, nlmsghdr *n) {
    ip6gre_settings s;
    tnl_current cur;
    if (tnl_get_current(n, gre_data_max, cur))
        return -1;
    ip6gre_from_current(cur, s);

    while (argc > 0) {
        if (matches(*argv, "key") == 0) {
            take_next_arg(argc, argv);
            if (!ip6gre_key(*argv, "Invalid value for \"key\"\n", &s.ikey))
                return kind_exit();
            s.okey = s.ikey;
            s.iflags |= GRE_KEY;
            s.oflags |= GRE_KEY;
        } else if (matches(*argv, "ikey") == 0) {
            take_next_arg(argc, argv);
            if (!ip6gre_key(*argv, "invalid value of \"ikey\"\n", &s.ikey))
                return kind_exit();
            s.iflags |= GRE_KEY;
        } else if (matches(*argv, "okey") == 0) {
            take_next_arg(argc, argv);
            if (!ip6gre_key(*argv, "invalid value of \"okey\"\n", &s.okey))
                return kind_exit();
            s.oflags |= GRE_KEY;
        } else if (gre_flag_word(*argv, s.iflags, s.oflags)) {
        } else if (matches(*argv, "remote") == 0) {
            take_next_arg(argc, argv);
            tnl_parse_ip6_addr("remote", *argv, &s.raddr);
        } else if (matches(*argv, "local") == 0) {
            take_next_arg(argc, argv);
            tnl_parse_ip6_addr("local", *argv, &s.laddr);
        } else if (matches(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            s.link = if_nametoindex(*argv);
            if (!s.link) {
                fprintf(stderr, "Cannot find device \"%s\"\n", *argv);
                return kind_exit();
            }
        } else if (matches(*argv, "ttl") == 0 || matches(*argv, "hoplimit") == 0) {
            take_next_arg(argc, argv);
            // get_u8 limits the hop limit to 0..255; "inherit" is not accepted here.
            if (get_u8(&s.hop_limit, *argv, 0))
                invarg("invalid TTL", *argv);
        } else if (matches(*argv, "tos") == 0 || matches(*argv, "tclass") == 0 ||
                   matches(*argv, "dsfield") == 0) {
            take_next_arg(argc, argv);
            // The helper writes into flowinfo or flags. The printer reads the class back from bits
            // 20..27 of flowinfo, or shows inherit when IP6_TNL_F_USE_ORIG_TCLASS is set.
            tnl_parse_ip6_tclass(*argv, s.flowinfo, s.flags);
        } else if (strcmp(*argv, "flowlabel") == 0 || strcmp(*argv, "fl") == 0) {
            take_next_arg(argc, argv);
            tnl_parse_ip6_flowlabel(*argv, s.flowinfo, s.flags);
        } else if (strcmp(*argv, "dscp") == 0) {
            take_next_arg(argc, argv);
            // Only "inherit" is accepted, and it sets IP6_TNL_F_RCV_DSCP_COPY; nothing in this
            // parser clears that bit.
            if (strcmp(*argv, "inherit") != 0)
                invarg("not inherit", *argv);
            s.flags |= IP6_TNL_F_RCV_DSCP_COPY;
        } else if (tnl_parse_encap(argc, argv, s.encap)) {
        } else if (strcmp(*argv, "fwmark") == 0) {
            take_next_arg(argc, argv);
            tnl_parse_ip6_fwmark(*argv, s.fwmark, s.flags);
        } else if (strcmp(*argv, "encaplimit") == 0) {
            take_next_arg(argc, argv);
            // The usage text gives "none" or 0..255 for this word; the helper sets encap_limit or
            // flags.
            tnl_parse_ip6_encaplimit(*argv, s.encap_limit, s.flags);
        } else {
            return tnl_unknown_word(ip6gre_explain);
        }
        argc--;
        argv++;
    }

    // Every field is written unconditionally, except the link, which is sent only when a device is
    // set.
    addattr32(n, LINK_KIND_ATTR_MAX, IFLA_GRE_IKEY, s.ikey);
    addattr32(n, LINK_KIND_ATTR_MAX, IFLA_GRE_OKEY, s.okey);
    addattr16(n, LINK_KIND_ATTR_MAX, IFLA_GRE_IFLAGS, s.iflags);
    addattr16(n, LINK_KIND_ATTR_MAX, IFLA_GRE_OFLAGS, s.oflags);
    addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_GRE_LOCAL, &s.laddr, sizeof(s.laddr));
    addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_GRE_REMOTE, &s.raddr, sizeof(s.raddr));
    if (s.link)
        addattr32(n, LINK_KIND_ATTR_MAX, IFLA_GRE_LINK, s.link);
    addattr8(n, LINK_KIND_ATTR_MAX, IFLA_GRE_TTL, s.hop_limit);
    addattr8(n, LINK_KIND_ATTR_MAX, IFLA_GRE_ENCAP_LIMIT, s.encap_limit);
    addattr32(n, LINK_KIND_ATTR_MAX, IFLA_GRE_FLOWINFO, s.flowinfo);
    addattr32(n, LINK_KIND_ATTR_MAX, IFLA_GRE_FLAGS, s.flags);
    addattr32(n, LINK_KIND_ATTR_MAX, IFLA_GRE_FWMARK, s.fwmark);
    tnl_add_encap(n, gre_encap_attrs, s.encap);
    return 0;
}

// A missing attribute leaves addr zeroed, so a missing address and the unspecified address both
// print as "any".
void print_addr6(rtattr *tb[], int attr, const char *key, const char *fmt) {
    in6_addr addr{};
    if (const rtattr *a = kind_attr(tb, attr, 16))
        kind_attr_copy(a, &addr, 16);
    static const in6_addr any{};
    print_string(OUT_ANY, key, fmt,
                 memcmp(&addr, &any, 16) ? format_host(AF_INET6, 16, &addr) : "any");
}

// Several fields print "inherit" or "none" instead of their value when the matching IP6_TNL_F_*
// bit is set in IFLA_GRE_FLAGS.
void ip6gre_print_opt(link_util *, FILE *, rtattr *tb[]) {
    if (!tb)
        return;
    uint32_t flags = 0;
    if (const rtattr *a = kind_attr(tb, IFLA_GRE_FLAGS, 4))
        flags = rta_getattr_u32(a);

    print_addr6(tb, IFLA_GRE_REMOTE, "remote", "remote %s ");
    print_addr6(tb, IFLA_GRE_LOCAL, "local", "local %s ");
    tnl_print_link(tb, IFLA_GRE_LINK);
    // A hop limit of 0 reaches JSON only; text prints hoplimit only when it is nonzero.
    if (const rtattr *a = kind_attr(tb, IFLA_GRE_TTL, 1)) {
        if (uint8_t ttl = rta_getattr_u8(a))
            print_int(OUT_ANY, "ttl", "hoplimit %d ", ttl);
        else
            print_int(OUT_JSON, "ttl", nullptr, 0);
    }
    // When the encap limit is ignored, "encaplimit none" replaces the stored limit.
    if (flags & IP6_TNL_F_IGN_ENCAP_LIMIT)
        print_bool(OUT_ANY, "ip6_tnl_f_ign_encap_limit", "encaplimit none ", true);
    else if (const rtattr *a = kind_attr(tb, IFLA_GRE_ENCAP_LIMIT, 1))
        print_int(OUT_ANY, "encap_limit", "encaplimit %d ", rta_getattr_u8(a));

    const rtattr *fi = kind_attr(tb, IFLA_GRE_FLOWINFO, 4);
    // Flowinfo is read big-endian. The flow label is its low 20 bits and the class the 8 bits
    // above them, so 0x0A812345 gives flowlabel 0x12345 and tclass 0xa8.
    uint32_t flowinfo = fi ? rta_getattr_be32(fi) : 0;
    char buf[16];
    if (flags & IP6_TNL_F_USE_ORIG_FLOWLABEL) {
        print_bool(OUT_ANY, "ip6_tnl_f_use_orig_flowlabel", "flowlabel inherit ", true);
    } else if (fi) {
        snprintf(buf, sizeof(buf), "0x%05x", flowinfo & 0xFFFFF);
        print_string(OUT_JSON, "flowlabel", nullptr, buf);
        // The flow label has the same five-digit hex form in JSON and text.
        print_string(OUT_TEXT, nullptr, "flowlabel %s ", buf);
    }
    if (flags & IP6_TNL_F_USE_ORIG_TCLASS) {
        print_bool(OUT_ANY, "ip6_tnl_f_use_orig_tclass", "tclass inherit ", true);
    } else if (fi) {
        uint32_t tclass = (flowinfo >> 20) & 0xFF;
        // JSON gets the class padded to five hex digits, "0x000a8", and text gets two, "0xa8".
        snprintf(buf, sizeof(buf), "0x%05x", tclass);
        print_string(OUT_JSON, "tclass", nullptr, buf);
        snprintf(buf, sizeof(buf), "0x%02x", tclass);
        print_string(OUT_TEXT, nullptr, "tclass %s ", buf);
    }
    if (flags & IP6_TNL_F_RCV_DSCP_COPY)
        print_bool(OUT_ANY, "ip6_tnl_f_rcv_dscp_copy", "dscp inherit ", true);
    print_gre_keys_and_flags(tb);
    // An inherited fwmark is printed as "fwmark inherit" in place of the stored mark.
    if (flags & IP6_TNL_F_USE_ORIG_FWMARK)
        print_bool(OUT_ANY, "ip6_tnl_f_use_orig_fwmark", "fwmark inherit ", true);
    else
        tnl_print_fwmark(tb, IFLA_GRE_FWMARK);
    tnl_print_encap(tb, gre_encap_attrs);
}

void ip6gre_print_help(link_util *, int, char **, FILE *f) {
    ip6gre_explain(f);
}

} // namespace

// The three IPv4 kinds share one parser, printer and help text; only the kind name differs.
link_util gre_link_util = {
    .next = nullptr,
    .kind_name = "gre",
    .data_max = gre_data_max,
    .parse_opt = gre_parse_opt,
    .print_opt = gre_print_opt,
    .print_info_xstats = nullptr,
    .print_help = gre_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};

link_util gretap_link_util = {
    .next = nullptr,
    .kind_name = "gretap",
    .data_max = gre_data_max,
    .parse_opt = gre_parse_opt,
    .print_opt = gre_print_opt,
    .print_info_xstats = nullptr,
    .print_help = gre_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};

link_util erspan_link_util = {
    .next = nullptr,
    .kind_name = "erspan",
    .data_max = gre_data_max,
    .parse_opt = gre_parse_opt,
    .print_opt = gre_print_opt,
    .print_info_xstats = nullptr,
    .print_help = gre_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};

// The two IPv6 kinds likewise share the ip6gre functions and differ only in the kind name.
link_util ip6gre_link_util = {
    .next = nullptr,
    .kind_name = "ip6gre",
    .data_max = gre_data_max,
    .parse_opt = ip6gre_parse_opt,
    .print_opt = ip6gre_print_opt,
    .print_info_xstats = nullptr,
    .print_help = ip6gre_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};

link_util ip6gretap_link_util = {
    .next = nullptr,
    .kind_name = "ip6gretap",
    .data_max = gre_data_max,
    .parse_opt = ip6gre_parse_opt,
    .print_opt = ip6gre_print_opt,
    .print_info_xstats = nullptr,
    .print_help = ip6gre_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};
