// Netlink connections and the four exchanges: transaction, dump, listen, replay.
#pragma once

#include <cstdint>
#include <cstdio>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <string_view>
#include <vector>

inline constexpr int HANDLE_LISTEN_ALL_NSID = 0x01;
inline constexpr int HANDLE_SUPPRESS_ERRORS = 0x02;

struct netlink_handle {
    int fd = -1;
    sockaddr_nl local{};
    sockaddr_nl peer{};
    uint32_t seq = 0;
    uint32_t dump = 0;
    int proto = 0;
    FILE *copy_stream = nullptr;
    int flags = 0;
};

// The process-wide rtnetlink connection.
extern netlink_handle rth;

// Counts the changes this process made to the kernel's set of links or their names
// (accepted RTM_NEWLINK, RTM_SETLINK and RTM_DELLINK requests, and ioctls that create,
// rename or remove devices, which call rtnl_note_link_change). Caches of links compare
// it with the value they were filled at.
extern unsigned rtnl_link_generation;
void rtnl_note_link_change();

struct listen_ctrl {
    int nsid;
};

using rtnl_filter_t = int (*)(const sockaddr_nl *who, nlmsghdr *n, void *arg);
using rtnl_listen_filter_t = int (*)(const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n,
                                     void *arg);
using req_filter_fn_t = int (*)(nlmsghdr *nlh, int reqlen);

struct dump_filter_entry {
    rtnl_filter_t filter;
    void *arg;
    uint16_t nc_flags;
};

int rtnl_open_byproto(netlink_handle *rth, unsigned subscriptions, int protocol);
int rtnl_open(netlink_handle *rth, unsigned subscriptions);
void rtnl_close(netlink_handle *rth);

int rtnl_wilddump_request(netlink_handle *rth, int family, int type);
int rtnl_wilddump_req_filter_fn(netlink_handle *rth, int family, int type, req_filter_fn_t fn);
int rtnl_wilddump_stats_req_filter(netlink_handle *rth, int family, int type, uint32_t filt_mask);
int rtnl_dump_request_n(netlink_handle *rth, nlmsghdr *n);

int rtnl_send(netlink_handle *rth, const void *buf, int len);
int rtnl_send_check(netlink_handle *rth, const void *buf, int len);

int rtnl_dump_filter_l(netlink_handle *rth, const dump_filter_entry *arg);
int rtnl_dump_filter_nc(netlink_handle *rth, rtnl_filter_t filter, void *arg, uint16_t nc_flags);
inline int rtnl_dump_filter(netlink_handle *rth, rtnl_filter_t filter, void *arg) {
    return rtnl_dump_filter_nc(rth, filter, arg, 0);
}

// answer may be null (then NLM_F_ACK is requested) and may be the request itself.
int rtnl_talk(netlink_handle *rth, nlmsghdr *n, nlmsghdr *answer, size_t maxlen);
// As rtnl_talk with an answer, but the reply is kept whole, however long, in reply
// (a vector's storage is aligned for nlmsghdr).
int rtnl_talk_whole(netlink_handle *rth, nlmsghdr *n, std::vector<char> &reply);
int rtnl_talk_suppress_rtnl_errmsg(netlink_handle *rth, nlmsghdr *n, nlmsghdr *answer,
                                   size_t maxlen);

// The text of an extended acknowledgement (NLMSGERR_ATTR_MSG) in an NLMSG_ERROR message
// at least as long as its nlmsgerr, or empty when there is none or it is damaged.
std::string_view ext_ack_message(const nlmsghdr *h);

int rtnl_listen_all_nsid(netlink_handle *rth);
int rtnl_listen(netlink_handle *rth, rtnl_listen_filter_t handler, void *jarg);
int rtnl_from_file(FILE *rtnl, rtnl_listen_filter_t handler, void *jarg);
