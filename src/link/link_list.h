// Link and address listing: the selector filter shared by show, flush and save, the
// stored-message chains, the address printer and the single-link request.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include "front/utils.h"
#include "netlink/netlink.h"

// Stored netlink messages, each a whole copy (header included), in the kernel's order.
struct nlmsg_free {
    void operator()(void *p) const;
};
using nlmsg_copy = std::unique_ptr<nlmsghdr, nlmsg_free>;
struct nlmsg_chain {
    std::vector<nlmsg_copy> msgs;
};

// The selectors of the current listing, flush or save.
struct listing_filter {
    int ifindex;
    int family; // AF_UNSPEC: all; AF_PACKET: links only
    int oneline;
    int showqueue;
    net_prefix pfx; // "to"; family 0 when not given
    int scope, scopemask;
    uint32_t flags, flagmask;
    int up;
    std::string label; // fnmatch pattern; empty: any
    int flushed;
    char *flushb; // flush batch; null when not flushing
    int flushp;
    int flushe;
    int group; // -1: any
    int master;
    std::string kind;
    std::string slave_kind;
};
extern listing_filter link_addr_filter;
// Set while a link listing runs: selects the link-oriented details.
extern bool link_listing;

// Lists (action 0), flushes (1) or saves (2) the addresses the selector words choose.
int znaddr_list_flush_or_save(int argc, char **argv, int action);
// Resets the filter and reads the selector words into it; 0, or -1 (message printed)
// for a flush without words, a link flush or an unknown device.
int znaddr_parse_filter(int argc, char **argv, int action);
// "zn link show": links only, with the link-oriented details.
int znaddr_list_link(int argc, char **argv);

// Clears the whole filter, then sets oneline and ifindex (used by the monitor).
void znaddr_reset_filter(int oneline, int ifindex);

// Dump callback: appends a copy of the message to the chain (arg) and passes it to the
// interface cache. -1 when memory runs out.
int store_nlmsg(const sockaddr_nl *who, nlmsghdr *n, void *arg);
void free_nlmsg_chain(nlmsg_chain *chain);
// Request filter of the link dump: extension mask, master and kind selectors.
int znlink_filter_req(nlmsghdr *nlh, int reqlen);
// Dumps all links into linfo and, when ainfo is not null, all addresses of family.
// 0, or 1 after printing why the dump failed.
int zn_linkaddr_list(int family, req_filter_fn_t filter_fn, nlmsg_chain *linfo, nlmsg_chain *ainfo);

// Sends the queued deletions of the flush batch and empties it; 0 or -1.
int znaddr_flush_update();

// Prints one RTM_NEWADDR/RTM_DELADDR message (arg is the FILE *), or queues its
// deletion while a flush batch is set. 0, or -1 for a short message or a failed send.
int print_addrinfo(const sockaddr_nl *who, nlmsghdr *n, void *arg);
// Prints the stored addresses of one link.
int print_selected_addrinfo(ifinfomsg *ifi, nlmsg_chain *ainfo, FILE *fp);

// Fetches one link by name and prints it: 0, or -2 when the kernel refused.
int znlink_get(unsigned flags, const char *name, uint32_t filt_mask);

// Current rate limits of VF vf on the link ifindex (any link with VFs when 0).
void znaddr_get_vf_rate(int vf, int *min_rate, int *max_rate, int ifindex);
