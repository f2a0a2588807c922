// "link xstats" (per-kind extended statistics) and "link afstats" (per-family statistics).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/if_link.h>
#include <linux/mpls.h>
#include <linux/rtnetlink.h>

#include "front/front.h"
#include "link/link_cmd.h"
#include "link/link_kind.h"
#include "link/link_print.h"
#include "names/ll_map.h"
#include "netlink/attr.h"
#include "netlink/netlink.h"
#include "output/json_print.h"

namespace {

// Prints nothing when the MPLS_STATS_LINK attribute is absent or shorter than mpls_link_stats, so
// a truncated payload is never read past its end.
void print_mpls_stats(FILE *fp, const rtattr *attr) {
    rtattr *mrtb[MPLS_STATS_MAX + 1];
    parse_rtattr_nested(mrtb, MPLS_STATS_MAX, (rtattr *)attr);
    if (!mrtb[MPLS_STATS_LINK] || RTA_PAYLOAD(mrtb[MPLS_STATS_LINK]) < sizeof(mpls_link_stats))
        return;
    mpls_link_stats stats;
    // Copying into a local struct avoids reading the 64-bit counters through a pointer into the
    // message buffer, whose alignment is only that of netlink attributes.
    memcpy(&stats, RTA_DATA(mrtb[MPLS_STATS_LINK]), sizeof(stats));

    fprintf(fp, "    mpls:\n");
    fprintf(fp, "        RX: bytes  packets  errors  dropped  noroute\n");
    fprintf(fp, "        ");
    // Each width matches its column title in the line above, so the numbers sit under their
    // headings.
    print_num(fp, 10, stats.rx_bytes);
    print_num(fp, 8, stats.rx_packets);
    print_num(fp, 7, stats.rx_errors);
    print_num(fp, 7, stats.rx_dropped);
    print_num(fp, 7, stats.rx_noroute);
    fprintf(fp, "\n");
    fprintf(fp, "        TX: bytes  packets  errors  dropped\n");
    fprintf(fp, "        ");
    print_num(fp, 10, stats.tx_bytes);
    print_num(fp, 8, stats.tx_packets);
    print_num(fp, 7, stats.tx_errors);
    print_num(fp, 7, stats.tx_dropped);
    fprintf(fp, "\n");
}

} // namespace

int print_af_stats(const sockaddr_nl *, nlmsghdr *n, void *arg) {
    auto *ctx = (afstats_ctx *)arg;
    FILE *fp = ctx->fp;

    // Bytes of attributes after the if_stats_msg header; a negative value means the message is
    // shorter than that header.
    int len = (int)n->nlmsg_len - (int)NLMSG_LENGTH(sizeof(if_stats_msg));
    if (len < 0) {
        fprintf(stderr, "BUG: wrong nlmsg len %d\n", len);
        return -1;
    }
    auto *ifsm = (if_stats_msg *)NLMSG_DATA(n);
    // An ifindex of 0 in the context selects every interface; returning 0 for any other interface
    // skips it and keeps the dump going.
    if (ctx->ifindex && ifsm->ifindex != (uint32_t)ctx->ifindex)
        return 0;

    rtattr *tb[IFLA_STATS_MAX + 1];
    parse_rtattr(tb, IFLA_STATS_MAX, (rtattr *)((char *)ifsm + NLMSG_ALIGN(sizeof(*ifsm))), len);
    if (!tb[IFLA_STATS_AF_SPEC])
        return 0;

    // The interface line is printed once, and only when at least one family attribute passes the
    // family filter, so an interface with nothing selected prints nothing.
    bool header_printed = false;
    int rem = (int)RTA_PAYLOAD(tb[IFLA_STATS_AF_SPEC]);
    for (rtattr *i = (rtattr *)RTA_DATA(tb[IFLA_STATS_AF_SPEC]); RTA_OK(i, rem);
         i = RTA_NEXT(i, rem)) {
        // Attribute types inside IFLA_STATS_AF_SPEC are AF_* numbers, so they are compared
        // directly with the requested family.
        if (preferred_family && preferred_family != i->rta_type)
            continue;
        if (!header_printed) {
            fprintf(fp, "%u: %s\n", ifsm->ifindex, ll_index_to_name(ifsm->ifindex));
            header_printed = true;
        }
        if (i->rta_type == AF_MPLS)
            print_mpls_stats(fp, i);
        else
            fprintf(fp, "    unknown af(%d)\n", i->rta_type);
    }
    // Flushing per message makes each interface's block appear as soon as its message is handled.
    fflush(fp);
    return 0;
}

