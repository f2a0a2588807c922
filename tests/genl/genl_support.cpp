/*
 * Implements the helpers that the generic-netlink tests share: a controller query that tells
 * whether the kernel knows a family, module loading with finit_module, and traffic between this
 * namespace and a peer namespace. The veth setup and both exchanges move the calling thread into
 * the peer's network namespace with setns. They do the work that must happen there, then move the
 * thread back before going on, so later code runs in the original namespace. Results are reported
 * by return value or by gtest expectations. json_eval hands a document to python3 for checking.
 */
#include "genl_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace genl_test {

// Sends one CTRL_CMD_GETFAMILY request that names the family, and reads one reply. The answer
// counts as yes when the reply is at least a netlink header and has type GENL_ID_CTRL; an unknown
// family comes back as an error message instead. A failed socket or a failed send gives false.
bool kernel_has_genl_family(const char *name) {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
    if (fd < 0)
        return false;
    struct {
        nlmsghdr n;
        genlmsghdr g;
        // Room for the name attribute. With its 4-byte attribute header, a name of up to 59
        // characters plus the terminator fits.
        char buf[64];
    } req{};
    size_t nlen = strlen(name) + 1;
    // Worked example for "fou": nlen is 4, the attribute is 4+4=8 bytes and already aligned, and
    // NLMSG_LENGTH(4) is 16+4=20, so 28 bytes are sent.
    req.n.nlmsg_len = NLMSG_LENGTH(GENL_HDRLEN) + NLA_ALIGN(NLA_HDRLEN + nlen);
    req.n.nlmsg_type = GENL_ID_CTRL;
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.g.cmd = CTRL_CMD_GETFAMILY;
    auto *nla = (nlattr *)req.buf;
    nla->nla_type = CTRL_ATTR_FAMILY_NAME;
    nla->nla_len = (uint16_t)(NLA_HDRLEN + nlen);
    memcpy((char *)nla + NLA_HDRLEN, name, nlen);
    // An address with nl_pid 0 is the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool found = false;
    if (sendto(fd, &req, req.n.nlmsg_len, 0, (sockaddr *)&kernel, sizeof(kernel)) > 0) {
        alignas(nlmsghdr) char buf[16384];
        // Only the first message of the reply is examined, so its header is all that must arrive.
        ssize_t got = recv(fd, buf, sizeof(buf), 0);
        found = got >= (ssize_t)sizeof(nlmsghdr) && ((nlmsghdr *)buf)->nlmsg_type == GENL_ID_CTRL;
    }
    close(fd);
    return found;
}

namespace {

// New devices of the current namespace skip duplicate address detection, so that
// their link-local addresses do not hold back the first neighbour discovery.
void no_dad_for_new_devices() {
    // Both default (used by devices created later) and all are set. A file that cannot be opened
    // is skipped, and a short write counts as an expectation failure, not an abort.
    for (const char *f :
         {"/proc/sys/net/ipv6/conf/default/accept_dad", "/proc/sys/net/ipv6/conf/all/accept_dad"}) {
        int fd = open(f, O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, "0", 1), 1) << f;
            close(fd);
        }
    }
}

} // namespace

// Stops at the first module that cannot be opened or loaded and leaves the later ones untried, so
// the list must put dependencies first.
bool load_kernel_modules(std::initializer_list<const char *> paths_under_kernel_dir) {
    utsname u{};
    if (uname(&u) != 0)
        return false;
    for (const char *rel : paths_under_kernel_dir) {
        const std::string path = std::string("/lib/modules/") + u.release + "/kernel/" + rel;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        // Loads the module from the open file with no parameters and no flags.
        long rc = syscall(SYS_finit_module, fd, "", 0);
        // errno is saved before close, which could overwrite it. EEXIST means the module was
        // already loaded and counts as success.
        int err = errno;
        close(fd);
        if (rc != 0 && err != EEXIST)
            return false;
    }
    return true;
}

