// "address save | restore | showdump" against the kernel: round trips, repeated
// restores, streams that are cut, malformed or crafted, and terminals.
#include <arpa/inet.h>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <pty.h>
#include <csignal>
#include <sys/resource.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "addr_kernel_support.h"
#include "support/nlmsg.h"

using namespace addr_test;

namespace {

constexpr uint32_t addr_magic = 0x47361222;

// Reads the device's ifindex from sysfs; std::stoul throws if the file holds no number, so a
// missing device fails the test at once.
uint32_t sys_index(const std::string &dev) {
    return (uint32_t)std::stoul(read_sys("/sys/class/net/" + dev + "/ifindex"));
}

// Builds one address message the way a dump holds it: NLM_F_MULTI by default, and IFA_ADDRESS and
// IFA_LOCAL both set to local, so it has no peer. The type parameter lets a test build a message
// of another type with the same body.
nl_builder new_ipv4(uint32_t ifindex, const char *local, int plen, uint16_t type = RTM_NEWADDR,
                    uint16_t flags = NLM_F_MULTI) {
    nl_builder m(type, flags);
    ifaddrmsg ifa{};
    ifa.ifa_family = AF_INET;
    ifa.ifa_prefixlen = (unsigned char)plen;
    ifa.ifa_index = ifindex;
    m.payload(ifa);
    in_addr a;
    inet_pton(AF_INET, local, &a);
    m.attr(IFA_ADDRESS, &a, 4).attr(IFA_LOCAL, &a, 4);
    return m;
}

// Blocks of a plain listing: "if<index>" and the two lines of each address.
std::vector<std::string> listing_blocks(const std::string &listing) {
    std::vector<std::string> blocks;
    std::string index;
    std::vector<std::string> lines = split_lines(listing);
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &l = lines[i];
        // A line starting with a digit is a link header such as "7: va@vb: <...", which gives the
        // prefix "if7:". That is the same line showdump prints above each address.
        if (!l.empty() && isdigit((unsigned char)l[0]))
            index = "if" + l.substr(0, l.find(':')) + ":";
        else if (l.rfind("    inet", 0) == 0 && i + 1 < lines.size())
            blocks.push_back(index + "|" + l + "|" + lines[i + 1]);
    }
    // Each block joins an "    inet" or "    inet6" line with the lifetime line after it, tagged
    // with its link. Sorting makes the comparison ignore listing order.
    std::sort(blocks.begin(), blocks.end());
    return blocks;
}

std::vector<std::string> showdump_blocks(const std::string &text) {
    std::vector<std::string> blocks;
    std::vector<std::string> lines = split_lines(text);
    // showdump prints three lines per address ("ifN:", the address, then its lifetimes), so lines
    // are grouped by three. A trailing group of fewer than three lines is dropped.
    for (size_t i = 0; i + 2 < lines.size(); i += 3)
        blocks.push_back(lines[i] + "|" + lines[i + 1] + "|" + lines[i + 2]);
    std::sort(blocks.begin(), blocks.end());
    return blocks;
}

