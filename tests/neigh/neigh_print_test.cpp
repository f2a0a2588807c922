// The neighbour printer fed with messages built here (well-formed, short and malformed
// attributes), its filter, and the state words.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <string>
#include <vector>

#include "front/front.h"
#include "front/utils.h"
#include "neigh/neigh.h"
#include "neigh_support.h"
#include "output/json_print.h"
#include "support/capture.h"
#include "support/nlmsg.h"

using namespace neigh_test;

namespace {

// Each test starts and ends with the printer's globals (statistics flag, JSON mode, preferred
// family, filter) put back, since they are process-wide and a change made by one test would
// otherwise carry into the next.
class NeighPrint : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        show_stats = 0;
        json = 0;
        preferred_family = AF_UNSPEC;
        znneigh_reset_filter(0);
        // The state mask the Filter test treats as the default: every state bit except NOARP
        // (0x40), and not the state-none bit, so entries with state 0 stay hidden until a test
        // widens the mask.
        neigh_filter.state = 0xbf;
    }
};

// An entry on interface index 4242 (if4242 everywhere: no such device here).
nl_builder neigh_msg(int family, const char *dst, uint16_t state, uint8_t flags = 0,
                     uint16_t type = RTM_NEWNEIGH) {
    // The fixed ndmsg header goes first, then NDA_DST only when dst is given; its length is 4
    // bytes for AF_INET and 16 for any other family, so a null dst gives an entry with no
    // destination at all.
    nl_builder m(type);
    ndmsg ndm{};
    ndm.ndm_family = (uint8_t)family;
    ndm.ndm_ifindex = 4242;
    ndm.ndm_state = state;
    ndm.ndm_flags = flags;
    m.payload(ndm);
    if (dst) {
        unsigned char bytes[16];
        EXPECT_EQ(inet_pton(family, dst, bytes), 1);
        m.attr(NDA_DST, bytes, family == AF_INET ? 4 : 16);
    }
    return m;
}

const unsigned char mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};

struct printed {
    int rc;
    std::string out, err;
};

// Runs print_neigh with stdout and stderr captured; the JSON object is opened and closed around
// the call so that in JSON mode the captured text is a complete top-level array that json_members
// can parse.
printed print(nl_builder &m) {
    printed p{};
    captured c = capture_output([&] {
        new_json_obj(json);
        p.rc = print_neigh(nullptr, m.hdr(), stdout);
        delete_json_obj();
    });
    p.out = c.out;
    p.err = c.err;
    return p;
}

// Numbers are read in C's bases and must name at most one state bit: "010" is octal 8, NUD_DELAY,
// and "128" is NUD_PERMANENT, while "3" and "0xc0" set two bits and "0x100" lies above 0x80.
TEST(NudStateWords, TableOfWordsAndNumbers) {
    const struct {
        const char *word;
        int rc;
        unsigned state;
    } cases[] = {
        {"permanent", 0, NUD_PERMANENT},
        {"p", 0, NUD_PERMANENT},
        {"perm", 0, NUD_PERMANENT},
        {"reachable", 0, NUD_REACHABLE},
        {"r", 0, NUD_REACHABLE},
        {"noarp", 0, NUD_NOARP},
        {"none", 0, NUD_NONE},
        {"stale", 0, NUD_STALE},
        {"incomplete", 0, NUD_INCOMPLETE},
        {"delay", 0, NUD_DELAY},
        {"probe", 0, NUD_PROBE},
        {"failed", 0, NUD_FAILED},
        {"f", 0, NUD_FAILED},
        {"fail", 0, NUD_FAILED},
        {"0", 0, 0},
        {"0x40", 0, NUD_NOARP},
        {"128", 0, NUD_PERMANENT},
        {"010", 0, NUD_DELAY},
        {"1", 0, NUD_INCOMPLETE},
        // Exact words only for these; no two bits; nothing above 0x80. The empty word
        // abbreviates the first keyword.
        {"sta", -1, 0},
        {"no", -1, 0},
        {"incomp", -1, 0},
        {"3", -1, 0},
        {"0x100", -1, 0},
        {"0xc0", -1, 0},
        {"-1", -1, 0},
        {"", 0, NUD_PERMANENT},
        {"STALE", -1, 0},
        {"all", -1, 0},
    };
    for (const auto &c : cases) {
        // Starting from 0xdead, a value no case expects, shows whether a successful parse really
        // wrote the state.
        unsigned state = 0xdead;
        EXPECT_EQ(nud_state_a2n(&state, c.word), c.rc) << c.word;
        if (c.rc == 0) {
            EXPECT_EQ(state, c.state) << c.word;
        }
    }
}

