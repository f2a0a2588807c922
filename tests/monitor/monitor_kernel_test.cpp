// "zn monitor" against the real kernel: a child monitor on a pipe sees each change made
// with zn, line by line, in every form (labels, timestamps, namespaces, device, JSON).
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "monitor_support.h"
#include "support/netns.h"
#include "support/run.h"

namespace {

// The rule that proves a monitor is listening: added and deleted until it shows.
const std::vector<std::string> marker_add{"rule", "add", "pref", "32000", "table", "77"};
// The deletion that pairs with `marker_add`; `marker_line` is the text a plain monitor prints for
// the added rule.
const std::vector<std::string> marker_del{"rule", "del", "pref", "32000", "table", "77"};
const std::string marker_line = "32000:\tfrom all lookup 77 \n";

// Runs zn and requires both exit status 0 and an empty stderr, so a warning fails the step as
// well.
void zn_ok(const std::vector<std::string> &args) {
    run_result r = run_zn(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");
}

// Writes one value to a /proc file. The check comes after close because a refused write may
// surface only when the stream is flushed.
void write_proc(const std::string &path, const std::string &value) {
    std::ofstream f(path);
    f << value;
    f.close();
    ASSERT_TRUE(f) << path;
}

class MonitorKernel : public KernelTest {
protected:
    // A veth pair va/vb, both up, va holding 10.1.0.1/24.
    void make_pair() {
        zn_ok({"link", "add", "va", "type", "veth", "peer", "name", "vb"});
        zn_ok({"link", "set", "va", "up"});
        zn_ok({"link", "set", "vb", "up"});
        zn_ok({"address", "add", "10.1.0.1/24", "dev", "va"});
    }
};

// The monitor runs with no object filter, so link, address, route, rule, neighbour and netconf
// events all reach it.
TEST_F(MonitorKernel, EachObjectPrintsItsEventLine) {
    monitor_child mon({"monitor"});
    // Until sync succeeds the monitor may not be subscribed yet, and events made before that would
    // never show.
    ASSERT_TRUE(mon.sync(marker_add, marker_del, marker_line));

    // `mark()` is an offset into the monitor's output: `wait_for` and `output().substr` take it,
    // so only text after it is searched.
    size_t from = mon.mark();
    zn_ok({"link", "add", "va", "type", "veth", "peer", "name", "vb"});
    // The ifindex and MAC differ per run, so they are read from sysfs to build the exact expected
    // line.
    const std::string idx = read_sys("/sys/class/net/va/ifindex");
    const std::string mac = read_sys("/sys/class/net/va/address");
    const std::string link = idx +
                             ": va@vb: <BROADCAST,MULTICAST,M-DOWN> mtu 1500 qdisc noop "
                             "state DOWN group default \n    link/ether " +
                             mac + " brd ff:ff:ff:ff:ff:ff\n";
    // The leading newline makes the match begin at the start of a line.
    EXPECT_TRUE(mon.wait_for("\n" + link, from)) << mon.output();

    zn_ok({"link", "set", "va", "up"});
    zn_ok({"link", "set", "vb", "up"});
    struct step {
        std::vector<std::string> cmd;
        std::string line;
    };
    const std::vector<step> steps{
        {{"address", "add", "10.1.0.1/24", "dev", "va"},
         idx + ": va    inet 10.1.0.1/24 scope global va\n"
               "       valid_lft forever preferred_lft forever\n"},
        {{"route", "add", "10.9.0.0/24", "via", "10.1.0.2"}, "10.9.0.0/24 via 10.1.0.2 dev va \n"},
        {{"rule", "add", "pref", "100", "table", "50"}, "100:\tfrom all lookup 50 \n"},
        {{"neigh", "add", "10.1.0.7", "lladdr", "02:00:00:00:00:07", "dev", "va"},
         "10.1.0.7 dev va lladdr 02:00:00:00:00:07 PERMANENT\n"},
        {{"route", "del", "10.9.0.0/24"}, "Deleted 10.9.0.0/24 via 10.1.0.2 dev va \n"},
        {{"rule", "del", "pref", "100"}, "Deleted 100:\tfrom all lookup 50 \n"},
        // Kernels differ in the state the deleted entry reports.
        {{"neigh", "del", "10.1.0.7", "dev", "va"}, "Deleted 10.1.0.7 dev va "},
    };
    for (const step &s : steps) {
        from = mon.mark();
        zn_ok(s.cmd);
        // The search starts one character before the mark so the newline that ended the previous
        // line, sitting just before the mark, counts as the start of this line.
        EXPECT_TRUE(mon.wait_for("\n" + s.line, from - 1)) << s.line << "\n---\n" << mon.output();
    }

    // A change of a per-device setting is a netconf event naming only what changed.
    from = mon.mark();
    // Changing a per-device sysctl raises the netconf event.
    write_proc("/proc/sys/net/ipv4/conf/va/forwarding", "1");
    EXPECT_TRUE(mon.wait_for("\nipv4 dev va forwarding on \n", from - 1)) << mon.output();

    from = mon.mark();
    zn_ok({"link", "del", "va"});
    // The deleted link is printed as va@NONE, not va@vb as when it was added.
    EXPECT_TRUE(mon.wait_for("\nDeleted " + idx + ": va@NONE: ", from - 1)) << mon.output();
}

TEST_F(MonitorKernel, LabelsAndTimestamps) {
    make_pair();
    struct form {
        std::vector<std::string> args;
        std::string rule_prefix; // regular expression before the rule text
    };
    // Each form pairs its arguments with the regular expression that must stand right before the
    // rule text. The -t form puts a ctime-style date with a microsecond count on its own line
    // before the event. The -ts form puts an ISO-like stamp with six fractional digits before the
    // label.
    const std::vector<form> forms{
        {{"monitor", "label"}, "\\[RULE\\]"},
        {{"monitor", "all"}, "\\[RULE\\]"},
        {{"monitor", "l", "rule"}, "\\[RULE\\]"},
        {{"-t", "monitor", "rule"},
         "Timestamp: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4} \\d+ "
         "usec\\n"},
        {{"-ts", "monitor", "label", "rule"},
         "\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}\\] \\[RULE\\]"},
    };
    for (const form &f : forms) {
        monitor_child mon(f.args);
        // The sync text here carries no prefix, because in these forms a label or timestamp comes
        // before it.
        ASSERT_TRUE(mon.sync(marker_add, marker_del, "32000:\tfrom all lookup 77 \n", "", false));
        size_t from = mon.mark();
        zn_ok({"rule", "add", "pref", "101", "table", "51"});
        ASSERT_TRUE(mon.wait_for("101:\tfrom all lookup 51 \n", from));
        // After the plain wait, the regex checks that the expected prefix sits at the start of a
        // line directly before the rule text.
        const std::regex want("(^|\\n)" + f.rule_prefix + "101:\tfrom all lookup 51 \\n");
        EXPECT_TRUE(std::regex_search(mon.output().substr(from), want)) << mon.output();
        // Removing rule 101 lets the next form's add raise a new event instead of failing as a
        // duplicate.
        zn_ok({"rule", "del", "pref", "101"});
    }

    // With a label every other kind of event carries its own.
    monitor_child mon({"monitor", "all"});
    // With "all" the marker itself is labelled, so the sync text includes [RULE].
    ASSERT_TRUE(mon.sync(marker_add, marker_del, "[RULE]32000:\tfrom all lookup 77 \n"));
    size_t from = mon.mark();
    zn_ok({"route", "add", "10.9.0.0/24", "via", "10.1.0.2"});
    zn_ok({"neigh", "add", "10.1.0.8", "lladdr", "02:00:00:00:00:08", "dev", "va"});
    zn_ok({"address", "add", "10.2.0.1/24", "dev", "vb"});
    zn_ok({"link", "set", "vb", "mtu", "1400"});
    write_proc("/proc/sys/net/ipv4/conf/vb/forwarding", "1");
    // Each line is searched from the same mark, so the order in which these events arrive does not
    // matter.
    for (const std::string &line :
         {std::string("[ROUTE]10.9.0.0/24 via 10.1.0.2 dev va \n"),
          std::string("[NEIGH]10.1.0.8 dev va lladdr 02:00:00:00:00:08 PERMANENT\n"),
          "[ADDR]" + read_sys("/sys/class/net/vb/ifindex") + ": vb    inet 10.2.0.1/24 ",
          "[LINK]" + read_sys("/sys/class/net/vb/ifindex") +
              ": vb@va: <BROADCAST,MULTICAST,UP,"
              "LOWER_UP> mtu 1400 ",
          std::string("[NETCONF]ipv4 dev vb forwarding on \n")})
        EXPECT_TRUE(mon.wait_for(line, from)) << line << "\n---\n" << mon.output();
}

TEST_F(MonitorKernel, DeviceSelectsRoutesAndNeighbours) {
    make_pair();
    zn_ok({"address", "add", "10.2.0.1/24", "dev", "vb"});
    monitor_child mon({"monitor", "dev", "va"});
    // The sync uses a route on va, an event this monitor's filter lets through.
    ASSERT_TRUE(mon.sync({"route", "add", "10.7.0.0/24", "dev", "va"},
                         {"route", "del", "10.7.0.0/24", "dev", "va"}, "10.7.0.0/24 scope link \n",
                         "Deleted 10.7.0.0/24 scope link \n"));
    size_t from = mon.mark();
    zn_ok({"route", "add", "10.8.0.0/24", "dev", "vb"});
    zn_ok({"neigh", "add", "10.2.0.9", "lladdr", "02:00:00:00:00:09", "dev", "vb"});
    zn_ok({"neigh", "add", "10.1.0.9", "lladdr", "02:00:00:00:00:09", "dev", "va"});
    zn_ok({"route", "add", "10.9.0.0/24", "dev", "va"});
    // The printers leave out the device that the filter names.
    ASSERT_TRUE(mon.wait_for("\n10.9.0.0/24 scope link \n", from - 1)) << mon.output();
    const std::string seen = mon.output().substr(from);
    // Exact equality proves two things: that the route and neighbour on vb were dropped, and that
    // the shown lines omit "dev va". It also checks that they appear in the order they were made.
    EXPECT_EQ(seen, "10.1.0.9 lladdr 02:00:00:00:00:09 PERMANENT\n10.9.0.0/24 scope link \n");
}

// Another namespace's events reach a monitor with all-nsid, marked with the id this
// namespace gave it; its own events are marked as current.
TEST_F(MonitorKernel, AllNsidMarksTheNamespaceOfOrigin) {
    zn_ok({"netns", "add", "blue"});
    // Gives namespace blue the id 7 as seen from this namespace; that id is what the monitor
    // prints.
    zn_ok({"netns", "set", "blue", "7"});
    monitor_child mon({"monitor", "all-nsid", "rule"});
    // In all-nsid mode even this namespace's own marker is tagged, as "[nsid current]".
    ASSERT_TRUE(mon.sync(marker_add, marker_del, "[nsid current]" + marker_line));
    size_t from = mon.mark();
    zn_ok({"-netns", "blue", "rule", "add", "pref", "200", "table", "60"});
    EXPECT_TRUE(mon.wait_for("[nsid 7]200:\tfrom all lookup 60 \n", from)) << mon.output();
}

// The socket a child listens on: its group mask as /proc/net/netlink shows it, or "".
std::string listening_groups(pid_t pid) {
    std::set<std::string> inodes;
    const std::string fddir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR *d = opendir(fddir.c_str())) {
        while (dirent *e = readdir(d)) {
            char target[64];
            // One byte is left free for the terminator that readlink does not write.
            ssize_t n = readlink((fddir + "/" + e->d_name).c_str(), target, sizeof(target) - 1);
            if (n <= 0)
                continue;
            target[n] = 0;
            std::string t(target);
            if (t.rfind("socket:[", 0) == 0)
                inodes.insert(t.substr(8, t.size() - 9));
        }
        closedir(d);
    }
    std::istringstream table(read_file("/proc/net/netlink"));
    std::string line;
    std::getline(table, line); // heading
    while (std::getline(table, line)) {
        std::istringstream f(line);
        std::string sk, eth, port, groups, rmem, wmem, dump, locks, drops, inode;
        // Columns in /proc/net/netlink order; `eth` is the protocol and `groups` the subscription
        // mask in hex.
        f >> sk >> eth >> port >> groups >> rmem >> wmem >> dump >> locks >> drops >> inode;
        // A zero mask means the socket has not subscribed yet, so "" is returned and the caller
        // polls again.
        if (eth == "0" && inodes.count(inode) && groups != "00000000")
            return groups;
    }
    return "";
}

TEST_F(MonitorKernel, GroupMaskFollowsObjectsAndFamily) {
    struct mask_case {
        std::vector<std::string> args;
        const char *groups;
    };
    const std::vector<mask_case> cases{
        {{"monitor"}, "1d8607f5"},
        {{"monitor", "all"}, "1d8607f5"},
        {{"-4", "monitor", "route"}, "00000040"},
        {{"monitor", "route"}, "04000440"},
        {{"-6", "monitor", "address", "prefix"}, "00020100"},
        {{"monitor", "link", "neigh", "nsid"}, "08000005"},
        {{"-M", "monitor", "netconf", "route"}, "14000000"},
        {{"monitor", "mroute", "rule"}, "000402a0"},
        {{"monitor", "netconf"}, "11800000"},
    };
    for (const mask_case &c : cases) {
        // The child's pid is that of the process that runs zn.
        int p[2];
        // The child's stdout goes into this pipe, whose read end the parent holds open until the
        // child is killed.
        ASSERT_EQ(pipe(p), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            dup2(p[1], 1);
            // argv is "zn" followed by the case's arguments; `data()` gives the non-const pointers
            // execv takes, and a null pointer ends the list.
            std::vector<std::string> all{"zn"};
            all.insert(all.end(), c.args.begin(), c.args.end());
            std::vector<char *> argv;
            for (std::string &a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            std::string bin = zn_binary();
            execv(bin.c_str(), argv.data());
            // Reached only if execv fails; _exit leaves the child without running the test
            // framework's exit handling.
            _exit(127);
        }
        close(p[1]);
        std::string groups;
        // 500 polls of 2 ms each bound the wait to about one second.
        for (int i = 0; i < 500 && groups.empty(); i++) {
            groups = listening_groups(pid);
            if (groups.empty())
                usleep(2000); // bounded poll: at most a second in all
        }
        // The child is killed and reaped whatever the outcome; if no mask appeared, `groups` is
        // still "" and the expectation fails.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        close(p[0]);
        EXPECT_EQ(groups, c.groups) << testing::PrintToString(c.args);
    }
}

TEST_F(MonitorKernel, JsonLinesCarryEventAndDeletion) {
    make_pair();
    monitor_child mon({"-json", "-t", "monitor"});
    // In JSON the marker is recognised by its priority field alone.
    ASSERT_TRUE(mon.sync(marker_add, marker_del, "\"priority\":32000", "", false));
    size_t from = mon.mark();
    zn_ok({"route", "add", "10.9.0.0/24", "via", "10.1.0.2"});
    zn_ok({"address", "add", "10.2.0.1/24", "dev", "vb"});
    zn_ok({"route", "del", "10.9.0.0/24"});
    // The route deletion comes from the last of the three commands, so waiting for it waits for
    // the whole batch.
    ASSERT_TRUE(mon.wait_for("\"deleted\":true,\"dst\":\"10.9.0.0/24\"", from)) << mon.output();
    const std::string lines = mon.output().substr(from);
    // Each line alone is one JSON object; check the three events through a JSON parser.
    const std::string code =
        "import json,sys\n"
        "ev=[json.loads(l) for l in sys.stdin.read().splitlines()]\n"
        "def pick(e,k,v): return [x for x in ev if x['event']==e and x.get(k)==v]\n"
        "a=pick('route','dst','10.9.0.0/24')\n"
        "b=pick('addr','local','10.2.0.1')\n"
        "print(len(a), a[0].get('deleted',False), a[1]['deleted'], a[0]['gateway'], a[0]['dev'],\n"
        "      b[0]['dev'], b[0]['prefixlen'], all(type(x['timestamp']) is float for x in ev))\n";
    // Python reads the captured lines on stdin and prints a one-line summary compared below.
    run_result r = run_program("/usr/bin/python3", {"python3", "-c", code}, lines);
    ASSERT_EQ(r.status, 0) << r.err << lines;
    EXPECT_EQ(r.out, "2 False True 10.1.0.2 va vb 24 True\n") << lines;
}

TEST_F(MonitorKernel, JsonLinesShowTheNamespaceOfOrigin) {
    zn_ok({"netns", "add", "blue"});
    zn_ok({"netns", "set", "blue", "7"});
    monitor_child mon({"-json", "monitor", "all-nsid", "rule"});
    ASSERT_TRUE(mon.sync(marker_add, marker_del, "\"priority\":32000", "", false));
    size_t from = mon.mark();
    zn_ok({"-netns", "blue", "rule", "add", "pref", "200", "table", "60"});
    ASSERT_TRUE(mon.wait_for("\"priority\":200", from)) << mon.output();
    // The rule from namespace blue names its source as the number 7, placed right after the event
    // kind.
    EXPECT_EQ(mon.line_with("\"priority\":200", from),
              "{\"event\":\"rule\",\"source_nsid\":7,\"priority\":200,\"src\":\"all\","
              "\"table\":\"60\",\"action\":\"lookup\"}");
    // rfind with position 0 is a prefix test: the marker line from this namespace starts with
    // source_nsid "current".
    EXPECT_EQ(mon.line_with("\"priority\":32000")
                  .rfind("{\"event\":\"rule\",\"source_nsid\":\"current\",", 0),
              0u)
        << mon.output();
}

// A reader that goes away ends the monitor with a failure at its next event, even when
// SIGPIPE is ignored and the write merely fails.
TEST_F(MonitorKernel, ClosedOutputEndsTheMonitor) {
    // Both the text and the JSON printers must notice the failed write.
    for (bool json_form : {false, true}) {
        std::vector<std::string> args{"monitor", "rule"};
        if (json_form)
            args.insert(args.begin(), "-json");
        monitor_child mon(args, true);
        ASSERT_TRUE(mon.sync(marker_add, marker_del, "32000", "", false));
        // With the reader gone, the events made next force a write, which must fail and end the
        // monitor with status 1 and the message below.
        mon.close_output();
        zn_ok(marker_add);
        zn_ok(marker_del);
        EXPECT_EQ(mon.wait_exit(), 1);
        EXPECT_EQ(mon.errors(), "Cannot write output: Broken pipe\n");
    }
}

// Each bad argument list must exit 255 with exactly this stderr and print nothing to stdout.
TEST_F(MonitorKernel, ArgumentErrors) {
    struct err_case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string usage =
        "Usage: zn monitor [ all | LISTofOBJECTS ] [ FILE ] [ label ] [all-nsid] [dev DEVICE]\n"
        "LISTofOBJECTS := link | address | route | mroute | prefix |\n"
        "                 neigh | netconf | rule | nsid\n"
        "FILE := file FILENAME\n";
    const std::vector<err_case> cases{
        {{"monitor", "foo"}, "Argument \"foo\" is unknown, try \"zn monitor help\".\n"},
        {{"monitor", "help"}, usage},
        {{"monitor", "dev", "nosuch0"},
         "Error: argument \"nosuch0\" is wrong: Device does not exist\n\n"},
        {{"monitor", "dev"}, "Command line is not complete. Try option \"help\"\n"},
        {{"monitor", "file"}, "Command line is not complete. Try option \"help\"\n"},
        {{"monitor", "file", "/nonexistent/saved"}, "Cannot fopen: No such file or directory\n"},
        // "d" is no "dev": that keyword is only taken whole.
        {{"monitor", "d", "lo"}, "Argument \"d\" is unknown, try \"zn monitor help\".\n"},
    };
    for (const err_case &c : cases) {
        run_result r = run_zn(c.args);
        EXPECT_EQ(r.status, 255) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
