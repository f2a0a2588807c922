// VRF execution and listing against the running kernel, each test with its own
// network and mount namespaces and a cgroup hierarchy of its own. Where the kernel
// has no VRF devices the tests that need one skip; the full-kernel run covers them.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/bpf.h>
#include <net/if.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cgroup_support.h"
#include "netns/vrf.h"
#include "support/netns.h"
#include "support/run.h"

namespace {

// Started with ZN_VRF_PROBE in its environment, this binary reports its process id
// and the device a new socket is bound to, instead of running tests ("park": then
// waits to be killed).
__attribute__((constructor)) void vrf_probe() {
    // Runs before main, so in probe mode no test ever starts; _exit then leaves without running
    // the test framework's exit handlers or static destructors.
    const char *mode = getenv("ZN_VRF_PROBE");
    if (!mode)
        return;
    // A new socket reports through SO_BINDTODEVICE the device it was bound to when it was made,
    // which is how a VRF shows up. An unbound socket returns an empty name, giving "dev=", while
    // "?" marks a socket or query that failed.
    char dev[IFNAMSIZ] = "";
    socklen_t len = sizeof(dev);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, dev, &len) != 0)
        snprintf(dev, sizeof(dev), "%s", "?");
    printf("pid=%d dev=%s\n", getpid(), dev);
    // Neither pause nor _exit flushes stdio, so without this the parent reading the pipe would
    // never see the report.
    fflush(stdout);
    if (strcmp(mode, "park") == 0)
        for (;;)
            pause();
    _exit(0);
}