// Duplicate address detection is switched off in both namespaces before the pair is made, because
// new devices take the default setting when they are created.
void make_veth_link(const other_netns &peer) {
    no_dad_for_new_devices();
    // A handle on the current namespace is kept so the thread can return to it after visiting the
    // peer's namespace.
    int self = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    // An ASSERT in a void function returns from it, so a failure here ends the setup before any
    // link is made.
    ASSERT_GE(self, 0);
    ASSERT_EQ(setns(peer.fd(), CLONE_NEWNET), 0);
    no_dad_for_new_devices();
    ASSERT_EQ(setns(self, CLONE_NEWNET), 0);
    close(self);
    // The peer end, v1, is moved into the peer namespace when it is created, with the namespace
    // named by a process id inside it.
    zn_ok({"link", "add", "v0", "type", "veth", "peer", "name", "v1", "netns",
           std::to_string(peer.pid())});
    zn_ok({"address", "add", "10.9.0.1/24", "dev", "v0"});
    zn_ok({"address", "add", "fd00:9::1/64", "dev", "v0", "nodad"});
    zn_ok({"link", "set", "v0", "up"});
    // The peer side is configured by running zn inside the peer namespace. Failures there are only
    // expectations, so the remaining steps still run; lo is brought up there as well.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"address", "add", "10.9.0.2/24", "dev", "v1"},
             {"address", "add", "fd00:9::2/64", "dev", "v1", "nodad"},
             {"link", "set", "v1", "up"},
             {"link", "set", "lo", "up"}}) {
        run_result r = peer.zn(args);
        EXPECT_EQ(r.status, 0) << join_args(args) << r.err;
    }
}

namespace {

// Closes its descriptor on every return path of the exchanges. Copying is forbidden so that no
// descriptor is closed twice, and setting fd to -1 takes the descriptor out of its care.
struct fd_owner {
    int fd = -1;
    explicit fd_owner(int f) : fd(f) {}
    ~fd_owner() {
        if (fd >= 0)
            close(fd);
    }
    fd_owner(const fd_owner &) = delete;
    fd_owner &operator=(const fd_owner &) = delete;
};

// Reads errno at the moment it is called, so it must come right after the failing call and before
// anything else that may set errno.
std::string sys_error(const char *what) {
    return std::string(what) + ": " + strerror(errno);
}

// Any family other than AF_INET is filled in as IPv6. Returns the size of the structure it filled,
// which is the length that bind and connect need for that family.
socklen_t fill_addr(sockaddr_storage *ss, int family, const char *addr, unsigned short port) {
    memset(ss, 0, sizeof(*ss));
    if (family == AF_INET) {
        auto *sin = (sockaddr_in *)ss;
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        inet_pton(AF_INET, addr, &sin->sin_addr);
        return sizeof(*sin);
    }
    auto *sin6 = (sockaddr_in6 *)ss;
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    inet_pton(AF_INET6, addr, &sin6->sin6_addr);
    return sizeof(*sin6);
}

// True only when poll reports the descriptor ready within 5 seconds. A timeout and an error both
// give false.
bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 5000) == 1;
}

} // namespace

