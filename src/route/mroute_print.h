// Multicast routes: the listing filter and the printer of multicast forwarding cache
// entries, shared by "zn mroute" and the event monitor.
#pragma once

#include <linux/netlink.h>

#include "front/utils.h"

struct mroute_filter_t {
    int tb;          // table; 0 or negative: any
    int af;          // family; 0: any
    int iif;         // input interface index; 0: any
    net_prefix mdst; // group; used when its bit length is positive
    net_prefix msrc; // source; likewise
};
extern mroute_filter_t mroute_filter;

// Clears the filter and selects the input interface idx (0: any).
void znmroute_reset_filter(int ifindex);

// Prints one multicast route message that passes the filter (arg is the FILE * of the
// caller; output goes through the output context). 0, or -1 for a message too short
// for its header.
int print_mroute(const sockaddr_nl *who, nlmsghdr *n, void *arg);
