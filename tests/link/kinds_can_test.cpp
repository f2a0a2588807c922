// can: the request of every keyword, the refusals, the printer and the device
// statistics on built attributes (there is no CAN hardware here), and a virtual CAN
// device where the kernel has one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/can/netlink.h>
#include <linux/if_link.h>

#include "front/front.h"
#include "link/kinds_support.h"
#include "link/kinds_traffic.h"
#include "link/link_kind.h"
#include "netlink/attr.h"
#include "output/json_print.h"
#include "support/nlmsg.h"

using namespace linkcfg_test;
using kinds_test::KindKernel;

namespace {

// One parser run's outcome: the return of parse_opt, the attributes found in the request
// afterwards in the order they lie, and whatever the run wrote to stdout and stderr.
struct parsed {
    int ret;
    std::vector<const rtattr *> attrs;
    captured io;
};

// Runs the can parser on the words with output captured, so a usage text lands in p.io.err instead
// of the test log. Attributes are read from q after the run, so a refused run can be checked for
// having added none.
parsed parse(request &q, std::initializer_list<const char *> w) {
    words args(w);
    parsed p{};
    p.io = capture(
        [&] { p.ret = can_link_util.parse_opt(&can_link_util, args.argc(), args.argv(), q.n()); });
    p.attrs = attrs_in(q);
    return p;
}

// Runs the parser without capture and without keeping the request, so the error text of a run that
// exits reaches stderr, where EXPECT_EXIT matches it.
void run_parser(std::initializer_list<const char *> w) {
    request q;
    words args(w);
    can_link_util.parse_opt(&can_link_util, args.argc(), args.argv(), q.n());
}

// Indexes the area's attributes by type into a table of data_max + 1 slots, as the printer
// expects. A null area passes a null table, so the printer's handling of absent link data is
// tested too. Both modes get the same JSON object wrapping; only json_mode differs.
std::string render(rta_area *area, bool json_mode) {
    std::vector<rtattr *> tb(can_link_util.data_max + 1);
    if (area)
        parse_rtattr(tb.data(), can_link_util.data_max, area->first(), area->len());
    return capture([&] {
               new_json_obj(json_mode);
               open_json_object(nullptr);
               can_link_util.print_opt(&can_link_util, stdout, area ? tb.data() : nullptr);
               close_json_object();
               delete_json_obj();
           })
        .out;
}

// The request holds restart, restart-ms, termination, bit timing, data bit timing and control mode
// in that order, not the order of the words. The sample point 0.875 is sent in thousandths, 875. A
// bitrate-only timing leaves every segment field 0.
TEST(KindsCanParse, TimingsModesRestartAndTermination) {
    request q;
    auto p = parse(q, {"bitrate",   "500000",      "sample-point",
                       "0.875",     "restart",     "restart-ms",
                       "100",       "termination", "120",
                       "loopback",  "on",          "listen-only",
                       "off",       "dtq",         "25",
                       "dprop-seg", "1",           "dphase-seg1",
                       "2",         "dphase-seg2", "3",
                       "dsjw",      "4",           "fd-non-iso",
                       "on",        "presume-ack", "off"});
    ASSERT_EQ(p.ret, 0) << p.io.err;
    ASSERT_EQ(p.attrs.size(), 6u);
    EXPECT_EQ(p.attrs[0]->rta_type, IFLA_CAN_RESTART);
    EXPECT_EQ(value<uint32_t>(p.attrs[0]), 1u);
    EXPECT_EQ(p.attrs[1]->rta_type, IFLA_CAN_RESTART_MS);
    EXPECT_EQ(value<uint32_t>(p.attrs[1]), 100u);
    EXPECT_EQ(p.attrs[2]->rta_type, IFLA_CAN_TERMINATION);
    // Termination is sent as a 16-bit value, not a 32-bit one.
    EXPECT_EQ(RTA_PAYLOAD(p.attrs[2]), 2u);
    EXPECT_EQ(value<uint16_t>(p.attrs[2]), 120);
    ASSERT_EQ(p.attrs[3]->rta_type, IFLA_CAN_BITTIMING);
    ASSERT_EQ(RTA_PAYLOAD(p.attrs[3]), sizeof(can_bittiming));
    auto bt = value<can_bittiming>(p.attrs[3]);
    EXPECT_EQ(bt.bitrate, 500000u);
    EXPECT_EQ(bt.sample_point, 875u);
    EXPECT_EQ(bt.tq + bt.prop_seg + bt.phase_seg1 + bt.phase_seg2 + bt.sjw + bt.brp, 0u);
    ASSERT_EQ(p.attrs[4]->rta_type, IFLA_CAN_DATA_BITTIMING);
    auto dbt = value<can_bittiming>(p.attrs[4]);
    EXPECT_EQ(dbt.bitrate, 0u);
    EXPECT_EQ(dbt.tq, 25u);
    EXPECT_EQ(dbt.prop_seg, 1u);
    EXPECT_EQ(dbt.phase_seg1, 2u);
    EXPECT_EQ(dbt.phase_seg2, 3u);
    EXPECT_EQ(dbt.sjw, 4u);
    ASSERT_EQ(p.attrs[5]->rta_type, IFLA_CAN_CTRLMODE);
    auto cm = value<can_ctrlmode>(p.attrs[5]);
    // Each mode keyword sets its bit in mask whether on or off, and in flags only when on.
    // loopback on gives 0x01 in both, listen-only off gives 0x02 in mask only, fd-non-iso on gives
    // 0x80 in both, and presume-ack off gives 0x40 in mask only.
    EXPECT_EQ(cm.mask, 0x03u | 0x80u | 0x40u);
    EXPECT_EQ(cm.flags, 0x01u | 0x80u);

    // A timing given by segments alone is sent although its bitrate is 0.
    request q2;
    p = parse(q2, {"tq", "125", "prop-seg", "6", "phase-seg1", "7", "phase-seg2", "2", "sjw", "1"});
    ASSERT_EQ(p.attrs.size(), 1u);
    bt = value<can_bittiming>(p.attrs[0]);
    EXPECT_EQ(bt.tq, 125u);
    EXPECT_EQ(bt.phase_seg1, 7u);

    request q3;
    p = parse(q3, {"restart"});
    ASSERT_EQ(p.attrs.size(), 1u);
    EXPECT_EQ(p.attrs[0]->rta_type, IFLA_CAN_RESTART);

    // bitrate was already read when the unknown word stops parsing, yet nothing is added to the
    // request. Parsing returns -1 after printing the usage.
    request q4;
    p = parse(q4, {"bitrate", "1", "nonsense"});
    EXPECT_EQ(p.ret, -1);
    EXPECT_EQ(
        p.io.err.rfind("can: unknown option \"nonsense\"\nUsage: zn link set DEVICE type can\n"
                       "\t[ bitrate BITRATE [ sample-point SAMPLE-POINT] ] |\n",
                       0),
        0u);
    EXPECT_NE(p.io.err.find("\t\t  RESTART-MS\t:= { 0 | NUMBER }\n"), std::string::npos);
    EXPECT_TRUE(p.attrs.empty());
}

// Each bad value ends the process with status 255 instead of returning. The regexes are anchored,
// so the message must match whole: trailing characters, an empty string, a negative number, 65536
// (one past the 16-bit range) and a missing value after restart-ms are each refused.
TEST(KindsCanParseDeathTest, BadValuesEndTheProcess) {
    const struct {
        std::initializer_list<const char *> words;
        const char *err;
    } cases[] = {
        {{"sample-point", "0.875x"},
         "^Error: argument \"0.875x\" is wrong: invalid \"sample-point\" value\n\n$"},
        {{"sample-point", ""},
         "^Error: argument \"\" is wrong: invalid \"sample-point\" value\n\n$"},
        {{"bitrate", "fast"}, "^Error: argument \"fast\" is wrong: invalid \"bitrate\" value\n\n$"},
        {{"dsjw", "-1"}, "^Error: argument \"-1\" is wrong: invalid \"dsjw\" value\n\n$"},
        {{"termination", "65536"},
         "^Error: argument \"65536\" is wrong: invalid \"termination\" value\n\n$"},
        {{"fd", "yes"}, "^Error: argument of \"fd\" must be \"on\" or \"off\", not \"yes\"\n$"},
        {{"restart-ms"}, "^Command line is not complete. Try option \"help\"\n$"},
    };
    // EXPECT_EXIT forks for each case, so one case's exit does not end the loop.
    for (const auto &c : cases)
        EXPECT_EXIT(run_parser(c.words), testing::ExitedWithCode(255), c.err) << c.err;
}

// Control mode flags 0x121 under mask 0xffff print as LOOPBACK (0x01), FD (0x20) and the unnamed
// bit 0x100 as "100". State 7 has no name, so text shows UNKNOWN while JSON leaves the key out.
TEST(KindsCanPrint, StateCountersTimingsAndLimits) {
    rta_area a;
    can_ctrlmode cm{0xffff, 0x121};
    a.attr(IFLA_CAN_CTRLMODE, &cm, sizeof(cm));
    a.attr_u32(IFLA_CAN_STATE, 7);
    can_berr_counter bc{3, 4};
    a.attr(IFLA_CAN_BERR_COUNTER, &bc, sizeof(bc));
    a.attr_u32(IFLA_CAN_RESTART_MS, 100);
    // The fields are bitrate, sample point, tq, prop-seg, phase-seg1, phase-seg2, sjw and brp. The
    // brp of 4 appears nowhere in the expected text.
    can_bittiming bt{500000, 875, 125, 6, 7, 2, 1, 4};
    a.attr(IFLA_CAN_BITTIMING, &bt, sizeof(bt));
    can_bittiming_const c{};
    // The printed name stops after the 16 bytes of the field even with no terminator.
    memcpy(c.name, "sja1000_name_16b", 16); // all 16 bytes, no terminator
    c.tseg1_min = 1;
    c.tseg1_max = 16;
    c.tseg2_min = 1;
    c.tseg2_max = 8;
    c.sjw_max = 4;
    c.brp_min = 1;
    c.brp_max = 64;
    c.brp_inc = 1;
    a.attr(IFLA_CAN_BITTIMING_CONST, &c, sizeof(c));
    uint16_t term = 120;
    a.attr(IFLA_CAN_TERMINATION, &term, 2);
    uint16_t terms[2] = {0, 120};
    a.attr(IFLA_CAN_TERMINATION_CONST, terms, sizeof(terms));
    a.attr_u32(IFLA_CAN_CLOCK, 16000000);
    EXPECT_EQ(render(&a, false),
              "<LOOPBACK,FD,100> state UNKNOWN (berr-counter tx 3 rx 4) restart-ms 100 "
              "\n\t  bitrate 500000 sample-point 0.875 "
              "\n\t  tq 125 prop-seg 6 phase-seg1 7 phase-seg2 2 sjw 1"
              "\n\t  sja1000_name_16b: tseg1 1..16 tseg2 1..8 sjw 1..4 brp 1..64 brp-inc 1"
              "\n\t  termination 120 [ 0, 120 ]"
              "\n\t  clock 16000000");
    std::string doc = render(&a, true);
    EXPECT_EQ(json_eval(doc, "d[0]['ctrlmode'], 'state' in d[0], d[0]['berr_counter'], "
                             "d[0]['bittiming']['sample_point'], d[0]['bittiming_const']['name'], "
                             "d[0]['bittiming_const']['sjw'], d[0]['termination'], "
                             "d[0]['termination_const'], d[0]['clock']"),
              "['LOOPBACK', 'FD', '100'] False {'tx': 3, 'rx': 4} 0.875 sja1000_name_16b "
              "{'min': 1, 'max': 4} 120 [0, 120] 16000000");
}

// A timing whose segments are all 0 prints only its bitrate, and JSON gives it as
// bittiming_bitrate instead of a bittiming object. The constant rates wrap after six per row in
// 8-wide columns. An empty data bitrate list still prints "dbitrate 0" with no list. Mask 0xff
// with flags 0 prints no mode brackets.
TEST(KindsCanPrint, FixedBitrateListsAndShortAttributes) {
    rta_area a;
    can_bittiming bt{250000, 0, 0, 0, 0, 0, 0, 0};
    a.attr(IFLA_CAN_BITTIMING, &bt, sizeof(bt));
    uint32_t rates[8] = {10000, 20000, 50000, 100000, 125000, 250000, 500000, 1000000};
    a.attr(IFLA_CAN_BITRATE_CONST, rates, sizeof(rates));
    a.attr(IFLA_CAN_DATA_BITRATE_CONST); // no values: no list
    can_ctrlmode none{0xff, 0};
    a.attr(IFLA_CAN_CTRLMODE, &none, sizeof(none));
    EXPECT_EQ(render(&a, false), "\n\t  bitrate 250000"
                                 "\n\t     [   10000,    20000,    50000,   100000,   125000,   "
                                 "250000, "
                                 "\n\t        500000,  1000000 ]"
                                 "\n\t  dbitrate 0");
    EXPECT_EQ(json_eval(render(&a, true), "d[0]['bittiming_bitrate'], d[0]['bitrate_const'][7], "
                                          "len(d[0]['bitrate_const']), 'bittiming' in d[0]"),
              "250000 1000000 8 False");

    // Records shorter than their structure are skipped.
    rta_area cut;
    cut.attr(IFLA_CAN_BITTIMING, &bt, 16);
    cut.attr(IFLA_CAN_BERR_COUNTER, &bt, 2);
    cut.attr(IFLA_CAN_BITTIMING_CONST, &bt, sizeof(bt));
    cut.attr(IFLA_CAN_CTRLMODE, &none, 4);
    uint16_t two = 2;
    cut.attr(IFLA_CAN_STATE, &two, 2);
    EXPECT_EQ(render(&cut, false), "");
    EXPECT_EQ(render(nullptr, false), "");

    // State 3 prints as BUS-OFF in text only; the JSON document does not contain that text.
    rta_area state;
    state.attr_u32(IFLA_CAN_STATE, 3);
    EXPECT_EQ(render(&state, false), "state BUS-OFF ");
    EXPECT_EQ(render(&state, true).find("BUS-OFF"), std::string::npos);
}

// The six counters are stored in the order bus errors, error warning, error passive, bus off,
// arbitration lost, restarts (1 to 6), but printed with restarts first. That gives 6 1 5 2 3 4
// under the column heads.
TEST(KindsCanPrint, DeviceStatisticsOnlyOfTheirExactSize) {
    nl_builder m(RTM_NEWLINK);
    can_device_stats s{1, 2, 3, 4, 5, 6};
    m.attr(IFLA_INFO_XSTATS, &s, sizeof(s));
    // The builder puts the one attribute directly after the netlink header, so x points at it.
    const rtattr *x = (const rtattr *)(m.data() + sizeof(nlmsghdr));
    std::string text =
        capture([&] { can_link_util.print_info_xstats(&can_link_util, stdout, x); }).out;
    EXPECT_EQ(text, "\n\t  re-started bus-errors arbit-lost error-warn error-pass bus-off"
                    "\n\t  6          1          5          2          3          4         ");
    std::string doc = capture([&] {
                          new_json_obj(1);
                          open_json_object(nullptr);
                          can_link_util.print_info_xstats(&can_link_util, stdout, x);
                          close_json_object();
                          delete_json_obj();
                      }).out;
    EXPECT_EQ(json_eval(doc, "d[0]"),
              "{'restarts': 6, 'bus_error': 1, 'arbitration_lost': 5, 'error_warning': 2, "
              "'error_passive': 3, 'bus_off': 4}");

    // Seven 32-bit words (28 bytes) instead of the structure's 24 print nothing, so a longer
    // record is refused as well as a shorter one.
    nl_builder longer(RTM_NEWLINK);
    uint32_t seven[7] = {};
    longer.attr(IFLA_INFO_XSTATS, seven, sizeof(seven));
    x = (const rtattr *)(longer.data() + sizeof(nlmsghdr));
    EXPECT_EQ(capture([&] { can_link_util.print_info_xstats(&can_link_util, stdout, x); }).out, "");
}

// Adds nothing to KindKernel; it only names the fixture for these kernel tests.
class CanKernel : public KindKernel {};

// vcan has no bit timing: its driver refuses the can options, which is what a user
// of a virtual CAN device meets.
TEST_F(CanKernel, VirtualCanRefusesBitTiming) {
    // The test is skipped where the kernel cannot create a vcan link. The refused set exits with
    // status 2 and the kernel's error after the "RTNETLINK answers: " prefix. The device still
    // reports kind vcan afterwards.
    SKIP_UNLESS_LINK_KIND("vcan");
    ok({"link", "add", "vc0", "type", "vcan"});
    EXPECT_EQ(sys("vc0", "type"), "280");
    run_result r = run_zn({"link", "set", "vc0", "type", "can", "bitrate", "500000"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("RTNETLINK answers: ", 0), 0u) << r.err;
    EXPECT_EQ(
        json_eval(ok({"-j", "-d", "link", "show", "dev", "vc0"}), "d[0]['linkinfo']['info_kind']"),
        "vcan");
}

} // namespace
