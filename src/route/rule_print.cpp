// The rule filter and printer: one rule message as a listing line or a JSON object.
#include "route/rule_print.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <linux/fib_rules.h>
#include <linux/rtnetlink.h>
#include <string>
#include <string_view>

#include "front/front.h"
#include "names/rt_names.h"
#include "netlink/attr.h"
#include "output/json_print.h"

// Shared by every listing, flush and save. print_rule reads it for each message, so it must be
// filled before a dump starts.
rule_filter_t rule_filter;

namespace {

// Attributes up to the destination port range are read; later ones are ignored.
constexpr int rule_attr_max = FRA_DPORT_RANGE;
// The attribute that carried the gateway of a NAT rule.
constexpr int fra_nat_gateway = FRA_UNUSED2;
// The action value of NAT rules (a route type, not a rule action of its own).
constexpr uint8_t rule_action_nat = RTN_NAT;

// Output in text mode only; JSON output gets nothing from this call.
void text(const char *s) {
    print_string(OUT_TEXT, nullptr, "%s", s);
}

// The address of a selector attribute: (bits + 7) / 8 bytes, but never more than the
// attribute holds; absent or short bytes read as zero.
void rule_address(net_prefix *p, int family, const rtattr *rta, int bits) {
    memset(p, 0, sizeof(*p));
    p->family = (uint16_t)family;
    p->bit_len = (int16_t)bits;
    if (!rta)
        return;
    // For example, a 20-bit prefix wants (20 + 7) / 8 = 3 bytes.
    size_t want = ((size_t)bits + 7) / 8;
    size_t have = RTA_PAYLOAD(rta);
    size_t n = std::min({want, have, sizeof(p->data)});
    memcpy(p->data, RTA_DATA(rta), n);
    p->byte_len = (uint16_t)n;
}

bool selector_rejects(const net_prefix &sel, int family, const rtattr *rta, int rule_len) {
    if (!sel.family)
        return false;
    if (sel.family != family || rule_len < sel.bit_len)
        return true;
    net_prefix r;
    rule_address(&r, family, rta, rule_len);
    return inet_addr_match(&r, &sel, sel.bit_len) != 0;
}

// A given name requires the attribute to be present and equal to it.
bool name_rejects(int given, const char *want, const rtattr *rta) {
    return given && (!rta || rta_getattr_sv(rta) != std::string_view(want));
}

// Returns false at the first test the rule fails. A missing priority counts as 0, and a filter
// fwmark, fwmask or table of 0 matches anything.
bool rule_selected(const fib_rule_hdr *frh, rtattr **tb) {
    const rule_filter_t &f = rule_filter;
    if (preferred_family && frh->family != preferred_family)
        return false;
    if (f.pref_given && f.pref != (tb[FRA_PRIORITY] ? rta_getattr_u32(tb[FRA_PRIORITY]) : 0))
        return false;
    if (f.invert && !(frh->flags & FIB_RULE_INVERT))
        return false;
    const int af = rule_addr_family(frh->family);
    if (selector_rejects(f.src, af, tb[FRA_SRC], frh->src_len))
        return false;
    if (selector_rejects(f.dst, af, tb[FRA_DST], frh->dst_len))
        return false;
    if (f.tos_given && frh->tos != f.tos)
        return false;
    if (f.fwmark && (!tb[FRA_FWMARK] || rta_getattr_u32(tb[FRA_FWMARK]) != f.fwmark))
        return false;
    if (f.fwmask && (!tb[FRA_FWMASK] || rta_getattr_u32(tb[FRA_FWMASK]) != f.fwmask))
        return false;
    if (name_rejects(f.iif_given, f.iif, tb[FRA_IIFNAME]) ||
        name_rejects(f.oif_given, f.oif, tb[FRA_OIFNAME]))
        return false;
    if (f.l3mdev && (!tb[FRA_L3MDEV] || rta_getattr_u8(tb[FRA_L3MDEV]) == 0))
        return false;
    if (f.uidrange_given) {
        fib_rule_uid_range r{};
        if (!tb[FRA_UID_RANGE] || RTA_PAYLOAD(tb[FRA_UID_RANGE]) < sizeof(r))
            return false;
        memcpy(&r, RTA_DATA(tb[FRA_UID_RANGE]), sizeof(r));
        if (r.start != f.uid_start || r.end != f.uid_end)
            return false;
    }
    // FRA_TABLE, when present, overrides the 8-bit header table, as for ids of 256 and up.
    uint32_t table = tb[FRA_TABLE] ? rta_getattr_u32(tb[FRA_TABLE]) : frh->table;
    return !(f.table && f.table != table);
}

// "from ..." or "to ...": the address alone when it covers the whole family, else
// with its length; without the attribute "0/len", or "all" for the source.
void print_selector(const char *word, const char *key, int af, const rtattr *rta, int len,
                    bool print_all) {
    char buf[64];
    // The JSON key for the length, such as "srclen" for "src".
    std::string keylen = std::string(key) + "len";
    if (rta) {
        text(word);
        if (len != af_bit_len(af)) {
            print_string(OUT_ANY, key, "%s",
                         rt_addr_n2a_r(af, (int)RTA_PAYLOAD(rta), RTA_DATA(rta), buf, sizeof(buf)));
            print_uint(OUT_ANY, keylen.c_str(), "/%u ", (unsigned)len);
        } else {
            print_string(OUT_ANY, key, "%s ",
                         format_host_r(af, (int)RTA_PAYLOAD(rta), RTA_DATA(rta), buf, sizeof(buf)));
        }
    } else if (len) {
        text(word);
        print_string(OUT_ANY, key, "%s", "0");
        print_int(OUT_ANY, keylen.c_str(), "/%d ", len);
    } else if (print_all) {
        text(word);
        print_string(OUT_ANY, key, "%s ", "all");
    }
}

void print_action(const fib_rule_hdr *frh, rtattr **tb, int af) {
    char buf[64];
    switch (frh->action) {
    case FR_ACT_TO_TBL:
        // Table lookups show their table in the text line later, so only JSON records the action
        // here.
        print_string(OUT_JSON, "action", nullptr, "lookup");
        break;
    case FR_ACT_GOTO:
        print_string(OUT_JSON, "action", nullptr, "goto");
        text("goto ");
        if (tb[FRA_GOTO])
            print_uint(OUT_ANY, "goto", "%u", rta_getattr_u32(tb[FRA_GOTO]));
        else
            print_null(OUT_ANY, "goto", "%s", "none");
        if (frh->flags & FIB_RULE_UNRESOLVED) {
            text(" [unresolved]");
            print_bool(OUT_JSON, "unresolved", nullptr, true);
        }
        break;
    case FR_ACT_NOP:
        print_string(OUT_ANY, "action", "%s", "nop");
        break;
    case rule_action_nat:
        print_string(OUT_JSON, "action", nullptr, "nat");
        // A NAT rule with a gateway attribute shows "map-to"; one without shows "masquerade".
        if (const rtattr *gw = tb[fra_nat_gateway]) {
            text("map-to ");
            print_string(OUT_ANY, "map_to", "%s ",
                         format_host_r(af, (int)RTA_PAYLOAD(gw), RTA_DATA(gw), buf, sizeof(buf)));
        } else {
            text("masquerade");
            print_bool(OUT_JSON, "masquerade", nullptr, true);
        }
        break;
    default:
        // Any other action is printed as a route type name.
        print_string(OUT_ANY, "action", "%s", rtnl_rtntype_n2a(frh->action, buf, sizeof(buf)));
        break;
    }
}

} // namespace

