// What the state, policy and monitor commands share: the entry point, keyword tables,
// the argument-group parsers, the filter record and the text printers.
#include "xfrm/xfrm.h"

#include "front/front.h"
#include "front/utils.h"
#include "names/ll_map.h"
#include "netlink/attr.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netdb.h>

// do_xfrm zeroes this record before dispatching, so every mask that no parser set stays zero and
// that field is not compared. Each parser below sets a mask as soon as it stores the matching
// value.
xfrm_filter_record xfrm_filter;

namespace {

// A keyword and its number. Each table ends with a sentinel whose value is -1; the lookups skip it
// by that negative value, so no word can match it.
struct typeent {
    const char *name;
    int value;
};

// Protocol keywords of an xfrm ID. Because strxf_xfrmproto scans this same table, a protocol
// number of 255 prints back as "ipsec-any".
constexpr typeent xfrmproto_types[] = {
    {"esp", IPPROTO_ESP},
    {"ah", IPPROTO_AH},
    {"comp", IPPROTO_COMP},
    {"route2", IPPROTO_ROUTING},
    {"hao", IPPROTO_DSTOPTS},
    {"ipsec-any", 255},
    {"", -1},
};

// The numbers are XFRMA attribute types, so one value serves as the index into an attribute table
// and as the type that strxf_algotype names.
constexpr typeent algo_types[] = {
    {"enc", XFRMA_ALG_CRYPT},
    {"auth", XFRMA_ALG_AUTH},
    {"comp", XFRMA_ALG_COMP},
    {"aead", XFRMA_ALG_AEAD},
    {"auth-trunc", XFRMA_ALG_AUTH_TRUNC},
    {"", -1},
};

// Pairs a limit keyword with a pointer to the 64-bit field of xfrm_lifetime_cfg that it sets and
// with its error text. This lets xfrm_lifetime_cfg_parse handle every keyword through one lookup.
struct lifetime_keyword {
    const char *name;
    __u64 xfrm_lifetime_cfg::*field;
    const char *error;
};

// Names are compared exactly with strcmp, and every entry is checked, so their order does not
// matter.
constexpr lifetime_keyword lifetime_keywords[] = {
    {"time-soft", &xfrm_lifetime_cfg::soft_add_expires_seconds,
     "value after \"time-soft\" is invalid"},
    {"time-hard", &xfrm_lifetime_cfg::hard_add_expires_seconds,
     "value after \"time-hard\" is invalid"},
    {"time-use-soft", &xfrm_lifetime_cfg::soft_use_expires_seconds,
     "value after \"time-use-soft\" is invalid"},
    {"time-use-hard", &xfrm_lifetime_cfg::hard_use_expires_seconds,
     "value after \"time-use-hard\" is invalid"},
    {"byte-soft", &xfrm_lifetime_cfg::soft_byte_limit, "value after \"byte-soft\" is invalid"},
    {"byte-hard", &xfrm_lifetime_cfg::hard_byte_limit, "value after \"byte-hard\" is invalid"},
    {"packet-soft", &xfrm_lifetime_cfg::soft_packet_limit,
     "value after \"packet-soft\" is invalid"},
    {"packet-hard", &xfrm_lifetime_cfg::hard_packet_limit,
     "value after \"packet-hard\" is invalid"},
};

// Indexed by bit number: bit 0 is "noecn" and bit 7 is "esn". xfrm_state_info_print walks bits 0
// to 7, so this array must keep eight entries in bit order.
constexpr const char *state_flag_names[] = {"noecn", "decap-dscp", "nopmtudisc", "wildrecv",
                                            "icmp",  "af-unspec",  "align4",     "esn"};

// The address part of a parsed prefix as the kernel's 16-byte union (never more).
void copy_xfrm_addr(xfrm_address_t *dst, const net_prefix &p) {
    // Zeroing first keeps the unused bytes zero. For IPv4 only bytes 0-3 are copied and bytes 4-15
    // stay 0, which selector_is_zero and byte-wise comparisons rely on.
    memset(dst, 0, sizeof(*dst));
    memcpy(dst, p.data, std::min<size_t>(p.byte_len, sizeof(*dst)));
}

// Every address printer goes through here and passes the union's full size as the length.
const char *addr_text(uint16_t family, const xfrm_address_t *a) {
    return rt_addr_n2a(family, sizeof(*a), a);
}

// A null prefix prints nothing, so every printer accepts null for its prefix.
void print_prefix(FILE *fp, const char *prefix) {
    if (prefix)
        fputs(prefix, fp);
}

// Returns "-" for 0 and otherwise local time as "YYYY-MM-DD HH:MM:SS". The result lives in one
// static buffer that the next call overwrites, so each result must be printed before the next
// call.
const char *strxf_time(uint64_t secs) {
    static char str[32];
    if (secs == 0)
        return "-";
    time_t t = (time_t)secs;
    struct tm tm;
    // If the conversion or the formatting fails, the raw seconds are printed in decimal instead.
    if (!localtime_r(&t, &tm) || strftime(str, sizeof(str), "%Y-%m-%d %T", &tm) == 0)
        snprintf(str, sizeof(str), "%llu", (unsigned long long)secs);
    return str;
}

// The all-ones value XFRM_INF_LIMIT prints as "(INF)"; any other value prints in decimal into a
// static buffer.
const char *strxf_limit(uint64_t v) {
    static char str[32];
    if (v == XFRM_INF_LIMIT)
        return "(INF)";
    snprintf(str, sizeof(str), "%llu", (unsigned long long)v);
    return str;
}

// The continuation prefix: the caller's prefix and a tab, cut to 127 characters.
void continuation_prefix(char (&buf)[128], const char *prefix) {
    // For example, a prefix of two spaces gives two spaces and a tab, and a null prefix gives a
    // lone tab.
    snprintf(buf, sizeof(buf), "%s\t", prefix ? prefix : "");
}

// Starts the line with a tab and ignores any prefix. It ends the line itself with _SL_.
void print_sec_ctx(const rtattr *rta, FILE *fp) {
    fprintf(fp, "\tsecurity context ");
    size_t len = RTA_PAYLOAD(rta);
    if (len < sizeof(xfrm_user_sec_ctx)) {
        fprintf(fp, "(ERROR truncated)");
    } else {
        const auto *sctx = (const xfrm_user_sec_ctx *)RTA_DATA(rta);
        // The text is what the header claims, bounded by the attribute and cut at a NUL.
        size_t avail = len - sizeof(*sctx);
        // For example, with ctx_len 20 but only 12 bytes after the header, at most 12 bytes are
        // used, and strnlen then stops at the first NUL within them.
        size_t n = std::min<size_t>(sctx->ctx_len, avail);
        const char *s = (const char *)(sctx + 1);
        n = strnlen(s, n);
        fprintf(fp, "%.*s ", (int)n, s);
    }
    fprintf(fp, "%s", _SL_);
}

} // namespace

// Keyword tables.

int xfrm_xfrmproto_getbyname(const char *name) {
    // Exact match only. It returns -1 for an unknown word.
    for (const typeent &t : xfrmproto_types)
        if (t.value >= 0 && strcmp(t.name, name) == 0)
            return t.value;
    return -1;
}

// An unknown number prints in decimal into a static buffer, which the next call overwrites.
const char *strxf_xfrmproto(uint8_t proto) {
    static char str[16];
    for (const typeent &t : xfrmproto_types)
        if (t.value == proto)
            return t.name;
    snprintf(str, sizeof(str), "%u", proto);
    return str;
}

