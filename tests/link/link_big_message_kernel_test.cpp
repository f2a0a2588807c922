// A link whose message is larger than the usual 32 KiB receive buffer (many alternative
// names here; many virtual functions on real hosts) is listed whole by every form.
#include <gtest/gtest.h>

#include <cstring>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/netns.h"
#include "support/nlmsg.h"
#include "support/run.h"

namespace {

// Adds alternative names to a link with RTM_NEWLINKPROP, a batch per request; returns
// false when the kernel refuses them.
bool add_altnames(int ifindex, const std::string &prefix, int count) {
    // One rtnetlink socket serves every request of the call; each exit after this point, including
    // the break on a failed send, reaches the close below.
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    bool ok = true;
    // Names go out in chunks of 50 per request, and each must be acknowledged before the next one
    // is sent. For example, 300 names make six requests starting at 0, 50, 100, 150, 200 and 250,
    // and the first refused chunk ends the loop.
    for (int first = 0; first < count && ok; first += 50) {
        // NLM_F_ACK makes the kernel answer even a successful request with an NLMSG_ERROR message
        // carrying error 0, so the recv below always has a reply to read.
        nl_builder b(RTM_NEWLINKPROP, NLM_F_REQUEST | NLM_F_ACK | NLM_F_EXCL | NLM_F_APPEND, 1);
        ifinfomsg ifi{};
        ifi.ifi_index = ifindex;
        b.payload(ifi);
        size_t list = b.nest(IFLA_PROP_LIST | NLA_F_NESTED);
        for (int i = first; i < count && i < first + 50; i++) {
            std::string name = prefix + std::to_string(i);
            // Each name is padded with 'x' to 127 bytes. Because the varying index sits before the
            // padding, the names stay distinct, for example "big0-alternative-name-7xxx…".
            name.resize(127, 'x'); // the kernel's longest alternative name
            b.attr_strz(IFLA_ALT_IFNAME, name);
        }
        b.nest_end(list);
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (sendto(fd, b.data(), b.size(), 0, (sockaddr *)&kernel, sizeof(kernel)) < 0) {
            ok = false;
            break;
        }
        // The reply is read as an nlmsghdr, hence the alignment. An acknowledgement fits easily in
        // 4096 bytes.
        alignas(nlmsghdr) char reply[4096];
        ssize_t n = recv(fd, reply, sizeof(reply), 0);
        auto *h = (nlmsghdr *)reply;
        // A failed recv (n < 0) or a short reply counts as refusal, as does any nonzero error
        // code.
        ok = n >= (ssize_t)NLMSG_LENGTH(sizeof(nlmsgerr)) && h->nlmsg_type == NLMSG_ERROR &&
             ((nlmsgerr *)NLMSG_DATA(h))->error == 0;
    }
    close(fd);
    return ok;
}

class LinkBigMessageKernel : public KernelTest {};

TEST_F(LinkBigMessageKernel, LinkAbove32KiBIsListedWhole) {
    run_result r = run_zn({"link", "add", "big0", "type", "veth", "peer", "name", "small0"});
    ASSERT_EQ(r.status, 0) << r.err;
    int index = (int)if_nametoindex("big0");
    ASSERT_GT(index, 0);
    // 300 names of 127 bytes take about 40 KiB in the link message.
    if (!add_altnames(index, "big0-alternative-name-", 300))
        GTEST_SKIP() << "kernel refuses alternative names";

    // The full listing must still show both ends of the pair, even though big0's message goes past
    // the usual buffer.
    r = run_zn({"link", "show"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(": big0@small0: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": small0@big0: "), std::string::npos) << r.out;

    // Asking for big0 alone takes the single-device path, which must also read the whole message.
    r = run_zn({"link", "show", "dev", "big0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(": big0@small0: "), std::string::npos) << r.out;

    r = run_zn({"-json", "link", "show"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The JSON is parsed by python3, so a document cut off inside big0's record fails here instead
    // of passing a substring check.
    run_result names =
        run_program("/usr/bin/python3",
                    {"python3", "-c",
                     "import json,sys; print(' '.join(o['ifname'] for o in json.load(sys.stdin)))"},
                    r.out);
    EXPECT_EQ(names.status, 0) << names.err;
    // Both JSON forms must parse and name exactly these links, in this order.
    EXPECT_EQ(names.out, "lo small0 big0\n");

    r = run_zn({"-json", "link", "show", "dev", "big0"});
    EXPECT_EQ(r.status, 0) << r.err;
    names =
        run_program("/usr/bin/python3",
                    {"python3", "-c",
                     "import json,sys; print(' '.join(o['ifname'] for o in json.load(sys.stdin)))"},
                    r.out);
    EXPECT_EQ(names.out, "big0\n");
}

} // namespace
