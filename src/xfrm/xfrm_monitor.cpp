// The IPsec event monitor: live from the kernel's XFRM groups, or replayed from a file.
#include "xfrm/xfrm.h"

#include "front/front.h"
#include "front/utils.h"
#include "netlink/attr.h"
#include "output/json_print.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Prints the accepted object keywords and exits with status -1, so "help" never returns to the
// caller.
[[noreturn]] void monitor_usage() {
    fprintf(stderr, "Usage: zn xfrm monitor [all-nsid] [ all | OBJECTS | help ]\n");
    fprintf(stderr, "OBJECTS := { acquire | expire | SA | aevent | policy | report }\n");
    exit(-1);
}

// Reports how far the message length is from the header plus the fixed body; a negative number
// means the message is shorter than the fixed part it must carry.
void bad_len(const nlmsghdr *n, size_t fixed) {
    fprintf(stderr, "BUG: wrong nlmsg len %d\n", (int)n->nlmsg_len - (int)NLMSG_LENGTH(fixed));
}

// Closes one event record with the line separator, adds an extra newline in oneline mode, then
// flushes so a reader sees the event at once.
void common_ending(FILE *fp) {
    fprintf(fp, "%s", _SL_);
    if (oneline)
        fprintf(fp, "\n");
    fflush(fp);
}

// Shared last line of the aevent and mapping records: destination, reqid, protocol and SPI, with
// the SPI turned from network to host order before printing.
void sa_tail(const xfrm_usersa_id *sa_id, uint32_t reqid, FILE *fp) {
    fprintf(fp, "dst %s ", rt_addr_n2a(sa_id->family, sizeof(sa_id->daddr), &sa_id->daddr));
    fprintf(fp, " reqid 0x%x", reqid);
    fprintf(fp, " protocol %s ", strxf_proto(sa_id->proto));
    fprintf(fp, " SPI 0x%x", ntohl(sa_id->spi));
    fprintf(fp, "\n");
    fflush(fp);
}

// Prints a kernel acquire request. If the message is too short for xfrm_user_acquire or its
// attributes fail to parse, it prints only the length report and returns.
void acquire_print(nlmsghdr *n, FILE *fp) {
    rtattr *tb[XFRM_TB_MAX + 1];
    if (!xfrm_parse_attrs(tb, n, sizeof(xfrm_user_acquire))) {
        bad_len(n, sizeof(xfrm_user_acquire));
        return;
    }
    xfrm_user_acquire acq; // 64-bit fields: copied out of the 4-aligned message
    memcpy(&acq, NLMSG_DATA(n), sizeof(acq));
    const xfrm_user_acquire *xacq = &acq;
    // The address family comes from the first source that is set: the request's selector, then the
    // policy's selector, then the family chosen on the command line.
    uint16_t family = xacq->sel.family;
    if (family == AF_UNSPEC)
        family = xacq->policy.sel.family;
    if (family == AF_UNSPEC)
        family = (uint16_t)preferred_family;

    fprintf(fp, "acquire ");
    fprintf(fp, "proto %s ", strxf_xfrmproto(xacq->id.proto));
    // The SPI is shown when it is nonzero, or always when statistics are on; statistics also add
    // its decimal value, so SPI 0x100 prints "spi 0x00000100(256)".
    if (show_stats > 0 || xacq->id.spi) {
        uint32_t spi = ntohl(xacq->id.spi);
        fprintf(fp, "spi 0x%08x", spi);
        if (show_stats > 0)
            fprintf(fp, "(%u)", spi);
        fprintf(fp, " ");
    }
    fprintf(fp, "%s", _SL_);

    xfrm_selector_print(&xacq->sel, family, fp, "  sel ");
    xfrm_policy_info_print(&xacq->policy, tb, fp, "    ", "  policy ");

    // With statistics on, the record adds the sequence number and one mask per algorithm type:
    // encryption, authentication and compression.
    if (show_stats > 0) {
        fprintf(fp, "  seq 0x%08x ", xacq->seq);
        fprintf(fp, "%s-mask %s ", strxf_algotype(XFRMA_ALG_CRYPT), strxf_mask32(xacq->ealgos));
        fprintf(fp, "%s-mask %s ", strxf_algotype(XFRMA_ALG_AUTH), strxf_mask32(xacq->aalgos));
        fprintf(fp, "%s-mask %s", strxf_algotype(XFRMA_ALG_COMP), strxf_mask32(xacq->calgos));
    }
    common_ending(fp);
}

void flush_sa_print(nlmsghdr *n, FILE *fp) {
    // The flush body is read only after this check confirms it is present.
    if (n->nlmsg_len < NLMSG_LENGTH(sizeof(xfrm_usersa_flush))) {
        bad_len(n, sizeof(xfrm_usersa_flush));
        return;
    }
    const auto *xsf = (const xfrm_usersa_flush *)NLMSG_DATA(n);
    fprintf(fp, "Flushed state ");
    fprintf(fp, "proto %s", strxf_xfrmproto(xsf->proto));
    common_ending(fp);
}

