// "tcp_metrics" against the kernel: real TCP connections to a second namespace over a
// veth pair fill the cache, which zn lists, deletes and flushes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/genetlink.h>
#include <linux/tcp_metrics.h>
#include <map>
#include <string>

#include "genl/genl_objects.h"
#include "genl_support.h"
#include "netlink/attr.h"
#include "netlink/genl.h"
#include "support/capture.h"
#include "support/nlmsg.h"

using namespace genl_test;

namespace {

class TcpMetricsKernel : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        if (IsSkipped())
            return;
        // Skips before building any namespace when the kernel has no tcp_metrics family.
        SKIP_UNLESS_GENL_FAMILY("tcp_metrics");
        peer = std::make_unique<other_netns>();
        ASSERT_GE(peer->fd(), 0);
        make_veth_link(*peer);
        ASSERT_EQ(tcp_exchange(*peer, AF_INET, "10.9.0.2", 5001), "");
        ASSERT_EQ(tcp_exchange(*peer, AF_INET6, "fd00:9::2", 5002), "");
    }
    // Held by the fixture so the peer namespace lives as long as the test.
    std::unique_ptr<other_netns> peer;
};

// Destination of each listed line ("" for lines that name none).
std::vector<std::string> destinations(const std::string &out) {
    std::vector<std::string> d;
    for (const std::string &l : split_lines(out))
        d.push_back(l.substr(0, l.find(' ')));
    return d;
}

std::string line_of(const std::string &out, const std::string &dst) {
    for (const std::string &l : split_lines(out))
        if (l.rfind(dst + " ", 0) == 0)
            return l;
    return "";
}

// What the kernel's own dump holds: destination -> smoothed round-trip time in
// microseconds (TCP_METRIC_RTT_US / 8), read with the library's netlink code.
std::map<std::string, unsigned long> kernel_rtts() {
    std::map<std::string, unsigned long> rtts;
    netlink_handle h;
    int family = -1;
    // If the family is not found, an empty map is returned.
    if (genl_init_handle(&h, TCP_METRICS_GENL_NAME, &family) < 0)
        return rtts;
    genl_request req;
    genl_request_init(req, family, TCP_METRICS_CMD_GET, TCP_METRICS_GENL_VERSION, NLM_F_REQUEST);
    EXPECT_GT(rtnl_dump_request_n(&h, &req.n), 0);
    auto collect = [](const sockaddr_nl *, nlmsghdr *n, void *arg) -> int {
        auto *out = (std::map<std::string, unsigned long> *)arg;
        int len = 0;
        rtattr *attrs = genl_attrs(n, &len);
        if (!attrs)
            return -1;
        rtattr *tb[TCP_METRICS_ATTR_MAX + 1];
        // parse_rtattr fills tb by attribute type. Missing types stay null, which the checks below
        // rely on.
        parse_rtattr(tb, TCP_METRICS_ATTR_MAX, attrs, len);
        char text[INET6_ADDRSTRLEN] = "";
        if (tb[TCP_METRICS_ATTR_ADDR_IPV4])
            inet_ntop(AF_INET, RTA_DATA(tb[TCP_METRICS_ATTR_ADDR_IPV4]), text, sizeof(text));
        else if (tb[TCP_METRICS_ATTR_ADDR_IPV6])
            inet_ntop(AF_INET6, RTA_DATA(tb[TCP_METRICS_ATTR_ADDR_IPV6]), text, sizeof(text));
        unsigned long rtt = 0;
        if (tb[TCP_METRICS_ATTR_VALS]) {
            // Nested metric types are one above their TCP_METRIC_* numbers, so the table needs
            // TCP_METRIC_MAX + 2 slots. An RTT_US of 8000 becomes 1000 after the division.
            rtattr *m[TCP_METRIC_MAX + 2];
            parse_rtattr_nested(m, TCP_METRIC_MAX + 1, tb[TCP_METRICS_ATTR_VALS]);
            if (m[TCP_METRIC_RTT_US + 1])
                rtt = rta_getattr_u32(m[TCP_METRIC_RTT_US + 1]) / 8;
        }
        (*out)[text] = rtt;
        return 0;
    };
    // collect receives &rtts as arg for every dumped message.
    EXPECT_EQ(rtnl_dump_filter(&h, collect, &rtts), 0);
    rtnl_close(&h);
    return rtts;
}

} // namespace

