// The address printer fed with address messages built here, and the selector words.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <vector>
#include <linux/if_addr.h>

#include "front/front.h"
#include "link/link_list.h"
#include "link/link_list_helpers.h"
#include "output/json_print.h"
#include "support/nlmsg.h"
#include "support/run.h"

using linklist_test::capture_output;

namespace {

// Each test here changes process-wide output globals and the shared address filter, so the fixture
// saves `brief`, `_SL_` and `preferred_family` in SetUp and puts them back in TearDown. It also
// calls znaddr_reset_filter on both sides, so a filter set by one test cannot hide output in the
// next.
class AddrPrint : public ::testing::Test {
protected:
    void SetUp() override {
        saved_brief = brief;
        saved_sl = _SL_;
        saved_family = preferred_family;
        // `brief` 0 selects the full two-line form, and `_SL_` "\n" makes the lifetime line start
        // on its own line; the expected strings below are written for exactly these settings.
        brief = 0;
        _SL_ = "\n";
        znaddr_reset_filter(0, 0);
    }
    void TearDown() override {
        brief = saved_brief;
        _SL_ = saved_sl;
        preferred_family = saved_family;
        znaddr_reset_filter(0, 0);
    }
    int saved_brief = 0;
    const char *saved_sl = nullptr;
    int saved_family = 0;
};

// An address message on interface index 4242 (named if4242 everywhere).
nl_builder addr_msg(int family, const char *local, int plen, uint32_t flags, uint32_t valid,
                    uint32_t preferred, const char *label = nullptr) {
    // The message carries flags only in IFA_FLAGS. The ifaddrmsg header flags stay zero, so the
    // printed flag words come from the 32-bit attribute alone.
    nl_builder m(RTM_NEWADDR);
    ifaddrmsg ifa{};
    ifa.ifa_family = (unsigned char)family;
    ifa.ifa_prefixlen = (unsigned char)plen;
    ifa.ifa_index = 4242;
    m.payload(ifa);
    unsigned char bytes[16];
    // The return of inet_pton is not checked, so `local` must be valid text for `family`; it fills
    // 4 bytes for AF_INET and 16 for AF_INET6, matching `len` below.
    inet_pton(family, local, bytes);
    size_t len = family == AF_INET ? 4 : 16;
    // IFA_ADDRESS and IFA_LOCAL get the same bytes, so the printer shows a plain address/prefix
    // and no "peer" part (compare the "peer" row further down, where they differ).
    m.attr(IFA_ADDRESS, bytes, len);
    m.attr(IFA_LOCAL, bytes, len);
    if (label)
        m.attr_strz(IFA_LABEL, label);
    m.attr_u32(IFA_FLAGS, flags);
    ifa_cacheinfo ci{};
    // 0xFFFFFFFF in either lifetime prints as "forever"; other values print in seconds, read as
    // signed, so (uint32_t)-5 shows as "-5sec".
    ci.ifa_valid = valid;
    ci.ifa_prefered = preferred;
    m.attr(IFA_CACHEINFO, &ci, sizeof(ci));
    m.raw("", 0);
    return m;
}

// Passes a null first argument and writes to stdout, which capture_output collects. The printer's
// return value is handed back through `rc` only when the caller asks for it.
std::string print(nl_builder &m, int *rc = nullptr) {
    int r = 0;
    auto c = capture_output([&] { r = print_addrinfo(nullptr, m.hdr(), stdout); });
    if (rc)
        *rc = r;
    return c.out;
}

TEST_F(AddrPrint, FlagWordsByFamily) {
    // Bit 0x01 is "secondary" for IPv4 and "temporary" for IPv6, never both.
    nl_builder v4 = addr_msg(AF_INET, "192.0.2.7", 24, IFA_F_SECONDARY | IFA_F_PERMANENT,
                             0xFFFFFFFF, 0xFFFFFFFF, "eth0:1");
    // IFA_F_PERMANENT produces no word of its own; its presence only keeps "dynamic" out, while
    // "secondary" is printed and the label eth0:1 ends the line.
    EXPECT_EQ(print(v4), "    inet 192.0.2.7/24 scope global secondary eth0:1\n"
                         "       valid_lft forever preferred_lft forever\n");
    nl_builder v6 = addr_msg(AF_INET6, "2001:db8::7", 64, IFA_F_SECONDARY | IFA_F_DEPRECATED, 100,
                             (uint32_t)-5);
    // Without IFA_F_PERMANENT the word "dynamic" appears after the named flags, and the same 0x01
    // bit reads "temporary" because the family is IPv6.
    EXPECT_EQ(print(v6), "    inet6 2001:db8::7/64 scope global temporary deprecated dynamic \n"
                         "       valid_lft 100sec preferred_lft -5sec\n");
    // Bits without a name are shown in hexadecimal.
    nl_builder odd = addr_msg(AF_INET6, "2001:db8::8", 64,
                              IFA_F_PERMANENT | IFA_F_NODAD | IFA_F_MCAUTOJOIN | 0x1000, 10, 5);
    // PERMANENT, NODAD and MCAUTOJOIN are named or silent, and the leftover 0x1000 is printed as
    // "flags 1000" in bare hex without a 0x prefix.
    EXPECT_EQ(print(odd), "    inet6 2001:db8::8/64 scope global nodad autojoin flags 1000 \n"
                          "       valid_lft 10sec preferred_lft 5sec\n");
}

TEST_F(AddrPrint, OnelineBriefAndDeleted) {
    // Oneline mode prefixes the interface index and name ("4242: if4242") and replaces the line
    // break before the lifetimes with `_SL_`, here a backslash.
    link_addr_filter.oneline = 1;
    _SL_ = "\\";
    nl_builder m = addr_msg(AF_INET, "198.51.100.1", 32, IFA_F_PERMANENT, 0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(print(m), "4242: if4242    inet 198.51.100.1/32 scope global \\       valid_lft "
                        "forever preferred_lft forever\n");
    // Only the message type changes; RTM_DELADDR makes the printer prepend "Deleted " to the same
    // line.
    m.hdr()->nlmsg_type = RTM_DELADDR;
    EXPECT_EQ(print(m).substr(0, 20), "Deleted 4242: if4242");
    // Brief mode prints just address/prefix plus a trailing space, with no index, scope or
    // lifetimes.
    brief = 1;
    m.hdr()->nlmsg_type = RTM_NEWADDR;
    EXPECT_EQ(print(m), "198.51.100.1/32 ");
}

TEST_F(AddrPrint, SelectionAndShortMessages) {
    nl_builder m = addr_msg(AF_INET, "10.9.8.7", 8, IFA_F_PERMANENT, 0xFFFFFFFF, 0xFFFFFFFF);
    struct row {
        const char *what;
        std::function<void()> set;
        bool printed;
    };
    // Each row sets one filter field after a reset. The message is permanent, global scope, IPv4,
    // on if4242, so "dynamic" (mask PERMANENT, flags 0) and "scope host" (254 with a full mask
    // against scope 0) reject it. "permanent" uses 0x80, the IFA_F_PERMANENT bit, and accepts it.
    // The message has no IFA_LABEL, yet "if42*" matches, so the label pattern is matched against
    // the interface name if4242.
    const row rows[] = {
        {"none", [] {}, true},
        {"other ifindex", [] { link_addr_filter.ifindex = 1; }, false},
        {"scope host", [] { link_addr_filter.scope = 254, link_addr_filter.scopemask = -1; },
         false},
        {"dynamic", [] { link_addr_filter.flagmask = IFA_F_PERMANENT; }, false},
        {"permanent", [] { link_addr_filter.flags = link_addr_filter.flagmask = 0x80; }, true},
        {"family", [] { link_addr_filter.family = AF_INET6; }, false},
        {"label hit", [] { link_addr_filter.label = "if42*"; }, true},
        {"label miss", [] { link_addr_filter.label = "eth*"; }, false},
    };
    for (const row &r : rows) {
        znaddr_reset_filter(0, 0);
        r.set();
        // Starting `rc` at 7 proves print_addrinfo really stores a result; a filtered-out message
        // still returns 0, not an error.
        int rc = 7;
        EXPECT_EQ(!print(m, &rc).empty(), r.printed) << r.what;
        EXPECT_EQ(rc, 0) << r.what;
    }

    nl_builder s(RTM_NEWADDR);
    // Four payload bytes are less than the 8-byte ifaddrmsg, so the computed attribute length is 4
    // - 8 = -4. The printer reports it and returns -1 without printing.
    s.raw("\0\0\0\0", 4);
    int rc = 0;
    auto c = capture_output([&] { rc = print_addrinfo(nullptr, s.hdr(), stdout); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(c.err, "BUG: wrong nlmsg len -4\n");
    nl_builder other(RTM_NEWLINK);
    other.raw("\0\0\0\0\0\0\0\0", 8);
    // A message type other than the address ones is skipped with 0 before any length check, even
    // though its payload is also short.
    EXPECT_EQ(print_addrinfo(nullptr, other.hdr(), stdout), 0);
}

// One address message of any family: attributes as (type, text address) pairs, the
// header's own flag byte, and optional extras appended raw.
struct addr_attr {
    uint16_t type;
    const char *addr;
};
// Unlike addr_msg, no attribute is added unless listed. Flags go in the header byte `hdr_flags`,
// and `extra` can append IFA_CACHEINFO, IFA_FLAGS or malformed attributes after the addresses.
nl_builder addr_form(int family, int plen, std::vector<addr_attr> attrs, uint8_t hdr_flags = 0,
                     std::function<void(nl_builder &)> extra = {}) {
    nl_builder m(RTM_NEWADDR);
    ifaddrmsg ifa{};
    ifa.ifa_family = (unsigned char)family;
    ifa.ifa_prefixlen = (unsigned char)plen;
    ifa.ifa_flags = hdr_flags;
    ifa.ifa_index = 4242;
    m.payload(ifa);
    for (const addr_attr &a : attrs) {
        unsigned char bytes[16];
        inet_pton(family, a.addr, bytes);
        // Each address is written at the family's full width; rows for families other than AF_INET
        // and AF_INET6 pass no addresses, so inet_pton is never given those families here.
        m.attr(a.type, bytes, family == AF_INET ? 4 : 16);
    }
    if (extra)
        extra(m);
    m.raw("", 0);
    return m;
}

TEST_F(AddrPrint, AddressFormsTable) {
    const uint8_t perm = IFA_F_PERMANENT;
    struct row {
        const char *what;
        nl_builder msg;
        const char *text;
        const char *json;
    };
    // Returns a closure for addr_form's `extra` slot, so a row can append a 16-byte ifa_cacheinfo
    // with the chosen lifetimes.
    auto cacheinfo = [](uint32_t valid, uint32_t preferred) {
        return [=](nl_builder &m) {
            ifa_cacheinfo ci{};
            ci.ifa_valid = valid;
            ci.ifa_prefered = preferred;
            m.attr(IFA_CACHEINFO, &ci, sizeof(ci));
        };
    };
    // Rows to note: an IFA_LOCAL different from IFA_ADDRESS prints "peer" and puts the peer under
    // "address" in JSON. A lone IFA_ADDRESS is shown as "local". JSON keeps 4294967295 where text
    // says "forever", and keeps -3 signed. An 8-byte IFA_CACHEINFO or a 2-byte IFA_FLAGS is
    // ignored, and the header flags are used instead. Unnamed bits become the JSON string
    // "ifa_flags":"4000". ipx is padded to " ipx", and an unknown family 99 prints "family 99" in
    // text and "family_index" in JSON.
    const row rows[] = {
        {"peer", addr_form(AF_INET, 32, {{IFA_LOCAL, "10.0.0.1"}, {IFA_ADDRESS, "10.0.0.2"}}, perm),
         "    inet 10.0.0.1 peer 10.0.0.2/32 scope global \n",
         R"({"address":"10.0.0.2","family":"inet","local":"10.0.0.1","prefixlen":32,)"
         R"("scope":"global"})"},
        {"broadcast and anycast",
         addr_form(AF_INET, 24,
                   {{IFA_LOCAL, "192.0.2.1"},
                    {IFA_ADDRESS, "192.0.2.1"},
                    {IFA_BROADCAST, "192.0.2.255"},
                    {IFA_ANYCAST, "192.0.2.0"}},
                   perm),
         "    inet 192.0.2.1/24 brd 192.0.2.255 any 192.0.2.0 scope global \n",
         R"({"anycast":"192.0.2.0","broadcast":"192.0.2.255","family":"inet",)"
         R"("local":"192.0.2.1","prefixlen":24,"scope":"global"})"},
        {"only IFA_ADDRESS", addr_form(AF_INET6, 64, {{IFA_ADDRESS, "2001:db8::1"}}, perm),
         "    inet6 2001:db8::1/64 scope global \n",
         R"({"family":"inet6","local":"2001:db8::1","prefixlen":64,"scope":"global"})"},
        {"flags from the header",
         addr_form(AF_INET, 24, {{IFA_LOCAL, "192.0.2.2"}}, IFA_F_SECONDARY, cacheinfo(30, 20)),
         "    inet 192.0.2.2/24 scope global secondary dynamic \n"
         "       valid_lft 30sec preferred_lft 20sec\n",
         R"({"dynamic":true,"family":"inet","local":"192.0.2.2","preferred_life_time":20,)"
         R"("prefixlen":24,"scope":"global","secondary":true,"valid_life_time":30})"},
        {"deprecated forever",
         addr_form(AF_INET6, 64, {{IFA_ADDRESS, "2001:db8::2"}}, IFA_F_DEPRECATED,
                   cacheinfo(0xFFFFFFFF, 0xFFFFFFFF)),
         "    inet6 2001:db8::2/64 scope global deprecated dynamic \n"
         "       valid_lft forever preferred_lft forever\n",
         R"({"deprecated":true,"dynamic":true,"family":"inet6","local":"2001:db8::2",)"
         R"("preferred_life_time":4294967295,"prefixlen":64,"scope":"global",)"
         R"("valid_life_time":4294967295})"},
        {"deprecated past zero",
         addr_form(AF_INET6, 64, {{IFA_ADDRESS, "2001:db8::3"}}, IFA_F_DEPRECATED | perm,
                   cacheinfo(7, (uint32_t)-3)),
         "    inet6 2001:db8::3/64 scope global deprecated \n"
         "       valid_lft 7sec preferred_lft -3sec\n",
         R"({"deprecated":true,"family":"inet6","local":"2001:db8::3",)"
         R"("preferred_life_time":-3,"prefixlen":64,"scope":"global","valid_life_time":7})"},
        {"short cache info",
         addr_form(AF_INET, 8, {{IFA_LOCAL, "10.1.2.3"}}, perm,
                   [](nl_builder &m) { m.attr(IFA_CACHEINFO, "\1\0\0\0\2\0\0\0", 8); }),
         "    inet 10.1.2.3/8 scope global \n",
         R"({"family":"inet","local":"10.1.2.3","prefixlen":8,"scope":"global"})"},
        {"unnamed flag bits",
         addr_form(AF_INET6, 64, {}, perm,
                   [](nl_builder &m) { m.attr_u32(IFA_FLAGS, IFA_F_PERMANENT | 0x4000); }),
         "    inet6 scope global flags 4000 \n",
         R"({"family":"inet6","ifa_flags":"4000","scope":"global"})"},
        {"cut IFA_FLAGS",
         addr_form(AF_INET, 24, {{IFA_LOCAL, "192.0.2.3"}}, perm,
                   [](nl_builder &m) { m.attr(IFA_FLAGS, "\x01\x00", 2); }),
         "    inet 192.0.2.3/24 scope global \n",
         R"({"family":"inet","local":"192.0.2.3","prefixlen":24,"scope":"global"})"},
        {"decnet", addr_form(AF_DECnet, 0, {}, perm), "    dnet scope global \n",
         R"({"family":"dnet","scope":"global"})"},
        {"ipx", addr_form(AF_IPX, 0, {}, perm), "     ipx scope global \n",
         R"({"family":"ipx","scope":"global"})"},
        {"other family", addr_form(99, 0, {}, perm), "    family 99 scope global \n",
         R"({"family_index":99,"scope":"global"})"},
    };
    for (const row &r : rows) {
        // A copy is taken because `r` is const while print() and hdr() need a mutable builder.
        nl_builder m = r.msg;
        EXPECT_EQ(print(m), r.text) << r.what;
        // JSON mode wraps the printer's fields in one object inside the top-level array, which is
        // why the Python side reads element [0].
        auto c = capture_output([&] {
            new_json_obj(1);
            open_json_object(nullptr);
            print_addrinfo(nullptr, m.hdr(), stdout);
            close_json_object();
            delete_json_obj();
        });
        // Python re-serialises with sorted keys and no spaces, so the comparison does not depend
        // on the order in which the printer emits fields.
        run_result j = run_program(
            "/usr/bin/python3",
            {"python3", "-c",
             "import json,sys; print(json.dumps(json.load(sys.stdin)[0], sort_keys=True, "
             "separators=(',',':')))"},
            c.out);
        EXPECT_EQ(j.status, 0) << r.what << j.err << c.out;
        EXPECT_EQ(j.out, std::string(r.json) + "\n") << r.what;
    }
}

TEST_F(AddrPrint, SelectorWords) {
    preferred_family = AF_UNSPEC;
    struct row {
        std::vector<std::string> words;
        uint32_t flags, flagmask;
        int scope, scopemask;
    };
    // Rows are not separated by a reset, so these values rely on each parse call starting the
    // filter afresh. "-word" sets only the mask bit, and "word" sets both bits; for example
    // -tentative (0x40) plus permanent (0x80) gives flags 0x80, mask 0xc0, and stable-privacy
    // (0x800) with -mngtmpaddr (0x100) gives 0x800/0x900. "scope all" is 255 with mask 0, meaning
    // no scope limit.
    const row rows[] = {
        {{"-tentative", "permanent"}, 0x80, 0xc0, 0, 0},
        {{"dynamic"}, 0, 0x80, 0, 0},
        {{"primary"}, 0, 0x01, 0, 0},
        {{"secondary"}, 0x01, 0x01, 0, 0},
        {{"temporary"}, 0x01, 0x01, 0, 0},
        {{"stable-privacy", "-mngtmpaddr"}, 0x800, 0x900, 0, 0},
        {{"scope", "link"}, 0, 0, 253, -1},
        {{"scope", "all"}, 0, 0, 255, 0},
        {{"scope", "7"}, 0, 0, 7, -1},
    };
    for (const row &r : rows) {
        // The words are copied into mutable strings because the parser takes `char *` arguments,
        // and data() on a non-const std::string provides them.
        std::vector<std::string> words = r.words;
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        ASSERT_EQ(znaddr_parse_filter((int)words.size(), argv.data(), 0), 0);
        EXPECT_EQ(link_addr_filter.flags, r.flags) << words[0];
        EXPECT_EQ(link_addr_filter.flagmask, r.flagmask) << words[0];
        EXPECT_EQ(link_addr_filter.scope, r.scope) << words[0];
        EXPECT_EQ(link_addr_filter.scopemask, r.scopemask) << words[0];
        EXPECT_EQ(link_addr_filter.group, -1);
        EXPECT_EQ(link_addr_filter.showqueue, 1);
    }

    std::vector<std::string> words = {"type", "bridge_slave", "to", "10.0.0.0/8", "label", "x*"};
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    ASSERT_EQ(znaddr_parse_filter((int)words.size(), argv.data(), 0), 0);
    // "type X_slave" is split so that only the part before "_slave" goes into slave_kind and
    // `kind` stays empty; "type vlan" below fills `kind` instead.
    EXPECT_EQ(link_addr_filter.slave_kind, "bridge");
    EXPECT_EQ(link_addr_filter.kind, "");
    EXPECT_EQ(link_addr_filter.family, AF_INET);
    // The "to" prefix sets both the filter family (AF_INET from the text) and the prefix length 8.
    EXPECT_EQ(link_addr_filter.pfx.bit_len, 8);
    EXPECT_EQ(link_addr_filter.label, "x*");

    std::vector<std::string> vlan = {"type", "vlan"};
    std::vector<char *> argv2 = {vlan[0].data(), vlan[1].data()};
    ASSERT_EQ(znaddr_parse_filter(2, argv2.data(), 0), 0);
    EXPECT_EQ(link_addr_filter.kind, "vlan");
    EXPECT_EQ(link_addr_filter.slave_kind, "");

    // A flush needs words, and never of links.
    auto c = capture_output([] { EXPECT_EQ(znaddr_parse_filter(0, nullptr, 1), -1); });
    EXPECT_EQ(c.err, "Flush requires arguments.\n");
    // AF_PACKET stands for link-layer addresses; even with valid words ("type vlan" from argv2), a
    // flush is refused in that family.
    preferred_family = AF_PACKET;
    c = capture_output([&] { EXPECT_EQ(znaddr_parse_filter(2, argv2.data(), 1), -1); });
    EXPECT_EQ(c.err, "Cannot flush link addresses.\n");
}

} // namespace
