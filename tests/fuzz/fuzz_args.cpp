// Argument grammars on arbitrary words. The first byte picks the grammar (and its
// family or base), the rest is the word.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <vector>
#include <algorithm>
#include <iterator>

#include "front/utils.h"
#include "support.h"

namespace {

// Indexed by the high nibble of the selector byte modulo the array size.
const int families[] = {AF_UNSPEC, AF_INET, AF_INET6, AF_PACKET, AF_MPLS, AF_DECnet, AF_BRIDGE};
// Indexed by bits 4 and 5 of the selector byte, which gives values 0 to 3.
const int bases[] = {0, 10, 16, 8};

// Calls abort, which the fuzzer reports as a crash, when byte_len exceeds data's storage or
// bit_len lies outside -1 to the bit width of data.
void check_prefix(const net_prefix &p) {
    if (p.byte_len > sizeof(p.data) || p.bit_len < -1 || p.bit_len > (int)sizeof(p.data) * 8)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    // The low four bits pick the case, and the high four supply the family, base, capacity or
    // room. For example 0x35 selects case 5 with family AF_PACKET and base 8.
    const unsigned sel = data[0];
    // The word as the parsers see it: a terminated copy, cut at any embedded zero.
    std::string word((const char *)data + 1, size - 1);
    char *arg = word.data();
    const int family = families[(sel >> 4) % std::size(families)];
    const int base = bases[(sel >> 4) & 3];

    switch (sel % 16) {
    // Every numeric parser runs on the same word; results are ignored, so only crashes or
    // sanitizer reports count.
    case 0: {
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        uint64_t u64;
        int i;
        int32_t s32;
        unsigned u;
        get_u8(&u8, arg, base);
        get_u16(&u16, arg, base);
        get_u32(&u32, arg, base);
        get_u64(&u64, arg, base);
        get_integer(&i, arg, base);
        get_s32(&s32, arg, base);
        get_unsigned(&u, arg, base);
        get_be16(&u16, arg, base);
        get_be32(&u32, arg, base);
        get_be64(&u64, arg, base);
        break;
    }
    case 1: {
        uint32_t v;
        int raw = -1;
        // On success, raw must be exactly 0 or 1.
        if (get_time_rtt(&v, arg, &raw) == 0 && raw != 0 && raw != 1)
            abort();
        break;
    }
    case 2: {
        net_prefix p;
        // Both printers receive whatever the parser stored, checked for bounds first; their output
        // is not compared.
        if (get_addr_1(&p, arg, family) == 0) {
            check_prefix(p);
            // What was parsed prints back.
            char buf[256];
            rt_addr_n2a_r(p.family, p.byte_len, p.data, buf, sizeof(buf));
            format_host_r(p.family, p.byte_len, p.data, buf, sizeof(buf));
        }
        break;
    }
    case 3: {
        net_prefix p, q;
        std::string before = word;
        // The parse must succeed again on the same word, and the two results are then matched over
        // p's bit length, with negative lengths clamped to 0.
        if (get_prefix_1(&p, arg, family) == 0) {
            check_prefix(p);
            if (get_prefix_1(&q, arg, family) != 0)
                abort();
            inet_addr_match(&p, &q, p.bit_len > 0 ? p.bit_len : 0);
        }
        // The word is handed back unchanged.
        if (strcmp(before.c_str(), arg) != 0)
            abort();
        break;
    }
    case 4: {
        char lladdr[32];
        // Capacities run from 1 to 16, all within lladdr's 32 bytes; the return must never exceed
        // the capacity.
        int cap = 1 + (int)(sel >> 4);
        int n = ll_addr_a2n(lladdr, cap, arg);
        if (n > cap)
            abort();
        if (n > 0) {
            char out[64];
            // The first print uses type 1 and a buffer of 1 to 64 bytes, which stays within out.
            // The second uses the unknown type 0xffff and the full buffer, and its result must
            // contain a terminator.
            ll_addr_n2a((const unsigned char *)lladdr, n, 1, out, 1 + (sel >> 2));
            ll_addr_n2a((const unsigned char *)lladdr, n, 0xffff, out, sizeof(out));
            if (!memchr(out, '\0', sizeof(out)))
                abort();
        }
        break;
    }
    case 5: {
        uint32_t labels[8];
        // The room is a multiple of 4 up to 32 bytes, which is the size of labels. For AF_MPLS
        // only 0 and 1 are allowed returns.
        size_t room = 4 * (1 + (sel >> 5));
        int r = mpls_pton(AF_MPLS, arg, labels, room);
        if (r != 0 && r != 1)
            abort();
        break;
    }
    case 6: {
        uint8_t bytes[16];
        unsigned len = 0;
        // Capacities of 1 to 16 fit bytes. The print buffer length of 1 to 32 fits out's 40 bytes.
        int cap = 1 + (int)(sel >> 4);
        if (hexstring_a2n(arg, bytes, cap, &len)) {
            if (len > (unsigned)cap)
                abort();
            char out[40];
            hexstring_n2a(bytes, (int)len, out, 1 + (sel >> 3));
        }
        break;
    }
    case 7: {
        uint64_t v;
        if (get_addr64(&v, arg) == 1) {
            char out[20];
            // The printed length must stay below the 20-byte buffer.
            if (addr64_n2a(v, out, sizeof(out)) >= (int)sizeof(out))
                abort();
        }
        uint64_t guid;
        get_guid(&guid, arg);
        break;
    }
    case 8: {
        uint8_t mem[16];
        // count runs from 0 to 15, which stays within mem's 16 bytes.
        int count = (int)(sel >> 4);
        // hex2mem reads 2 * count characters: only words that hold them.
        if (strlen(arg) >= (size_t)count * 2)
            hex2mem(arg, mem, count);
        break;
    }
    case 9: {
        char name[16];
        // check_ifname and get_ifname must agree, and an accepted name must fit name's 16 bytes
        // with a terminator.
        int checked = check_ifname(arg);
        if (get_ifname(name, arg) != checked)
            abort();
        if (checked == 0 && strnlen(name, sizeof(name)) >= sizeof(name))
            abort();
        break;
    }
    case 10: {
        uint32_t v4;
        in6_addr v6;
        inet_get_addr(arg, &v4, &v6);
        break;
    }
    // Handles selector values 11 to 15.
    default: {
        // Arbitrary bytes as an address of a given family and length to the printers; an
        // exact-size copy so that a read past the given length is seen.
        std::vector<char> bytes(word.begin(), word.end());
        char out[256];
        memset(out, 'x', sizeof(out));
        int af = families[(sel >> 4) % std::size(families)];
        // The length is capped at 256 bytes.
        int len = (int)std::min<size_t>(bytes.size(), 256);
        // The room runs from 1 to 128 bytes within out's 256. If out is returned, a terminator
        // must lie within that room.
        size_t room = 1 + (sel >> 1);
        const char *r = rt_addr_n2a_r(af, len, bytes.data(), out, (int)room);
        if (r == out && !memchr(out, '\0', room))
            abort();
        format_host_r(af, len, bytes.data(), out, sizeof(out));
        break;
    }
    }
    return 0;
}
