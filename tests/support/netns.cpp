/*
 * Gives kernel tests private namespaces, probes whether the kernel supports a link kind with a raw
 * RTM_NEWLINK, and keeps a second network namespace alive through a forked child that unshares and
 * then sleeps. zn runs inside another namespace by switching the test process there for the run
 * and back afterwards. A few file readers for /proc and /sys round it off.
 */
#include "support/netns.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

std::string enter_private_namespaces()
{
    if (geteuid() != 0)
        return "kernel tests need root";
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return std::string("unshare: ") + strerror(errno);
    // Making every mount below / private keeps the sysfs and tmpfs mounts that follow from
    // spreading back to the machine's mount namespace.
    if (mount("", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("make-rprivate: ") + strerror(errno);
    // The old /sys is detached first; a sysfs mounted from inside the new network namespace lists
    // that namespace's devices instead of the host's.
    umount2("/sys", MNT_DETACH);
    if (mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
        return std::string("mount sysfs: ") + strerror(errno);
    for (const char *dir : {"/mnt/run", "/etc/netns"}) {
        mkdir(dir, 0755);
        if (mount("tmpfs", dir, "tmpfs", 0, "mode=0755") != 0)
            return std::string("mount tmpfs on ") + dir + ": " + strerror(errno);
    }
    return "";
}

void KernelTest::SetUp()
{
    std::string why = enter_private_namespaces();
    if (!why.empty())
        GTEST_SKIP() << why;
}

bool kernel_has_link_kind(const std::string &kind)
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    struct {
        nlmsghdr n;
        ifinfomsg i;
        char buf[256];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    req.n.nlmsg_type = RTM_NEWLINK;
    req.n.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
    auto add = [&](unsigned short type, const void *data, size_t len) -> rtattr * {
        auto *rta = (rtattr *)((char *)&req + NLMSG_ALIGN(req.n.nlmsg_len));
        rta->rta_type = type;
        rta->rta_len = RTA_LENGTH(len);
        if (len)
            memcpy(RTA_DATA(rta), data, len);
        req.n.nlmsg_len = NLMSG_ALIGN(req.n.nlmsg_len) + RTA_ALIGN(rta->rta_len);
        return rta;
    };
    const char name[] = "znprobe0";
    add(IFLA_IFNAME, name, sizeof(name));
    rtattr *li = add(IFLA_LINKINFO, nullptr, 0);
    add(IFLA_INFO_KIND, kind.c_str(), kind.size() + 1);
    // The nest header was added with no payload, so its length is set afterwards to span the
    // IFLA_INFO_KIND attribute that follows it.
    li->rta_len = (char *)&req + req.n.nlmsg_len - (char *)li;

    bool ok = false;
    if (send(fd, &req, req.n.nlmsg_len, 0) > 0) {
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n >= (ssize_t)NLMSG_LENGTH(sizeof(nlmsgerr))) {
            auto *e = (nlmsgerr *)NLMSG_DATA((nlmsghdr *)buf);
            // Only EOPNOTSUPP means the kind is missing; any other answer, such as EEXIST when a
            // probe link is left over, counts as support.
            ok = e->error != -EOPNOTSUPP;
            if (e->error == 0) {
                // Created: remove the probe again.
                req.n.nlmsg_type = RTM_DELLINK;
                req.n.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
                req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
                // The request is rebuilt from just the header and the name, dropping the link info
                // that RTM_NEWLINK carried.
                add(IFLA_IFNAME, name, sizeof(name));
                send(fd, &req, req.n.nlmsg_len, 0);
                recv(fd, buf, sizeof(buf), 0);
            }
        }
    }
    close(fd);
    return ok;
}

other_netns::other_netns()
{
    int p[2];
    if (pipe(p) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        // The child is killed if the test process dies, so the namespace it holds cannot outlive
        // the test.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(p[0]);
        // The one byte written to the pipe makes the parent wait until unshare has finished;
        // opening /proc/PID/ns/net before that would give the parent's own namespace.
        char ok = unshare(CLONE_NEWNET) == 0 ? '1' : '0';
        if (write(p[1], &ok, 1) != 1)
            _exit(1);
        close(p[1]);
        for (;;)
            pause();
    }
    close(p[1]);
    char ok = '0';
    // On failure fd_ stays -1 while pid_ still names the child, so the destructor kills and reaps
    // it.
    if (read(p[0], &ok, 1) != 1 || ok != '1') {
        close(p[0]);
        return;
    }
    close(p[0]);
    fd_ = open(("/proc/" + std::to_string(pid_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
}

other_netns::~other_netns()
{
    if (fd_ >= 0)
        close(fd_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

run_result other_netns::zn(const std::vector<std::string> &args, std::string_view input) const
{
    return run_zn_in_netns(fd_, args, input);
}

run_result run_zn_in_netns(int nsfd, const std::vector<std::string> &args, std::string_view input)
{
    // The test process is single-threaded: switch, run the child, switch back.
    int self = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (self < 0 || setns(nsfd, CLONE_NEWNET) != 0) {
        if (self >= 0)
            close(self);
        return {"", "setns failed", -1};
    }
    run_result r = run_zn(args, input);
    // Switching back matters because the rest of the test, and the next zn call, expect the test's
    // own namespace.
    setns(self, CLONE_NEWNET);
    close(self);
    return r;
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path);
    if (!f)
        return "";
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string read_sys(const std::string &path)
{
    std::string s = read_file(path);
    // Only one trailing newline is removed; other whitespace stays.
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}
