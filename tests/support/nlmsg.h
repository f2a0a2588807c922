// Builders of netlink messages and saved message streams for tests: printers and
// readers are fed bytes laid out exactly as the kernel or a save command would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One netlink message under construction. The header is kept up to date: its
// nlmsg_len always counts the bytes appended so far. Everything is appended at the
// aligned end, zero-padded, as the kernel lays it out. Offsets stay valid as the
// buffer grows; pointers from hdr()/at() do not.
struct nl_builder {
    explicit nl_builder(uint16_t type, uint16_t flags = 0, uint32_t seq = 0, uint32_t pid = 0);

    nlmsghdr *hdr() { return (nlmsghdr *)data(); }
    const nlmsghdr *hdr() const { return (const nlmsghdr *)data(); }
    char *data() { return (char *)words.data(); }
    const char *data() const { return (const char *)words.data(); }
    size_t size() const { return used; }
    template <typename T = void> T *at(size_t offset) { return (T *)(data() + offset); }

    // Fixed header of the message family (ifinfomsg, ifaddrmsg, rtmsg ...).
    template <typename T> nl_builder &payload(const T &v) { return raw(&v, sizeof(v)); }
    nl_builder &raw(const void *bytes, size_t len);

    nl_builder &attr(uint16_t type, const void *value = nullptr, size_t len = 0);
    nl_builder &attr_u8(uint16_t type, uint8_t v) { return attr(type, &v, sizeof(v)); }
    nl_builder &attr_u16(uint16_t type, uint16_t v) { return attr(type, &v, sizeof(v)); }
    nl_builder &attr_u32(uint16_t type, uint32_t v) { return attr(type, &v, sizeof(v)); }
    nl_builder &attr_u64(uint16_t type, uint64_t v) { return attr(type, &v, sizeof(v)); }
    // Text without terminator, and with it.
    nl_builder &attr_str(uint16_t type, std::string_view s) {
        return attr(type, s.data(), s.size());
    }
    nl_builder &attr_strz(uint16_t type, std::string_view s);

    // Opens a nested attribute and returns its offset for nest_end.
    size_t nest(uint16_t type);
    nl_builder &nest_end(size_t offset);

    // Overrides the header's length field (for malformed messages); later appends
    // set it back to the real size.
    nl_builder &set_len(uint32_t len);

    // The bytes appended, whatever length set_len made the header claim.
    std::string bytes() const;
    // The message padded to a multiple of 4, as it sits in a datagram or stream.
    std::string padded() const;

private:
    void sync_len();
    std::vector<uint64_t> words; // 8-byte storage keeps every header aligned
    size_t used = 0;
};

// Area of attributes built alone (for parsers that take an attribute area).
struct rta_area {
    std::vector<uint64_t> words;
    size_t used = 0;
    rta_area &attr(uint16_t type, const void *value = nullptr, size_t len = 0);
    rta_area &attr_u32(uint16_t type, uint32_t v) { return attr(type, &v, sizeof(v)); }
    // Raw bytes (for stray or malformed tails).
    rta_area &raw(const void *bytes, size_t len);
    rtattr *first() { return (rtattr *)words.data(); }
    int len() const { return (int)used; }
};

struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// A saved stream: an optional 32-bit magic in host byte order, then messages.
struct saved_stream {
    saved_stream() = default;
    explicit saved_stream(uint32_t magic);

    saved_stream &add(const nl_builder &m);    // the message padded to 4 bytes
    saved_stream &add_raw(std::string_view b); // bytes as they are (cut or malformed tails)

    const std::string &bytes() const { return data; }
    // Writes the stream to a temporary file (removed at exit) and returns its path.
    std::string write() const;
    // The stream opened for reading, positioned at its start.
    file_ptr open() const;

private:
    std::string data;
};
