// Attribute encoders (bounded by the caller's buffer) and decoders that never read
// past the area they are given.
#include "netlink/attr.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

// Set by every encoder here when a bound is hit; nothing in this file resets it.
bool nl_request_overflow = false;

namespace {

// Length fields are 16-bit; anything longer cannot be represented.
constexpr int max_attr_len = 0xffff;

rtattr *rta_tail(rtattr *rta) {
    // Where the next nested attribute of rta begins, after rta's padded length.
    return (rtattr *)((char *)rta + RTA_ALIGN(rta->rta_len));
}

int payload_len(const rtattr *rta) {
    // Clamped to 0 when the length field is smaller than a header, so the size is never negative.
    return rta->rta_len >= RTA_LENGTH(0) ? rta->rta_len - (int)RTA_LENGTH(0) : 0;
}

// Yields a zero value for a null attribute or a payload shorter than T. memcpy avoids an unaligned
// read.
template <typename T> T read_value(const rtattr *rta) {
    T v{};
    if (rta && payload_len(rta) >= (int)sizeof(T))
        memcpy(&v, RTA_DATA(rta), sizeof(T));
    return v;
}

void print_deficit(const rtattr *rta, int len) {
    // Only report the length field when it lies inside the area.
    int rta_len = 0;
    if (len >= (int)sizeof(rta->rta_len)) {
        unsigned short l;
        memcpy(&l, &rta->rta_len, sizeof(l));
        rta_len = l;
    }
    // len is the number of bytes left unparsed after the last well-formed attribute.
    fprintf(stderr, "!!!Deficit %d, rta_len=%d\n", len, rta_len);
}

// Steps to the next attribute without letting the remaining length go negative
// when the last attribute's padding is missing.
rtattr *next_attr(rtattr *rta, int &len) {
    // For example, with len 6 and rta_len 6 the aligned length is 8, so the step is 6 and len
    // becomes 0 rather than -2.
    int step = std::min<int>(RTA_ALIGN(rta->rta_len), len);
    len -= step;
    return (rtattr *)((char *)rta + step);
}

bool attr_ok(const rtattr *rta, int len) {
    // The header must fit in what remains, and the attribute must claim at least its header and no
    // more than what remains.
    return len >= (int)sizeof(rtattr) && rta->rta_len >= sizeof(rtattr) && rta->rta_len <= len;
}

} // namespace

int addattr_l(nlmsghdr *n, int maxlen, int type, const void *data, int alen) {
    // The attribute's own length must fit its 16-bit field, and the padded message must stay
    // within maxlen. For example, an ndmsg request with nlmsg_len 28 and a 4-byte address needs 28
    // + 8 = 36 bytes.
    if (alen < 0 || RTA_LENGTH(alen) > max_attr_len ||
        (long)NLMSG_ALIGN(n->nlmsg_len) + (long)RTA_ALIGN(RTA_LENGTH(alen)) > maxlen) {
        fprintf(stderr, "addattr_l ERROR: message exceeded bound of %d\n", maxlen);
        nl_request_overflow = true;
        return -1;
    }
    int len = RTA_LENGTH(alen);
    rtattr *rta = NLMSG_TAIL(n);
    rta->rta_type = type;
    rta->rta_len = len;
    // A zero-length append skips the copy, so data may be null, as addattr and addattr_nest pass.
    if (alen)
        memcpy(RTA_DATA(rta), data, alen);
    // The message length is kept padded, so the next attribute starts aligned.
    n->nlmsg_len = NLMSG_ALIGN(n->nlmsg_len) + RTA_ALIGN(len);
    return 0;
}

int addattr(nlmsghdr *n, int maxlen, int type) {
    return addattr_l(n, maxlen, type, nullptr, 0);
}

int addattr8(nlmsghdr *n, int maxlen, int type, uint8_t data) {
    return addattr_l(n, maxlen, type, &data, sizeof(data));
}

int addattr16(nlmsghdr *n, int maxlen, int type, uint16_t data) {
    return addattr_l(n, maxlen, type, &data, sizeof(data));
}

