/*
 * Helpers shared by the IP tunnel kinds for reading the current settings of a link, parsing
 * command words and printing kind data. tnl_get_current sends RTM_GETLINK for the link a change
 * request names and splits that link's kind data nest into cur.tb. The tnl_take_* helpers and
 * tnl_encap_from then copy values out of cur.tb, keeping the caller's defaults for attributes that
 * are absent or too short. cur.tb points into the bytes of cur.answer, so answer must not be
 * reassigned or resized while tb is in use. The parse helpers turn words into encapsulation
 * settings, keys, IPv6 flow information and IP6_TNL_F_* flags, and the print helpers write a
 * parsed kind table as text or JSON.
 */
#include "link/kinds/tunnel.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <linux/if_link.h>
#include <linux/if_tunnel.h>
#include <linux/ip6_tunnel.h>

#include "front/front.h"
#include "front/utils.h"
#include "link/kinds/kind_attr.h"
#include "link/link_kind.h"
#include "netlink/attr.h"
#include "netlink/netlink.h"
#include "output/json_print.h"

namespace {

// Room for the whole answer: a link message with its statistics and per-family data
// is far longer than 1 KiB, and a cut one would lose the tunnel's own settings.
constexpr size_t current_answer_size = 32768;

// Prints the message and yields -1, so each failure path in tnl_get_current can return it in one
// statement.
int current_failed() {
    fprintf(stderr, "Failed to get existing tunnel info.\n");
    return -1;
}

} // namespace