TEST_F(NeighPrint, TextOfEntries) {
    // Several state bits print as their names joined by commas, in bit order, after the link-layer
    // address.
    nl_builder m = neigh_msg(AF_INET, "192.0.2.1", NUD_REACHABLE | NUD_STALE);
    m.attr(NDA_LLADDR, mac, sizeof(mac));
    printed p = print(m);
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.out, "192.0.2.1 dev if4242 lladdr 02:00:5e:10:00:01 REACHABLE,STALE\n");

    // Flag words come between the address and the state, router before proxy.
    m = neigh_msg(AF_INET6, "2001:db8::1", NUD_PERMANENT, NTF_ROUTER | NTF_PROXY);
    m.attr(NDA_LLADDR, mac, sizeof(mac));
    EXPECT_EQ(print(m).out, "2001:db8::1 dev if4242 lladdr 02:00:5e:10:00:01 router proxy "
                            "PERMANENT\n");

    // A removed entry and a resolution request, as the monitor sees them.
    m = neigh_msg(AF_INET, "192.0.2.2", NUD_FAILED, 0, RTM_DELNEIGH);
    // An RTM_DELNEIGH message is prefixed with "Deleted" and an RTM_GETNEIGH one with "miss"; with
    // no NDA_LLADDR, two spaces stand before the state word.
    EXPECT_EQ(print(m).out, "Deleted 192.0.2.2 dev if4242  FAILED\n");
    m = neigh_msg(AF_INET, "192.0.2.3", NUD_INCOMPLETE, 0, RTM_GETNEIGH);
    EXPECT_EQ(print(m).out, "miss 192.0.2.3 dev if4242  INCOMPLETE\n");

    // Every state bit, in bit order.
    neigh_filter.state = ~0u;
    // Setting every mask bit lets the NOARP bit through too; the default mask would hide this
    // entry.
    m = neigh_msg(AF_INET, "192.0.2.4", 0xff);
    EXPECT_EQ(print(m).out, "192.0.2.4 dev if4242  INCOMPLETE,REACHABLE,STALE,DELAY,PROBE,"
                            "FAILED,NOARP,PERMANENT\n");

    // With the device selected, the device is left out.
    znneigh_reset_filter(4242);
    // With the filter on interface 4242 the entry still matches, and "dev if4242" is dropped from
    // the line.
    m = neigh_msg(AF_INET, "192.0.2.5", NUD_STALE);
    m.attr(NDA_LLADDR, mac, sizeof(mac));
    EXPECT_EQ(print(m).out, "192.0.2.5 lladdr 02:00:5e:10:00:01 STALE\n");
}

TEST_F(NeighPrint, Statistics) {
    // Cache times are in clock ticks; with hz ticks per second, used = 30*hz+1 divides down to 30,
    // so the printed 30/20/10 (used/confirmed/updated) also shows the division truncates.
    const unsigned hz = (unsigned)get_user_hz();
    nl_builder m = neigh_msg(AF_INET, "192.0.2.1", NUD_REACHABLE);
    m.attr(NDA_LLADDR, mac, sizeof(mac));
    nda_cacheinfo ci{};
    ci.ndm_confirmed = 20 * hz;
    ci.ndm_used = 30 * hz + 1;
    ci.ndm_updated = 10 * hz;
    ci.ndm_refcnt = 2;
    m.attr(NDA_CACHEINFO, &ci, sizeof(ci));
    m.attr_u32(NDA_PROBES, 4);
    // Without show_stats neither the cache record nor the probe count is printed.
    EXPECT_EQ(print(m).out, "192.0.2.1 dev if4242 lladdr 02:00:5e:10:00:01 REACHABLE\n");
    show_stats = 1;
    EXPECT_EQ(print(m).out, "192.0.2.1 dev if4242 lladdr 02:00:5e:10:00:01 ref 2 used 30/20/10 "
                            "probes 4 REACHABLE\n");

    json = 1;
    printed p = print(m);
    // In JSON each figure is its own member, with the times as whole seconds.
    run_result r = json_members(p.out, {"dst", "dev", "lladdr", "refcnt", "used", "confirmed",
                                        "updated", "probes", "state"});
    EXPECT_EQ(r.out, "192.0.2.1|if4242|02:00:5e:10:00:01|2|30|20|10|4|REACHABLE\n")
        << r.err << p.out;

    // "unused" hides an entry that is referenced.
    json = 0;
    // The entry's reference count is 2, so the unused-only filter drops it and nothing is printed.
    neigh_filter.unused_only = 1;
    EXPECT_EQ(print(m).out, "");
}

