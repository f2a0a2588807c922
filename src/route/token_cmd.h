// The object "token": IPv6 interface identifier tokens of links.
#pragma once

#include <cstdio>
#include <linux/netlink.h>

int do_zntoken(int argc, char **argv);
int zntoken_list(int argc, char **argv);
// Sets the token of "dev" (the all-zero token when del is set). 0; -1 (message
// printed) when the token or the device is missing; -2 when the kernel refused.
int zntoken_set(int argc, char **argv, bool del);

struct token_print_ctx {
    FILE *fp;
    int ifindex; // 0: every link
};
// Dump callback over IPv6 link messages (arg is a token_print_ctx): one line per link
// with a token. 0 printed or skipped; -1 for a message that is no IPv6 link or lacks
// the token, which ends the dump.
int print_token(const sockaddr_nl *who, nlmsghdr *n, void *arg);
