// can: bit timing, controller modes, restart and termination of CAN controllers, and
// their state, error counters, limits and device statistics.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/can/netlink.h>
#include <linux/if_link.h>

#include "front/front.h"
#include "front/utils.h"
#include "link/kinds/kind_attr.h"
#include "link/link_cmd.h"
#include "link/link_kind.h"
#include "netlink/attr.h"
#include "output/json_print.h"

namespace {

// Writes the usage text to f. The help word in can_parse_opt sends it to stderr, and
// can_print_help sends it to its own stream, so any option word added to the parser belongs here
// too.
void can_explain(FILE *f) {
    fprintf(f, "Usage: zn link set DEVICE type can\n"
               "\t[ bitrate BITRATE [ sample-point SAMPLE-POINT] ] |\n"
               "\t[ tq TQ prop-seg PROP_SEG phase-seg1 PHASE-SEG1\n"
               " \t  phase-seg2 PHASE-SEG2 [ sjw SJW ] ]\n"
               "\n"
               "\t[ dbitrate BITRATE [ dsample-point SAMPLE-POINT] ] |\n"
               "\t[ dtq TQ dprop-seg PROP_SEG dphase-seg1 PHASE-SEG1\n"
               " \t  dphase-seg2 PHASE-SEG2 [ dsjw SJW ] ]\n"
               "\n"
               "\t[ loopback { on | off } ]\n"
               "\t[ listen-only { on | off } ]\n"
               "\t[ triple-sampling { on | off } ]\n"
               "\t[ one-shot { on | off } ]\n"
               "\t[ berr-reporting { on | off } ]\n"
               "\t[ fd { on | off } ]\n"
               "\t[ fd-non-iso { on | off } ]\n"
               "\t[ presume-ack { on | off } ]\n"
               "\n"
               "\t[ restart-ms TIME-MS ]\n"
               "\t[ restart ]\n"
               "\n"
               "\t[ termination { 0..65535 } ]\n"
               "\n"
               "\tWhere: BITRATE\t:= { 1..1000000 }\n"
               "\t\t  SAMPLE-POINT\t:= { 0.000..0.999 }\n"
               "\t\t  TQ\t\t:= { NUMBER }\n"
               "\t\t  PROP-SEG\t:= { 1..8 }\n"
               "\t\t  PHASE-SEG1\t:= { 1..8 }\n"
               "\t\t  PHASE-SEG2\t:= { 1..8 }\n"
               "\t\t  SJW\t\t:= { 1..4 }\n"
               "\t\t  RESTART-MS\t:= { 0 | NUMBER }\n");
}

// Ties one CAN_CTRLMODE_* bit to the word the parser accepts and to the upper-case name printed
// for it, so one table serves both parsing and printing.
struct ctrlmode_name {
    uint32_t bit;
    const char *keyword;
    const char *printed;
};

// In the order they are compared and printed.
constexpr ctrlmode_name ctrlmodes[] = {
    {CAN_CTRLMODE_LOOPBACK, "loopback", "LOOPBACK"},
    {CAN_CTRLMODE_LISTENONLY, "listen-only", "LISTEN-ONLY"},
    {CAN_CTRLMODE_3_SAMPLES, "triple-sampling", "TRIPLE-SAMPLING"},
    {CAN_CTRLMODE_ONE_SHOT, "one-shot", "ONE-SHOT"},
    {CAN_CTRLMODE_BERR_REPORTING, "berr-reporting", "BERR-REPORTING"},
    {CAN_CTRLMODE_FD, "fd", "FD"},
    {CAN_CTRLMODE_FD_NON_ISO, "fd-non-iso", "FD-NON-ISO"},
    {CAN_CTRLMODE_PRESUME_ACK, "presume-ack", "PRESUME-ACK"},
};

// Sample point as a fraction: the whole text must be a number; kept in tenths of a
// per cent.
int get_sample_point(uint32_t *val, const char *arg) {
    // An empty argument is rejected here because strtof would consume nothing and leave end on the
    // terminator, which would then pass the check below.
    if (!*arg)
        return -1;
    char *end;
    float sp = strtof(arg, &end);
    // Any trailing text, as in "0.8x", fails the whole value. Otherwise the fraction is scaled by
    // 1000 and truncated, so "0.875" is stored as 875, the unit that print_bittiming divides back
    // out.
    if (*end)
        return -1;
    *val = (uint32_t)(sp * 1000);
    return 0;
}

// One timing field keyword of either timing record; "d" selects the data one.
struct timing_word {
    // keyword is the command word and message the text handed to invarg. offset is the field's
    // byte offset inside can_bittiming, and data chooses dbt over bt in can_parse_opt.
    const char *keyword;
    const char *message;
    size_t offset;
    bool data;
};

// Builds one table entry. The message is joined from string literals at compile time, so "bitrate"
// gets "invalid \"bitrate\" value\n", and offsetof ties the word to its can_bittiming field.
#define TIMING(kw, field, d)                                                                       \
    timing_word {                                                                                  \
        kw, "invalid \"" kw "\" value\n", offsetof(can_bittiming, field), d                        \
    }

// The nominal and data words share field offsets: "dbitrate" and "bitrate" both name the bitrate
// field and differ only in the data flag. The first entry whose keyword matches is the one used.
constexpr timing_word timing_words[] = {
    TIMING("bitrate", bitrate, false),
    TIMING("sample-point", sample_point, false),
    TIMING("tq", tq, false),
    TIMING("prop-seg", prop_seg, false),
    TIMING("phase-seg1", phase_seg1, false),
    TIMING("phase-seg2", phase_seg2, false),
    TIMING("sjw", sjw, false),
    TIMING("dbitrate", bitrate, true),
    TIMING("dsample-point", sample_point, true),
    TIMING("dtq", tq, true),
    TIMING("dprop-seg", prop_seg, true),
    TIMING("dphase-seg1", phase_seg1, true),
    TIMING("dphase-seg2", phase_seg2, true),
    TIMING("dsjw", sjw, true),
};

#undef TIMING

// Collects timing words into two can_bittiming records and mode words into one can_ctrlmode, then
// adds those records after the loop. restart, restart-ms and termination are appended to n at
// once, as they are met. Returns 0 on success and -1 after printing help.
int can_parse_opt(link_util *, int argc, char **argv, nlmsghdr *n) {
    // Zero-initialised so that fields never named reach the kernel as 0, and so the checks after
    // the loop can tell whether bitrate or tq was given.
    can_bittiming bt{}, dbt{};
    can_ctrlmode cm{};

    // Each pass reads one word. A word that takes a value first advances to it with take_next_arg,
    // and the decrement at the end of the loop then steps past the value.
    while (argc > 0) {
        const timing_word *tw = nullptr;
        for (const timing_word &t : timing_words) {
            if (matches(*argv, t.keyword) == 0) {
                tw = &t;
                break;
            }
        }
        const ctrlmode_name *mode = nullptr;
        // Mode words are searched only when no timing word matched, so a word matching both tables
        // is treated as a timing word.
        if (!tw) {
            for (const ctrlmode_name &c : ctrlmodes) {
                if (matches(*argv, c.keyword) == 0) {
                    mode = &c;
                    break;
                }
            }
        }
        if (tw) {
            take_next_arg(argc, argv);
            uint32_t v;
            // The sample-point fields are the only ones parsed as fractions. Testing the offset
            // catches both "sample-point" and "dsample-point", since the two share it.
            bool sample = tw->offset == offsetof(can_bittiming, sample_point);
            if (sample ? get_sample_point(&v, *argv) : get_u32(&v, *argv, 0))
                invarg(tw->message, *argv);
            // Stores the 32-bit value at the field's offset inside bt or dbt. Every field named in
            // the table is a 32-bit member of can_bittiming, so the four bytes fit exactly.
            memcpy((char *)(tw->data ? &dbt : &bt) + tw->offset, &v, sizeof(v));
        } else if (mode) {
            take_next_arg(argc, argv);
            int on;
            if (parse_on_off(mode->keyword, *argv, &on))
                return kind_exit();
            // mask records every mode the user named, while flags records only those switched on.
            // "loopback off" thus sets the LOOPBACK bit in mask and leaves it clear in flags, so
            // the mask tells which flag bits are meant.
            cm.mask |= mode->bit;
            if (on)
                cm.flags |= mode->bit;
        } else if (matches(*argv, "restart") == 0) {
            // Takes no value: the attribute carries 1 and is added at the point the word appears.
            addattr32(n, LINK_KIND_ATTR_MAX, IFLA_CAN_RESTART, 1);
        } else if (matches(*argv, "restart-ms") == 0) {
            uint32_t ms;
            take_next_arg(argc, argv);
            if (get_u32(&ms, *argv, 0))
                invarg("invalid \"restart-ms\" value\n", *argv);
            // restart-ms accepts any 32-bit number; the usage text lists 0 as one of its values.
            addattr32(n, LINK_KIND_ATTR_MAX, IFLA_CAN_RESTART_MS, ms);
        } else if (matches(*argv, "termination") == 0) {
            uint16_t term;
            take_next_arg(argc, argv);
            // get_u16 bounds the value to 0..65535, the range the usage text gives.
            if (get_u16(&term, *argv, 0))
                invarg("invalid \"termination\" value\n", *argv);
            addattr16(n, LINK_KIND_ATTR_MAX, IFLA_CAN_TERMINATION, term);
        } else if (matches(*argv, "help") == 0) {
            can_explain(stderr);
            return -1;
        } else {
            fprintf(stderr, "can: unknown option \"%s\"\n", *argv);
            can_explain(stderr);
            return -1;
        }
        argc--;
        argv++;
    }

    // The nominal timing is sent only if bitrate or tq was set. "sample-point 0.875" on its own
    // leaves both at zero, so nothing is sent for it. The data record follows the same rule.
    if (bt.bitrate || bt.tq)
        addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_CAN_BITTIMING, &bt, sizeof(bt));
    if (dbt.bitrate || dbt.tq)
        addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_CAN_DATA_BITTIMING, &dbt, sizeof(dbt));
    // Sent only when at least one mode word was named, on or off.
    if (cm.mask)
        addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_CAN_CTRLMODE, &cm, sizeof(cm));
    return 0;
}

