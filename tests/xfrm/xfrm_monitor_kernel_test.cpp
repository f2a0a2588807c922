// "xfrm monitor" live: events of changes the test makes, read from the child's pipe with
// bounded waits.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/net_namespace.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include "xfrm_support.h"

using namespace xfrm_test;

class XfrmMonitorKernel : public KernelTest {};

namespace {

// Gives the namespace behind nsfd the id nsid in the current namespace (RTM_NEWNSID).
bool set_nsid(int nsfd, int nsid) {
    // A route netlink socket is used because RTM_NEWNSID is a route message; if the socket cannot
    // be opened the function returns false before building anything.
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    // Layout: the rtgenmsg holds one family byte, and pad[3] brings the first attribute to a
    // four-byte boundary. Each attribute is a four-byte header and then a four-byte value, so
    // RTA_LENGTH(4) is 8 and the whole request is 16 + 4 + 8 + 8 = 36 bytes.
    struct {
        nlmsghdr n;
        rtgenmsg g;
        char pad[3];
        rtattr fd_attr;
        uint32_t fd_val;
        rtattr id_attr;
        int32_t id_val;
    } req{};
    req.n.nlmsg_len = sizeof(req);
    req.n.nlmsg_type = RTM_NEWNSID;
    // NLM_F_ACK makes the kernel answer with an nlmsgerr even on success, and the recv below waits
    // for that answer.
    req.n.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    req.g.rtgen_family = AF_UNSPEC;
    req.fd_attr.rta_len = RTA_LENGTH(4);
    req.fd_attr.rta_type = NETNSA_FD;
    // NETNSA_FD names the target namespace by an open descriptor rather than by a pid.
    req.fd_val = (uint32_t)nsfd;
    req.id_attr.rta_len = RTA_LENGTH(4);
    req.id_attr.rta_type = NETNSA_NSID;
    req.id_val = nsid;
    // A zeroed address with nl_pid 0 sends the request to the kernel.
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    bool ok = sendto(fd, &req, sizeof(req), 0, (sockaddr *)&sa, sizeof(sa)) == sizeof(req);
    char buf[1024];
    // recv is tried only when sendto wrote the whole request; otherwise got is -1 and the check
    // below fails.
    ssize_t got = ok ? recv(fd, buf, sizeof(buf), 0) : -1;
    // Success needs a reply long enough to hold an nlmsgerr whose error field is 0; the kernel
    // puts a negative errno there when it refuses.
    ok = got >= (ssize_t)NLMSG_LENGTH(sizeof(nlmsgerr)) &&
         ((nlmsgerr *)NLMSG_DATA((nlmsghdr *)buf))->error == 0;
    close(fd);
    return ok;
}

} // namespace

// The monitor starts before the first change so that it sees the add, the update and the delete in
// that order. The add event has no prefix, while the update and delete events begin with "Updated"
// and "Deleted".
TEST_F(XfrmMonitorKernel, PolicyEvents) {
    auto mon = start_monitor({});
    zn_ok({"xfrm", "policy", "add", "src", "10.0.0.0/24", "dst", "10.0.1.0/24", "dir", "out",
           "priority", "3"});
    ASSERT_TRUE(mon->wait_for("src 10.0.0.0/24 dst 10.0.1.0/24 \n\tdir out priority 3 " +
                              ptype_main() + "\n"))
        << mon->output();
    zn_ok({"xfrm", "policy", "update", "src", "10.0.0.0/24", "dst", "10.0.1.0/24", "dir", "out",
           "priority", "4"});
    ASSERT_TRUE(mon->wait_for("Updated src 10.0.0.0/24 dst 10.0.1.0/24 \n\tdir out priority 4 "))
        << mon->output();
    zn_ok({"xfrm", "policy", "delete", "src", "10.0.0.0/24", "dst", "10.0.1.0/24", "dir", "out"});
    ASSERT_TRUE(mon->wait_for("Deleted src 10.0.0.0/24 dst 10.0.1.0/24 \n\tdir out priority 4 "))
        << mon->output();
}