// Exact match against the algorithm keywords, or -1.
int xfrm_algotype_getbyname(const char *name) {
    for (const typeent &t : algo_types)
        if (t.value >= 0 && strcmp(t.name, name) == 0)
            return t.value;
    return -1;
}

// An unknown type prints in decimal into a static buffer.
const char *strxf_algotype(int type) {
    static char str[32];
    for (const typeent &t : algo_types)
        if (t.value >= 0 && t.value == type)
            return t.name;
    snprintf(str, sizeof(str), "%d", type);
    return str;
}

// Eight binary digits, most significant bit first; for example 0x05 gives "00000101".
const char *strxf_mask8(uint8_t mask) {
    static char str[16];
    for (int i = 0; i < 8; i++)
        str[i] = (mask & (0x80 >> i)) ? '1' : '0';
    str[8] = '\0';
    return str;
}

// Eight lowercase hex digits with leading zeros; for example 0x1f gives "0000001f".
const char *strxf_mask32(uint32_t mask) {
    static char str[16];
    snprintf(str, sizeof(str), "%.8x", mask);
    return str;
}

// An unknown share value prints in decimal.
const char *strxf_share(uint8_t share) {
    static char str[32];
    switch (share) {
    case XFRM_SHARE_ANY:
        return "any";
    case XFRM_SHARE_SESSION:
        return "session";
    case XFRM_SHARE_USER:
        return "user";
    case XFRM_SHARE_UNIQUE:
        return "unique";
    default:
        snprintf(str, sizeof(str), "%u", share);
        return str;
    }
}

// Copies the name from the system protocol database into this function's own static buffer. A
// number the database doesn't know prints in decimal.
const char *strxf_proto(uint8_t proto) {
    static char buf[32];
    if (const protoent *pp = getprotobynumber(proto)) {
        snprintf(buf, sizeof(buf), "%s", pp->p_name);
        return buf;
    }
    snprintf(buf, sizeof(buf), "%u", proto);
    return buf;
}

// Only main and sub have names; any other type prints in decimal.
const char *strxf_ptype(uint8_t ptype) {
    static char str[16];
    switch (ptype) {
    case XFRM_POLICY_TYPE_MAIN:
        return "main";
    case XFRM_POLICY_TYPE_SUB:
        return "sub";
    default:
        snprintf(str, sizeof(str), "%u", ptype);
        return str;
    }
}

// xfrm_state_info_print passes this as force_spi, so states of ESP, AH or COMP print their SPI
// even when it is zero.
bool xfrm_xfrmproto_is_ipsec(uint8_t proto) {
    return proto == IPPROTO_ESP || proto == IPPROTO_AH || proto == IPPROTO_COMP;
}

// The route-optimization protocols; xfrm_id_parse rejects an SPI given together with one of them.
bool xfrm_xfrmproto_is_ro(uint8_t proto) {
    return proto == IPPROTO_ROUTING || proto == IPPROTO_DSTOPTS;
}

// Returns 0 when the first bits bits are equal and nonzero otherwise: -1 when a whole 32-bit word
// differs, 1 when only the last partial word does. A count of 0 or less matches anything, and
// counts above 128 are capped.
int xfrm_addr_match(const xfrm_address_t *a, const xfrm_address_t *b, int bits) {
    if (bits <= 0)
        return 0;
    bits = std::min(bits, 128);
    const auto *a1 = (const uint8_t *)a;
    const auto *a2 = (const uint8_t *)b;
    // Splits the count into whole words and remaining bits. For bits=24 there are 0 words and 24
    // bits left; for bits=33 there is 1 word and 1 bit left.
    int words = bits >> 5;
    bits &= 0x1f;
    if (words && memcmp(a1, a2, (size_t)words * 4))
        return -1;
    if (bits) {
        uint32_t w1, w2;
        memcpy(&w1, a1 + words * 4, 4);
        memcpy(&w2, a2 + words * 4, 4);
        // The remainder is 1 to 31, so the shift stays in range. htonl puts the mask in the same
        // byte order as the stored address, so bits=24 compares the first three bytes.
        uint32_t mask = htonl((0xffffffffu) << (32 - bits));
        if ((w1 ^ w2) & mask)
            return 1;
    }
    return 0;
}

// Parsers.

void xfrm_id_parse(xfrm_address_t *saddr, xfrm_id *id, uint16_t *family, int loose, int *argcp,
                   char ***argvp) {
    // Reads src, dst, proto and spi in any order and stops at the first other word. Each value it
    // stores also sets its filter mask, so the same parser fills a state and fills the filter.
    int argc = *argcp;
    char **argv = *argvp;
    // One prefix buffer serves both addresses; its contents are copied out before it is reused.
    net_prefix dst{};
    uint16_t src_family = AF_UNSPEC, dst_family = AF_UNSPEC;
    bool have_src = false, have_dst = false, have_proto = false;
    char *addr_word = nullptr; // the later of the two addresses, named in the error

    while (argc > 0) {
        if (strcmp(*argv, "src") == 0) {
            take_next_arg(argc, argv);
            // The word is parsed with preferred_family as a hint. A result without a recognized
            // family ends the process.
            get_prefix(&dst, *argv, preferred_family);
            if (dst.family == AF_UNSPEC)
                invarg("value after \"src\" has an unrecognized address family", *argv);
            // family is optional; when both addresses are given, the later one's family is what
            // remains.
            if (family)
                *family = dst.family;
            copy_xfrm_addr(saddr, dst);
            src_family = dst.family;
            have_src = true;
            addr_word = *argv;
            xfrm_filter.id_src_mask = (uint8_t)dst.bit_len;
        } else if (strcmp(*argv, "dst") == 0) {
            take_next_arg(argc, argv);
            get_prefix(&dst, *argv, preferred_family);
            if (dst.family == AF_UNSPEC)
                invarg("value after \"dst\" has an unrecognized address family", *argv);
            if (family)
                *family = dst.family;
            copy_xfrm_addr(&id->daddr, dst);
            dst_family = dst.family;
            have_dst = true;
            addr_word = *argv;
            xfrm_filter.id_dst_mask = (uint8_t)dst.bit_len;
        } else if (strcmp(*argv, "proto") == 0) {
            take_next_arg(argc, argv);
            // Keywords come from xfrmproto_types; "ipsec-any" yields 255.
            int ret = xfrm_xfrmproto_getbyname(*argv);
            if (ret < 0)
                invarg("XFRM-PROTO value is invalid", *argv);
            id->proto = (uint8_t)ret;
            have_proto = true;
            xfrm_filter.id_proto_mask = 0xff;
        } else if (strcmp(*argv, "spi") == 0) {
            take_next_arg(argc, argv);
            uint32_t spi;
            // The SPI is stored in network byte order, which is why the checks below read it
            // through ntohl.
            if (get_be32(&spi, *argv, 0))
                invarg("SPI value is invalid", *argv);
            id->spi = spi;
            xfrm_filter.id_spi_mask = 0xffffffff;
        } else {
            break; // the word belongs to the caller
        }
        argc--;
        argv++;
    }
    // Back to the last word consumed; the caller steps onto the next one.
    argc++;
    argv--;

    // Checked only when both addresses are given; addr_word names the later of the two in the
    // error.
    if (have_src && have_dst && src_family != dst_family)
        invarg("the same address family is required between values after \"src\" and \"dst\"",
               addr_word);

    // Runs only when the SPI is nonzero and a protocol was given. route2 and hao reject any SPI.
    // comp needs an SPI below 0x10000, so 0xffff passes and 0x10000 ends the process.
    if (id->spi && have_proto) {
        if (xfrm_xfrmproto_is_ro(id->proto)) {
            fprintf(stderr, "\"spi\" is invalid with XFRM-PROTO value \"%s\"\n",
                    strxf_xfrmproto(id->proto));
            exit(1);
        } else if (id->proto == IPPROTO_COMP && ntohl(id->spi) >= 0x10000) {
            fprintf(stderr, "SPI value is too large with XFRM-PROTO value \"%s\"\n",
                    strxf_xfrmproto(id->proto));
            exit(1);
        }
    }

    // When loose is zero, a missing proto ends the process through missarg.
    if (!loose && !have_proto)
        missarg("XFRM-PROTO");

    *argcp = argc;
    *argvp = argv;
}

