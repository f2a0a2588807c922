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

using namespace genl_test;

namespace {

class TcpMetricsKernel : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        if (IsSkipped())
            return;
        // Skips before any namespace is built when the kernel has no tcp_metrics family.
        SKIP_UNLESS_GENL_FAMILY("tcp_metrics");
        peer = std::make_unique<other_netns>();
        ASSERT_GE(peer->fd(), 0);
        make_veth_link(*peer);
        ASSERT_EQ(tcp_exchange(*peer, AF_INET, "10.9.0.2", 5001), "");
        ASSERT_EQ(tcp_exchange(*peer, AF_INET6, "fd00:9::2", 5002), "");
    }
    // Owned by the fixture, so the namespace stays alive for the whole test and is released with
    // the fixture.
    std::unique_ptr<other_netns> peer;
};

// Destination of each listed line ("" for lines that name none).
std::vector<std::string> destinations(const std::string &out) {
    // Takes the text before the first space. A line with no space is kept whole, because find
    // returns npos and substr then copies to the end.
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
    // If the family cannot be resolved the map stays empty, which callers read as "no entries".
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
        // Filled by parse_rtattr and indexed by attribute type up to TCP_METRICS_ATTR_MAX. Types
        // that are absent are looked up as null.
        rtattr *tb[TCP_METRICS_ATTR_MAX + 1];
        parse_rtattr(tb, TCP_METRICS_ATTR_MAX, attrs, len);
        char text[INET6_ADDRSTRLEN] = "";
        // An entry with neither address attribute is stored under the empty string.
        if (tb[TCP_METRICS_ATTR_ADDR_IPV4])
            inet_ntop(AF_INET, RTA_DATA(tb[TCP_METRICS_ATTR_ADDR_IPV4]), text, sizeof(text));
        else if (tb[TCP_METRICS_ATTR_ADDR_IPV6])
            inet_ntop(AF_INET6, RTA_DATA(tb[TCP_METRICS_ATTR_ADDR_IPV6]), text, sizeof(text));
        unsigned long rtt = 0;
        if (tb[TCP_METRICS_ATTR_VALS]) {
            // Nested metrics are numbered one above their TCP_METRIC_* value, hence TCP_METRIC_MAX
            // + 2 slots and the + 1 in each lookup. For example, 8000 in RTT_US is stored as 1000.
            rtattr *m[TCP_METRIC_MAX + 2];
            parse_rtattr_nested(m, TCP_METRIC_MAX + 1, tb[TCP_METRICS_ATTR_VALS]);
            if (m[TCP_METRIC_RTT_US + 1])
                rtt = rta_getattr_u32(m[TCP_METRIC_RTT_US + 1]) / 8;
        }
        (*out)[text] = rtt;
        return 0;
    };
    // Each dumped message passes through collect, which fills rtts through the arg pointer.
    EXPECT_EQ(rtnl_dump_filter(&h, collect, &rtts), 0);
    rtnl_close(&h);
    return rtts;
}

} // namespace

TEST_F(TcpMetricsKernel, ShowListsEachPeerWithTheKernelsMetrics) {
    std::string out = zn_ok({"tcp_metrics"});
    // "tcp_metrics" alone and "tcpmetrics show" must list the same destinations in the same order.
    EXPECT_EQ(destinations(out), destinations(zn_ok({"tcpmetrics", "show"})));
    const std::map<std::string, unsigned long> rtts = kernel_rtts();
    // The map must hold only the two fixture peers.
    ASSERT_EQ(rtts.size(), 2u) << out;
    for (const char *dst : {"10.9.0.2", "fd00:9::2"}) {
        std::string l = line_of(out, dst);
        ASSERT_NE(l, "") << out;
        EXPECT_NE(l.find(" age "), std::string::npos) << l;
        ASSERT_TRUE(rtts.count(dst)) << dst;
        ASSERT_GT(rtts.at(dst), 0u) << dst;
        // The printed rtt must equal the kernel's RTT_US divided by 8, in microseconds.
        EXPECT_NE(l.find(" rtt " + std::to_string(rtts.at(dst)) + "us"), std::string::npos) << l;
        EXPECT_NE(l.find(" rttvar "), std::string::npos) << l;
        EXPECT_NE(l.find(" cwnd "), std::string::npos) << l;
        const std::string src = std::string(dst) == "10.9.0.2" ? "10.9.0.1" : "fd00:9::1";
        // The line must end with " source " plus the local end of the connection. The 8 is the
        // length of " source ".
        EXPECT_EQ(l.substr(l.size() - src.size() - 8), " source " + src) << l;
    }

    // Family and prefix selectors filter on the printed side.
    EXPECT_EQ(destinations(zn_ok({"-6", "tcp_metrics", "show"})),
              std::vector<std::string>{"fd00:9::2"});
    // A prefix keeps only destinations inside it.
    EXPECT_EQ(destinations(zn_ok({"tcp_metrics", "show", "10.9.0.0/24"})),
              std::vector<std::string>{"10.9.0.2"});
    EXPECT_EQ(
        destinations(zn_ok({"tcp_metrics", "show", "address", "fd00:9::/64", "src", "fd00:9::1"})),
        std::vector<std::string>{"fd00:9::2"});
    // A source address that no entry has matches nothing. The result is empty output, not an
    // error.
    EXPECT_EQ(zn_ok({"tcp_metrics", "show", "src", "10.9.0.7"}), "");
    // One host: the kernel's single answer.
    std::string one = zn_ok({"tcp_metrics", "show", "10.9.0.2"});
    EXPECT_EQ(destinations(one), std::vector<std::string>{"10.9.0.2"});
    EXPECT_EQ(one.substr(0, 13), line_of(out, "10.9.0.2").substr(0, 13));
    run_result r = run_zn({"tcp_metrics", "show", "10.9.0.77"});
    // An address not in the cache is refused by the kernel, and zn exits with 2.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "RTNETLINK answers: No such process\n");
}

