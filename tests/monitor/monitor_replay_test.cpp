// "zn monitor file": replay of saved event streams. Streams built from real kernel
// dumps print what the listings print; cut, damaged and short messages end or are
// refused with a message, never read past what was read.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/fib_rules.h>
#include <linux/if_addrlabel.h>
#include <linux/neighbour.h>
#include <linux/netconf.h>
#include <linux/rtnetlink.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "support/netns.h"
#include "support/nlmsg.h"
#include "support/run.h"

namespace {

// Every message of one dump, each whole and padded as it sits in a datagram.
std::vector<std::string> kernel_dump(uint16_t type, uint8_t family, size_t header_size) {
    // Opens a NETLINK_ROUTE socket and sends a dump request whose zeroed family header carries
    // only the family byte. It then reads replies until NLMSG_DONE or NLMSG_ERROR. An empty vector
    // is returned if the socket or the send fails, which the caller then reports.
    std::vector<std::string> msgs;
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return msgs;
    nl_builder req(type, NLM_F_REQUEST | NLM_F_DUMP, 1);
    std::string fixed(header_size, '\0');
    fixed[0] = (char)family; // every rtnetlink family header starts with the family
    req.raw(fixed.data(), fixed.size());
    if (send(fd, req.data(), req.size(), 0) < 0) {
        close(fd);
        return msgs;
    }
    std::vector<char> buf(65536);
    for (;;) {
        ssize_t got = recv(fd, buf.data(), buf.size(), 0);
        if (got <= 0)
            break;
        size_t left = (size_t)got;
        // NLMSG_OK and NLMSG_NEXT walk the several messages one datagram may hold, shrinking
        // `left` by each one taken.
        for (auto *h = (nlmsghdr *)buf.data(); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                close(fd);
                return msgs;
            }
            std::string m((const char *)h, h->nlmsg_len);
            // Each copy is padded to NLMSG_ALIGN, for example a 50-byte message to 52 bytes, so
            // the messages can be laid back to back.
            m.resize(NLMSG_ALIGN(m.size()), '\0');
            msgs.push_back(m);
        }
    }
    close(fd);
    return msgs;
}

// Puts the messages into a saved stream; the returned string is used as the FILENAME argument of
// "monitor file".
std::string stream_of(const std::vector<std::string> &msgs) {
    saved_stream s;
    for (const std::string &m : msgs)
        s.add_raw(m);
    return s.write();
}

// A timestamp record of a saved stream: seconds and microseconds.
nl_builder timestamp_record(uint32_t secs, uint32_t usecs) {
    // The two 32-bit words follow the netlink header in host byte order.
    nl_builder m(15);
    uint32_t words[2] = {secs, usecs};
    m.raw(words, sizeof(words));
    return m;
}

// Sorted lines let two outputs be compared when only their grouping or order differs.
std::vector<std::string> sorted_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Unlike the live monitor tests, only the exit status is checked here, not stderr.
void zn_ok(const std::vector<std::string> &args) {
    run_result r = run_zn(args);
    ASSERT_EQ(r.status, 0) << r.err;
}

class MonitorReplayKernel : public KernelTest {};

