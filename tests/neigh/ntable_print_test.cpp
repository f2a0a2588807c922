// The neighbour-table printer fed with messages built here: the whole record, the
// filter, one-line mode, and attributes too short for their values.
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <string>
#include <sys/socket.h>

#include "front/front.h"
#include "neigh/ntable.h"
#include "neigh_support.h"
#include "output/json_print.h"
#include "support/capture.h"
#include "support/nlmsg.h"

using namespace neigh_test;

namespace {

// Restores the printer globals before and after each test; _SL_ is the separator printed at each
// line end inside a record, and one test sets it to a backslash.
class NtablePrint : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        show_stats = 0;
        json = 0;
        _SL_ = "\n";
        znntable_reset_filter(0);
    }
};

struct printed {
    int rc;
    std::string out, err;
};

// The JSON object wraps the call so that JSON mode yields a full array; rc is what print_ntable
// returned, and both streams are captured.
printed print(nl_builder &m) {
    printed p{};
    captured c = capture_output([&] {
        new_json_obj(json);
        p.rc = print_ntable(nullptr, m.hdr(), stdout);
        delete_json_obj();
    });
    p.out = c.out;
    p.err = c.err;
    return p;
}

// The fixed ndtmsg header carries only the family; the name goes in as a zero-terminated
// NDTA_NAME, and a null name leaves the attribute out.
nl_builder table_msg(int family, const char *name) {
    nl_builder m(RTM_NEWNEIGHTBL);
    ndtmsg ndtm{};
    ndtm.ndtm_family = (uint8_t)family;
    m.payload(ndtm);
    if (name)
        m.attr_strz(NDTA_NAME, name);
    return m;
}

// A parameter set with every parameter; ifindex 0 leaves the device out.
void add_parms(nl_builder &m, uint32_t ifindex) {
    // Every parameter sits inside one NDTA_PARMS nest; times are 64-bit and counts 32-bit, the
    // widths ShortAttributesAreLeftOut undercuts to show short values are skipped.
    size_t nest = m.nest(NDTA_PARMS);
    if (ifindex)
        m.attr_u32(NDTPA_IFINDEX, ifindex);
    m.attr_u32(NDTPA_REFCNT, 2);
    m.attr_u64(NDTPA_REACHABLE_TIME, 31000);
    m.attr_u64(NDTPA_BASE_REACHABLE_TIME, 30000);
    m.attr_u64(NDTPA_RETRANS_TIME, 1000);
    m.attr_u64(NDTPA_GC_STALETIME, 60000);
    m.attr_u64(NDTPA_DELAY_PROBE_TIME, 5000);
    m.attr_u32(NDTPA_QUEUE_LEN, 101);
    m.attr_u32(NDTPA_APP_PROBES, 0);
    m.attr_u32(NDTPA_UCAST_PROBES, 3);
    m.attr_u32(NDTPA_MCAST_PROBES, 3);
    m.attr_u64(NDTPA_ANYCAST_DELAY, 1000);
    m.attr_u64(NDTPA_PROXY_DELAY, 800);
    m.attr_u32(NDTPA_PROXY_QLEN, 64);
    m.attr_u64(NDTPA_LOCKTIME, 1000);
    m.nest_end(nest);
}

// One IPv4 table with thresholds, interval, config, a default parameter set and stats; only
// show_stats brings out the config and stats blocks.
nl_builder full_table() {
    nl_builder m = table_msg(AF_INET, "arp_cache");
    m.attr_u32(NDTA_THRESH1, 128);
    m.attr_u32(NDTA_THRESH2, 512);
    m.attr_u32(NDTA_THRESH3, 1024);
    m.attr_u64(NDTA_GC_INTERVAL, 30000);
    ndt_config c{};
    c.ndtc_key_len = 4;
    c.ndtc_entry_size = 336;
    c.ndtc_entries = 9;
    c.ndtc_last_flush = 0; // never: "(error)"
    c.ndtc_last_rand = 0;
    c.ndtc_hash_rnd = 77;
    // The mask prints in text as 8 hex digits, 0000000f, and in JSON as the number 15.
    c.ndtc_hash_mask = 0xf;
    c.ndtc_hash_chain_gc = 1;
    c.ndtc_proxy_qlen = 2;
    m.attr(NDTA_CONFIG, &c, sizeof(c));
    add_parms(m, 0);
    ndt_stats s{};
    s.ndts_allocs = 1;
    s.ndts_destroys = 2;
    s.ndts_hash_grows = 3;
    s.ndts_res_failed = 4;
    s.ndts_lookups = 5;
    s.ndts_hits = 6;
    s.ndts_rcv_probes_mcast = 7;
    s.ndts_rcv_probes_ucast = 8;
    s.ndts_periodic_gc_runs = 9;
    s.ndts_forced_gc_runs = 10;
    m.attr(NDTA_STATS, &s, sizeof(s));
    return m;
}

