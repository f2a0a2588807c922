// "address save | restore | showdump": the saved address stream (a 32-bit magic in
// host byte order, then the RTM_NEWADDR messages of a dump, each whole).
#pragma once

#include <cstdint>
#include <linux/netlink.h>

#include "netlink/netlink.h"

inline constexpr uint32_t ZNADDR_DUMP_MAGIC = 0x47361222;

// Writes the stream of every address of preferred_family to standard output (the
// selectors are already read). 0, or -1 after printing why.
int znaddr_save();
// Reads a stream from standard input and adds its addresses (restore) or prints them
// as a listing would (showdump). 0; 1 for a terminal or a wrong magic; otherwise the
// negative result of the failing message (message printed).
int znaddr_restore();
int znaddr_showdump();

// Dump callback: writes one message to file descriptor 1. 0, or a negative errno.
int save_nlmsg(const sockaddr_nl *who, nlmsghdr *n, void *arg);
// Replay callbacks of the stream reader.
int show_handler(const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n, void *arg);
int restore_handler(const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n, void *arg);
