// The object "link": command dispatch, the RTM_NEWLINK probe and the usage text.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include "front/front.h"
#include "link/link_cmd.h"
#include "link/link_kind.h"
#include "link/link_list.h"
#include "netlink/netlink.h"

// Cached probe result: -1 not yet probed, 0 RTM_NEWLINK refused, 1 accepted; the usage text and
// the dispatch both read it.
int newlink_supported = -1;

namespace {

int accept_msg(const sockaddr_nl *, listen_ctrl *, nlmsghdr *n, void *) {
    bool refused = false;
    // Only an error message long enough to hold its error code is inspected; -EOPNOTSUPP or
    // -EINVAL marks the request as refused.
    if (n->nlmsg_type == NLMSG_ERROR && n->nlmsg_len >= NLMSG_LENGTH(sizeof(int))) {
        int error;
        memcpy(&error, NLMSG_DATA(n), sizeof(error));
        refused = error == -EOPNOTSUPP || error == -EINVAL;
    }
    // Any other answer, an ack with error 0 or a different error included, counts as supported.
    newlink_supported = refused ? 0 : 1;
    return -1; // one answer is enough
}

} // namespace

// Probes at most once per process; later calls return at once.
void znlink_probe_newlink() {
    if (newlink_supported != -1)
        return;
    // An empty RTM_NEWLINK with AF_UNSPEC, no attributes and an ack request, so the kernel's reply
    // alone shows whether the message type is understood.
    struct {
        nlmsghdr n;
        ifinfomsg i;
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    req.n.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    req.n.nlmsg_type = RTM_NEWLINK;
    req.i.ifi_family = AF_UNSPEC;

    // A send failure ends the process with status 1.
    if (rtnl_send(&rth, &req, (int)req.n.nlmsg_len) < 0) {
        perror("request send failed");
        exit(1);
    }
    rtnl_listen(&rth, accept_msg, nullptr);
}

// Probes first so the add, delete, set-type and help parts appear only when RTM_NEWLINK works;
// both variants end in exit.
void znlink_usage() {
    znlink_probe_newlink();
    if (newlink_supported) {
        fprintf(stderr, "Usage: zn link add [link DEV] [ name ] NAME\n"
                        "                   [ txqueuelen PACKETS ]\n"
                        "                   [ address LLADDR ]\n"
                        "                   [ broadcast LLADDR ]\n"
                        "                   [ mtu MTU ] [index IDX ]\n"
                        "                   [ numtxqueues QUEUE_COUNT ]\n"
                        "                   [ numrxqueues QUEUE_COUNT ]\n"
                        "                   type TYPE [ ARGS ]\n"
                        "\n"
                        "       zn link delete { DEVICE | dev DEVICE | group DEVGROUP } type "
                        "TYPE [ ARGS ]\n"
                        "\n"
                        "       zn link set { DEVICE | dev DEVICE | group DEVGROUP }\n"
                        "\t                  [ { up | down } ]\n"
                        "\t                  [ type TYPE ARGS ]\n");
    } else {
        fprintf(stderr, "Usage: zn link set DEVICE [ { up | down } ]\n");
    }
    fprintf(stderr, "\t                  [ arp { on | off } ]\n"
                    "\t                  [ dynamic { on | off } ]\n"
                    "\t                  [ multicast { on | off } ]\n"
                    "\t                  [ allmulticast { on | off } ]\n"
                    "\t                  [ promisc { on | off } ]\n"
                    "\t                  [ trailers { on | off } ]\n"
                    "\t                  [ carrier { on | off } ]\n"
                    "\t                  [ txqueuelen PACKETS ]\n"
                    "\t                  [ name NEWNAME ]\n"
                    "\t                  [ address LLADDR ]\n"
                    "\t                  [ broadcast LLADDR ]\n"
                    "\t                  [ mtu MTU ]\n"
                    "\t                  [ netns { PID | NAME } ]\n"
                    "\t                  [ link-netnsid ID ]\n"
                    "\t\t\t  [ alias NAME ]\n"
                    "\t                  [ vf NUM [ mac LLADDR ]\n"
                    "\t\t\t\t   [ vlan VLANID [ qos VLAN-QOS ] [ proto VLAN-PROTO ] ]\n"
                    "\t\t\t\t   [ rate TXRATE ]\n"
                    "\t\t\t\t   [ max_tx_rate TXRATE ]\n"
                    "\t\t\t\t   [ min_tx_rate TXRATE ]\n"
                    "\t\t\t\t   [ spoofchk { on | off} ]\n"
                    "\t\t\t\t   [ query_rss { on | off} ]\n"
                    "\t\t\t\t   [ state { auto | enable | disable} ] ]\n"
                    "\t\t\t\t   [ trust { on | off} ] ]\n"
                    "\t\t\t\t   [ node_guid { eui64 } ]\n"
                    "\t\t\t\t   [ port_guid { eui64 } ]\n"
                    "\t\t\t  [ xdp { off |\n"
                    "\t\t\t\t  object FILE [ section NAME ] [ verbose ] |\n"
                    "\t\t\t\t  pinned FILE } ]\n"
                    "\t\t\t  [ master DEVICE ][ vrf NAME ]\n"
                    "\t\t\t  [ nomaster ]\n"
                    "\t\t\t  [ addrgenmode { eui64 | none | stable_secret | random } ]\n"
                    "\t                  [ protodown { on | off } ]\n"
                    "\n"
                    "       zn link show [ DEVICE | group GROUP ] [up] [master DEV] [vrf NAME] "
                    "[type TYPE]\n");
    fprintf(stderr, "\n       zn link xstats type TYPE [ ARGS ]\n");
    fprintf(stderr, "\n       zn link afstats [ dev DEVICE ]\n");
    if (newlink_supported) {
        fprintf(stderr, "\n       zn link help [ TYPE ]\n"
                        "\n"
                        "TYPE := { vlan | veth | vcan | dummy | ifb | macvlan | macvtap |\n"
                        "          bridge | bond | team | ipoib | ip6tnl | ipip | sit | vxlan |\n"
                        "          gre | gretap | erspan | ip6gre | ip6gretap | vti | nlmon |\n"
                        "          team_slave | bond_slave | ipvlan | geneve | bridge_slave |\n"
                        "          vrf | macsec }\n");
    }
    // exit(-1) gives the shell status 255.
    exit(-1);
}

// With no arguments, lists every link; otherwise the first word picks the command and the
// remaining words are handed on.
int do_znlink(int argc, char **argv) {
    if (argc < 1)
        return znaddr_list_link(0, nullptr);

    znlink_probe_newlink();
    const char *cmd = *argv;
    argc--;
    argv++;

    // add uses NLM_F_CREATE|NLM_F_EXCL, set and change flags 0 (which vxlan and geneve read as a
    // change), replace NLM_F_CREATE|NLM_F_REPLACE, delete RTM_DELLINK. Without RTM_NEWLINK only
    // set remains, done by ioctl, and add, replace and delete fall through to the unknown-command
    // message.
    if (newlink_supported) {
        if (matches(cmd, "add") == 0)
            return znlink_modify(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, argc, argv);
        if (matches(cmd, "set") == 0 || matches(cmd, "change") == 0)
            return znlink_modify(RTM_NEWLINK, 0, argc, argv);
        if (matches(cmd, "replace") == 0)
            return znlink_modify(RTM_NEWLINK, NLM_F_CREATE | NLM_F_REPLACE, argc, argv);
        if (matches(cmd, "delete") == 0)
            return znlink_modify(RTM_DELLINK, 0, argc, argv);
    } else if (matches(cmd, "set") == 0) {
        return znlink_ioctl_set(argc, argv);
    }

    if (matches(cmd, "show") == 0 || matches(cmd, "lst") == 0 || matches(cmd, "list") == 0)
        return znaddr_list_link(argc, argv);
    if (matches(cmd, "xstats") == 0)
        return znlink_ifla_xstats(argc, argv);
    if (matches(cmd, "afstats") == 0)
        return znlink_afstats(argc, argv);
    // "help TYPE" prints that kind's help to stdout and returns 0; an unknown kind, a kind without
    // print_help, or a bare help shows the general usage, which exits.
    if (matches(cmd, "help") == 0) {
        if (argc > 0) {
            link_util *lu = get_link_kind(*argv);
            if (lu && lu->print_help) {
                lu->print_help(lu, argc - 1, argv + 1, stdout);
                return 0;
            }
        }
        znlink_usage();
    }

    // Reached for any unmatched word; exits with status 255.
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn link help\".\n", cmd);
    exit(-1);
}
