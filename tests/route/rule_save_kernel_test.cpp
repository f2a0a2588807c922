// "zn rule save | restore | showdump" against the kernel: round trips, repeated
// restores, damaged and crafted streams, terminals and full devices, batches.
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fib_rules.h>
#include <linux/rtnetlink.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "rule_support.h"
#include "support/nlmsg.h"

using namespace rule_test;

class RuleSaveKernel : public KernelTest {};

namespace {

// The first four bytes of a saved stream, compared as a native-order 32-bit value after memcpy.
constexpr uint32_t rule_magic = 0x71706986;

// Runs zn with standard output on the file at path, or with standard input (fd 0) or
// output (fd 1) on a terminal when path is empty; gives standard error and status.
run_result run_zn_redirected(const std::vector<std::string> &args, int fd,
                             const std::string &path) {
    run_result r;
    int master = -1, slave = -1, errp[2];
    // A pseudo-terminal is opened only when no path is given. Its slave end stands in for the
    // chosen descriptor.
    if (path.empty() && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return r;
    if (pipe(errp) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        int target = path.empty() ? slave : open(path.c_str(), O_WRONLY);
        dup2(target, fd);
        dup2(errp[1], 2);
        // When standard input is the terminal, standard output goes to /dev/null instead of the
        // test's own output.
        if (fd == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
        }
        std::vector<char *> argv{(char *)"zn"};
        for (const std::string &a : args)
            argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(zn_binary().c_str(), argv.data());
        // Status 127 marks an exec that failed.
        _exit(127);
    }
    // The parent closes its copies of the slave and of the pipe's write end. The read loop below
    // then sees end of file once the child exits.
    if (slave >= 0)
        close(slave);
    close(errp[1]);
    char buf[512];
    ssize_t n;
    // Standard error is drained before waiting, so a child that writes much is never blocked on a
    // full pipe.
    while ((n = read(errp[0], buf, sizeof(buf))) > 0)
        r.err.append(buf, (size_t)n);
    close(errp[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (master >= 0)
        close(master);
    // A child killed by a signal is reported as 128 plus the signal number, as shells do.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// Offsets at which each saved message starts, after the magic.
std::vector<size_t> message_starts(const std::string &saved) {
    std::vector<size_t> starts;
    // The walk starts past the 4-byte magic, copies each header out to avoid unaligned reads, and
    // stops at a length too small to be a header. Each step is the aligned length, so a 36-byte
    // message at offset 4 puts the next one at 40.
    for (size_t at = 4; at + sizeof(nlmsghdr) <= saved.size();) {
        nlmsghdr h;
        memcpy(&h, saved.data() + at, sizeof(h));
        if (h.nlmsg_len < sizeof(h))
            break;
        starts.push_back(at);
        at += NLMSG_ALIGN(h.nlmsg_len);
    }
    return starts;
}

// The header's 8-bit table is truncated, while FRA_TABLE carries the full value, as for a saved
// rule.
nl_builder new_rule(uint32_t pref, uint32_t table, uint16_t type = RTM_NEWRULE) {
    nl_builder m(type, NLM_F_MULTI);
    fib_rule_hdr frh{};
    frh.family = AF_INET;
    frh.table = (uint8_t)table;
    frh.action = FR_ACT_TO_TBL;
    m.payload(frh);
    m.attr_u32(FRA_PRIORITY, pref);
    m.attr_u32(FRA_TABLE, table);
    return m;
}

// Five rules, one with a table above 255, give eight rules in all with the three defaults.
void add_sample_rules() {
    zn_ok({"rule", "add", "from", "10.0.0.0/8", "lookup", "100", "pref", "100"});
    zn_ok({"rule", "add", "not", "to", "10.5.0.0/16", "fwmark", "0x10/0xff", "lookup", "70000",
           "pref", "101"});
    zn_ok({"rule", "add", "iif", "lo", "uidrange", "10-20", "realms", "1/2", "prohibit", "pref",
           "102"});
    zn_ok({"rule", "add", "goto", "32766", "pref", "103"});
    zn_ok({"rule", "add", "lookup", "main", "suppress_prefixlength", "0", "pref", "104"});
}

} // namespace

TEST_F(RuleSaveKernel, SaveFlushRestoreLosesNothingAndAddsNothing) {
    add_sample_rules();
    const std::string before = zn_ok({"rule"});
    ASSERT_EQ(split_lines(before).size(), 8u) << before;

    std::string saved = zn_ok({"rule", "save"});
    ASSERT_GE(saved.size(), 4u);
    uint32_t magic;
    memcpy(&magic, saved.data(), 4);
    EXPECT_EQ(magic, rule_magic);
    // A save holds every rule, the defaults and the local rule included, one message each.
    EXPECT_EQ(message_starts(saved).size(), 8u);

    zn_ok({"rule", "flush"});
    EXPECT_EQ(zn_ok({"rule"}), "0:\tfrom all lookup local \n");
    zn_ok({"rule", "restore"}, saved);
    EXPECT_EQ(zn_ok({"rule"}), before);
    // Rules that are there already, the one of priority 0 included, are not doubled.
    zn_ok({"rule", "restore"}, saved);
    EXPECT_EQ(zn_ok({"rule"}), before);

    // showdump prints the stream as a listing, without touching the kernel.
    EXPECT_EQ(zn_ok({"rule", "showdump"}, saved), before);
    run_result j = run_zn({"-json", "rule", "showdump"}, saved);
    ASSERT_EQ(j.status, 0) << j.err;
    std::string canon = canonical_json(j.out);
    EXPECT_EQ(split_lines(canon).size(), 8u) << canon;
    EXPECT_EQ(canon.find("invalid"), std::string::npos) << canon;
}

TEST_F(RuleSaveKernel, Ipv6SaveAndRestore) {
    zn_ok({"-6", "rule", "add", "from", "2001:db8::/32", "lookup", "7", "pref", "7"});
    const std::string before = zn_ok({"-6", "rule"});
    std::string saved = zn_ok({"-6", "rule", "save"});
    zn_ok({"-6", "rule", "flush"});
    // Restoring without "-6" still recreates the IPv6 rule, since each saved message carries its
    // own family.
    zn_ok({"rule", "restore"}, saved);
    EXPECT_EQ(zn_ok({"-6", "rule"}), before);
}

TEST_F(RuleSaveKernel, DamagedStreamAppliesNothingPastTheDamage) {
    add_sample_rules();
    std::string saved = zn_ok({"rule", "save"});
    std::vector<size_t> starts = message_starts(saved);
    ASSERT_EQ(starts.size(), 8u);
    zn_ok({"rule", "flush"});

    // Cut inside the fourth message: the local rule and the first two added ones go back.
    std::string cut = saved.substr(0, starts[3] + 20);
    // The stream is saved in priority order: 0, 100, 101, 102 and so on. Cutting 20 bytes into the
    // fourth message leaves three whole messages, and only those are applied.
    run_result r = run_zn({"rule", "restore"}, cut);
    EXPECT_EQ(r.err, "rtnl-from_file: truncated message\n");
    EXPECT_EQ(r.status, 255);
    std::vector<std::string> lines = split_lines(zn_ok({"rule"}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].substr(0, 4), "100:");
    EXPECT_EQ(lines[2].substr(0, 4), "101:");

    // A length field that leaves the stream stops it with its place (counted after the
    // magic on a pipe).
    std::string bad = saved.substr(0, starts[4]) + std::string("\xff\xff\x00\x00", 4) +
                      saved.substr(starts[4] + 4);
    zn_ok({"rule", "flush"});
    // Replacing the length of the fifth message (priority 103) makes it reach past the stream.
    r = run_zn({"rule", "restore"}, bad);
    EXPECT_EQ(r.err, "!!!malformed message: len=65535 @" + std::to_string(starts[4] + 12) + "\n");
    EXPECT_EQ(r.status, 255);
    // The four messages before the damaged one were applied: 0, 100, 101 and 102.
    EXPECT_EQ(split_lines(zn_ok({"rule"})).size(), 4u);
}

TEST_F(RuleSaveKernel, RestoreSendsOnlyWellFormedNewRules) {
    struct stream_case {
        saved_stream stream;
        std::string err;
    };
    nl_builder bad_attr = new_rule(52, 5);
    // The attribute claims 0x40 bytes, more than the message has left.
    bad_attr.raw("\x40\x00\x06\x00", 4); // an attribute longer than the message
    nl_builder route(RTM_NEWROUTE, NLM_F_MULTI);
    route.payload(rtmsg{});
    std::vector<stream_case> cases;
    // Type 33 is a rule deletion and type 24 a route. Neither may appear in a rule dump.
    cases.push_back({saved_stream(rule_magic)
                         .add(new_rule(50, 5))
                         .add(new_rule(51, 5, RTM_DELRULE))
                         .add(new_rule(52, 5)),
                     "Refusing message of type 33 in a rule dump\n"});
    cases.push_back({saved_stream(rule_magic).add(new_rule(50, 5)).add(route).add(new_rule(52, 5)),
                     "Refusing message of type 24 in a rule dump\n"});
    cases.push_back(
        {saved_stream(rule_magic).add(new_rule(50, 5)).add(bad_attr),
         "Refusing malformed rule message of " + std::to_string(bad_attr.size()) + " bytes\n"});
    for (const stream_case &c : cases) {
        // Each stream starts from the local rule alone, so the expected listing shows only what
        // that stream applied.
        zn_ok({"rule", "flush"});
        run_result r = run_zn({"rule", "restore"}, c.stream.bytes());
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 255);
        // What came before the refused message is there, nothing after it.
        EXPECT_EQ(zn_ok({"rule"}), "0:\tfrom all lookup local \n50:\tfrom all lookup 5 \n");
    }
}

TEST_F(RuleSaveKernel, StreamStartsAndOutputsThatCannotBeUsed) {
    struct start_case {
        std::string input;
        std::string err;
    };
    // Empty input and two bytes are both too short to hold the magic. A wrong magic is reported
    // with its value in hex.
    const std::vector<start_case> starts = {
        {"", "Magic mismatch (0 elems, 0 magic)\n"},
        {"\x86\x69", "Magic mismatch (0 elems, 0 magic)\n"},
        {saved_stream(0x47361222).bytes(), "Magic mismatch (1 elems, 47361222 magic)\n"},
    };
    for (const start_case &c : starts) {
        for (const char *cmd : {"restore", "showdump"}) {
            run_result r = run_zn({"rule", cmd}, c.input);
            EXPECT_EQ(r.err, c.err) << cmd;
            EXPECT_EQ(r.status, 255) << cmd;
        }
    }

    // Save refuses to write binary output to a terminal and exits with 1, while restore and
    // showdump refuse terminal input with 255.
    run_result r = run_zn_redirected({"rule", "save"}, 1, "");
    EXPECT_EQ(r.err, "Not sending a binary stream to stdout\n");
    EXPECT_EQ(r.status, 1);
    r = run_zn_redirected({"rule", "restore"}, 0, "");
    EXPECT_EQ(r.err, "Can't restore rule dump from a terminal\n");
    EXPECT_EQ(r.status, 255);
    r = run_zn_redirected({"rule", "showdump"}, 0, "");
    EXPECT_EQ(r.err, "Can't show rule dump from a terminal\n");
    EXPECT_EQ(r.status, 255);
    // /dev/full makes the first write, the magic, fail.
    r = run_zn_redirected({"rule", "save"}, 1, "/dev/full");
    EXPECT_EQ(r.err, "Can't write magic to dump file\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(RuleSaveKernel, RestoreInsideABatch) {
    // The batch file is standard input: a restore reads the rest of it as its stream.
    add_sample_rules();
    const std::string before = zn_ok({"rule"});
    std::string saved = zn_ok({"rule", "save"});
    // Everything after the "rule restore" line is the saved binary stream, which restore reads
    // from the batch's standard input.
    std::string batch = write_temp_file("rule flush\nrule restore\n" + saved);
    zn_ok({"-batch", batch});
    EXPECT_EQ(zn_ok({"rule"}), before);

    // A refused stream fails its line and, with -force, the batch goes on after it.
    batch = write_temp_file("rule add pref 76 lookup 5\n"
                            "rule restore\n"
                            "XXXX\n"
                            "rule add pref 77 lookup 5\n");
    run_result r = run_zn({"-force", "-batch", batch});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Magic mismatch (1 elems, 58585858 magic)\nCommand failed " + batch + ":2\n");
    EXPECT_EQ(zn_ok({"rule", "list", "table", "5"}),
              "76:\tfrom all lookup 5 \n77:\tfrom all lookup 5 \n");
}
