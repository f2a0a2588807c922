// Replay of saved message streams: clean ends, cut streams, malformed lengths and
// callbacks that stop the replay.
#include "netlink/netlink.h"
#include "support/nlmsg.h"

#include <cstring>
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <string>
#include <unistd.h>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Collects what `record` sees. `ctrl_was_null` and `from_kernel` start true and are ANDed on each
// message, so a single contrary message leaves them false. `stop_at` of -1 never matches an index,
// so by default every callback returns 0.
struct replay_log {
    std::vector<uint16_t> types;
    std::vector<uint32_t> lens;
    int stop_at = -1; // index of the message whose callback returns stop_with
    int stop_with = -1;
    bool ctrl_was_null = true;
    bool from_kernel = true;
};

// The callback handed to `rtnl_from_file`. After the push, the current message's index is size
// minus one, so `stop_at` = 1 makes the second message return `stop_with`.
int record(const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n, void *arg) {
    auto *log = (replay_log *)arg;
    log->types.push_back(n->nlmsg_type);
    log->lens.push_back(n->nlmsg_len);
    log->ctrl_was_null = log->ctrl_was_null && ctrl == nullptr;
    log->from_kernel = log->from_kernel && who->nl_family == AF_NETLINK && who->nl_pid == 0;
    if ((int)log->types.size() - 1 == log->stop_at)
        return log->stop_with;
    return 0;
}

// Total length 40: 16-byte header, 8-byte `ifaddrmsg`, and two u32 attributes of 4 + 4 bytes each.
nl_builder addr_msg(uint32_t addr) {
    ifaddrmsg ifa{};
    ifa.ifa_family = AF_INET;
    ifa.ifa_prefixlen = 8;
    ifa.ifa_index = 1;
    nl_builder m(RTM_NEWADDR, NLM_F_MULTI, 7, 0);
    m.payload(ifa).attr_u32(IFA_LOCAL, addr).attr_u32(IFA_ADDRESS, addr);
    return m;
}

struct replay_result {
    int ret;
    std::string err;
    replay_log log;
};

// `log` is copied in so a caller's preset `stop_at`/`stop_with` reach the callback. Stderr is
// captured only around the replay itself.
replay_result replay(const saved_stream &s, replay_log log = {}) {
    file_ptr f = s.open();
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(f);
    replay_result r{};
    r.log = log;
    CaptureStderr();
    r.ret = rtnl_from_file(f.get(), record, &r.log);
    r.err = GetCapturedStderr();
    return r;
}

} // namespace

TEST(SavedStream, EndsCleanlyAfterTheLastMessage) {
    saved_stream s;
    // The link message is 16 header bytes plus a 16-byte `ifinfomsg`, giving the 32 checked below.
    s.add(addr_msg(0x0100007f)).add(nl_builder(RTM_NEWLINK).payload(ifinfomsg{}));
    auto r = replay(s);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.log.types, (std::vector<uint16_t>{RTM_NEWADDR, RTM_NEWLINK}));
    EXPECT_EQ(r.log.lens, (std::vector<uint32_t>{40, 32}));
    EXPECT_TRUE(r.log.ctrl_was_null);
    EXPECT_TRUE(r.log.from_kernel);
}

TEST(SavedStream, EmptyStreamIsAnEmptyReplay) {
    auto r = replay(saved_stream{});
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.log.types.empty());
}

TEST(SavedStream, LastMessageWithoutItsPaddingStillCounts) {
    nl_builder odd(RTM_NEWLINK);
    // 16 + 5 = 21 bytes, three short of the 24 that alignment would pad to. The reader must accept
    // the stream ending without that padding.
    odd.raw("abcde", 5); // length 21, the stream ends right after it
    saved_stream s;
    s.add(addr_msg(1)).add_raw(odd.bytes());
    auto r = replay(s);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.log.lens, (std::vector<uint32_t>{40, 21}));
}

TEST(SavedStream, CutStreamsAreTruncatedMessages) {
    // The padded second message is 40 bytes; each case below keeps only its first `keep` bytes.
    const std::string whole = addr_msg(2).padded();
    struct cut_case {
        const char *name;
        size_t keep; // bytes of the second message kept
    };
    // 10 stops inside the 16-byte header, 16 at its end, 30 inside the payload and 39 one byte
    // before the full 40.
    const cut_case cases[] = {
        {"inside the header", 10},
        {"right after the header", 16},
        {"inside the payload", 30},
        {"one byte short", 39},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        saved_stream s;
        s.add(addr_msg(1)).add_raw(whole.substr(0, c.keep));
        auto r = replay(s);
        EXPECT_EQ(r.ret, -1);
        EXPECT_EQ(r.err, "rtnl-from_file: truncated message\n");
        EXPECT_EQ(r.log.types.size(), 1u); // the whole first message was delivered
    }
}