// Indexed by the IFLA_CAN_STATE value. There are six names, hence the bound of 5 in can_print_opt.
constexpr const char *can_states[] = {"ERROR-ACTIVE", "ERROR-WARNING", "ERROR-PASSIVE",
                                      "BUS-OFF",      "STOPPED",       "SLEEPING"};

// Prints the names of the set bits in table order, clearing each from flags as it goes so the
// remaining value decides whether a comma follows. LOOPBACK|FD gives "LOOPBACK," then "FD". Bits
// not in the table are left over and printed once in hex.
void print_ctrlmode(uint32_t flags) {
    // Outside JSON the name passed is "<", matched by "> " at the close; JSON gets a "ctrlmode"
    // array.
    open_json_array(OUT_ANY, is_json_context() ? "ctrlmode" : "<");
    for (const ctrlmode_name &c : ctrlmodes) {
        if (!(flags & c.bit))
            continue;
        flags &= ~c.bit;
        print_string(OUT_ANY, nullptr, flags ? "%s," : "%s", c.printed);
    }
    if (flags)
        print_hex(OUT_ANY, nullptr, "%x", flags);
    close_json_array(OUT_ANY, "> ");
}

// Writes a float with three decimals only when a JSON writer exists; text output goes through
// print_bittiming's own printf.
void print_float_member(const char *key, double v) {
    if (json_writer *jw = get_json_writer())
        jsonw_float_field_fmt(jw, key, "%.3f", v);
}

