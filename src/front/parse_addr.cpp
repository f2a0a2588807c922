// The address and prefix grammar, prefix matching and interface-name checks.
#include "front/front.h"
#include "front/utils.h"
#include "front/utils_internal.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <string>
#include <sys/socket.h>

// Gives the bit width of an address of the family, which get_prefix_1 uses as the longest allowed
// prefix. Any other family gives 0, so for it only "/0" passes.
int af_bit_len(int af) {
    switch (af) {
    case AF_INET:
        return 32;
    case AF_IPX:
        return 80;
    case AF_INET6:
        return 128;
    case AF_DECnet:
        return 16;
    case AF_MPLS:
        return 20;
    }
    return 0;
}

namespace zn_parse {

// Takes one to four components joined by '.', each read with base 0 ("0x0a" is 10, "010" is 8) and
// at most 255. Bytes are kept in text order, so the result is in network order. Components not
// given stay zero, so "10.1" is 10.1.0.0. An empty component or a trailing '.' fails.
bool parse_ipv4(const char *text, uint32_t &addr_be) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    const char *p = text;
    for (int i = 0; i < 4; i++) {
        unsigned long long v;
        const char *end;
        if (!convert_unsigned(p, 0, v, end) || v > 255)
            return false;
        bytes[i] = static_cast<uint8_t>(v);
        if (*end == '\0') {
            memcpy(&addr_be, bytes, 4);
            return true;
        }
        if (*end != '.')
            return false;
        p = end + 1;
    }
    return false; // something follows the fourth component
}

} // namespace zn_parse

namespace {

bool is_any_keyword(const char *arg) {
    return strcmp(arg, "default") == 0 || strcmp(arg, "all") == 0 || strcmp(arg, "any") == 0;
}

// Counts the stack's bytes up to and including the first entry with the bottom-of-stack bit, so
// two labels give 8. The result is 4 when none of the 64 entries has the bit.
int mpls_stack_len(const net_prefix &p) {
    for (int i = 0; i < 64; i++)
        if (ntohl(p.data[i]) & (1u << 8)) // bottom of stack
            return 4 * (i + 1);
    return 4;
}

} // namespace

// Cases are tried in this order: the keywords default/all/any, then AF_PACKET text, then any text
// with ':' as IPv6, then MPLS, and last IPv4. A keyword gives an all-zero address of the requested
// family, with byte_len 16 for IPv6 and 4 otherwise. On failure, addr may already hold a family.
int get_addr_1(net_prefix *addr, const char *arg, int family) {
    memset(addr, 0, sizeof(*addr));
    if (arg == nullptr)
        return -1;

    if (is_any_keyword(arg)) {
        if (family == AF_DECnet || family == AF_MPLS)
            return -1;
        addr->family = static_cast<uint16_t>(family);
        addr->byte_len = family == AF_INET6 ? 16 : 4;
        addr->bit_len = -1;
        return 0;
    }

    if (family == AF_PACKET) {
        const int len = ll_addr_a2n(reinterpret_cast<char *>(addr->data), sizeof(addr->data), arg);
        if (len < 0)
            return -1;
        addr->family = AF_PACKET;
        addr->byte_len = static_cast<uint16_t>(len);
        addr->bit_len = static_cast<int16_t>(len * 8);
        return 0;
    }

    if (strchr(arg, ':')) {
        addr->family = AF_INET6;
        if (family != AF_UNSPEC && family != AF_INET6)
            return -1;
        if (inet_pton(AF_INET6, arg, addr->data) <= 0)
            return -1;
        addr->byte_len = 16;
        addr->bit_len = -1;
        return 0;
    }

    if (family == AF_MPLS) {
        addr->family = AF_MPLS;
        if (mpls_pton(AF_MPLS, arg, addr->data, sizeof(addr->data)) <= 0)
            return -1;
        addr->byte_len = static_cast<uint16_t>(mpls_stack_len(*addr));
        addr->bit_len = 20;
        return 0;
    }

    addr->family = AF_INET;
    if (family != AF_UNSPEC && family != AF_INET)
        return -1;
    if (!zn_parse::parse_ipv4(arg, addr->data[0]))
        return -1;
    addr->byte_len = 4;
    addr->bit_len = -1;
    return 0;
}

