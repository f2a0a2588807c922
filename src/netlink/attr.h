// Netlink attributes: encoders with room checks, nests, decoders and bounded readers.
#pragma once

#include <cstdint>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <string_view>

// Pointer to the aligned end of a message, where the next attribute goes.
#define NLMSG_TAIL(nmsg) ((struct rtattr *)(((char *)(nmsg)) + NLMSG_ALIGN((nmsg)->nlmsg_len)))

int addattr(nlmsghdr *n, int maxlen, int type);
int addattr8(nlmsghdr *n, int maxlen, int type, uint8_t data);
int addattr16(nlmsghdr *n, int maxlen, int type, uint16_t data);
int addattr32(nlmsghdr *n, int maxlen, int type, uint32_t data);
int addattr64(nlmsghdr *n, int maxlen, int type, uint64_t data);
int addattr_l(nlmsghdr *n, int maxlen, int type, const void *data, int alen);
int addattrstrz(nlmsghdr *n, int maxlen, int type, const char *str);
int addraw_l(nlmsghdr *n, int maxlen, const void *data, int len);

// Null when the nest does not fit; addattr_nest_end(n, nullptr) is a failing no-op.
rtattr *addattr_nest(nlmsghdr *n, int maxlen, int type);
int addattr_nest_end(nlmsghdr *n, rtattr *nest);

int rta_addattr8(rtattr *rta, int maxlen, int type, uint8_t data);
int rta_addattr16(rtattr *rta, int maxlen, int type, uint16_t data);
int rta_addattr32(rtattr *rta, int maxlen, int type, uint32_t data);
int rta_addattr64(rtattr *rta, int maxlen, int type, uint64_t data);
int rta_addattr_l(rtattr *rta, int maxlen, int type, const void *data, int alen);
rtattr *rta_nest(rtattr *rta, int maxlen, int type);
int rta_nest_end(rtattr *rta, rtattr *nest);

// A failed encoder marks the process-wide request as overflowed; the transport
// refuses to send a request built while that mark was set and clears it.
extern bool nl_request_overflow;

int parse_rtattr(rtattr *tb[], int max, rtattr *rta, int len);
int parse_rtattr_flags(rtattr *tb[], int max, rtattr *rta, int len, unsigned short flags);
rtattr *parse_rtattr_one(int type, rtattr *rta, int len);
inline int parse_rtattr_nested(rtattr *tb[], int max, rtattr *rta)
{
    return parse_rtattr(tb, max, (rtattr *)RTA_DATA(rta), (int)RTA_PAYLOAD(rta));
}

// Bounded readers: a value is read only when the payload holds it; otherwise 0.
uint8_t rta_getattr_u8(const rtattr *rta);
uint16_t rta_getattr_u16(const rtattr *rta);
uint32_t rta_getattr_u32(const rtattr *rta);
uint64_t rta_getattr_u64(const rtattr *rta);
int32_t rta_getattr_s32(const rtattr *rta);
uint16_t rta_getattr_be16(const rtattr *rta);
uint32_t rta_getattr_be32(const rtattr *rta);
// Text bounded by the attribute, up to its first zero byte.
std::string_view rta_getattr_sv(const rtattr *rta);
// The same text zero-terminated: the payload itself when it carries its terminator,
// else a copy in a small rotating static buffer (valid for the next few calls).
const char *rta_getattr_str(const rtattr *rta);
