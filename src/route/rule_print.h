// Policy rules: the listing filter and the rule printer shared by "zn rule" and the
// event monitor.
#pragma once

#include <cstdint>
#include <linux/netlink.h>
#include <net/if.h>

#include "front/utils.h"

// The selectors of the current rule listing, flush or save.
struct rule_filter_t {
    int invert; // only rules with FIB_RULE_INVERT ("not")
    int l3mdev;
    int iif_given;
    int oif_given;
    int uidrange_given;
    uint32_t table; // 0: any
    uint32_t tos;
    int tos_given;
    uint32_t pref;
    int pref_given;
    uint32_t fwmark; // 0: any
    uint32_t fwmask; // 0: any
    char iif[IFNAMSIZ];
    char oif[IFNAMSIZ];
    uint32_t uid_start;
    uint32_t uid_end;
    net_prefix src; // used when its family is set
    net_prefix dst;
};
extern rule_filter_t rule_filter;

// Clears every selector (the monitor calls it before it listens).
void znrule_reset_filter();

// The unicast family whose addresses a rule of family carries: multicast routing
// rules hold IPv4 or IPv6 addresses.
int rule_addr_family(int family);

// Prints one RTM_NEWRULE / RTM_DELRULE message that passes rule_filter (arg is the
// FILE * of the caller; output goes through the output context). Other message types
// are ignored. 0, or -1 for a message too short for its header.
int print_rule(const sockaddr_nl *who, nlmsghdr *n, void *arg);