TEST_F(MonitorReplayKernel, SavedKernelMessagesPrintAsTheListings) {
    // Each dump taken below needs at least one object of its kind, so links, addresses in both
    // families, routes, a rule, a neighbour and an address label are made first.
    zn_ok({"link", "add", "va", "type", "veth", "peer", "name", "vb"});
    zn_ok({"link", "set", "va", "up"});
    zn_ok({"link", "set", "vb", "up"});
    zn_ok({"address", "add", "10.1.0.1/24", "dev", "va"});
    zn_ok({"address", "add", "2001:db8::1/64", "dev", "va", "nodad"});
    zn_ok({"route", "add", "10.9.0.0/24", "via", "10.1.0.2"});
    zn_ok({"route", "add", "2001:db8:9::/48", "via", "2001:db8::2"});
    zn_ok({"rule", "add", "pref", "100", "from", "10.1.0.0/24", "table", "50"});
    zn_ok({"neigh", "add", "10.1.0.7", "lladdr", "02:00:00:00:00:07", "dev", "va"});
    zn_ok({"addrlabel", "add", "prefix", "2001:db8::/32", "label", "99"});

    struct replay_case {
        uint16_t type;
        uint8_t family;
        size_t header;
        std::vector<std::string> listing; // the same objects as listed
        std::vector<std::string> options; // of the replay
        bool by_line = false;             // the listing groups lines another way
    };
    const std::vector<replay_case> cases{
        {RTM_GETLINK, AF_UNSPEC, sizeof(ifinfomsg), {"link", "show"}, {}},
        {RTM_GETADDR, AF_UNSPEC, sizeof(ifaddrmsg), {"-o", "address", "show"}, {"-o"}, true},
        {RTM_GETROUTE, AF_INET, sizeof(rtmsg), {"-4", "route", "show", "table", "all"}, {}},
        {RTM_GETROUTE, AF_INET6, sizeof(rtmsg), {"-6", "route", "show", "table", "all"}, {}},
        {RTM_GETRULE, AF_INET, sizeof(fib_rule_hdr), {"rule", "show"}, {}},
        {RTM_GETRULE, AF_INET6, sizeof(fib_rule_hdr), {"-6", "rule", "show"}, {}},
        {RTM_GETNEIGH, AF_INET, sizeof(ndmsg), {"-4", "neigh", "show"}, {}},
        {RTM_GETADDRLABEL, AF_INET6, sizeof(ifaddrlblmsg), {"addrlabel", "list"}, {}},
        {RTM_GETNETCONF, AF_UNSPEC, sizeof(netconfmsg), {"netconf", "show"}, {}},
    };
    for (const replay_case &c : cases) {
        // The dump and the listing are taken back to back, so both reflect the same objects.
        std::vector<std::string> msgs = kernel_dump(c.type, c.family, c.header);
        ASSERT_FALSE(msgs.empty()) << c.type;
        run_result listed = run_zn(c.listing);
        ASSERT_EQ(listed.status, 0) << listed.err;
        std::vector<std::string> args = c.options;
        // Options such as -o are global and so must come before "monitor".
        args.insert(args.end(), {"monitor", "file", stream_of(msgs)});
        run_result r = run_zn(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string want = listed.out;
        if (c.type == RTM_GETLINK) {
            // An event shows the link without the listing's mode and queue length.
            want = std::regex_replace(want, std::regex("mode DEFAULT "), "");
            want = std::regex_replace(want, std::regex("qlen \\d+\n"), "\n");
        }
        // With -o the addresses come out one per line but grouped differently, so they are
        // compared as sorted lines.
        if (c.by_line)
            EXPECT_EQ(sorted_lines(r.out), sorted_lines(want)) << testing::PrintToString(c.listing);
        else
            EXPECT_EQ(r.out, want) << testing::PrintToString(c.listing);
    }

    // Labels and timestamp records, as a saved stream holds them.
    std::vector<std::string> rules = kernel_dump(RTM_GETRULE, AF_INET, sizeof(fib_rule_hdr));
    saved_stream s;
    // A timestamp of 0 s and 5 µs is placed before the rules; it prints as the epoch plus "5 us"
    // and in JSON as 0.000005.
    s.add(timestamp_record(0, 5));
    for (const std::string &m : rules)
        s.add_raw(m);
    // TZ is set in this process's environment before the run so the epoch renders as "Thu Jan  1
    // 00:00:00 1970" whatever the host's zone.
    ASSERT_EQ(setenv("TZ", "UTC", 1), 0);
    run_result r = run_zn({"monitor", "label", "file", s.write()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The timestamp line carries no label, while each rule is labelled [RULE].
    EXPECT_EQ(r.out, "Timestamp: Thu Jan  1 00:00:00 1970 5 us\n"
                     "[RULE]0:\tfrom all lookup local \n"
                     "[RULE]100:\tfrom 10.1.0.0/24 lookup 50 \n"
                     "[RULE]32766:\tfrom all lookup main \n"
                     "[RULE]32767:\tfrom all lookup default \n");

    // The same stream in JSON: one object a line, each what the rule listing holds.
    r = run_zn({"-json", "monitor", "file", s.write()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"event\":\"timestamp\",\"timestamp\":0.000005}\n"
                     "{\"event\":\"rule\",\"priority\":0,\"src\":\"all\",\"table\":\"local\","
                     "\"action\":\"lookup\"}\n"
                     "{\"event\":\"rule\",\"priority\":100,\"src\":\"10.1.0.0\",\"srclen\":24,"
                     "\"table\":\"50\",\"action\":\"lookup\"}\n"
                     "{\"event\":\"rule\",\"priority\":32766,\"src\":\"all\",\"table\":\"main\","
                     "\"action\":\"lookup\"}\n"
                     "{\"event\":\"rule\",\"priority\":32767,\"src\":\"all\",\"table\":\"default\","
                     "\"action\":\"lookup\"}\n");
}

} // namespace

namespace {

// An IPv4 rule message with the table given twice: truncated to 8 bits in the header and whole in
// FRA_TABLE.
nl_builder rule_msg(uint32_t pref, uint32_t table) {
    nl_builder m(RTM_NEWRULE);
    fib_rule_hdr h{};
    h.family = AF_INET;
    h.action = FR_ACT_TO_TBL;
    h.table = (uint8_t)table;
    m.payload(h);
    m.attr_u32(FRA_PRIORITY, pref);
    m.attr_u32(FRA_TABLE, table);
    return m;
}

// Options go before "monitor file" since they are global.
run_result replay(const saved_stream &s, const std::vector<std::string> &options = {}) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"monitor", "file", s.write()});
    return run_zn(args);
}

TEST(MonitorReplay, CutOrDamagedStreamEndsWithFailure) {
    const std::string first = "100:\tfrom all lookup 50 \n";
    const std::string second = rule_msg(200, 60).padded();
    struct damage {
        const char *what;
        std::string tail;
        std::string err;
    };
    nl_builder tiny(RTM_NEWRULE);
    // A length of 8 is below the 16-byte netlink header; 0x7fffffff is 2147483647 bytes, far
    // beyond the file.
    tiny.set_len(8);
    nl_builder huge(RTM_NEWRULE);
    huge.set_len(0x7fffffff);
    const std::vector<damage> cases{
        {"header cut", second.substr(0, 10), "rtnl-from_file: truncated message\n"},
        {"body cut", second.substr(0, second.size() - 4), "rtnl-from_file: truncated message\n"},
        {"length below the header", tiny.bytes(),
         "!!!malformed message: len=8 @" + std::to_string(second.size() + 16) + "\n"},
        {"length beyond any message", huge.bytes(),
         "!!!malformed message: len=2147483647 @" + std::to_string(second.size() + 16) + "\n"},
    };
    for (const damage &d : cases) {
        for (bool json_form : {false, true}) {
            saved_stream s;
            s.add(rule_msg(100, 50));
            s.add_raw(d.tail);
            run_result r = replay(s, json_form ? std::vector<std::string>{"-json"}
                                               : std::vector<std::string>{});
            EXPECT_EQ(r.status, 1) << d.what;
            EXPECT_EQ(r.err, d.err) << d.what;
            // What came before the damage was printed.
            if (json_form)
                EXPECT_EQ(r.out, "{\"event\":\"rule\",\"priority\":100,\"src\":\"all\","
                                 "\"table\":\"50\",\"action\":\"lookup\"}\n")
                    << d.what;
            else
                EXPECT_EQ(r.out, first) << d.what;
        }
    }

    // A route message too short for its header ends the replay.
    saved_stream s;
    // Four bytes of payload where the route header needs 12 (sizeof(rtmsg)), hence "-8". The
    // replay stops there, and the rule after it is never printed.
    nl_builder route(RTM_NEWROUTE);
    route.raw("\x02\x18\0\0", 4);
    s.add(route).add(rule_msg(100, 50));
    run_result r = replay(s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "BUG: wrong nlmsg len -8\n");
    EXPECT_EQ(r.out, "");

    // An empty file is an empty stream.
    r = replay(saved_stream());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

// Every printer the monitor reaches refuses a message too short for its fixed header,
// or an attribute that claims more than the message holds; the replay goes on.
TEST(MonitorReplay, PrintersRefuseShortMessages) {
    const std::vector<uint16_t> types{RTM_NEWLINK,   RTM_DELLINK,      RTM_NEWADDR,
                                      RTM_NEWNEIGH,  RTM_GETNEIGH,     RTM_NEWRULE,
                                      RTM_NEWPREFIX, RTM_NEWADDRLABEL, RTM_NEWNETCONF,
                                      RTM_NEWNSID,   RTM_DELADDRLABEL, RTM_DELNSID};
    for (uint16_t type : types) {
        for (bool json_form : {false, true}) {
            const std::vector<std::string> opts =
                json_form ? std::vector<std::string>{"-json"} : std::vector<std::string>{};
            const std::string last = json_form ? "{\"event\":\"rule\",\"priority\":100,\"src\":"
                                                 "\"all\",\"table\":\"50\",\"action\":\"lookup\"}\n"
                                               : "100:\tfrom all lookup 50 \n";
            // The bare netlink header, no family header: the event prints nothing.
            saved_stream s;
            // A header with no family part prints nothing for its event, and the rule after it
            // still prints with status 0.
            s.add(nl_builder(type)).add(rule_msg(100, 50));
            run_result r = replay(s, opts);
            EXPECT_EQ(r.status, 0) << type << " " << r.err;
            EXPECT_EQ(r.out, last) << type;

            // A whole header and an attribute that runs past the end: the header alone
            // is shown (the sanitizer build checks that nothing beyond is read).
            saved_stream c;
            nl_builder cut(type);
            // 24 zero bytes for the family header, then an attribute header whose length 0xc8
            // (200, read little-endian) exceeds what is left.
            cut.raw(std::string(24, '\0').data(), 24);
            cut.raw("\xc8\x00\x03\x00", 4);
            c.add(cut).add(rule_msg(100, 50));
            r = replay(c, opts);
            EXPECT_EQ(r.status, 0) << type << " " << r.err;
            // Only the tail is compared, because what the header-only event prints differs per
            // type.
            ASSERT_GE(r.out.size(), last.size()) << type;
            EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last) << type;
        }
    }
}

TEST(MonitorReplay, UnknownAndIgnoredTypes) {
    saved_stream s;
    // NOOP and DONE records print nothing. The odd type 0x51 with flags 2 and a 4-byte payload is
    // 16 + 4 = 20 (0x14) bytes long and is printed as unknown.
    s.add(nl_builder(NLMSG_NOOP)).add(nl_builder(NLMSG_DONE));
    nl_builder odd(0x51, 0x2);
    odd.raw("\0\0\0\0", 4);
    s.add(odd);
    run_result r = replay(s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Unknown message: type=0x00000051(81) flags=0x00000002(2)len=0x00000014(20)\n");
    r = replay(s, {"-json"});
    EXPECT_EQ(r.out, "{\"event\":\"unknown\",\"type\":81,\"flags\":2,\"len\":20}\n");

    // A timestamp record too short for its two words prints nothing.
    saved_stream t;
    nl_builder ts(15);
    // Only 4 of the 8 bytes the record needs, so it is skipped and the rule after it still prints.
    ts.raw("\1\0\0\0", 4);
    t.add(ts).add(rule_msg(100, 50));
    r = replay(t);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "100:\tfrom all lookup 50 \n");
}

} // namespace