TEST_F(TcpMetricsKernel, ShowListsEachPeerWithTheKernelsMetrics) {
    std::string out = zn_ok({"tcp_metrics"});
    // The alias "tcpmetrics show" must give the same destination list as bare "tcp_metrics".
    EXPECT_EQ(destinations(out), destinations(zn_ok({"tcpmetrics", "show"})));
    const std::map<std::string, unsigned long> rtts = kernel_rtts();
    ASSERT_EQ(rtts.size(), 2u) << out;
    for (const char *dst : {"10.9.0.2", "fd00:9::2"}) {
        std::string l = line_of(out, dst);
        ASSERT_NE(l, "") << out;
        EXPECT_NE(l.find(" age "), std::string::npos) << l;
        ASSERT_TRUE(rtts.count(dst)) << dst;
        ASSERT_GT(rtts.at(dst), 0u) << dst;
        // The printed rtt must be the kernel's RTT_US divided by 8, written with "us".
        EXPECT_NE(l.find(" rtt " + std::to_string(rtts.at(dst)) + "us"), std::string::npos) << l;
        EXPECT_NE(l.find(" rttvar "), std::string::npos) << l;
        EXPECT_NE(l.find(" cwnd "), std::string::npos) << l;
        const std::string src = std::string(dst) == "10.9.0.2" ? "10.9.0.1" : "fd00:9::1";
        // The 8 is the length of " source ", so this compares the whole tail of the line.
        EXPECT_EQ(l.substr(l.size() - src.size() - 8), " source " + src) << l;
    }

    // Family and prefix selectors filter on the printed side.
    EXPECT_EQ(destinations(zn_ok({"-6", "tcp_metrics", "show"})),
              std::vector<std::string>{"fd00:9::2"});
    EXPECT_EQ(destinations(zn_ok({"tcp_metrics", "show", "10.9.0.0/24"})),
              std::vector<std::string>{"10.9.0.2"});
    EXPECT_EQ(
        destinations(zn_ok({"tcp_metrics", "show", "address", "fd00:9::/64", "src", "fd00:9::1"})),
        std::vector<std::string>{"fd00:9::2"});
    // A source that no entry has gives empty output with success.
    EXPECT_EQ(zn_ok({"tcp_metrics", "show", "src", "10.9.0.7"}), "");
    // One host: the kernel's single answer.
    std::string one = zn_ok({"tcp_metrics", "show", "10.9.0.2"});
    EXPECT_EQ(destinations(one), std::vector<std::string>{"10.9.0.2"});
    EXPECT_EQ(one.substr(0, 13), line_of(out, "10.9.0.2").substr(0, 13));
    run_result r = run_zn({"tcp_metrics", "show", "10.9.0.77"});
    // A host missing from the cache is refused by the kernel with status 2.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "RTNETLINK answers: No such process\n");
}

TEST_F(TcpMetricsKernel, JsonIsOneDocumentWithNumbers) {
    std::string out = zn_ok({"-json", "tcp_metrics", "show"});
    // Dump order is removed by sorting. age_ms must be an int, and rtt_us must be positive.
    run_result r = json_eval(out, "sorted((o['dst'], o['source'], type(o['age_ms']).__name__, "
                                  "o['rtt_us'] > 0) for o in d)");
    ASSERT_EQ(r.status, 0) << r.err << out;
    EXPECT_EQ(r.out, "[('10.9.0.2', '10.9.0.1', 'int', True), "
                     "('fd00:9::2', 'fd00:9::1', 'int', True)]\n");
    // A single host is one document too.
    r = json_eval(zn_ok({"-j", "tcp_metrics", "show", "fd00:9::2"}), "[o['dst'] for o in d]");
    // The single-host answer is still a list.
    EXPECT_EQ(r.out, "['fd00:9::2']\n") << r.err;
}