// Runs zn with standard input (fd 0) or standard output (fd 1) on a terminal.
run_result run_zn_on_tty(const std::vector<std::string> &args, int tty_fd) {
    run_result r;
    int master, slave;
    int errp[2];
    // If openpty or pipe fails, the default run_result comes back without zn having run.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(errp) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        // Only the chosen descriptor becomes the terminal. With tty_fd 0, stdout goes to /dev/null
        // and only stderr is captured; with tty_fd 1, stdin stays the test's own.
        dup2(slave, tty_fd);
        dup2(errp[1], 2);
        if (tty_fd == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
        }
        std::vector<char *> argv{(char *)"zn"};
        for (const std::string &a : args)
            argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(zn_binary().c_str(), argv.data());
        // Reached only when execv fails; _exit keeps the child from running the test process's own
        // cleanup.
        _exit(127);
    }
    // The parent drops its copies of the slave and of the pipe's write end, otherwise the read
    // below would never see end of file.
    close(slave);
    close(errp[1]);
    char buf[512];
    ssize_t n;
    // stderr is drained before waitpid, so a child writing more than the pipe holds cannot block
    // forever.
    while ((n = read(errp[0], buf, sizeof(buf))) > 0)
        r.err.append(buf, n);
    close(errp[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    // The master is closed only after the child has exited, so the terminal's other end stays open
    // for the whole run.
    close(master);
    // A child killed by a signal reports 128 plus the signal number, as a shell does.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// Runs zn with standard output on the file at path, written under a file-size limit
// (RLIMIT_FSIZE; SIGXFSZ ignored, so a write past it fails with EFBIG instead).
run_result run_zn_to_file(const std::vector<std::string> &args, const std::string &path,
                          rlim_t size_limit = RLIM_INFINITY) {
    run_result r;
    int errp[2];
    if (pipe(errp) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        // The file is opened in the child with O_TRUNC, so every run starts from an empty file.
        // Exit status 126 marks a failed open.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            _exit(126);
        dup2(fd, 1);
        dup2(errp[1], 2);
        // Both the ignored SIGXFSZ and the rlimit survive execv, so they apply to zn. A write
        // crossing size_limit is cut short, and a write starting at the limit fails with EFBIG
        // instead of killing the process.
        signal(SIGXFSZ, SIG_IGN);
        // The soft and hard limits are both size_limit; RLIM_INFINITY leaves writes unbounded.
        rlimit lim{size_limit, size_limit};
        setrlimit(RLIMIT_FSIZE, &lim);
        std::vector<char *> argv{(char *)"zn"};
        for (const std::string &a : args)
            argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(zn_binary().c_str(), argv.data());
        _exit(127);
    }
    close(errp[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(errp[0], buf, sizeof(buf))) > 0)
        r.err.append(buf, n);
    close(errp[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

} // namespace

class AddrSaveKernel : public VethKernel {
protected:
    // Adds six addresses: two IPv4 /24 in one subnet on v0 (the first with broadcast and a label),
    // a peer address with link scope, two IPv6 addresses without DAD (one also noprefixroute), and
    // one IPv4 address on v1.
    void add_set() {
        zn_ok({"address", "add", "10.0.0.1/24", "dev", "v0", "brd", "+", "label", "v0:a"});
        zn_ok({"address", "add", "10.0.0.2/24", "dev", "v0"});
        zn_ok({"address", "add", "10.2.0.1", "peer", "10.2.0.2/30", "dev", "v0", "scope", "link"});
        zn_ok({"address", "add", "2001:db8::1/64", "dev", "v0", "nodad"});
        zn_ok({"address", "add", "2001:db8::2/64", "dev", "v0", "nodad", "noprefixroute"});
        zn_ok({"address", "add", "192.0.2.1/24", "dev", "v1"});
    }
};

TEST_F(AddrSaveKernel, SaveFlushRestoreRoundTrip) {
    add_set();
    const std::string before = zn_ok({"address", "show"});
    const std::set<std::string> locals_before = fib_trie_locals();
    // add_set adds four IPv4 addresses, so four local entries are expected before saving.
    ASSERT_EQ(locals_before.size(), 4u);

    // The stream's first 4 bytes are the magic, read here in host order, and netlink messages
    // follow.
    const std::string saved = zn_ok({"address", "save"});
    ASSERT_GE(saved.size(), 4u);
    uint32_t magic;
    memcpy(&magic, saved.data(), 4);
    EXPECT_EQ(magic, addr_magic);
    // Then nothing but whole RTM_NEWADDR messages, one per address.
    size_t count = 0;
    // The walk starts past the magic and steps by each message's aligned length. The ASSERT_GE on
    // nlmsg_len also stops the loop from spinning on a zero length.
    for (size_t off = 4; off < saved.size(); count++) {
        nlmsghdr h;
        ASSERT_LE(off + sizeof(h), saved.size());
        memcpy(&h, saved.data() + off, sizeof(h));
        EXPECT_EQ(h.nlmsg_type, RTM_NEWADDR);
        ASSERT_GE(h.nlmsg_len, NLMSG_LENGTH(sizeof(ifaddrmsg)));
        off += NLMSG_ALIGN(h.nlmsg_len);
    }
    // Six messages, one for each address that add_set made.
    EXPECT_EQ(count, 6u);

    // showdump prints what the listing printed, each address under its index.
    run_result shown = run_zn({"address", "showdump"}, saved);
    EXPECT_EQ(shown.status, 0) << shown.err;
    // Both sides are sorted blocks, so showdump must print every address of the listing with the
    // same two lines; only the header is reduced to "ifN:".
    EXPECT_EQ(showdump_blocks(shown.out), listing_blocks(before)) << shown.out << before;

    zn_ok({"address", "flush", "dev", "v0"});
    zn_ok({"address", "flush", "dev", "v1"});
    // After the flush no IPv4 local and no IPv6 address from add_set remains, so the restore below
    // must recreate all of them.
    EXPECT_TRUE(fib_trie_locals().empty());
    inet6_row row;
    EXPECT_FALSE(if_inet6_row("20010db8000000000000000000000001", &row));

    run_result r = run_zn({"address", "restore"}, saved);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The kernel lists re-added IPv6 addresses in another order: compare the sets.
    EXPECT_EQ(listing_blocks(zn_ok({"address", "show"})), listing_blocks(before));
    EXPECT_EQ(fib_trie_locals(), locals_before);
    ASSERT_TRUE(if_inet6_row("20010db8000000000000000000000002", &row));
    // The flag value of 2001:db8::2 read from /proc/net/if_inet6 shows that the flags saved with
    // it came back.
    EXPECT_EQ(row.flags, 0x82u);

    // Everything exists already: the second restore succeeds and changes nothing.
    r = run_zn({"address", "restore"}, saved);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listing_blocks(zn_ok({"address", "show"})), listing_blocks(before));

    // The selectors are checked but the whole family is saved (time stamps differ).
    EXPECT_EQ(
        showdump_blocks(zn_ok({"address", "showdump"}, zn_ok({"address", "save", "dev", "v1"}))),
        showdump_blocks(shown.out));
    // An unknown device is still rejected on save, with status 1.
    r = run_zn({"address", "save", "dev", "zn-nope"});
    EXPECT_EQ(r.err, "Device \"zn-nope\" does not exist.\n");
    EXPECT_EQ(r.status, 1);
    // -4 limits the saved family, so the stream is shorter and showdump finds no inet6 in it.
    std::string only4 = zn_ok({"-4", "address", "save"});
    EXPECT_LT(only4.size(), saved.size());
    EXPECT_EQ(run_zn({"address", "showdump"}, only4).out.find("inet6"), std::string::npos);
}

TEST_F(AddrSaveKernel, BadStreamsKeepWhatCameBefore) {
    // Streams are built with v0's real index so the kernel accepts their messages.
    const uint32_t v0 = sys_index("v0");
    const nl_builder first = new_ipv4(v0, "10.0.0.1", 24);
    const nl_builder second = new_ipv4(v0, "10.0.0.2", 24);

    // Cut short inside the second message.
    saved_stream cut(addr_magic);
    // Twenty bytes of the second message are kept: a whole 16-byte nlmsghdr plus four bytes, fewer
    // than its length claims.
    cut.add(first).add_raw(second.bytes().substr(0, 20));
    run_result r = run_zn({"address", "restore"}, cut.bytes());
    EXPECT_EQ(r.err, "rtnl-from_file: truncated message\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(fib_trie_locals(), std::set<std::string>{"10.0.0.1"});

    // A length too small for a header (positions count from the end of the magic).
    nl_builder tiny(RTM_NEWADDR);
    // A length of 8 is smaller than the 16-byte header.
    tiny.set_len(8);
    saved_stream bad_len(addr_magic);
    bad_len.add(second).add_raw(tiny.bytes()).add(new_ipv4(v0, "10.0.0.3", 24));
    r = run_zn({"address", "restore"}, bad_len.bytes());
    // The reported position is 16 bytes past the start of the bad message, counted after the
    // magic. tiny starts at second.padded().size(), and the huge case below, with its message at
    // 0, reports @16.
    EXPECT_EQ(r.err,
              "!!!malformed message: len=8 @" + std::to_string(second.padded().size() + 16) + "\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(fib_trie_locals(), (std::set<std::string>{"10.0.0.1", "10.0.0.2"}));

    // A length beyond anything a dump holds.
    nl_builder huge(RTM_NEWADDR);
    // 1u << 20 is 1048576, the len printed in the error.
    huge.set_len(1u << 20);
    saved_stream too_long(addr_magic);
    too_long.add_raw(huge.bytes());
    r = run_zn({"address", "restore"}, too_long.bytes());
    EXPECT_EQ(r.err, "!!!malformed message: len=1048576 @16\n");
    EXPECT_EQ(r.status, 255);

    // A kernel refusal stops the restore with status 255 too, and so does a damaged
    // stream shown with showdump.
    saved_stream refused(addr_magic);
    // Index v0 + 1000 is expected to name no device, so the kernel answers ENODEV. The valid
    // message after it must not be sent.
    refused.add(new_ipv4(v0 + 1000, "10.0.0.4", 24)).add(new_ipv4(v0, "10.0.0.4", 24));
    r = run_zn({"address", "restore"}, refused.bytes());
    EXPECT_EQ(r.err, "RTNETLINK answers: No such device\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(fib_trie_locals(), (std::set<std::string>{"10.0.0.1", "10.0.0.2"}));
    // showdump reports the same truncation message and status as restore.
    r = run_zn({"address", "showdump"}, cut.bytes());
    EXPECT_EQ(r.err, "rtnl-from_file: truncated message\n");
    EXPECT_EQ(r.status, 255);
}

TEST_F(AddrSaveKernel, CraftedStreamsOnlyAdd) {
    const uint32_t v0 = sys_index("v0");
    zn_ok({"address", "add", "10.0.0.1/24", "dev", "v0"});

    struct crafted {
        nl_builder msg;
        std::string err;
    };
    nl_builder bad_attrs = new_ipv4(v0, "10.0.0.8", 24);
    // These two uint16 values form an rtattr header with rta_len 200 and type IFA_LOCAL, longer
    // than the bytes left in the message.
    uint16_t junk[2] = {200, IFA_LOCAL}; // an attribute claiming 200 bytes
    bad_attrs.raw(junk, sizeof(junk));
    // The first two errors print the numeric types of RTM_DELADDR and RTM_NEWLINK; the third
    // prints the full size of the crafted message.
    const crafted cases[] = {
        {new_ipv4(v0, "10.0.0.1", 24, RTM_DELADDR),
         "Refusing message of type 21 in an address dump\n"},
        {nl_builder(RTM_NEWLINK).payload(ifinfomsg{}),
         "Refusing message of type 16 in an address dump\n"},
        {bad_attrs,
         "Refusing malformed address message of " + std::to_string(bad_attrs.size()) + " bytes\n"},
    };
    for (const crafted &c : cases) {
        saved_stream s(addr_magic);
        s.add(new_ipv4(v0, "10.0.0.5", 24)).add(c.msg).add(new_ipv4(v0, "10.0.0.6", 24));
        run_result r = run_zn({"address", "restore"}, s.bytes());
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 255);
        // What came before stays, the refused message did nothing, the rest was not read.
        EXPECT_EQ(fib_trie_locals(), (std::set<std::string>{"10.0.0.1", "10.0.0.5"}));
        zn_ok({"address", "del", "10.0.0.5/24", "dev", "v0"});
    }

    // Replace flags in the file do not turn the restore into a change.
    nl_builder replace(RTM_NEWADDR, NLM_F_REPLACE);
    ifaddrmsg ifa{};
    ifa.ifa_family = AF_INET;
    ifa.ifa_prefixlen = 24;
    ifa.ifa_index = v0;
    replace.payload(ifa);
    in_addr a;
    inet_pton(AF_INET, "10.0.0.1", &a);
    replace.attr(IFA_LOCAL, &a, 4).attr(IFA_ADDRESS, &a, 4);
    ifa_cacheinfo ci{};
    ci.ifa_prefered = 30;
    ci.ifa_valid = 60;
    replace.attr(IFA_CACHEINFO, &ci, sizeof(ci));
    run_result r = run_zn({"address", "restore"}, saved_stream(addr_magic).add(replace).bytes());
    EXPECT_EQ(r.status, 0) << r.err;
    // The listing still shows forever lifetimes, so the existing address was left as it was.
    EXPECT_NE(zn_ok({"address", "show", "dev", "v0"})
                  .find("    inet 10.0.0.1/24 scope global v0\n"
                        "       valid_lft forever preferred_lft forever\n"),
              std::string::npos);
}

TEST_F(AddrSaveKernel, TerminalsAreRefused) {
    // save with stdout on a terminal refuses with status 1.
    run_result r = run_zn_on_tty({"address", "save"}, 1);
    EXPECT_EQ(r.err, "Not sending a binary stream to stdout\n");
    EXPECT_EQ(r.status, 1);
    for (const char *cmd : {"restore", "showdump"}) {
        // With stdin on a terminal, restore and showdump give the same message and status 255.
        r = run_zn_on_tty({"address", cmd}, 0);
        EXPECT_EQ(r.err, "Can't restore address dump from a terminal\n") << cmd;
        EXPECT_EQ(r.status, 255) << cmd;
    }
}

TEST_F(AddrSaveKernel, BatchGoesOnAfterSave) {
    zn_ok({"address", "add", "10.0.0.1/24", "dev", "v0"});
    const std::string batch =
        write_temp_file("address save\naddress add 10.0.0.9/24 dev v0\naddress save dev v0\n");
    // The three batch lines run in one process and write to one stdout.
    run_result r = run_zn({"-batch", batch});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Two streams back to back: the second one begins at the second magic and holds
    // the address the line between them added.
    ASSERT_GE(r.out.size(), 8u);
    std::string magic_bytes(4, '\0');
    memcpy(magic_bytes.data(), &addr_magic, 4);
    // The search starts at 4 to skip the first stream's own magic; it relies on those four bytes
    // appearing in no message of the first stream.
    size_t second = r.out.find(magic_bytes, 4);
    ASSERT_NE(second, std::string::npos);
    run_result first = run_zn({"address", "showdump"}, r.out.substr(0, second));
    run_result last = run_zn({"address", "showdump"}, r.out.substr(second));
    EXPECT_EQ(first.out.find("10.0.0.9"), std::string::npos) << first.out;
    EXPECT_NE(last.out.find("    inet 10.0.0.9/24 scope global secondary v0\n"), std::string::npos)
        << last.out;
    EXPECT_EQ(fib_trie_locals(), (std::set<std::string>{"10.0.0.1", "10.0.0.9"}));
}

TEST_F(AddrSaveKernel, WriteFailuresAreReported) {
    zn_ok({"address", "add", "10.0.0.1/24", "dev", "v0"});
    struct write_case {
        std::string path;
        rlim_t limit;
        std::string err;
    };
    // An empty file that every case below reopens and truncates.
    const std::string file = write_temp_file("");
    // /dev/full fails the first write. The limits of 2, 4 and 10 bytes fall below, exactly at, and
    // past the 4-byte magic.
    const write_case cases[] = {
        {"/dev/full", RLIM_INFINITY, "Can't write magic to dump file\n"},
        {file, 2, "Can't write magic to dump file\n"},
        // The magic fits, the first message only in part.
        {file, 10, "Short write while saving nlmsg\nSave terminated\n"},
        // The magic fits, not a byte of the first message does (EFBIG).
        {file, 4, "Save terminated\n"},
    };
    for (const write_case &c : cases) {
        run_result r = run_zn_to_file({"address", "save"}, c.path, c.limit);
        EXPECT_EQ(r.err, c.err) << c.path << " " << c.limit;
        EXPECT_EQ(r.status, 1) << c.path << " " << c.limit;
    }
    // The same stream unlimited is whole.
    run_result r = run_zn_to_file({"address", "save"}, file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(zn_ok({"address", "showdump"}, read_file(file)).find("inet 10.0.0.1/24"),
              std::string::npos);
}