// readlink does not end the buffer with a NUL, hence the explicit length; the result is empty when
// readlink fails.
std::string self_exe() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Runs zn with the probe switched on for whatever it runs.
run_result run_zn_probe(const std::vector<std::string> &args, std::string_view input = {},
                        const std::string &mode = "1") {
    // The variable is passed to zn's environment, and whatever zn execs inherits it. Mode "1"
    // reports and exits; "park" reports and waits.
    std::vector<std::string> argv{"zn"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(zn_binary(), argv, input, {"ZN_VRF_PROBE=" + mode});
}

// The unified-hierarchy cgroup of a process.
std::string cgroup_of(const std::string &cgroup_file_text) {
    // Returns the path from the "0::" line, so "0::/a/vrf\n" gives "/a/vrf". Without a trailing
    // newline, end is npos and substr takes the rest of the text.
    const size_t at = cgroup_file_text.find("0::");
    if (at == std::string::npos)
        return "";
    const size_t end = cgroup_file_text.find('\n', at);
    return cgroup_file_text.substr(at + 3, end - at - 3);
}

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class VrfKernel : public KernelTest {
protected:
    void SetUp() override {
        // A test already skipped by KernelTest gets no cgroup. setup returns an empty string on
        // success and otherwise the reason to skip.
        KernelTest::SetUp();
        if (IsSkipped())
            return;
        const std::string why = cgroup.setup();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
    private_cgroup2 cgroup;
};

constexpr const char *empty_listing = "Name              Table\n"
                                      "-----------------------\n"
                                      "No VRF has been configured\n";

TEST_F(VrfKernel, ListingWithoutVrfs) {
    // A veth pair puts links in place that are not VRFs, which the listing must leave out.
    ASSERT_EQ(run_zn({"link", "add", "v0", "type", "veth", "peer", "name", "v1"}).status, 0);
    // "vrf" alone, "show", "list" and "lst" all reach the same listing.
    for (std::vector<std::string> words :
         {std::vector<std::string>{"vrf"}, {"vrf", "show"}, {"vrf", "list"}, {"vrf", "lst"}}) {
        run_result r = run_zn(words);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, empty_listing) << words.back();
        EXPECT_EQ(r.err, "");
    }
    run_result j = run_zn({"-json", "vrf", "show"});
    EXPECT_EQ(j.status, 0);
    // Parsing proves the JSON form is a valid empty array rather than the text table.
    run_result check =
        run_program("/usr/bin/python3",
                    {"python3", "-c", "import json,sys; print(json.load(sys.stdin))"}, j.out);
    EXPECT_EQ(check.out, "[]\n") << j.out << check.err;
}

TEST_F(VrfKernel, IdentifyOfAProcessInNoVrf) {
    // Neither this process nor pid 1 is in a VRF, so identify succeeds and prints nothing.
    run_result self = run_zn({"vrf", "identify"});
    EXPECT_EQ(self.status, 0) << self.err;
    EXPECT_EQ(self.out, "");
    run_result one = run_zn({"vrf", "identify", "1"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "");
}

TEST_F(VrfKernel, ExecInTheDefaultVrfJoinsItsCgroup) {
    // The command reads its own cgroup file, so its output shows the "vrf" cgroup it was moved
    // into before it ran; that directory must exist afterwards.
    run_result r = run_zn({"vrf", "exec", "default", "cat", "/proc/self/cgroup"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string cg = cgroup_of(r.out);
    EXPECT_TRUE(ends_with(cg, "/vrf")) << r.out;
    struct stat st;
    EXPECT_EQ(stat((std::string(private_cgroup2::mount_point) + "/vrf").c_str(), &st), 0);

    // Inside a named namespace the VRF cgroups are kept apart by the namespace's name.
    ASSERT_EQ(run_zn({"netns", "add", "blue"}).status, 0);
    run_result in_blue =
        run_zn({"-netns", "blue", "vrf", "exec", "default", "cat", "/proc/self/cgroup"});
    ASSERT_EQ(in_blue.status, 0) << in_blue.err;
    EXPECT_TRUE(ends_with(cgroup_of(in_blue.out), "/blue-ns/vrf")) << in_blue.out;
    EXPECT_EQ(stat((std::string(private_cgroup2::mount_point) + "/blue-ns/vrf").c_str(), &st), 0);

    // The command's exit status is passed through as zn's own.
    run_result status = run_zn({"vrf", "exec", "default", "sh", "-c", "exit 5"});
    EXPECT_EQ(status.status, 5);
}

int raw_bpf(int cmd, bpf_attr *attr) {
    // The size passed is that of the whole attribute union.
    return static_cast<int>(syscall(__NR_bpf, cmd, attr, sizeof(*attr)));
}

TEST_F(VrfKernel, SocketProgramBindsNewSockets) {
    ASSERT_EQ(run_zn({"link", "add", "v0", "type", "veth", "peer", "name", "v1"}).status, 0);
    const int ifindex = atoi(read_sys("/sys/class/net/v0/ifindex").c_str());
    ASSERT_GT(ifindex, 0);

    // The kernel's verifier accepts the program as a socket-creation program.
    const vrf_socket_prog prog = vrf_socket_prog_for(ifindex);
    // Loading only proves that the verifier accepts the instructions, so the descriptor is closed
    // at once; attaching is done separately by vrf_attach_prog with the same ifindex. ENOSYS or
    // EINVAL from the load means the kernel cannot run this program type, and the test skips.
    bpf_attr attr{};
    attr.prog_type = BPF_PROG_TYPE_CGROUP_SOCK;
    attr.insns = reinterpret_cast<uintptr_t>(prog.data());
    attr.insn_cnt = static_cast<uint32_t>(prog.size());
    attr.license = reinterpret_cast<uintptr_t>("GPL");
    const int fd = raw_bpf(BPF_PROG_LOAD, &attr);
    if (fd < 0 && (errno == ENOSYS || errno == EINVAL))
        GTEST_SKIP() << "kernel cannot load socket-creation programs: " << strerror(errno);
    ASSERT_GE(fd, 0) << strerror(errno);
    close(fd);

    // Attached to a cgroup, it binds every socket made there to the device.
    const std::string cg = std::string(private_cgroup2::mount_point) + "/probe";
    ASSERT_EQ(mkdir(cg.c_str(), 0755), 0);
    ASSERT_EQ(vrf_attach_prog(cg.c_str(), ifindex), 0);

    // The child joins the cgroup by writing its pid to cgroup.procs, and only sockets made after
    // that pass through the program. It writes the bound device name into the pipe, or "nojoin" if
    // it could not join, or "?" if the socket or the query failed. _exit keeps the forked copy out
    // of the test framework's teardown.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        char dev[IFNAMSIZ] = "";
        const std::string procs = cg + "/cgroup.procs";
        FILE *f = fopen(procs.c_str(), "w");
        if (f && fprintf(f, "%d", getpid()) > 0 && fclose(f) == 0) {
            socklen_t len = sizeof(dev);
            const int s = socket(AF_INET6, SOCK_STREAM, 0);
            if (s < 0 || getsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, dev, &len) != 0)
                snprintf(dev, sizeof(dev), "%s", "?");
        } else {
            snprintf(dev, sizeof(dev), "%s", "nojoin");
        }
        if (write(p[1], dev, strlen(dev)) < 0)
            _exit(1);
        _exit(0);
    }
    close(p[1]);
    // At most IFNAMSIZ bytes are read; the extra byte in got keeps it terminated, and a failed
    // read counts as empty.
    char got[IFNAMSIZ + 1] = "";
    const ssize_t n = read(p[0], got, IFNAMSIZ);
    close(p[0]);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), "v0");

    // A socket made outside that cgroup is bound to nothing.
    char dev[IFNAMSIZ] = "x";
    socklen_t len = sizeof(dev);
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, dev, &len), 0);
    EXPECT_EQ(len, 0u);
    close(s);
}

