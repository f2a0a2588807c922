// "zn rule" against the kernel: every keyword added, listed back and deleted, the
// selectors of a listing, flush, names of tables from the name files, and multicast
// rules.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "rule_support.h"

using namespace rule_test;

// Adds nothing to KernelTest, so each test here relies on that fixture's setup, and the first
// expectations assume only the default rules exist at the start.
class RuleKernel : public KernelTest {};

namespace {

// The listing of an untouched IPv4 rule set has three rules, at priorities 0, 32766 and 32767.
// Each line is the priority, a colon, a tab and the rule, and a lookup line ends in a space before
// the newline.
const std::string default_v4 = "0:\tfrom all lookup local \n"
                               "32766:\tfrom all lookup main \n"
                               "32767:\tfrom all lookup default \n";
// An untouched IPv6 rule set has no rule at 32767, so its listing is only two lines long.
const std::string default_v6 = "0:\tfrom all lookup local \n"
                               "32766:\tfrom all lookup main \n";

// One "rule add" command together with the single line that listing its priority must give back.
struct rule_case {
    std::vector<std::string> add; // words after "rule add"
    // The priority that the add words set. It is used to list the rule back alone and, later, to
    // delete it.
    std::string pref;
    // Kept without its newline, so it can be compared both with a one-rule listing (newline added)
    // and with a line from split_lines.
    std::string line; // the listing line
};

} // namespace

// A bare "rule", "list", "show" and the short form "lst" all give the listing. With no family flag
// the listing is IPv4, and "-6" gives the shorter IPv6 default set.
TEST_F(RuleKernel, DefaultRulesOfEachFamily) {
    EXPECT_EQ(zn_ok({"rule"}), default_v4);
    EXPECT_EQ(zn_ok({"rule", "list"}), default_v4);
    EXPECT_EQ(zn_ok({"-4", "rule", "show"}), default_v4);
    EXPECT_EQ(zn_ok({"-6", "rule", "lst"}), default_v6);
}