int addattr32(nlmsghdr *n, int maxlen, int type, uint32_t data) {
    return addattr_l(n, maxlen, type, &data, sizeof(data));
}

int addattr64(nlmsghdr *n, int maxlen, int type, uint64_t data) {
    return addattr_l(n, maxlen, type, &data, sizeof(data));
}

int addattrstrz(nlmsghdr *n, int maxlen, int type, const char *str) {
    // Counts the terminating NUL, and the length is checked before narrowing it to int.
    size_t len = strlen(str) + 1;
    if (len > (size_t)max_attr_len) {
        fprintf(stderr, "addattr_l ERROR: message exceeded bound of %d\n", maxlen);
        nl_request_overflow = true;
        return -1;
    }
    return addattr_l(n, maxlen, type, str, (int)len);
}

int addraw_l(nlmsghdr *n, int maxlen, const void *data, int len) {
    if (len < 0 || (long)NLMSG_ALIGN(n->nlmsg_len) + NLMSG_ALIGN((long)len) > maxlen) {
        fprintf(stderr, "addraw_l ERROR: message exceeded bound of %d\n", maxlen);
        nl_request_overflow = true;
        return -1;
    }
    char *tail = (char *)NLMSG_TAIL(n);
    memcpy(tail, data, len);
    // Pads the raw data with zeros up to the next alignment boundary.
    memset(tail + len, 0, NLMSG_ALIGN(len) - len);
    n->nlmsg_len = NLMSG_ALIGN(n->nlmsg_len) + NLMSG_ALIGN(len);
    return 0;
}

rtattr *addattr_nest(nlmsghdr *n, int maxlen, int type) {
    // The nest starts at the current tail as an empty attribute. After adding its children, the
    // caller must call addattr_nest_end to set its length.
    rtattr *nest = NLMSG_TAIL(n);
    if (addattr_l(n, maxlen, type, nullptr, 0) < 0)
        return nullptr;
    return nest;
}

int addattr_nest_end(nlmsghdr *n, rtattr *nest) {
    if (!nest)
        return -1;
    // The distance from the nest to the tail covers its header and every attribute appended since.
    long len = (char *)NLMSG_TAIL(n) - (char *)nest;
    if (len > max_attr_len) {
        fprintf(stderr, "addattr_nest_end ERROR: nest of %ld bytes is longer than %d\n", len,
                max_attr_len);
        nl_request_overflow = true;
        return -1;
    }
    nest->rta_len = (unsigned short)len;
    return n->nlmsg_len;
}

namespace {

int rta_add(rtattr *rta, int maxlen, int type, const void *data, int alen, const char *who) {
    if (alen < 0 || RTA_LENGTH(alen) > max_attr_len ||
        (long)RTA_ALIGN(rta->rta_len) + (long)RTA_ALIGN(RTA_LENGTH(alen)) >
            std::min(maxlen, 0xfffc)) {
        fprintf(stderr, "%s: Error! max allowed bound %d exceeded\n", who, maxlen);
        nl_request_overflow = true;
        return -1;
    }
    int len = RTA_LENGTH(alen);
    rtattr *sub = rta_tail(rta);
    sub->rta_type = type;
    sub->rta_len = len;
    if (alen)
        memcpy(RTA_DATA(sub), data, alen);
    // The parent grows by the padded size of the new entry.
    rta->rta_len = RTA_ALIGN(rta->rta_len) + RTA_ALIGN(len);
    return 0;
}

} // namespace

int rta_addattr_l(rtattr *rta, int maxlen, int type, const void *data, int alen) {
    return rta_add(rta, maxlen, type, data, alen, "rta_addattr_l");
}

int rta_addattr8(rtattr *rta, int maxlen, int type, uint8_t data) {
    return rta_add(rta, maxlen, type, &data, sizeof(data), "rta_addattr_l");
}

int rta_addattr16(rtattr *rta, int maxlen, int type, uint16_t data) {
    return rta_add(rta, maxlen, type, &data, sizeof(data), "rta_addattr_l");
}

