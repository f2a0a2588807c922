// Link-layer, MPLS, 64-bit locator and GUID notations, and hexadecimal strings.
#include "front/utils.h"
#include "front/utils_internal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <endian.h>
#include <linux/if_arp.h>
#include <string>
#include <sys/socket.h>

// There are two forms. Text holding a '.' anywhere is read as an IPv4 address into 4 bytes, in
// text order. Anything else is a list of hexadecimal groups split at ':', each from 0 to 255 and
// stored as one byte; "aa:b:0c" stores 0xaa, 0x0b, 0x0c and returns 3. A group with no digits, as
// in "aa::bb" or a trailing ':', fails conversion, and the whole address is refused.
int ll_addr_a2n(char *lladdr, int len, const char *arg) {
    if (arg == nullptr || len < 1)
        return -1;
    if (strchr(arg, '.')) {
        uint32_t addr;
        if (len < 4 || !zn_parse::parse_ipv4(arg, addr)) {
            fprintf(stderr, "\"%s\" is invalid lladdr.\n", arg);
            return -1;
        }
        memcpy(lladdr, &addr, 4);
        return 4;
    }

    int stored = 0;
    const char *group = arg;
    for (;;) {
        const char *colon = strchr(group, ':');
        const std::string text = colon ? std::string(group, colon) : std::string(group);
        // An address must never be cut short silently: more groups than room is an error,
        // told like any other bad address so that the caller's failure is not a silent one.
        if (stored == len) {
            fprintf(stderr, "\"%s\" is invalid lladdr.\n", arg);
            return -1;
        }
        unsigned long long v;
        const char *end;
        if (!zn_parse::convert_unsigned(text.c_str(), 16, v, end) || v > 255) {
            fprintf(stderr, "\"%s\" is invalid lladdr.\n", text.c_str());
            return -1;
        }
        lladdr[stored++] = static_cast<char>(v);
        if (!colon)
            return stored;
        group = colon + 1;
    }
}

// Always returns buf, left empty when nothing can be printed. A 4-byte address of an IPv4 tunnel
// type, or a 16-byte one of ARPHRD_TUNNEL6, is printed as an IP address. Every other address is
// printed as hex bytes.
const char *ll_addr_n2a(const unsigned char *addr, int alen, int type, char *buf, int blen) {
    if (buf == nullptr || blen <= 0)
        return buf;
    buf[0] = '\0';
    if (addr == nullptr || alen <= 0)
        return buf;
    if (alen == 4 && (type == ARPHRD_TUNNEL || type == ARPHRD_SIT || type == ARPHRD_IPGRE)) {
        if (!inet_ntop(AF_INET, addr, buf, static_cast<socklen_t>(blen)))
            buf[0] = '\0';
        return buf;
    }
    if (alen == 16 && type == ARPHRD_TUNNEL6) {
        if (!inet_ntop(AF_INET6, addr, buf, static_cast<socklen_t>(blen)))
            buf[0] = '\0';
        return buf;
    }
    // Whole bytes only: "xx" for the first, ":xx" for each next one, while it fits.
    int used = 0;
    for (int i = 0; i < alen; i++) {
        const int need = i == 0 ? 2 : 3;
        // The >= keeps one byte for the terminator. With blen 10 and six bytes, the loop writes
        // "aa:bb:cc" (8 characters) and stops when the fourth byte would need 11.
        if (used + need >= blen)
            break;
        snprintf(buf + used, static_cast<size_t>(blen - used), i == 0 ? "%02x" : ":%02x", addr[i]);
        used += need;
    }
    return buf;
}

// Returns -1 with errno set for any family but AF_MPLS, 0 for bad text or too many labels, and 1
// on success. Labels are split at '/', read with base 0, and must fit 20 bits. Each becomes a
// big-endian 32-bit entry with the label in the top 20 bits, and only the last entry gets the
// bottom-of-stack bit: "100/200" gives 0x00064000 and 0x000c8100.
int mpls_pton(int af, const char *src, void *addr, size_t alen) {
    if (af != AF_MPLS) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    if (src == nullptr)
        return 0;
    auto *out = static_cast<unsigned char *>(addr);
    const size_t room = alen / 4;
    size_t count = 0;
    const char *p = src;
    for (;;) {
        unsigned long long label;
        const char *end;
        if (!zn_parse::convert_unsigned(p, 0, label, end) || label > 0xfffff)
            return 0;
        if (*end != '/' && *end != '\0')
            return 0;
        if (count == room) {
            fputs("Error: too many labels.\n", stderr);
            return 0;
        }
        uint32_t entry = static_cast<uint32_t>(label) << 12;
        if (*end == '\0')
            entry |= 1u << 8; // bottom of stack
        entry = htonl(entry);
        memcpy(out + 4 * count, &entry, 4);
        count++;
        if (*end == '\0')
            return 1;
        p = end + 1;
    }
}

