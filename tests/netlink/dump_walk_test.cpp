// The dump receiver's walk over datagrams built in the test: the ends a dump can have,
// interrupted dumps, replies to older requests and cut datagrams. The handle reads from
// one end of a datagram socket pair; an unnamed sender leaves the sender address
// cleared, as the kernel's would be.
#include "netlink/netlink.h"
#include "support/nlmsg.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The handle's own port and sequence. Replies that carry another port, or a sequence other than
// dump_seq, are treated as belonging to other requests.
constexpr uint32_t our_port = 4242;
constexpr uint32_t dump_seq = 77;

// Replies default to NLM_F_MULTI with our sequence and port. RTM_NEWADDR gets an empty ifaddrmsg
// so it has a body.
nl_builder reply(uint16_t type, uint16_t flags = NLM_F_MULTI, uint32_t seq = dump_seq,
                 uint32_t port = our_port) {
    nl_builder m(type, flags, seq, port);
    if (type == RTM_NEWADDR)
        m.payload(ifaddrmsg{});
    return m;
}

// The int payload is the dump's result, and a negative errno means failure.
nl_builder done(int result) {
    return reply(NLMSG_DONE).raw(&result, sizeof(result));
}

// The error reply has flags 0, and its echoed request header is zeroed.
nl_builder error(int err) {
    nlmsgerr e{};
    e.error = err;
    return reply(NLMSG_ERROR, 0).payload(e);
}

struct walk_result {
    int ret;
    int err;
    std::string stderr_text;
    int delivered;
};

// arg points at an int that counts the messages handed to the callback.
int count(const sockaddr_nl *, nlmsghdr *, void *arg) {
    ++*(int *)arg;
    return 0;
}

class DumpWalk : public ::testing::Test {
protected:
    void SetUp() override {
        // A datagram socket pair keeps message boundaries, so each queue call becomes one datagram
        // for one receive.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
        h.fd = fds[0];
        h.local.nl_family = AF_NETLINK;
        h.local.nl_pid = our_port;
        h.proto = NETLINK_ROUTE;
        // seq and dump are both dump_seq, so replies with that sequence match the dump in
        // progress.
        h.seq = h.dump = dump_seq;
    }
    void TearDown() override {
        close(fds[0]);
        close(fds[1]);
    }

    // The padded messages are joined into a single datagram.
    void queue(const std::vector<nl_builder> &msgs) {
        std::string d;
        for (const auto &m : msgs)
            d += m.padded();
        queue_raw(d);
    }
    void queue_raw(const std::string &d) {
        ASSERT_EQ(send(fds[1], d.data(), d.size(), 0), (ssize_t)d.size()) << strerror(errno);
    }

    walk_result walk(uint16_t nc_flags = 0) {
        walk_result r{};
        CaptureStderr();
        // errno is cleared first so a leftover value is not read as the walk's error.
        errno = 0;
        r.ret = rtnl_dump_filter_nc(&h, count, &r.delivered, nc_flags);
        r.err = errno;
        r.stderr_text = GetCapturedStderr();
        return r;
    }

    int fds[2] = {-1, -1};
    netlink_handle h;
};

TEST_F(DumpWalk, EndsOfADump) {
    struct end_case {
        const char *name;
        nl_builder last;
        int handle_flags;
        int ret, err;
        const char *message;
    };
    const end_case cases[] = {
        {"done", done(0), 0, 0, 0, ""},
        {"no such object", done(-ENOENT), 0, -1, ENOENT, ""},
        {"not supported", done(-EOPNOTSUPP), 0, -1, EOPNOTSUPP, ""},
        {"too small", done(-EMSGSIZE), 0, -1, EMSGSIZE, "Error: Buffer too small for object.\n"},
        {"refused", done(-EPERM), 0, -1, EPERM, "RTNETLINK answers: Operation not permitted\n"},
        {"done without its result", reply(NLMSG_DONE), 0, -1, 0, "DONE truncated\n"},
        {"error", error(-EPERM), 0, -1, EPERM, "RTNETLINK answers: Operation not permitted\n"},
        {"quiet error", error(-EPERM), HANDLE_SUPPRESS_ERRORS, -1, EPERM, ""},
        {"error without its header", reply(NLMSG_ERROR, 0).raw("abcd", 4), HANDLE_SUPPRESS_ERRORS,
         -1, 0, "ERROR truncated\n"},
    };
    // h.flags is set per case because the fixture is shared across cases. In every case the two
    // RTM_NEWADDR messages before the end are delivered, even when the end reports failure.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        h.flags = c.handle_flags;
        queue({reply(RTM_NEWADDR), reply(RTM_NEWADDR), c.last});
        walk_result r = walk();
        EXPECT_EQ(r.ret, c.ret);
        // A zero err means the case does not check errno, as with the truncated ends.
        if (c.err) {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(r.stderr_text, c.message);
        EXPECT_EQ(r.delivered, 2);
    }
}

