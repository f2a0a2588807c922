// Argument grammars (numbers, addresses, prefixes, notations) and numeric printers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

inline constexpr uint16_t NET_PREFIX_LEN_GIVEN = 0x1;

// A parsed address or prefix; always fully cleared before parsing.
struct net_prefix {
    uint16_t flags;
    uint16_t byte_len;
    int16_t bit_len; // -1: a plain address
    uint16_t family;
    uint32_t data[64]; // network byte order
};

int af_bit_len(int af);

extern int __corvane_user_hz_internal;
int __get_user_hz();
inline int get_user_hz() {
    if (__corvane_user_hz_internal == 0)
        __corvane_user_hz_internal = __get_user_hz();
    return __corvane_user_hz_internal;
}

// Strict whole-word number parsers: 0 on success, -1 on failure, output written only on success.
int get_integer(int *val, const char *arg, int base);
int get_s32(int32_t *val, const char *arg, int base);
int get_unsigned(unsigned *val, const char *arg, int base);
int get_u32(uint32_t *val, const char *arg, int base);
int get_u16(uint16_t *val, const char *arg, int base);
int get_u8(uint8_t *val, const char *arg, int base);
int get_u64(uint64_t *val, const char *arg, int base);
int get_be64(uint64_t *val, const char *arg, int base);
int get_be32(uint32_t *val, const char *arg, int base);
int get_be16(uint16_t *val, const char *arg, int base);
// Milliseconds from "N", "N.F" with an optional s/sec/secs/ms/msec/msecs unit; raw = 1 when
// no unit was given. A result that does not fit 32 bits, or a negative one, fails.
int get_time_rtt(uint32_t *val, const char *arg, int *raw);

// Address and prefix grammar.
int get_addr_1(net_prefix *dst, const char *arg, int family);
int get_prefix_1(net_prefix *dst, const char *arg, int family);
int get_addr(net_prefix *dst, const char *arg, int family);   // exits with status 1 on failure
int get_prefix(net_prefix *dst, const char *arg, int family); // exits with status 1 on failure
uint32_t get_addr32(const char *arg);                         // exits with status 1 on failure
int inet_get_addr(const char *src, uint32_t *dst, struct in6_addr *dst6);
int inet_addr_match(const net_prefix *a, const net_prefix *b, int bits);
int get_real_family(int rtm_type, int rtm_family);

// Interface names.
int check_ifname(const char *name);
int get_ifname(char *dst /* 16 bytes */, const char *name);

// Other notations.
// Bytes stored, or -1; more groups than len fail rather than being cut.
int ll_addr_a2n(char *lladdr, int len, const char *arg);
const char *ll_addr_n2a(const unsigned char *addr, int alen, int type, char *buf, int blen);
int mpls_pton(int af, const char *src, void *addr, size_t alen);
int get_addr64(uint64_t *ap, const char *cp);
int addr64_n2a(uint64_t addr, char *buff, size_t len);
int get_guid(uint64_t *guid, const char *arg);
// buf, or null; more digits than blen bytes hold fail rather than being cut.
uint8_t *hexstring_a2n(const char *str, uint8_t *buf, int blen, unsigned int *len);
char *hexstring_n2a(const uint8_t *str, int len, char *buf, int blen);
int hex2mem(const char *buf, uint8_t *mem, int count);

// Numeric address printers. An unknown family, an IPv4/IPv6 address shorter than its family's,
// or a buffer too small for the whole IPv4/IPv6 text gives "???".
// An MPLS label stack as "L1/L2/...", up to the bottom-of-stack entry.
const char *mpls_ntop(const void *addr, int len, char *buf, int buflen);
const char *rt_addr_n2a_r(int af, int len, const void *addr, char *buf, int buflen);
const char *rt_addr_n2a(int af, int len, const void *addr);
const char *format_host_r(int af, int len, const void *addr, char *buf, int buflen);
const char *format_host(int af, int len, const void *addr);