// Attributes shorter than their values are never read; the rest of the entry still prints.
TEST_F(NeighPrint, ShortAndMalformedAttributes) {
    show_stats = 1;
    nl_builder m = neigh_msg(AF_INET, nullptr, NUD_STALE);
    const unsigned char two[2] = {10, 1};
    m.attr(NDA_DST, two, sizeof(two));
    m.attr(NDA_LLADDR, nullptr, 0);
    nda_cacheinfo ci{};
    m.attr(NDA_CACHEINFO, &ci, sizeof(ci) - 1);
    m.attr_u16(NDA_PROBES, 1);
    EXPECT_EQ(print(m).out, "??? dev if4242 lladdr  STALE\n");

    // A link-layer address longer than any device's is printed whole.
    m = neigh_msg(AF_INET, "192.0.2.1", NUD_STALE);
    // 40 bytes of 0x11 print as "11" joined by 39 colons.
    std::string long_ll(40, '\x11');
    m.attr(NDA_LLADDR, long_ll.data(), long_ll.size());
    std::string expect = "192.0.2.1 dev if4242 lladdr 11";
    for (int i = 1; i < 40; i++)
        expect += ":11";
    EXPECT_EQ(print(m).out, expect + " STALE\n");

    // "unused" with a short cache record keeps the entry.
    neigh_filter.unused_only = 1;
    m = neigh_msg(AF_INET, "192.0.2.2", NUD_STALE);
    // An 8-byte cache record is shorter than nda_cacheinfo, so the reference count is never read
    // and the unused-only filter lets the entry through.
    m.attr(NDA_CACHEINFO, &ci, 8);
    EXPECT_EQ(print(m).out, "192.0.2.2 dev if4242  STALE\n");

    // An attribute whose length runs past the message ends the walk there.
    m = neigh_msg(AF_INET, "192.0.2.3", NUD_STALE);
    m.attr(NDA_LLADDR, mac, sizeof(mac));
    // Overwrites the length field of the LLADDR attribute just added so it claims 200 bytes, more
    // than the message holds; the destination before it still prints, the address does not.
    m.at<rtattr>(m.size() - RTA_LENGTH(sizeof(mac)))->rta_len = 200;
    EXPECT_EQ(print(m).out, "192.0.2.3 dev if4242  STALE\n");
}

TEST_F(NeighPrint, MessagesThatAreNotEntries) {
    nl_builder m = neigh_msg(AF_INET, "192.0.2.1", NUD_STALE);
    // A link message type with flags 0x22: print_neigh returns 0 with no output and writes the
    // length, type and flags in 8-digit hex to stderr.
    m.hdr()->nlmsg_type = RTM_NEWLINK;
    m.hdr()->nlmsg_flags = 0x22;
    printed p = print(m);
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.out, "");
    char expect[80];
    snprintf(expect, sizeof(expect), "Not RTM_NEWNEIGH: %08x %08x %08x\n",
             (unsigned)m.hdr()->nlmsg_len, RTM_NEWLINK, 0x22);
    EXPECT_EQ(p.err, expect);

    nl_builder shortm(RTM_NEWNEIGH);
    // Three payload bytes against the 12-byte ndmsg give a reported length of 3 - 12 = -9, and the
    // call returns -1.
    shortm.raw("\x02\x00\x00", 3);
    p = print(shortm);
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.err, "BUG: wrong nlmsg len -9\n");
    EXPECT_EQ(p.out, "");
}