// JSON gets one object per record. Text puts each record on two indented lines, with "d"-prefixed
// words for the data record. The sample point is shown as a fraction, so 875 prints as 0.875.
void print_bittiming(const can_bittiming &bt, bool data) {
    if (is_json_context()) {
        open_json_object(data ? "data_bittiming" : "bittiming");
        print_uint(OUT_JSON, "bitrate", nullptr, bt.bitrate);
        print_float_member("sample_point", (double)bt.sample_point / 1000.0);
        print_uint(OUT_JSON, "tq", nullptr, bt.tq);
        print_uint(OUT_JSON, "prop_seg", nullptr, bt.prop_seg);
        print_uint(OUT_JSON, "phase_seg1", nullptr, bt.phase_seg1);
        print_uint(OUT_JSON, "phase_seg2", nullptr, bt.phase_seg2);
        print_uint(OUT_JSON, "sjw", nullptr, bt.sjw);
        close_json_object();
        return;
    }
    printf(data ? "\n\t  dbitrate %d dsample-point %.3f " : "\n\t  bitrate %d sample-point %.3f ",
           (int)bt.bitrate, (double)bt.sample_point / 1000.0);
    printf(data ? "\n\t  dtq %d dprop-seg %d dphase-seg1 %d dphase-seg2 %d dsjw %d"
                : "\n\t  tq %d prop-seg %d phase-seg1 %d phase-seg2 %d sjw %d",
           (int)bt.tq, (int)bt.prop_seg, (int)bt.phase_seg1, (int)bt.phase_seg2, (int)bt.sjw);
}