int znlink_afstats(int argc, char **argv) {
    const char *filter_dev = nullptr;

    while (argc > 0) {
        if (strcmp(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            if (filter_dev)
                duparg2("dev", *argv);
            filter_dev = *argv;
        } else if (matches(*argv, "help") == 0) {
            znlink_usage();
        } else {
            fprintf(stderr, "Command \"%s\" is unknown, try \"zn link help\".\n", *argv);
            exit(-1);
        }
        argv++;
        argc--;
    }

    // ifindex stays 0 without "dev", which print_af_stats reads as every interface.
    afstats_ctx ctx{stdout, 0};
    if (filter_dev) {
        ctx.ifindex = (int)ll_name_to_index(filter_dev);
        // A lookup result of zero or less is reported as a missing device before any request is
        // sent.
        if (ctx.ifindex <= 0) {
            fprintf(stderr, "Device \"%s\" does not exist.\n", filter_dev);
            return -1;
        }
    }

    // The filter mask asks the kernel only for the per-family part of the statistics.
    if (rtnl_wilddump_stats_req_filter(&rth, AF_UNSPEC, RTM_GETSTATS,
                                       IFLA_STATS_FILTER_BIT(IFLA_STATS_AF_SPEC)) < 0) {
        perror("Cannont send dump request");
        return -1;
    }
    if (rtnl_dump_filter(&rth, print_af_stats, &ctx) < 0) {
        fprintf(stderr, "Dump terminated\n");
        return -1;
    }
    return 0;
}

int znlink_ifla_xstats(int argc, char **argv) {
    if (argc < 1) {
        fprintf(stderr, "xstats: missing argument\n");
        return -1;
    }
    if (strcmp(*argv, "type") != 0) {
        if (matches(*argv, "help") == 0) {
            printf("Usage: ... xstats type TYPE [ ARGS ]\n");
            return 0;
        }
        invarg("unknown argument", *argv);
    }
    // After this step *argv is the kind name, and any words after it are handed to that kind's
    // parse_xstats.
    take_next_arg(argc, argv);

    link_util *lu = get_link_kind(*argv);
    if (!lu)
        invarg("invalid type", *argv);
    if (!lu->print_xstats) {
        fprintf(stderr, "xstats: link type %s doesn't support xstats\n", *argv);
        return -1;
    }
    // A nonzero result from the kind's own argument parser ends the command with -1 before any
    // request is sent.
    if (lu->parse_xstats && lu->parse_xstats(lu, argc - 1, argv + 1))
        return -1;

    // A kind name containing "_slave" selects the per-port extended statistics instead of the
    // device's own; for example a name "bond_slave" would request IFLA_STATS_LINK_XSTATS_SLAVE.
    int filter_type =
        strstr(lu->kind_name, "_slave") ? IFLA_STATS_LINK_XSTATS_SLAVE : IFLA_STATS_LINK_XSTATS;
    if (rtnl_wilddump_stats_req_filter(&rth, AF_UNSPEC, RTM_GETSTATS,
                                       IFLA_STATS_FILTER_BIT(filter_type)) < 0) {
        perror("Cannont send dump request");
        return -1;
    }
    // With -json the kind's printer writes one object per record into one document.
    new_json_obj(json);
    int ret = rtnl_dump_filter(&rth, lu->print_xstats, stdout);
    // The JSON object is closed before the result is checked, so output stays well-formed even
    // when the dump fails.
    delete_json_obj();
    if (ret < 0) {
        fprintf(stderr, "Dump terminated\n");
        return -1;
    }
    return 0;
}