// tb is cleared first, so cur.get returns null both for a creation and after any failure below;
// only full success fills it.
int tnl_get_current(nlmsghdr *n, int data_max, tnl_current &cur) {
    cur.tb.clear();
    if (n->nlmsg_flags & NLM_F_CREATE)
        return 0;

    // The query carries only a header and an ifinfomsg holding the interface index of the request
    // n, so the reply describes that one link.
    struct {
        nlmsghdr n;
        ifinfomsg i;
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.n.nlmsg_type = RTM_GETLINK;
    req.i.ifi_family = (unsigned char)preferred_family;
    req.i.ifi_index = ((const ifinfomsg *)NLMSG_DATA(n))->ifi_index;

    // The buffer is zeroed and sized before rtnl_talk writes into it, and it is not touched again
    // afterwards, because the pointers stored in cur.tb point into it.
    cur.answer.assign(current_answer_size, 0);
    auto *answer = (nlmsghdr *)cur.answer.data();
    if (rtnl_talk(&rth, &req.n, answer, cur.answer.size()) < 0)
        return current_failed();
    // len counts the attribute bytes after the reply's ifinfomsg; signed arithmetic makes a reply
    // shorter than that header come out negative, so it is rejected instead of wrapping to a huge
    // size.
    int len = (int)answer->nlmsg_len - (int)NLMSG_LENGTH(sizeof(ifinfomsg));
    if (answer->nlmsg_type != RTM_NEWLINK || len < 0)
        return current_failed();

    rtattr *tb[IFLA_MAX + 1];
    parse_rtattr_flags(tb, IFLA_MAX, IFLA_RTA((ifinfomsg *)NLMSG_DATA(answer)), len, NLA_F_NESTED);
    // A link without IFLA_LINKINFO, or without IFLA_INFO_DATA inside it, has no kind settings to
    // start from, and that counts as a failure.
    if (!tb[IFLA_LINKINFO])
        return current_failed();
    rtattr *linkinfo[IFLA_INFO_MAX + 1];
    parse_rtattr_nested(linkinfo, IFLA_INFO_MAX, tb[IFLA_LINKINFO]);
    if (!linkinfo[IFLA_INFO_DATA])
        return current_failed();
    // data_max + 1 slots make indexes 0 through data_max valid; cur.get does no bounds check, so
    // callers may only ask for attribute numbers up to data_max.
    cur.tb.assign((size_t)data_max + 1, nullptr);
    parse_rtattr_nested(cur.tb.data(), data_max, linkinfo[IFLA_INFO_DATA]);
    return 0;
}

// v is written only when the attribute exists and its payload holds at least the value's size. For
// example, tnl_take_u32 on a 2-byte attribute leaves v as it was.
void tnl_take_u8(const tnl_current &cur, int attr, uint8_t &v) {
    if (const rtattr *a = cur.get(attr); a && RTA_PAYLOAD(a) >= 1)
        v = rta_getattr_u8(a);
}

void tnl_take_u16(const tnl_current &cur, int attr, uint16_t &v) {
    if (const rtattr *a = cur.get(attr); a && RTA_PAYLOAD(a) >= 2)
        v = rta_getattr_u16(a);
}

void tnl_take_u32(const tnl_current &cur, int attr, uint32_t &v) {
    if (const rtattr *a = cur.get(attr); a && RTA_PAYLOAD(a) >= 4)
        v = rta_getattr_u32(a);
}

void tnl_take_bytes(const tnl_current &cur, int attr, void *v, size_t len) {
    if (const rtattr *a = cur.get(attr); a && RTA_PAYLOAD(a) >= len)
        memcpy(v, RTA_DATA(a), len);
}

// Type and flags are read in host order, while the ports are read big-endian and stored in host
// order, which matches the htons in tnl_add_encap.
void tnl_encap_from(const tnl_current &cur, const tnl_encap_attrs &at, tnl_encap &e) {
    tnl_take_u16(cur, at.type, e.type);
    tnl_take_u16(cur, at.flags, e.flags);
    if (const rtattr *a = cur.get(at.sport); a && RTA_PAYLOAD(a) >= 2)
        e.sport = rta_getattr_be16(a);
    if (const rtattr *a = cur.get(at.dport); a && RTA_PAYLOAD(a) >= 2)
        e.dport = rta_getattr_be16(a);
}

// argv points at the current word. Words that take a value read it from *argv after take_next_arg,
// so argv ends on the last word consumed and the caller's loop steps past it. Bad values go to
// invarg.
bool tnl_parse_encap(int &argc, char **&argv, tnl_encap &e) {
    const char *w = *argv;
    if (strcmp(w, "noencap") == 0) {
        e.type = TUNNEL_ENCAP_NONE;
    } else if (strcmp(w, "encap") == 0) {
        take_next_arg(argc, argv);
        if (strcmp(*argv, "fou") == 0)
            e.type = TUNNEL_ENCAP_FOU;
        else if (strcmp(*argv, "gue") == 0)
            e.type = TUNNEL_ENCAP_GUE;
        else if (strcmp(*argv, "none") == 0)
            e.type = TUNNEL_ENCAP_NONE;
        else
            invarg("Invalid encap type.", *argv);
    } else if (strcmp(w, "encap-sport") == 0) {
        take_next_arg(argc, argv);
        // "auto" stores port 0, which tnl_print_encap shows again as "encap-sport auto".
        if (strcmp(*argv, "auto") == 0)
            e.sport = 0;
        else if (get_u16(&e.sport, *argv, 0))
            invarg("Invalid source port.", *argv);
    } else if (strcmp(w, "encap-dport") == 0) {
        take_next_arg(argc, argv);
        if (get_u16(&e.dport, *argv, 0))
            invarg("Invalid destination port.", *argv);
    } else if (strcmp(w, "encap-csum") == 0) {
        // Each checksum word sets or clears only its own bit, so words combine with the flags
        // taken from the current link.
        e.flags |= TUNNEL_ENCAP_FLAG_CSUM;
    } else if (strcmp(w, "noencap-csum") == 0) {
        e.flags &= ~TUNNEL_ENCAP_FLAG_CSUM;
    } else if (strcmp(w, "encap-udp6-csum") == 0) {
        e.flags |= TUNNEL_ENCAP_FLAG_CSUM6;
    } else if (strcmp(w, "noencap-udp6-csum") == 0) {
        e.flags &= ~TUNNEL_ENCAP_FLAG_CSUM6;
    } else if (strcmp(w, "encap-remcsum") == 0) {
        e.flags |= TUNNEL_ENCAP_FLAG_REMCSUM;
    } else if (strcmp(w, "noencap-remcsum") == 0) {
        e.flags &= ~TUNNEL_ENCAP_FLAG_REMCSUM;
    } else {
        return false;
    }
    return true;
}

// All four attributes are written even when their value is 0, so the request states the full
// encapsulation; ports go out in network order.
void tnl_add_encap(nlmsghdr *n, const tnl_encap_attrs &at, const tnl_encap &e) {
    addattr16(n, LINK_KIND_ATTR_MAX, at.type, e.type);
    addattr16(n, LINK_KIND_ATTR_MAX, at.flags, e.flags);
    addattr16(n, LINK_KIND_ATTR_MAX, at.sport, htons(e.sport));
    addattr16(n, LINK_KIND_ATTR_MAX, at.dport, htons(e.dport));
}

// kind_attr is asked for at least 2 bytes each time. Nothing is printed when the type is absent or
// TUNNEL_ENCAP_NONE, and absent flags or ports print as 0.
void tnl_print_encap(rtattr *tb[], const tnl_encap_attrs &at) {
    const rtattr *t = kind_attr(tb, at.type, 2);
    if (!t)
        return;
    uint16_t type = rta_getattr_u16(t);
    if (type == TUNNEL_ENCAP_NONE)
        return;
    const rtattr *f = kind_attr(tb, at.flags, 2);
    const rtattr *s = kind_attr(tb, at.sport, 2);
    const rtattr *d = kind_attr(tb, at.dport, 2);
    uint16_t flags = f ? rta_getattr_u16(f) : 0;
    uint16_t sport = s ? rta_getattr_be16(s) : 0;
    uint16_t dport = d ? rta_getattr_be16(d) : 0;

    open_json_object("encap");
    print_string(OUT_TEXT, nullptr, "%s", "encap ");
    if (type == TUNNEL_ENCAP_FOU)
        print_string(OUT_ANY, "type", "%s ", "fou");
    else if (type == TUNNEL_ENCAP_GUE)
        print_string(OUT_ANY, "type", "%s ", "gue");
    else
        print_null(OUT_ANY, "type", "%s ", "unknown");

    // JSON gets the raw port numbers and one boolean per flag bit, while text spells each setting
    // as a word, with sport 0 shown as auto.
    if (is_json_context()) {
        print_uint(OUT_JSON, "sport", nullptr, sport);
        print_uint(OUT_JSON, "dport", nullptr, dport);
        print_bool(OUT_JSON, "csum", nullptr, flags & TUNNEL_ENCAP_FLAG_CSUM);
        print_bool(OUT_JSON, "csum6", nullptr, flags & TUNNEL_ENCAP_FLAG_CSUM6);
        print_bool(OUT_JSON, "remcsum", nullptr, flags & TUNNEL_ENCAP_FLAG_REMCSUM);
    } else {
        if (sport == 0)
            print_string(OUT_TEXT, nullptr, "%s", "encap-sport auto ");
        else
            print_uint(OUT_TEXT, nullptr, "encap-sport %u ", sport);
        print_uint(OUT_TEXT, nullptr, "encap-dport %u ", dport);
        print_string(OUT_TEXT, nullptr, "%s",
                     flags & TUNNEL_ENCAP_FLAG_CSUM ? "encap-csum " : "noencap-csum ");
        print_string(OUT_TEXT, nullptr, "%s",
                     flags & TUNNEL_ENCAP_FLAG_CSUM6 ? "encap-csum6 " : "noencap-csum6 ");
        print_string(OUT_TEXT, nullptr, "%s",
                     flags & TUNNEL_ENCAP_FLAG_REMCSUM ? "encap-remcsum " : "noencap-remcsum ");
    }
    close_json_object();
}

// A word containing a dot goes through get_addr32. Any other word must parse as an unsigned number
// and is stored with htonl, so "1" is stored as htonl(1).
bool tnl_parse_key(const char *word, uint32_t *key) {
    if (strchr(word, '.')) {
        *key = get_addr32(word);
        return true;
    }
    unsigned uval;
    if (get_unsigned(&uval, word, 0) < 0)
        return false;
    *key = htonl(uval);
    return true;
}

// The usage is printed before kind_exit, and kind_exit's result is returned unchanged.
int tnl_unknown_word(void (*usage)(FILE *)) {
    usage(stderr);
    return kind_exit();
}

// addr starts at 0, so an absent or short attribute prints "any", the same as an address of 0.
void tnl_print_addr4(rtattr *tb[], int attr, const char *key, const char *fmt) {
    uint32_t addr = 0;
    if (const rtattr *a = kind_attr(tb, attr, 4))
        kind_attr_copy(a, &addr, 4);
    print_string(OUT_ANY, key, fmt, addr ? format_host(AF_INET, 4, &addr) : "any");
}

// Index 0 is skipped because it names no device, so nothing is printed for it.
void tnl_print_link(rtattr *tb[], int attr) {
    if (const rtattr *a = kind_attr(tb, attr, 4))
        if (uint32_t link = rta_getattr_u32(a))
            print_kind_link_dev(link);
}

// For a 0 value the text output shows no ttl item at all; only JSON records the 0.
void tnl_print_ttl(rtattr *tb[], int attr) {
    const rtattr *a = kind_attr(tb, attr, 1);
    if (!a) {
        print_string(OUT_TEXT, nullptr, "ttl %s ", "inherit");
        return;
    }
    if (uint8_t ttl = rta_getattr_u8(a))
        print_int(OUT_ANY, "ttl", "ttl %d ", ttl);
    else
        print_int(OUT_JSON, "ttl", nullptr, 0);
}

// buf has room for "0x", up to eight hex digits and the terminator, which is 11 bytes at most.
void tnl_print_fwmark(rtattr *tb[], int attr) {
    const rtattr *a = kind_attr(tb, attr, 4);
    if (!a || !rta_getattr_u32(a))
        return;
    char buf[16];
    snprintf(buf, sizeof(buf), "0x%x", rta_getattr_u32(a));
    print_string(OUT_ANY, "fwmark", "fwmark %s ", buf);
}

// The traffic class sits in bits 20-27 of the flow word. The old class is cleared through a
// network-order mask, then the new one is ORed in, e.g. "2e" (base 16) becomes htonl(0x02E00000).
// "inherit" leaves flowinfo untouched.
void tnl_parse_ip6_tclass(const char *word, uint32_t &flowinfo, uint32_t &flags) {
    if (strcmp(word, "inherit") == 0) {
        flags |= IP6_TNL_F_USE_ORIG_TCLASS;
        return;
    }
    uint8_t tclass;
    if (get_u8(&tclass, word, 16))
        invarg("invalid TClass", word);
    flowinfo &= ~htonl(0x0FF00000);
    flowinfo |= htonl((uint32_t)tclass << 20);
    flags &= ~IP6_TNL_F_USE_ORIG_TCLASS;
}

// The label is the low 20 bits and is parsed as hex, so anything above 0xFFFFF is rejected. For
// example, "abcde" becomes htonl(0x000ABCDE), and the traffic class bits are kept.
void tnl_parse_ip6_flowlabel(const char *word, uint32_t &flowinfo, uint32_t &flags) {
    if (strcmp(word, "inherit") == 0) {
        flags |= IP6_TNL_F_USE_ORIG_FLOWLABEL;
        return;
    }
    uint32_t label;
    if (get_u32(&label, word, 16) || label > 0xFFFFF)
        invarg("invalid Flowlabel", word);
    flowinfo &= ~htonl(0x000FFFFF);
    flowinfo |= htonl(label);
    flags &= ~IP6_TNL_F_USE_ORIG_FLOWLABEL;
}

// Unlike tclass and flowlabel, "inherit" here also zeroes the value, not only sets the flag.
void tnl_parse_ip6_fwmark(const char *word, uint32_t &fwmark, uint32_t &flags) {
    if (strcmp(word, "inherit") == 0) {
        flags |= IP6_TNL_F_USE_ORIG_FWMARK;
        fwmark = 0;
        return;
    }
    if (get_u32(&fwmark, word, 0))
        invarg("invalid fwmark\n", word);
    flags &= ~IP6_TNL_F_USE_ORIG_FWMARK;
}

// "none" sets the ignore flag and keeps limit as it was. A number from 0 to 255 stores the limit
// and clears the flag.
void tnl_parse_ip6_encaplimit(const char *word, uint8_t &limit, uint32_t &flags) {
    if (strcmp(word, "none") == 0) {
        flags |= IP6_TNL_F_IGN_ENCAP_LIMIT;
        return;
    }
    if (get_u8(&limit, word, 0))
        invarg("invalid ELIM", word);
    flags &= ~IP6_TNL_F_IGN_ENCAP_LIMIT;
}

// At most sizeof(in6_addr) bytes are copied, and fewer when the parsed prefix is shorter, leaving
// the rest of *addr as it was.
void tnl_parse_ip6_addr(const char *key, const char *word, in6_addr *addr) {
    net_prefix p;
    get_prefix(&p, word, preferred_family);
    if (p.family == AF_UNSPEC)
        invarg(strcmp(key, "remote") == 0 ? "\"remote\" address family is AF_UNSPEC"
                                          : "\"local\" address family is AF_UNSPEC",
               word);
    memcpy(addr, p.data, std::min<size_t>(sizeof(*addr), p.byte_len));
}
