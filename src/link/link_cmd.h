// The object "link": dispatch, generic link keywords and the modify request.
#pragma once

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

// Room of a link request: header, ifinfomsg and 1024 bytes of attributes.
inline constexpr int LINK_REQ_MAX = 1056;
struct link_request {
    nlmsghdr n;
    ifinfomsg i;
    char buf[1024];
};

int do_znlink(int argc, char **argv);

// Generic link keywords into the request n (a link_request). Returns the number of
// words consumed or -1. group is -1 when not given; index is set only by "index".
int znlink_parse(int argc, char **argv, nlmsghdr *n, char **name, char **type, char **link,
                 char **dev, int *group, int *index);

// Descriptors a request refers to (IFLA_NET_NS_FD, IFLA_XDP_FD): held until the
// request has been answered, then closed by znlink_close_fds (znlink_modify does it).
void znlink_hold_fd(int fd);
void znlink_close_fds();

// Builds and sends one RTM_NEWLINK/RTM_DELLINK: 0, -1 (refused here) or -2 (kernel).
int znlink_modify(int cmd, unsigned flags, int argc, char **argv);

// One VLAN group of a VF setting; argc/argv left on the last word consumed.
int znlink_parse_vf_vlan_info(int vf, int *argc, char ***argv, ifla_vf_vlan_info *ivvip);

int znlink_ifla_xstats(int argc, char **argv);

// Dump callback of "link afstats"; arg points to an afstats_ctx.
struct afstats_ctx {
    FILE *fp;
    int ifindex;
};
int print_af_stats(const sockaddr_nl *who, nlmsghdr *n, void *arg);
// "link afstats [ dev DEV ]": 0, or -1 for a missing device or a failed dump.
int znlink_afstats(int argc, char **argv);

// Prints the usage on stderr and exits with status 255.
[[noreturn]] void znlink_usage();

// "set" through interface ioctls, for kernels without RTM_NEWLINK: 0 or -1.
int znlink_ioctl_set(int argc, char **argv);

// Whether the kernel takes RTM_NEWLINK; probed once (-1 until then).
extern int newlink_supported;
void znlink_probe_newlink();

// An ON/OFF word: exactly "on" (1) or "off" (0). Anything else prints why and gives -1.
int parse_on_off(const char *keyword, const char *word, int *value);

// Link-layer address length of a device as the kernel reports it, or -1.
int znlink_get_addr_len(int ifindex);
