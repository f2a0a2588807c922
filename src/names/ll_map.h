// Interface cache: the kernel's links by index and by name, filled from a link dump
// and from link messages passing through listings and monitors.
#pragma once

#include <cstdint>

#include "netlink/netlink.h"

// djb2 over the bytes of a NUL-terminated text (bytes taken as signed char).
uint32_t namehash(const char *str);

// Dump/listen callback: absorbs RTM_NEWLINK and RTM_DELLINK, ignores other messages.
// Returns 0, or -1 for a link message too short for its header.
int ll_remember_index(const sockaddr_nl *who, nlmsghdr *n, void *arg);

// Fills the cache once per process from a full link dump; exits with status 1 when
// the dump cannot be sent or fails.
int ll_init_map(netlink_handle *rth);

// Name of an interface: "*" for index 0, the cached name, the kernel's name, or
// "if<index>". buf must hold IFNAMSIZ (16) bytes and is written only when the name is
// not cached. The result is read-only and valid until the cache changes.
const char *ll_idx_n2a(uint32_t idx, char *buf);
// The same with a static buffer that the next call may overwrite.
const char *ll_index_to_name(uint32_t idx);
// Cached ARPHRD_* type, or -1 (index 0 or uncached).
int ll_index_to_type(uint32_t idx);
// Cached IFF_* flags; 0 for index 0, 0xFFFFFFFF for an uncached index.
uint32_t ll_index_to_flags(uint32_t idx);
// Index of a named interface from the cache, then the kernel, then the "if<N>" form;
// 0 when none is found.
uint32_t ll_name_to_index(const char *name);
