// "zn token": listing and setting IPv6 tokens through IPv6 link messages.
#include "route/token_cmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include "front/front.h"
#include "front/utils.h"
#include "names/ll_map.h"
#include "netlink/attr.h"
#include "netlink/netlink.h"
#include "output/json_print.h"

namespace {

// exit(-1) gives exit status 255.
[[noreturn]] void token_usage() {
    fprintf(stderr, "Usage: zn token [ list | set | del | get ] [ TOKEN ] [ dev DEV ]\n");
    exit(-1);
}

} // namespace

// Dump callback for one link message. It returns -1 for a message that is not an IPv6 RTM_NEWLINK
// with a nonzero index, or one without protocol info or a token. It returns 0 for a device it
// skips or prints.
int print_token(const sockaddr_nl *who, nlmsghdr *n, void *arg) {
    (void)who;
    auto *ctx = (token_print_ctx *)arg;
    if (n->nlmsg_type != RTM_NEWLINK || n->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
        return -1;
    const auto *ifi = (const ifinfomsg *)NLMSG_DATA(n);
    if (ifi->ifi_family != AF_INET6 || ifi->ifi_index == 0)
        return -1;
    // An ifindex of 0 or less in the context means every device.
    if (ctx->ifindex > 0 && ctx->ifindex != ifi->ifi_index)
        return 0;
    // Loopback and NOARP devices are skipped without output.
    if (ifi->ifi_flags & (IFF_LOOPBACK | IFF_NOARP))
        return 0;

    int len = (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg)));
    rtattr *tb[IFLA_MAX + 1];
    parse_rtattr(tb, IFLA_MAX, IFLA_RTA(ifi), len);
    if (!tb[IFLA_PROTINFO])
        return -1;
    rtattr *ltb[IFLA_INET6_MAX + 1];
    // The token is nested inside IFLA_PROTINFO.
    parse_rtattr_nested(ltb, IFLA_INET6_MAX, tb[IFLA_PROTINFO]);
    if (!ltb[IFLA_INET6_TOKEN]) {
        fprintf(stderr, "Seems there's no support for IPv6 token!\n");
        return -1;
    }

    char buf[64];
    const rtattr *tok = ltb[IFLA_INET6_TOKEN];
    open_json_object(nullptr);
    print_string(OUT_ANY, "token", "token %s ",
                 format_host_r(AF_INET6, (int)RTA_PAYLOAD(tok), RTA_DATA(tok), buf, sizeof(buf)));
    print_string(OUT_TEXT, nullptr, "%s", "dev ");
    // The name comes from the link map, which do_zntoken loads before any listing.
    print_string(OUT_ANY, "dev", "%s\n", ll_index_to_name((uint32_t)ifi->ifi_index));
    close_json_object();
    end_record(ctx->fp);
    return 0;
}

// Lists tokens, optionally for one device. Words other than "dev" and its value are skipped.
int zntoken_list(int argc, char **argv) {
    token_print_ctx ctx{stdout, 0};
    while (argc > 0) {
        if (strcmp(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            // ll_name_to_index gives 0 for an unknown name, which is refused.
            ctx.ifindex = (int)ll_name_to_index(*argv);
            if (!ctx.ifindex)
                invarg("dev is invalid\n", *argv);
        }
        argc--;
        argv++;
    }
    // Asks for every IPv6 link; print_token filters the answers.
    if (rtnl_wilddump_request(&rth, AF_INET6, RTM_GETLINK) < 0) {
        perror("Cannot send dump request");
        return -1;
    }
    new_json_obj(json);
    int ret = rtnl_dump_filter(&rth, print_token, &ctx);
    delete_json_obj();
    if (ret < 0) {
        fprintf(stderr, "Dump terminated\n");
        return -1;
    }
    return 0;
}

// Sends RTM_SETLINK with a token for one device. Only the first "dev" and the first token word are
// used. With del, have_token starts true, so the all-zero token is sent and any token word is not
// parsed.
int zntoken_set(int argc, char **argv, bool del) {
    struct {
        nlmsghdr n;
        ifinfomsg ifi;
        char buf[512];
    } req{};
    // 16 bytes of netlink header, 16 of ifinfomsg and 512 of attributes.
    static_assert(sizeof(req) == 544);
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    req.n.nlmsg_type = RTM_SETLINK;
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.ifi.ifi_family = AF_INET6;

    net_prefix token{};
    bool have_token = del; // deleting sets the all-zero token
    bool have_dev = false;
    while (argc > 0) {
        if (strcmp(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            if (!have_dev) {
                req.ifi.ifi_index = (int)ll_name_to_index(*argv);
                if (!req.ifi.ifi_index)
                    invarg("dev is invalid\n", *argv);
                have_dev = true;
            }
        } else {
            if (matches(*argv, "help") == 0)
                token_usage();
            if (!have_token) {
                get_prefix(&token, *argv, AF_INET6);
                have_token = true;
            }
        }
        argc--;
        argv++;
    }
    if (!have_token) {
        fprintf(stderr, "Not enough information: token is required.\n");
        return -1;
    }
    if (!have_dev) {
        fprintf(stderr, "Not enough information: \"dev\" argument is required.\n");
        return -1;
    }

    // The token is nested as IFLA_AF_SPEC, then AF_INET6, then IFLA_INET6_TOKEN. All 16 bytes of
    // token.data are always sent, whatever prefix length was given.
    rtattr *afs = addattr_nest(&req.n, sizeof(req), IFLA_AF_SPEC);
    rtattr *afs6 = addattr_nest(&req.n, sizeof(req), AF_INET6);
    addattr_l(&req.n, sizeof(req), IFLA_INET6_TOKEN, token.data, 16);
    addattr_nest_end(&req.n, afs6);
    addattr_nest_end(&req.n, afs);
    if (rtnl_talk(&rth, &req.n, nullptr, 0) < 0)
        return -2;
    return 0;
}

int do_zntoken(int argc, char **argv) {
    // Loaded first so device names resolve in both listing and setting.
    ll_init_map(&rth);
    if (argc < 1)
        return zntoken_list(0, nullptr);
    if (matches(*argv, "list") == 0 || matches(*argv, "lst") == 0 || matches(*argv, "show") == 0)
        return zntoken_list(argc - 1, argv + 1);
    if (matches(*argv, "set") == 0 || matches(*argv, "add") == 0)
        return zntoken_set(argc - 1, argv + 1, false);
    if (matches(*argv, "delete") == 0)
        return zntoken_set(argc - 1, argv + 1, true);
    // "get" takes the same words as "list" and gives the same output.
    if (matches(*argv, "get") == 0)
        return zntoken_list(argc - 1, argv + 1);
    if (matches(*argv, "help") == 0)
        token_usage();
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn token help\".\n", *argv);
    // An unknown command word ends the program with status 255.
    exit(-1);
}