TEST_F(XfrmMonitorKernel, SaEventsAndFlush) {
    SKIP_UNLESS_ESP();
    // The monitor is started with "SA" and "policy", so state events and the flush notice reach
    // it.
    auto mon = start_monitor({"SA", "policy"});
    zn_ok({"xfrm", "state", "add", "src", "192.0.2.1", "dst", "192.0.2.2", "proto", "esp", "spi",
           "0x200", "reqid", "4", "mode", "tunnel", "enc", "cbc(aes)",
           "0x00112233445566778899aabbccddeeff"});
    // The SPI given as 0x200 is printed as eight hex digits, 0x00000200.
    ASSERT_TRUE(mon->wait_for("src 192.0.2.1 dst 192.0.2.2\n"
                              "\tproto esp spi 0x00000200 reqid 4 mode tunnel\n"))
        << mon->output();
    zn_ok({"xfrm", "state", "delete", "src", "192.0.2.1", "dst", "192.0.2.2", "proto", "esp", "spi",
           "0x200"});
    ASSERT_TRUE(mon->wait_for("Deleted src 192.0.2.1 dst 192.0.2.2\n")) << mon->output();
    // A flush is reported only when it removes something.
    zn_ok({"xfrm", "state", "add", "src", "192.0.2.1", "dst", "192.0.2.3", "proto", "esp", "spi",
           "0x201", "enc", "cbc(aes)", "0x00112233445566778899aabbccddeeff"});
    // The SA added just before gives this flush something to remove, so it produces an event.
    zn_ok({"xfrm", "state", "flush", "proto", "esp"});
    ASSERT_TRUE(mon->wait_for("Flushed state proto esp\n")) << mon->output();
}

TEST_F(XfrmMonitorKernel, AllNsidMarksEachEvent) {
    // all-nsid puts the namespace id in front of each event, or "current" for the namespace the
    // monitor runs in.
    auto mon = start_monitor({"all-nsid"});
    zn_ok({"xfrm", "policy", "add", "dst", "10.0.0.0/8", "dir", "in"});
    zn_ok({"xfrm", "policy", "flush"});
    ASSERT_TRUE(mon->wait_for("[nsid current]Flushed policy " + ptype_main() + "\n"))
        << mon->output();
    EXPECT_NE(mon->output().find("[nsid current]src 0.0.0.0/0 dst 10.0.0.0/8 \n"),
              std::string::npos)
        << mon->output();

    // An event of a namespace known here by an id carries that id.
    other_netns peer;
    // Id 7 is given to the peer namespace in the test's own namespace, so events from the peer
    // reach this monitor marked [nsid 7].
    ASSERT_TRUE(set_nsid(peer.fd(), 7)) << strerror(errno);
    ASSERT_EQ(peer.zn({"xfrm", "policy", "add", "dst", "10.77.0.0/16", "dir", "out"}).status, 0);
    ASSERT_TRUE(mon->wait_for("[nsid 7]src 0.0.0.0/0 dst 10.77.0.0/16 \n")) << mon->output();
}

TEST_F(XfrmMonitorKernel, GroupSelectionLeavesOthersOut) {
    // Subscribed to expire events only: a policy change is never shown, while a
    // monitor of policies started alongside does show it.
    zn_child expire_only({"xfrm", "monitor", "expire"});
    auto all = start_monitor({"policy"});
    zn_ok({"xfrm", "policy", "add", "dst", "10.0.0.0/8", "dir", "in"});
    // The policy monitor sees the event first, so the event has already been emitted when the
    // expire-only child is checked.
    ASSERT_TRUE(all->wait_for("dst 10.0.0.0/8 \n\tdir in ")) << all->output();
    // The bounded wait must time out: a "dir " line would mean a policy event got through the
    // expire-only subscription.
    EXPECT_FALSE(expire_only.wait_for("dir ", 200)) << expire_only.output();
}
