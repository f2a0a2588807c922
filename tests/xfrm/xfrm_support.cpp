/*
 * Helpers shared by the xfrm kernel tests: running zn and asserting success, dumping the kernel's
 * XFRM objects over netlink, and feature probes that add and remove a throwaway object once and
 * cache the answer in a static. zn_child runs zn in the background with stdout on a pipe and
 * collects output until expected text appears. start_monitor uses that to start "xfrm monitor" and
 * repeats a marker policy add and delete until the monitor proves it is subscribed, so later
 * events are not lost.
 */
#include "xfrm_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xfrm_test {

// Each argument is followed by one space, including the last; the result is only used in failure
// messages.
std::string join(const std::vector<std::string> &args) {
    std::string s;
    for (const std::string &a : args)
        s += a + " ";
    return s;
}

// Failures are recorded without aborting, and stdout is returned anyway so the caller's own checks
// still run.
std::string zn_ok(const std::vector<std::string> &args, std::string_view input) {
    run_result r = run_zn(args, input);
    EXPECT_EQ(r.status, 0) << join(args) << "\n" << r.err;
    EXPECT_EQ(r.err, "") << join(args);
    return r.out;
}

// Sends a header-only dump request and keeps every message until NLMSG_DONE or NLMSG_ERROR,
// neither of which is returned; after an error, the result is whatever arrived before it.
std::vector<std::string> xfrm_dump(uint16_t type) {
    std::vector<std::string> msgs;
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_XFRM);
    if (fd < 0) {
        ADD_FAILURE() << "socket: " << strerror(errno);
        return msgs;
    }
    struct {
        nlmsghdr n;
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(0);
    req.n.nlmsg_type = type;
    req.n.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.n.nlmsg_seq = 1;
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    if (sendto(fd, &req, req.n.nlmsg_len, 0, (sockaddr *)&sa, sizeof(sa)) < 0) {
        ADD_FAILURE() << "sendto: " << strerror(errno);
        close(fd);
        return msgs;
    }
    // A dump can span many reads, and each read takes up to 64 KiB of messages.
    std::vector<char> buf(65536);
    for (bool done = false; !done;) {
        ssize_t got = recv(fd, buf.data(), buf.size(), 0);
        if (got <= 0) {
            ADD_FAILURE() << "recv: " << strerror(errno);
            break;
        }
        size_t left = (size_t)got;
        for (auto *h = (nlmsghdr *)buf.data(); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            msgs.emplace_back((const char *)h, h->nlmsg_len);
        }
    }
    close(fd);
    return msgs;
}

const std::string &ptype_main() {
    // Computed once per process: adds a policy, checks whether any dumped policy carries a
    // policy-type attribute, and deletes the policy again; the answer is either "ptype main " or
    // an empty string.
    static std::string text = [] {
        run_zn({"xfrm", "policy", "add", "src", "192.0.2.250/32", "dir", "fwd"});
        bool has = false;
        for (const std::string &m : xfrm_dump(XFRM_MSG_GETPOLICY)) {
            size_t off = NLMSG_ALIGN(NLMSG_LENGTH(sizeof(xfrm_userpolicy_info)));
            while (off + sizeof(rtattr) <= m.size()) {
                const auto *rta = (const rtattr *)(m.data() + off);
                if (rta->rta_len < sizeof(rtattr))
                    break;
                has = has || rta->rta_type == XFRMA_POLICY_TYPE;
                off += RTA_ALIGN(rta->rta_len);
            }
        }
        run_zn({"xfrm", "policy", "delete", "src", "192.0.2.250/32", "dir", "fwd"});
        return std::string(has ? "ptype main " : "");
    }();
    return text;
}

bool kernel_has_esp() {
    // -1 means not yet probed, otherwise 0 or 1; the probe SA is deleted only if adding it
    // succeeded.
    static int known = -1;
    if (known >= 0)
        return known;
    run_result r =
        run_zn({"xfrm", "state", "add", "src", "192.0.2.250", "dst", "192.0.2.251", "proto", "esp",
                "spi", "0x7ffffff0", "enc", "cbc(aes)", "0x00112233445566778899aabbccddeeff"});
    known = r.status == 0;
    if (known)
        run_zn({"xfrm", "state", "delete", "src", "192.0.2.250", "dst", "192.0.2.251", "proto",
                "esp", "spi", "0x7ffffff0"});
    return known;
}

// The pipe is close-on-exec, but the dup2 copy on fd 1 is not, so only stdout survives the exec;
// argv points into all, which outlives the fork. An exec failure exits with 127.
zn_child::zn_child(const std::vector<std::string> &args) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) < 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return;
    }
    std::string bin = zn_binary();
    std::vector<std::string> all{"zn"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(p[1], 1);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    // The parent closes the write end so reads see end-of-file once the child exits.
    close(p[1]);
    fd_ = p[0];
}

// Terminates and reaps the child, then closes the read end.
zn_child::~zn_child() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0)
        close(fd_);
}

// Output accumulates in out_ across calls, so text already read still counts; returns false on
// timeout, end-of-file, a read error or a missing pipe.
bool zn_child::wait_for(const std::string &text, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out_.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 || fd_ < 0)
            return false;
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, (int)left) <= 0)
            return false;
        char buf[4096];
        ssize_t got = read(fd_, buf, sizeof(buf));
        if (got <= 0)
            return false;
        out_.append(buf, (size_t)got);
    }
    return true;
}

std::unique_ptr<zn_child> start_monitor(const std::vector<std::string> &args) {
    std::vector<std::string> all{"xfrm", "monitor"};
    all.insert(all.end(), args.begin(), args.end());
    auto child = std::make_unique<zn_child>(all);
    // The child subscribes at some point after it starts: add and remove a marker policy
    // until it reports one. (A flush of an empty database sends no event.)
    const std::vector<std::string> marker{"src", "203.0.113.0/24", "dst", "203.0.113.0/24", "dir",
                                          "fwd"};
    auto cmd = [&](const char *verb) {
        std::vector<std::string> a{"xfrm", "policy", verb};
        a.insert(a.end(), marker.begin(), marker.end());
        return run_zn(a);
    };
    // Up to 100 rounds with a 50 ms wait each; once the add is seen, the deletion event is awaited
    // as well, so both marker events are in the output before the caller's own.
    for (int i = 0; i < 100; i++) {
        cmd("add");
        bool seen = child->wait_for("src 203.0.113.0/24 dst 203.0.113.0/24 \n", 50);
        cmd("delete");
        if (seen) {
            if (!child->wait_for("Deleted src 203.0.113.0/24"))
                ADD_FAILURE() << "monitor missed the marker's deletion:\n" << child->output();
            return child;
        }
    }
    ADD_FAILURE() << "monitor never reported the marker policy:\n" << child->output();
    return child;
}

} // namespace xfrm_test
