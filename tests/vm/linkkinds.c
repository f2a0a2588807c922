// Tells which link kinds the running kernel can create.
//
//   linkkinds [KIND...]
//
// In a network namespace of its own, sends one RTM_NEWLINK per kind (loading its module
// when the kernel can) and sorts the kinds by the answer: only EOPNOTSUPP means the kernel
// lacks the kind; any other refusal (a missing lower device, say) means it has it.
// Prints "present: ..." and "missing: ..." and exits 0, or 1 when it cannot probe.
#define _GNU_SOURCE
#include <errno.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static const char *const default_kinds[] = {
    "dummy",     "veth",      "vxcan",   "vcan",   "bridge", "bond",      "team",      "ifb",
    "vlan",      "macvlan",   "macvtap", "ipvlan", "ipvtap", "vrf",       "vxlan",     "geneve",
    "bareudp",   "gre",       "gretap",  "erspan", "ip6gre", "ip6gretap", "ip6erspan", "ipip",
    "sit",       "vti",       "vti6",    "ip6tnl", "xfrm",   "macsec",    "hsr",       "nlmon",
    "netdevsim", "wireguard", "can",     "gtp",
};

struct request {
    struct nlmsghdr n;
    struct ifinfomsg i;
    char attrs[256];
};

static struct rtattr *add_attr(struct request *req, unsigned short type, const void *data,
                               size_t len) {
    struct rtattr *rta = (struct rtattr *)((char *)req + NLMSG_ALIGN(req->n.nlmsg_len));
    rta->rta_type = type;
    rta->rta_len = RTA_LENGTH(len);
    if (len)
        memcpy(RTA_DATA(rta), data, len);
    req->n.nlmsg_len = NLMSG_ALIGN(req->n.nlmsg_len) + RTA_ALIGN(rta->rta_len);
    return rta;
}

// 0 when the kernel lacks the kind, 1 when it has it, -1 when the probe failed.
static int probe(int fd, const char *kind) {
    static const char name[] = "znprobe0";
    struct request req;
    if (strlen(kind) > 64)
        return -1;
    memset(&req, 0, sizeof(req));
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(struct ifinfomsg));
    req.n.nlmsg_type = RTM_NEWLINK;
    req.n.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
    add_attr(&req, IFLA_IFNAME, name, sizeof(name));
    struct rtattr *info = add_attr(&req, IFLA_LINKINFO, NULL, 0);
    add_attr(&req, IFLA_INFO_KIND, kind, strlen(kind) + 1);
    info->rta_len = (unsigned short)((char *)&req + req.n.nlmsg_len - (char *)info);
    if (send(fd, &req, req.n.nlmsg_len, 0) < 0)
        return -1;

    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n < (ssize_t)NLMSG_LENGTH(sizeof(struct nlmsgerr)))
        return -1;
    struct nlmsghdr *h = (struct nlmsghdr *)buf;
    if (h->nlmsg_type != NLMSG_ERROR || h->nlmsg_len > (size_t)n)
        return -1;
    int error = ((struct nlmsgerr *)NLMSG_DATA(h))->error;
    if (error == 0) {
        // Created: remove the probe device again (a pair goes with its first half).
        memset(&req, 0, sizeof(req));
        req.n.nlmsg_len = NLMSG_LENGTH(sizeof(struct ifinfomsg));
        req.n.nlmsg_type = RTM_DELLINK;
        req.n.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
        add_attr(&req, IFLA_IFNAME, name, sizeof(name));
        if (send(fd, &req, req.n.nlmsg_len, 0) > 0)
            (void)recv(fd, buf, sizeof(buf), 0);
    }
    return error != -EOPNOTSUPP;
}

int main(int argc, char **argv) {
    const char *const *kinds = default_kinds;
    size_t count = sizeof(default_kinds) / sizeof(default_kinds[0]);
    if (argc > 1) {
        kinds = (const char *const *)argv + 1;
        count = (size_t)argc - 1;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        fprintf(stderr, "linkkinds: unshare: %s\n", strerror(errno));
        return 1;
    }
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        fprintf(stderr, "linkkinds: socket: %s\n", strerror(errno));
        return 1;
    }
    char present[2048] = "", missing[2048] = "";
    for (size_t i = 0; i < count; i++) {
        int r = probe(fd, kinds[i]);
        if (r < 0) {
            fprintf(stderr, "linkkinds: probing \"%s\" failed\n", kinds[i]);
            close(fd);
            return 1;
        }
        char *list = r ? present : missing;
        size_t used = strlen(list);
        snprintf(list + used, sizeof(present) - used, " %s", kinds[i]);
    }
    close(fd);
    printf("present:%s\nmissing:%s\n", present, missing);
    return 0;
}
