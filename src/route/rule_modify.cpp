// "zn rule add | del": one rule request from the selector and action words.
#include <cstdio>
#include <cstring>
#include <linux/fib_rules.h>
#include <linux/rtnetlink.h>

#include "front/front.h"
#include "front/utils.h"
#include "names/rt_names.h"
#include "netlink/attr.h"
#include "route/rule_cmd.h"
#include "route/rule_print.h"

namespace {

// The attribute number under which a NAT target address is sent; print_rule reads the gateway back
// from the same number.
constexpr int fra_nat_gateway = FRA_UNUSED2;

// One request: the netlink header, the fixed rule header, then 1024 bytes of room for attributes.
// Every addattr call is bounded by sizeof(req).
struct rule_request {
    nlmsghdr n;
    fib_rule_hdr frh;
    char buf[1024];
};

// "from" / "to": the prefix in the rule's family (which it sets when still open).
void add_selector(rule_request &req, int type, const char *arg, uint8_t *len) {
    // get_prefix parses in the unicast family the rule's family maps to, so a multicast rule still
    // takes an IPv4 or IPv6 address.
    net_prefix p;
    get_prefix(&p, arg, rule_addr_family(req.frh.family));
    if (req.frh.family == AF_UNSPEC)
        req.frh.family = (uint8_t)p.family;
    *len = (uint8_t)(p.bit_len < 0 ? 0 : p.bit_len);
    // A prefix with no address bytes sets only the length in the header and sends no attribute.
    if (p.byte_len)
        addattr_l(&req.n, sizeof(req), type, p.data, p.byte_len);
}

} // namespace