namespace {

// The upper-layer part of a selector: a run of proto/sport/dport/type/code/key.
void upspec_parse(xfrm_selector *sel, int *argcp, char ***argvp) {
    // Entered from xfrm_selector_parse on a word that is not src, dst or dev. The protocol checks
    // run after the loop, so word order does not matter; "sport 80 proto tcp" is accepted.
    int argc = *argcp;
    char **argv = *argvp;
    bool have_ports = false, have_type_code = false, have_key = false;

    while (argc > 0) {
        if (strcmp(*argv, "proto") == 0) {
            take_next_arg(argc, argv);
            uint8_t upspec;
            // "any" means 0. Otherwise the word is looked up as a name in the protocol database,
            // then read as a number from 0 to 255.
            if (strcmp(*argv, "any") == 0) {
                upspec = 0;
            } else if (const protoent *pp = getprotobyname(*argv)) {
                upspec = (uint8_t)pp->p_proto;
            } else if (get_u8(&upspec, *argv, 0)) {
                invarg("PROTO value is invalid", *argv);
            }
            sel->proto = upspec;
            xfrm_filter.upspec_proto_mask = 0xff;
        } else if (strcmp(*argv, "sport") == 0 || strcmp(*argv, "dport") == 0) {
            // Only "sport" and "dport" reach here, so the first letter tells them apart.
            bool is_sport = (*argv)[0] == 's';
            take_next_arg(argc, argv);
            uint16_t port;
            // The port is stored in network byte order.
            if (get_be16(&port, *argv, 0))
                invarg(is_sport ? "value after \"sport\" is invalid"
                                : "value after \"dport\" is invalid",
                       *argv);
            if (is_sport) {
                sel->sport = port;
                // Port 0 leaves the selector mask unset, so the port is a wildcard, but the filter
                // mask is still set.
                if (port)
                    sel->sport_mask = 0xffff;
                xfrm_filter.upspec_sport_mask = 0xffff;
            } else {
                sel->dport = port;
                if (port)
                    sel->dport_mask = 0xffff;
                xfrm_filter.upspec_dport_mask = 0xffff;
            }
            have_ports = true;
        } else if (strcmp(*argv, "type") == 0 || strcmp(*argv, "code") == 0) {
            bool is_type = (*argv)[0] == 't';
            take_next_arg(argc, argv);
            uint16_t v;
            // Read as a 16-bit number and then limited to 255, so 300 is rejected.
            if (get_u16(&v, *argv, 0) || v > 255)
                invarg(is_type ? "value after \"type\" is invalid"
                               : "value after \"code\" is invalid",
                       *argv);
            if (is_type) {
                // ICMP type and code reuse the sport and dport fields in network byte order;
                // xfrm_selector_print reads them back the same way.
                sel->sport = htons(v);
                sel->sport_mask = 0xffff;
                xfrm_filter.upspec_sport_mask = 0xffff;
            } else {
                sel->dport = htons(v);
                sel->dport_mask = 0xffff;
                xfrm_filter.upspec_dport_mask = 0xffff;
            }
            have_type_code = true;
        } else if (strcmp(*argv, "key") == 0) {
            take_next_arg(argc, argv);
            unsigned key;
            if (strchr(*argv, '.')) {
                in_addr a;
                if (inet_pton(AF_INET, *argv, &a) != 1) {
                    fprintf(stderr, "value after \"key\" is invalid\n");
                    exit(-1);
                }
                key = ntohl(a.s_addr);
            } else if (get_unsigned(&key, *argv, 0)) {
                fprintf(stderr, "value after \"key\" is invalid\n");
                exit(-1);
            }
            // The high 16 bits go into sport and the low 16 into dport. 258 gives sport 0 and
            // dport 258, and xfrm_selector_print recombines them as (sport << 16) + dport.
            sel->sport = htons((uint16_t)(key >> 16));
            sel->sport_mask = 0xffff;
            sel->dport = htons((uint16_t)(key & 0xffff));
            sel->dport_mask = 0xffff;
            xfrm_filter.upspec_dport_mask = 0xffff;
            have_key = true;
        } else {
            break;
        }
        argc--;
        argv++;
    }
    argc++;
    argv--;

    // Checked against the final protocol. Protocol 0 ("any") is allowed with ports.
    if (have_ports) {
        switch (sel->proto) {
        case 0:
        case IPPROTO_TCP:
        case IPPROTO_UDP:
        case IPPROTO_DCCP:
        case IPPROTO_SCTP:
            break;
        default:
            fprintf(stderr, "\"sport\" and \"dport\" are invalid with PROTO value \"%s\"\n",
                    strxf_proto(sel->proto));
            exit(1);
        }
    }
    // type and code need ICMP, ICMPv6 or MH, so leaving the protocol at 0 here ends the process.
    if (have_type_code) {
        switch (sel->proto) {
        case IPPROTO_ICMP:
        case IPPROTO_ICMPV6:
        case IPPROTO_MH:
            break;
        default:
            fprintf(stderr, "\"type\" and \"code\" are invalid with PROTO value \"%s\"\n",
                    strxf_proto(sel->proto));
            exit(1);
        }
    }
    // key needs GRE as the protocol; any other value, including 0, ends the process.
    if (have_key && sel->proto != IPPROTO_GRE) {
        fprintf(stderr, "\"key\" is invalid with PROTO value \"%s\"\n", strxf_proto(sel->proto));
        exit(1);
    }

    *argcp = argc;
    *argvp = argv;
}

} // namespace

