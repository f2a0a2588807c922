// Generic-netlink objects: their handlers are reached through the object table; the
// printers and family ids are here for the listings' own tests and the fuzz targets.
#pragma once

#include <cstdio>
#include <linux/netlink.h>

// Family ids, -1 until resolved.
extern int tcpm_genl_family;
extern int seg6_genl_family;
extern int l2tp_genl_family;
extern int ila_genl_family;
extern int macsec_genl_family;

// One TCP metrics cache entry (TCP_METRICS_CMD_GET). arg is the output stream.
int tcpm_print_msg(const sockaddr_nl *who, nlmsghdr *n, void *arg);
// Resets the listing filter to "everything, any family".
void tcpm_reset_filter();

// One segment-routing answer (an HMAC key or the tunnel source).
int seg6_print_msg(const sockaddr_nl *who, nlmsghdr *n, void *arg);

// One L2TP tunnel or session; arg is null (a fresh parameter record is used).
int l2tp_print_tunnel_msg(const sockaddr_nl *who, nlmsghdr *n, void *arg);
int l2tp_print_session_msg(const sockaddr_nl *who, nlmsghdr *n, void *arg);

// One ILA mapping line; arg is the output stream.
int print_ila_mapping(const sockaddr_nl *who, nlmsghdr *n, void *arg);

// One MACsec device (MACSEC_CMD_GET_TXSC); arg points to the interface index asked for
// (0: every device).
int macsec_print_msg(const sockaddr_nl *who, nlmsghdr *n, void *arg);

// Reads an HMAC secret: without echo from a terminal (after a prompt on it), else one
// line from the stream. At most cap - 1 bytes, zero-terminated, newline removed.
// Returns the secret's length, or -1 when it cannot be read or is too long.
int seg6_read_secret(FILE *in, char *buf, int cap);