TEST_F(TcpMetricsKernel, JsonIsOneDocumentWithNumbers) {
    std::string out = zn_ok({"-json", "tcp_metrics", "show"});
    // Sorting removes dump order. The expression checks that age_ms is an int and rtt_us is
    // positive, not just present.
    run_result r = json_eval(out, "sorted((o['dst'], o['source'], type(o['age_ms']).__name__, "
                                  "o['rtt_us'] > 0) for o in d)");
    ASSERT_EQ(r.status, 0) << r.err << out;
    EXPECT_EQ(r.out, "[('10.9.0.2', '10.9.0.1', 'int', True), "
                     "('fd00:9::2', 'fd00:9::1', 'int', True)]\n");
    // A single host is one document too.
    r = json_eval(zn_ok({"-j", "tcp_metrics", "show", "fd00:9::2"}), "[o['dst'] for o in d]");
    // A single-host answer is also a list holding one object.
    EXPECT_EQ(r.out, "['fd00:9::2']\n") << r.err;
}

TEST_F(TcpMetricsKernel, DeleteAndFlushRemoveExactlyTheirEntries) {
    // Deleting one address leaves the other peer listed.
    EXPECT_EQ(zn_ok({"tcp_metrics", "delete", "address", "10.9.0.2"}), "");
    EXPECT_EQ(destinations(zn_ok({"tcp_metrics"})), std::vector<std::string>{"fd00:9::2"});
    // The kernel's own dump must also have lost the deleted entry.
    EXPECT_EQ(kernel_rtts().count("10.9.0.2"), 0u);

    // With -4, and only the IPv6 entry left, nothing matches. zn says so on stderr and still exits
    // 0.
    run_result r = run_zn({"-4", "tcp_metrics", "flush"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Nothing to flush.\n");

    ASSERT_EQ(tcp_exchange(*peer, AF_INET, "10.9.0.2", 5003), "");
    // Flushing by IPv6 prefix removes fd00:9::2 and leaves the IPv4 entry.
    EXPECT_EQ(zn_ok({"tcp_metrics", "flush", "fd00:9::/64"}), "");
    EXPECT_EQ(destinations(zn_ok({"tcp_metrics"})), std::vector<std::string>{"10.9.0.2"});

    // With -s -s each deletion is printed, and the rounds are counted.
    ASSERT_EQ(tcp_exchange(*peer, AF_INET6, "fd00:9::2", 5004), "");
    // With two -s flags, each deleted entry is printed first, followed by the round count and the
    // completion line.
    std::string out = zn_ok({"-s", "-s", "-6", "tcp_metrics", "flush"});
    EXPECT_EQ(out.rfind("Deleted fd00:9::2 age ", 0), 0u) << out;
    EXPECT_NE(out.find("\n*** Round 1, deleting 1 entries ***\n"), std::string::npos) << out;
    EXPECT_NE(out.find("*** Flush is complete after 1 round ***\n"), std::string::npos) << out;
    EXPECT_EQ(destinations(zn_ok({"tcp_metrics"})), std::vector<std::string>{"10.9.0.2"});

    // No selector: one request deletes everything, silently.
    ASSERT_EQ(tcp_exchange(*peer, AF_INET6, "fd00:9::2", 5005), "");
    // Without a selector the flush prints nothing, and afterwards neither zn nor the kernel dump
    // shows any entry.
    EXPECT_EQ(zn_ok({"tcp_metrics", "flush"}), "");
    EXPECT_EQ(zn_ok({"tcp_metrics"}), "");
    EXPECT_TRUE(kernel_rtts().empty());

    // Deleting what is not there is the kernel's refusal.
    r = run_zn({"tcp_metrics", "delete", "10.9.0.2"});
    // Deleting an entry that is already gone is refused by the kernel with status 2.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "RTNETLINK answers: No such process\n");
}