void print_min_max(const char *key, uint32_t min, uint32_t max) {
    open_json_object(key);
    print_uint(OUT_JSON, "min", nullptr, min);
    print_uint(OUT_JSON, "max", nullptr, max);
    close_json_object();
}

void print_bittiming_const(const can_bittiming_const &c, bool data) {
    // One byte larger than the kernel's name field and zero-filled, so the copy below always
    // leaves a terminating zero.
    char name[sizeof(c.name) + 1] = {};
    memcpy(name, c.name, sizeof(c.name)); // the kernel's name need not end in a zero
    if (is_json_context()) {
        open_json_object(data ? "data_bittiming_const" : "bittiming_const");
        print_string(OUT_JSON, "name", nullptr, name);
        print_min_max("tseg1", c.tseg1_min, c.tseg1_max);
        print_min_max("tseg2", c.tseg2_min, c.tseg2_max);
        // The record carries only an upper bound for sjw, so the lower bound is printed as a fixed
        // 1.
        print_min_max("sjw", 1, c.sjw_max);
        print_min_max("brp", c.brp_min, c.brp_max);
        print_uint(OUT_JSON, "brp_inc", nullptr, c.brp_inc);
        close_json_object();
        return;
    }
    printf(data ? "\n\t  %s: dtseg1 %d..%d dtseg2 %d..%d dsjw 1..%d dbrp %d..%d dbrp-inc %d"
                : "\n\t  %s: tseg1 %d..%d tseg2 %d..%d sjw 1..%d brp %d..%d brp-inc %d",
           name, (int)c.tseg1_min, (int)c.tseg1_max, (int)c.tseg2_min, (int)c.tseg2_max,
           (int)c.sjw_max, (int)c.brp_min, (int)c.brp_max, (int)c.brp_inc);
}

