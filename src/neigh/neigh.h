// Neighbour entries: the selector record shared by show and flush, the entry printer
// (also the monitor's), and the add/change/replace/delete request.
#pragma once

#include <cstdint>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include "front/utils.h"

// Bit of the state mask that stands for the state 0 ("none"), which has no bit of its own.
inline constexpr uint32_t NUD_NONE_BIT = 0x100;
// Room of the flush batch of deletions.
inline constexpr int NEIGH_FLUSH_BATCH = 3584;

// The selectors of the current show or flush (reset by each of them and by the monitor).
struct neigh_filter_rec {
    int family;         // 0: any
    int index;          // 0: any
    uint32_t state;     // accepted states; NUD_NONE_BIT for state 0
    int unused_only;    // hide entries with a non-zero reference count
    net_prefix pfx;     // destination selector when its family is non-zero
    int flushed;        // deletions queued in the current pass
    char *flushb;       // deletion batch; null outside a flush
    int flushp, flushe; // bytes used, capacity
    int master;         // master device index given with "master" or "vrf"
};
extern neigh_filter_rec neigh_filter;

int do_znneigh(int argc, char **argv);
// The usage text on standard error; exit status 255.
[[noreturn]] void znneigh_usage();
// One add/change/replace (RTM_NEWNEIGH with the extra flags) or delete (RTM_DELNEIGH).
int znneigh_modify(int cmd, int flags, int argc, char **argv);
// Lists (flush 0) or flushes (1) the entries the selector words choose.
int do_show_or_flush(int argc, char **argv, int flush);

// Dump and monitor callback (arg is the FILE *): prints one entry, or queues its
// deletion while a flush batch is set. 0, or -1 for a message shorter than its header or
// a failed send of deletions.
int print_neigh(const sockaddr_nl *who, nlmsghdr *n, void *arg);
// Clears the filter, accepts every state, and selects the device ifindex (0: any).
void znneigh_reset_filter(int ifindex);
// A state word or number (0 or a single bit up to NUD_PERMANENT): 0 with *state set, or -1.
int nud_state_a2n(unsigned *state, const char *arg);