struct error_case {
    std::vector<std::string> args;
    std::string err; // first line of standard error
    int status;
};

TEST_F(VrfKernel, ErrorsAsTheUserMeetsThem) {
    const std::vector<error_case> cases = {
        {{"vrf", "show", "lo"}, "Invalid VRF", 1},
        {{"vrf", "show", "nosuchdev"}, "Invalid VRF", 1},
        {{"vrf", "show", "a", "b"}, "Usage: zn vrf show [NAME] ...", 255},
        {{"vrf", "identify", "abc"}, "Error: argument \"abc\" is wrong: Invalid pid", 255},
        {{"vrf", "identify", "1", "2"},
         "Error: argument \"2\" is wrong: Extra arguments specified",
         255},
        {{"vrf", "identify", "999999999"},
         "Failed to lookup vrf association: No such file or directory",
         1},
        {{"vrf", "exec"}, "No VRF name specified", 1},
        {{"vrf", "exec", "red"}, "No command specified", 1},
        {{"vrf", "exec", "lo", "true"}, "Invalid VRF name", 1},
        {{"vrf", "exec", "nosuchdev", "true"}, "Invalid VRF name", 1},
        {{"vrf", "pids"}, "Invalid arguments", 1},
        {{"vrf", "pids", "a", "b"}, "Invalid arguments", 1},
        {{"vrf", "pids", "lo"}, "Invalid VRF name", 1},
        {{"vrf", "frobnicate"}, "Command \"frobnicate\" is unknown, try \"zn vrf help\".", 255},
    };
    // Only the first line of stderr is compared, since usage text may follow the error; words
    // names the failing case.
    for (const auto &c : cases) {
        run_result r = run_zn(c.args);
        std::string words;
        for (const auto &a : c.args)
            words += a + " ";
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err) << words;
        EXPECT_EQ(r.status, c.status) << words;
        EXPECT_EQ(r.out, "") << words;
    }
    run_result help = run_zn({"vrf", "help"});
    // Help goes to stderr with status 255, like the usage errors above.
    EXPECT_EQ(help.status, 255);
    EXPECT_EQ(help.err, "Usage: zn vrf show [NAME] ...\n"
                        "       zn vrf exec [NAME] cmd ...\n"
                        "       zn vrf identify [PID]\n"
                        "       zn vrf pids [NAME]\n");
    // None of the refused commands left a VRF cgroup behind.
    struct stat st;
    // The stat must fail: none of the refused exec commands created the vrf cgroup.
    EXPECT_NE(stat((std::string(private_cgroup2::mount_point) + "/vrf").c_str(), &st), 0);
}

// A process started through "zn vrf exec", parked until the object goes away.
class vrf_process {
public:
    // The read end has O_CLOEXEC so it does not leak into zn. dup2 gives the child a stdout
    // without that flag, so the probe still writes into the pipe after exec. PR_SET_PDEATHSIG
    // kills the parked probe if this process dies. If pipe2 fails, pid_ stays -1 and line_ stays
    // empty.
    explicit vrf_process(const std::vector<std::string> &args) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return;
        const std::string zn = zn_binary();
        std::vector<std::string> argv{"zn"};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(p[1], 1);
            setenv("ZN_VRF_PROBE", "park", 1);
            std::vector<char *> cargv;
            for (auto &a : argv)
                cargv.push_back(a.data());
            cargv.push_back(nullptr);
            execv(zn.c_str(), cargv.data());
            _exit(127);
        }
        close(p[1]);
        // The probe's report line (the tool exec()s it, so the pid stays the same).
        char c;
        // Reading stops at the first newline or at end of file; the parked probe keeps the pipe
        // open, so the loop relies on that newline.
        while (read(p[0], &c, 1) == 1 && c != '\n')
            line_ += c;
        close(p[0]);
    }
    // A parked probe never exits by itself, so it is killed and reaped here.
    ~vrf_process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    const std::string &line() const { return line_; }

private:
    pid_t pid_ = -1;
    std::string line_;
};

