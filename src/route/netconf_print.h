// Per-device IP configuration (netconf): the filter and the printer shared by
// "zn netconf" and the event monitor.
#pragma once

#include <linux/netlink.h>

#include "netlink/netlink.h"

struct netconf_filter_t {
    int family;  // 0: any
    int ifindex; // 0: any
};
extern netconf_filter_t netconf_filter;

// Any family, and the interface ifindex (0: any).
void znnetconf_reset_filter(int ifindex);

// Prints one RTM_NEWNETCONF message that passes the filter (arg is the FILE * of the
// caller). 0 printed or skipped; -1 for a netlink error or acknowledgement, another
// message type or a message too short for its header (which ends a listen loop).
int print_netconf(const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n, void *arg);
// The same as a dump callback.
int print_netconf2(const sockaddr_nl *who, nlmsghdr *n, void *arg);
