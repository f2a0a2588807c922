// "neigh flush" against the kernel: thousands of entries of both families in batches,
// permanent and NOARP entries left alone, the statistics lines, the bail-out after ten
// passes, and a message too large for the batch deleted on its own.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <string>
#include <sched.h>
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

void send_add(int fd, int ifindex, const uint8_t dst[4]) {
    nl_builder m(RTM_NEWNEIGH, NLM_F_REQUEST | NLM_F_CREATE | NLM_F_REPLACE);
    ndmsg ndm{};
    ndm.ndm_family = AF_INET;
    ndm.ndm_ifindex = ifindex;
    ndm.ndm_state = NUD_STALE;
    m.payload(ndm);
    const uint8_t lladdr[6] = {2, 0, 0, 0, 0, 1};
    m.attr(NDA_DST, dst, 4).attr(NDA_LLADDR, lladdr, 6);
    send(fd, m.data(), m.size(), 0);
}

// A child that puts back every entry of 10.11.0.0/24 on v0 as soon as the kernel
// announces its deletion, so that each flush pass finds entries again. It runs at a
// real-time priority where the system allows it, so that it gets to run before the
// flush's next pass even on a single processor. Returns once the entries exist.
pid_t start_restorer(int ifindex) {
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t pid = fork();
    if (pid != 0) {
        close(ready[1]);
        char c;
        ssize_t got = read(ready[0], &c, 1);
        close(ready[0]);
        return got == 1 ? pid : -1;
    }
    close(ready[0]);
    sched_param sp{};
    sp.sched_priority = 1;
    sched_setscheduler(0, SCHED_FIFO, &sp);
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    int rcv = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof(rcv));
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_NEIGH;
    bind(fd, (sockaddr *)&local, sizeof(local));
    for (uint8_t i = 1; i <= 20; i++) {
        const uint8_t dst[4] = {10, 11, 0, i};
        send_add(fd, ifindex, dst);
    }
    if (write(ready[1], "x", 1) != 1)
        _exit(1);
    alignas(nlmsghdr) char buf[65536];
    for (;;) {
        ssize_t len = recv(fd, buf, sizeof(buf), 0);
        if (len < 0)
            continue;
        for (auto *h = (nlmsghdr *)buf; NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type != RTM_DELNEIGH || h->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
                continue;
            auto *ndm = (ndmsg *)NLMSG_DATA(h);
            auto *rta = (rtattr *)((char *)ndm + NLMSG_ALIGN(sizeof(ndmsg)));
            int alen = (int)h->nlmsg_len - (int)NLMSG_LENGTH(sizeof(ndmsg));
            for (; RTA_OK(rta, alen); rta = RTA_NEXT(rta, alen)) {
                if (rta->rta_type == NDA_DST && RTA_PAYLOAD(rta) == 4 &&
                    memcmp(RTA_DATA(rta), "\x0a\x0b\x00", 3) == 0)
                    send_add(fd, ifindex, (const uint8_t *)RTA_DATA(rta));
            }
        }
    }
}

// Keeps this process, and the processes it starts, on the processor it runs on, for as
// long as it lives: a woken restorer then always runs before the flush goes on.
struct one_processor {
    cpu_set_t saved;
    bool ok;
    one_processor() {
        ok = sched_getaffinity(0, sizeof(saved), &saved) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        if (ok)
            sched_setaffinity(0, sizeof(one), &one);
    }
    ~one_processor() {
        if (ok)
            sched_setaffinity(0, sizeof(saved), &saved);
    }
};

TEST_F(NeighFlushKernel, BailsOutAfterTenPasses) {
    const int ifindex = std::stoi(read_sys("/sys/class/net/v0/ifindex"));
    one_processor pinned;
    pid_t restorer = start_restorer(ifindex);
    ASSERT_GT(restorer, 0);
    // Without a real-time priority a pass may, rarely, find nothing: allow a few attempts.
    run_result r;
    for (int attempt = 0; attempt < 5; attempt++) {
        r = run_zn({"neigh", "flush", "dev", "v0"});
        if (r.status != 0)
            break;
    }
    kill(restorer, SIGKILL);
    waitpid(restorer, nullptr, 0);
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
