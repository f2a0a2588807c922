// XDP keywords of the link request and the printer of a link's XDP state.
#include <gtest/gtest.h>
#include <linux/if_link.h>

#include "front/front.h"
#include "link/kinds_support.h"
#include "link/link_cmd.h"
#include "link/xdp.h"
#include "output/json_print.h"
#include "support/nlmsg.h"

using namespace linkcfg_test;

namespace {

// Parses the words as a link request into a freshly reset request and returns the attributes
// nested in its IFLA_XDP attribute. The vector is empty when the parse added no IFLA_XDP. The
// request is static so the returned pointers stay valid after return, but each call resets it, so
// only the latest result may be read.
std::vector<const rtattr *> xdp_nest(std::initializer_list<const char *> w, int *ret) {
    static request q; // outputs of the parse point into it
    q = request();
    words args(w);
    char *name = nullptr, *type = nullptr, *link = nullptr, *dev = nullptr;
    int group, index = 0;
    *ret = znlink_parse(args.argc(), args.argv(), q.n(), &name, &type, &link, &dev, &group, &index);
    auto top = attrs_in(q);
    auto *x = find(top, IFLA_XDP);
    return x ? children(x) : std::vector<const rtattr *>{};
}

// Helper for the death tests, where only the exit status and the error text of the parse matter,
// so the nest is discarded.
void parse_only(std::initializer_list<const char *> w) {
    int ret;
    xdp_nest(w, &ret);
}

// Each row gives the words, the value put in `force` for the parse, and the flags value expected
// after the fd. The two xdpgeneric rows show the effect of `force`: 3 without it, 2 with it. For
// plain xdp with `force`, no flags attribute is sent at all.
TEST(XdpParse, DetachSendsMinusOneWithTheModeFlags) {
    struct detach_case {
        std::initializer_list<const char *> words;
        int force;
        int flags; // -1: no flags attribute
    } cases[] = {
        {{"xdp", "off"}, 0, 1},        {{"xdpgeneric", "off"}, 0, 3}, {{"xdpdrv", "none"}, 0, 5},
        {{"xdpoffload", "off"}, 0, 9}, {{"xdp", "none"}, 1, -1},      {{"xdpgeneric", "off"}, 1, 2},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(*c.words.begin());
        // Set only around the parse and reset right after it, so that each following case starts
        // with `force` at 0.
        force = c.force;
        int ret;
        auto x = xdp_nest(c.words, &ret);
        force = 0;
        EXPECT_EQ(ret, 2);
        // The fd attribute always comes first; the flags attribute follows it only when the row
        // expects flags.
        ASSERT_EQ(x.size(), c.flags < 0 ? 1u : 2u);
        EXPECT_EQ(x[0]->rta_type, IFLA_XDP_FD);
        // An fd of -1 is what each detach form sends in place of a program.
        EXPECT_EQ(value<int32_t>(x[0]), -1);
        if (c.flags >= 0) {
            EXPECT_EQ(x[1]->rta_type, IFLA_XDP_FLAGS);
            EXPECT_EQ(value<uint32_t>(x[1]), (uint32_t)c.flags);
        }
    }
}

TEST(XdpParseDeathTest, SpecificationErrors) {
    struct err_case {
        std::initializer_list<const char *> words;
        const char *message;
    } cases[] = {
        {{"xdp", "off", "mtu", "1500"}, "^What mode is \"off\"\\?\n$"},
        {{"xdp", "bytecode", "x"}, "^What mode is \"bytecode\"\\?\n$"},
        {{"xdp", "obj", "prog.o"}, "^No ELF library support compiled in.\n$"},
        {{"xdp", "object-file", "prog.o", "section", "s"}, "No ELF library support"},
        {{"xdpgeneric", "pinned", "/nonexistent/p"},
         "^Couldn't retrieve pinned program '/nonexistent/p': No such file or directory\n$"},
        {{"xdp", "pinned"}, "Command line is not complete"},
        {{"xdp", "fd", "/nonexistent/q", "section"}, "Command line is not complete"},
    };
    for (auto &c : cases) {
        // The second word is traced, because the first is "xdp" in most rows and would not tell
        // them apart.
        SCOPED_TRACE(*(c.words.begin() + 1));
        // EXPECT_EXIT runs the parse in a child process, so each error exit (status 255) ends only
        // that child and the loop goes on.
        EXPECT_EXIT(parse_only(c.words), testing::ExitedWithCode(255), c.message);
    }
}

// Wraps the given attributes as the payload of one IFLA_XDP attribute and returns what xdp_dump
// writes to stdout for it. The JSON object is opened before and closed after the print so that
// JSON mode yields a whole document.
std::string dump(rta_area &a, bool json_mode, bool link, bool details) {
    // The nest as the link message carries it.
    rta_area outer;
    outer.attr(IFLA_XDP, a.words.data(), a.used);
    return capture([&] {
               new_json_obj(json_mode);
               open_json_object(nullptr);
               xdp_dump(stdout, outer.first(), link, details);
               close_json_object();
               delete_json_obj();
           })
        .out;
}

TEST(XdpDump, PlainTextForms) {
    rta_area a;
    uint8_t generic = 2;
    a.attr(IFLA_XDP_ATTACHED, &generic, 1);
    a.attr_u32(IFLA_XDP_PROG_ID, 0x7fffff01); // no such program: only the id is known
    EXPECT_EQ(dump(a, false, true, false), "xdpgeneric ");
    // 0x7fffff01 prints as 2147483393; without `link` the id is appended to the mode name after
    // "/id:".
    EXPECT_EQ(dump(a, false, false, false), "xdpgeneric/id:2147483393 ");
    // With both `link` and `details` the mode name is dropped and the program is shown on its own
    // indented line.
    EXPECT_EQ(dump(a, false, true, true), "\n    prog/xdp id 2147483393 ");
    EXPECT_EQ(dump(a, false, false, true), "xdpgeneric id 2147483393 ");

    // Attached value to text: 1 is xdp, 3 is xdpoffload, an unnamed value such as 4 prints as
    // xdp[4], and 0 prints nothing.
    const std::pair<uint8_t, const char *> modes[] = {
        {1, "xdp "}, {3, "xdpoffload "}, {4, "xdp[4] "}, {0, ""}};
    for (auto &m : modes) {
        rta_area b;
        b.attr(IFLA_XDP_ATTACHED, &m.first, 1);
        EXPECT_EQ(dump(b, false, true, false), m.second);
    }
    rta_area none;
    // A program id without an attached-mode attribute prints nothing.
    none.attr_u32(IFLA_XDP_PROG_ID, 5);
    EXPECT_EQ(dump(none, false, false, false), "");
}

TEST(XdpDump, JsonOnceInTheLinkLine) {
    rta_area a;
    uint8_t drv = 1;
    a.attr(IFLA_XDP_ATTACHED, &drv, 1);
    a.attr_u32(IFLA_XDP_PROG_ID, 0x7fffff02);
    // In JSON the mode stays a number and the id is nested under 'prog'; 0x7fffff02 is 2147483394.
    EXPECT_EQ(json_eval(dump(a, true, true, false), "d[0]['xdp']"),
              "{'mode': 1, 'prog': {'id': 2147483394}}");
    // With `details` in the link line JSON gets no 'xdp' key at all, so the state appears only
    // once per link object.
    EXPECT_EQ(json_eval(dump(a, true, true, true), "d[0]"), "{}");

    rta_area no_id;
    no_id.attr(IFLA_XDP_ATTACHED, &drv, 1);
    // Without a program id the 'prog' key is left out rather than emitted empty.
    EXPECT_EQ(json_eval(dump(no_id, true, false, false), "d[0]['xdp']"), "{'mode': 1}");
}

} // namespace
