// macvlan and macvtap: one set of operations; the descriptor's kind name appears in
// their messages.
#include <cstdio>
#include <cstring>
#include <linux/if_ether.h>
#include <linux/if_link.h>

#include "front/front.h"
#include "front/utils.h"
#include "link/link_kind.h"
#include "netlink/attr.h"
#include "output/json_print.h"

namespace {

// The usage text includes the descriptor's kind name, so macvlan and macvtap each show their own.
void print_explain(link_util *lu, FILE *f) {
    fprintf(f,
            "Usage: ... %s mode MODE [flag MODE_FLAG] MODE_OPTS\n"
            "\n"
            "MODE: private | vepa | bridge | passthru | source\n"
            "MODE_FLAG: null | nopromisc\n"
            "MODE_OPTS: for mode \"source\":\n"
            "\tmacaddr { { add | del } <macaddr> | set [ <macaddr> [ <macaddr>  ... ] ] | flush "
            "}\n",
            lu->kind_name);
}

void explain(link_util *lu) {
    print_explain(lu, stderr);
}

// Prints the bad mode value and returns -1, so the parser can return the result directly.
int mode_arg(const char *arg) {
    fprintf(stderr,
            "Error: argument of \"mode\" must be \"private\", \"vepa\", \"bridge\", \"passthru\" "
            "or \"source\", not \"%s\"\n",
            arg);
    return -1;
}

// Follows the same pattern as mode_arg, for the flag value.
int flag_arg(const char *arg) {
    fprintf(stderr, "Error: argument of \"flag\" must be \"nopromisc\" or \"null\", not \"%s\"\n",
            arg);
    return -1;
}

// Maps kernel mode values to names. The parser searches by name and the printer searches by value,
// so both stay in step. The parser treats a mode of 0 as no match.
constexpr struct {
    uint32_t mode;
    const char *name;
} macvlan_modes[] = {
    {MACVLAN_MODE_PRIVATE, "private"}, {MACVLAN_MODE_VEPA, "vepa"},
    {MACVLAN_MODE_BRIDGE, "bridge"},   {MACVLAN_MODE_PASSTHRU, "passthru"},
    {MACVLAN_MODE_SOURCE, "source"},
};

// One 6-byte address, or -1.
int parse_mac(char *abuf, int size, const char *word) {
    // Any word that ll_addr_a2n decodes to a length other than ETH_ALEN is rejected, and so is any
    // failure.
    int len = ll_addr_a2n(abuf, size, word);
    return len == ETH_ALEN ? 0 : -1;
}

// Walks argv. Mode and flags are held until the end so the nopromisc rule can see the final mode,
// while macaddr operations are appended as they are read. Any error returns -1 with earlier
// attributes already in n.
int macvlan_parse_opt(link_util *lu, int argc, char **argv, nlmsghdr *n) {
    uint32_t mode = 0;
    uint16_t flags = 0;
    bool has_flags = false;
    char abuf[32];

    if (argc <= 0)
        return 0;

    while (argc > 0) {
        if (matches(*argv, "mode") == 0) {
            take_next_arg(argc, argv);
            // The mode is reset for each "mode" word, so the last one wins; a name not in the
            // table leaves 0 and fails.
            mode = 0;
            for (const auto &m : macvlan_modes)
                if (strcmp(*argv, m.name) == 0)
                    mode = m.mode;
            if (!mode)
                return mode_arg(*argv);
        } else if (matches(*argv, "flag") == 0) {
            take_next_arg(argc, argv);
            // "null" sets no bit but still marks flags as given, so a zero flags attribute is
            // sent.
            if (strcmp(*argv, "nopromisc") == 0)
                flags |= MACVLAN_FLAG_NOPROMISC;
            else if (strcmp(*argv, "null") != 0)
                return flag_arg(*argv);
            has_flags = true;
        } else if (matches(*argv, "macaddr") == 0) {
            uint32_t mac_mode;
            take_next_arg(argc, argv);
            if (strcmp(*argv, "add") == 0) {
                mac_mode = MACVLAN_MACADDR_ADD;
            } else if (strcmp(*argv, "del") == 0) {
                mac_mode = MACVLAN_MACADDR_DEL;
            } else if (strcmp(*argv, "set") == 0) {
                mac_mode = MACVLAN_MACADDR_SET;
            } else if (strcmp(*argv, "flush") == 0) {
                mac_mode = MACVLAN_MACADDR_FLUSH;
            } else {
                explain(lu);
                return -1;
            }
            addattr32(n, LINK_KIND_ATTR_MAX, IFLA_MACVLAN_MACADDR_MODE, mac_mode);

            // add and del take exactly one address; flush takes none.
            if (mac_mode == MACVLAN_MACADDR_ADD || mac_mode == MACVLAN_MACADDR_DEL) {
                take_next_arg(argc, argv);
                if (parse_mac(abuf, sizeof(abuf), *argv))
                    return -1;
                addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_MACVLAN_MACADDR, abuf, ETH_ALEN);
            } else if (mac_mode == MACVLAN_MACADDR_SET) {
                // set collects addresses into a nested attribute, which is empty when none follow.
                // For example, "macaddr set aa:bb:cc:dd:ee:01 aa:bb:cc:dd:ee:02 mode source" nests
                // two addresses, and the outer loop then handles mode.
                rtattr *nest = addattr_nest(n, LINK_KIND_ATTR_MAX, IFLA_MACVLAN_MACADDR_DATA);
                // Addresses until the first word that is none; the loop reads that word.
                while (argc > 1 && parse_mac(abuf, sizeof(abuf), argv[1]) == 0) {
                    addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_MACVLAN_MACADDR, abuf, ETH_ALEN);
                    argc--;
                    argv++;
                }
                addattr_nest_end(n, nest);
            }
        } else if (matches(*argv, "nopromisc") == 0) {
            flags |= MACVLAN_FLAG_NOPROMISC;
            has_flags = true;
        } else if (matches(*argv, "help") == 0) {
            explain(lu);
            return -1;
        } else {
            fprintf(stderr, "%s: unknown option \"%s\"?\n", lu->kind_name, *argv);
            explain(lu);
            return -1;
        }
        argc--;
        argv++;
    }

    if (mode)
        addattr32(n, LINK_KIND_ATTR_MAX, IFLA_MACVLAN_MODE, mode);

    if (has_flags) {
        // nopromisc needs "mode passthru" in the same command. For example, "flag nopromisc"
        // without a mode fails, because mode is then 0.
        if ((flags & MACVLAN_FLAG_NOPROMISC) && mode != MACVLAN_MODE_PASSTHRU) {
            fprintf(stderr, "%s: nopromisc flag only valid in passthru mode\n", lu->kind_name);
            explain(lu);
            return -1;
        }
        addattr16(n, LINK_KIND_ATTR_MAX, IFLA_MACVLAN_FLAGS, flags);
    }
    return 0;
}