std::string tcp_exchange(const other_netns &peer, int family, const char *peer_addr,
                         unsigned short port) {
    // The listener is made inside the peer's namespace; a socket stays in the namespace
    // it was created in.
    fd_owner self(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    if (self.fd < 0)
        return sys_error("open own namespace");
    if (setns(peer.fd(), CLONE_NEWNET) != 0)
        return sys_error("setns peer");
    // The socket is created after setns, so the listener belongs to the peer namespace and stays
    // there after the thread moves back.
    fd_owner lsock(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage any;
    socklen_t alen = fill_addr(&any, family, family == AF_INET ? "0.0.0.0" : "::", port);
    int one = 1;
    // SO_REUSEADDR lets the port be bound again while a connection from an earlier run on it
    // lingers.
    setsockopt(lsock.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    bool listening =
        lsock.fd >= 0 && bind(lsock.fd, (sockaddr *)&any, alen) == 0 && listen(lsock.fd, 4) == 0;
    // The error text is taken before the setns back, which could change errno. The switch back
    // happens even when listening failed, so the thread is never left in the peer namespace.
    std::string why = listening ? "" : sys_error("listen");
    if (setns(self.fd, CLONE_NEWNET) != 0)
        return sys_error("setns back");
    if (!why.empty())
        return why;

    fd_owner c(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage to;
    alen = fill_addr(&to, family, peer_addr, port);
    // connect blocks until the handshake is done. The listener is then waited on before accept, so
    // accept cannot block without limit.
    if (connect(c.fd, (sockaddr *)&to, alen) != 0)
        return sys_error("connect");
    if (!wait_readable(lsock.fd))
        return "no connection to accept";
    fd_owner s(accept4(lsock.fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (s.fd < 0)
        return sys_error("accept");
    char buf[4096] = {};
    // Four rounds, each sending 4096 zero bytes from client to server and a 64-byte answer back,
    // so 16384 bytes go out and 256 come back in total.
    for (int i = 0; i < 4; i++) {
        if (write(c.fd, buf, sizeof(buf)) != (ssize_t)sizeof(buf))
            return sys_error("write");
        for (size_t got = 0; got < sizeof(buf);) {
            if (!wait_readable(s.fd))
                return "no data";
            // The bytes are only counted, not kept, so each read may overwrite the start of buf.
            // Reading at most what is still missing keeps one round's 4096 bytes apart from the
            // next round's.
            ssize_t n = read(s.fd, buf, sizeof(buf) - got);
            if (n <= 0)
                return sys_error("read");
            got += (size_t)n;
        }
        if (write(s.fd, buf, 64) != 64)
            return sys_error("write back");
        // The client reads up to 64 bytes, and any positive count is accepted.
        if (!wait_readable(c.fd) || read(c.fd, buf, 64) <= 0)
            return "no answer";
    }
    // This side closes first, so its connection's metrics go to the cache.
    shutdown(c.fd, SHUT_WR);
    // After SHUT_WR the server must see end of stream, meaning read returns 0. Closing the server
    // socket then makes the client see its own end of stream. s.fd is reset so that fd_owner does
    // not close it a second time.
    if (!wait_readable(s.fd) || read(s.fd, buf, sizeof(buf)) != 0)
        return "no end of stream";
    close(s.fd);
    s.fd = -1;
    if (!wait_readable(c.fd) || read(c.fd, buf, sizeof(buf)) != 0)
        return "no end of stream back";
    return "";
}

std::string udp_exchange(const other_netns &peer, int family, const char *peer_addr,
                         unsigned short port) {
    // The same namespace switching as in tcp_exchange, except that the receiving socket is bound
    // to peer_addr itself instead of the wildcard address.
    fd_owner self(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    if (self.fd < 0 || setns(peer.fd(), CLONE_NEWNET) != 0)
        return sys_error("setns peer");
    fd_owner rsock(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_storage at;
    socklen_t alen = fill_addr(&at, family, peer_addr, port);
    bool bound = rsock.fd >= 0 && bind(rsock.fd, (sockaddr *)&at, alen) == 0;
    std::string why = bound ? "" : sys_error("bind");
    if (setns(self.fd, CLONE_NEWNET) != 0)
        return sys_error("setns back");
    if (!why.empty())
        return why;
    // The sender is created after the switch back, so it sends from this namespace across the
    // link.
    fd_owner s(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // The first datagram may wait for neighbour resolution; send a few.
    for (int i = 0; i < 20; i++) {
        // Up to 20 sends, each followed by a 250 ms wait, so about 5 seconds in all. The first
        // datagram that arrives ends the loop, and it must be exactly the 4 bytes "ping".
        if (sendto(s.fd, "ping", 4, 0, (sockaddr *)&at, alen) != 4)
            return sys_error("sendto");
        pollfd p{rsock.fd, POLLIN, 0};
        if (poll(&p, 1, 250) == 1) {
            char buf[8];
            return recv(rsock.fd, buf, sizeof(buf), 0) == 4 ? "" : "short datagram";
        }
    }
    return "no datagram arrived";
}

// The document is written to a temporary .json file, and the expression is pasted into the script
// text, so it must be a valid python expression over d. The printed value is python's repr.
run_result json_eval(const std::string &doc, const std::string &expr) {
    return run_program("/usr/bin/python3",
                       {"python3", "-c",
                        "import json,sys\nd=json.load(open(sys.argv[1]))\nprint(" + expr + ")\n",
                        write_temp_file(doc, ".json")});
}

} // namespace genl_test
