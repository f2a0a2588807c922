// Named network namespaces against the running kernel. Every test has its own network
// and mount namespaces with tmpfs over the namespace directory and /etc/netns.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <poll.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <cstddef>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "netns/netns.h"
#include "support/capture.h"
#include "support/netns.h"
#include "support/run.h"

namespace {

bool is_namespace_file(const std::string &path) {
    struct statfs fs;
    return statfs(path.c_str(), &fs) == 0 && fs.f_type == NSFS_MAGIC;
}

// Returns 0 when stat fails, so two missing paths compare equal. On nsfs the inode identifies the
// namespace, which is how the tests tell namespaces apart.
ino_t inode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Lines become a set, so order and repeats do not matter. For example, "red\nblue\n" gives
// {"blue", "red"}, and the final newline adds no empty entry.
std::set<std::string> lines_of(const std::string &text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.insert(line);
    return out;
}

// A failed ASSERT_NE here returns only from this helper; the calling test carries on with its next
// statement.
void write_file(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path << ": " << strerror(errno);
    fputs(text.c_str(), f);
    fclose(f);
}

// A process parked in a named namespace (or left in the test's own one) until the
// object goes away.
class parked_process {
public:
    // The child joins the named namespace through its file under /mnt/run, reports '1' or '0' over
    // the pipe, then pauses until killed. The parent blocks on that byte, so the child is already
    // inside the namespace when the constructor returns. If pipe fails, pid_ stays 0, ok() is
    // false and the destructor does nothing.
    explicit parked_process(const std::string &netns = "") {
        int p[2];
        if (pipe(p) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // The parked child is killed if the test process dies first, so it never outlives the
            // test.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(p[0]);
            char ok = '1';
            if (!netns.empty()) {
                int fd = open(("/mnt/run/" + netns).c_str(), O_RDONLY);
                if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
                    ok = '0';
            }
            if (write(p[1], &ok, 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        close(p[1]);
        char ok = '0';
        // A read of 0 bytes means the child exited before reporting. A negated pid makes ok()
        // false but keeps the child's pid for the destructor to kill and reap.
        if (read(p[0], &ok, 1) != 1 || ok != '1')
            pid_ = -pid_;
        close(p[0]);
    }
    ~parked_process() {
        // Undoes the negation made on a failed handshake, so a child that is not ok is still
        // reaped.
        pid_t p = pid_ < 0 ? -pid_ : pid_;
        if (p > 0) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
    }
    bool ok() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

// add() fails the test on a non-zero status or on any standard error output.
class NetnsKernel : public KernelTest {
protected:
    void add(const std::string &name) {
        run_result r = run_zn({"netns", "add", name});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.err, "");
    }
};

TEST_F(NetnsKernel, AddListDelete) {
    add("blue");
    add("red");
    EXPECT_TRUE(is_namespace_file("/mnt/run/blue"));
    EXPECT_TRUE(is_namespace_file("/mnt/run/red"));
    // Two distinct namespaces, neither of them the tool's own.
    EXPECT_NE(inode_of("/mnt/run/blue"), inode_of("/mnt/run/red"));
    EXPECT_NE(inode_of("/mnt/run/blue"), inode_of("/proc/self/ns/net"));
    // A fresh namespace holds only its loopback device.
    run_result links = run_zn({"-netns", "blue", "link", "show"});
    ASSERT_EQ(links.status, 0) << links.err;
    EXPECT_NE(links.out.find("1: lo:"), std::string::npos) << links.out;
    EXPECT_EQ(links.out.find("2: "), std::string::npos) << links.out;

    // All three words are accepted spellings of the list command.
    for (const char *word : {"list", "show", "lst"}) {
        run_result r = run_zn({"netns", word});
        ASSERT_EQ(r.status, 0) << word << r.err;
        EXPECT_EQ(lines_of(r.out), (std::set<std::string>{"blue", "red"})) << word;
    }
    // A bare "netns" lists, like "netns list".
    run_result bare = run_zn({"netns"});
    EXPECT_EQ(lines_of(bare.out), (std::set<std::string>{"blue", "red"}));

    run_result del = run_zn({"netns", "delete", "blue"});
    EXPECT_EQ(del.status, 0) << del.err;
    EXPECT_EQ(access("/mnt/run/blue", F_OK), -1);
    EXPECT_EQ(run_zn({"netns", "list"}).out, "red\n");
}

// The line of /proc/self/mountinfo whose mount point is path ("" when none).
std::string mountinfo_line(const std::string &path) {
    // Mountinfo fields are mount id, parent id, major:minor, root and mount point. A later line
    // for the same point is stacked above an earlier one, so the last match is the visible mount.
    std::istringstream in(read_file("/proc/self/mountinfo"));
    std::string found;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string id, parent, dev, root, point;
        words >> id >> parent >> dev >> root >> point;
        if (point == path)
            found = line; // the last one is on top
    }
    return found;
}

TEST_F(NetnsKernel, WithoutTheDirectory) {
    // A bare /mnt of the test's own: no namespace directory at all.
    ASSERT_EQ(mount("tmpfs", "/mnt", "tmpfs", 0, "mode=0755"), 0);
    run_result list = run_zn({"netns", "list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "");
    run_result id = run_zn({"netns", "identify"});
    EXPECT_EQ(id.status, 0);
    // identify prints an empty line when no named namespace matches.
    EXPECT_EQ(id.out, "\n");
    run_result del = run_zn({"-all", "netns", "delete"});
    // With no namespace directory at all, deleting everything fails with status 1. With an empty
    // directory it succeeds (see AllExecAndAllDelete).
    EXPECT_EQ(del.status, 1);

    // add makes the directory, and a shared mount point of it, so that namespaces
    // mounted later reach every mount namespace.
    add("blue");
    EXPECT_TRUE(is_namespace_file("/mnt/run/blue"));
    const std::string line = mountinfo_line("/mnt/run");
    // The " shared:" optional field marks a mount that is a member of a peer group.
    EXPECT_NE(line.find(" shared:"), std::string::npos) << line;
    add("red");
    EXPECT_EQ(lines_of(run_zn({"netns", "list"}).out), (std::set<std::string>{"blue", "red"}));
}

// A second add of the same name must fail without replacing the file; an unchanged inode shows the
// original namespace is still the one mounted there.
TEST_F(NetnsKernel, AddOfAnExistingNameLeavesItAlone) {
    add("blue");
    const ino_t before = inode_of("/mnt/run/blue");
    run_result r = run_zn({"netns", "add", "blue"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot create namespace file \"/mnt/run/blue\": File exists\n");
    EXPECT_TRUE(is_namespace_file("/mnt/run/blue"));
    EXPECT_EQ(inode_of("/mnt/run/blue"), before);
}

// Runs "zn netns add NAME" with unshare failing (a seccomp filter), so that add fails
// after the namespace file was created. Status 126: no filter could be installed.
run_result add_without_unshare(const std::string &name) {
    // The child installs the filter, sends its standard error into the pipe and execs the tool;
    // its standard output is inherited. The parent reads until end of file, which comes once the
    // child exits, because the parent closed its own write end first.
    int errpipe[2];
    if (pipe(errpipe) != 0)
        return {"", "pipe failed", -1};
    pid_t pid = fork();
    if (pid == 0) {
        // The program loads the syscall number. If it equals unshare, the jump falls through
        // (offset 0) to the EPERM return; otherwise it skips one instruction (offset 1) to ALLOW.
        sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog prog{static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
        // no_new_privs must be set before a filter can be installed without CAP_SYS_ADMIN. If
        // either call fails, the child exits 126 so the test can skip.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog))
            _exit(126);
        close(errpipe[0]);
        dup2(errpipe[1], 2);
        const std::string zn = zn_binary();
        execl(zn.c_str(), "zn", "netns", "add", name.c_str(), (char *)nullptr);
        // 127 reports a failed execl, distinct from the tool's own statuses.
        _exit(127);
    }
    close(errpipe[1]);
    run_result r;
    char buf[512];
    ssize_t n;
    while ((n = read(errpipe[0], buf, sizeof(buf))) > 0)
        r.err.append(buf, static_cast<size_t>(n));
    close(errpipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A signal death maps to 128 plus the signal number; for example, SIGKILL (9) gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Checks the clean-up after a failed add: the namespace file, and later the directory and its
// mount.
TEST_F(NetnsKernel, FailedAddLeavesNoFileBehind) {
    run_result r = add_without_unshare("half");
    if (r.status == 126)
        GTEST_SKIP() << "cannot install a seccomp filter here";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Failed to create a new network namespace \"/mnt/run/half\": Operation not "
                     "permitted\n");
    // access returns -1 when the file does not exist.
    EXPECT_EQ(access("/mnt/run/half", F_OK), -1) << "a half-made namespace file was left";
    // The same name can be added afterwards.
    add("half");
    // The same name can be added again once the failed attempt has cleaned up.
    EXPECT_TRUE(is_namespace_file("/mnt/run/half"));

    // Without a namespace directory, the directory and its mount go as well.
    ASSERT_EQ(mount("tmpfs", "/mnt", "tmpfs", 0, "mode=0755"), 0);
    // (The tmpfs now hidden under /mnt still has its line.)
    const std::string hidden = mountinfo_line("/mnt/run");
    // The line for the hidden tmpfs is taken first. An unchanged result then shows the failed add
    // left no new /mnt/run mount on top of it.
    r = add_without_unshare("half");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(access("/mnt/run", F_OK), -1) << "the namespace directory was left";
    EXPECT_EQ(mountinfo_line("/mnt/run"), hidden) << "its bind mount was left";
}

// Runs add and identify in one batch to check that the tool returns to its own namespace after
// add.
TEST_F(NetnsKernel, AddInBatchKeepsTheToolInItsNamespace) {
    run_result r = run_zn({"-batch", "-"}, "netns add blue\nnetns identify\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // identify names no namespace: the tool came back to its own after the add.
    EXPECT_EQ(r.out, "\n");
}

// Shows the nsid in the list, in list-id and as a veth peer's link-netnsid, then checks that a
// second id for the same namespace is refused.
TEST_F(NetnsKernel, NsidSetListAndPeerLink) {
    add("blue");
    add("red");
    // No nsid yet: the list shows bare names.
    EXPECT_EQ(lines_of(run_zn({"netns", "list"}).out), (std::set<std::string>{"blue", "red"}));

    run_result set = run_zn({"netns", "set", "blue", "7"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(lines_of(run_zn({"netns", "list"}).out),
              (std::set<std::string>{"blue (id: 7)", "red"}));
    run_result ids = run_zn({"netns", "list-id"});
    ASSERT_EQ(ids.status, 0) << ids.err;
    EXPECT_EQ(ids.out, "nsid 7 (corvane netns name: blue)\n");

    // A veth peer moved there is shown with that nsid.
    run_result veth = run_zn({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    ASSERT_EQ(veth.status, 0) << veth.err;
    run_result move = run_zn({"link", "set", "v1", "netns", "blue"});
    ASSERT_EQ(move.status, 0) << move.err;
    run_result show = run_zn({"link", "show", "v0"});
    EXPECT_NE(show.out.find(" link-netnsid 7"), std::string::npos) << show.out;
    run_result inside = run_zn({"-netns", "blue", "link", "show", "v1"});
    EXPECT_EQ(inside.status, 0) << inside.err;

    // The kernel refuses a second id for the same namespace.
    run_result again = run_zn({"netns", "set", "blue", "8"});
    EXPECT_EQ(again.status, 2);
    // rfind with start position 0 is a prefix test: it returns 0 only when standard error begins
    // with that text.
    EXPECT_EQ(again.err.rfind("RTNETLINK answers: ", 0), 0u) << again.err;
}

// Checks that the JSON list is a single document: python3 parses it and prints name=id pairs.
// Sorting makes the check independent of listing order, and "-" marks a namespace with no id.
TEST_F(NetnsKernel, JsonListIsOneDocument) {
    add("blue");
    add("red");
    ASSERT_EQ(run_zn({"netns", "set", "red", "3"}).status, 0);
    run_result j = run_zn({"-json", "netns", "list"});
    ASSERT_EQ(j.status, 0) << j.err;
    run_result check =
        run_program("/usr/bin/python3",
                    {"python3", "-c",
                     "import json,sys\n"
                     "d=json.load(sys.stdin)\n"
                     "print(' '.join(sorted('%s=%s' % (o['name'], o.get('id', '-')) for o in d)))"},
                    j.out);
    EXPECT_EQ(check.status, 0) << j.out << check.err;
    EXPECT_EQ(check.out, "blue=- red=3\n");

    run_result ids = run_zn({"-json", "netns", "list-id"});
    run_result check_ids =
        run_program("/usr/bin/python3",
                    {"python3", "-c",
                     "import json,sys\n"
                     "print([(o['nsid'], o['name']) for o in json.load(sys.stdin)])"},
                    ids.out);
    // Only red has an nsid, so list-id has one entry.
    EXPECT_EQ(check_ids.out, "[(3, 'red')]\n") << ids.out << check_ids.err;

    // Nothing to list is still a document.
    ASSERT_EQ(run_zn({"-all", "netns", "delete"}).status, 0);
    EXPECT_EQ(run_zn({"-json", "netns", "list"}).out, "[]\n");
}

// Without a pid, identify names the tool's own namespace, which has no name here.
TEST_F(NetnsKernel, IdentifyAndPids) {
    add("blue");
    run_result self = run_zn({"netns", "identify"});
    EXPECT_EQ(self.status, 0) << self.err;
    EXPECT_EQ(self.out, "\n");

    parked_process inside("blue");
    ASSERT_TRUE(inside.ok());
    parked_process outside;
    ASSERT_TRUE(outside.ok());

    run_result in = run_zn({"netns", "identify", std::to_string(inside.pid())});
    EXPECT_EQ(in.status, 0) << in.err;
    EXPECT_EQ(in.out, "blue\n");
    run_result out = run_zn({"netns", "identify", std::to_string(outside.pid())});
    EXPECT_EQ(out.out, "\n");

    run_result pids = run_zn({"netns", "pids", "blue"});
    EXPECT_EQ(pids.status, 0) << pids.err;
    EXPECT_EQ(pids.out, std::to_string(inside.pid()) + "\n");

    // A second name for the same namespace: identify names one of them.
    ASSERT_EQ(mknod("/mnt/run/azure", S_IFREG, 0), 0);
    ASSERT_EQ(mount("/mnt/run/blue", "/mnt/run/azure", "none", MS_BIND, nullptr), 0);
    run_result two = run_zn({"netns", "identify", std::to_string(inside.pid())});
    EXPECT_TRUE(two.out == "blue\n" || two.out == "azure\n") << two.out;
}

// Deleting a name removes only the file. A process inside keeps the namespace alive, with the same
// inode as before, reachable through /proc/PID/ns/net.
TEST_F(NetnsKernel, DeleteWhileAProcessIsInside) {
    add("blue");
    parked_process inside("blue");
    ASSERT_TRUE(inside.ok());
    const ino_t ns = inode_of("/mnt/run/blue");
    run_result del = run_zn({"netns", "delete", "blue"});
    EXPECT_EQ(del.status, 0) << del.err;
    EXPECT_EQ(access("/mnt/run/blue", F_OK), -1);
    // The namespace lives on with its process, now without a name.
    EXPECT_EQ(inode_of("/proc/" + std::to_string(inside.pid()) + "/ns/net"), ns);
    EXPECT_EQ(run_zn({"netns", "identify", std::to_string(inside.pid())}).out, "\n");
}

// Checks that exec sees the namespace through netlink and through sysfs, sees its /etc files, and
// returns the command's exit status.
TEST_F(NetnsKernel, ExecSeesTheNamespace) {
    add("blue");
    ASSERT_EQ(run_zn({"link", "add", "v0", "type", "veth", "peer", "name", "v1"}).status, 0);
    ASSERT_EQ(run_zn({"link", "set", "v1", "netns", "blue"}).status, 0);
    ASSERT_EQ(mkdir("/etc/netns/blue", 0755), 0);
    write_file("/etc/netns/blue/hosts", "192.0.2.1 only-in-blue\n");

    const std::string zn = zn_binary();
    // Links through netlink and through the namespace's own sysfs, and its /etc.
    run_result r = run_zn({"netns", "exec", "blue", "sh", "-c",
                           "'" + zn + "' -o link show; ls /sys/class/net; cat /etc/hosts"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(": v1@"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(": v0@"), std::string::npos) << r.out;
    // Surrounding newlines require v1 to be a whole line of the ls output.
    EXPECT_NE(r.out.find("\nv1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("192.0.2.1 only-in-blue"), std::string::npos) << r.out;
    // The tool's own /etc is untouched.
    EXPECT_EQ(read_file("/etc/hosts").find("only-in-blue"), std::string::npos);

    run_result status = run_zn({"netns", "exec", "blue", "sh", "-c", "exit 7"});
    // exec returns the command's own exit status: 7 here, and 1 for false.
    EXPECT_EQ(status.status, 7);
    run_result f = run_zn({"netns", "exec", "blue", "false"});
    EXPECT_EQ(f.status, 1);
}

// The exec'd tool identifies blue while the batch's next identify prints an empty line, and the
// veth is created in the starting namespace, where the test's sysfs finds it.
TEST_F(NetnsKernel, ExecInBatchLeavesTheToolWhereItWas) {
    add("blue");
    const std::string zn = zn_binary();
    run_result r = run_zn({"-batch", "-"}, "netns exec blue " + zn +
                                               " netns identify\n"
                                               "netns identify\n"
                                               "link add v0 type veth peer name v1\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "blue\n\n");
    // The link was made in the namespace the batch started in.
    EXPECT_EQ(read_sys("/sys/class/net/v0/type"), "1");

    run_result failing = run_zn({"-batch", "-"}, "netns exec blue false\nnetns identify\n");
    EXPECT_EQ(failing.status, 1);
    EXPECT_EQ(failing.err, "Command failed -:1\n");
    EXPECT_EQ(failing.out, "");
}

// Checks that -all exec runs in each namespace, keeps blue's /etc files out of red's run, leaves
// the tool in its own namespace, and that -all delete removes every name.
TEST_F(NetnsKernel, AllExecAndAllDelete) {
    add("blue");
    add("red");
    ASSERT_EQ(mkdir("/etc/netns/blue", 0755), 0);
    write_file("/etc/netns/blue/hosts", "192.0.2.1 only-in-blue\n");
    const std::string zn = zn_binary();
    run_result r = run_zn(
        {"-all", "netns", "exec", "sh", "-c", "'" + zn + "' netns identify; cat /etc/hosts"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each namespace's output is preceded by a "\nnetns: NAME\n" header. Here identify then prints
    // the same name.
    const size_t blue = r.out.find("\nnetns: blue\nblue\n");
    const size_t red = r.out.find("\nnetns: red\nred\n");
    ASSERT_NE(blue, std::string::npos) << r.out;
    ASSERT_NE(red, std::string::npos) << r.out;
    // blue's /etc files stay with blue, whichever ran first.
    const std::string red_part = blue < red ? r.out.substr(red) : r.out.substr(red, blue - red);
    EXPECT_EQ(red_part.find("only-in-blue"), std::string::npos) << r.out;

    // The tool's namespace is unchanged by the walk.
    EXPECT_EQ(run_zn({"netns", "identify"}).out, "\n");

    run_result del = run_zn({"-all", "netns", "delete"});
    EXPECT_EQ(del.status, 0) << del.err;
    EXPECT_EQ(access("/mnt/run/blue", F_OK), -1);
    EXPECT_EQ(access("/mnt/run/red", F_OK), -1);
    EXPECT_EQ(run_zn({"netns", "list"}).out, "");
    // Nothing left: still a success.
    EXPECT_EQ(run_zn({"-all", "netns", "delete"}).status, 0);
}

// Collects each name the walk passes to the callback, with the network namespace inode that is
// current at that moment.
struct walk_record {
    std::vector<std::pair<std::string, ino_t>> seen;
};

// Records the current namespace and returns 0 so the walk continues.
int record_namespace(char *name, void *arg) {
    static_cast<walk_record *>(arg)->seen.emplace_back(name, inode_of("/proc/self/ns/net"));
    return 0;
}

// The recorded inodes must match each namespace file, which proves the callback ran inside that
// namespace, not just with its name.
TEST_F(NetnsKernel, EachNetnsRunsInsideEveryNamespace) {
    add("blue");
    add("red");
    walk_record rec;
    captured io =
        capture_output([&] { EXPECT_EQ(do_each_netns(record_namespace, &rec, true), 0); });
    ASSERT_EQ(rec.seen.size(), 2u);
    std::set<std::string> names;
    for (const auto &[name, ino] : rec.seen) {
        names.insert(name);
        EXPECT_EQ(ino, inode_of("/mnt/run/" + name)) << name;
    }
    EXPECT_EQ(names, (std::set<std::string>{"blue", "red"}));
    // With true as the last argument, the walk printed one header per namespace, in the order it
    // visited them.
    EXPECT_EQ(io.out, "\nnetns: " + rec.seen[0].first + "\n\nnetns: " + rec.seen[1].first + "\n");

    // A file that is no namespace ends the walk with a failure.
    ASSERT_EQ(mknod("/mnt/run/plain", S_IFREG, 0), 0);
    walk_record rec2;
    int result = 0;
    // The second walk passes false and is expected to print nothing to standard output.
    captured io2 = capture_output([&] { result = do_each_netns(record_namespace, &rec2, false); });
    EXPECT_EQ(result, -1);
    EXPECT_NE(io2.err.find("setting the network namespace \"plain\" failed"), std::string::npos)
        << io2.err;
    EXPECT_EQ(io2.out, "");
}

// Reads lines from fd until want holds all of them or the deadline passes.
std::string read_until(int fd, const std::vector<std::string> &want,
                       std::chrono::milliseconds limit) {
    // The deadline is fixed once, so total waiting is bounded by limit however many reads occur.
    // The loop stops on timeout, on a poll error, at end of file, or when every wanted string is
    // present. Reads come in 512-byte chunks, so the result can hold text past the wanted lines.
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto has_all = [&] {
        for (const auto &w : want)
            if (got.find(w) == std::string::npos)
                return false;
        return true;
    };
    while (!has_all()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remaining time is truncated to whole milliseconds; once it reaches zero the wait
        // ends.
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Runs the tool with the given arguments, its standard output going to a pipe read through fd().
// The destructor kills and reaps the child, then closes the read end. If the pipe cannot be made,
// fd() returns -1.
class monitor_process {
public:
    explicit monitor_process(const std::vector<std::string> &args) {
        int p[2];
        // O_CLOEXEC keeps the pipe's original descriptors from leaking into the exec'd tool.
        if (pipe2(p, O_CLOEXEC) != 0)
            return;
        const std::string zn = zn_binary();
        std::vector<std::string> argv{"zn"};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The descriptor made by dup2 does not carry FD_CLOEXEC, so standard output survives
            // the execv.
            dup2(p[1], 1);
            std::vector<char *> cargv;
            // The argument strings belong to the child's copy of argv, which execv copies, so
            // pointers into them stay valid until exec.
            for (auto &a : argv)
                cargv.push_back(a.data());
            cargv.push_back(nullptr);
            execv(zn.c_str(), cargv.data());
            _exit(127);
        }
        close(p[1]);
        fd_ = p[0];
    }
    ~monitor_process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0)
            close(fd_);
    }
    int fd() const { return fd_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// Runs once in plain form (name blue) and once in JSON form (name green), each with its own
// monitor process.
TEST_F(NetnsKernel, MonitorShowsAddAndDelete) {
    for (bool json_form : {false, true}) {
        std::vector<std::string> args{"netns", "monitor"};
        if (json_form)
            args.insert(args.begin(), "-json");
        monitor_process mon(args);
        ASSERT_GE(mon.fd(), 0);
        const std::string name = json_form ? "green" : "blue";
        const std::string want_add =
            json_form ? "{\"event\":\"add\",\"name\":\"green\"}\n" : "add blue\n";
        const std::string want_del =
            json_form ? "{\"event\":\"delete\",\"name\":\"green\"}\n" : "delete blue\n";
        // The watch starts a moment after the process: add until the monitor sees it.
        std::string got;
        // For up to 50 rounds: delete the previous add (from round 1 on), add again, and wait 200
        // ms for the add event. The delete events these retries cause are why the last add is
        // located with rfind.
        for (int round = 0; round < 50 && got.find(want_add) == std::string::npos; ++round) {
            if (round > 0) {
                ASSERT_EQ(run_zn({"netns", "delete", name}).status, 0);
            }
            add(name);
            got += read_until(mon.fd(), {want_add}, std::chrono::milliseconds(200));
        }
        const size_t last_add = got.rfind(want_add);
        ASSERT_NE(last_add, std::string::npos) << got;
        ASSERT_EQ(run_zn({"netns", "delete", name}).status, 0);
        const std::string rest = got.substr(last_add + want_add.size());
        const std::string more = rest + read_until(mon.fd(), {want_del}, std::chrono::seconds(5));
        // rfind from size()-2 skips the final newline to find the start of the last line. For
        // example, "add blue\ndelete blue\n" (size 21) finds '\n' at 8, giving "delete blue\n".
        EXPECT_EQ(more.substr(more.rfind('\n', more.size() - 2) + 1), want_del) << got;
    }
}

// One refused command: its arguments, the expected first line of standard error, and the exit
// status.
struct error_case {
    std::vector<std::string> args;
    std::string err; // first line of standard error
    int status;
};

TEST_F(NetnsKernel, ErrorsAsTheUserMeetsThem) {
    add("blue");
    // A 256-character name is in the table of names the tool rejects.
    const std::string long_name(256, 'n');
    const std::vector<error_case> cases = {
        {{"netns", "add", ".."}, "Invalid netns name \"..\"", 255},
        {{"netns", "add", "."}, "Invalid netns name \".\"", 255},
        {{"netns", "add", long_name}, "Invalid netns name \"" + long_name + "\"", 255},
        {{"netns", "add", ""}, "Invalid netns name \"\"", 255},
        {{"netns", "exec", "a/b", "ls"}, "Invalid netns name \"a/b\"", 255},
        {{"netns", "delete", "../run"}, "Invalid netns name \"../run\"", 255},
        {{"netns", "add"}, "No netns name specified", 1},
        {{"netns", "set", "blue"}, "No nsid specified", 1},
        {{"netns", "set"}, "No netns name specified", 1},
        {{"netns", "set", "blue", "x1"},
         "Error: argument \"x1\" is wrong: Invalid \"netnsid\" value",
         255},
        {{"netns", "set", "nope", "4"},
         "Cannot open network namespace \"/mnt/run/nope\": No such file or directory",
         1},
        {{"netns", "delete"}, "No netns name specified", 1},
        {{"netns", "delete", "nope"},
         "Cannot remove namespace file \"/mnt/run/nope\": No such file or directory",
         1},
        {{"netns", "identify", "12a"}, "Specified string '12a' is not a pid", 1},
        {{"netns", "identify", "1", "2"}, "extra arguments specified", 1},
        {{"netns", "pids"}, "No netns name specified", 1},
        {{"netns", "pids", "blue", "x"}, "extra arguments specified", 1},
        {{"netns", "pids", "nope"}, "Cannot open network namespace: No such file or directory", 1},
        {{"netns", "exec"}, "No netns name specified", 1},
        {{"netns", "exec", "blue"}, "No command specified", 1},
        {{"-all", "netns", "exec"}, "No command specified", 1},
        {{"netns", "exec", "nope", "true"},
         "Cannot open network namespace \"nope\": No such file or directory",
         1},
        {{"netns", "exec", "blue", "/nonexistent/cmd"},
         "exec of \"/nonexistent/cmd\" failed: No such file or directory",
         1},
        {{"netns", "frobnicate"}, "Command \"frobnicate\" is unknown, try \"zn netns help\".", 255},
        {{"netns", "help"}, "Usage: zn netns list", 255},
    };
    // Only the first line of standard error is compared. The joined arguments name the failing
    // case, and every refused command must print nothing to standard output.
    for (const auto &c : cases) {
        run_result r = run_zn(c.args);
        std::string first = r.err.substr(0, r.err.find('\n'));
        std::string words;
        for (const auto &a : c.args)
            words += a + " ";
        EXPECT_EQ(first, c.err) << words;
        EXPECT_EQ(r.status, c.status) << words;
        EXPECT_EQ(r.out, "") << words;
    }
    // Nothing was made or removed by the refused commands.
    EXPECT_EQ(run_zn({"netns", "list"}).out, "blue\n");

    // help writes the full usage text to standard error; its status, 255, is checked in the table
    // above.
    run_result help = run_zn({"netns", "help"});
    EXPECT_EQ(help.err, "Usage: zn netns list\n"
                        "       zn netns add NAME\n"
                        "       zn netns set NAME NETNSID\n"
                        "       zn [-all] netns delete [NAME]\n"
                        "       zn netns identify [PID]\n"
                        "       zn netns pids NAME\n"
                        "       zn [-all] netns exec [NAME] cmd ...\n"
                        "       zn netns monitor\n"
                        "       zn netns list-id\n");
}

} // namespace
