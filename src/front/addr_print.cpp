// Numeric address printers: addresses are always printed as numbers, never resolved.
#include "front/utils.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <sys/socket.h>

namespace {

// Returned as a string literal, which callers must not write, for anything that cannot be printed.
constexpr const char *unknown_address = "???";

} // namespace

// Reads each 4-byte entry big-endian and prints its top 20 bits, the label, joined by "/": bytes
// 00 01 41 FF give label 20 and, with bit 0x100 set, end the stack.
const char *mpls_ntop(const void *addr, int len, char *buf, int buflen) {
    const auto *bytes = static_cast<const unsigned char *>(addr);
    int used = 0;
    buf[0] = '\0';
    // Whole label entries only, up to the bottom of the stack.
    for (int off = 0; off + 4 <= len; off += 4) {
        uint32_t entry = ((uint32_t)bytes[off] << 24) | ((uint32_t)bytes[off + 1] << 16) |
                         ((uint32_t)bytes[off + 2] << 8) | bytes[off + 3];
        int n = snprintf(buf + used, static_cast<size_t>(buflen - used), off ? "/%u" : "%u",
                         entry >> 12);
        if (n < 0 || n >= buflen - used)
            return unknown_address;
        used += n;
        if (entry & 0x100)
            break;
    }
    return used ? buf : unknown_address;
}

const char *rt_addr_n2a_r(int af, int len, const void *addr, char *buf, int buflen) {
    if (addr == nullptr || buf == nullptr || buflen <= 0)
        return unknown_address;
    switch (af) {
    case AF_INET:
    case AF_INET6:
        // A short address from the kernel or a file is never read past its end.
        if (len < (af == AF_INET ? 4 : 16))
            return unknown_address;
        if (!inet_ntop(af, addr, buf, static_cast<socklen_t>(buflen)))
            return unknown_address;
        return buf;
    case AF_MPLS:
        return mpls_ntop(addr, len, buf, buflen);
    case AF_PACKET:
        return ll_addr_n2a(static_cast<const unsigned char *>(addr), len, 0xffff, buf, buflen);
    }
    return unknown_address;
}

const char *rt_addr_n2a(int af, int len, const void *addr) {
    // One buffer shared by every call, so each result is overwritten by the next call.
    static char buf[256];
    return rt_addr_n2a_r(af, len, addr, buf, sizeof(buf));
}

const char *format_host_r(int af, int len, const void *addr, char *buf, int buflen) {
    return rt_addr_n2a_r(af, len, addr, buf, buflen);
}

const char *format_host(int af, int len, const void *addr) {
    static char buf[256];
    return format_host_r(af, len, addr, buf, sizeof(buf));
}