int get_prefix_1(net_prefix *dst, const char *arg, int family) {
    memset(dst, 0, sizeof(*dst));
    if (arg == nullptr)
        return -1;

    // A keyword leaves bit_len at 0 from the clearing and NET_PREFIX_LEN_GIVEN unset, which makes
    // it a zero-length prefix of the given family.
    if (is_any_keyword(arg)) {
        if (family == AF_DECnet || family == AF_MPLS)
            return -1;
        dst->family = static_cast<uint16_t>(family);
        return 0;
    }

    const char *slash = strchr(arg, '/');
    // The address part is parsed from a copy: the caller's text is never written.
    const std::string address = slash ? std::string(arg, slash) : std::string(arg);
    if (get_addr_1(dst, address.c_str(), family))
        return -1;
    // A prefix without '/' covers the whole address, so bit_len becomes the family's full width,
    // for example 32 for IPv4.
    dst->bit_len = static_cast<int16_t>(af_bit_len(dst->family));
    if (!slash)
        return 0;

    const char *rest = slash + 1;
    unsigned plen;
    if (get_unsigned(&plen, rest, 0) != 0) {
        net_prefix mask;
        if (get_addr_1(&mask, rest, AF_INET))
            return -1;
        const uint32_t m = ntohl(mask.data[0]);
        // Only contiguous masks: the bits below the lowest one bit must all be set.
        if (~m & (0u - m))
            return -1;
        plen = static_cast<unsigned>(__builtin_popcount(m));
    }
    if (plen > static_cast<unsigned>(dst->bit_len))
        return -1;
    dst->flags |= NET_PREFIX_LEN_GIVEN;
    dst->bit_len = static_cast<int16_t>(plen);
    return 0;
}

int get_addr(net_prefix *dst, const char *arg, int family) {
    if (get_addr_1(dst, arg, family)) {
        fprintf(stderr, "Error: %s address is expected rather than \"%s\".\n",
                family_name_verbose(family), arg ? arg : "");
        exit(1);
    }
    return 0;
}

int get_prefix(net_prefix *dst, const char *arg, int family) {
    if (family == AF_PACKET) {
        fprintf(stderr,
                "Error: \"%s\" may be inet prefix, but it is not allowed in this context.\n",
                arg ? arg : "");
        exit(1);
    }
    if (get_prefix_1(dst, arg, family)) {
        fprintf(stderr, "Error: %s prefix is expected rather than \"%s\".\n",
                family_name_verbose(family), arg ? arg : "");
        exit(1);
    }
    return 0;
}

uint32_t get_addr32(const char *arg) {
    net_prefix addr;
    if (get_addr_1(&addr, arg, AF_INET)) {
        fprintf(stderr, "Error: an IP address is expected rather than \"%s\"\n", arg ? arg : "");
        exit(1);
    }
    return addr.data[0];
}

// Returns inet_pton's result: 1 on success and 0 for bad text. Unlike parse_ipv4, the IPv4 form
// here takes only four decimal components.
int inet_get_addr(const char *src, uint32_t *dst, struct in6_addr *dst6) {
    if (strchr(src, ':'))
        return inet_pton(AF_INET6, src, dst6);
    return inet_pton(AF_INET, src, dst);
}

// Compares the first bits bits of two addresses. It returns 0 when they agree, -1 when a whole
// 32-bit word differs, and 1 when only the leading bits of the next word do. With bits = 20, only
// data[0] is compared, under the mask htonl(0xfffff000).
int inet_addr_match(const net_prefix *a, const net_prefix *b, int bits) {
    // A plain address carries bit_len -1, and data holds 2048 bits: stay inside it.
    if (bits <= 0)
        return 0;
    if (bits > static_cast<int>(sizeof(a->data) * 8))
        bits = sizeof(a->data) * 8;
    const int words = bits / 32;
    const int rest = bits % 32;
    if (words && memcmp(a->data, b->data, static_cast<size_t>(words) * 4))
        return -1;
    if (rest) {
        const uint32_t mask = htonl(~0u << (32 - rest));
        if ((a->data[words] ^ b->data[words]) & mask)
            return 1;
    }
    return 0;
}

// Multicast routes reported under RTNL_FAMILY_IPMR or RTNL_FAMILY_IP6MR map to AF_INET or
// AF_INET6. Every other route keeps its family.
int get_real_family(int rtm_type, int rtm_family) {
    if (rtm_type != RTN_MULTICAST)
        return rtm_family;
    if (rtm_family == RTNL_FAMILY_IPMR)
        return AF_INET;
    if (rtm_family == RTNL_FAMILY_IP6MR)
        return AF_INET6;
    return rtm_family;
}

// Refuses null, empty names, names of IFNAMSIZ characters or more (no room for the terminator),
// and any '/' or whitespace. strnlen keeps the length check within IFNAMSIZ bytes.
int check_ifname(const char *name) {
    if (name == nullptr || *name == '\0')
        return -1;
    if (strnlen(name, IFNAMSIZ) >= IFNAMSIZ)
        return -1;
    for (const char *p = name; *p; p++)
        if (*p == '/' || isspace(static_cast<unsigned char>(*p)))
            return -1;
    return 0;
}

// dst must hold IFNAMSIZ bytes. Since check_ifname keeps the name shorter than that, dst is always
// terminated after the zero fill.
int get_ifname(char *dst, const char *name) {
    if (check_ifname(name))
        return -1;
    memset(dst, 0, IFNAMSIZ);
    memcpy(dst, name, strlen(name));
    return 0;
}
