// "zn addrlabel": the kernel's IPv6 address-label table.
#pragma once

#include <linux/netlink.h>

int do_znaddrlabel(int argc, char **argv);
// Dump and monitor callback (arg: the output stream): prints one label entry, ignores
// other messages; -1 for a message too short for its header.
int print_addrlabel(const sockaddr_nl *who, nlmsghdr *n, void *arg);