// The text of add_parms's values in four indented lines, each field followed by a space; shared by
// every test that prints a parameter set.
const std::string parms_text = "    refcnt 2 reachable 31000 base_reachable 30000 retrans 1000 \n"
                               "    gc_stale 60000 delay_probe 5000 queue 101 \n"
                               "    app_probes 0 ucast_probes 3 mcast_probes 3 \n"
                               "    anycast_delay 1000 proxy_delay 800 proxy_queue 64 "
                               "locktime 1000 \n";

TEST_F(NtablePrint, WholeTableWithAndWithoutStatistics) {
    nl_builder m = full_table();
    printed p = print(m);
    EXPECT_EQ(p.rc, 0);
    // Without show_stats the config and stats attributes are present but not printed, and a blank
    // line ends the record.
    EXPECT_EQ(p.out, "inet arp_cache \n"
                     "    thresh1 128 thresh2 512 thresh3 1024 gc_int 30000 \n" +
                         parms_text + "\n");
    show_stats = 1;
    EXPECT_EQ(print(m).out,
              "inet arp_cache \n"
              "    thresh1 128 thresh2 512 thresh3 1024 gc_int 30000 \n"
              "    config key_len 4 entry_size 336 entries 9 \n"
              "        last_flush (error) last_rand (error) \n"
              "        hash_rnd 77 hash_mask 0000000f hash_chain_gc 1 proxy_qlen 2 \n" +
                  parms_text +
                  "    stats allocs 1 destroys 2 hash_grows 3 \n"
                  "        res_failed 4 lookups 5 hits 6 \n"
                  "        rcv_probes_mcast 7 rcv_probes_ucast 8 \n"
                  "        periodic_gc_runs 9 forced_gc_runs 10 \n"
                  "\n");
    // One line per record.
    _SL_ = "\\";
    // With _SL_ a backslash, every line end inside the record becomes "\" and only the final
    // newline remains.
    show_stats = 0;
    EXPECT_EQ(print(m).out, "inet arp_cache \\    thresh1 128 thresh2 512 thresh3 1024 gc_int "
                            "30000 \\    refcnt 2 reachable 31000 base_reachable 30000 retrans "
                            "1000 \\    gc_stale 60000 delay_probe 5000 queue 101 \\    "
                            "app_probes 0 ucast_probes 3 mcast_probes 3 \\    anycast_delay 1000 "
                            "proxy_delay 800 proxy_queue 64 locktime 1000 \\\n");
}

TEST_F(NtablePrint, ParameterSetOfADeviceAndFamilies) {
    nl_builder m = table_msg(AF_INET6, "ndisc_cache");
    add_parms(m, 4242);
    // A parameter set with NDTPA_IFINDEX gets a "dev" line, here with the if-name form of the
    // absent device 4242.
    EXPECT_EQ(print(m).out, "inet6 ndisc_cache \n    dev if4242 \n" + parms_text + "\n");
    m = table_msg(AF_DECnet, "dn_neigh_cache");
    // DECnet's family word is dnet; a record with no parameters is just its head and the blank
    // line.
    EXPECT_EQ(print(m).out, "dnet dn_neigh_cache \n\n");
    m = table_msg(99, nullptr);
    // An unknown family prints as its number in parentheses, and a missing name prints nothing.
    EXPECT_EQ(print(m).out, "(99) \n\n");
}

TEST_F(NtablePrint, Filter) {
    nl_builder dflt = table_msg(AF_INET, "arp_cache");
    add_parms(dflt, 0);
    nl_builder dev = table_msg(AF_INET, "arp_cache");
    add_parms(dev, 4242);
    nl_builder other = table_msg(AF_INET6, "ndisc_cache");
    add_parms(other, 4242);
    auto shown = [](nl_builder &m) { return !print(m).out.empty(); };

    // Resetting with a family keeps only records of that family.
    znntable_reset_filter(AF_INET6);
    EXPECT_FALSE(shown(dflt));
    EXPECT_TRUE(shown(other));
    znntable_reset_filter(0);
    EXPECT_TRUE(shown(dflt) && shown(dev) && shown(other));

    // "dev none": only the sets of no device; a device: only its sets.
    ntable_filter.index = -1;
    EXPECT_TRUE(shown(dflt));
    EXPECT_FALSE(shown(dev));
    EXPECT_FALSE(shown(other));
    // A device index shows that device's sets in every family and hides the default set.
    ntable_filter.index = 4242;
    EXPECT_FALSE(shown(dflt));
    EXPECT_TRUE(shown(dev));
    EXPECT_TRUE(shown(other));
    ntable_filter.index = 17;
    EXPECT_FALSE(shown(dev));

    // By name; a record without a name never matches one.
    znntable_reset_filter(0);
    ntable_filter.name = "ndisc_cache";
    EXPECT_FALSE(shown(dflt));
    EXPECT_TRUE(shown(other));
    nl_builder nameless = table_msg(AF_INET, nullptr);
    EXPECT_FALSE(shown(nameless));
    // Names must match whole; a prefix does not.
    ntable_filter.name = "ndisc_cach";
    EXPECT_FALSE(shown(other));
}

