// XDP programs on links: the attach keywords of "link set" and the printer of a
// link's IFLA_XDP state.
#pragma once

#include <cstdio>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

// Words after "xdp"/"xdpgeneric"/"xdpdrv"/"xdpoffload" (argv on that keyword's
// value). Appends IFLA_XDP to the link request n (1056-byte buffer). 0 or -1; on
// success argc/argv are left on the last word consumed.
int xdp_parse(int *argc, char ***argv, nlmsghdr *n, bool generic, bool drv, bool offload);

// eBPF handler of xdp_parse (ctx is its own); the program descriptor is held until
// the link request has been answered (znlink_hold_fd).
void xdp_ebpf_cb(void *ctx, int fd, const char *annotation);

// Prints a link's IFLA_XDP nest. link: links are being listed; details: the detail line.
void xdp_dump(FILE *fp, const rtattr *xdp, bool link, bool details);
