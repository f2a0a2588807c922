// Printers of one link message: full, brief, and their pieces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include "link/link_list.h"

// Full form; arg is the FILE *. 1 printed; 0 not a link message or skipped by the
// interface, up or label selector; -1 too short or skipped by group, master or kind.
int print_linkinfo(const sockaddr_nl *who, nlmsghdr *n, void *arg);
// Brief one-line form against pfilter (the process-wide filter when null). 0 printed,
// -1 anything not printed.
int print_linkinfo_brief(const sockaddr_nl *who, nlmsghdr *n, void *arg,
                         const listing_filter *pfilter);

void print_link_flags(FILE *fp, unsigned flags, unsigned mdown);
void print_operstate(FILE *fp, uint8_t state);
void print_linktype(FILE *fp, rtattr *tb);
// Statistics block from IFLA_STATS64 or IFLA_STATS of a split IFLA_* table.
void __print_link_stats(FILE *fp, rtattr **tb);
// One counter, left-aligned in width columns, optionally human-readable.
void print_num(FILE *fp, unsigned width, uint64_t count);
// IF_OPER_* value of a state name (any case), or -1.
int get_operstate(const char *name);