// The cases also check how the output is normalised. "preference", "priority" and "order" all set
// the priority, and "table" means "lookup". "dsfield" prints as "tos", a mask-less fwmark 7 prints
// as 0x7, and "dev" prints as "iif". A device that does not exist prints "[detached]". With no
// table the rule looks up main, "sup_group" prints as suppress_ifgroup, and a goto to a missing
// priority (500) prints "[unresolved]". Goto and action lines end without the trailing space that
// lookup lines carry.
TEST_F(RuleKernel, EveryKeywordAddedListedAndDeleted) {
    const std::vector<rule_case> cases = {
        {{"from", "10.0.0.0/8", "lookup", "100", "pref", "100"},
         "100",
         "100:\tfrom 10.0.0.0/8 lookup 100 "},
        {{"from", "10.1.2.3", "preference", "101"}, "101", "101:\tfrom 10.1.2.3 lookup main "},
        {{"to", "192.168.0.0/16", "priority", "102", "table", "1000"},
         "102",
         "102:\tfrom all to 192.168.0.0/16 lookup 1000 "},
        {{"not", "from", "10.0.0.0/8", "order", "103", "lookup", "5"},
         "103",
         "103:\tnot from 10.0.0.0/8 lookup 5 "},
        {{"tos", "0x10", "pref", "104", "lookup", "5"}, "104", "104:\tfrom all tos 0x10 lookup 5 "},
        {{"dsfield", "0x08", "pref", "105", "lookup", "5"},
         "105",
         "105:\tfrom all tos 0x08 lookup 5 "},
        {{"fwmark", "0x10/0xff", "pref", "106", "lookup", "5"},
         "106",
         "106:\tfrom all fwmark 0x10/0xff lookup 5 "},
        {{"fwmark", "7", "pref", "107", "lookup", "5"},
         "107",
         "107:\tfrom all fwmark 0x7 lookup 5 "},
        {{"iif", "lo", "oif", "lo", "pref", "108", "lookup", "5"},
         "108",
         "108:\tfrom all iif lo oif lo lookup 5 "},
        {{"dev", "nosuch0", "pref", "109", "lookup", "5"},
         "109",
         "109:\tfrom all iif nosuch0 [detached] lookup 5 "},
        {{"uidrange", "1000-2000", "pref", "110", "lookup", "5"},
         "110",
         "110:\tfrom all uidrange 1000-2000 lookup 5 "},
        {{"realms", "1/2", "pref", "111", "lookup", "5"},
         "111",
         "111:\tfrom all lookup 5 realms 1/2 "},
        // A flow without a source realm prints the destination realm alone.
        {{"realms", "3", "pref", "112", "lookup", "5"}, "112", "112:\tfrom all lookup 5 3 "},
        {{"pref", "113", "lookup", "main", "suppress_prefixlength", "0"},
         "113",
         "113:\tfrom all lookup main suppress_prefixlength 0 "},
        {{"pref", "114", "lookup", "main", "sup_group", "5"},
         "114",
         "114:\tfrom all lookup main suppress_ifgroup 5 "},
        {{"pref", "115", "goto", "32766"}, "115", "115:\tfrom all goto 32766"},
        {{"pref", "116", "type", "goto", "500"}, "116", "116:\tfrom all goto 500 [unresolved]"},
        {{"pref", "117", "nop"}, "117", "117:\tfrom all nop"},
        {{"pref", "118", "blackhole"}, "118", "118:\tfrom all blackhole"},
        {{"pref", "119", "unreachable"}, "119", "119:\tfrom all unreachable"},
        {{"pref", "120", "type", "prohibit"}, "120", "120:\tfrom all prohibit"},
        {{"pref", "121", "l3mdev"}, "121", "121:\tfrom all lookup [l3mdev-table] "},
        {{"pref", "122", "table", "default"}, "122", "122:\tfrom all lookup default "},
        {{"pref", "123", "lookup", "4294967295"}, "123", "123:\tfrom all lookup 4294967295 "},
    };
    // Each rule is added, then listed back alone by its priority. joined(args) labels a failure
    // with the command that caused it.
    for (const rule_case &c : cases) {
        std::vector<std::string> args = {"rule", "add"};
        args.insert(args.end(), c.add.begin(), c.add.end());
        zn_ok(args);
        EXPECT_EQ(zn_ok({"rule", "list", "pref", c.pref}), c.line + "\n") << joined(args);
    }

    // Every rule is there once, in priority order, between the default ones.
    std::vector<std::string> lines = split_lines(zn_ok({"rule"}));
    // The 24 cases, at priorities 100 to 123, plus the three default rules give 27 lines.
    ASSERT_EQ(lines.size(), cases.size() + 3);
    // Priority 0 sorts first, so case i lands on line i+1. This holds because the cases are
    // written in rising priority order, and 32766 and 32767 follow them.
    EXPECT_EQ(lines.front(), "0:\tfrom all lookup local ");
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(lines[i + 1], cases[i].line);

    // A deletion names the rule by its priority, or by its selectors and table alone.
    zn_ok({"rule", "del", "from", "10.0.0.0/8", "lookup", "100"});
    // The delete above gave no priority, yet the rule at priority 100 is gone. Its selectors and
    // table alone were enough to name it.
    EXPECT_EQ(zn_ok({"rule", "list", "pref", "100"}), "");
    // The remaining 23 rules are removed by priority, this time with the long spelling "delete".
    for (const rule_case &c : cases)
        if (c.pref != "100")
            zn_ok({"rule", "delete", "pref", c.pref});
    EXPECT_EQ(zn_ok({"rule"}), default_v4);

    // Deleting the same priority a second time reaches the kernel, which answers "No such file or
    // directory". zn reports that with exit status 2.
    run_result r = run_zn({"rule", "del", "pref", "100"});
    EXPECT_EQ(r.err, "RTNETLINK answers: No such file or directory\n");
    EXPECT_EQ(r.status, 2);
}

