// Entering a named network namespace (-netns and netns_switch) against the real kernel.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "front/front.h"
#include "support/netns.h"
#include "support/run.h"

namespace {

// name_namespace writes under NETNS_RUN_DIR, while OptionFailures and GetFdByNameAndByPath spell
// that directory as /mnt/run; the two must agree for those tests to pass.
class NetnsSwitchKernel : public KernelTest {
protected:
    // Names a second namespace "foo" the way the netns object does: a bind mount of its
    // /proc/PID/ns/net on /mnt/run/foo.
    void name_namespace(const other_netns &ns, const std::string &name) {
        std::string path = std::string(NETNS_RUN_DIR) + "/" + name;
        // O_EXCL makes the call fail if the name already exists, so each namespace name can be
        // given only once per test. Mode 0 is enough because the file only serves as a mount
        // point.
        int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL, 0);
        ASSERT_GE(fd, 0) << strerror(errno);
        close(fd);
        std::string src = "/proc/" + std::to_string(ns.pid()) + "/ns/net";
        // The bind mount keeps the namespace reachable by path while the mount stays, whatever
        // becomes of the process behind it.
        ASSERT_EQ(mount(src.c_str(), path.c_str(), "none", MS_BIND, nullptr), 0) << strerror(errno);
    }

    // Returns 0 when stat fails, so callers assert a non-zero inode before they compare two
    // namespaces by inode.
    static ino_t inode_of(const std::string &path) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0)
            return 0;
        return st.st_ino;
    }

    // An ASSERT in this void helper returns only from the helper, so the calling test keeps
    // running after a failed write.
    static void write_file(const std::string &path, const std::string &text) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
        ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
        close(fd);
    }
};

const std::string usage_first_line = "Usage: zn [ OPTIONS ] OBJECT { COMMAND | help }\n";

TEST_F(NetnsSwitchKernel, OptionEntersANamedNamespace) {
    other_netns ns;
    ASSERT_GE(ns.fd(), 0);
    name_namespace(ns, "foo");
    // An entry with nothing to bind over in /etc shows that the switch ran to its end.
    ASSERT_EQ(mkdir("/etc/netns/foo", 0755), 0);
    // Nothing exists at /etc/zn-test-absent, so the bind over it fails with ENOENT. That message
    // shows the switch got as far as the per-file binds, and zn still goes on to print help.
    write_file("/etc/netns/foo/zn-test-absent", "x\n");

    run_result r = run_zn({"-netns", "foo", "help"});
    // Help ends with status 255 and writes its usage to stderr only. The 852 pins the length of
    // the usage text that follows the bind error.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    const std::string bind_error = "Bind /etc/netns/foo/zn-test-absent -> /etc/zn-test-absent "
                                   "failed: No such file or directory\n";
    ASSERT_EQ(r.err.substr(0, bind_error.size()), bind_error);
    EXPECT_EQ(r.err.substr(bind_error.size(), usage_first_line.size()), usage_first_line);
    EXPECT_EQ(r.err.size(), bind_error.size() + 852);

    // The prefix "-n" and the "--" form select the same option.
    r = run_zn({"--n", "foo", "-V"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "zn utility, corvane-ss171113\n");
    // The same bind error is repeated, yet -V still exits 0, so a failed bind does not stop the
    // command.
    EXPECT_EQ(r.err, bind_error);
}

TEST_F(NetnsSwitchKernel, OptionFailures) {
    // A regular file in the run directory opens fine, but entering it fails with EINVAL because it
    // is no namespace.
    write_file("/mnt/run/plain", "");
    struct {
        const char *name;
        std::string err;
    } cases[] = {
        {"missing", "Cannot open network namespace \"missing\": No such file or directory\n"},
        {"plain", "setting the network namespace \"plain\" failed: Invalid argument\n"},
        {"..", "Invalid netns name \"..\"\n"},
    };
    for (const auto &c : cases) {
        run_result r = run_zn({"-netns", c.name, "help"});
        EXPECT_EQ(r.status, 255) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

TEST_F(NetnsSwitchKernel, SwitchMovesNetworkMountsAndEtc) {
    other_netns ns;
    ASSERT_GE(ns.fd(), 0);
    name_namespace(ns, "foo");
    ASSERT_EQ(mkdir("/etc/netns/foo", 0755), 0);
    write_file("/etc/netns/foo/hosts", "10.0.0.1 only-in-foo\n");
    const std::string hosts_before = read_file("/etc/hosts");
    ASSERT_NE(hosts_before, "10.0.0.1 only-in-foo\n");
    // Namespace identity is compared by the inode of the ns/net file, in the parent here and in
    // the child below.
    const ino_t target = inode_of("/proc/" + std::to_string(ns.pid()) + "/ns/net");
    ASSERT_NE(target, 0u);
    // Precondition: the test process is not already in the target namespace, or the child's check
    // would prove nothing.
    ASSERT_NE(inode_of("/proc/self/ns/net"), target);

    // The switch changes the whole process: run it in a child and report back.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // netns_switch changes the whole calling process, so it runs in a forked child. The child
    // sends a text report of each failed check; an empty report means all passed.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(p[0]);
        std::string report;
        if (netns_switch("foo") != 0)
            report += "switch failed;";
        if (inode_of("/proc/self/ns/net") != target)
            report += "wrong network namespace;";
        std::string mountinfo = read_file("/proc/self/mountinfo");
        // The switch must have mounted a fresh sysfs on /sys whose source name is the namespace
        // name.
        if (mountinfo.find(" /sys ") == std::string::npos ||
            mountinfo.find(" - sysfs foo ") == std::string::npos)
            report += "no fresh sysfs from foo;";
        if (read_file("/etc/hosts") != "10.0.0.1 only-in-foo\n")
            report += "hosts not bound;";
        if (write(p[1], report.data(), report.size()) < 0)
            _exit(2);
        // _exit skips atexit handlers and static destructors, so the child cannot run
        // test-framework teardown a second time.
        _exit(0);
    }
    // The parent must close its own write end, or the read loop below would never see EOF and
    // would block after the child exits.
    close(p[1]);
    std::string report;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof(buf))) > 0)
        report.append(buf, n);
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(report, "");
    // Nothing leaked back into the parent.
    EXPECT_EQ(read_file("/etc/hosts"), hosts_before);
    EXPECT_NE(inode_of("/proc/self/ns/net"), target);
}

TEST_F(NetnsSwitchKernel, GetFdByNameAndByPath) {
    other_netns ns;
    ASSERT_GE(ns.fd(), 0);
    name_namespace(ns, "foo");
    const std::string proc_path = "/proc/" + std::to_string(ns.pid()) + "/ns/net";
    const ino_t target = inode_of(proc_path);

    // A bare name is looked up in the run directory, and either absolute path is used as it
    // stands. All three must open the same namespace inode.
    for (const std::string &name : {std::string("foo"), proc_path, std::string("/mnt/run/foo")}) {
        int fd = netns_get_fd(name.c_str());
        ASSERT_GE(fd, 0) << name;
        struct stat st {};
        EXPECT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_ino, target) << name;
        // Left open across exec on purpose: callers hand it to programs they run.
        EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        close(fd);
    }
    // errno is cleared first, so the check sees only the value this call set.
    errno = 0;
    EXPECT_EQ(netns_get_fd("missing"), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    // ".." is refused with EINVAL rather than being looked up as a path.
    EXPECT_EQ(netns_get_fd(".."), -1);
    EXPECT_EQ(errno, EINVAL);
}

} // namespace