void flush_policy_print(nlmsghdr *n, FILE *fp) {
    rtattr *tb[XFRM_TB_MAX + 1];
    // A fixed size of zero means every byte after the header is parsed as attributes; the result
    // is not checked, so the heading is printed whatever the parse finds.
    xfrm_parse_attrs(tb, n, 0);
    fprintf(fp, "Flushed policy ");
    if (tb[XFRMA_POLICY_TYPE]) {
        fprintf(fp, "ptype ");
        // A policy-type attribute shorter than its record is marked as truncated instead of being
        // read.
        if (RTA_PAYLOAD(tb[XFRMA_POLICY_TYPE]) < sizeof(xfrm_userpolicy_type))
            fprintf(fp, "(ERROR truncated)");
        else
            fprintf(
                fp, "%s ",
                strxf_ptype(((const xfrm_userpolicy_type *)RTA_DATA(tb[XFRMA_POLICY_TYPE]))->type));
    }
    common_ending(fp);
}

// Prints the flag word in hex, then one phrase for each set flag bit, so a message with several
// bits set names each cause.
void aevent_print(nlmsghdr *n, FILE *fp) {
    if (n->nlmsg_len < NLMSG_LENGTH(sizeof(xfrm_aevent_id))) {
        bad_len(n, sizeof(xfrm_aevent_id));
        return;
    }
    const auto *id = (const xfrm_aevent_id *)NLMSG_DATA(n);
    fprintf(fp, "Async event ");
    fprintf(fp, " (0x%x) ", id->flags);
    if (id->flags & XFRM_AE_CR)
        fprintf(fp, " replay update ");
    if (id->flags & XFRM_AE_CE)
        fprintf(fp, " timer expired ");
    if (id->flags & XFRM_AE_CU)
        fprintf(fp, " policy updated ");
    fprintf(fp, "\n\t");
    fprintf(fp, "src %s ", rt_addr_n2a(id->sa_id.family, sizeof(id->saddr), &id->saddr));
    sa_tail(&id->sa_id, id->reqid, fp);
}

// Unlike the other records, this one ends without the line separator; only oneline mode adds a
// newline before the flush.
void report_print(nlmsghdr *n, FILE *fp) {
    rtattr *tb[XFRM_TB_MAX + 1];
    if (!xfrm_parse_attrs(tb, n, sizeof(xfrm_user_report))) {
        bad_len(n, sizeof(xfrm_user_report));
        return;
    }
    const auto *xrep = (const xfrm_user_report *)NLMSG_DATA(n);
    // Falls back to the command-line family when the selector carries none; that family also
    // decides how the attributes are printed.
    uint16_t family = xrep->sel.family;
    if (family == AF_UNSPEC)
        family = (uint16_t)preferred_family;
    fprintf(fp, "report ");
    fprintf(fp, "proto %s ", strxf_xfrmproto(xrep->proto));
    fprintf(fp, "%s", _SL_);
    xfrm_selector_print(&xrep->sel, family, fp, "  sel ");
    xfrm_xfrma_print(tb, family, fp, "  ");
    if (oneline)
        fprintf(fp, "\n");
    fflush(fp);
}

// Prints an address and port change for an SA: the old and new source address, each followed by
// its port in host order.
void mapping_print(nlmsghdr *n, FILE *fp) {
    if (n->nlmsg_len < NLMSG_LENGTH(sizeof(xfrm_user_mapping))) {
        bad_len(n, sizeof(xfrm_user_mapping));
        return;
    }
    const auto *map = (const xfrm_user_mapping *)NLMSG_DATA(n);
    uint16_t family = map->id.family;
    fprintf(fp, "Mapping change ");
    fprintf(fp, "%s", rt_addr_n2a(family, sizeof(map->old_saddr), &map->old_saddr));
    fprintf(fp, ":%d -> ", ntohs(map->old_sport));
    fprintf(fp, "%s", rt_addr_n2a(family, sizeof(map->new_saddr), &map->new_saddr));
    fprintf(fp, ":%d\n\t", ntohs(map->new_sport));
    sa_tail(&map->id, map->reqid, fp);
}

} // namespace