// Builds one rule request word by word, checks the combination, and sends it with rtnl_talk. Words
// are read left to right, and a later word can overwrite what an earlier one set in the header.
int znrule_modify(int cmd, int argc, char **argv) {
    rule_request req{};
    // The length covers only the two headers at first; each addattr call grows it.
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(fib_rule_hdr));
    req.n.nlmsg_type = (uint16_t)cmd;
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.frh.family = (uint8_t)preferred_family;
    req.frh.res1 = RTPROT_BOOT;
    // A deletion keeps FR_ACT_UNSPEC unless an action word sets one; an addition defaults to a
    // table lookup.
    req.frh.action = FR_ACT_UNSPEC;
    if (cmd == RTM_NEWRULE) {
        // CREATE with EXCL makes the kernel refuse to add a rule that already exists, instead of
        // adding it again.
        req.n.nlmsg_flags |= NLM_F_CREATE | NLM_F_EXCL;
        req.frh.action = FR_ACT_TO_TBL;
    }
    if (cmd == RTM_DELRULE && argc == 0) {
        fprintf(stderr, "\"zn rule del\" requires arguments.\n");
        return -1;
    }

    // table_ok records that a table, l3mdev or an action word already decided where matching
    // packets go, so main is not forced on the rule at the end. table_id is kept for the l3mdev
    // check after the loop.
    bool table_ok = false;
    bool l3mdev = false;
    uint32_t table_id = 0;
    while (argc > 0) {
        if (strcmp(*argv, "not") == 0) {
            req.frh.flags |= FIB_RULE_INVERT;
        } else if (strcmp(*argv, "from") == 0) {
            take_next_arg(argc, argv);
            add_selector(req, FRA_SRC, *argv, &req.frh.src_len);
        } else if (strcmp(*argv, "to") == 0) {
            take_next_arg(argc, argv);
            add_selector(req, FRA_DST, *argv, &req.frh.dst_len);
        } else if (matches(*argv, "preference") == 0 || matches(*argv, "order") == 0 ||
                   matches(*argv, "priority") == 0) {
            take_next_arg(argc, argv);
            uint32_t pref;
            if (get_u32(&pref, *argv, 0))
                invarg("preference value is invalid\n", *argv);
            addattr32(&req.n, sizeof(req), FRA_PRIORITY, pref);
        } else if (strcmp(*argv, "tos") == 0 || matches(*argv, "dsfield") == 0) {
            take_next_arg(argc, argv);
            uint32_t tos;
            if (rtnl_dsfield_a2n(&tos, *argv))
                invarg("TOS value is invalid\n", *argv);
            req.frh.tos = (uint8_t)tos;
        } else if (strcmp(*argv, "fwmark") == 0) {
            take_next_arg(argc, argv);
            // The slash is overwritten in the argument itself so the mark can be parsed alone. For
            // example, "0x10/0xff" gives mark 0x10 and mask 0xff.
            char *slash = strchr(*argv, '/');
            if (slash)
                *slash = '\0';
            uint32_t mark;
            if (get_u32(&mark, *argv, 0))
                invarg("fwmark value is invalid\n", *argv);
            addattr32(&req.n, sizeof(req), FRA_FWMARK, mark);
            if (slash) {
                uint32_t mask;
                if (get_u32(&mask, slash + 1, 0))
                    invarg("fwmask value is invalid\n", slash + 1);
                addattr32(&req.n, sizeof(req), FRA_FWMASK, mask);
            }
        } else if (matches(*argv, "realms") == 0) {
            take_next_arg(argc, argv);
            uint32_t realm;
            if (get_rt_realms_or_raw(&realm, *argv))
                invarg("invalid realms\n", *argv);
            addattr32(&req.n, sizeof(req), FRA_FLOW, realm);
        } else if (matches(*argv, "table") == 0 || strcmp(*argv, "lookup") == 0) {
            take_next_arg(argc, argv);
            if (rtnl_rttable_a2n(&table_id, *argv))
                invarg("invalid table ID\n", *argv);
            // Only ids below 256 fit the 8-bit header field. For example, table 1000 sends header
            // table 0 and an FRA_TABLE attribute of 1000.
            if (table_id < 256) {
                req.frh.table = (uint8_t)table_id;
            } else {
                req.frh.table = RT_TABLE_UNSPEC;
                addattr32(&req.n, sizeof(req), FRA_TABLE, table_id);
            }
            table_ok = true;
        } else if (matches(*argv, "suppress_prefixlength") == 0 || strcmp(*argv, "sup_pl") == 0) {
            take_next_arg(argc, argv);
            int32_t pl;
            // Negative lengths are refused, so the attribute is never -1, the value the printer
            // treats as unset.
            if (get_s32(&pl, *argv, 0) || pl < 0)
                invarg("suppress_prefixlength value is invalid\n", *argv);
            addattr32(&req.n, sizeof(req), FRA_SUPPRESS_PREFIXLEN, (uint32_t)pl);
        } else if (matches(*argv, "suppress_ifgroup") == 0 || strcmp(*argv, "sup_group") == 0) {
            take_next_arg(argc, argv);
            int group;
            if (rtnl_group_a2n(&group, *argv))
                invarg("Invalid \"suppress_ifgroup\" value\n", *argv);
            addattr32(&req.n, sizeof(req), FRA_SUPPRESS_IFGROUP, (uint32_t)group);
        } else if (strcmp(*argv, "dev") == 0 || strcmp(*argv, "iif") == 0) {
            take_next_arg(argc, argv);
            if (check_ifname(*argv))
                invarg("\"iif\"/\"dev\" not a valid ifname", *argv);
            // The name is sent with its terminating NUL (strlen + 1).
            addattr_l(&req.n, sizeof(req), FRA_IIFNAME, *argv, (int)strlen(*argv) + 1);
        } else if (strcmp(*argv, "oif") == 0) {
            take_next_arg(argc, argv);
            if (check_ifname(*argv))
                invarg("\"oif\" not a valid ifname", *argv);
            addattr_l(&req.n, sizeof(req), FRA_OIFNAME, *argv, (int)strlen(*argv) + 1);
        } else if (strcmp(*argv, "l3mdev") == 0) {
            // Takes no value word. Setting table_ok keeps the default main table off the rule.
            addattr8(&req.n, sizeof(req), FRA_L3MDEV, 1);
            l3mdev = true;
            table_ok = true;
        } else if (strcmp(*argv, "uidrange") == 0) {
            take_next_arg(argc, argv);
            fib_rule_uid_range r{};
            // Both bounds are required. For example, "1000-2000" gives start 1000 and end 2000,
            // while "1000" is refused.
            if (sscanf(*argv, "%u-%u", &r.start, &r.end) != 2)
                invarg("invalid UID range\n", *argv);
            addattr_l(&req.n, sizeof(req), FRA_UID_RANGE, &r, sizeof(r));
        } else if (strcmp(*argv, "nat") == 0 || matches(*argv, "map-to") == 0) {
            take_next_arg(argc, argv);
            fprintf(stderr, "Warning: route NAT is deprecated\n");
            addattr32(&req.n, sizeof(req), fra_nat_gateway, get_addr32(*argv));
            req.frh.action = RTN_NAT;
        } else {
            // The optional word "type" is skipped, so the action word after it is read by the same
            // checks.
            if (strcmp(*argv, "type") == 0)
                take_next_arg(argc, argv);
            if (matches(*argv, "help") == 0)
                znrule_usage();
            if (matches(*argv, "goto") == 0) {
                take_next_arg(argc, argv);
                uint32_t target;
                if (get_u32(&target, *argv, 0))
                    invarg("invalid target\n", *argv);
                addattr32(&req.n, sizeof(req), FRA_GOTO, target);
                req.frh.action = FR_ACT_GOTO;
            } else if (matches(*argv, "nop") == 0) {
                req.frh.action = FR_ACT_NOP;
            } else {
                uint32_t type;
                // The action field is 8 bits wide, so a type above 255 is refused.
                if (rtnl_rtntype_a2n(&type, *argv) || type > 255)
                    invarg("Failed to parse rule type", *argv);
                req.frh.action = (uint8_t)type;
            }
            table_ok = true;
        }
        // Moves past the current word; a branch that took a value has already stepped onto it.
        argc--;
        argv++;
    }

    // table_id stays 0 when no "table" word came, so l3mdev alone passes this check.
    if (l3mdev && table_id != 0) {
        fprintf(stderr, "table can not be specified for l3mdev rules\n");
        return -22;
    }
    // Without a family option or an address selector, the rule is sent as IPv4.
    if (req.frh.family == AF_UNSPEC)
        req.frh.family = AF_INET;
    if (cmd == RTM_NEWRULE && !table_ok)
        req.frh.table = RT_TABLE_MAIN;

    // Any failure of the exchange is reported to the caller as -2.
    if (rtnl_talk(&rth, &req.n, nullptr, 0) < 0)
        return -2;
    return 0;
}
