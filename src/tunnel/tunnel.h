// The object "tunnel": IP tunnels through the kernel's tunnel ioctls, for IPv4 and IPv6,
// and the ioctl helpers both share.
#pragma once

// libc's socket headers before the kernel's, so the two agree on the shared structures.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <linux/if_tunnel.h>
#include <linux/ip6_tunnel.h>
#include <linux/sockios.h>

int do_zntunnel(int argc, char **argv);
int do_zn6tunnel(int argc, char **argv);

// Tunnel ioctls on a datagram socket of preferred_family, addressed to a device by name.
// Each prints its failure and returns the ioctl's result (0 or -1). A name that does not
// fit the kernel's interface names is refused before any ioctl.
int tnl_get_ioctl(const char *basedev, void *p);
int tnl_add_ioctl(int cmd, const char *basedev, const char *name, void *p);
int tnl_del_ioctl(const char *basedev, const char *name, void *p);
// skiperr: an errno that fails silently (0: none).
int tnl_gen_ioctl(int cmd, const char *name, void *p, int skiperr);
int tnl_prl_ioctl(int cmd, const char *name, void *p);
int tnl_6rd_ioctl(int cmd, const char *name, void *p);
int tnl_ioctl_get_6rd(const char *name, void *p); // silent on EINVAL

// A GRE key in network byte order from a dotted quad or a number; ends the process on a
// bad one.
uint32_t tnl_parse_key(const char *name, const char *key);
const char *tnl_strproto(uint8_t proto);

// The counters after the ":" of a "/proc/net/dev" line. Returns how many of the 16 were
// read (stopping at the first word that is no number).
int tnl_parse_dev_stats(const char *text, uint64_t counters[16]);
// The statistics block of a tunnel from that text; nothing when fewer than 15 counters
// are there.
void tnl_print_stats(FILE *fp, const char *text);

// One line of "/proc/net/dev": the interface name before the first ":" (at most
// IFNAMSIZ - 1 bytes, copied into name) and where the counters start. Returns -1 for a
// line that does not hold one.
int tnl_split_dev_line(const char *line, char name[16], const char **stats);
// Calls fn for every interface line of "/proc/net/dev" (the two header lines skipped,
// malformed lines skipped). Returns -1 when the file cannot be opened or read (printed),
// or the first negative result of fn, else 0.
int tnl_for_each_dev(int (*fn)(const char *name, const char *stats, void *arg), void *arg);

// One member of a tunnel record: in JSON through the output context under key, in plain
// text fmt applied to the value on fp. A null key prints text only.
void tnl_out_str(FILE *fp, const char *key, const char *fmt, const char *value);
void tnl_out_uint(FILE *fp, const char *key, const char *fmt, unsigned value);
// The GRE options of a record: notes on lines of their own in text, "gre_flags" in JSON.
void tnl_print_gre_flags(FILE *fp, uint16_t i_flags, uint16_t o_flags);
// The key or the input and output keys, when set.
void tnl_print_keys(FILE *fp, uint16_t i_flags, uint16_t o_flags, uint32_t i_key, uint32_t o_key);

// What the IPv4 printer shows beside the parameters, fetched by the caller: the
// potential-router list of an ISATAP tunnel (entries 1..15 of the array, the first is
// the query) and the 6rd parameters of a SIT tunnel.
struct tnl_print_extras {
    bool have_prl;
    ip_tunnel_prl prl[16];
    bool have_6rd;
    ip_tunnel_6rd ip6rd;
};

// The IPv4 words of add/change/delete/show (cmd: SIOCADDTUNNEL, SIOCCHGTUNNEL,
// SIOCDELTUNNEL, SIOCGETTUNNEL) into p. Returns 0 or -1; bad words end the process.
int zntunnel_parse_args(int argc, char **argv, int cmd, ip_tunnel_parm *p);
// One IPv4 tunnel, without the final newline.
void zntunnel_print(FILE *fp, const ip_tunnel_parm *p, const tnl_print_extras *x);
// Base device of an IPv4 tunnel kind, or null when the protocol names none.
const char *zntunnel_base(const ip_tunnel_parm *p);

// The IPv6 words into p (add, change and delete start from the defaults).
int zn6tunnel_parse_args(int argc, char **argv, int cmd, ip6_tnl_parm2 *p);
void zn6tunnel_print(FILE *fp, const ip6_tnl_parm2 *p);
const char *zn6tunnel_base(const ip6_tnl_parm2 *p);
