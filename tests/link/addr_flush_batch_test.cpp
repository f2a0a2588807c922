// The flush batch as the address printer fills it: deletions are copied in whole,
// and a message that the batch could never hold is refused, never copied.
#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <string>

#include "link/link_list.h"
#include "support/capture.h"
#include "support/nlmsg.h"

namespace {

constexpr int batch_size = 3584;
constexpr uint16_t unknown_attr = 0x7f; // beyond IFA_MAX: carried, never read

// An IPv4 address message padded with an unknown attribute to exactly total bytes.
nl_builder address_of_size(size_t total) {
    nl_builder m(RTM_NEWADDR, NLM_F_MULTI, 77, 1234);
    ifaddrmsg ifa{};
    ifa.ifa_family = AF_INET;
    ifa.ifa_prefixlen = 24;
    ifa.ifa_index = 3;
    m.payload(ifa);
    in_addr a;
    inet_pton(AF_INET, "192.0.2.1", &a);
    m.attr(IFA_LOCAL, &a, 4).attr(IFA_ADDRESS, &a, 4);
    const std::string fill(total - m.size() - RTA_LENGTH(0), 'x');
    m.attr(unknown_attr, fill.data(), fill.size());
    EXPECT_EQ(m.size(), total);
    return m;
}

struct AddrFlushBatch : ::testing::Test {
    alignas(nlmsghdr) char batch[batch_size];
    void SetUp() override {
        znaddr_reset_filter(0, 0);
        memset(batch, 0xAA, sizeof(batch));
        link_addr_filter.flushb = batch;
        link_addr_filter.flushp = 0;
        link_addr_filter.flushe = batch_size;
        link_addr_filter.flushed = 0;
    }
    void TearDown() override { znaddr_reset_filter(0, 0); }
};

} // namespace

TEST_F(AddrFlushBatch, MessageFillingTheWholeBatchIsQueuedAsADeletion) {
    nl_builder m = address_of_size(batch_size);
    int rc = 0;
    captured c = capture_output([&] { rc = print_addrinfo(nullptr, m.hdr(), stdout); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(link_addr_filter.flushp, batch_size);
    EXPECT_EQ(link_addr_filter.flushed, 1);
    const auto *q = (const nlmsghdr *)batch;
    EXPECT_EQ(q->nlmsg_len, (uint32_t)batch_size);
    EXPECT_EQ(q->nlmsg_type, RTM_DELADDR);
    EXPECT_EQ(q->nlmsg_flags, NLM_F_REQUEST);
    // Everything after the header is the dumped message as it came.
    EXPECT_EQ(memcmp(batch + sizeof(nlmsghdr), m.data() + sizeof(nlmsghdr),
                     batch_size - sizeof(nlmsghdr)),
              0);
}

TEST_F(AddrFlushBatch, MessageLongerThanTheBatchIsNeverCopied) {
    for (size_t total : {size_t(batch_size + 4), size_t(batch_size * 2)}) {
        nl_builder m = address_of_size(total);
        int rc = 0;
        captured c = capture_output([&] { rc = print_addrinfo(nullptr, m.hdr(), stdout); });
        EXPECT_LT(rc, 0) << total;
        EXPECT_EQ(c.err, "Address message of " + std::to_string(total) +
                             " bytes does not fit the flush batch\n");
        EXPECT_EQ(link_addr_filter.flushp, 0);
        EXPECT_EQ(link_addr_filter.flushed, 0);
        EXPECT_TRUE(std::all_of(batch, batch + batch_size, [](char b) { return b == '\xAA'; }));
    }
}