// Reads src, dst and dev in any order plus one run of upper-layer words, which upspec_parse
// handles. Like xfrm_id_parse, every stored value also sets its filter mask.
void xfrm_selector_parse(xfrm_selector *sel, int *argcp, char ***argvp) {
    int argc = *argcp;
    char **argv = *argvp;
    net_prefix dst{};
    uint16_t src_family = AF_UNSPEC, dst_family = AF_UNSPEC;
    bool have_src = false, have_dst = false, upspec_done = false;
    char *src_word = nullptr;

    while (argc > 0) {
        if (strcmp(*argv, "src") == 0) {
            take_next_arg(argc, argv);
            // Each address sets sel->family, so the later address decides it; mixed families are
            // rejected after the loop.
            get_prefix(&dst, *argv, preferred_family);
            if (dst.family == AF_UNSPEC)
                invarg("value after \"src\" has an unrecognized address family", *argv);
            sel->family = dst.family;
            copy_xfrm_addr(&sel->saddr, dst);
            // The prefix length goes both into the selector and into the filter mask.
            sel->prefixlen_s = (uint8_t)dst.bit_len;
            xfrm_filter.sel_src_mask = (uint8_t)dst.bit_len;
            src_family = dst.family;
            have_src = true;
            src_word = *argv;
        } else if (strcmp(*argv, "dst") == 0) {
            take_next_arg(argc, argv);
            get_prefix(&dst, *argv, preferred_family);
            if (dst.family == AF_UNSPEC)
                invarg("value after \"dst\" has an unrecognized address family", *argv);
            sel->family = dst.family;
            copy_xfrm_addr(&sel->daddr, dst);
            sel->prefixlen_d = (uint8_t)dst.bit_len;
            xfrm_filter.sel_dst_mask = (uint8_t)dst.bit_len;
            dst_family = dst.family;
            have_dst = true;
            src_word = *argv;
        } else if (strcmp(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            int ifindex = 0;
            // "none" gives ifindex 0, which means any device. Other names must resolve to a
            // positive index.
            if (strcmp(*argv, "none") != 0) {
                ifindex = ll_name_to_index(*argv);
                if (ifindex <= 0)
                    invarg("DEV value is invalid", *argv);
            }
            sel->ifindex = ifindex;
            xfrm_filter.sel_dev_mask = 0xffffffff;
        } else {
            // upspec_parse leaves the vector on its last consumed word, and the step below lands
            // on the word it refused. The next pass therefore breaks on that word. If upspec_parse
            // consumed nothing, it steps back one word first, so the same word is met again and
            // ends the loop.
            if (upspec_done)
                break;
            upspec_parse(sel, &argc, &argv);
            upspec_done = true;
        }
        argc--;
        argv++;
    }
    argc++;
    argv--;

    // As in xfrm_id_parse, both families must agree. src_word names the later of the two addresses
    // in the error.
    if (have_src && have_dst && src_family != dst_family)
        invarg("the same address family is required between values after \"src\" and \"dst\"",
               src_word);

    *argcp = argc;
    *argvp = argv;
}

// Starts on the keyword and leaves the vector on its value. For example, "byte-hard 1000" sets
// hard_byte_limit to 1000. An unknown keyword ends the process with "LIMIT value is invalid".
void xfrm_lifetime_cfg_parse(xfrm_lifetime_cfg *lft, int *argcp, char ***argvp) {
    int argc = *argcp;
    char **argv = *argvp;
    const lifetime_keyword *kw = nullptr;
    for (const lifetime_keyword &k : lifetime_keywords)
        if (strcmp(*argv, k.name) == 0)
            kw = &k;
    if (!kw)
        invarg("LIMIT value is invalid", *argv);
    take_next_arg(argc, argv);
    uint64_t v;
    if (get_u64(&v, *argv, 0))
        invarg(kw->error, *argv);
    // The value is stored through the table's member pointer, so every keyword shares this one
    // store.
    lft->*(kw->field) = v;
    *argcp = argc;
    *argvp = argv;
}

// Starts on "mark" and reads its value, then an optional "mask M". The argc > 1 test makes sure a
// word exists before argv[1] is read.
void xfrm_parse_mark(xfrm_mark *mark, int *argcp, char ***argvp) {
    int argc = *argcp;
    char **argv = *argvp;
    take_next_arg(argc, argv);
    if (get_u32(&mark->v, *argv, 0))
        invarg("MARK value is invalid\n", *argv);
    if (argc > 1 && strcmp(argv[1], "mask") == 0) {
        // Moves onto "mask" so that take_next_arg then moves onto its value.
        argc--;
        argv++;
        take_next_arg(argc, argv);
        if (get_u32(&mark->m, *argv, 0))
            invarg("MASK value is invalid\n", *argv);
    } else {
        // With no mask given, all 32 bits of the mark are significant.
        mark->m = 0xffffffff;
    }
    *argcp = argc;
    *argvp = argv;
}

// Starts on the value and does not move the vector, so argcp is unused. Words are compared with
// matches, unlike the strcmp of encap types.
void xfrm_mode_parse(uint8_t *mode, int *argcp, char ***argvp) {
    const char *w = **argvp;
    (void)argcp;
    if (matches(w, "transport") == 0)
        *mode = XFRM_MODE_TRANSPORT;
    else if (matches(w, "tunnel") == 0)
        *mode = XFRM_MODE_TUNNEL;
    else if (matches(w, "ro") == 0)
        *mode = XFRM_MODE_ROUTEOPTIMIZATION;
    else if (matches(w, "in_trigger") == 0)
        *mode = XFRM_MODE_IN_TRIGGER;
    else if (matches(w, "beet") == 0)
        *mode = XFRM_MODE_BEET;
    else
        invarg("MODE value is invalid", w);
}

// The numbers 1 and 2 are the same ones xfrm_xfrma_print names back when it prints an encap.
void xfrm_encap_type_parse(uint16_t *type, int *argcp, char ***argvp) {
    const char *w = **argvp;
    (void)argcp;
    if (strcmp(w, "espinudp-nonike") == 0)
        *type = 1;
    else if (strcmp(w, "espinudp") == 0)
        *type = 2;
    else
        invarg("ENCAP-TYPE value is invalid", w);
}

// Reads the value in place and leaves the vector where it is.
void xfrm_reqid_parse(uint32_t *reqid, int *argcp, char ***argvp) {
    const char *w = **argvp;
    (void)argcp;
    if (get_u32(reqid, w, 0))
        invarg("REQID value is invalid", w);
}

// The length is checked before buf is touched, so overlong text leaves buf unchanged. With at most
// 255 characters, the text and its NUL fit both str and the 16-bit lengths.
void xfrm_sctx_parse(xfrm_sctx_buf *buf, const char *text) {
    size_t n = strlen(text);
    if (n > XFRM_SCTX_TEXT_MAX)
        invarg("CTX value is too long", text);
    memset(buf, 0, sizeof(*buf));
    // hdr.len counts the header, the text and its NUL, and ctx_len counts the text and its NUL.
    // For "abc", ctx_len is 4 and len is 4 plus the header size.
    buf->hdr.len = (uint16_t)(n + sizeof(buf->hdr) + 1);
    buf->hdr.exttype = XFRMA_SEC_CTX;
    buf->hdr.ctx_alg = XFRM_SC_ALG_SELINUX;
    buf->hdr.ctx_doi = XFRM_SC_DOI_LSM;
    buf->hdr.ctx_len = (uint16_t)(n + 1);
    memcpy(buf->str, text, n + 1);
}

// Printers.

void xfrm_id_info_print(const xfrm_address_t *saddr, const xfrm_id *id, uint8_t mode,
                        uint32_t reqid, uint16_t family, int force_spi, FILE *fp,
                        const char *prefix, const char *title) {
    // Prints two lines: the title with src and dst, then the prefix and a tab followed by proto,
    // spi, reqid and mode. When show_stats is above 0, it adds the SPI in decimal and the reqid in
    // hex.
    if (title)
        fputs(title, fp);
    fprintf(fp, "src %s ", addr_text(family, saddr));
    fprintf(fp, "dst %s", addr_text(family, &id->daddr));
    fprintf(fp, "%s", _SL_);

    print_prefix(fp, prefix);
    fprintf(fp, "\t");
    fprintf(fp, "proto %s ", strxf_xfrmproto(id->proto));

    // The SPI is shown when force_spi is set, when it is nonzero, or with stats; it is printed in
    // host byte order.
    if (force_spi || id->spi || show_stats > 0) {
        uint32_t spi = ntohl(id->spi);
        fprintf(fp, "spi 0x%08x", spi);
        if (show_stats > 0)
            fprintf(fp, "(%u)", spi);
        fprintf(fp, " ");
    }

    fprintf(fp, "reqid %u", reqid);
    if (show_stats > 0)
        fprintf(fp, "(0x%08x)", reqid);
    fprintf(fp, " ");

    fprintf(fp, "mode ");
    switch (mode) {
    case XFRM_MODE_TRANSPORT:
        fprintf(fp, "transport");
        break;
    case XFRM_MODE_TUNNEL:
        fprintf(fp, "tunnel");
        break;
    case XFRM_MODE_ROUTEOPTIMIZATION:
        fprintf(fp, "ro");
        break;
    case XFRM_MODE_IN_TRIGGER:
        fprintf(fp, "in_trigger");
        break;
    case XFRM_MODE_BEET:
        fprintf(fp, "beet");
        break;
    default:
        fprintf(fp, "%u", mode);
        break;
    }
    fprintf(fp, "%s", _SL_);
}

// The family comes from the selector, then from the caller, then from preferred_family, whichever
// is first set.
void xfrm_selector_print(const xfrm_selector *sel, uint16_t family, FILE *fp, const char *prefix) {
    uint16_t f = sel->family;
    if (f == AF_UNSPEC)
        f = family;
    if (f == AF_UNSPEC)
        f = (uint16_t)preferred_family;

    print_prefix(fp, prefix);
    fprintf(fp, "src %s/%u ", addr_text(f, &sel->saddr), sel->prefixlen_s);
    fprintf(fp, "dst %s/%u ", addr_text(f, &sel->daddr), sel->prefixlen_d);

    if (sel->proto)
        fprintf(fp, "proto %s ", strxf_proto(sel->proto));
    // Reads sport and dport per protocol, following how upspec_parse stored them.
    switch (sel->proto) {
    case IPPROTO_ICMP:
    case IPPROTO_ICMPV6:
        if (sel->sport_mask)
            fprintf(fp, "type %u ", ntohs(sel->sport));
        if (sel->dport_mask)
            fprintf(fp, "code %u ", ntohs(sel->dport));
        break;
    case IPPROTO_MH:
        if (sel->sport_mask)
            fprintf(fp, "type %u ", ntohs(sel->sport));
        // For MH, dport is printed only with stats, and then as raw hex.
        if (sel->dport_mask && show_stats > 0)
            fprintf(fp, "(dport) 0x%.4x ", sel->dport);
        break;
    case IPPROTO_GRE:
        // The GRE key is recombined; sport 0 with dport 258 prints "key 258".
        if (sel->sport_mask || sel->dport_mask)
            fprintf(fp, "key %u ", ((uint32_t)ntohs(sel->sport) << 16) + ntohs(sel->dport));
        break;
    default:
        if (sel->sport_mask)
            fprintf(fp, "sport %u ", ntohs(sel->sport));
        if (sel->dport_mask)
            fprintf(fp, "dport %u ", ntohs(sel->dport));
        break;
    }

    // ifindex 0 ("none") prints no device.
    if (sel->ifindex > 0)
        fprintf(fp, "dev %s ", ll_index_to_name((unsigned)sel->ifindex));
    if (show_stats > 0)
        fprintf(fp, "uid %u", sel->user);
    fprintf(fp, "%s", _SL_);
}

// Either part may be null; a null part is skipped.
void xfrm_lifetime_print(const xfrm_lifetime_cfg *cfg, const xfrm_lifetime_cur *cur, FILE *fp,
                         const char *prefix) {
    if (cfg) {
        print_prefix(fp, prefix);
        fprintf(fp, "lifetime config:%s", _SL_);
        print_prefix(fp, prefix);
        // Byte and packet limits go through strxf_limit, so all-ones prints "(INF)". Expire
        // seconds print raw.
        fprintf(fp, "  limit: soft %s(bytes),", strxf_limit(cfg->soft_byte_limit));
        fprintf(fp, " hard %s(bytes)%s", strxf_limit(cfg->hard_byte_limit), _SL_);
        print_prefix(fp, prefix);
        fprintf(fp, "  limit: soft %s(packets),", strxf_limit(cfg->soft_packet_limit));
        fprintf(fp, " hard %s(packets)%s", strxf_limit(cfg->hard_packet_limit), _SL_);
        print_prefix(fp, prefix);
        fprintf(fp, "  expire add: soft %llu(sec), hard %llu(sec)%s",
                (unsigned long long)cfg->soft_add_expires_seconds,
                (unsigned long long)cfg->hard_add_expires_seconds, _SL_);
        print_prefix(fp, prefix);
        fprintf(fp, "  expire use: soft %llu(sec), hard %llu(sec)%s",
                (unsigned long long)cfg->soft_use_expires_seconds,
                (unsigned long long)cfg->hard_use_expires_seconds, _SL_);
    }
    if (cur) {
        print_prefix(fp, prefix);
        fprintf(fp, "lifetime current:%s", _SL_);
        print_prefix(fp, prefix);
        fprintf(fp, "  %llu(bytes), %llu(packets)%s", (unsigned long long)cur->bytes,
                (unsigned long long)cur->packets, _SL_);
        print_prefix(fp, prefix);
        // Add and use times are printed in separate calls because strxf_time shares one static
        // buffer.
        fprintf(fp, "  add %s ", strxf_time(cur->add_time));
        fprintf(fp, "use %s%s", strxf_time(cur->use_time), _SL_);
    }
}

void xfrm_stats_print(const xfrm_stats *s, FILE *fp, const char *prefix) {
    print_prefix(fp, prefix);
    fprintf(fp, "stats:%s", _SL_);
    print_prefix(fp, prefix);
    fprintf(fp, "  replay-window %u replay %u failed %u%s", s->replay_window, s->replay,
            s->integrity_failed, _SL_);
}

namespace {

// Name and key of an algorithm whose fixed part is fixed bytes long; false when the
// payload cannot hold what the fixed part claims.
bool algo_name_key_print(const char *name, uint32_t key_bits, const char *key, size_t fixed,
                         size_t len, FILE *fp) {
    // At most 64 characters of the name are read. The key must fit in what the payload holds after
    // the fixed part. On failure it prints a truncation error and returns false.
    if (len < fixed) {
        fprintf(fp, "(ERROR truncated)");
        return false;
    }
    fprintf(fp, "%.*s ", (int)strnlen(name, 64), name);
    // Key bits become whole bytes, rounded down: 128 gives 16 and 161 gives 20.
    size_t keylen = key_bits / 8;
    if (keylen > len - fixed) {
        fprintf(fp, "(ERROR truncated)");
        return false;
    }
    if (keylen > 0) {
        fprintf(fp, "0x");
        for (size_t i = 0; i < keylen; i++)
            fprintf(fp, "%.2x", (unsigned char)key[i]);
        if (show_stats > 0)
            fprintf(fp, " (%d bits)", (int)key_bits);
    }
    return true;
}

} // namespace

// The payload length is checked against the fixed structure before any field is read.
void __xfrm_algo_print(const void *alg, int type, int len, FILE *fp, const char *prefix,
                       int newline) {
    print_prefix(fp, prefix);
    fprintf(fp, "%s ", strxf_algotype(type));
    const auto *a = (const xfrm_algo *)alg;
    if ((size_t)len < sizeof(xfrm_algo))
        fprintf(fp, "(ERROR truncated)");
    else
        algo_name_key_print(a->alg_name, a->alg_key_len, a->alg_key, sizeof(xfrm_algo), (size_t)len,
                            fp);
    // newline lets a caller add more text to the same line.
    if (newline)
        fprintf(fp, "%s", _SL_);
}

// The truncation length is printed only after the name and key printed in full. If the key
// overflows, the helper has already printed the error, and nothing else follows on the line.
void xfrm_auth_trunc_print(const void *alg, int len, FILE *fp, const char *prefix) {
    print_prefix(fp, prefix);
    fprintf(fp, "%s ", strxf_algotype(XFRMA_ALG_AUTH_TRUNC));
    const auto *a = (const xfrm_algo_auth *)alg;
    if ((size_t)len >= sizeof(xfrm_algo_auth) &&
        algo_name_key_print(a->alg_name, a->alg_key_len, a->alg_key, sizeof(xfrm_algo_auth),
                            (size_t)len, fp))
        fprintf(fp, " %d", (int)a->alg_trunc_len);
    else if ((size_t)len < sizeof(xfrm_algo_auth))
        fprintf(fp, "(ERROR truncated)");
    fprintf(fp, "%s", _SL_);
}

// Same structure as auth-trunc, with the ICV length in place of the truncation length.
void xfrm_aead_print(const void *alg, int len, FILE *fp, const char *prefix) {
    print_prefix(fp, prefix);
    fprintf(fp, "%s ", strxf_algotype(XFRMA_ALG_AEAD));
    const auto *a = (const xfrm_algo_aead *)alg;
    if ((size_t)len >= sizeof(xfrm_algo_aead) &&
        algo_name_key_print(a->alg_name, a->alg_key_len, a->alg_key, sizeof(xfrm_algo_aead),
                            (size_t)len, fp))
        fprintf(fp, " %d", (int)a->alg_icv_len);
    else if ((size_t)len < sizeof(xfrm_algo_aead))
        fprintf(fp, "(ERROR truncated)");
    fprintf(fp, "%s", _SL_);
}

namespace {

// The payload is an array of templates. The count rounds down, so a payload of two and a half
// templates prints two.
void tmpl_print(const rtattr *rta, uint16_t family, FILE *fp, const char *prefix) {
    (void)family;
    size_t len = RTA_PAYLOAD(rta);
    if (len < sizeof(xfrm_user_tmpl)) {
        print_prefix(fp, prefix);
        fprintf(fp, "(ERROR \"tmpl\" truncated)%s", _SL_);
        return;
    }
    const auto *tmpls = (const xfrm_user_tmpl *)RTA_DATA(rta);
    size_t ntmpls = len / sizeof(xfrm_user_tmpl);
    for (size_t i = 0; i < ntmpls; i++) {
        const xfrm_user_tmpl *t = &tmpls[i];
        print_prefix(fp, prefix);
        xfrm_id_info_print(&t->saddr, &t->id, t->mode, t->reqid, t->family, 0, fp, prefix, "tmpl ");
        // The level line appears with stats or when optional is nonzero. 0 ("required") is named
        // only with stats, 1 is "use", and other values print in decimal.
        if (show_stats > 0 || t->optional) {
            print_prefix(fp, prefix);
            fprintf(fp, "\t");
            switch (t->optional) {
            case 0:
                if (show_stats > 0)
                    fprintf(fp, "level required ");
                break;
            case 1:
                fprintf(fp, "level use ");
                break;
            default:
                fprintf(fp, "level %u ", t->optional);
                break;
            }
            if (show_stats > 0)
                fprintf(fp, "share %s ", strxf_share(t->share));
            fprintf(fp, "%s", _SL_);
        }
        // With stats, the three algorithm masks follow as eight-digit hex.
        if (show_stats > 0) {
            print_prefix(fp, prefix);
            fprintf(fp, "\t");
            fprintf(fp, "%s-mask %s ", strxf_algotype(XFRMA_ALG_CRYPT), strxf_mask32(t->ealgos));
            fprintf(fp, "%s-mask %s ", strxf_algotype(XFRMA_ALG_AUTH), strxf_mask32(t->aalgos));
            fprintf(fp, "%s-mask %s", strxf_algotype(XFRMA_ALG_COMP), strxf_mask32(t->calgos));
            fprintf(fp, "%s", _SL_);
        }
    }
}

// Prints the error line and returns true; every caller here ignores the result.
bool truncated(FILE *fp) {
    fprintf(fp, "(ERROR truncated)%s", _SL_);
    return true;
}

} // namespace

// Prints attributes in a fixed order, whatever their order in the message. A truncated encap, coa,
// lastused, replay or offload attribute prints the error and returns, so the attributes after it
// are not shown.
void xfrm_xfrma_print(rtattr *tb[], uint16_t family, FILE *fp, const char *prefix) {
    // Mark and output-mark share one line that starts with a tab and ignores the prefix.
    if (tb[XFRMA_MARK] || tb[XFRMA_OUTPUT_MARK]) {
        fprintf(fp, "\t");
        if (tb[XFRMA_MARK]) {
            if (RTA_PAYLOAD(tb[XFRMA_MARK]) < sizeof(xfrm_mark)) {
                fprintf(fp, "mark (ERROR truncated) ");
            } else {
                const auto *m = (const xfrm_mark *)RTA_DATA(tb[XFRMA_MARK]);
                fprintf(fp, "mark %#x/%#x ", m->v, m->m);
            }
        }
        if (tb[XFRMA_OUTPUT_MARK])
            fprintf(fp, "output-mark 0x%x", rta_getattr_u32(tb[XFRMA_OUTPUT_MARK]));
        fprintf(fp, "%s", _SL_);
    }

    // Plain auth is skipped when auth-trunc is present, so only one auth line is printed.
    if (tb[XFRMA_ALG_AUTH] && !tb[XFRMA_ALG_AUTH_TRUNC])
        __xfrm_algo_print(RTA_DATA(tb[XFRMA_ALG_AUTH]), XFRMA_ALG_AUTH,
                          (int)RTA_PAYLOAD(tb[XFRMA_ALG_AUTH]), fp, prefix, 1);
    if (tb[XFRMA_ALG_AUTH_TRUNC])
        xfrm_auth_trunc_print(RTA_DATA(tb[XFRMA_ALG_AUTH_TRUNC]),
                              (int)RTA_PAYLOAD(tb[XFRMA_ALG_AUTH_TRUNC]), fp, prefix);
    if (tb[XFRMA_ALG_AEAD])
        xfrm_aead_print(RTA_DATA(tb[XFRMA_ALG_AEAD]), (int)RTA_PAYLOAD(tb[XFRMA_ALG_AEAD]), fp,
                        prefix);
    if (tb[XFRMA_ALG_CRYPT])
        __xfrm_algo_print(RTA_DATA(tb[XFRMA_ALG_CRYPT]), XFRMA_ALG_CRYPT,
                          (int)RTA_PAYLOAD(tb[XFRMA_ALG_CRYPT]), fp, prefix, 1);
    if (tb[XFRMA_ALG_COMP])
        __xfrm_algo_print(RTA_DATA(tb[XFRMA_ALG_COMP]), XFRMA_ALG_COMP,
                          (int)RTA_PAYLOAD(tb[XFRMA_ALG_COMP]), fp, prefix, 1);

    if (tb[XFRMA_ENCAP]) {
        print_prefix(fp, prefix);
        fprintf(fp, "encap ");
        if (RTA_PAYLOAD(tb[XFRMA_ENCAP]) < sizeof(xfrm_encap_tmpl)) {
            truncated(fp);
            return;
        }
        const auto *e = (const xfrm_encap_tmpl *)RTA_DATA(tb[XFRMA_ENCAP]);
        fprintf(fp, "type ");
        switch (e->encap_type) {
        case 1:
            fprintf(fp, "espinudp-nonike ");
            break;
        case 2:
            fprintf(fp, "espinudp ");
            break;
        default:
            fprintf(fp, "%u ", e->encap_type);
            break;
        }
        fprintf(fp, "sport %u ", ntohs(e->encap_sport));
        fprintf(fp, "dport %u ", ntohs(e->encap_dport));
        fprintf(fp, "addr %s", addr_text(family, &e->encap_oa));
        fprintf(fp, "%s", _SL_);
    }

    if (tb[XFRMA_TMPL])
        tmpl_print(tb[XFRMA_TMPL], family, fp, prefix);

    if (tb[XFRMA_COADDR]) {
        print_prefix(fp, prefix);
        fprintf(fp, "coa ");
        if (RTA_PAYLOAD(tb[XFRMA_COADDR]) < sizeof(xfrm_address_t)) {
            truncated(fp);
            return;
        }
        fprintf(fp, "%s%s", addr_text(family, (const xfrm_address_t *)RTA_DATA(tb[XFRMA_COADDR])),
                _SL_);
    }

    if (tb[XFRMA_LASTUSED]) {
        print_prefix(fp, prefix);
        fprintf(fp, "lastused ");
        if (RTA_PAYLOAD(tb[XFRMA_LASTUSED]) < sizeof(uint64_t)) {
            truncated(fp);
            return;
        }
        fprintf(fp, "%s%s", strxf_time(rta_getattr_u64(tb[XFRMA_LASTUSED])), _SL_);
    }

    if (tb[XFRMA_REPLAY_VAL]) {
        print_prefix(fp, prefix);
        fprintf(fp, "anti-replay context: ");
        if (RTA_PAYLOAD(tb[XFRMA_REPLAY_VAL]) < sizeof(xfrm_replay_state)) {
            truncated(fp);
            return;
        }
        const auto *r = (const xfrm_replay_state *)RTA_DATA(tb[XFRMA_REPLAY_VAL]);
        fprintf(fp, "seq 0x%x, oseq 0x%x, bitmap 0x%08x%s", r->seq, r->oseq, r->bitmap, _SL_);
    }

    if (tb[XFRMA_REPLAY_ESN_VAL]) {
        print_prefix(fp, prefix);
        fprintf(fp, "anti-replay esn context:");
        size_t len = RTA_PAYLOAD(tb[XFRMA_REPLAY_ESN_VAL]);
        if (len < sizeof(xfrm_replay_state_esn)) {
            truncated(fp);
            return;
        }
        const auto *r = (const xfrm_replay_state_esn *)RTA_DATA(tb[XFRMA_REPLAY_ESN_VAL]);
        fprintf(fp, "%s", _SL_);
        print_prefix(fp, prefix);
        fprintf(fp, " seq-hi 0x%x, seq 0x%x, oseq-hi 0x%0x, oseq 0x%0x%s", r->seq_hi, r->seq,
                r->oseq_hi, r->oseq, _SL_);
        print_prefix(fp, prefix);
        fprintf(fp, " replay_window %u, bitmap-length %u", r->replay_window, r->bmp_len);
        // Only the words the attribute really holds.
        size_t have = (len - sizeof(*r)) / sizeof(uint32_t);
        size_t words = std::min<size_t>(r->bmp_len, have);
        const char *bmp = (const char *)RTA_DATA(tb[XFRMA_REPLAY_ESN_VAL]) + sizeof(*r);
        // Prints the highest word first, eight per line: j counts down to 0 while i counts the
        // words printed. With 10 words, the first line holds words 9 to 2 and the second holds
        // words 1 and 0.
        for (size_t i = 0, j = words; j > 0; i++) {
            j--;
            if (i % 8 == 0) {
                fprintf(fp, "%s", _SL_);
                print_prefix(fp, prefix);
                fprintf(fp, " ");
            }
            uint32_t w;
            // memcpy reads the word without assuming any alignment of the attribute data.
            memcpy(&w, bmp + j * sizeof(uint32_t), sizeof(w));
            fprintf(fp, "%08x ", w);
        }
        fprintf(fp, "%s", _SL_);
    }

    if (tb[XFRMA_OFFLOAD_DEV]) {
        print_prefix(fp, prefix);
        fprintf(fp, "crypto offload parameters: ");
        if (RTA_PAYLOAD(tb[XFRMA_OFFLOAD_DEV]) < sizeof(xfrm_user_offload)) {
            truncated(fp);
            return;
        }
        const auto *o = (const xfrm_user_offload *)RTA_DATA(tb[XFRMA_OFFLOAD_DEV]);
        // The offload direction is "in" when the inbound flag is set and "out" otherwise.
        fprintf(fp, "dev %s dir %s", ll_index_to_name((unsigned)o->ifindex),
                (o->flags & XFRM_OFFLOAD_INBOUND) ? "in" : "out");
        fprintf(fp, "%s", _SL_);
    }
}

namespace {

// A byte-wise comparison with a value-initialized selector; any nonzero byte makes the selector
// count as set.
bool selector_is_zero(const xfrm_selector *sel) {
    static const xfrm_selector zero{};
    return memcmp(sel, &zero, sizeof(zero)) == 0;
}

} // namespace

// The output order is: ID lines, a line with replay window and flags, attributes, selector,
// lifetime and stats when show_stats is above 0, and the security context last. buf is the
// continuation prefix that every line after the ID lines uses.
void xfrm_state_info_print(const xfrm_usersa_info *xsinfo, rtattr *tb[], FILE *fp,
                           const char *prefix, const char *title) {
    char buf[128];
    xfrm_id_info_print(&xsinfo->saddr, &xsinfo->id, xsinfo->mode, xsinfo->reqid, xsinfo->family,
                       xfrm_xfrmproto_is_ipsec(xsinfo->id.proto), fp, prefix, title);

    continuation_prefix(buf, prefix);
    fputs(buf, fp);
    fprintf(fp, "replay-window %u ", xsinfo->replay_window);
    if (show_stats > 0)
        fprintf(fp, "seq 0x%08x ", xsinfo->seq);

    bool named = false;
    // Flags are named by bit from state_flag_names. With stats, "flag " is printed even when no
    // bit is set.
    if (xsinfo->flags || show_stats > 0) {
        fprintf(fp, "flag ");
        const char *sep = "";
        for (int bit = 0; bit < 8; bit++) {
            if (xsinfo->flags & (1u << bit)) {
                fprintf(fp, "%s%s", sep, state_flag_names[bit]);
                sep = " ";
                named = true;
            }
        }
    }
    if (show_stats > 0) {
        // The one known extra bit is named; any remaining extra bits print in hex.
        if (tb[XFRMA_SA_EXTRA_FLAGS]) {
            uint32_t extra = rta_getattr_u32(tb[XFRMA_SA_EXTRA_FLAGS]);
            if (named)
                fprintf(fp, " ");
            fprintf(fp, "extra_flag ");
            const char *sep = "";
            if (extra & XFRM_SA_XFLAG_DONT_ENCAP_DSCP) {
                fprintf(fp, "dont-encap-dscp");
                extra &= ~XFRM_SA_XFLAG_DONT_ENCAP_DSCP;
                sep = " ";
            }
            if (extra)
                fprintf(fp, "%s%x", sep, extra);
        }
        // The raw flags follow in binary after "0x"; flags 0x01 print as "(0x00000001)".
        fprintf(fp, " (0x%s)", strxf_mask8(xsinfo->flags));
    }
    fprintf(fp, "%s", _SL_);

    xfrm_xfrma_print(tb, xsinfo->family, fp, buf);

    // The selector is printed only when some byte is nonzero. sbuf is 8 bytes larger than buf, so
    // buf's up to 127 characters, "sel " and the NUL always fit.
    if (!selector_is_zero(&xsinfo->sel)) {
        char sbuf[sizeof(buf) + 8];
        snprintf(sbuf, sizeof(sbuf), "%ssel ", buf);
        xfrm_selector_print(&xsinfo->sel, xsinfo->family, fp, sbuf);
    }

    if (show_stats > 0) {
        xfrm_lifetime_print(&xsinfo->lft, &xsinfo->curlft, fp, buf);
        xfrm_stats_print(&xsinfo->stats, fp, buf);
    }

    if (tb[XFRMA_SEC_CTX])
        print_sec_ctx(tb[XFRMA_SEC_CTX], fp);
}

void xfrm_policy_info_print(const xfrm_userpolicy_info *xpinfo, rtattr *tb[], FILE *fp,
                            const char *prefix, const char *title) {
    char buf[128];
    xfrm_selector_print(&xpinfo->sel, (uint16_t)preferred_family, fp, title);

    if (tb[XFRMA_SEC_CTX])
        print_sec_ctx(tb[XFRMA_SEC_CTX], fp);

    continuation_prefix(buf, prefix);
    fputs(buf, fp);

    uint8_t dir = xpinfo->dir;
    // A direction at or above XFRM_POLICY_MAX marks a socket policy. Subtracting the maximum gives
    // the plain direction, so XFRM_POLICY_MAX + XFRM_POLICY_OUT prints "socket out".
    if (dir >= XFRM_POLICY_MAX) {
        dir -= XFRM_POLICY_MAX;
        fprintf(fp, "socket ");
    } else {
        fprintf(fp, "dir ");
    }
    switch (dir) {
    case XFRM_POLICY_IN:
        fprintf(fp, "in");
        break;
    case XFRM_POLICY_OUT:
        fprintf(fp, "out");
        break;
    case XFRM_POLICY_FWD:
        fprintf(fp, "fwd");
        break;
    default:
        fprintf(fp, "%u", dir);
        break;
    }
    fprintf(fp, " ");

    // allow is printed only with stats, block is always printed, and any other action prints in
    // decimal.
    switch (xpinfo->action) {
    case XFRM_POLICY_ALLOW:
        if (show_stats > 0)
            fprintf(fp, "action allow ");
        break;
    case XFRM_POLICY_BLOCK:
        fprintf(fp, "action block ");
        break;
    default:
        fprintf(fp, "action %u ", xpinfo->action);
        break;
    }

    if (show_stats)
        fprintf(fp, "index %u ", xpinfo->index);
    fprintf(fp, "priority %u ", xpinfo->priority);

    if (tb[XFRMA_POLICY_TYPE]) {
        fprintf(fp, "ptype ");
        if (RTA_PAYLOAD(tb[XFRMA_POLICY_TYPE]) < sizeof(xfrm_userpolicy_type)) {
            fprintf(fp, "(ERROR truncated)");
        } else {
            const auto *upt = (const xfrm_userpolicy_type *)RTA_DATA(tb[XFRMA_POLICY_TYPE]);
            fprintf(fp, "%s ", strxf_ptype(upt->type));
        }
    }

    if (show_stats > 0)
        fprintf(fp, "share %s ", strxf_share(xpinfo->share));

    // localok and icmp are named; the remaining bits print in hex.
    if (xpinfo->flags || show_stats > 0) {
        uint8_t flags = xpinfo->flags;
        fprintf(fp, "flag ");
        const char *sep = "";
        if (flags & XFRM_POLICY_LOCALOK) {
            fprintf(fp, "%slocalok", sep);
            sep = " ";
            flags &= ~XFRM_POLICY_LOCALOK;
        }
        if (flags & XFRM_POLICY_ICMP) {
            fprintf(fp, "%sicmp", sep);
            sep = " ";
            flags &= ~XFRM_POLICY_ICMP;
        }
        if (flags)
            fprintf(fp, "%s%x", sep, flags);
    }
    if (show_stats > 0)
        fprintf(fp, " (0x%s)", strxf_mask8(xpinfo->flags));
    fprintf(fp, "%s", _SL_);

    if (show_stats > 0)
        xfrm_lifetime_print(&xpinfo->lft, &xpinfo->curlft, fp, buf);

    // Attributes come last and use the selector's family for their addresses.
    xfrm_xfrma_print(tb, xpinfo->sel.family, fp, buf);
}

// Clears indexes 0 to XFRM_TB_MAX, so tb must hold XFRM_TB_MAX + 1 entries. It returns false only
// when the message is shorter than its header plus the fixed part.
bool xfrm_parse_attrs(rtattr *tb[], const nlmsghdr *n, size_t fixed_len) {
    for (int i = 0; i <= XFRM_TB_MAX; i++)
        tb[i] = nullptr;
    if (n->nlmsg_len < NLMSG_LENGTH(fixed_len))
        return false;
    size_t off = NLMSG_ALIGN(NLMSG_LENGTH(fixed_len));
    // With nothing after the aligned fixed part, the table stays all null and the call still
    // succeeds.
    if (off >= n->nlmsg_len)
        return true;
    parse_rtattr(tb, XFRM_TB_MAX, (rtattr *)((char *)n + off), (int)(n->nlmsg_len - off));
    return true;
}

// Entry point.

namespace {

// Prints the object list to stderr and ends the process with status -1.
[[noreturn]] void xfrm_usage() {
    fprintf(stderr, "Usage: zn xfrm XFRM-OBJECT { COMMAND | help }\n"
                    "where  XFRM-OBJECT := state | policy | monitor\n");
    exit(-1);
}

} // namespace

// Resets the filter on every call, so no mask carries over. "sa" is another word for "state", and
// the words after the object word go to its command.
int do_xfrm(int argc, char **argv) {
    memset(&xfrm_filter, 0, sizeof(xfrm_filter));
    if (argc < 1)
        xfrm_usage();
    if (matches(*argv, "state") == 0 || matches(*argv, "sa") == 0)
        return do_xfrm_state(argc - 1, argv + 1);
    if (matches(*argv, "policy") == 0)
        return do_xfrm_policy(argc - 1, argv + 1);
    if (matches(*argv, "monitor") == 0)
        return do_xfrm_monitor(argc - 1, argv + 1);
    xfrm_usage();
}
