// Routes: the listing filter, the route printer (shared with the event monitor), and
// the list / flush / save / restore / showdump commands.
#pragma once

#include <cstdint>
#include <cstdio>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include "front/utils.h"
#include "netlink/netlink.h"

inline constexpr uint32_t ZNROUTE_DUMP_MAGIC = 0x45311224;

// The selectors of the current listing, flush or save.
struct route_filter_t {
    int tb;     // table; 0: every table
    int cloned; // 1: cache entries only; 0: no cache entries; 2: no test
    int flushed;
    char *flushb; // flush batch; null outside a flush
    int flushp;
    int flushe;
    int protocol, protocolmask;
    int scope, scopemask;
    uint64_t typemask; // 0: any type
    int tos, tosmask;
    int iif, iifmask;
    int oif, oifmask;
    int mark, markmask;
    int realm, realmmask;
    net_prefix rprefsrc;
    net_prefix rvia;
    net_prefix rdst;
    net_prefix mdst;
    net_prefix rsrc;
    net_prefix msrc;
};
extern route_filter_t route_filter;

// Dump and listen callback (arg is the FILE *): prints one route that passes the
// filter, or queues its deletion during a flush. 0; -1 for a message that is not a
// route or is too short; -2 when a flush batch could not be sent.
int print_route(const sockaddr_nl *who, nlmsghdr *n, void *arg);
// 1 when the route passes route_filter. tb is the message's RTA_* table.
int filter_nlmsg(nlmsghdr *n, rtattr **tb, int host_len);
// Clears the filter; a positive ifindex selects that output device (used by the monitor).
void znroute_reset_filter(int ifindex);

// action 0: list, 1: flush, 2: save. 0, -1 or -2.
int znroute_list_flush_or_save(int argc, char **argv, int action);
int znroute_restore();
int znroute_showdump();

// The route object's handler and usage.
int do_znroute(int argc, char **argv);
[[noreturn]] void znroute_usage();