TEST_F(RuleKernel, Ipv6RulesAndFamilyFromThePrefix) {
    // With "-6", the rule lands in the IPv6 set, and the plain IPv4 listing further down does not
    // show it.
    zn_ok({"-6", "rule", "add", "from", "2001:db8::/32", "pref", "200", "lookup", "7"});
    // Without -6 the family comes from the first prefix.
    zn_ok({"rule", "add", "to", "2001:db8::1", "pref", "201"});
    // Marks with a mask and user ranges work in the IPv6 family as well.
    zn_ok({"-6", "rule", "add", "fwmark", "0x1/0x1", "uidrange", "5-6", "pref", "202", "lookup",
           "300"});
    // All three added rules appear between the two IPv6 defaults. Rule 201 was added without a
    // table and so looks up main.
    EXPECT_EQ(zn_ok({"-6", "rule"}), "0:\tfrom all lookup local \n"
                                     "200:\tfrom 2001:db8::/32 lookup 7 \n"
                                     "201:\tfrom all to 2001:db8::1 lookup main \n"
                                     "202:\tfrom all fwmark 0x1/0x1 uidrange 5-6 lookup 300 \n"
                                     "32766:\tfrom all lookup main \n");
    // IPv4 listings do not show them; an IPv6 selector finds them.
    EXPECT_EQ(zn_ok({"rule"}), default_v4);
    // A /48 selector is narrower than the rule's /32, so the rule does not lie inside it and
    // nothing is listed.
    EXPECT_EQ(zn_ok({"-6", "rule", "list", "from", "2001:db8:1::/48"}), "");
    // A host address as the destination selector matches the host rule exactly.
    EXPECT_EQ(zn_ok({"-6", "rule", "list", "to", "2001:db8::1"}),
              "201:\tfrom all to 2001:db8::1 lookup main \n");
    // A selector holds the rules whose prefix lies inside it.
    EXPECT_EQ(zn_ok({"-6", "rule", "list", "from", "2001:db8::/16"}),
              "200:\tfrom 2001:db8::/32 lookup 7 \n");
    // A /32 prefix lies inside a /16 that shares its first 16 bits, but not inside a /33, which is
    // longer than the rule's prefix.
    EXPECT_EQ(zn_ok({"-6", "rule", "list", "from", "2001:db8::/33"}), "");
    zn_ok({"-6", "rule", "del", "pref", "200"});
    EXPECT_EQ(zn_ok({"-6", "rule", "list", "pref", "200"}), "");
}