TEST_F(DumpWalk, RepliesOfOtherRequestsAreSkipped) {
    // The end of an older dump, with an error that is not ours.
    const int eperm = -EPERM;
    // The first datagram holds an older dump and its -EPERM end. Both are skipped silently.
    queue({reply(RTM_NEWADDR, NLM_F_MULTI, dump_seq - 1),
           reply(NLMSG_DONE, NLM_F_MULTI, dump_seq - 1).raw(&eperm, sizeof(eperm))});
    // The first message has our sequence but another port and is skipped. Only the second one is
    // delivered.
    queue({reply(RTM_NEWADDR, NLM_F_MULTI, dump_seq, our_port + 1), reply(RTM_NEWADDR)});
    // A DONE with a later sequence is skipped, so only done(0) ends the walk.
    queue({reply(NLMSG_DONE, 0, dump_seq + 1), done(0)});
    walk_result r = walk();
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_EQ(r.delivered, 1);
}

TEST_F(DumpWalk, InterruptedDumpDeliversEverythingThenWarns) {
    // The flagged message arrives mid-dump. The walk still delivers all three messages and returns
    // 0. The warning comes only when nc_flags leaves NLM_F_DUMP_INTR set.
    for (uint16_t clear : {0, NLM_F_DUMP_INTR}) {
        SCOPED_TRACE(clear);
        queue({reply(RTM_NEWADDR), reply(RTM_NEWADDR, NLM_F_MULTI | NLM_F_DUMP_INTR)});
        queue({reply(RTM_NEWADDR), done(0)});
        walk_result r = walk(clear);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.delivered, 3);
        // A caller that clears the flag never hears of the interruption.
        EXPECT_EQ(r.stderr_text, clear ? "" : "Dump was interrupted and may be inconsistent.\n");
    }
}

TEST_F(DumpWalk, DatagramLargerThanTheFirstBufferArrivesWhole) {
    // More than 32768 bytes in one datagram: nothing is cut, every message is delivered.
    nl_builder big = reply(RTM_NEWLINK);
    big.raw(std::string(40000, '\0').data(), 40000);
    queue({big, reply(RTM_NEWADDR)});
    queue({reply(RTM_NEWADDR), done(0)});
    walk_result r = walk();
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_EQ(r.delivered, 3);
}

// With copy_stream set, each datagram is written to the stream, padded, and the callback is never
// called.
TEST_F(DumpWalk, CopyStreamTakesDatagramsInsteadOfTheCallbacks) {
    FILE *copy = tmpfile();
    ASSERT_NE(copy, nullptr);
    h.copy_stream = copy;
    nl_builder odd = reply(RTM_NEWADDR).raw("x", 1); // 29 bytes: padded to 32 in the copy
    queue({reply(RTM_NEWADDR), odd});
    queue({done(0)});
    walk_result r = walk();
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.delivered, 0);

    std::string expected = reply(RTM_NEWADDR).padded() + odd.padded() + done(0).padded();
    // Eight spare bytes are read, so anything written beyond the expected bytes shows up as a
    // mismatch.
    std::string got(expected.size() + 8, '\0');
    rewind(copy);
    got.resize(fread(got.data(), 1, got.size(), copy));
    EXPECT_EQ(got, expected);
    fclose(copy);
}

// Three bytes left after a whole message make the process exit with code 1. EXPECT_EXIT runs the
// walk in a child process.
TEST_F(DumpWalk, LeftoverBytesEndTheProcess) {
    queue_raw(reply(RTM_NEWADDR).padded() + "xyz");
    int delivered = 0;
    EXPECT_EXIT(rtnl_dump_filter_nc(&h, count, &delivered, 0), testing::ExitedWithCode(1),
                "^!!!Remnant of size 3\n$");
}

} // namespace