TEST_F(TcpMetricsKernel, DeleteAndFlushRemoveExactlyTheirEntries) {
    // Deletion by address removes that entry, both from zn's listing and from the kernel dump.
    EXPECT_EQ(zn_ok({"tcp_metrics", "delete", "address", "10.9.0.2"}), "");
    EXPECT_EQ(destinations(zn_ok({"tcp_metrics"})), std::vector<std::string>{"fd00:9::2"});
    EXPECT_EQ(kernel_rtts().count("10.9.0.2"), 0u);

    // No IPv4 entry is left, so the -4 flush reports "Nothing to flush." on stderr and exits 0.
    run_result r = run_zn({"-4", "tcp_metrics", "flush"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Nothing to flush.\n");

    ASSERT_EQ(tcp_exchange(*peer, AF_INET, "10.9.0.2", 5003), "");
    // A flush by IPv6 prefix spares the IPv4 entry restored just before.
    EXPECT_EQ(zn_ok({"tcp_metrics", "flush", "fd00:9::/64"}), "");
    EXPECT_EQ(destinations(zn_ok({"tcp_metrics"})), std::vector<std::string>{"10.9.0.2"});

    // With -s -s each deletion is printed, and the rounds are counted.
    ASSERT_EQ(tcp_exchange(*peer, AF_INET6, "fd00:9::2", 5004), "");
    // The doubled -s makes the flush print each deleted entry plus round counts. Here one entry
    // goes in one round.
    std::string out = zn_ok({"-s", "-s", "-6", "tcp_metrics", "flush"});
    EXPECT_EQ(out.rfind("Deleted fd00:9::2 age ", 0), 0u) << out;
    EXPECT_NE(out.find("\n*** Round 1, deleting 1 entries ***\n"), std::string::npos) << out;
    EXPECT_NE(out.find("*** Flush is complete after 1 round ***\n"), std::string::npos) << out;
    EXPECT_EQ(destinations(zn_ok({"tcp_metrics"})), std::vector<std::string>{"10.9.0.2"});

    // No selector: one request deletes everything, silently.
    ASSERT_EQ(tcp_exchange(*peer, AF_INET6, "fd00:9::2", 5005), "");
    // Without a selector everything is deleted and nothing is printed.
    EXPECT_EQ(zn_ok({"tcp_metrics", "flush"}), "");
    EXPECT_EQ(zn_ok({"tcp_metrics"}), "");
    EXPECT_TRUE(kernel_rtts().empty());

    // Deleting what is not there is the kernel's refusal.
    r = run_zn({"tcp_metrics", "delete", "10.9.0.2"});
    // Deleting an address that is no longer cached gives the kernel's refusal, status 2.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "RTNETLINK answers: No such process\n");
}

TEST(TcpMetricsWords, RefusedBeforeAnythingIsSent) {
    // The usage text is expected for "help", "show help" and "show src h".
    const std::string usage = "Usage: zn tcp_metrics/tcpmetrics { COMMAND | help }\n"
                              "       zn tcp_metrics { show | flush } SELECTOR\n"
                              "       zn tcp_metrics delete [ address ] ADDRESS\n"
                              "SELECTOR := [ [ address ] PREFIX ]\n";
    // Carries a status because word errors exit 255 while address-form errors exit 1.
    struct word_case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"tcp_metrics", "help"}, 255, usage},
        {{"tcp_metrics", "show", "help"}, 255, usage},
        {{"tcp_metrics", "show", "src", "h"}, 255, usage},
        {{"tcp_metrics", "frob"},
         255,
         "Command \"frob\" is unknown, try \"zn tcp_metrics help\".\n"},
        {{"tcp_metrics", "delete"}, 255, "Error: argument \"address\" is required\n"},
        {{"tcp_metrics", "delete", "192.0.2.0/24"},
         1,
         "Error: a specific IP address is expected rather than \"192.0.2.0/24\"\n"},
        {{"tcp_metrics", "show", "src", "192.0.2.0/24"},
         1,
         "Error: a specific IP address is expected rather than \"192.0.2.0/24\"\n"},
        {{"tcp_metrics", "show", "192.0.2.1", "192.0.2.2"},
         255,
         "Error: either \"address\" is duplicate, or \"192.0.2.2\" is a garbage.\n"},
        {{"tcp_metrics", "show", "src", "192.0.2.1", "source", "192.0.2.2"},
         255,
         "Error: either \"source\" is duplicate, or \"192.0.2.2\" is a garbage.\n"},
        {{"tcp_metrics", "show", "address"},
         255,
         "Command line is not complete. Try option \"help\"\n"},
        {{"-0", "tcp_metrics", "show"}, 1, "Unsupported protocol family: 17\n"},
    };
    // Every case must fail with nothing on stdout, and the joined words label the failing case.
    for (const word_case &c : cases) {
        run_result r = run_zn(c.args);
        EXPECT_EQ(r.status, c.status) << join_args(c.args);
        EXPECT_EQ(r.err, c.err) << join_args(c.args);
        EXPECT_EQ(r.out, "") << join_args(c.args);
    }
}