// Up to four hexadecimal groups, each at most 0xffff, fill the value from its top 16 bits down.
// Groups not given stay zero, so "1:2" is 0x0001000200000000. The value is stored big-endian, and
// *ap is written only on success.
int get_addr64(uint64_t *ap, const char *cp) {
    if (cp == nullptr)
        return -1;
    uint64_t value = 0;
    const char *p = cp;
    for (int i = 0; i < 4; i++) {
        unsigned long long group;
        const char *end;
        if (!zn_parse::convert_unsigned(p, 16, group, end) || group > 0xffff)
            return -1;
        value |= static_cast<uint64_t>(group) << (48 - 16 * i);
        if (*end == '\0') {
            *ap = htobe64(value);
            return 1;
        }
        if (*end != ':')
            return -1;
        p = end + 1;
    }
    return -1; // text after the fourth group
}

int addr64_n2a(uint64_t addr, char *buff, size_t len) {
    // "ffff:ffff:ffff:ffff" and its end.
    if (buff == nullptr || len < 20)
        return -1;
    const uint64_t v = be64toh(addr);
    // Each 16-bit group is printed without leading zeros, and the return value is snprintf's
    // character count.
    return snprintf(buff, len, "%x:%x:%x:%x", static_cast<unsigned>((v >> 48) & 0xffff),
                    static_cast<unsigned>((v >> 32) & 0xffff),
                    static_cast<unsigned>((v >> 16) & 0xffff), static_cast<unsigned>(v & 0xffff));
}

// Accepts only eight two-digit hex groups with ':' at every third position. The first group
// becomes the most significant byte, so "00:11:22:33:44:55:66:77" gives 0x0011223344556677 in host
// order. *guid is written only on success.
int get_guid(uint64_t *guid, const char *arg) {
    if (arg == nullptr || strlen(arg) != 23)
        return -1;
    for (int pos = 2; pos < 23; pos += 3)
        if (arg[pos] != ':')
            return -1;
    uint64_t value = 0;
    for (int i = 0; i < 8; i++) {
        // Each group is read from its own two characters, so a conversion stops at its ":".
        const char group[3] = {arg[3 * i], arg[3 * i + 1], '\0'};
        unsigned long long v;
        const char *end;
        if (!zn_parse::convert_unsigned(group, 16, v, end) || *end != '\0' || v > 255)
            return -1;
        value = (value << 8) | v;
    }
    *guid = value;
    return 0;
}

// Two hex digits make one byte, first digit high: "0aff" fills buf with 0x0a, 0xff and sets *len
// to 2. An odd length fails. A bad pair returns null after the earlier pairs are already in buf,
// and *len is set only on success.
uint8_t *hexstring_a2n(const char *str, uint8_t *buf, int blen, unsigned int *len) {
    if (str == nullptr)
        return nullptr;
    const size_t slen = strlen(str);
    if (slen % 2)
        return nullptr;
    // A key must never be cut short silently: more digits than room is an error.
    if (slen / 2 > static_cast<size_t>(blen < 0 ? 0 : blen))
        return nullptr;
    unsigned int count = 0;
    for (size_t i = 0; i < slen; i += 2) {
        const char pair[3] = {str[i], str[i + 1], '\0'};
        unsigned long long v;
        const char *end;
        if (!zn_parse::convert_unsigned(pair, 16, v, end) || *end != '\0' || v > 255)
            return nullptr;
        buf[count++] = static_cast<uint8_t>(v);
    }
    if (len)
        *len = count;
    return buf;
}

char *hexstring_n2a(const uint8_t *str, int len, char *buf, int blen) {
    if (buf == nullptr || blen <= 0)
        return buf;
    char *p = buf;
    *p = '\0';
    // Each byte needs two digits plus the terminator, so output stops at whole bytes; blen 5 holds
    // two bytes and the NUL.
    for (int i = 0; i < len && blen >= 3; i++) {
        snprintf(p, 3, "%02x", str[i]);
        p += 2;
        blen -= 2;
    }
    return buf;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Reads exactly 2*count digits, high digit first, into count bytes. On the first bad digit it
// returns -1, with earlier bytes already written. A count of 0 reads nothing and succeeds.
int hex2mem(const char *buf, uint8_t *mem, int count) {
    if (buf == nullptr || count < 0)
        return -1;
    // Digits are checked in order, so a short text stops at its end and is never read past.
    for (int i = 0; i < count; i++) {
        const int hi = hex_digit(buf[2 * i]);
        if (hi < 0)
            return -1;
        const int lo = hex_digit(buf[2 * i + 1]);
        if (lo < 0)
            return -1;
        mem[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return 0;
}
