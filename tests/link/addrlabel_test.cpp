// "zn addrlabel" against the kernel's label table of a private namespace, and its printer
// fed with built messages.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_addrlabel.h>
#include <linux/rtnetlink.h>

#include "link/addrlabel.h"
#include "output/json_print.h"
#include "support/capture.h"
#include "support/netns.h"
#include "support/nlmsg.h"
#include "support/run.h"

namespace {

// Tests of this fixture run "zn" against the real kernel, so every expectation here includes
// kernel behaviour such as its default entries and its error replies.
class AddrlabelKernel : public KernelTest {};

// For each JSON object, prints address, prefixlen, dev and label separated by spaces, with
// Python's None for any key the object lacks. This lets a test search for one line of facts
// instead of parsing JSON itself.
std::string json_words(const std::string &doc) {
    run_result r = run_program("/usr/bin/python3",
                               {"python3", "-c",
                                "import json,sys\n"
                                "for o in json.load(sys.stdin):\n"
                                "    print(o.get('address'), o.get('prefixlen'), o.get('dev'), "
                                "o.get('label'))"},
                               doc);
    EXPECT_EQ(r.status, 0) << r.err << doc;
    return r.out;
}

TEST_F(AddrlabelKernel, AddListDeleteFlush) {
    // The veth pair exists only so that "dev v0" names a real interface; an unknown device is
    // refused (see "nope0" below).
    ASSERT_EQ(run_zn({"link", "add", "v0", "type", "veth", "peer", "name", "v1"}).status, 0);
    // The trailing "unknownword" is accepted, and the add still succeeds with status 0.
    run_result r = run_zn({"addrlabel", "add", "prefix", "2001:db8::/32", "dev", "v0", "label",
                           "100", "unknownword"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The label is given in hex; 0x65 is listed back as 101.
    r = run_zn({"addrlabel", "add", "prefix", "2001:db8:1::/48", "label", "0x65"});
    ASSERT_EQ(r.status, 0) << r.err;

    r = run_zn({"addrlabel", "list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("prefix 2001:db8::/32 dev v0 label 100 \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("prefix 2001:db8:1::/48 label 101 \n"), std::string::npos) << r.out;
    // The ::/0 entry with label 1 was not added here; it is a default entry in the kernel's table.
    EXPECT_NE(r.out.find("prefix ::/0 label 1 \n"), std::string::npos) << r.out;
    std::string facts = json_words(run_zn({"-json", "addrlabel", "show"}).out);
    EXPECT_NE(facts.find("2001:db8:: 32 v0 100\n"), std::string::npos) << facts;

    // Adding the same prefix again is refused by the kernel.
    r = run_zn({"addrlabel", "add", "prefix", "2001:db8::/32", "dev", "v0", "label", "100"});
    // A kernel refusal yields exit status 2, unlike the argument errors (1 or 255) in the next
    // test.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(without_kernel_text(r.err), "RTNETLINK answers: File exists\n");

    r = run_zn({"addrlabel", "del", "prefix", "2001:db8::/32", "dev", "v0", "label", "100"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A bare "addrlabel" with no subcommand lists the table, and the deleted prefix is gone from
    // it.
    EXPECT_EQ(run_zn({"addrlabel"}).out.find("2001:db8::/32"), std::string::npos);

    // Flush empties the namespace's table; a second flush finds nothing to do.
    EXPECT_EQ(run_zn({"addrlabel", "flush"}).status, 0);
    EXPECT_EQ(run_zn({"addrlabel", "list"}).out, "");
    // Flushing an already empty table is not an error: status 0 and nothing on stderr.
    r = run_zn({"addrlabel", "flush"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(run_zn({"-json", "addrlabel"}).out, "[]\n");
}

TEST_F(AddrlabelKernel, ErrorsAsTheUserMeetsThem) {
    struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"addrlabel", "add", "prefix", "::/0"},
         1,
         "Not enough information: \"label\" argument is required.\n"},
        {{"addrlabel", "add", "label", "5"},
         1,
         "Not enough information: \"prefix\" argument is required.\n"},
        {{"addrlabel", "add", "prefix", "::/0", "label", "4294967295"},
         255,
         "Error: argument \"4294967295\" is wrong: label is invalid\n\n"},
        {{"addrlabel", "add", "prefix", "::/0", "dev", "nope0", "label", "1"},
         255,
         "Error: argument \"nope0\" is wrong: dev is invalid\n\n"},
        {{"addrlabel", "add", "prefix"},
         255,
         "Command line is not complete. Try option \"help\"\n"},
        {{"addrlabel", "show", "foo"}, 1, "\"zn addrlabel show\" does not take any arguments.\n"},
        {{"addrlabel", "flush", "foo"},
         1,
         "\"zn addrlabel flush\" does not allow extra arguments\n"},
        {{"addrlabel", "bogus"}, 255, "Command \"bogus\" is unknown, try \"zn addrlabel help\".\n"},
        {{"addrlabel", "help"},
         255,
         "Usage: zn addrlabel { add | del } prefix PREFIX [ dev DEV ] [ label LABEL ]\n"
         "       zn addrlabel [ list | flush | help ]\n"},
    };
    for (const auto &c : cases) {
        run_result r = run_zn(c.args);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    }
}

// `addr_len` lets a test write an IFAL_ADDRESS shorter than 16 bytes, and an empty `label_bytes`
// leaves IFAL_LABEL out altogether.
nl_builder label_msg(uint16_t type, const std::string &addr, size_t addr_len, uint8_t plen,
                     const std::string &label_bytes) {
    nl_builder b(type);
    ifaddrlblmsg ifal{};
    ifal.ifal_family = AF_INET6;
    ifal.ifal_prefixlen = plen;
    b.payload(ifal);
    in6_addr a{};
    inet_pton(AF_INET6, addr.c_str(), &a);
    b.attr(IFAL_ADDRESS, &a, addr_len);
    if (!label_bytes.empty())
        b.attr(IFAL_LABEL, label_bytes.data(), label_bytes.size());
    return b;
}

TEST(AddrlabelPrint, EventsAndShortAttributes) {
    const uint32_t label = 7;
    // The label attribute is the four native-order bytes of the 32-bit value 7.
    const std::string four((const char *)&label, 4);
    struct {
        nl_builder msg;
        std::string out;
    } cases[] = {
        {label_msg(RTM_NEWADDRLABEL, "2001:db8::", 16, 32, four),
         "prefix 2001:db8::/32 label 7 \n"},
        {label_msg(RTM_DELADDRLABEL, "2001:db8::", 16, 32, four),
         "Deleted prefix 2001:db8::/32 label 7 \n"},
        // A label of another size prints none; an address shorter than IPv6's is not read.
        {label_msg(RTM_NEWADDRLABEL, "2001:db8::", 16, 32, std::string(8, '\0')),
         "prefix 2001:db8::/32 \n"},
        {label_msg(RTM_NEWADDRLABEL, "2001:db8::", 8, 32, four), "label 7 \n"},
        // Other messages are ignored.
        {nl_builder(RTM_NEWADDR).payload(ifaddrlblmsg{}), ""},
    };
    for (auto &c : cases) {
        captured got =
            capture_output([&] { EXPECT_EQ(print_addrlabel(nullptr, c.msg.hdr(), stdout), 0); });
        EXPECT_EQ(got.out, c.out);
    }
    nl_builder tiny(RTM_NEWADDRLABEL);
    // Three payload bytes are fewer than an ifaddrlblmsg, so the length check fails and the
    // printer returns -1 instead of reading past the data.
    tiny.raw("abc", 3);
    EXPECT_EQ(print_addrlabel(nullptr, tiny.hdr(), stdout), -1);
}

} // namespace
