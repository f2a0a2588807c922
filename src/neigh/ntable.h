// Neighbour tables: listing of the tables and their per-device parameter sets, and the
// change of one table's thresholds or one parameter set.
#pragma once

#include <linux/netlink.h>
#include <string>

// The selectors of the current show.
struct ntable_filter_rec {
    int family;
    int index;        // 0: any; -1: only the sets that belong to no device
    std::string name; // empty: any
};
extern ntable_filter_rec ntable_filter;

int do_znntable(int argc, char **argv);
int znntable_show(int argc, char **argv);
// Dump callback (arg is the FILE *): prints one table or parameter set that the show
// filter selects. 0, or -1 for a message shorter than its header.
int print_ntable(const sockaddr_nl *who, nlmsghdr *n, void *arg);
// Selects every table and parameter set of family (0: any) again.
void znntable_reset_filter(int family);