class VrfDeviceKernel : public VrfKernel {
protected:
    void SetUp() override {
        // Every test of this fixture gets a VRF "red" with table 10, brought up;
        // SKIP_UNLESS_LINK_KIND skips where the kernel has no vrf link kind.
        VrfKernel::SetUp();
        if (IsSkipped())
            return;
        SKIP_UNLESS_LINK_KIND("vrf");
        run_result r = run_zn({"link", "add", "red", "type", "vrf", "table", "10"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(run_zn({"link", "set", "red", "up"}).status, 0);
    }
};

TEST_F(VrfDeviceKernel, ShowListsVrfsWithTables) {
    ASSERT_EQ(run_zn({"link", "add", "green", "type", "vrf", "table", "1000"}).status, 0);
    ASSERT_EQ(run_zn({"link", "add", "v0", "type", "veth", "peer", "name", "v1"}).status, 0);
    run_result r = run_zn({"vrf", "show"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the two VRFs appear, in the kernel's link order, with names padded and tables aligned
    // right; asking for a single VRF prints just its name and table.
    EXPECT_EQ(r.out, "Name              Table\n"
                     "-----------------------\n"
                     "red                 10\n"
                     "green             1000\n");
    run_result one = run_zn({"vrf", "show", "green"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "green 1000\n");

    // Each JSON record is reduced to a (name, table) pair, so other fields and the layout do not
    // matter.
    const char *facts =
        "import json,sys; print([(o['name'], o['table']) for o in json.load(sys.stdin)])";
    run_result j = run_zn({"-json", "vrf", "show"});
    run_result jl = run_program("/usr/bin/python3", {"python3", "-c", facts}, j.out);
    EXPECT_EQ(jl.out, "[('red', 10), ('green', 1000)]\n") << j.out << jl.err;
    run_result j1 = run_zn({"-json", "vrf", "show", "red"});
    run_result j1l = run_program("/usr/bin/python3", {"python3", "-c", facts}, j1.out);
    EXPECT_EQ(j1l.out, "[('red', 10)]\n") << j1.out << j1l.err;
}

TEST_F(VrfDeviceKernel, ExecBindsSocketsToTheVrf) {
    // zn execs this binary inside red, and its socket reports "red". In the second run, zn vrf
    // exec runs zn netns exec blue, which runs the probe, and the empty device shows that entering
    // the namespace dropped the VRF binding.
    run_result r = run_zn_probe({"vrf", "exec", "red", self_exe()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" dev=red\n"), std::string::npos) << r.out;

    // A namespace exec leaves the VRF it was started in.
    ASSERT_EQ(run_zn({"netns", "add", "blue"}).status, 0);
    run_result left =
        run_zn_probe({"vrf", "exec", "red", zn_binary(), "netns", "exec", "blue", self_exe()});
    ASSERT_EQ(left.status, 0) << left.err;
    EXPECT_NE(left.out.find(" dev=\n"), std::string::npos) << left.out;
}

TEST_F(VrfDeviceKernel, IdentifyAndPidsOfAProcessInTheVrf) {
    vrf_process p({"vrf", "exec", "red", self_exe()});
    // zn execs the probe in place, so the reported pid is the one identify and pids must find.
    ASSERT_EQ(p.line(), "pid=" + std::to_string(p.pid()) + " dev=red");
    run_result id = run_zn({"vrf", "identify", std::to_string(p.pid())});
    EXPECT_EQ(id.status, 0) << id.err;
    EXPECT_EQ(id.out, "red\n");

    run_result pids = run_zn({"vrf", "pids", "red"});
    EXPECT_EQ(pids.status, 0) << pids.err;
    char want[64];
    // pids prints the pid in five columns and then the command name, which the kernel keeps to at
    // most 15 characters, hence "%.15s".
    snprintf(want, sizeof(want), "%5d  %.15s\n", p.pid(), "netns_tests");
    EXPECT_NE(pids.out.find(want), std::string::npos) << pids.out;
}

TEST_F(VrfDeviceKernel, ExecInBatchLeavesTheToolOutOfTheVrf) {
    // "-" makes batch read commands from stdin: the exec runs the probe in red, and identify then
    // runs in the tool's own process.
    run_result r = run_zn_probe({"-batch", "-"}, "vrf exec red " + self_exe() + "\nvrf identify\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The probe's line, and nothing from identify: the tool itself joined no VRF.
    EXPECT_NE(r.out.find(" dev=red\n"), std::string::npos) << r.out;
    // The search starts after the probe's line, so any later "red\n" would be identify reporting
    // the tool inside red.
    EXPECT_EQ(r.out.find("red\n", r.out.find('\n') + 1), std::string::npos) << r.out;
}

} // namespace