int rta_addattr32(rtattr *rta, int maxlen, int type, uint32_t data) {
    return rta_add(rta, maxlen, type, &data, sizeof(data), "rta_addattr32");
}

int rta_addattr64(rtattr *rta, int maxlen, int type, uint64_t data) {
    return rta_add(rta, maxlen, type, &data, sizeof(data), "rta_addattr_l");
}

rtattr *rta_nest(rtattr *rta, int maxlen, int type) {
    // As with addattr_nest, the nest's length stays at a bare header until rta_nest_end is called.
    rtattr *nest = rta_tail(rta);
    if (rta_addattr_l(rta, maxlen, type, nullptr, 0) < 0)
        return nullptr;
    return nest;
}

int rta_nest_end(rtattr *rta, rtattr *nest) {
    if (!nest)
        return -1;
    // The parent is capped below 65536 bytes, so the nest always fits its field.
    nest->rta_len = (unsigned short)((char *)rta_tail(rta) - (char *)nest);
    return rta->rta_len;
}

int parse_rtattr_flags(rtattr *tb[], int max, rtattr *rta, int len, unsigned short flags) {
    // tb must have max + 1 slots. The flag bits are masked off each type, types above max are
    // ignored, and for a repeated type the first occurrence wins.
    std::fill(tb, tb + max + 1, nullptr);
    while (attr_ok(rta, len)) {
        unsigned short type = rta->rta_type & ~flags;
        if (type <= max && !tb[type])
            tb[type] = rta;
        rta = next_attr(rta, len);
    }
    // Trailing bytes are reported, but parsing still returns 0.
    if (len)
        print_deficit(rta, len);
    return 0;
}

int parse_rtattr(rtattr *tb[], int max, rtattr *rta, int len) {
    return parse_rtattr_flags(tb, max, rta, len, 0);
}

// Compares the raw type without masking and returns the first match, or null.
rtattr *parse_rtattr_one(int type, rtattr *rta, int len) {
    while (attr_ok(rta, len)) {
        if (rta->rta_type == type)
            return rta;
        rta = next_attr(rta, len);
    }
    if (len)
        print_deficit(rta, len);
    return nullptr;
}

uint8_t rta_getattr_u8(const rtattr *rta) {
    return read_value<uint8_t>(rta);
}

uint16_t rta_getattr_u16(const rtattr *rta) {
    return read_value<uint16_t>(rta);
}

uint32_t rta_getattr_u32(const rtattr *rta) {
    return read_value<uint32_t>(rta);
}

uint64_t rta_getattr_u64(const rtattr *rta) {
    return read_value<uint64_t>(rta);
}

int32_t rta_getattr_s32(const rtattr *rta) {
    return read_value<int32_t>(rta);
}

uint16_t rta_getattr_be16(const rtattr *rta) {
    // The value is stored in network byte order, so it is converted to host order.
    return ntohs(read_value<uint16_t>(rta));
}

uint32_t rta_getattr_be32(const rtattr *rta) {
    return ntohl(read_value<uint32_t>(rta));
}

std::string_view rta_getattr_sv(const rtattr *rta) {
    if (!rta)
        return {};
    const char *data = (const char *)RTA_DATA(rta);
    // The view ends at the first NUL or at the payload end, whichever comes first.
    return {data, strnlen(data, payload_len(rta))};
}

// Returns a pointer into the attribute when it already holds a NUL. Otherwise it returns a
// terminated copy kept in a ring of eight strings, which stays valid until eight more such copies
// have been made.
const char *rta_getattr_str(const rtattr *rta) {
    if (!rta)
        return "";
    const char *data = (const char *)RTA_DATA(rta);
    int len = payload_len(rta);
    if (memchr(data, 0, len))
        return data;
    // No terminator inside the attribute: hand out a terminated copy instead.
    static std::array<std::string, 8> copies;
    static size_t next;
    std::string &s = copies[next++ % copies.size()];
    s.assign(data, len);
    return s.c_str();
}
