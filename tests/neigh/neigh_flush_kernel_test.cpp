// "neigh flush" against the kernel: thousands of entries of both families in batches,
// permanent and NOARP entries left alone, the statistics lines, the bail-out after ten
// passes, and a message too large for the batch deleted on its own.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "neigh/neigh.h"
#include "neigh_support.h"
#include "netlink/netlink.h"
#include "support/nlmsg.h"

using namespace neigh_test;

namespace {

class NeighFlushKernel : public NeighVethKernel {
protected:
    // How many entries one table takes here: the table's hard limit is shared by every
    // namespace, so stay well under it.
    static int per_family() {
        std::string out = zn_ok({"ntable", "show", "name", "arp_cache", "dev", "none"});
        size_t at = out.find("thresh3 ");
        int thresh3 = at == std::string::npos ? 1024 : std::stoi(out.substr(at + 8));
        return std::min(1500, thresh3 - 200);
    }

    static size_t count_lines(const std::vector<std::string> &args) {
        return split_lines(zn_ok(args)).size();
    }
};

TEST_F(NeighFlushKernel, ThousandsOfEntriesLeavingPermanentAndNoarp) {
    const int n = per_family();
    ASSERT_GT(n, 100);
    std::string batch;
    for (int i = 0; i < n; i++) {
        const char *state = i % 2 ? "stale" : "reachable";
        batch += "neigh add 10.8." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) +
                 " lladdr 02:00:00:00:00:01 dev v0 nud " + state + "\n";
        batch += "neigh add 2001:db8:8::" + std::to_string(i + 1) +
                 " lladdr 02:00:00:00:00:02 dev v0 nud " + state + "\n";
    }
    batch += "neigh add 10.9.0.1 lladdr 02:00:00:00:00:03 dev v0\n"
             "neigh add 10.9.0.2 dev v0 nud noarp lladdr 02:00:00:00:00:05\n"
             "neigh add 2001:db8:9::1 lladdr 02:00:00:00:00:04 dev v0\n";
    zn_ok({"-batch", "-"}, batch);
    ASSERT_EQ(count_lines({"-4", "neigh", "show", "dev", "v0"}), (size_t)n + 1);
    ASSERT_EQ(count_lines({"-6", "neigh", "show", "dev", "v0", "to", "2001:db8::/32"}),
              (size_t)n + 1);

    run_result r = run_zn({"-s", "neigh", "flush", "dev", "v0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("\n*** Round 1, deleting " + std::to_string(2 * n) + " entries ***\n", 0),
              0u)
        << r.out;
    EXPECT_TRUE(r.out.ends_with("*** Flush is complete after 1 round ***\n")) << r.out;

    std::vector<std::string> left =
        split_lines(zn_ok({"neigh", "show", "dev", "v0", "nud", "all"}));
    std::sort(left.begin(), left.end());
    // IPv6 multicast entries (NOARP) of the link's own traffic may be there too.
    std::vector<std::string> ours;
    for (const std::string &l : left)
        if (l.rfind("ff02:", 0) != 0)
            ours.push_back(l);
    EXPECT_EQ(ours, (std::vector<std::string>{
                        "10.9.0.1 lladdr 02:00:00:00:00:03 PERMANENT",
                        "10.9.0.2 lladdr 02:00:00:00:00:05 NOARP",
                        "2001:db8:9::1 lladdr 02:00:00:00:00:04 PERMANENT",
                    }));
    auto arp = proc_arp();
    ASSERT_EQ(arp.size(), 1u);
    EXPECT_EQ(arp.begin()->first, "10.9.0.1");

    // Nothing left to flush.
    r = run_zn({"-s", "neigh", "flush", "dev", "v0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Nothing to flush.\n");
    r = run_zn({"neigh", "flush", "dev", "v0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");

    // "nud all" takes permanent entries too, but never NOARP ones.
    zn_ok({"neigh", "flush", "dev", "v0", "nud", "all"});
    ours.clear();
    for (const std::string &l : split_lines(zn_ok({"neigh", "show", "dev", "v0", "nud", "all"})))
        if (l.rfind("ff02:", 0) != 0)
            ours.push_back(l);
    EXPECT_EQ(ours, (std::vector<std::string>{"10.9.0.2 lladdr 02:00:00:00:00:05 NOARP"}));
}

TEST_F(NeighFlushKernel, SelectorsLimitTheFlush) {
    zn_ok({"-batch", "-"}, "neigh add 10.10.0.1 lladdr 02:00:00:00:00:01 dev v0 nud stale\n"
                           "neigh add 10.10.1.1 lladdr 02:00:00:00:00:01 dev v0 nud stale\n"
                           "neigh add 10.10.1.2 lladdr 02:00:00:00:00:01 dev v1 nud stale\n"
                           "neigh add 10.10.1.3 lladdr 02:00:00:00:00:01 dev v0 nud reachable\n");
    zn_ok({"neigh", "flush", "to", "10.10.1.0/24", "dev", "v0", "nud", "stale"});
    std::vector<std::string> left = split_lines(zn_ok({"-4", "neigh", "show"}));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{
                        "10.10.0.1 dev v0 lladdr 02:00:00:00:00:01 STALE",
                        "10.10.1.2 dev v1 lladdr 02:00:00:00:00:01 STALE",
                        "10.10.1.3 dev v0 lladdr 02:00:00:00:00:01 REACHABLE",
                    }));
    // -s -s also lists what each pass deletes.
    run_result r = run_zn({"-s", "-s", "-4", "neigh", "flush", "10.10.0.0/16"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (const std::string &l : split_lines(r.out))
        lines.push_back(without_times(l));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "",
                         "*** Flush is complete after 1 round ***",
                         "*** Round 1, deleting 3 entries ***",
                         "10.10.0.1 dev v0 lladdr 02:00:00:00:00:01 probes 0 STALE",
                         "10.10.1.2 dev v1 lladdr 02:00:00:00:00:01 probes 0 STALE",
                         "10.10.1.3 dev v0 lladdr 02:00:00:00:00:01 probes 0 REACHABLE",
                     }))
        << r.out;
    EXPECT_EQ(zn_ok({"-4", "neigh", "show", "nud", "all"}), "");
}

