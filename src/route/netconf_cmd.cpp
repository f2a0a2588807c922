// "zn netconf show [ dev NAME ]": one device of one family by request, everything else
// by dump.
#include "route/netconf_cmd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/netconf.h>
#include <linux/rtnetlink.h>

#include "front/front.h"
#include "names/ll_map.h"
#include "netlink/attr.h"
#include "netlink/netlink.h"
#include "output/json_print.h"
#include "route/netconf_print.h"

namespace {

[[noreturn]] void netconf_usage() {
    fprintf(stderr, "Usage: zn netconf show [ dev STRING ]\n");
    exit(-1);
}

struct single_answer_ctx {
    FILE *fp;
    int error; // the kernel's refusal (a positive errno), 0 when none came
};

// Listen callback of the one-device request: the kernel answers with the entry and an
// acknowledgement, or with an error alone, which is reported.
int single_answer(const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n, void *arg) {
    auto *ctx = (single_answer_ctx *)arg;
    if (n->nlmsg_type == NLMSG_ERROR) {
        if (n->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            const auto *err = (const nlmsgerr *)NLMSG_DATA(n);
            if (err->error) {
                ctx->error = -err->error;
                fprintf(stderr, "RTNETLINK answers: %s\n", strerror(ctx->error));
            }
        } else {
            fprintf(stderr, "ERROR truncated\n");
            ctx->error = EIO;
        }
        return -1;
    }
    return print_netconf(who, ctrl, n, ctx->fp);
}

int show_one(int family, int ifindex) {
    struct {
        nlmsghdr n;
        netconfmsg ncm;
        char buf[1024];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(netconfmsg));
    req.n.nlmsg_type = RTM_GETNETCONF;
    req.n.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    req.n.nlmsg_seq = ++rth.seq;
    req.ncm.ncm_family = (uint8_t)family;
    addattr_l(&req.n, sizeof(req), NETCONFA_IFINDEX, &ifindex, sizeof(ifindex));
    if (rtnl_send(&rth, &req, (int)req.n.nlmsg_len) < 0) {
        perror("Can not send request");
        return -1;
    }
    single_answer_ctx ctx{stdout, 0};
    new_json_obj(json);
    rtnl_listen(&rth, single_answer, &ctx);
    delete_json_obj();
    return ctx.error ? -2 : 0;
}

constexpr int dump_not_sent = -2;

// One dump of family: 0; the kernel's errno for a refused dump; -1 when the printer
// stopped it; dump_not_sent after printing why the request could not be sent.
int dump_family(int family) {
    if (rtnl_wilddump_request(&rth, family, RTM_GETNETCONF) < 0) {
        perror("Cannot send dump request");
        return dump_not_sent;
    }
    errno = 0;
    if (rtnl_dump_filter(&rth, print_netconf2, stdout) < 0)
        return errno ? errno : -1;
    return 0;
}

int dump_all() {
    int family = netconf_filter.family;
    bool ipv4_retry = false;
    int ret = 0;
    // The transport prints nothing for a failed dump: a kernel that cannot dump every
    // family at once is asked again per family. The flag is this command's only.
    const int saved_flags = rth.flags;
    rth.flags |= HANDLE_SUPPRESS_ERRORS;
    for (;;) {
        int err = dump_family(family);
        if (err == EOPNOTSUPP && family == AF_UNSPEC) {
            family = AF_INET;
            ipv4_retry = true;
            continue;
        }
        if (err) {
            if (err > 0) {
                errno = err;
                perror("RTNETLINK answers");
            }
            if (err != dump_not_sent)
                fprintf(stderr, "Dump terminated\n");
            ret = -1;
            break;
        }
        if (preferred_family || !ipv4_retry || family == AF_INET6)
            break;
        preferred_family = AF_INET6;
        family = AF_INET6;
    }
    rth.flags = saved_flags;
    return ret;
}

int do_show(int argc, char **argv) {
    znnetconf_reset_filter(0);
    netconf_filter.family = preferred_family;
    while (argc > 0) {
        if (strcmp(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            int idx = (int)ll_name_to_index(*argv);
            if (idx <= 0) {
                fprintf(stderr, "Device \"%s\" does not exist.\n", *argv);
                return -1;
            }
            netconf_filter.ifindex = idx;
        }
        argc--;
        argv++;
    }

    ll_init_map(&rth);
    if (netconf_filter.ifindex && netconf_filter.family)
        return show_one(netconf_filter.family, netconf_filter.ifindex);

    new_json_obj(json);
    int ret = dump_all();
    delete_json_obj();
    return ret;
}

} // namespace

int do_znnetconf(int argc, char **argv) {
    if (argc < 1)
        return do_show(0, nullptr);
    if (matches(*argv, "show") == 0 || matches(*argv, "lst") == 0 || matches(*argv, "list") == 0)
        return do_show(argc - 1, argv + 1);
    if (matches(*argv, "help") == 0)
        netconf_usage();
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn netconf help\".\n", *argv);
    exit(-1);
}