// A fixed bitrate list: the current bitrate, then the values six to a line.
void print_bitrate_const(const rtattr *list, const rtattr *timing, bool data) {
    // Stays 0 when the timing attribute is absent or too short to hold a can_bittiming, so the
    // current bitrate then prints as 0.
    uint32_t bitrate = 0;
    if (timing && RTA_PAYLOAD(timing) >= sizeof(can_bittiming)) {
        can_bittiming bt;
        memcpy(&bt, RTA_DATA(timing), sizeof(bt));
        bitrate = bt.bitrate;
    }
    print_uint(OUT_JSON, data ? "data_bittiming_bitrate" : "bittiming_bitrate", nullptr, bitrate);
    print_uint(OUT_TEXT, nullptr, data ? "\n\t  dbitrate %u" : "\n\t  bitrate %u", bitrate);

    // Trailing bytes short of a full 32-bit value are ignored. An empty list returns before the
    // JSON array is opened.
    size_t count = RTA_PAYLOAD(list) / sizeof(uint32_t);
    if (!count)
        return;
    const char *values = (const char *)RTA_DATA(list);
    open_json_array(OUT_JSON, data ? "data_bitrate_const" : "bitrate_const");
    print_string(OUT_TEXT, nullptr, "%s", "\n\t     [");
    for (size_t i = 0; i < count; i++) {
        uint32_t v;
        memcpy(&v, values + i * sizeof(v), sizeof(v));
        // Breaks the text line before entries 6, 12 and so on. With eight values, the first line
        // holds six and the second two, and the last value ends in " ]".
        if (i && i % 6 == 0)
            print_string(OUT_TEXT, nullptr, "%s", "\n\t      ");
        print_uint(OUT_ANY, nullptr, i + 1 == count ? "%8u ]" : "%8u, ", v);
    }
    close_json_array(OUT_JSON, nullptr);
}

// Prints the current value, then the list of allowed values. A current value of 120 with the list
// {0, 120} gives "termination 120 [ 0, 120 ]".
void print_termination(const rtattr *list, uint16_t current) {
    print_hu(OUT_ANY, "termination", "\n\t  termination %hu [ ", current);
    size_t count = RTA_PAYLOAD(list) / sizeof(uint16_t);
    const char *values = (const char *)RTA_DATA(list);
    open_json_array(OUT_JSON, "termination_const");
    for (size_t i = 0; i < count; i++) {
        uint16_t v;
        memcpy(&v, values + i * sizeof(v), sizeof(v));
        print_hu(OUT_ANY, nullptr, i + 1 == count ? "%hu ]" : "%hu, ", v);
    }
    close_json_array(OUT_JSON, nullptr);
    // With an empty list no entry closes the bracket, so it is closed here.
    if (!count)
        print_string(OUT_TEXT, nullptr, "%s", "]");
}

