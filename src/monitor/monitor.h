// "zn monitor": rtnetlink events as they arrive, or replayed from a saved stream.
#pragma once

#include <cstdio>
#include <linux/netlink.h>

#include "netlink/netlink.h"

// Every group the monitor listens to when no object is named.
inline constexpr unsigned MONITOR_DEFAULT_GROUPS = 0x1D8607F5;
// Type of the timestamp records a saved event stream may hold (seconds, microseconds).
inline constexpr uint16_t NLMSG_TSTAMP = 15;

// Each event starts with its label ("[ROUTE]").
extern int prefix_banner;

int do_znmonitor(int argc, char **argv);

// Listen and replay callback (arg: the output stream): prints one event through the
// printer of its type. 0; -1 for a route message shorter than its header or when the
// event could not be written.
int accept_msg(const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n, void *arg);

// Replays a saved stream from in to out through accept_msg: 0 at its end, -1 for a cut or
// damaged stream (after a message on stderr) or a failed write.
int znmonitor_replay(FILE *in, FILE *out);

// Whether writing an event failed (the reader went away, the disk is full).
bool znmonitor_output_failed();