// Position 56 is the 40-byte first message plus the 16-byte header just read. Lengths under the
// header size or above 16384 are refused, and the field is printed signed, so 0xffffffff shows as
// -1.
TEST(SavedStream, MalformedLengthsNameTheirPosition) {
    struct len_case {
        uint32_t len;
        const char *message; // the bad header follows one 40-byte message
    };
    const len_case cases[] = {
        {15, "!!!malformed message: len=15 @56\n"},
        {0, "!!!malformed message: len=0 @56\n"},
        {16385, "!!!malformed message: len=16385 @56\n"},
        {0xffffffffu, "!!!malformed message: len=-1 @56\n"},
        {0x80000000u, "!!!malformed message: len=-2147483648 @56\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        nl_builder bad(RTM_NEWADDR);
        // The 32 payload bytes stay in the stream, but `set_len` overwrites `nlmsg_len` with the
        // case's value.
        bad.raw(std::string(32, 'x').data(), 32).set_len(c.len);
        saved_stream s;
        s.add(addr_msg(1)).add_raw(bad.bytes());
        auto r = replay(s);
        EXPECT_EQ(r.ret, -1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.log.types.size(), 1u);
    }
}

TEST(SavedStream, LargestMessageFits) {
    nl_builder big(RTM_NEWLINK);
    // 16368 payload bytes plus the 16-byte header make exactly 16384, the upper bound; 16385 is
    // refused above.
    big.raw(std::string(16384 - 16, '\0').data(), 16384 - 16);
    saved_stream s;
    s.add(big).add(addr_msg(3));
    auto r = replay(s);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.log.lens, (std::vector<uint32_t>{16384, 40}));
}

TEST(SavedStream, NegativeCallbackStopsTheReplay) {
    saved_stream s;
    s.add(addr_msg(1)).add(addr_msg(2)).add(addr_msg(3));
    replay_log log;
    // The second callback returns -7. The replay hands that value back and never delivers the
    // third message.
    log.stop_at = 1;
    log.stop_with = -7;
    auto r = replay(s, log);
    EXPECT_EQ(r.ret, -7);
    EXPECT_EQ(r.log.types.size(), 2u);
}

TEST(SavedStream, PositionIsCountedOnPipesToo) {
    nl_builder bad(RTM_NEWADDR);
    bad.set_len(3);
    // The stream starts with this magic number, which `bytes()` and `open()` include and the
    // caller must read first.
    saved_stream s(0x47361222);
    s.add(addr_msg(1)).add(addr_msg(2)).add_raw(bad.bytes());

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const std::string &b = s.bytes();
    // The whole stream is written before reading, and the write end is closed so the reader sees
    // end of file after it.
    ASSERT_EQ(write(p[1], b.data(), b.size()), (ssize_t)b.size());
    close(p[1]);
    file_ptr f(fdopen(p[0], "r"));
    ASSERT_TRUE(f);
    uint32_t magic = 0;
    ASSERT_EQ(fread(&magic, sizeof(magic), 1, f.get()), 1u);
    EXPECT_EQ(magic, 0x47361222u);

    replay_log log;
    CaptureStderr();
    EXPECT_EQ(rtnl_from_file(f.get(), record, &log), -1);
    // A pipe has no position: it counts what this reader consumed, two messages and the
    // bad header.
    EXPECT_EQ(GetCapturedStderr(), "!!!malformed message: len=3 @96\n");
    EXPECT_EQ(log.types.size(), 2u);

    // From a file the position is the file's, magic included.
    file_ptr g = s.open();
    ASSERT_EQ(fread(&magic, sizeof(magic), 1, g.get()), 1u);
    CaptureStderr();
    // The same bad header is now at file offset 100, the 4-byte magic plus 96.
    EXPECT_EQ(rtnl_from_file(g.get(), record, &log), -1);
    EXPECT_EQ(GetCapturedStderr(), "!!!malformed message: len=3 @100\n");
}