TEST_F(NtablePrint, ShortAttributesAreLeftOut) {
    nl_builder m = table_msg(AF_INET, "arp_cache");
    // Each attribute here is shorter than its value (thresh1 2 of 4 bytes, gc interval 4 of 8,
    // config and stats far short, ifindex and queue 2 of 4, retrans 4 of 8); only ucast_probes has
    // its full 4 bytes.
    m.attr_u16(NDTA_THRESH1, 1);
    m.attr_u32(NDTA_GC_INTERVAL, 5);
    m.attr(NDTA_CONFIG, "\x01\x02", 2);
    m.attr(NDTA_STATS, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    size_t nest = m.nest(NDTA_PARMS);
    m.attr_u16(NDTPA_IFINDEX, 1);
    m.attr_u32(NDTPA_RETRANS_TIME, 7);
    m.attr_u16(NDTPA_QUEUE_LEN, 3);
    m.attr_u32(NDTPA_UCAST_PROBES, 3);
    m.nest_end(nest);
    show_stats = 1;
    // A set whose device index cannot be read belongs to no device.
    EXPECT_EQ(print(m).out, "inet arp_cache \n"
                            "    \n    \n    ucast_probes 3 \n    \n"
                            "\n");
    // Because the unreadable index leaves the set with no device, a filter on device 1 hides the
    // whole record.
    ntable_filter.index = 1;
    EXPECT_EQ(print(m).out, "");

    // A name without its terminating zero is read within the attribute.
    nl_builder unterminated = table_msg(AF_INET, nullptr);
    // attr_str adds no terminating zero, unlike attr_strz in table_msg.
    unterminated.attr_str(NDTA_NAME, "arp_cache");
    znntable_reset_filter(0);
    EXPECT_EQ(print(unterminated).out, "inet arp_cache \n\n");
}

TEST_F(NtablePrint, MessagesThatAreNotTables) {
    nl_builder m = table_msg(AF_INET, "arp_cache");
    // A neighbour message type given to the table printer returns 0, prints nothing, and reports
    // length, type and flags (0) in hex on stderr.
    m.hdr()->nlmsg_type = RTM_NEWNEIGH;
    printed p = print(m);
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.out, "");
    char expect[80];
    snprintf(expect, sizeof(expect), "Not NEIGHTBL: %08x %08x %08x\n", (unsigned)m.hdr()->nlmsg_len,
             RTM_NEWNEIGH, 0);
    EXPECT_EQ(p.err, expect);

    nl_builder shortm(RTM_NEWNEIGHTBL);
    // One payload byte against the 4-byte ndtmsg gives 1 - 4 = -3, and rc -1.
    shortm.raw("\x02", 1);
    p = print(shortm);
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.err, "BUG: wrong nlmsg len -3\n");
}

TEST_F(NtablePrint, Json) {
    json = 1;
    show_stats = 1;
    nl_builder m = full_table();
    printed p = print(m);
    // Nested config and stats come back as dicts with sorted keys; the zero flush and rand times
    // are the string "(error)" while the other figures are numbers.
    run_result r = json_members(
        p.out, {"family", "name", "thresh1", "gc_int", "config", "refcnt", "locktime", "stats"});
    EXPECT_EQ(r.out, "inet|arp_cache|128|30000|{\"entries\": 9, \"entry_size\": 336, "
                     "\"hash_chain_gc\": 1, \"hash_mask\": 15, \"hash_rnd\": 77, "
                     "\"key_len\": 4, \"last_flush\": \"(error)\", \"last_rand\": "
                     "\"(error)\", \"proxy_qlen\": 2}|2|1000|{\"allocs\": 1, "
                     "\"destroys\": 2, \"forced_gc_runs\": 10, \"hash_grows\": 3, "
                     "\"hits\": 6, \"lookups\": 5, \"periodic_gc_runs\": 9, "
                     "\"rcv_probes_mcast\": 7, \"rcv_probes_ucast\": 8, \"res_failed\": 4}\n")
        << r.err << p.out;
    m = table_msg(99, nullptr);
    p = print(m);
    r = json_members(p.out, {"family", "name"});
    // An unknown family is the number 99 in JSON, and the nameless record has no name member.
    EXPECT_EQ(r.out, "99|-\n") << r.err << p.out;
}

} // namespace
