// Security policies: add, update, get, delete, deleteall, list, flush, count, set.
#include "xfrm/xfrm.h"

#include "front/front.h"
#include "front/utils.h"
#include "netlink/attr.h"
#include "output/json_print.h"

#include <cstdlib>
#include <cstring>

namespace {

// Prints the whole policy grammar, taking protocol names from the tables that the printers use,
// and exits with status -1.
[[noreturn]] void policy_usage() {
    fprintf(stderr, "Usage: zn xfrm policy { add | update } SELECTOR dir DIR [ ctx CTX ]\n");
    fprintf(stderr, "        [ mark MARK [ mask MASK ] ] [ index INDEX ] [ ptype PTYPE ]\n");
    fprintf(stderr, "        [ action ACTION ] [ priority PRIORITY ] [ flag FLAG-LIST ]\n");
    fprintf(stderr, "        [ LIMIT-LIST ] [ TMPL-LIST ]\n");
    fprintf(stderr, "Usage: zn xfrm policy { delete | get } { SELECTOR | index INDEX } dir DIR\n");
    fprintf(stderr, "        [ ctx CTX ] [ mark MARK [ mask MASK ] ] [ ptype PTYPE ]\n");
    fprintf(stderr,
            "Usage: zn xfrm policy { deleteall | list } [ nosock ] [ SELECTOR ] [ dir DIR ]\n");
    fprintf(stderr,
            "        [ index INDEX ] [ ptype PTYPE ] [ action ACTION ] [ priority PRIORITY ]\n");
    fprintf(stderr, "        [ flag FLAG-LIST ]\n");
    fprintf(stderr, "Usage: zn xfrm policy flush [ ptype PTYPE ]\n");
    fprintf(stderr, "Usage: zn xfrm policy count\n");
    fprintf(stderr,
            "Usage: zn xfrm policy set [ hthresh4 LBITS RBITS ] [ hthresh6 LBITS RBITS ]\n");
    fprintf(stderr, "SELECTOR := [ src ADDR[/PLEN] ] [ dst ADDR[/PLEN] ] [ dev DEV ] [ UPSPEC ]\n");
    fprintf(stderr, "UPSPEC := proto { { ");
    fprintf(stderr, "%s | ", strxf_proto(IPPROTO_TCP));
    fprintf(stderr, "%s | ", strxf_proto(IPPROTO_UDP));
    fprintf(stderr, "%s | ", strxf_proto(IPPROTO_SCTP));
    fprintf(stderr, "%s", strxf_proto(IPPROTO_DCCP));
    fprintf(stderr, " } [ sport PORT ] [ dport PORT ] |\n");
    fprintf(stderr, "                  { ");
    fprintf(stderr, "%s | ", strxf_proto(IPPROTO_ICMP));
    fprintf(stderr, "%s | ", strxf_proto(IPPROTO_ICMPV6));
    fprintf(stderr, "%s", strxf_proto(IPPROTO_MH));
    fprintf(stderr, " } [ type NUMBER ] [ code NUMBER ] |\n");
    fprintf(stderr, "                  %s", strxf_proto(IPPROTO_GRE));
    fprintf(stderr, " [ key { DOTTED-QUAD | NUMBER } ] | PROTO }\n");
    fprintf(stderr, "DIR := in | out | fwd\n");
    fprintf(stderr, "PTYPE := main | sub\n");
    fprintf(stderr, "ACTION := allow | block\n");
    fprintf(stderr, "FLAG-LIST := [ FLAG-LIST ] FLAG\n");
    fprintf(stderr, "FLAG := localok | icmp\n");
    fprintf(stderr, "LIMIT-LIST := [ LIMIT-LIST ] limit LIMIT\n");
    fprintf(stderr,
            "LIMIT := { time-soft | time-hard | time-use-soft | time-use-hard } SECONDS |\n");
    fprintf(stderr,
            "         { byte-soft | byte-hard } SIZE | { packet-soft | packet-hard } COUNT\n");
    fprintf(stderr, "TMPL-LIST := [ TMPL-LIST ] tmpl TMPL\n");
    fprintf(stderr, "TMPL := ID [ mode MODE ] [ reqid REQID ] [ level LEVEL ]\n");
    fprintf(stderr, "ID := [ src ADDR ] [ dst ADDR ] [ proto XFRM-PROTO ] [ spi SPI ]\n");
    fprintf(stderr, "XFRM-PROTO := ");
    fprintf(stderr, "%s | ", strxf_xfrmproto(IPPROTO_ESP));
    fprintf(stderr, "%s | ", strxf_xfrmproto(IPPROTO_AH));
    fprintf(stderr, "%s | ", strxf_xfrmproto(IPPROTO_COMP));
    fprintf(stderr, "%s | ", strxf_xfrmproto(IPPROTO_ROUTING));
    fprintf(stderr, "%s\n", strxf_xfrmproto(IPPROTO_DSTOPTS));
    fprintf(stderr, "MODE := transport | tunnel | beet | ro | in_trigger\n");
    fprintf(stderr, "LEVEL := required | use\n");
    exit(-1);
}

// Maps a direction word to its kernel value and rejects any other word through invarg; ptype_parse
// and action_parse below work the same way.
void dir_parse(uint8_t *dir, const char *w) {
    if (strcmp(w, "in") == 0)
        *dir = XFRM_POLICY_IN;
    else if (strcmp(w, "out") == 0)
        *dir = XFRM_POLICY_OUT;
    else if (strcmp(w, "fwd") == 0)
        *dir = XFRM_POLICY_FWD;
    else
        invarg("DIR value is invalid", w);
}

void ptype_parse(uint8_t *ptype, const char *w) {
    if (strcmp(w, "main") == 0)
        *ptype = XFRM_POLICY_TYPE_MAIN;
    else if (strcmp(w, "sub") == 0)
        *ptype = XFRM_POLICY_TYPE_SUB;
    else
        invarg("PTYPE value is invalid", w);
}

void action_parse(uint8_t *action, const char *w) {
    if (strcmp(w, "allow") == 0)
        *action = XFRM_POLICY_ALLOW;
    else if (strcmp(w, "block") == 0)
        *action = XFRM_POLICY_BLOCK;
    else
        invarg("ACTION value is invalid\n", w);
}

// Reads either one hex number, which replaces the flags outright, or a run of flag words, which
// are ORed into the flags already set. argv is left on the last word consumed, so the caller's own
// step moves past it.
void xfrm_policy_flag_parse(uint8_t *flags, int *argcp, char ***argvp) {
    int argc = *argcp;
    char **argv = *argvp;
    // A bare "0x" is not taken as hex; at least one character must follow the prefix.
    if (strlen(*argv) > 2 && strncmp(*argv, "0x", 2) == 0) {
        uint8_t val;
        if (get_u8(&val, *argv, 16))
            invarg("FLAG value is invalid", *argv);
        *flags = val;
    } else {
        while (argc > 0) {
            if (strcmp(*argv, "localok") == 0)
                *flags |= XFRM_POLICY_LOCALOK;
            else if (strcmp(*argv, "icmp") == 0)
                *flags |= XFRM_POLICY_ICMP;
            else
                break;
            argc--;
            argv++;
        }
        // The loop stops one word past the last flag word; stepping back by one leaves room for
        // the caller's increment.
        argc++;
        argv--;
    }
    *argcp = argc;
    *argvp = argv;
}

// Fills one template from its words and stops when a second identifier would start, since that
// belongs to the next template or to the policy. Like the flag parser, it leaves argv on the last
// word it consumed.
void tmpl_parse(xfrm_user_tmpl *tmpl, int *argcp, char ***argvp) {
    int argc = *argcp;
    char **argv = *argvp;
    char *idp = nullptr;

    tmpl->family = (uint16_t)preferred_family;
    // All bits of the three algorithm masks start set, and the template's family starts as the
    // command-line family.
    tmpl->aalgos = tmpl->ealgos = tmpl->calgos = ~0u;

    while (argc > 0) {
        if (strcmp(*argv, "mode") == 0) {
            take_next_arg(argc, argv);
            xfrm_mode_parse(&tmpl->mode, &argc, &argv);
        } else if (strcmp(*argv, "reqid") == 0) {
            take_next_arg(argc, argv);
            xfrm_reqid_parse(&tmpl->reqid, &argc, &argv);
        } else if (strcmp(*argv, "level") == 0) {
            take_next_arg(argc, argv);
            if (strcmp(*argv, "required") == 0)
                tmpl->optional = 0;
            else if (strcmp(*argv, "use") == 0)
                tmpl->optional = 1;
            else
                invarg("LEVEL value is invalid\n", *argv);
        } else {
            // The first word that matches no keyword begins the template's ID; a second such word
            // means this template is complete.
            if (idp)
                break; // the next template or a policy keyword
            idp = *argv;
            // The family is cleared so that the ID's own addresses decide it, then set to the
            // template's family so later words and templates are parsed with it.
            preferred_family = AF_UNSPEC;
            xfrm_id_parse(&tmpl->saddr, &tmpl->id, &tmpl->family, 0, &argc, &argv);
            preferred_family = tmpl->family;
        }
        argc--;
        argv++;
    }
    argc++;
    argv--;
    *argcp = argc;
    *argvp = argv;
}

// Byte budget for the templates of one policy; the template array holds as many as fit in it.
constexpr size_t tmpls_buf_size = 1024;

// Builds an add or update request: the fixed policy record first, then attributes for ptype,
// templates, mark and security context. It is sent on its own XFRM socket and acknowledged through
// rtnl_talk.
int xfrm_policy_modify(int cmd, int argc, char **argv) {
    struct {
        nlmsghdr n;
        xfrm_userpolicy_info xpinfo;
        // The whole request is 2232 bytes; buf is the room left for attributes after the header
        // and the fixed record.
        char buf[2232 - sizeof(nlmsghdr) - sizeof(xfrm_userpolicy_info)];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(req.xpinfo));
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.n.nlmsg_type = (uint16_t)cmd;
    req.xpinfo.sel.family = (uint16_t)preferred_family;
    // Byte and packet limits start infinite, so a policy given no "limit" words has none.
    req.xpinfo.lft.soft_byte_limit = XFRM_INF_LIMIT;
    req.xpinfo.lft.hard_byte_limit = XFRM_INF_LIMIT;
    req.xpinfo.lft.soft_packet_limit = XFRM_INF_LIMIT;
    req.xpinfo.lft.hard_packet_limit = XFRM_INF_LIMIT;

    char *dirp = nullptr, *selp = nullptr, *ptypep = nullptr, *sctxp = nullptr;
    xfrm_userpolicy_type upt{};
    xfrm_user_tmpl tmpls[tmpls_buf_size / sizeof(xfrm_user_tmpl)]{};
    size_t ntmpls = 0;
    xfrm_mark mark{};
    xfrm_sctx_buf ctx{};

    while (argc > 0) {
        if (strcmp(*argv, "dir") == 0) {
            // dir, ctx and ptype are refused if given twice, while repeated index, action,
            // priority, flag and limit words just overwrite the earlier value.
            if (dirp)
                duparg("dir", *argv);
            dirp = *argv;
            take_next_arg(argc, argv);
            dir_parse(&req.xpinfo.dir, *argv);
        } else if (strcmp(*argv, "ctx") == 0) {
            if (sctxp)
                duparg("ctx", *argv);
            sctxp = *argv;
            take_next_arg(argc, argv);
            xfrm_sctx_parse(&ctx, *argv);
        } else if (strcmp(*argv, "mark") == 0) {
            xfrm_parse_mark(&mark, &argc, &argv);
        } else if (strcmp(*argv, "index") == 0) {
            take_next_arg(argc, argv);
            if (get_u32(&req.xpinfo.index, *argv, 0))
                invarg("INDEX value is invalid", *argv);
        } else if (strcmp(*argv, "ptype") == 0) {
            if (ptypep)
                duparg("ptype", *argv);
            ptypep = *argv;
            take_next_arg(argc, argv);
            ptype_parse(&upt.type, *argv);
        } else if (strcmp(*argv, "action") == 0) {
            take_next_arg(argc, argv);
            action_parse(&req.xpinfo.action, *argv);
        } else if (strcmp(*argv, "priority") == 0) {
            take_next_arg(argc, argv);
            if (get_u32(&req.xpinfo.priority, *argv, 0))
                invarg("PRIORITY value is invalid", *argv);
        } else if (strcmp(*argv, "flag") == 0) {
            take_next_arg(argc, argv);
            xfrm_policy_flag_parse(&req.xpinfo.flags, &argc, &argv);
        } else if (strcmp(*argv, "limit") == 0) {
            take_next_arg(argc, argv);
            xfrm_lifetime_cfg_parse(&req.xpinfo.lft, &argc, &argv);
        } else if (strcmp(*argv, "tmpl") == 0) {
            // The count is checked before each new template is parsed, so the index never reaches
            // the array size.
            if (ntmpls >= std::size(tmpls)) {
                fprintf(stderr, "Too many tmpls: buffer overflow\n");
                exit(1);
            }
            take_next_arg(argc, argv);
            tmpl_parse(&tmpls[ntmpls++], &argc, &argv);
        } else {
            // Any other word starts the selector, which may appear only once; its family becomes
            // the preferred family if none was chosen yet.
            if (selp)
                duparg("unknown", *argv);
            selp = *argv;
            xfrm_selector_parse(&req.xpinfo.sel, &argc, &argv);
            if (preferred_family == AF_UNSPEC)
                preferred_family = req.xpinfo.sel.family;
        }
        argc--;
        argv++;
    }

    // A direction is required; every other field has a default.
    if (!dirp) {
        fprintf(stderr, "Not enough information: DIR is required.\n");
        exit(1);
    }

    const int maxlen = (int)sizeof(req);
    if (ptypep)
        addattr_l(&req.n, maxlen, XFRMA_POLICY_TYPE, &upt, sizeof(upt));
    // All templates go into one attribute, with their records laid end to end.
    if (ntmpls)
        addattr_l(&req.n, maxlen, XFRMA_TMPL, tmpls, (int)(ntmpls * sizeof(xfrm_user_tmpl)));
    // The mark is sent only when its mask is nonzero, and a mark that does not fit in the request
    // ends the process.
    if (mark.m) {
        if (addattr_l(&req.n, maxlen, XFRMA_MARK, &mark, sizeof(mark)) < 0) {
            fprintf(stderr, "%s: XFRMA_MARK failed\n", "xfrm_policy_modify");
            exit(1);
        }
    }
    if (sctxp)
        addattr_l(&req.n, maxlen, XFRMA_SEC_CTX, &ctx, ctx.hdr.len);

    netlink_handle rth_x;
    if (rtnl_open_byproto(&rth_x, 0, NETLINK_XFRM) < 0)
        exit(1);
    // A selector that never got a family is sent as IPv4.
    if (req.xpinfo.sel.family == AF_UNSPEC)
        req.xpinfo.sel.family = AF_INET;
    int ret = rtnl_talk(&rth_x, &req.n, nullptr, 0);
    rtnl_close(&rth_x);
    // Any failure in the kernel exchange is returned as -2.
    return ret < 0 ? -2 : 0;
}

// Builds a get or delete request keyed by selector or by index, never both, plus an optional
// ptype, mark and context. For get, the reply is copied into answer, up to answer_len bytes;
// delete passes no reply buffer.
int xfrm_policy_get_or_delete(int argc, char **argv, int delete_, nlmsghdr *answer,
                              size_t answer_len) {
    struct {
        nlmsghdr n;
        xfrm_userpolicy_id xpid;
        char buf[2128 - sizeof(nlmsghdr) - sizeof(xfrm_userpolicy_id)];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(req.xpid));
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.n.nlmsg_type = delete_ ? XFRM_MSG_DELPOLICY : XFRM_MSG_GETPOLICY;
    const int maxlen = (int)sizeof(req);

    char *dirp = nullptr, *selp = nullptr, *indexp = nullptr, *ptypep = nullptr, *sctxp = nullptr;
    xfrm_userpolicy_type upt{};
    xfrm_mark mark{};
    xfrm_sctx_buf ctx{};

    while (argc > 0) {
        if (strcmp(*argv, "dir") == 0) {
            if (dirp)
                duparg("dir", *argv);
            dirp = *argv;
            take_next_arg(argc, argv);
            dir_parse(&req.xpid.dir, *argv);
        } else if (strcmp(*argv, "ctx") == 0) {
            if (sctxp)
                duparg("ctx", *argv);
            sctxp = *argv;
            take_next_arg(argc, argv);
            xfrm_sctx_parse(&ctx, *argv);
        } else if (strcmp(*argv, "mark") == 0) {
            xfrm_parse_mark(&mark, &argc, &argv);
        } else if (strcmp(*argv, "index") == 0) {
            if (indexp)
                duparg("index", *argv);
            indexp = *argv;
            take_next_arg(argc, argv);
            if (get_u32(&req.xpid.index, *argv, 0))
                invarg("INDEX value is invalid", *argv);
        } else if (strcmp(*argv, "ptype") == 0) {
            if (ptypep)
                duparg("ptype", *argv);
            ptypep = *argv;
            take_next_arg(argc, argv);
            ptype_parse(&upt.type, *argv);
        } else {
            // Unlike in add, a second selector is reported through invarg rather than duparg.
            if (selp)
                invarg("unknown", *argv);
            selp = *argv;
            xfrm_selector_parse(&req.xpid.sel, &argc, &argv);
            if (preferred_family == AF_UNSPEC)
                preferred_family = req.xpid.sel.family;
        }
        argc--;
        argv++;
    }

    if (!dirp) {
        fprintf(stderr, "Not enough information: DIR is required.\n");
        exit(1);
    }
    if (ptypep)
        addattr_l(&req.n, maxlen, XFRMA_POLICY_TYPE, &upt, sizeof(upt));
    // Exactly one key is accepted: giving neither exits here, and giving both is refused through
    // duparg2.
    if (!selp && !indexp) {
        fprintf(stderr, "Not enough information: either SELECTOR or INDEX is required.\n");
        exit(1);
    }
    if (selp && indexp)
        duparg2("SELECTOR", "INDEX");

    netlink_handle rth_x;
    if (rtnl_open_byproto(&rth_x, 0, NETLINK_XFRM) < 0)
        exit(1);
    if (req.xpid.sel.family == AF_UNSPEC)
        req.xpid.sel.family = AF_INET;
    // Here the mark is sent only when the value and mask share a set bit, so a value of 0 sends no
    // mark whatever the mask.
    if (mark.v & mark.m) {
        if (addattr_l(&req.n, maxlen, XFRMA_MARK, &mark, sizeof(mark)) < 0) {
            fprintf(stderr, "%s: XFRMA_MARK failed\n", "xfrm_policy_get_or_delete");
            exit(1);
        }
    }
    if (sctxp)
        addattr_l(&req.n, maxlen, XFRMA_SEC_CTX, &ctx, ctx.hdr.len);

    // The answer length is passed only together with a buffer.
    int ret = rtnl_talk(&rth_x, &req.n, answer, answer ? answer_len : 0);
    rtnl_close(&rth_x);
    return ret < 0 ? -2 : 0;
}

// The policy type carried by a message's attributes: 0 when absent, -1 when too short.
int policy_type_of(rtattr *tb[]) {
    if (!tb[XFRMA_POLICY_TYPE])
        return XFRM_POLICY_TYPE_MAIN;
    // A short attribute is reported and yields -1, so callers can stop the dump.
    if (RTA_PAYLOAD(tb[XFRMA_POLICY_TYPE]) < sizeof(xfrm_userpolicy_type)) {
        fprintf(stderr, "too short XFRMA_POLICY_TYPE len\n");
        return -1;
    }
    return ((const xfrm_userpolicy_type *)RTA_DATA(tb[XFRMA_POLICY_TYPE]))->type;
}

// Lists or deletes every policy that passes the global filter. Each filter word stores its value
// and sets that field's mask to all ones, so filter_match compares the field exactly; fields never
// named keep a zero mask and match anything.
int xfrm_policy_list_or_deleteall(int argc, char **argv, int deleteall) {
    char *selp = nullptr;
    // Any argument at all turns filtering on; with no arguments, every policy is listed or
    // deleted.
    if (argc > 0)
        xfrm_filter.use = 1;
    xfrm_filter.xpinfo.sel.family = (uint16_t)preferred_family;

    while (argc > 0) {
        if (strcmp(*argv, "dir") == 0) {
            take_next_arg(argc, argv);
            dir_parse(&xfrm_filter.xpinfo.dir, *argv);
            xfrm_filter.dir_mask = 0xff;
        } else if (strcmp(*argv, "index") == 0) {
            take_next_arg(argc, argv);
            if (get_u32(&xfrm_filter.xpinfo.index, *argv, 0))
                invarg("INDEX value is invalid", *argv);
            xfrm_filter.index_mask = 0xffffffff;
        } else if (strcmp(*argv, "ptype") == 0) {
            take_next_arg(argc, argv);
            ptype_parse(&xfrm_filter.ptype, *argv);
            xfrm_filter.ptype_mask = 0xff;
        } else if (strcmp(*argv, "action") == 0) {
            take_next_arg(argc, argv);
            action_parse(&xfrm_filter.xpinfo.action, *argv);
            xfrm_filter.action_mask = 0xff;
        } else if (strcmp(*argv, "priority") == 0) {
            take_next_arg(argc, argv);
            if (get_u32(&xfrm_filter.xpinfo.priority, *argv, 0))
                invarg("PRIORITY value is invalid", *argv);
            xfrm_filter.priority_mask = 0xffffffff;
        } else if (strcmp(*argv, "flag") == 0) {
            take_next_arg(argc, argv);
            xfrm_policy_flag_parse(&xfrm_filter.xpinfo.flags, &argc, &argv);
            xfrm_filter.policy_flags_mask = 0xff;
        } else if (strcmp(*argv, "nosock") == 0) {
            // Excludes per-socket policies, whose direction value is at or above XFRM_POLICY_MAX.
            xfrm_filter.filter_socket = 1;
        } else {
            if (selp)
                invarg("unknown", *argv);
            selp = *argv;
            xfrm_selector_parse(&xfrm_filter.xpinfo.sel, &argc, &argv);
            if (preferred_family == AF_UNSPEC)
                preferred_family = xfrm_filter.xpinfo.sel.family;
        }
        argc--;
        argv++;
    }

    netlink_handle rth_x;
    if (rtnl_open_byproto(&rth_x, 0, NETLINK_XFRM) < 0)
        exit(1);

    struct {
        nlmsghdr n;
        char buf[64];
    } req{};
    // A dump request carries only the header.
    req.n.nlmsg_len = NLMSG_HDRLEN;
    req.n.nlmsg_flags = NLM_F_DUMP | NLM_F_REQUEST;
    req.n.nlmsg_type = XFRM_MSG_GETPOLICY;

    // Delete-all works in rounds. Each round dumps the policies, queues one delete for each match
    // into an 8192-byte buffer and sends the batch; the loop ends on the first round whose dump
    // queues nothing.
    if (deleteall) {
        alignas(nlmsghdr) char buf[8192];
        xfrm_buffer xb{buf, (int)sizeof(buf), 0, 0, &rth_x};
        for (int i = 0;; i++) {
            // Each dump gets a new sequence number, also stored in dump so that the dump filter
            // takes only replies to this request; keep draws further numbers for the deletes.
            req.n.nlmsg_seq = rth_x.dump = ++rth_x.seq;
            xb.offset = 0;
            xb.nlmsg_count = 0;
            if (show_stats > 1)
                fprintf(stderr, "Delete-all round = %d\n", i);
            if (rtnl_send(&rth_x, &req, (int)req.n.nlmsg_len) < 0) {
                perror("Cannot send dump request");
                rtnl_close(&rth_x);
                return -1;
            }
            if (rtnl_dump_filter(&rth_x, xfrm_policy_keep, &xb) < 0) {
                fprintf(stderr, "Delete-all terminated\n");
                rtnl_close(&rth_x);
                return -1;
            }
            // This check comes before sending, so the final round sends no empty batch.
            if (xb.nlmsg_count == 0) {
                if (show_stats > 1)
                    fprintf(stderr, "Delete-all completed\n");
                break;
            }
            // The queued deletes go out as one buffer of offset bytes; a negative result ends the
            // command with -1.
            if (rtnl_send_check(&rth_x, xb.buf, xb.offset) < 0) {
                perror("Failed to send delete-all request");
                rtnl_close(&rth_x);
                return -1;
            }
            if (show_stats > 1)
                fprintf(stderr, "Delete-all nlmsg count = %d\n", xb.nlmsg_count);
        }
        rtnl_close(&rth_x);
        return 0;
    }

    // Plain listing sends one dump and prints each reply to stdout, with xfrm_policy_print
    // applying the filter.
    req.n.nlmsg_seq = rth_x.dump = ++rth_x.seq;
    if (rtnl_send(&rth_x, &req, (int)req.n.nlmsg_len) < 0) {
        perror("Cannot send dump request");
        rtnl_close(&rth_x);
        return -1;
    }
    if (rtnl_dump_filter(&rth_x, xfrm_policy_print, stdout) < 0) {
        fprintf(stderr, "Dump terminated\n");
        rtnl_close(&rth_x);
        return -1;
    }
    rtnl_close(&rth_x);
    return 0;
}

// Flush takes only an optional ptype and rejects any other word; without ptype the request carries
// no attributes.
int xfrm_policy_flush(int argc, char **argv) {
    struct {
        nlmsghdr n;
        char buf[64];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(0);
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.n.nlmsg_type = XFRM_MSG_FLUSHPOLICY;
    char *ptypep = nullptr;
    xfrm_userpolicy_type upt{};

    while (argc > 0) {
        if (strcmp(*argv, "ptype") != 0)
            invarg("unknown", *argv);
        if (ptypep)
            duparg("ptype", *argv);
        ptypep = *argv;
        take_next_arg(argc, argv);
        ptype_parse(&upt.type, *argv);
        argc--;
        argv++;
    }
    if (ptypep)
        addattr_l(&req.n, sizeof(req), XFRMA_POLICY_TYPE, &upt, sizeof(upt));

    netlink_handle rth_x;
    if (rtnl_open_byproto(&rth_x, 0, NETLINK_XFRM) < 0)
        exit(1);
    if (show_stats > 1)
        fprintf(stderr, "Flush policy\n");
    int ret = rtnl_talk(&rth_x, &req.n, nullptr, 0);
    rtnl_close(&rth_x);
    return ret < 0 ? -2 : 0;
}

// Asks the kernel for policy database counts and prints them. The reply is written over the
// request buffer, so the buffer's size limits the reply.
int xfrm_spd_getinfo(int, char **) {
    struct {
        nlmsghdr n;
        uint32_t flags;
        char ans[128];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(uint32_t));
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.n.nlmsg_type = XFRM_MSG_GETSPDINFO;
    // The request body is a single u32 with all bits set.
    req.flags = 0xFFFFFFFF;

    netlink_handle rth_x;
    if (rtnl_open_byproto(&rth_x, 0, NETLINK_XFRM) < 0)
        exit(1);
    if (rtnl_talk(&rth_x, &req.n, &req.n, sizeof(req)) < 0) {
        rtnl_close(&rth_x);
        return -2;
    }
    rtnl_close(&rth_x);

    // The reply's attributes start after the u32. A reply shorter than the header plus the u32
    // gives a negative length and is refused.
    int len = (int)req.n.nlmsg_len - (int)NLMSG_LENGTH(sizeof(uint32_t));
    if (len < 0) {
        fprintf(stderr, "SPDinfo: Wrong len %d\n", len);
        return -1;
    }
    rtattr *tb[XFRMA_SPD_MAX + 1];
    parse_rtattr(tb, XFRMA_SPD_MAX, (rtattr *)((char *)&req.flags + sizeof(uint32_t)), len);

    printf("\t SPD");
    if (tb[XFRMA_SPD_INFO]) {
        if (RTA_PAYLOAD(tb[XFRMA_SPD_INFO]) < sizeof(xfrmu_spdinfo)) {
            fprintf(stderr, "SPDinfo: Wrong len %d\n", (int)RTA_PAYLOAD(tb[XFRMA_SPD_INFO]));
            return -1;
        }
        const auto *si = (const xfrmu_spdinfo *)RTA_DATA(tb[XFRMA_SPD_INFO]);
        printf(" IN  %d", (int)si->incnt);
        printf(" OUT %d", (int)si->outcnt);
        printf(" FWD %d", (int)si->fwdcnt);
        // Socket policy counts are added at any statistics level; bucket and threshold lines need
        // level 2 or more.
        if (show_stats) {
            printf(" (Sock:");
            printf(" IN %d", (int)si->inscnt);
            printf(" OUT %d", (int)si->outscnt);
            printf(" FWD %d", (int)si->fwdscnt);
            printf(")");
        }
    }
    printf("%s", _SL_);

    if (show_stats > 1) {
        if (tb[XFRMA_SPD_HINFO]) {
            if (RTA_PAYLOAD(tb[XFRMA_SPD_HINFO]) < sizeof(xfrmu_spdhinfo)) {
                fprintf(stderr, "SPDinfo: Wrong len %d\n", (int)RTA_PAYLOAD(tb[XFRMA_SPD_HINFO]));
                return -1;
            }
            const auto *sh = (const xfrmu_spdhinfo *)RTA_DATA(tb[XFRMA_SPD_HINFO]);
            printf("\t SPD buckets:");
            printf(" count %d", (int)sh->spdhcnt);
            printf(" Max %d", (int)sh->spdhmcnt);
            printf("%s", _SL_);
        }
        // Both threshold attributes share one print path: each is printed only when present, and
        // one that is too short ends the function with -1.
        const struct {
            int type;
            const char *title;
        } thresholds[] = {{XFRMA_SPD_IPV4_HTHRESH, "\t SPD IPv4 thresholds:"},
                          {XFRMA_SPD_IPV6_HTHRESH, "\t SPD IPv6 thresholds:"}};
        for (const auto &t : thresholds) {
            if (!tb[t.type])
                continue;
            if (RTA_PAYLOAD(tb[t.type]) < sizeof(xfrmu_spdhthresh)) {
                fprintf(stderr, "SPDinfo: Wrong len %d\n", (int)RTA_PAYLOAD(tb[t.type]));
                return -1;
            }
            const auto *th = (const xfrmu_spdhthresh *)RTA_DATA(tb[t.type]);
            printf("%s", t.title);
            printf(" local %d", th->lbits);
            printf(" remote %d", th->rbits);
            printf("%s", _SL_);
        }
    }
    if (oneline)
        printf("\n");
    return 0;
}

// Sets the hash thresholds for IPv4, IPv6 or both. Each keyword takes two bit counts, local then
// remote, and adds one attribute; with no arguments the request is sent with no attributes.
int xfrm_spd_setinfo(int argc, char **argv) {
    struct {
        nlmsghdr n;
        uint32_t flags;
        char buf[256];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(uint32_t));
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.n.nlmsg_type = XFRM_MSG_NEWSPDINFO;
    req.flags = 0xFFFFFFFF;
    char *thr4 = nullptr, *thr6 = nullptr;

    while (argc > 0) {
        bool v4 = strcmp(*argv, "hthresh4") == 0;
        bool v6 = strcmp(*argv, "hthresh6") == 0;
        if (!v4 && !v6)
            invarg("unknown", *argv);
        // seen refers to the pointer for the keyword at hand, so each family can be given only
        // once.
        char *&seen = v4 ? thr4 : thr6;
        if (seen)
            duparg(v4 ? "hthresh4" : "hthresh6", *argv);
        seen = *argv;
        // Bit counts are limited to the address width, 32 for IPv4 and 128 for IPv6; for example
        // "hthresh4 24 40" fails on 40.
        uint8_t limit = v4 ? 32 : 128;
        xfrmu_spdhthresh th{};
        take_next_arg(argc, argv);
        if (get_u8(&th.lbits, *argv, 0) || th.lbits > limit)
            invarg(v4 ? "hthresh4 LBITS value is invalid" : "hthresh6 LBITS value is invalid",
                   *argv);
        take_next_arg(argc, argv);
        if (get_u8(&th.rbits, *argv, 0) || th.rbits > limit)
            invarg(v4 ? "hthresh4 RBITS value is invalid" : "hthresh6 RBITS value is invalid",
                   *argv);
        addattr_l(&req.n, sizeof(req), v4 ? XFRMA_SPD_IPV4_HTHRESH : XFRMA_SPD_IPV6_HTHRESH, &th,
                  sizeof(th));
        argc--;
        argv++;
    }

    netlink_handle rth_x;
    if (rtnl_open_byproto(&rth_x, 0, NETLINK_XFRM) < 0)
        exit(1);
    int ret = rtnl_talk(&rth_x, &req.n, nullptr, 0);
    rtnl_close(&rth_x);
    return ret < 0 ? -2 : 0;
}

} // namespace

// Applies the global filter to one policy. Most fields are tested with (value ^ wanted) & mask,
// which is nonzero only when a masked bit differs; a zero mask skips that field.
bool xfrm_policy_filter_match(const xfrm_userpolicy_info *xpinfo, int ptype) {
    const xfrm_filter_record &f = xfrm_filter;
    if (!f.use)
        return true;
    if ((xpinfo->dir ^ f.xpinfo.dir) & f.dir_mask)
        return false;
    // With nosock set, per-socket policies never match.
    if (f.filter_socket && xpinfo->dir >= XFRM_POLICY_MAX)
        return false;
    if ((ptype ^ f.ptype) & f.ptype_mask)
        return false;
    // A nonzero result from xfrm_addr_match rejects the policy, and a zero prefix mask skips the
    // address test.
    if (f.sel_src_mask && xfrm_addr_match(&xpinfo->sel.saddr, &f.xpinfo.sel.saddr, f.sel_src_mask))
        return false;
    if (f.sel_dst_mask && xfrm_addr_match(&xpinfo->sel.daddr, &f.xpinfo.sel.daddr, f.sel_dst_mask))
        return false;
    if ((xpinfo->sel.ifindex ^ f.xpinfo.sel.ifindex) & f.sel_dev_mask)
        return false;
    if ((xpinfo->sel.proto ^ f.xpinfo.sel.proto) & f.upspec_proto_mask)
        return false;
    if (f.upspec_sport_mask && ((xpinfo->sel.sport ^ f.xpinfo.sel.sport) & f.upspec_sport_mask))
        return false;
    if (f.upspec_dport_mask && ((xpinfo->sel.dport ^ f.xpinfo.sel.dport) & f.upspec_dport_mask))
        return false;
    if ((xpinfo->index ^ f.xpinfo.index) & f.index_mask)
        return false;
    if ((xpinfo->action ^ f.xpinfo.action) & f.action_mask)
        return false;
    if ((xpinfo->priority ^ f.xpinfo.priority) & f.priority_mask)
        return false;
    // Flags pass when the policy shares at least one bit with the filter flags, rather than only
    // on an exact match.
    if (f.policy_flags_mask && (xpinfo->flags & f.xpinfo.flags) == 0)
        return false;
    return true;
}

// Prints one policy from a dump, a get reply or a monitor event. It returns 0 for messages it
// skips, so a dump carries on, and -1 for malformed ones, which stops it.
int xfrm_policy_print(const sockaddr_nl *, nlmsghdr *n, void *arg) {
    FILE *fp = (FILE *)arg;
    size_t fixed;
    // The fixed body depends on the type: the full policy record, the id record for a delete, or
    // the expire record that wraps a policy.
    switch (n->nlmsg_type) {
    case XFRM_MSG_NEWPOLICY:
    case XFRM_MSG_UPDPOLICY:
        fixed = sizeof(xfrm_userpolicy_info);
        break;
    case XFRM_MSG_DELPOLICY:
        fixed = sizeof(xfrm_userpolicy_id);
        break;
    case XFRM_MSG_POLEXPIRE:
        fixed = sizeof(xfrm_user_polexpire);
        break;
    default:
        fprintf(stderr, "Not a policy: %08x %08x %08x\n", n->nlmsg_len, n->nlmsg_type,
                n->nlmsg_flags);
        return 0;
    }

    rtattr *tb[XFRM_TB_MAX + 1];
    if (!xfrm_parse_attrs(tb, n, fixed)) {
        fprintf(stderr, "BUG: wrong nlmsg len %d\n", (int)n->nlmsg_len - (int)NLMSG_LENGTH(fixed));
        return -1;
    }
    int ptype = policy_type_of(tb);
    if (ptype < 0)
        return -1;

    // Records with 64-bit fields are copied out: a message or attribute is only 4-aligned.
    xfrm_userpolicy_info info;
    xfrm_user_polexpire xpexp{};
    bool expire = n->nlmsg_type == XFRM_MSG_POLEXPIRE;
    if (expire) {
        memcpy(&xpexp, NLMSG_DATA(n), sizeof(xpexp));
        info = xpexp.pol;
    } else if (n->nlmsg_type != XFRM_MSG_DELPOLICY) {
        memcpy(&info, NLMSG_DATA(n), sizeof(info));
    }
    // Delete messages skip the filter, because their full record is read from the attribute only
    // below.
    if (n->nlmsg_type != XFRM_MSG_DELPOLICY && !xfrm_policy_filter_match(&info, ptype))
        return 0;

    // A delete carries only the id in its body, so the policy record comes from the XFRMA_POLICY
    // attribute, which must be present and long enough.
    if (n->nlmsg_type == XFRM_MSG_DELPOLICY) {
        if (!tb[XFRMA_POLICY]) {
            fprintf(stderr, "Buggy XFRM_MSG_DELPOLICY: no XFRMA_POLICY\n");
            return -1;
        }
        if (RTA_PAYLOAD(tb[XFRMA_POLICY]) < sizeof(xfrm_userpolicy_info)) {
            fprintf(stderr, "Buggy XFRM_MSG_DELPOLICY: too short XFRMA_POLICY len\n");
            return -1;
        }
        memcpy(&info, RTA_DATA(tb[XFRMA_POLICY]), sizeof(info));
    }
    const xfrm_userpolicy_info *xpinfo = &info;

    // New policies are printed with no heading word.
    switch (n->nlmsg_type) {
    case XFRM_MSG_POLEXPIRE:
        fprintf(fp, "Expired ");
        break;
    case XFRM_MSG_UPDPOLICY:
        fprintf(fp, "Updated ");
        break;
    case XFRM_MSG_DELPOLICY:
        fprintf(fp, "Deleted ");
        break;
    }

    xfrm_policy_info_print(xpinfo, tb, fp, nullptr, nullptr);

    // Expire events end with the hard flag from the expire record.
    if (expire) {
        fprintf(fp, "\t");
        fprintf(fp, "hard %u", xpexp.hard);
        fprintf(fp, "%s", _SL_);
    }
    if (oneline)
        fprintf(fp, "\n");
    end_record(fp); // flushed only when a monitor prints
    return 0;
}

// Dump callback for delete-all: turns each matching global policy into a DELPOLICY message and
// appends it to the buffer in arg. Non-policy messages are skipped with a note, and malformed ones
// return -1, which ends the dump.
int xfrm_policy_keep(const sockaddr_nl *, nlmsghdr *n, void *arg) {
    auto *xb = (xfrm_buffer *)arg;
    if (n->nlmsg_type != XFRM_MSG_NEWPOLICY) {
        fprintf(stderr, "Not a policy: %08x %08x %08x\n", n->nlmsg_len, n->nlmsg_type,
                n->nlmsg_flags);
        return 0;
    }
    rtattr *tb[XFRM_TB_MAX + 1];
    if (!xfrm_parse_attrs(tb, n, sizeof(xfrm_userpolicy_info))) {
        fprintf(stderr, "BUG: wrong nlmsg len %d\n",
                (int)n->nlmsg_len - (int)NLMSG_LENGTH(sizeof(xfrm_userpolicy_info)));
        return -1;
    }
    int ptype = policy_type_of(tb);
    if (ptype < 0)
        return -1;
    xfrm_userpolicy_info info;
    memcpy(&info, NLMSG_DATA(n), sizeof(info));
    const xfrm_userpolicy_info *xpinfo = &info;
    if (!xfrm_policy_filter_match(xpinfo, ptype))
        return 0;
    if (xpinfo->dir >= XFRM_POLICY_MAX)
        return 0; // per-socket policies belong to their sockets

    // Worst-case size of one delete: the aligned header plus id record, plus room for a mark
    // attribute and a policy-type attribute.
    constexpr int need = NLMSG_ALIGN(NLMSG_LENGTH(sizeof(xfrm_userpolicy_id))) +
                         RTA_SPACE(sizeof(xfrm_mark)) + RTA_SPACE(sizeof(xfrm_userpolicy_type));
    // What does not fit is deleted in a later round.
    if (xb->size - xb->offset < need)
        return 0;

    auto *new_n = (nlmsghdr *)(xb->buf + xb->offset);
    // The whole reserved area is zeroed, so padding and unused parts of the id record start clear.
    memset(new_n, 0, need);
    new_n->nlmsg_len = NLMSG_LENGTH(sizeof(xfrm_userpolicy_id));
    new_n->nlmsg_flags = NLM_F_REQUEST;
    new_n->nlmsg_type = XFRM_MSG_DELPOLICY;
    // Each queued delete takes its own sequence number from the socket's counter.
    new_n->nlmsg_seq = ++xb->rth->seq;

    auto *xpid = (xfrm_userpolicy_id *)NLMSG_DATA(new_n);
    xpid->sel = xpinfo->sel;
    xpid->dir = xpinfo->dir;
    xpid->index = xpinfo->index;

    // The room was reserved above, so only a mark too short to copy can fail: that
    // object is reported and left alone rather than deleted without its mark.
    if (tb[XFRMA_MARK] &&
        (RTA_PAYLOAD(tb[XFRMA_MARK]) < sizeof(xfrm_mark) ||
         addattr_l(new_n, need, XFRMA_MARK, RTA_DATA(tb[XFRMA_MARK]), sizeof(xfrm_mark)) < 0)) {
        fprintf(stderr, "%s: XFRMA_MARK failed\n", "xfrm_policy_keep");
        return 0;
    }
    // A sub policy is found only under its own type.
    if (ptype != XFRM_POLICY_TYPE_MAIN) {
        xfrm_userpolicy_type upt{};
        upt.type = (uint8_t)ptype;
        addattr_l(new_n, need, XFRMA_POLICY_TYPE, &upt, sizeof(upt));
    }

    // The next message starts at the aligned end of this one, which counts only what was actually
    // added, not the full reservation.
    xb->offset += (int)NLMSG_ALIGN(new_n->nlmsg_len);
    xb->nlmsg_count++;
    return 0;
}

// Dispatches a policy subcommand; with no words at all it lists every policy.
int do_xfrm_policy(int argc, char **argv) {
    if (argc < 1)
        return xfrm_policy_list_or_deleteall(0, nullptr, 0);

    char *cmd = *argv;
    argc--;
    argv++;
    if (matches(cmd, "add") == 0)
        return xfrm_policy_modify(XFRM_MSG_NEWPOLICY, argc, argv);
    if (matches(cmd, "update") == 0)
        return xfrm_policy_modify(XFRM_MSG_UPDPOLICY, argc, argv);
    // delete is tested before deleteall, so a word that both accept runs delete.
    if (matches(cmd, "delete") == 0)
        return xfrm_policy_get_or_delete(argc, argv, 1, nullptr, 0);
    if (matches(cmd, "deleteall") == 0 || matches(cmd, "delall") == 0)
        return xfrm_policy_list_or_deleteall(argc, argv, 1);
    if (matches(cmd, "list") == 0 || matches(cmd, "show") == 0 || matches(cmd, "lst") == 0)
        return xfrm_policy_list_or_deleteall(argc, argv, 0);
    if (matches(cmd, "get") == 0) {
        // For get, the reply lands in this aligned buffer and is printed like a dump entry; a
        // failed print returns -1.
        alignas(nlmsghdr) char buf[4096]{};
        auto *n = (nlmsghdr *)buf;
        int ret = xfrm_policy_get_or_delete(argc, argv, 0, n, sizeof(buf));
        if (ret < 0)
            return ret;
        if (xfrm_policy_print(nullptr, n, stdout) < 0) {
            fprintf(stderr, "An error :-)\n");
            return -1;
        }
        return 0;
    }
    if (matches(cmd, "flush") == 0)
        return xfrm_policy_flush(argc, argv);
    if (matches(cmd, "count") == 0)
        return xfrm_spd_getinfo(argc, argv);
    if (matches(cmd, "set") == 0)
        return xfrm_spd_setinfo(argc, argv);
    if (matches(cmd, "help") == 0)
        policy_usage();
    // An unknown command ends the process.
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn xfrm policy help\".\n", cmd);
    exit(-1);
}