// Callback for both live listening and file replay, with arg as the output stream; it returns 0
// for every message, known or not.
int xfrm_accept_msg(const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n, void *arg) {
    FILE *fp = (FILE *)arg;

    if (timestamp)
        print_timestamp(fp);
    // With all-nsid, each record starts with its namespace id, or with "current" when no control
    // data came or the id is negative.
    if (listen_all_nsid) {
        if (ctrl == nullptr || ctrl->nsid < 0)
            fprintf(fp, "[nsid current]");
        else
            fprintf(fp, "[nsid %d]", ctrl->nsid);
    }

    // State and policy messages go to the shared printers, which pick the heading to print from
    // the message type.
    switch (n->nlmsg_type) {
    case XFRM_MSG_NEWSA:
    case XFRM_MSG_DELSA:
    case XFRM_MSG_EXPIRE:
    case XFRM_MSG_UPDSA:
        xfrm_state_print(who, n, fp);
        return 0;
    case XFRM_MSG_NEWPOLICY:
    case XFRM_MSG_DELPOLICY:
    case XFRM_MSG_UPDPOLICY:
    case XFRM_MSG_POLEXPIRE:
        xfrm_policy_print(who, n, fp);
        return 0;
    case XFRM_MSG_ACQUIRE:
        acquire_print(n, fp);
        return 0;
    case XFRM_MSG_FLUSHSA:
        flush_sa_print(n, fp);
        return 0;
    case XFRM_MSG_FLUSHPOLICY:
        flush_policy_print(n, fp);
        return 0;
    case XFRM_MSG_NEWAE:
        aevent_print(n, fp);
        return 0;
    case XFRM_MSG_REPORT:
        report_print(n, fp);
        return 0;
    case XFRM_MSG_MAPPING:
        mapping_print(n, fp);
        return 0;
    // Control messages are accepted and print nothing.
    case NLMSG_NOOP:
    case NLMSG_ERROR:
    case NLMSG_DONE:
        return 0;
    default:
        // Unknown types are printed as length, type and flags, so no message is dropped without a
        // trace.
        fprintf(fp, "Unknown message: %08d 0x%08x 0x%08x\n", n->nlmsg_len, n->nlmsg_type,
                n->nlmsg_flags);
        fflush(fp);
        return 0;
    }
}

// Parses the monitor options, then either replays messages from a file or listens on a new XFRM
// socket until the listen loop stops.
int do_xfrm_monitor(int argc, char **argv) {
    const char *file = nullptr;
    // All groups by default. The first object keyword clears this mask once and later keywords
    // only add bits, so "acquire policy" listens to those two groups alone.
    unsigned groups = ~0u;
    bool lgroups_cleared = false;

    auto add_group = [&](unsigned bit) {
        if (!lgroups_cleared) {
            groups = 0;
            lgroups_cleared = true;
        }
        groups |= bit;
    };

    while (argc > 0) {
        // Only the exact word "all" is taken here, and it leaves the mask as it is, so it does not
        // undo object keywords given before it.
        if (strcmp(*argv, "all") == 0) {
            // every group: the default
        } else if (matches(*argv, "file") == 0) {
            take_next_arg(argc, argv);
            file = *argv;
        } else if (matches(*argv, "all-nsid") == 0) {
            listen_all_nsid = 1;
        } else if (matches(*argv, "acquire") == 0) {
            // Group number g is bit g-1 of the join mask; for example the expire group, number 2,
            // has bit value 0x2.
            add_group(1u << (XFRMNLGRP_ACQUIRE - 1));
        } else if (matches(*argv, "expire") == 0) {
            add_group(1u << (XFRMNLGRP_EXPIRE - 1));
        } else if (matches(*argv, "SA") == 0) {
            add_group(1u << (XFRMNLGRP_SA - 1));
        } else if (matches(*argv, "aevent") == 0) {
            add_group(1u << (XFRMNLGRP_AEVENTS - 1));
        } else if (matches(*argv, "policy") == 0) {
            add_group(1u << (XFRMNLGRP_POLICY - 1));
        } else if (matches(*argv, "report") == 0) {
            add_group(1u << (XFRMNLGRP_REPORT - 1));
        } else if (matches(*argv, "help") == 0) {
            monitor_usage();
        } else {
            fprintf(stderr, "Argument \"%s\" is unknown, try \"zn xfrm monitor help\".\n", *argv);
            exit(-1);
        }
        argc--;
        argv++;
    }

    // Each event reaches a reader of the pipe as it is printed.
    flush_records = true;
    if (file) {
        FILE *fp = fopen(file, "r");
        if (!fp) {
            perror("Cannot fopen");
            exit(-1);
        }
        // Replayed messages go through the same callback and print to stdout; the group choice has
        // no effect when reading a file.
        int err = rtnl_from_file(fp, xfrm_accept_msg, stdout);
        fclose(fp);
        return err;
    }

    // The monitor listens on a connection of its own; the process-wide one stays usable
    // for the lines of a batch that follow.
    netlink_handle mon;
    if (rtnl_open_byproto(&mon, groups, NETLINK_XFRM) < 0)
        return -1;
    // All-nsid listening is switched on before the loop starts; if that fails, the socket is
    // closed before returning.
    if (listen_all_nsid && rtnl_listen_all_nsid(&mon) < 0) {
        rtnl_close(&mon);
        return -1;
    }
    int err = rtnl_listen(&mon, xfrm_accept_msg, stdout);
    rtnl_close(&mon);
    // A failed listen returns -2, which callers can tell apart from the -1 of a failed open.
    return err < 0 ? -2 : 0;
}