// Sends RTM_NEWNEIGH requests for 10.11.0.1-200 on v0 in a loop without waiting for
// answers, until killed: entries come back as fast as a flush deletes them.
pid_t start_adder(int ifindex) {
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    for (uint32_t i = 0;; i = (i + 1) % 200) {
        nl_builder m(RTM_NEWNEIGH, NLM_F_REQUEST | NLM_F_CREATE | NLM_F_REPLACE);
        ndmsg ndm{};
        ndm.ndm_family = AF_INET;
        ndm.ndm_ifindex = ifindex;
        ndm.ndm_state = NUD_STALE;
        m.payload(ndm);
        const uint8_t dst[4] = {10, 11, 0, (uint8_t)(i + 1)};
        const uint8_t lladdr[6] = {2, 0, 0, 0, 0, 1};
        m.attr(NDA_DST, dst, 4).attr(NDA_LLADDR, lladdr, 6);
        send(fd, m.data(), m.size(), 0);
        // Errors come back as messages; nobody needs them.
        char buf[1024];
        while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
        }
    }
}

TEST_F(NeighFlushKernel, BailsOutAfterTenPasses) {
    const int ifindex = std::stoi(read_sys("/sys/class/net/v0/ifindex"));
    pid_t adder = start_adder(ifindex);
    ASSERT_GT(adder, 0);
    // Entries reappear between the passes; on a loaded machine a pass may still find
    // none now and then, so allow a few attempts.
    run_result r;
    for (int attempt = 0; attempt < 5; attempt++) {
        r = run_zn({"neigh", "flush", "dev", "v0"});
        if (r.status != 0)
            break;
    }
    kill(adder, SIGKILL);
    waitpid(adder, nullptr, 0);
    EXPECT_EQ(r.out, "*** Flush not complete bailing out after 10 rounds\n");
    EXPECT_EQ(r.err, "");
    // The handler's 1, negated, modulo 256.
    EXPECT_EQ(r.status, 255);
}

// In process: the flush path of the printer with a message larger than the batch.
TEST_F(NeighFlushKernel, MessageLargerThanTheBatchIsDeletedOnItsOwn) {
    zn_ok({"neigh", "add", "10.12.0.1", "lladdr", "02:00:00:00:00:01", "dev", "v0"});
    ASSERT_EQ(proc_arp().count("10.12.0.1"), 1u);
    ASSERT_EQ(rtnl_open(&rth, 0), 0);

    const int ifindex = std::stoi(read_sys("/sys/class/net/v0/ifindex"));
    nl_builder m(RTM_NEWNEIGH);
    ndmsg ndm{};
    ndm.ndm_family = AF_INET;
    ndm.ndm_ifindex = ifindex;
    ndm.ndm_state = NUD_PERMANENT;
    m.payload(ndm);
    const uint8_t dst[4] = {10, 12, 0, 1};
    m.attr(NDA_DST, dst, 4);
    // An attribute the kernel does not know, making the message larger than the batch.
    std::string pad(NEIGH_FLUSH_BATCH, 'x');
    m.attr(NDA_MAX + 1, pad.data(), pad.size());
    ASSERT_GT(m.size(), (size_t)NEIGH_FLUSH_BATCH);

    // The batch, with a guard zone after it that nothing may write.
    std::vector<char> area(NEIGH_FLUSH_BATCH * 2, '\x5a');
    znneigh_reset_filter(0);
    neigh_filter.state = ~(unsigned)(NUD_NOARP);
    neigh_filter.flushb = area.data();
    neigh_filter.flushe = NEIGH_FLUSH_BATCH;
    EXPECT_EQ(print_neigh(nullptr, m.hdr(), stdout), 0);
    EXPECT_EQ(neigh_filter.flushed, 1);
    EXPECT_EQ(neigh_filter.flushp, 0);
    EXPECT_EQ(std::string(area.begin(), area.end()), std::string(area.size(), '\x5a'));
    neigh_filter.flushb = nullptr;
    rtnl_close(&rth);
    // The kernel deleted the entry.
    EXPECT_EQ(proc_arp().count("10.12.0.1"), 0u);
}

} // namespace
