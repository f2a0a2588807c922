// The nsid printer on messages built here, as the kernel would send them.
#include <gtest/gtest.h>
#include <linux/net_namespace.h>
#include <string>

#include "front/front.h"
#include "netns/netns.h"
#include "output/json_print.h"
#include "support/capture.h"
#include "support/netns.h"
#include "support/nlmsg.h"
#include "support/run.h"

namespace {

nl_builder nsid_msg(uint16_t type) {
    nl_builder m(type);
    rtgenmsg g{};
    g.rtgen_family = AF_UNSPEC;
    m.payload(g);
    return m;
}

struct printed {
    captured io;
    int result;
};

printed print(nl_builder &m, bool as_json = false) {
    printed p{};
    p.io = capture_output([&] {
        json = as_json;
        new_json_obj(json);
        p.result = print_nsid(nullptr, m.hdr(), stdout);
        delete_json_obj();
        json = 0;
    });
    return p;
}

TEST(NsidPrint, NamesFromTheMapArePrintedOnce) {
    netns_map_add(5, "blue");
    nl_builder add = nsid_msg(RTM_NEWNSID);
    add.attr_u32(NETNSA_NSID, 5);
    printed first = print(add);
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.io.out, "nsid 5 (corvane netns name: blue)\n");

    // The entry went with that line: a later deletion of the nsid has no name.
    nl_builder del = nsid_msg(RTM_DELNSID);
    del.attr_u32(NETNSA_NSID, 5);
    printed second = print(del);
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(second.io.out, "Deleted nsid 5 \n");
    EXPECT_EQ(second.io.err, "");
}

TEST(NsidPrint, MalformedMessages) {
    struct {
        const char *what;
        nl_builder msg;
        std::string err;
    } cases[] = {
        {"no family header", nl_builder(RTM_NEWNSID), "BUG: wrong nlmsg len -1 in print_nsid\n"},
        {"no nsid", nsid_msg(RTM_DELNSID), "BUG: NETNSA_NSID is missing print_nsid\n"},
        {"nsid too short", nsid_msg(RTM_DELNSID).attr_u16(NETNSA_NSID, 3),
         "BUG: NETNSA_NSID is missing print_nsid\n"},
    };
    for (auto &c : cases) {
        printed p = print(c.msg);
        EXPECT_EQ(p.result, -1) << c.what;
        EXPECT_EQ(p.io.err, c.err) << c.what;
        EXPECT_EQ(p.io.out, "") << c.what;
    }
    // Other messages are not the printer's business.
    nl_builder link(RTM_NEWLINK);
    link.payload(ifinfomsg{});
    printed p = print(link);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.io.out, "");
}

TEST(NsidPrint, JsonForm) {
    nl_builder del = nsid_msg(RTM_DELNSID);
    del.attr_u32(NETNSA_NSID, 9);
    printed p = print(del, true);
    EXPECT_EQ(p.result, 0);
    run_result check =
        run_program("/usr/bin/python3",
                    {"python3", "-c", "import json,sys; print(json.load(sys.stdin))"}, p.io.out);
    EXPECT_EQ(check.out, "[{'deleted': True, 'nsid': 9}]\n") << p.io.out << check.err;
}

// A NEWNSID the map does not know yet: the printer finds the name among the named
// namespaces by asking the kernel for each one's nsid.
class NsidPrintKernel : public KernelTest {
protected:
    void TearDown() override {
        // The connection belongs to this test's namespace.
        rtnl_close(&nsid_handle);
        nsid_handle = netlink_handle{};
    }
};

TEST_F(NsidPrintKernel, FindsTheNameOfANewNsid) {
    ASSERT_EQ(run_zn({"netns", "add", "blue"}).status, 0);
    ASSERT_EQ(run_zn({"netns", "add", "red"}).status, 0);
    ASSERT_EQ(run_zn({"netns", "set", "red", "12"}).status, 0);
    nl_builder add = nsid_msg(RTM_NEWNSID);
    add.attr_u32(NETNSA_NSID, 12);
    printed p = print(add);
    EXPECT_EQ(p.result, 0) << p.io.err;
    EXPECT_EQ(p.io.out, "nsid 12 (corvane netns name: red)\n");
    EXPECT_EQ(get_netnsid_from_name("red"), 12);
    EXPECT_EQ(get_netnsid_from_name("blue"), -1);
    EXPECT_LT(get_netnsid_from_name("nope"), 0);
    // Printed once from the map it was added to.
    nl_builder del = nsid_msg(RTM_DELNSID);
    del.attr_u32(NETNSA_NSID, 12);
    EXPECT_EQ(print(del).io.out, "Deleted nsid 12 (corvane netns name: red)\n");
    EXPECT_EQ(print(del).io.out, "Deleted nsid 12 \n");
}

} // namespace