// Prints nothing when tb is null. Each attribute is looked up through kind_attr with the size of
// its record before its bytes are copied out.
void can_print_opt(link_util *, FILE *, rtattr *tb[]) {
    if (!tb)
        return;
    if (const rtattr *a = kind_attr(tb, IFLA_CAN_CTRLMODE, sizeof(can_ctrlmode))) {
        can_ctrlmode cm;
        kind_attr_copy(a, &cm, sizeof(cm));
        // A mode record with no flags set prints nothing.
        if (cm.flags)
            print_ctrlmode(cm.flags);
    }
    if (const rtattr *a = kind_attr(tb, IFLA_CAN_STATE, 4)) {
        uint32_t state = rta_getattr_u32(a);
        // Values above 5 fall outside can_states and print as UNKNOWN; state 3 prints BUS-OFF.
        print_string(OUT_TEXT, nullptr, "state %s ", state <= 5 ? can_states[state] : "UNKNOWN");
    }
    if (const rtattr *a = kind_attr(tb, IFLA_CAN_BERR_COUNTER, sizeof(can_berr_counter))) {
        can_berr_counter bc;
        kind_attr_copy(a, &bc, sizeof(bc));
        if (is_json_context()) {
            open_json_object("berr_counter");
            print_int(OUT_JSON, "tx", nullptr, bc.txerr);
            print_int(OUT_JSON, "rx", nullptr, bc.rxerr);
            close_json_object();
        } else {
            printf("(berr-counter tx %d rx %d) ", bc.txerr, bc.rxerr);
        }
    }
    if (const rtattr *a = kind_attr(tb, IFLA_CAN_RESTART_MS, 4))
        print_int(OUT_ANY, "restart_ms", "restart-ms %d ", (int)rta_getattr_u32(a));

    // When the device reports a fixed bitrate list, the timing and timing-limit records are not
    // printed. print_bitrate_const instead shows the current bitrate taken from the timing record,
    // followed by the list.
    const rtattr *bitrates = tb[IFLA_CAN_BITRATE_CONST];
    if (const rtattr *a = kind_attr(tb, IFLA_CAN_BITTIMING, sizeof(can_bittiming));
        a && !bitrates) {
        can_bittiming bt;
        kind_attr_copy(a, &bt, sizeof(bt));
        print_bittiming(bt, false);
    }
    if (const rtattr *a = kind_attr(tb, IFLA_CAN_BITTIMING_CONST, sizeof(can_bittiming_const));
        a && !bitrates) {
        can_bittiming_const c;
        kind_attr_copy(a, &c, sizeof(c));
        print_bittiming_const(c, false);
    }
    if (bitrates)
        print_bitrate_const(bitrates, tb[IFLA_CAN_BITTIMING], false);

    // The data phase follows the same rule, with its own list and records.
    const rtattr *dbitrates = tb[IFLA_CAN_DATA_BITRATE_CONST];
    if (const rtattr *a = kind_attr(tb, IFLA_CAN_DATA_BITTIMING, sizeof(can_bittiming));
        a && !dbitrates) {
        can_bittiming bt;
        kind_attr_copy(a, &bt, sizeof(bt));
        print_bittiming(bt, true);
    }
    if (const rtattr *a = kind_attr(tb, IFLA_CAN_DATA_BITTIMING_CONST, sizeof(can_bittiming_const));
        a && !dbitrates) {
        can_bittiming_const c;
        kind_attr_copy(a, &c, sizeof(c));
        print_bittiming_const(c, true);
    }
    if (dbitrates)
        print_bitrate_const(dbitrates, tb[IFLA_CAN_DATA_BITTIMING], true);

    // Termination is printed only when both the current value and the list of allowed values are
    // present.
    if (const rtattr *a = kind_attr(tb, IFLA_CAN_TERMINATION, 2);
        a && tb[IFLA_CAN_TERMINATION_CONST])
        print_termination(tb[IFLA_CAN_TERMINATION_CONST], rta_getattr_u16(a));
    if (const rtattr *a = kind_attr(tb, IFLA_CAN_CLOCK, sizeof(can_clock)))
        print_int(OUT_ANY, "clock", "\n\t  clock %d", (int)rta_getattr_u32(a));
}

void can_print_xstats(link_util *, FILE *, const rtattr *xstats) {
    // The statistics are read only when the payload is exactly one can_device_stats; any other
    // size prints nothing.
    if (!xstats || RTA_PAYLOAD(xstats) != sizeof(can_device_stats))
        return;
    can_device_stats s;
    memcpy(&s, RTA_DATA(xstats), sizeof(s));
    if (is_json_context()) {
        print_int(OUT_JSON, "restarts", nullptr, (int)s.restarts);
        print_int(OUT_JSON, "bus_error", nullptr, (int)s.bus_error);
        print_int(OUT_JSON, "arbitration_lost", nullptr, (int)s.arbitration_lost);
        print_int(OUT_JSON, "error_warning", nullptr, (int)s.error_warning);
        print_int(OUT_JSON, "error_passive", nullptr, (int)s.error_passive);
        print_int(OUT_JSON, "bus_off", nullptr, (int)s.bus_off);
        return;
    }
    // Text gives a header line and a value line, each column ten characters wide so the values sit
    // under their headings.
    printf("\n\t  re-started bus-errors arbit-lost error-warn error-pass bus-off");
    printf("\n\t  %-10d %-10d %-10d %-10d %-10d %-10d", (int)s.restarts, (int)s.bus_error,
           (int)s.arbitration_lost, (int)s.error_warning, (int)s.error_passive, (int)s.bus_off);
}

void can_print_help(link_util *, int, char **, FILE *f) {
    can_explain(f);
}

} // namespace

// Registers the "can" kind with its parser, printers and help. It has no xstats parser or separate
// xstats printer.
link_util can_link_util = {
    .next = nullptr,
    .kind_name = "can",
    .data_max = 15,
    .parse_opt = can_parse_opt,
    .print_opt = can_print_opt,
    .print_info_xstats = can_print_xstats,
    .print_help = can_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};