void znrule_reset_filter() {
    rule_filter = rule_filter_t{};
}

int rule_addr_family(int family) {
    if (family == RTNL_FAMILY_IPMR)
        return AF_INET;
    if (family == RTNL_FAMILY_IP6MR)
        return AF_INET6;
    return family;
}

int print_rule(const sockaddr_nl *who, nlmsghdr *n, void *arg) {
    (void)who;
    auto *fp = (FILE *)arg;
    // Other message types return 0 and print nothing, so they do not count as failures.
    if (n->nlmsg_type != RTM_NEWRULE && n->nlmsg_type != RTM_DELRULE)
        return 0;
    if (n->nlmsg_len < NLMSG_LENGTH(sizeof(fib_rule_hdr)))
        return -1;
    const auto *frh = (const fib_rule_hdr *)NLMSG_DATA(n);
    int len = (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(fib_rule_hdr)));
    rtattr *tb[rule_attr_max + 1];
    // Attributes start after the aligned rule header. Numbers above rule_attr_max are left out of
    // tb.
    parse_rtattr(tb, rule_attr_max, (rtattr *)((char *)frh + NLMSG_ALIGN(sizeof(*frh))), len);

    // Rules the filter rejects produce no output and return 0.
    if (!rule_selected(frh, tb))
        return 0;

    char buf[64];
    const int af = rule_addr_family(frh->family);
    open_json_object(nullptr);
    if (n->nlmsg_type == RTM_DELRULE) {
        text("Deleted ");
        print_bool(OUT_JSON, "deleted", nullptr, true);
    }
    // A rule without a priority attribute is shown at priority 0.
    print_uint(OUT_ANY, "priority", "%u:\t",
               tb[FRA_PRIORITY] ? rta_getattr_u32(tb[FRA_PRIORITY]) : 0);
    if (frh->flags & FIB_RULE_INVERT) {
        text("not ");
        print_bool(OUT_JSON, "not", nullptr, true);
    }
    print_selector("from ", "src", af, tb[FRA_SRC], frh->src_len, true);
    print_selector("to ", "dst", af, tb[FRA_DST], frh->dst_len, false);
    if (frh->tos)
        print_string(OUT_ANY, "tos", "tos %s ", rtnl_dsfield_n2a(frh->tos, buf, sizeof(buf)));

    if (tb[FRA_FWMARK] || tb[FRA_FWMASK]) {
        uint32_t mark = tb[FRA_FWMARK] ? rta_getattr_u32(tb[FRA_FWMARK]) : 0;
        uint32_t mask = tb[FRA_FWMASK] ? rta_getattr_u32(tb[FRA_FWMASK]) : 0xffffffff;
        // The mask is printed only when present and not all ones. For example, mark 0x10 with mask
        // 0xff prints "fwmark 0x10/0xff ".
        if (tb[FRA_FWMASK] && mask != 0xffffffff) {
            print_0xhex(OUT_ANY, "fwmark", "fwmark 0x%x", mark);
            print_0xhex(OUT_ANY, "fwmask", "/0x%x ", mask);
        } else {
            print_0xhex(OUT_ANY, "fwmark", "fwmark 0x%x ", mark);
        }
    }
    if (tb[FRA_IIFNAME]) {
        print_string(OUT_ANY, "iif", "iif %s ", rta_getattr_str(tb[FRA_IIFNAME]));
        if (frh->flags & FIB_RULE_IIF_DETACHED) {
            text("[detached] ");
            print_bool(OUT_JSON, "iif_detached", nullptr, true);
        }
    }
    if (tb[FRA_OIFNAME]) {
        print_string(OUT_ANY, "oif", "oif %s ", rta_getattr_str(tb[FRA_OIFNAME]));
        if (frh->flags & FIB_RULE_OIF_DETACHED) {
            text("[detached] ");
            print_bool(OUT_JSON, "oif_detached", nullptr, true);
        }
    }
    if (tb[FRA_L3MDEV] && rta_getattr_u8(tb[FRA_L3MDEV])) {
        text("lookup [l3mdev-table] ");
        print_bool(OUT_JSON, "l3mdev", nullptr, true);
    }
    if (tb[FRA_UID_RANGE] && RTA_PAYLOAD(tb[FRA_UID_RANGE]) >= sizeof(fib_rule_uid_range)) {
        fib_rule_uid_range r;
        memcpy(&r, RTA_DATA(tb[FRA_UID_RANGE]), sizeof(r));
        open_json_object("uidrange");
        print_uint(OUT_ANY, "start", "uidrange %u", r.start);
        print_uint(OUT_ANY, "end", "-%u ", r.end);
        close_json_object();
    }

    uint32_t table = tb[FRA_TABLE] ? rta_getattr_u32(tb[FRA_TABLE]) : frh->table;
    // Table 0 prints no lookup, and the suppress attributes are shown only under a table.
    if (table) {
        print_string(OUT_ANY, "table", "lookup %s ", rtnl_rttable_n2a(table, buf, sizeof(buf)));
        if (tb[FRA_SUPPRESS_PREFIXLEN]) {
            int pl = rta_getattr_s32(tb[FRA_SUPPRESS_PREFIXLEN]);
            // -1 is taken as unset and not printed.
            if (pl != -1)
                print_int(OUT_ANY, "suppress_prefixlength", "suppress_prefixlength %d ", pl);
        }
        if (tb[FRA_SUPPRESS_IFGROUP]) {
            int group = rta_getattr_s32(tb[FRA_SUPPRESS_IFGROUP]);
            if (group != -1)
                print_string(OUT_ANY, "suppress_ifgroup", "suppress_ifgroup %s ",
                             rtnl_group_n2a(group, buf, sizeof(buf)));
        }
    }

    // The upper 16 bits hold the source realm and the lower 16 the destination. For example,
    // 0x00020005 gives source 2 and destination 5; a source of 0 is not printed.
    if (tb[FRA_FLOW]) {
        uint32_t to = rta_getattr_u32(tb[FRA_FLOW]);
        uint32_t from = to >> 16;
        to &= 0xffff;
        open_json_object("realms");
        if (from)
            print_string(OUT_ANY, "from", "realms %s/", rtnl_rtrealm_n2a(from, buf, sizeof(buf)));
        print_string(OUT_ANY, "to", "%s ", rtnl_rtrealm_n2a(to, buf, sizeof(buf)));
        close_json_object();
    }

    print_action(frh, tb, af);
    text("\n");
    close_json_object();
    // Ends the record on the caller's stream once text and JSON parts are complete.
    end_record(fp);
    return 0;
}
