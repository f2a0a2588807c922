// "zn mroute": listing the multicast forwarding cache of one family.
#include "route/mroute_cmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/rtnetlink.h>

#include "front/front.h"
#include "names/ll_map.h"
#include "names/rt_names.h"
#include "netlink/netlink.h"
#include "output/json_print.h"
#include "route/mroute_print.h"

namespace {

[[noreturn]] void mroute_usage() {
    fprintf(stderr, "Usage: zn mroute show [ [ to ] PREFIX ] [ from PREFIX ] [ iif DEVICE ]\n"
                    "                      [ table TABLE_ID ]\n"
                    "TABLE_ID := [ local | main | default | all | NUMBER ]\n");
    exit(-1);
}

} // namespace

// Resets the shared filter before filling it, since print_mroute reads only mroute_filter during
// the dump. An unset or IPv4 family selects the IPv4 multicast family and the default table. Any
// other family selects IPv6 with table 0, which the printer treats as any table.
int mroute_list(int argc, char **argv) {
    znmroute_reset_filter(0);
    mroute_filter_t &f = mroute_filter;
    int family;
    if (preferred_family == AF_UNSPEC || preferred_family == AF_INET) {
        f.af = RTNL_FAMILY_IPMR;
        f.tb = RT_TABLE_DEFAULT;
        family = AF_INET;
    } else {
        f.af = RTNL_FAMILY_IP6MR;
        f.tb = 0;
        family = AF_INET6;
    }

    const char *id = nullptr;
    while (argc > 0) {
        if (matches(*argv, "table") == 0) {
            take_next_arg(argc, argv);
            uint32_t tid;
            // rtnl_rttable_a2n returns nonzero for a word it cannot map. "all" then becomes table
            // 0, which matches every table and also lets the printer show each entry's table.
            if (rtnl_rttable_a2n(&tid, *argv)) {
                if (strcmp(*argv, "all") == 0)
                    tid = 0;
                else if (matches(*argv, "help") == 0)
                    mroute_usage();
                else
                    invarg("table id value is invalid\n", *argv);
            }
            f.tb = (int)tid;
        } else if (strcmp(*argv, "iif") == 0) {
            take_next_arg(argc, argv);
            id = *argv;
        } else if (matches(*argv, "from") == 0) {
            take_next_arg(argc, argv);
            get_prefix(&f.msrc, *argv, family);
        } else {
            if (strcmp(*argv, "to") == 0)
                take_next_arg(argc, argv);
            if (matches(*argv, "help") == 0)
                mroute_usage();
            get_prefix(&f.mdst, *argv, family);
        }
        // Each branch leaves argv on the last word it consumed, so this single step moves past it.
        argc--;
        argv++;
    }

    // The link name map must be loaded before the iif name is resolved and before the printer
    // turns interface indexes into names.
    ll_init_map(&rth);
    if (id) {
        int idx = (int)ll_name_to_index(id);
        // A name with no index leaves the command before any dump is sent.
        if (!idx) {
            fprintf(stderr, "Cannot find device \"%s\"\n", id);
            return -1;
        }
        f.iif = idx;
    }

    if (rtnl_wilddump_request(&rth, f.af, RTM_GETROUTE) < 0) {
        perror("Cannot send dump request");
        return 1;
    }
    // The JSON object wraps the whole dump, so every printed entry ends up in one document. It is
    // closed before the result is checked.
    new_json_obj(json);
    int ret = rtnl_dump_filter(&rth, print_mroute, stdout);
    delete_json_obj();
    if (ret < 0) {
        fprintf(stderr, "Dump terminated\n");
        return -1;
    }
    return 0;
}

// With no words this lists everything; "list", "show", "lst" and their prefixes list with the
// remaining words.
int do_multiroute(int argc, char **argv) {
    if (argc < 1)
        return mroute_list(0, nullptr);
    if (matches(*argv, "list") == 0 || matches(*argv, "show") == 0 || matches(*argv, "lst") == 0)
        return mroute_list(argc - 1, argv + 1);
    if (matches(*argv, "help") == 0)
        mroute_usage();
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn mroute help\".\n", *argv);
    exit(-1);
}
