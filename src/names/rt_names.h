// Symbolic names of numeric kernel identifiers: routing protocols, scopes, realms,
// tables, DS fields, device groups, route types, hardware types and link-layer
// protocols. Six tables take extra names from files under CONFDIR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr const char *CONFDIR = "/etc/corvane";

// Number to name: a table string (valid for the process lifetime) or buf holding the
// number in the table's fallback format. Callers pass 64-byte buffers.
const char *rtnl_rtprot_n2a(uint32_t id, char *buf, int len);
const char *rtnl_rtscope_n2a(uint32_t id, char *buf, int len);
const char *rtnl_rtrealm_n2a(uint32_t id, char *buf, int len);
const char *rtnl_rttable_n2a(uint32_t id, char *buf, int len);
const char *rtnl_dsfield_n2a(uint32_t id, char *buf, int len);
const char *rtnl_group_n2a(int id, char *buf, int len);
const char *rtnl_rtntype_n2a(int id, char *buf, int len);
const char *ll_type_n2a(uint32_t type, char *buf, int len);
// id is in network byte order.
const char *ll_proto_n2a(uint16_t id, char *buf, int len);

// Name (or number) to number: 0 with *id written, or -1 with *id untouched.
int rtnl_rtprot_a2n(uint32_t *id, const char *arg);
int rtnl_rtscope_a2n(uint32_t *id, const char *arg);
int rtnl_rtrealm_a2n(uint32_t *id, const char *arg);
int rtnl_rttable_a2n(uint32_t *id, const char *arg);
int rtnl_dsfield_a2n(uint32_t *id, const char *arg);
int rtnl_group_a2n(int *id, const char *arg);
int rtnl_rtntype_a2n(uint32_t *id, const char *arg);
// *id is written in network byte order.
int ll_proto_a2n(uint16_t *id, const char *arg);
// FROM/TO or TO as (FROM << 16) | TO, else a raw 32-bit number. arg is split in place
// while parsing and restored before returning; *realms is set to 0 first.
int get_rt_realms_or_raw(uint32_t *realms, char *arg);

// One entry of a hashed table (routing tables, device groups): bucket = id & 0xff.
struct name_hash_entry {
    name_hash_entry *next;
    const char *name;
    uint32_t id;
};

// File readers, used by the loaders above and exposed for their tests.
// Next entry of a name file: 1 (id and name set), 0 at end of file, -1 for a bad line
// (name then holds the line from its first non-blank character). A number that does not
// fit in 32 bits gives id -1, which every table ignores.
int fread_id_name(FILE *fp, int *id, char *name, size_t name_len);
// Reads one file into an indexed table of size slots / a hashed table of size buckets.
// A missing file is silently ignored; a bad line stops the file with a message.
void rtnl_tab_initialize(const char *file, const char **tab, int size);
void rtnl_hash_initialize(const char *file, name_hash_entry **hash, int size);
