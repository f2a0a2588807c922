// Kernel error texts: the message of an extended acknowledgement follows the usual
// "RTNETLINK answers" line; damaged acknowledgements are never read past.
#include <gtest/gtest.h>

#include <cstring>
#include <linux/netlink.h>

#include "netlink/netlink.h"
#include "support/netns.h"
#include "support/nlmsg.h"
#include "support/run.h"

namespace {

// An error message as the kernel lays it out: nlmsgerr, the echoed request payload
// (unless capped), then the attributes.
nl_builder error_message(int error, uint16_t flags, size_t echoed, const std::string &attrs) {
    nl_builder b(NLMSG_ERROR, flags);
    nlmsgerr err{};
    err.error = error;
    err.msg.nlmsg_len = (uint32_t)(NLMSG_HDRLEN + echoed);
    b.payload(err);
    if (!(flags & NLM_F_CAPPED))
        b.raw(std::string(NLMSG_ALIGN(echoed), 'r').data(), NLMSG_ALIGN(echoed));
    b.raw(attrs.data(), attrs.size());
    return b;
}

std::string attr(uint16_t type, const std::string &payload, uint16_t claimed = 0) {
    nlattr a{};
    a.nla_type = type;
    a.nla_len = claimed ? claimed : (uint16_t)(sizeof(nlattr) + payload.size());
    std::string out((const char *)&a, sizeof(a));
    out += payload;
    out.resize(NLA_ALIGN(out.size()), '\0');
    return out;
}

TEST(ExtAck, MessageFoundOnlyWhenWhole) {
    const std::string text = std::string("mtu less than device minimum") + '\0';
    struct {
        const char *what;
        nl_builder msg;
        std::string expected;
    } cases[] = {
        {"after an echoed request",
         error_message(-22, NLM_F_ACK_TLVS, 24, attr(NLMSGERR_ATTR_MSG, text)),
         "mtu less than device minimum"},
        {"capped",
         error_message(-22, NLM_F_ACK_TLVS | NLM_F_CAPPED, 24, attr(NLMSGERR_ATTR_MSG, text)),
         "mtu less than device minimum"},
        {"after another attribute",
         error_message(-22, NLM_F_ACK_TLVS, 8,
                       attr(NLMSGERR_ATTR_OFFS, "abcd") + attr(NLMSGERR_ATTR_MSG, text)),
         "mtu less than device minimum"},
        {"no TLV flag", error_message(-22, 0, 8, attr(NLMSGERR_ATTR_MSG, text)), ""},
        {"no terminating NUL",
         error_message(-22, NLM_F_ACK_TLVS, 8, attr(NLMSGERR_ATTR_MSG, "abc")), ""},
        {"length past the message",
         error_message(-22, NLM_F_ACK_TLVS, 8, attr(NLMSGERR_ATTR_MSG, text, 400)), ""},
        {"length below a header",
         error_message(-22, NLM_F_ACK_TLVS, 8, attr(NLMSGERR_ATTR_MSG, text, 2)), ""},
        {"echo claims more than sent",
         error_message(-22, NLM_F_ACK_TLVS | NLM_F_CAPPED, 5000, attr(NLMSGERR_ATTR_MSG, text)),
         "mtu less than device minimum"},
    };
    for (auto &c : cases)
        EXPECT_EQ(ext_ack_message(c.msg.hdr()), c.expected) << c.what;

    // An echo longer than the whole message leaves no room for attributes.
    nl_builder lying = error_message(-22, NLM_F_ACK_TLVS, 8, attr(NLMSGERR_ATTR_MSG, text));
    ((nlmsgerr *)NLMSG_DATA(lying.hdr()))->msg.nlmsg_len = 1u << 30;
    EXPECT_EQ(ext_ack_message(lying.hdr()), "");
}

class ExtAckKernel : public KernelTest {};

TEST_F(ExtAckKernel, RefusalsPrintTheKernelsText) {
    ASSERT_EQ(run_zn({"link", "add", "v0", "type", "veth", "peer", "name", "v1"}).status, 0);
    // Explained by the kernel: both lines, status unchanged.
    run_result r = run_zn({"link", "set", "dev", "v0", "mtu", "10"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "RTNETLINK answers: Invalid argument\nError: mtu less than device minimum.\n");
    // Not explained: one line as before.
    r = run_zn({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "RTNETLINK answers: File exists\n");
}

} // namespace