TEST_F(NeighPrint, Filter) {
    // An entry counts as shown when printing it writes anything to stdout.
    auto shown = [](nl_builder m) { return !print(m).out.empty(); };
    // The default show mask: everything but NOARP and state none.
    EXPECT_TRUE(shown(neigh_msg(AF_INET, "192.0.2.1", NUD_STALE)));
    EXPECT_FALSE(shown(neigh_msg(AF_INET, "192.0.2.1", NUD_NOARP)));
    EXPECT_FALSE(shown(neigh_msg(AF_INET, "192.0.2.1", 0)));
    // Proxy entries and DECnet ones pass whatever their state.
    EXPECT_TRUE(shown(neigh_msg(AF_INET, "192.0.2.1", 0, NTF_PROXY)));
    // A DECnet entry needs no destination and passes even with state 0, which the default mask
    // hides for other families.
    EXPECT_TRUE(shown(neigh_msg(AF_DECnet, nullptr, 0)));
    // A mask of only the state-none bit reverses the default: state 0 shows and STALE is hidden.
    neigh_filter.state = NUD_NONE_BIT;
    EXPECT_TRUE(shown(neigh_msg(AF_INET, "192.0.2.1", 0)));
    EXPECT_FALSE(shown(neigh_msg(AF_INET, "192.0.2.1", NUD_STALE)));

    neigh_filter.state = ~0u;
    neigh_filter.family = AF_INET6;
    EXPECT_FALSE(shown(neigh_msg(AF_INET, "192.0.2.1", NUD_STALE)));
    EXPECT_TRUE(shown(neigh_msg(AF_INET6, "2001:db8::1", NUD_STALE)));
    neigh_filter.family = 0;
    // Index 7 differs from the entries' 4242, so they are hidden.
    neigh_filter.index = 7;
    EXPECT_FALSE(shown(neigh_msg(AF_INET, "192.0.2.1", NUD_STALE)));

    znneigh_reset_filter(0);
    get_prefix(&neigh_filter.pfx, "192.0.2.0/25", AF_UNSPEC);
    EXPECT_TRUE(shown(neigh_msg(AF_INET, "192.0.2.127", NUD_STALE)));
    EXPECT_FALSE(shown(neigh_msg(AF_INET, "192.0.2.128", NUD_STALE)));
    EXPECT_FALSE(shown(neigh_msg(AF_INET6, "2001:db8::1", NUD_STALE)));
    // An entry without a destination is not judged by the prefix.
    EXPECT_TRUE(shown(neigh_msg(AF_INET, nullptr, NUD_STALE)));
}

TEST_F(NeighPrint, JsonOfAnEntry) {
    json = 1;
    // In JSON the router flag becomes a boolean member and the states an array of names.
    nl_builder m = neigh_msg(AF_INET6, "2001:db8::1", NUD_REACHABLE | NUD_STALE, NTF_ROUTER);
    m.attr(NDA_LLADDR, mac, sizeof(mac));
    printed p = print(m);
    EXPECT_EQ(p.out, "[{\n"
                     "        \"dst\": \"2001:db8::1\",\n"
                     "        \"dev\": \"if4242\",\n"
                     "        \"lladdr\": \"02:00:5e:10:00:01\",\n"
                     "        \"router\": true,\n"
                     "        \"state\": [\"REACHABLE\",\"STALE\"]\n"
                     "    }\n"
                     "]\n");
    m = neigh_msg(AF_INET, "192.0.2.9", NUD_FAILED, 0, RTM_DELNEIGH);
    p = print(m);
    run_result r = json_members(p.out, {"deleted", "dst", "lladdr", "state"});
    // A deleted entry carries "deleted": true, and with no NDA_LLADDR the lladdr member is absent,
    // shown as "-".
    EXPECT_EQ(r.out, "true|192.0.2.9|-|FAILED\n") << r.err << p.out;
}

} // namespace
