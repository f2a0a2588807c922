// IPv6 router-advertisement prefixes (RTM_NEWPREFIX), printed by the event monitor.
#pragma once

#include <linux/netlink.h>

// Prints one prefix message (arg is the FILE * of the caller; output goes through the
// output context). 0 printed or skipped; -1 for a message too short for its header.
int print_prefix(const sockaddr_nl *who, nlmsghdr *n, void *arg);
