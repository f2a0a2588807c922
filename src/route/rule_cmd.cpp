// "zn rule" and "zn mrule": command dispatch, listing with selectors, flush and save.
#include "route/rule_cmd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/fib_rules.h>
#include <linux/rtnetlink.h>
#include <unistd.h>

#include "front/front.h"
#include "front/utils.h"
#include "names/rt_names.h"
#include "netlink/attr.h"
#include "output/json_print.h"
#include "route/rule_print.h"

// Prints the usage text to stderr and exits with -1; it never returns.
void znrule_usage() {
    fprintf(stderr, "Usage: zn rule { add | del } SELECTOR ACTION\n"
                    "       zn rule { flush | save | restore }\n"
                    "       zn rule [ list [ SELECTOR ]]\n"
                    "SELECTOR := [ not ] [ from PREFIX ] [ to PREFIX ] [ tos TOS ] [ fwmark "
                    "FWMARK[/MASK] ]\n"
                    "            [ iif STRING ] [ oif STRING ] [ pref NUMBER ] [ l3mdev ]\n"
                    "            [ uidrange NUMBER-NUMBER ]\n"
                    "ACTION := [ table TABLE_ID ]\n"
                    "          [ nat ADDRESS ]\n"
                    "          [ realms [SRCREALM/]DSTREALM ]\n"
                    "          [ goto NUMBER ]\n"
                    "          SUPPRESSOR\n"
                    "SUPPRESSOR := [ suppress_prefixlength NUMBER ]\n"
                    "              [ suppress_ifgroup DEVGROUP ]\n"
                    "TABLE_ID := [ local | main | default | NUMBER ]\n");
    exit(-1);
}

namespace {

void parse_selectors(int argc, char **argv, int family) {
    rule_filter_t &f = rule_filter;
    const int af = rule_addr_family(family);
    while (argc > 0) {
        // These three words are synonyms; pref_given records that a preference was asked for, so 0
        // can be told apart from unset.
        if (matches(*argv, "preference") == 0 || matches(*argv, "order") == 0 ||
            matches(*argv, "priority") == 0) {
            take_next_arg(argc, argv);
            uint32_t pref;
            if (get_u32(&pref, *argv, 0))
                invarg("preference value is invalid\n", *argv);
            f.pref = pref;
            f.pref_given = 1;
        } else if (strcmp(*argv, "not") == 0) {
            f.invert = 1;
        } else if (strcmp(*argv, "tos") == 0) {
            take_next_arg(argc, argv);
            uint32_t tos;
            if (rtnl_dsfield_a2n(&tos, *argv))
                invarg("TOS value is invalid\n", *argv);
            f.tos = tos;
            f.tos_given = 1;
        } else if (strcmp(*argv, "fwmark") == 0) {
            take_next_arg(argc, argv);
            // The slash is overwritten in argv so the mark parses alone: "0x10/0xff" gives fwmark
            // 0x10 and fwmask 0xff. Without a slash, fwmask keeps its value.
            char *slash = strchr(*argv, '/');
            if (slash)
                *slash = '\0';
            uint32_t mark;
            if (get_u32(&mark, *argv, 0))
                invarg("fwmark value is invalid\n", *argv);
            f.fwmark = mark;
            if (slash) {
                uint32_t mask;
                if (get_u32(&mask, slash + 1, 0))
                    invarg("fwmask value is invalid\n", slash + 1);
                f.fwmask = mask;
            }
        } else if (strcmp(*argv, "dev") == 0 || strcmp(*argv, "iif") == 0) {
            take_next_arg(argc, argv);
            if (get_ifname(f.iif, *argv))
                invarg("\"iif\"/\"dev\" not a valid ifname", *argv);
            f.iif_given = 1;
        } else if (strcmp(*argv, "oif") == 0) {
            take_next_arg(argc, argv);
            if (get_ifname(f.oif, *argv))
                invarg("\"oif\" not a valid ifname", *argv);
            f.oif_given = 1;
        } else if (strcmp(*argv, "l3mdev") == 0) {
            f.l3mdev = 1;
        } else if (strcmp(*argv, "uidrange") == 0) {
            take_next_arg(argc, argv);
            // Both bounds must be given, so "1000-2000" sets uid_start 1000 and uid_end 2000.
            if (sscanf(*argv, "%u-%u", &f.uid_start, &f.uid_end) != 2)
                invarg("invalid UID range\n", *argv);
            f.uidrange_given = 1;
        } else if (matches(*argv, "lookup") == 0 || matches(*argv, "table") == 0) {
            take_next_arg(argc, argv);
            uint32_t tid;
            if (rtnl_rttable_a2n(&tid, *argv))
                invarg("table id value is invalid\n", *argv);
            f.table = tid;
        } else if (matches(*argv, "from") == 0 || matches(*argv, "src") == 0) {
            take_next_arg(argc, argv);
            get_prefix(&f.src, *argv, af);
        } else {
            if (matches(*argv, "dst") == 0 || matches(*argv, "to") == 0)
                take_next_arg(argc, argv);
            get_prefix(&f.dst, *argv, af);
        }
        argc--;
        argv++;
    }
}

// Starts a saved stream on standard output: 0, or -1 after printing why.
int start_save() {
    // A terminal would receive raw binary, so saving needs a redirect or a pipe.
    if (isatty(STDOUT_FILENO)) {
        fprintf(stderr, "Not sending a binary stream to stdout\n");
        return -1;
    }
    // Text that earlier batch lines left in the buffer goes before the stream.
    flush_stdout();
    // A 4-byte magic number precedes the raw rule messages that save_rule writes.
    const uint32_t magic = ZNRULE_DUMP_MAGIC;
    if (write(STDOUT_FILENO, &magic, sizeof(magic)) != (ssize_t)sizeof(magic)) {
        fprintf(stderr, "Can't write magic to dump file\n");
        return -1;
    }
    return 0;
}

} // namespace