TEST_F(RuleKernel, ListingSelectors) {
    zn_ok({"rule", "add", "from", "10.0.0.0/8", "lookup", "100", "pref", "100"});
    // An inverted destination rule. A bare "not" selector and the "to" selector both find it.
    zn_ok({"rule", "add", "not", "to", "10.5.0.0/16", "lookup", "100", "pref", "101"});
    zn_ok({"rule", "add", "fwmark", "0x10/0xff", "lookup", "5", "pref", "102"});
    // Same mark as priority 102 but without a mask. The selector cases below tell the two apart.
    zn_ok({"rule", "add", "fwmark", "0x10", "lookup", "5", "pref", "103"});
    zn_ok({"rule", "add", "iif", "lo", "tos", "0x10", "lookup", "6", "pref", "104"});
    zn_ok({"rule", "add", "oif", "lo", "uidrange", "10-20", "lookup", "6", "pref", "105"});
    zn_ok({"rule", "add", "l3mdev", "pref", "106"});
    zn_ok({"rule", "add", "from", "10.1.0.0/16", "lookup", "2000", "pref", "107"});

    // Words after "rule list", and the priorities the listing must show, in order.
    struct selector_case {
        std::vector<std::string> words;
        std::vector<std::string> prefs;
    };
    const std::vector<selector_case> cases = {
        {{"pref", "100"}, {"100"}},
        {{"not"}, {"101"}},
        {{"from", "10.0.0.0/8"}, {"100", "107"}},
        {{"from", "10.1.0.0/16"}, {"107"}},
        {{"src", "10.1.2.0/24"}, {}},
        {{"to", "10.5.0.0/16"}, {"101"}},
        {{"dst", "10.5.1.1"}, {}},
        {{"10.5.0.0/12"}, {"101"}},
        {{"fwmark", "0x10/0xff"}, {"102"}},
        {{"fwmark", "0x10"}, {"102", "103"}},
        {{"iif", "lo"}, {"104"}},
        {{"dev", "lo", "tos", "0x10"}, {"104"}},
        {{"tos", "0x08"}, {}},
        {{"oif", "lo"}, {"105"}},
        {{"uidrange", "10-20"}, {"105"}},
        {{"uidrange", "10-21"}, {}},
        {{"l3mdev"}, {"106"}},
        {{"table", "100"}, {"100", "101"}},
        {{"lookup", "2000"}, {"107"}},
        {{"table", "main"}, {"32766"}},
    };
    for (const selector_case &c : cases) {
        std::vector<std::string> args = {"rule", "list"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        std::vector<std::string> got;
        // Keeps the text before the first colon, which is the priority. An empty listing gives an
        // empty vector, matching the cases that expect nothing.
        for (const std::string &l : split_lines(zn_ok(args)))
            got.push_back(l.substr(0, l.find(':')));
        EXPECT_EQ(got, c.prefs) << joined(args);
    }
}

TEST_F(RuleKernel, FlushKeepsTheRuleWithoutPriority) {
    // Added without a priority, so flush is also shown removing a rule whose priority zn did not
    // set.
    zn_ok({"rule", "add", "from", "10.0.0.0/8", "lookup", "100"});
    // The same priority, 5, is used in both families below, so the flush must be limited to one
    // family.
    zn_ok({"rule", "add", "pref", "5", "unreachable"});
    zn_ok({"-6", "rule", "add", "pref", "5", "lookup", "9"});
    zn_ok({"rule", "flush"});
    // The IPv4 flush removed the added rules and the defaults at 32766 and 32767, and kept only
    // the priority-0 local rule.
    EXPECT_EQ(zn_ok({"rule"}), "0:\tfrom all lookup local \n");
    // Another family is not touched.
    EXPECT_EQ(zn_ok({"-6", "rule"}), "0:\tfrom all lookup local \n"
                                     "5:\tfrom all lookup 9 \n"
                                     "32766:\tfrom all lookup main \n");
    // Flushing IPv6 likewise leaves only its priority-0 rule.
    zn_ok({"-6", "rule", "flush"});
    EXPECT_EQ(zn_ok({"-6", "rule"}), "0:\tfrom all lookup local \n");
}

TEST_F(RuleKernel, KernelRefusalsAndLocalChecks) {
    // A command that must fail, with the standard error it must print and its exit status.
    struct error_case {
        std::vector<std::string> args;
        std::string err;
        int status;
    };
    // The l3mdev-with-table check fails in zn itself, with status 22, before anything is sent to
    // the kernel. A goto to its own priority and a tos of 0xff are refused by the kernel, which
    // gives status 2. Argument-count errors on del, flush and save give status 1.
    const std::vector<error_case> cases = {
        {{"rule", "add", "l3mdev", "table", "10"},
         "table can not be specified for l3mdev rules\n",
         22},
        {{"rule", "add", "pref", "5", "goto", "5"}, "RTNETLINK answers: Invalid argument\n", 2},
        {{"rule", "add", "tos", "0xff"}, "RTNETLINK answers: Invalid argument\n", 2},
        {{"rule", "del"}, "\"zn rule del\" requires arguments.\n", 1},
        {{"rule", "flush", "pref", "5"}, "\"zn rule flush\" does not take any arguments.\n", 1},
        {{"rule", "save", "all"}, "\"zn rule save\" does not take any arguments.\n", 1},
    };
    for (const error_case &c : cases) {
        run_result r = run_zn(c.args);
        // Standard error is passed through without_kernel_text before it is compared. The checks
        // further down compare r.err as it is.
        EXPECT_EQ(without_kernel_text(r.err), c.err) << joined(c.args);
        EXPECT_EQ(r.status, c.status) << joined(c.args);
    }
    // NAT rules: a warning first; kernels that still take the action list it back.
    run_result nat = run_zn({"rule", "add", "nat", "192.0.2.1", "pref", "9"});
    // Both outcomes are accepted, since whether a kernel still takes the NAT action decides which
    // path runs. The warning is printed in either case.
    if (nat.status == 0) {
        EXPECT_EQ(nat.err, "Warning: route NAT is deprecated\n");
        std::string line = zn_ok({"rule", "list", "pref", "9"});
        // An rfind at position 0 returning 0 means the line starts with this text.
        EXPECT_EQ(line.rfind("9:\tfrom all lookup main ", 0), 0u) << line;
        // The listing may show the NAT address as "map-to" or may show "masquerade", so the test
        // accepts either form.
        EXPECT_TRUE(line.find("map-to 192.0.2.1 \n") != std::string::npos ||
                    line.find("masquerade\n") != std::string::npos)
            << line;
        zn_ok({"rule", "del", "pref", "9"});
    } else {
        // On refusal, the deprecation warning still comes before the kernel's answer.
        EXPECT_EQ(nat.err,
                  "Warning: route NAT is deprecated\nRTNETLINK answers: Invalid argument\n");
        EXPECT_EQ(nat.status, 2);
    }

    zn_ok({"rule", "add", "pref", "5", "lookup", "5"});
    // Adding an identical rule a second time is refused as "File exists", with status 2, and the
    // listing still shows the rule only once.
    run_result r = run_zn({"rule", "add", "pref", "5", "lookup", "5"});
    EXPECT_EQ(r.err, "RTNETLINK answers: File exists\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(zn_ok({"rule"}), "0:\tfrom all lookup local \n"
                               "5:\tfrom all lookup 5 \n"
                               "32766:\tfrom all lookup main \n"
                               "32767:\tfrom all lookup default \n");
}

// Tables named in the name files, in a child process whose name files are private.
TEST_F(RuleKernel, TableNamesFromTheNameFiles) {
    // Buffered output is flushed before the fork, so that text waiting in stdio buffers is not
    // written once by the child and again by the parent.
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child works in a mount namespace of its own. The tmpfs it mounts over the name-file
    // directory, or over /etc, is seen only by the child, so the host's files are left unchanged.
    if (pid == 0) {
        struct stat st;
        // Without the directory on the machine, cover /etc instead of creating it there.
        const char *target = stat("/etc/corvane", &st) == 0 ? "/etc/corvane" : "/etc";
        if (unshare(CLONE_NEWNS) != 0 || mount("tmpfs", target, "tmpfs", 0, "mode=0755") != 0)
            _exit(77);
        mkdir("/etc/corvane", 0755);
        FILE *fp = fopen("/etc/corvane/rt_tables", "w");
        if (!fp)
            _exit(77);
        // Maps 200 to "vpn" and 70000 to "big". A name can stand for a table number above 255.
        fputs("# private names\n200 vpn\n70000 big\n", fp);
        fclose(fp);

        zn_ok({"rule", "add", "from", "10.0.0.1", "lookup", "vpn", "pref", "5"});
        zn_ok({"rule", "add", "from", "10.0.0.2", "table", "big", "pref", "6"});
        // Table 70001 has no name in the file, so it lists by number.
        zn_ok({"rule", "add", "from", "10.0.0.3", "table", "70001", "pref", "7"});
        EXPECT_EQ(zn_ok({"rule", "list", "table", "vpn"}), "5:\tfrom 10.0.0.1 lookup vpn \n");
        EXPECT_EQ(zn_ok({"rule", "list", "table", "big"}), "6:\tfrom 10.0.0.2 lookup big \n");
        EXPECT_EQ(zn_ok({"rule", "list", "table", "70001"}), "7:\tfrom 10.0.0.3 lookup 70001 \n");
        // A name missing from the file is rejected before anything reaches the kernel, with status
        // 255. Adding and listing report it with different wording.
        run_result r = run_zn({"rule", "add", "lookup", "nosuch"});
        EXPECT_EQ(r.err, "Error: argument \"nosuch\" is wrong: invalid table ID\n\n");
        EXPECT_EQ(r.status, 255);
        r = run_zn({"rule", "list", "table", "nosuch"});
        EXPECT_EQ(r.err, "Error: argument \"nosuch\" is wrong: table id value is invalid\n\n");
        EXPECT_EQ(r.status, 255);
        // _exit skips the stdio flush, so the child's test output must be flushed here first.
        fflush(nullptr);
        // The parent cannot see the child's test results, so any failed expectation in the child
        // is passed back as exit status 1.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 77 means the private name files could not be set up, which is not a failure of zn.
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private name files could be set up";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child reported failures above";
}

TEST_F(RuleKernel, JsonListing) {
    // A single rule that carries nearly every selector, so the JSON for all of them is checked in
    // one object.
    zn_ok({"rule", "add",    "not",       "from",   "10.0.0.0/8", "to",   "10.1.0.0/16", "tos",
           "0x10", "fwmark", "0x10/0xff", "iif",    "lo",         "oif",  "lo",          "uidrange",
           "1-2",  "realms", "1/2",       "lookup", "1000",       "pref", "100"});
    zn_ok({"rule", "add", "pref", "101", "goto", "500"});
    zn_ok({"rule", "add", "pref", "102", "l3mdev"});
    zn_ok({"rule", "add", "pref", "103", "from", "10.9.9.9", "lookup", "main",
           "suppress_prefixlength", "1", "suppress_ifgroup", "2"});
    zn_ok({"rule", "add", "pref", "104", "prohibit"});
    // The expected output is one object per rule, in priority order. Marks and table are strings,
    // while goto and suppress_prefixlength are numbers. suppress_ifgroup is a string. Realms and
    // uid ranges are nested objects. A rule without a source shows "src": "all", and the l3mdev
    // rule has no table key.
    run_result r = run_zn({"-json", "rule", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        canonical_json(r.out),
        R"({"action": "lookup", "priority": 0, "src": "all", "table": "local"})"
        "\n"
        R"({"action": "lookup", "dst": "10.1.0.0", "dstlen": 16, "fwmark": "0x10", "fwmask": "0xff", )"
        R"("iif": "lo", "not": true, "oif": "lo", )"
        R"("priority": 100, "realms": {"from": "1", "to": "2"}, "src": "10.0.0.0", "srclen": 8, )"
        R"("table": "1000", "tos": "0x10", "uidrange": {"end": 2, "start": 1}})"
        "\n"
        R"({"action": "goto", "goto": 500, "priority": 101, "src": "all", "unresolved": true})"
        "\n"
        R"({"action": "lookup", "l3mdev": true, "priority": 102, "src": "all"})"
        "\n"
        R"({"action": "lookup", "priority": 103, "src": "10.9.9.9", "suppress_ifgroup": "2", )"
        R"("suppress_prefixlength": 1, "table": "main"})"
        "\n"
        R"({"action": "prohibit", "priority": 104, "src": "all"})"
        "\n"
        R"({"action": "lookup", "priority": 32766, "src": "all", "table": "main"})"
        "\n"
        R"({"action": "lookup", "priority": 32767, "src": "all", "table": "default"})"
        "\n");
    // An empty listing is still one document.
    r = run_zn({"-json", "rule", "list", "pref", "7"});
    // Listing a priority that matches no rule produces no objects.
    EXPECT_EQ(canonical_json(r.out), "");
    // The raw output is also checked for the word "invalid", so any problem the canonical form
    // would hide is still caught.
    EXPECT_EQ(r.out.find("invalid"), std::string::npos) << r.out;
}

TEST_F(RuleKernel, MulticastRules) {
    // Kernels without multicast routing rules refuse this family. That case is skipped, and any
    // other failure stops the test.
    run_result r = run_zn({"mrule"});
    if (r.status != 0 && r.err.find("Address family not supported") != std::string::npos)
        GTEST_SKIP() << "kernel without multicast routing rules";
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.out.empty());
    // The default multicast rules are all lookup rules.
    for (const std::string &l : split_lines(r.out))
        EXPECT_NE(l.find("lookup "), std::string::npos) << l;

    // The multicast families match on interfaces and marks: the kernel keeps no
    // addresses for them.
    zn_ok({"mrule", "add", "iif", "lo", "fwmark", "0x5", "lookup", "10", "pref", "100"});
    // The printer puts fwmark before iif, whatever order the add words used.
    EXPECT_EQ(zn_ok({"mrule", "list", "pref", "100"}),
              "100:\tfrom all fwmark 0x5 iif lo lookup 10 \n");
    // An interface selector finds the rule, but an address selector finds nothing, because no
    // addresses are stored.
    EXPECT_EQ(zn_ok({"-4", "mrule", "list", "iif", "lo"}),
              "100:\tfrom all fwmark 0x5 iif lo lookup 10 \n");
    EXPECT_EQ(zn_ok({"-4", "mrule", "list", "from", "10.1.0.0/16"}), "");
    // Unicast rules do not see it.
    EXPECT_EQ(zn_ok({"rule", "list", "pref", "100"}), "");
    zn_ok({"mrule", "del", "pref", "100"});
    EXPECT_EQ(zn_ok({"mrule", "list", "pref", "100"}), "");

    // IPv6 multicast rules are tested only when listing them succeeds.
    r = run_zn({"-6", "mrule"});
    if (r.status == 0) {
        zn_ok({"-6", "mrule", "add", "oif", "lo", "lookup", "11", "pref", "100"});
        EXPECT_EQ(zn_ok({"-6", "mrule", "list", "pref", "100"}),
                  "100:\tfrom all oif lo lookup 11 \n");
    }
}
