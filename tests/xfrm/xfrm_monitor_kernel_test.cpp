// "xfrm monitor" live: events of changes the test makes, read from the child's pipe with
// bounded waits.
#include <gtest/gtest.h>

#include "xfrm_support.h"

using namespace xfrm_test;

class XfrmMonitorKernel : public KernelTest {};

TEST_F(XfrmMonitorKernel, PolicyEvents) {
    auto mon = start_monitor({});
    zn_ok({"xfrm", "policy", "add", "src", "10.0.0.0/24", "dst", "10.0.1.0/24", "dir", "out",
           "priority", "3"});
    ASSERT_TRUE(mon->wait_for("src 10.0.0.0/24 dst 10.0.1.0/24 \n\tdir out priority 3 ptype "
                              "main \n"))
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
    auto mon = start_monitor({"SA", "policy"});
    zn_ok({"xfrm", "state", "add", "src", "192.0.2.1", "dst", "192.0.2.2", "proto", "esp", "spi",
           "0x200", "reqid", "4", "mode", "tunnel", "enc", "cbc(aes)",
           "0x00112233445566778899aabbccddeeff"});
    ASSERT_TRUE(mon->wait_for("src 192.0.2.1 dst 192.0.2.2\n"
                              "\tproto esp spi 0x00000200 reqid 4 mode tunnel\n"))
        << mon->output();
    zn_ok({"xfrm", "state", "delete", "src", "192.0.2.1", "dst", "192.0.2.2", "proto", "esp", "spi",
           "0x200"});
    ASSERT_TRUE(mon->wait_for("Deleted src 192.0.2.1 dst 192.0.2.2\n")) << mon->output();
    zn_ok({"xfrm", "state", "flush", "proto", "esp"});
    ASSERT_TRUE(mon->wait_for("Flushed state proto esp\n")) << mon->output();
}

TEST_F(XfrmMonitorKernel, AllNsidMarksEachEvent) {
    auto mon = start_monitor({"all-nsid"});
    zn_ok({"xfrm", "policy", "add", "dst", "10.0.0.0/8", "dir", "in"});
    zn_ok({"xfrm", "policy", "flush"});
    ASSERT_TRUE(mon->wait_for("[nsid current]Flushed policy ptype main \n")) << mon->output();
    EXPECT_NE(mon->output().find("[nsid current]src 0.0.0.0/0 dst 10.0.0.0/8 \n"),
              std::string::npos)
        << mon->output();
}

TEST_F(XfrmMonitorKernel, GroupSelectionLeavesOthersOut) {
    // Subscribed to expire events only: a policy change is never shown, while a
    // monitor of policies started alongside does show it.
    zn_child expire_only({"xfrm", "monitor", "expire"});
    auto all = start_monitor({"policy"});
    zn_ok({"xfrm", "policy", "add", "dst", "10.0.0.0/8", "dir", "in"});
    ASSERT_TRUE(all->wait_for("dst 10.0.0.0/8 \n\tdir in ")) << all->output();
    EXPECT_FALSE(expire_only.wait_for("dir ", 200)) << expire_only.output();
}
