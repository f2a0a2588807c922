/*
 * Builds netlink messages and attribute areas inside uint64_t vectors, so the start of the buffer
 * is aligned for header casts. nl_builder starts with an nlmsghdr and after each append sets
 * nlmsg_len to the bytes used; nest hands back an offset that nest_end later patches with the
 * nest's length. rta_area appends attributes the same way without a header, and saved_stream joins
 * a magic word and padded messages into a temporary file.
 */
#include "support/nlmsg.h"

#include "support/run.h"

#include <cstring>
#include <stdexcept>

namespace {

size_t align4(size_t n) {
    // Rounds up to a multiple of 4: align4(5) is 8, align4(8) stays 8.
    return (n + 3) & ~size_t(3);
}

// Appends len bytes at the aligned end of a word buffer, zero-padded; returns where.
size_t append(std::vector<uint64_t> &words, size_t &used, const void *bytes, size_t len) {
    size_t off = align4(used);
    size_t end = off + align4(len);
    if (words.size() * 8 < end)
        words.resize((end + 7) / 8, 0);
    char *base = (char *)words.data();
    // Zeroing from used rather than off also clears the previous item's padding: with used 5 and
    // len 2, off is 8, end is 12, bytes 5 to 11 are cleared, two bytes go to 8 and used becomes
    // 10.
    memset(base + used, 0, end - used);
    if (len)
        memcpy(base + off, bytes, len);
    used = off + len;
    return off;
}

size_t append_attr(std::vector<uint64_t> &words, size_t &used, uint16_t type, const void *value,
                   size_t len) {
    // RTA_LENGTH adds the 4-byte rtattr header, so the value may be at most 65531 bytes.
    if (RTA_LENGTH(len) > 0xffff)
        throw std::length_error("attribute longer than its length field");
    rtattr head{(unsigned short)RTA_LENGTH(len), type};
    size_t off = append(words, used, &head, sizeof(head));
    append(words, used, value, len);
    return off;
}

} // namespace

nl_builder::nl_builder(uint16_t type, uint16_t flags, uint32_t seq, uint32_t pid) {
    nlmsghdr h{};
    h.nlmsg_type = type;
    h.nlmsg_flags = flags;
    h.nlmsg_seq = seq;
    h.nlmsg_pid = pid;
    raw(&h, sizeof(h));
}

void nl_builder::sync_len() {
    // nlmsg_len counts no padding after the last item; padded() adds that tail only when the bytes
    // are taken out.
    hdr()->nlmsg_len = (uint32_t)used;
}

nl_builder &nl_builder::raw(const void *bytes, size_t len) {
    append(words, used, bytes, len);
    sync_len();
    return *this;
}

nl_builder &nl_builder::attr(uint16_t type, const void *value, size_t len) {
    append_attr(words, used, type, value, len);
    sync_len();
    return *this;
}

nl_builder &nl_builder::attr_strz(uint16_t type, std::string_view s) {
    std::string z(s);
    return attr(type, z.c_str(), z.size() + 1);
}

size_t nl_builder::nest(uint16_t type) {
    size_t off = append_attr(words, used, type, nullptr, 0);
    sync_len();
    return off;
}

nl_builder &nl_builder::nest_end(size_t offset) {
    // The nest covers its last member's padding, so the message must count it too.
    used = align4(used);
    size_t len = used - offset;
    if (len > 0xffff)
        throw std::length_error("nest longer than its length field");
    // The offset must be one nest returned on this same builder, or a header that is not an
    // attribute gets overwritten.
    at<rtattr>(offset)->rta_len = (unsigned short)len;
    sync_len();
    return *this;
}

nl_builder &nl_builder::set_len(uint32_t len) {
    hdr()->nlmsg_len = len;
    return *this;
}

std::string nl_builder::bytes() const {
    return std::string(data(), used);
}

std::string nl_builder::padded() const {
    std::string b = bytes();
    b.resize(align4(b.size()), '\0');
    return b;
}

rta_area &rta_area::attr(uint16_t type, const void *value, size_t len) {
    append_attr(words, used, type, value, len);
    return *this;
}

rta_area &rta_area::raw(const void *bytes, size_t len) {
    append(words, used, bytes, len);
    return *this;
}

saved_stream::saved_stream(uint32_t magic) {
    // The magic is stored in host byte order, ahead of every message.
    data.append((const char *)&magic, sizeof(magic));
}

saved_stream &saved_stream::add(const nl_builder &m) {
    data += m.padded();
    return *this;
}

saved_stream &saved_stream::add_raw(std::string_view b) {
    data += b;
    return *this;
}

std::string saved_stream::write() const {
    return write_temp_file(data, ".nlstream");
}

file_ptr saved_stream::open() const {
    return file_ptr(fopen(write().c_str(), "rb"));
}