// Writes each dumped rule message to stdout unchanged. A partial write returns -5, and a failed
// write returns write's negative result.
int save_rule(const sockaddr_nl *who, nlmsghdr *n, void *arg) {
    (void)who;
    (void)arg;
    ssize_t ret = write(STDOUT_FILENO, n, n->nlmsg_len);
    if (ret > 0 && (size_t)ret != n->nlmsg_len) {
        fprintf(stderr, "Short write while saving nlmsg\n");
        return -5;
    }
    return ret < 0 ? (int)ret : 0;
}

// Rewrites each dumped rule in place as an RTM_DELRULE request and sends it. A message too short
// for a fib_rule_hdr returns -1.
int flush_rule(const sockaddr_nl *who, nlmsghdr *n, void *arg) {
    (void)who;
    (void)arg;
    if (n->nlmsg_len < NLMSG_LENGTH(sizeof(fib_rule_hdr)))
        return -1;
    auto *frh = (fib_rule_hdr *)NLMSG_DATA(n);
    int len = (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(fib_rule_hdr)));
    rtattr *tb[FRA_PRIORITY + 1];
    parse_rtattr(tb, FRA_PRIORITY, (rtattr *)((char *)frh + NLMSG_ALIGN(sizeof(*frh))), len);
    // The rule of priority 0 (the local table lookup) stays.
    if (!tb[FRA_PRIORITY])
        return 0;

    n->nlmsg_type = RTM_DELRULE;
    n->nlmsg_flags = NLM_F_REQUEST;
    // The dump is still running on rth: the deletion goes over a connection of its own.
    netlink_handle rth2;
    if (rtnl_open(&rth2, 0) < 0) {
        rtnl_close(&rth2);
        return -1;
    }
    // A failed rtnl_talk gives -2; the temporary handle is closed either way.
    int ret = rtnl_talk(&rth2, n, nullptr, 0) < 0 ? -2 : 0;
    rtnl_close(&rth2);
    return ret;
}

// action 0 lists, 1 flushes and 2 saves; all three share one RTM_GETRULE dump and differ only in
// the callback. Flush and save take no arguments. Listing parses selectors after the filter is
// reset, and the family defaults to IPv4. JSON output wraps the dump only when listing.
int znrule_list_flush_or_save(int argc, char **argv, int action) {
    const int family = preferred_family ? preferred_family : AF_INET;
    rtnl_filter_t filter = print_rule;

    if (action != 0 && argc > 0) {
        fprintf(stderr, "\"zn rule %s\" does not take any arguments.\n",
                action == 2 ? "save" : "flush");
        return -1;
    }
    // The magic is written before the dump request, so it precedes every saved message.
    if (action == 2) {
        if (start_save())
            return -1;
        filter = save_rule;
    } else if (action == 1) {
        filter = flush_rule;
    }

    znrule_reset_filter();
    parse_selectors(argc, argv, family);

    if (rtnl_wilddump_request(&rth, family, RTM_GETRULE) < 0) {
        perror("Cannot send dump request");
        return 1;
    }
    if (action == 0)
        new_json_obj(json);
    int ret = rtnl_dump_filter(&rth, filter, stdout);
    if (action == 0)
        delete_json_obj();
    if (ret < 0) {
        fprintf(stderr, "Dump terminated\n");
        return 1;
    }
    return 0;
}

// With no arguments it lists. Words are tested against the commands in this order, so a word that
// matches accepts for several commands goes to the first one.
int do_znrule(int argc, char **argv) {
    if (argc < 1) {
        return znrule_list_flush_or_save(0, nullptr, 0);
    }
    if (matches(*argv, "list") == 0 || matches(*argv, "lst") == 0 || matches(*argv, "show") == 0)
        return znrule_list_flush_or_save(argc - 1, argv + 1, 0);
    if (matches(*argv, "save") == 0)
        return znrule_list_flush_or_save(argc - 1, argv + 1, 2);
    if (matches(*argv, "restore") == 0)
        return znrule_restore();
    if (matches(*argv, "showdump") == 0)
        return znrule_showdump();
    if (matches(*argv, "add") == 0)
        return znrule_modify(RTM_NEWRULE, argc - 1, argv + 1);
    if (matches(*argv, "delete") == 0)
        return znrule_modify(RTM_DELRULE, argc - 1, argv + 1);
    if (matches(*argv, "flush") == 0)
        return znrule_list_flush_or_save(argc - 1, argv + 1, 1);
    // "help" exits through znrule_usage; an unknown word prints a hint and exits with -1.
    if (matches(*argv, "help") == 0)
        znrule_usage();
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn rule help\".\n", *argv);
    exit(-1);
}

// Maps the family to its multicast-routing counterpart, then runs the same rule commands.
// Unspecified and IPv4 become RTNL_FAMILY_IPMR, IPv6 becomes RTNL_FAMILY_IP6MR, multicast families
// stay as they are, and any other family exits.
int do_multirule(int argc, char **argv) {
    switch (preferred_family) {
    case AF_UNSPEC:
    case AF_INET:
        preferred_family = RTNL_FAMILY_IPMR;
        break;
    case AF_INET6:
        preferred_family = RTNL_FAMILY_IP6MR;
        break;
    case RTNL_FAMILY_IPMR:
    case RTNL_FAMILY_IP6MR:
        break;
    default:
        fprintf(stderr, "Multicast rules are only supported for IPv4/IPv6, was: %i\n",
                preferred_family);
        exit(-1);
    }
    return do_znrule(argc, argv);
}
