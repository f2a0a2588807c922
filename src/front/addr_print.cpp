// Numeric address printers: addresses are always printed as numbers, never resolved.
#include "front/utils.h"

#include <arpa/inet.h>
#include <sys/socket.h>

namespace {

constexpr const char *unknown_address = "???";

} // namespace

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
    case AF_PACKET:
        return ll_addr_n2a(static_cast<const unsigned char *>(addr), len, 0xffff, buf, buflen);
    }
    return unknown_address;
}

const char *rt_addr_n2a(int af, int len, const void *addr) {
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
