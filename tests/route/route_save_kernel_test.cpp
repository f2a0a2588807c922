// "route flush | save | restore | showdump" against the kernel: a flush of 100 000
// routes, the IPv4 cache flush, save -> flush -> restore round trips, and restores of
// damaged streams that must change nothing.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "route_support.h"

using namespace route_test;

namespace {

// The four bytes a save stream begins with; with_magic puts them in front of saved messages, and
// restore rejects any other value with a "Magic mismatch" error.
constexpr uint32_t route_magic = 0x45311224;

// Builds on the veth fixture, so v0 and v2 with their addresses exist before each test.
class RouteSaveKernel : public RouteVethKernel {
protected:
    // Table 100 with one route of each shape.
    void fill_table_100() {
        // One zn process adds all six routes, each in a different form: a gateway, a device with a
        // source, a blackhole, two weighted nexthops, metrics with a lock, and a metric with a
        // protocol. Later tests rely on a save of this table holding exactly six messages.
        zn_batch("route add 10.90.0.0/16 via 10.1.0.2 table 100\n"
                 "route add 10.91.0.0/16 dev v2 src 10.2.0.1 table 100\n"
                 "route add blackhole 10.92.0.0/16 table 100\n"
                 "route add 10.93.0.0/16 table 100 nexthop via 10.1.0.2 dev v0 weight 2 "
                 "nexthop via 10.2.0.2 dev v2\n"
                 "route add 10.94.0.0/16 via 10.2.0.2 mtu lock 1300 rtt 200ms table 100\n"
                 "route add 10.95.0.0/16 via 10.1.0.2 metric 12 proto static table 100\n");
    }
    // This listing serves as a before-and-after snapshot; zn_ok also fails the test on any output
    // to standard error.
    std::string table_100() { return zn_ok({"route", "show", "table", "100"}); }
    // The messages of a save of table 100, without the magic.
    std::string saved_messages() {
        run_result s = run_zn({"route", "save", "table", "100"});
        EXPECT_EQ(s.status, 0) << s.err;
        // The size check records a failure when the save wrote nothing past its magic; substr(4)
        // then drops the four magic bytes.
        EXPECT_GT(s.out.size(), 4u);
        return s.out.substr(4);
    }
    static std::string with_magic(uint32_t magic, const std::string &msgs) {
        // The magic goes in as its four in-memory bytes, in host byte order, ahead of msgs.
        return std::string((const char *)&magic, 4) + msgs;
    }
    // Offsets of the messages of a stream.
    static std::vector<size_t> offsets(const std::string &msgs) {
        std::vector<size_t> at;
        // Steps from header to header by nlmsg_len, rounded up by NLMSG_ALIGN to a multiple of
        // four. It stops once less than a whole header remains; memcpy reads each header from any
        // offset without an alignment requirement.
        for (size_t off = 0; off + sizeof(nlmsghdr) <= msgs.size();) {
            at.push_back(off);
            nlmsghdr h;
            memcpy(&h, msgs.data() + off, sizeof(h));
            off += NLMSG_ALIGN(h.nlmsg_len);
        }
        return at;
    }
};

TEST_F(RouteSaveKernel, FlushOfAHundredThousandRoutes) {
    std::string batch;
    batch.reserve(100000 * 48);
    for (int i = 0; i < 100000; i++)
        batch += "route add 10." + std::to_string(100 + i / 65536) + "." +
                 std::to_string((i / 256) % 256) + "." + std::to_string(i % 256) +
                 " dev v0 proto static\n";
    zn_batch(batch);
    // The 100002 rows are the 100000 host routes plus the connected routes of v0 and v2.
    ASSERT_EQ(proc_net_route().size(), 100002u);

    // -s makes the flush report its rounds; rfind(..., 0) == 0 tests that the output starts with
    // the round-one line.
    run_result r = run_zn({"-s", "route", "flush", "proto", "static"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("\n*** Round 1, deleting 100000 entries ***\n", 0), 0u)
        << r.out.substr(0, 200);
    EXPECT_TRUE(r.out.ends_with("*** Flush is complete after 1 round ***\n")) << r.out;
    std::vector<proc_route> left = proc_net_route();
    EXPECT_EQ(left.size(), 2u);
    EXPECT_EQ(zn_ok({"route", "show", "proto", "static"}), "");
    // The connected routes were not selected and stay.
    EXPECT_TRUE(find_proc_route(left, "10.1.0.0"));

    // A second flush finds nothing selected and says so, still with status 0.
    r = run_zn({"-s", "route", "flush", "proto", "static"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Nothing to flush.\n");
}

TEST_F(RouteSaveKernel, FlushErrorsAndTheCache) {
    // A flush with no selector is refused with status 1.
    run_result r = run_zn({"route", "flush"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\"zn route flush\" requires arguments.\n");

    r = run_zn({"-s", "route", "flush", "cache"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "*** IPv4 routing cache is flushed.\n");

    // Without the cache flush file the flush fails rather than reporting success.
    ASSERT_EQ(mount("tmpfs", "/proc/sys/net/ipv4/route", "tmpfs", 0, nullptr), 0)
        << strerror(errno);
    r = run_zn({"route", "flush", "cache"});
    umount2("/proc/sys/net/ipv4/route", MNT_DETACH);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open \"/proc/sys/net/ipv4/route/flush\": No such file or directory\n");
}

TEST_F(RouteSaveKernel, SaveFlushRestoreRoundTrip) {
    fill_table_100();
    // A main-table route: a save with no selector covers it, and the table-100 save does not.
    zn_ok({"route", "add", "10.96.0.0/16", "via", "10.1.0.2", "src", "10.1.0.1"});
    std::string before = table_100();
    std::string main_before = zn_ok({"route", "show"});
    ASSERT_EQ(split_lines(before).size(), 8u) << before; // multipath takes three lines

    run_result s100 = run_zn({"route", "save", "table", "100"});
    ASSERT_EQ(s100.status, 0) << s100.err;
    // The saved stream must open with the magic bytes.
    ASSERT_EQ(s100.out.substr(0, 4), std::string("\x24\x12\x31\x45", 4));
    run_result smain = run_zn({"route", "save"});
    ASSERT_EQ(smain.status, 0) << smain.err;

    // showdump prints the stream as a listing of every table does.
    EXPECT_EQ(zn_ok({"route", "showdump"}, s100.out),
              zn_ok({"route", "show", "table", "all", "root", "10.88.0.0/13"}));

    zn_ok({"route", "flush", "table", "100"});
    // The root selector removes the main-table route added above; table 100 is already empty after
    // the first flush.
    zn_ok({"route", "flush", "root", "10.96.0.0/16"});
    EXPECT_EQ(table_100(), "");
    EXPECT_FALSE(find_proc_route(proc_net_route(), "10.96.0.0"));

    zn_ok({"route", "restore"}, s100.out);
    EXPECT_EQ(table_100(), before);
    // The main table holds routes that exist already: no error, nothing doubled.
    zn_ok({"route", "restore"}, smain.out);
    EXPECT_EQ(zn_ok({"route", "show"}), main_before);
    // Restoring table 100 a second time, over routes that already exist, must leave the listing as
    // it was.
    zn_ok({"route", "restore"}, s100.out);
    EXPECT_EQ(table_100(), before);
    EXPECT_TRUE(find_proc_route(proc_net_route(), "10.96.0.0"));
}

TEST_F(RouteSaveKernel, DamagedStreamsChangeNothing) {
    fill_table_100();
    std::string msgs = saved_messages();
    zn_ok({"route", "flush", "table", "100"});
    std::vector<size_t> at = offsets(msgs);
    // One message per route of fill_table_100.
    ASSERT_EQ(at.size(), 6u);

    std::string bad_len = msgs;
    uint32_t huge = 70000;
    // nlmsg_len is the first field of each header, so these writes change the length of the fourth
    // message: 70000 runs past the stream, and 4 is less than a header.
    memcpy(&bad_len[at[3]], &huge, 4);
    std::string short_len = msgs;
    uint32_t tiny = 4;
    memcpy(&short_len[at[3]], &tiny, 4);
    std::string foreign = msgs;
    uint16_t type = RTM_NEWADDR;
    // Offset 4 in a header is nlmsg_type; the error texts show RTM_NEWADDR as 20 and RTM_DELROUTE
    // as 25.
    memcpy(&foreign[at[4] + 4], &type, 2);
    std::string deletion = msgs;
    type = RTM_DELROUTE;
    memcpy(&deletion[at[5] + 4], &type, 2);
    // An attribute that claims more than its message holds.
    std::string bad_attr = msgs;
    uint16_t rta_len = 200;
    // Past the 16-byte header and the rtmsg, the third message's first attribute begins with its
    // rta_len.
    memcpy(&bad_attr[at[2] + sizeof(nlmsghdr) + sizeof(rtmsg)], &rta_len, 2);

    // Every damaged stream must leave table 100 empty, so no message is applied, not even those
    // before the damage. A damaged stream exits 2 and a magic mismatch exits 1. The
    // malformed-length error points at 4 + at[3] + 16, the stream offset just past the damaged
    // header, counting the magic. The attribute error gives the size of the third message, at[3] -
    // at[2].
    struct {
        const char *what;
        std::string stream;
        std::string err;
        int status;
    } cases[] = {
        {"cut short", with_magic(route_magic, msgs.substr(0, msgs.size() - 10)),
         "rtnl-from_file: truncated message\n", 2},
        {"cut in a header", with_magic(route_magic, msgs.substr(0, at[1] + 6)),
         "rtnl-from_file: truncated message\n", 2},
        {"wrong magic", with_magic(0x47361222, msgs), "Magic mismatch (1 elems, 47361222 magic)\n",
         1},
        {"no magic", "ab", "Magic mismatch (0 elems, 0 magic)\n", 1},
        {"bad length", with_magic(route_magic, bad_len),
         "!!!malformed message: len=70000 @" + std::to_string(4 + at[3] + 16) + "\n", 2},
        {"short length", with_magic(route_magic, short_len),
         "!!!malformed message: len=4 @" + std::to_string(4 + at[3] + 16) + "\n", 2},
        {"foreign type", with_magic(route_magic, foreign),
         "Refusing message of type 20 in a route dump\n", 2},
        {"deletion", with_magic(route_magic, deletion),
         "Refusing message of type 25 in a route dump\n", 2},
        {"bad attribute", with_magic(route_magic, bad_attr),
         "Refusing malformed route message of " + std::to_string(at[3] - at[2]) + " bytes\n", 2},
    };
    // The cut cases drop the last 10 bytes or keep only 6 bytes of the second header; the two-byte
    // stream "ab" is too short to hold a magic, which is reported as 0 elems.
    for (const auto &c : cases) {
        run_result r = run_zn({"route", "restore"}, c.stream);
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(table_100(), "") << c.what;
    }
    // showdump of a stream with a foreign message reports it and goes on.
    run_result r = run_zn({"route", "showdump"}, with_magic(route_magic, foreign));
    // Skipping the foreign message leaves five routes: four take one line each and the multipath
    // route takes three, seven lines in all.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("Not a route: ", 0), 0u) << r.err;
    EXPECT_EQ(split_lines(r.out).size(), 7u) << r.out; // five routes, one of them multipath
}

TEST_F(RouteSaveKernel, SaveInABatchGoesOn) {
    fill_table_100();
    std::string before = table_100();
    // The save returns to the batch, which runs the flush after it.
    run_result r = run_zn({"-batch", write_temp_file("route save table 100\n"
                                                     "route flush table 100\n")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(table_100(), "");
    ASSERT_EQ(r.out.substr(0, 4), with_magic(route_magic, ""));
    // The captured output, starting with the magic, is fed back to restore as it is.
    zn_ok({"route", "restore"}, r.out);
    EXPECT_EQ(table_100(), before);
}

} // namespace

namespace {

ssize_t read_nonblocking(int fd, char *buf, size_t len) {
    // Sets O_NONBLOCK on fd for good and turns the EAGAIN of an empty read into 0, so the check
    // below does not block when nothing was written.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    ssize_t n = read(fd, buf, len);
    return n < 0 && errno == EAGAIN ? 0 : n;
}

// Runs zn with standard output on the given file (a device such as /dev/full).
run_result run_zn_to(const std::string &path, const std::vector<std::string> &args) {
    // Only err and status are filled in; out stays empty because standard output goes to the file.
    // A failed pipe returns r untouched.
    run_result r;
    int errp[2];
    if (pipe(errp) != 0)
        return r;
    pid_t pid = fork();
    // In the child, standard output becomes the opened file and standard error the pipe; 127 is
    // the exit status when execv fails.
    if (pid == 0) {
        int fd = open(path.c_str(), O_WRONLY);
        dup2(fd, 1);
        dup2(errp[1], 2);
        std::vector<char *> argv = {(char *)"zn"};
        for (const std::string &a : args)
            argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(zn_binary().c_str(), argv.data());
        _exit(127);
    }
    // The parent closes its write end, so the read loop ends at end of file once the child exits
    // and its copy closes.
    close(errp[1]);
    char buf[512];
    for (ssize_t n; (n = read(errp[0], buf, sizeof(buf))) > 0;)
        r.err.append(buf, n);
    close(errp[0]);
    int status;
    waitpid(pid, &status, 0);
    // A death by signal is reported as 128 plus the signal number.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

TEST_F(RouteSaveKernel, SaveToAFullDeviceOrATerminal) {
    fill_table_100();
    // Writes to /dev/full fail, so the first write, of the magic, fails and save exits 1.
    run_result r = run_zn_to("/dev/full", {"route", "save", "table", "100"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't write magic to dump file\n");

    int master, slave;
    // The pty's slave side is a terminal, and save refuses to write its binary stream there.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    r = run_zn_to(ttyname(slave), {"route", "save", "table", "100"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Not sending a binary stream to stdout\n");
    // Nothing reached the terminal.
    char buf[16];
    // A read of 0 from the master side means no byte reached the terminal.
    EXPECT_EQ(read_nonblocking(master, buf, sizeof(buf)), 0);
    close(master);
    close(slave);
}

} // namespace
