// Generic-netlink families: the controller's answer read safely, and names resolved
// against the running kernel's controller.
#include <cerrno>
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/genetlink.h>
#include <string>
#include <unistd.h>

#include "netlink/genl.h"
#include "support/capture.h"
#include "support/netns.h"
#include "support/nlmsg.h"

namespace {

// The reply is a bare netlink header plus a genlmsghdr with version 2. Tests append the
// attributes.
nl_builder ctrl_reply(uint16_t type = GENL_ID_CTRL, uint8_t cmd = CTRL_CMD_NEWFAMILY) {
    nl_builder b(type);
    genlmsghdr g{};
    g.cmd = cmd;
    g.version = 2;
    b.payload(g);
    return b;
}

struct reply_case {
    const char *what;
    nl_builder msg;
    int id;
    const char *err;
};

// Counts the entries in /proc/self/fd, including "." and ".." and the directory's own descriptor.
// It is only compared between two moments, so these constant extras cancel out.
size_t open_descriptors() {
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

} // namespace

// "not the controller" has a length of 16+4+6=26: the u16 attribute is counted unpadded. "no
// generic header" has 2 payload bytes minus the 4-byte genlmsghdr, which gives -2. 0x12345 keeps
// its low 16 bits, 0x2345. A u8 id is treated as missing.
TEST(GenlFamilyReply, EachAnswerGivesTheIdOrSaysWhyNot) {
    uint32_t long_id = 0x12345;
    reply_case cases[] = {
        {"the id",
         ctrl_reply().attr_strz(CTRL_ATTR_FAMILY_NAME, "x").attr_u16(CTRL_ATTR_FAMILY_ID, 0x1d),
         0x1d, ""},
        {"first id wins",
         ctrl_reply().attr_u16(CTRL_ATTR_FAMILY_ID, 7).attr_u16(CTRL_ATTR_FAMILY_ID, 9), 7, ""},
        {"a wider id attribute gives its low 16 bits",
         ctrl_reply().attr_u32(CTRL_ATTR_FAMILY_ID, long_id), 0x2345, ""},
        {"not the controller", ctrl_reply(0x20).attr_u16(CTRL_ATTR_FAMILY_ID, 1), -1,
         "Not a controller message, nlmsg_len=26 nlmsg_type=0x20\n"},
        {"no generic header", nl_builder(GENL_ID_CTRL).raw("\x01\x02", 2), -1,
         "wrong controller message len -2\n"},
        {"another command", ctrl_reply(GENL_ID_CTRL, CTRL_CMD_DELFAMILY), -1,
         "Unknown controller command 2\n"},
        {"no id", ctrl_reply().attr_strz(CTRL_ATTR_FAMILY_NAME, "x"), -1,
         "Missing family id TLV\n"},
        {"an id too short for 16 bits", ctrl_reply().attr_u8(CTRL_ATTR_FAMILY_ID, 3), -1,
         "Missing family id TLV\n"},
    };
    for (reply_case &c : cases) {
        int id = 0;
        // Both streams are captured, and a parse never writes to stdout.
        captured out = capture_output([&] { id = genl_parse_family_reply(c.msg.hdr()); });
        EXPECT_EQ(id, c.id) << c.what;
        EXPECT_EQ(out.err, c.err) << c.what;
        EXPECT_EQ(out.out, "") << c.what;
    }
}

// The two headers are 16+4=20 bytes. genl_attrs points just past them and reports 0 bytes left. At
// 19 bytes the headers are incomplete: it returns null and leaves len untouched.
TEST(GenlRequest, LayoutOfTheTwoHeaders) {
    genl_request req;
    genl_request_init(req, 0x22, 3, 1, NLM_F_REQUEST | NLM_F_ACK);
    EXPECT_EQ(req.n.nlmsg_len, 20u);
    EXPECT_EQ(req.n.nlmsg_type, 0x22);
    EXPECT_EQ(req.n.nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK);
    EXPECT_EQ(req.g.cmd, 3);
    EXPECT_EQ(req.g.version, 1);
    EXPECT_EQ(req.g.reserved, 0);
    int len = -1;
    EXPECT_EQ((char *)genl_attrs(&req.n, &len), (char *)&req + 20);
    EXPECT_EQ(len, 0);
    req.n.nlmsg_len = 19;
    len = -1;
    EXPECT_EQ(genl_attrs(&req.n, &len), nullptr);
    EXPECT_EQ(len, -1);
}

class GenlKernel : public KernelTest {};

TEST_F(GenlKernel, KnownFamilyResolvesOnceThenComesFromTheCache) {
    netlink_handle h;
    int id = -1;
    ASSERT_EQ(genl_init_handle(&h, "nlctrl", &id), 0);
    // nlctrl resolves to GENL_ID_CTRL itself. tcp_metrics gets a higher id that fits in 16 bits.
    EXPECT_EQ(id, GENL_ID_CTRL);
    int tcpm = -1;
    netlink_handle h2;
    ASSERT_EQ(genl_init_handle(&h2, "tcp_metrics", &tcpm), 0);
    EXPECT_GT(tcpm, GENL_ID_CTRL);
    EXPECT_LE(tcpm, 0xffff);
    EXPECT_EQ(genl_resolve_family(&h2, "tcp_metrics"), tcpm);

    // A resolved id is kept: the second call neither opens nor sends anything.
    const uint32_t seq = h2.seq;
    rtnl_close(&h2);
    // After the close the handle's fd is -1. A second resolve leaves fd at -1 and seq unchanged,
    // so it was answered without a socket or a request.
    EXPECT_EQ(genl_init_handle(&h2, "tcp_metrics", &tcpm), 0);
    EXPECT_EQ(h2.fd, -1);
    EXPECT_EQ(h2.seq, seq);
    rtnl_close(&h);
}

TEST_F(GenlKernel, UnknownFamilyFailsAndIsTriedAgainNextTime) {
    netlink_handle h;
    int id = -1;
    int rc = 0;
    captured out = capture_output([&] { rc = genl_init_handle(&h, "no_such_family", &id); });
    EXPECT_EQ(rc, -1);
    // A failed lookup sets id to -2, prints the kernel's refusal followed by a second line, and
    // leaves the socket open.
    EXPECT_EQ(id, -2);
    EXPECT_EQ(out.err,
              "RTNETLINK answers: No such file or directory\nError talking to the kernel\n");
    const uint32_t seq = h.seq;
    ASSERT_GE(h.fd, 0);
    const size_t fds = open_descriptors();

    // Still unresolved: the next call asks again on a new socket that replaces the old one.
    out = capture_output([&] { rc = genl_init_handle(&h, "no_such_family", &id); });
    EXPECT_EQ(rc, -1);
    EXPECT_GE(h.fd, 0);
    EXPECT_GE(h.seq, seq);
    // An equal descriptor count shows the new socket replaced the old one rather than adding to
    // it.
    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_EQ(out.err,
              "RTNETLINK answers: No such file or directory\nError talking to the kernel\n");
    rtnl_close(&h);
}