TEST(TcpMetricsPrinter, RoundTripTimesCookiesAndShortValues) {
    // Messages built with type 0x60 match the family the printer checks. Resetting the filter
    // clears selectors left by other tests, so every entry is printed.
    tcpm_genl_family = 0x60;
    tcpm_reset_filter();
    // Builds a message with a generic header and a 4-byte IPv4 destination, the shape of one
    // dumped entry.
    auto entry = [] {
        nl_builder b(0x60);
        genlmsghdr g{};
        g.cmd = TCP_METRICS_CMD_GET;
        g.version = 1;
        b.payload(g);
        const unsigned char dst[4] = {192, 0, 2, 1};
        b.attr(TCP_METRICS_ATTR_ADDR_IPV4, dst, 4);
        return b;
    };
    // Expects the printer to return 0 and returns what it wrote to stdout.
    auto print = [](nl_builder &m) {
        return capture_output([&] {
                   EXPECT_EQ(tcpm_print_msg(nullptr, m.hdr(), stdout), 0);
                   fflush(stdout);
               })
            .out;
    };

    // The microsecond forms win over the millisecond ones.
    nl_builder m = entry();
    // nest records where the nest starts. nest_end then writes its length once the metrics inside
    // have been added.
    size_t vals = m.nest(TCP_METRICS_ATTR_VALS);
    // Both forms are present, and only the microsecond ones are printed: RTT_US 8000 / 8 = 1000us
    // and RTTVAR_US 400 / 4 = 100us. The millisecond values 80 and 40 do not appear.
    m.attr_u32(TCP_METRIC_RTT + 1, 80)
        .attr_u32(TCP_METRIC_RTTVAR + 1, 40)
        .attr_u32(TCP_METRIC_SSTHRESH + 1, 7)
        .attr_u32(TCP_METRIC_RTT_US + 1, 8000)
        .attr_u32(TCP_METRIC_RTTVAR_US + 1, 400);
    m.nest_end(vals);
    const unsigned char cookie[20] = {0xde, 0xad, 0xbe, 0xef, 1,  2,  3,  4,  5,
                                      6,    7,    8,    9,    10, 11, 12, 13, 14};
    // Age 61005 ms prints as 61.005sec. A stamp of (uint32_t)-3 prints as the signed -3. A SYN
    // drop time of 1500 ms prints as 1.500sec ago.
    m.attr_u64(TCP_METRICS_ATTR_AGE, 61005)
        .attr_u32(TCP_METRICS_ATTR_TW_TSVAL, 77)
        .attr_u32(TCP_METRICS_ATTR_TW_TS_STAMP, (uint32_t)-3)
        .attr_u16(TCP_METRICS_ATTR_FOPEN_MSS, 1400)
        .attr_u16(TCP_METRICS_ATTR_FOPEN_SYN_DROPS, 2)
        .attr_u64(TCP_METRICS_ATTR_FOPEN_SYN_DROP_TS, 1500)
        .attr(TCP_METRICS_ATTR_FOPEN_COOKIE, cookie, 20);
    EXPECT_EQ(print(m), "192.0.2.1 age 61.005sec tw_ts 77/-3sec ago ssthresh 7 rtt 1000us "
                        "rttvar 100us fo_mss 1400 fo_syn_drops 2/1.500sec ago "
                        "fo_cookie deadbeef0102030405060708090a0b0c\n");

    // Millisecond forms alone; values too short for their width are passed over.
    m = entry();
    vals = m.nest(TCP_METRICS_ATTR_VALS);
    // The millisecond RTT of 80 alone is scaled to 80 * 1000 / 8 = 10000us. The 2-byte cwnd is too
    // short for a 32-bit value and is left out.
    m.attr_u32(TCP_METRIC_RTT + 1, 80).attr_u16(TCP_METRIC_CWND + 1, 10);
    m.nest_end(vals);
    // A 4-byte age is too short for its 64-bit value, so no age is printed. The empty cookie
    // prints as "fo_cookie " with no digits. The 3-byte source address is too short, so no source
    // is printed.
    m.attr_u32(TCP_METRICS_ATTR_AGE, 5)
        .attr(TCP_METRICS_ATTR_FOPEN_COOKIE)
        .attr(TCP_METRICS_ATTR_SADDR_IPV4, cookie, 3);
    EXPECT_EQ(print(m), "192.0.2.1 rtt 10000us fo_cookie \n");

    // A destination too short for its family is no destination: nothing printed.
    nl_builder bad(0x60);
    genlmsghdr g{};
    g.cmd = TCP_METRICS_CMD_GET;
    // A 15-byte IPv6 destination is too short. The entry prints nothing, yet the printer still
    // returns 0.
    bad.payload(g).attr(TCP_METRICS_ATTR_ADDR_IPV6, cookie, 15);
    EXPECT_EQ(print(bad), "");
    // Sets the family back to -1 so that later tests do not match this message type.
    tcpm_genl_family = -1;
}