void macvlan_print_opt(link_util *, FILE *, rtattr *tb[]) {
    if (!tb)
        return;
    // Without a mode attribute nothing at all is printed, flags and addresses included.
    if (!tb[IFLA_MACVLAN_MODE] || RTA_PAYLOAD(tb[IFLA_MACVLAN_MODE]) < sizeof(uint32_t))
        return;

    uint32_t mode = rta_getattr_u32(tb[IFLA_MACVLAN_MODE]);
    const char *name = "unknown";
    // A value missing from the table prints as "unknown".
    for (const auto &m : macvlan_modes)
        if (m.mode == mode)
            name = m.name;
    print_string(OUT_ANY, "mode", "mode %s ", name);

    if (tb[IFLA_MACVLAN_FLAGS] && RTA_PAYLOAD(tb[IFLA_MACVLAN_FLAGS]) >= sizeof(uint16_t) &&
        (rta_getattr_u16(tb[IFLA_MACVLAN_FLAGS]) & MACVLAN_FLAG_NOPROMISC))
        print_bool(OUT_ANY, "nopromisc", "nopromisc ", true);

    // The address count and address list are printed only in source mode.
    if (mode != MACVLAN_MODE_SOURCE)
        return;

    if (tb[IFLA_MACVLAN_MACADDR_COUNT] &&
        RTA_PAYLOAD(tb[IFLA_MACVLAN_MACADDR_COUNT]) >= sizeof(uint32_t))
        print_int(OUT_ANY, "macaddr_count", "remotes (%d) ",
                  (int)rta_getattr_u32(tb[IFLA_MACVLAN_MACADDR_COUNT]));

    // Walks the nested entries, skipping any of another type or shorter than six bytes. In JSON
    // each address is an element of the macaddr_data array; in text it is one word.
    if (tb[IFLA_MACVLAN_MACADDR_DATA]) {
        const rtattr *data = tb[IFLA_MACVLAN_MACADDR_DATA];
        int rem = (int)RTA_PAYLOAD(data);
        open_json_array(OUT_JSON, "macaddr_data");
        for (const rtattr *i = (const rtattr *)RTA_DATA(data); RTA_OK(i, rem);
             i = RTA_NEXT(i, rem)) {
            if (i->rta_type != IFLA_MACVLAN_MACADDR || RTA_PAYLOAD(i) < ETH_ALEN)
                continue;
            const unsigned char *a = (const unsigned char *)RTA_DATA(i);
            char buf[32];
            // Six bytes as colon-separated hex take 17 characters, which fit in buf.
            snprintf(buf, sizeof(buf), "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", a[0], a[1], a[2], a[3],
                     a[4], a[5]);
            print_string(OUT_ANY, nullptr, "%s ", buf);
        }
        close_json_array(OUT_JSON, nullptr);
    }
}

void macvlan_print_help(link_util *lu, int, char **, FILE *f) {
    print_explain(lu, f);
}

} // namespace

// macvlan and macvtap share every function; only kind_name differs, and it is the name the usage
// and error messages print.
link_util macvlan_link_util = {
    .next = nullptr,
    .kind_name = "macvlan",
    .data_max = 6,
    .parse_opt = macvlan_parse_opt,
    .print_opt = macvlan_print_opt,
    .print_info_xstats = nullptr,
    .print_help = macvlan_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};

// Same operations as macvlan, under the macvtap kind name.
link_util macvtap_link_util = {
    .next = nullptr,
    .kind_name = "macvtap",
    .data_max = 6,
    .parse_opt = macvlan_parse_opt,
    .print_opt = macvlan_print_opt,
    .print_info_xstats = nullptr,
    .print_help = macvlan_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};
