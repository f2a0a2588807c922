// The objects "rule" and "mrule": listing, flushing, saving, changing and restoring
// policy-routing rules.
#pragma once

#include <cstdint>
#include <linux/netlink.h>

#include "netlink/netlink.h"

// Saved rule stream: this 32-bit value in host byte order, then dumped rule messages.
inline constexpr uint32_t ZNRULE_DUMP_MAGIC = 0x71706986;

int do_znrule(int argc, char **argv);
// Multicast routing rules: the same commands in the IPv4 or IPv6 multicast family.
int do_multirule(int argc, char **argv);

// action 0 lists, 1 flushes, 2 saves. 0; -1 (message printed) for words after flush
// or save or an unusable standard output; 1 when the dump fails.
int znrule_list_flush_or_save(int argc, char **argv, int action);
// Adds (RTM_NEWRULE) or deletes (RTM_DELRULE) one rule. 0; -1 for a deletion without
// words; -22 for l3mdev with a table; -2 when the kernel refused.
int znrule_modify(int cmd, int argc, char **argv);
// Reads a saved stream from standard input and adds (restore) or prints (showdump) its
// rules. The result gives the exit status the front end computes: 0, 1 (status 255)
// for a terminal or a wrong magic, else the negated failure of the stream.
int znrule_restore();
int znrule_showdump();

// Dump callbacks: write a message to standard output, delete one rule over a
// connection of its own. Replay callback: add one saved rule.
int save_rule(const sockaddr_nl *who, nlmsghdr *n, void *arg);
int flush_rule(const sockaddr_nl *who, nlmsghdr *n, void *arg);
int znrule_restore_handler(const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n, void *arg);

// Prints the usage text and exits with status 255.
[[noreturn]] void znrule_usage();
