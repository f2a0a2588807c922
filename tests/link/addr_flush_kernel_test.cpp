// "address flush" against the kernel: rounds, the round limit, statistics output and
// the selectors, with the survivors checked through zn and /proc/net.
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "addr_kernel_support.h"

using namespace addr_test;

class AddrFlushKernel : public VethKernel {
protected:
    // Three primaries on /16 with 99 secondaries each: 300 addresses.
    void add_many() {
        std::string batch;
        for (int net = 5; net <= 7; net++)
            for (int host = 1; host <= 100; host++)
                batch += "address add 10." + std::to_string(net) + "." +
                         std::to_string(host / 250) + "." + std::to_string(host % 250) +
                         "/16 dev v0\n";
        // zn_ok fails the test if the batch exits non-zero or writes anything to standard error,
        // so a single refused addition is caught here.
        zn_ok({"-batch", write_temp_file(batch)});
        // Both counts are checked: zn's own listing, and the kernel's fib_trie, where each address
        // has a /32 host LOCAL entry.
        ASSERT_EQ(count_ipv4(), 300u);
        ASSERT_EQ(fib_trie_locals().size(), 300u);
    }
    // With -4 and -o, each IPv4 address is exactly one output line, so the line count is the
    // address count. An empty listing gives 0.
    size_t count_ipv4() {
        std::string out = zn_ok({"-4", "-o", "address", "show", "dev", "v0"});
        return split_lines(out).size();
    }
    // The addresses (with prefix length) that zn lists on v0.
    std::set<std::string> listed() {
        std::set<std::string> s;
        // The "inet" search also matches "inet6", so IPv6 addresses are collected too. Lines
        // without either word are skipped.
        for (const std::string &l : split_lines(zn_ok({"-o", "address", "show", "dev", "v0"}))) {
            // "N: v0    inet[6] ADDRESS/PLEN ..."
            size_t at = l.find("inet");
            if (at == std::string::npos)
                continue;
            // The token after the family word runs up to the next space. For "3: v0    inet6
            // 2001:db8::1/64 scope ..." this yields "2001:db8::1/64".
            size_t b = l.find(' ', at) + 1;
            s.insert(l.substr(b, l.find(' ', b) - b));
        }
        return s;
    }
};

TEST_F(AddrFlushKernel, HundredsOfAddressesWithSecondaries) {
    add_many();
    // Deleting a primary takes its secondaries along; their own deletions then fail
    // with EADDRNOTAVAIL, which is no error.
    run_result r = run_zn({"-s", "address", "flush", "dev", "v0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // rfind with position 0 is a prefix test: the output must begin with the round 1 header,
    // including its leading blank line.
    EXPECT_EQ(r.out.rfind("\n*** Round 1, deleting ", 0), 0u) << r.out;
    // The number of rounds is not fixed, so either the plural ending or the one-round message is
    // accepted.
    EXPECT_TRUE(r.out.ends_with(" rounds ***\n") ||
                r.out.ends_with("*** Flush is complete after 1 round ***\n"))
        << r.out;
    EXPECT_NE(r.out.find("*** Flush is complete after "), std::string::npos) << r.out;
    EXPECT_EQ(count_ipv4(), 0u);
    EXPECT_TRUE(fib_trie_locals().empty());
}

TEST_F(AddrFlushKernel, RoundLimit) {
    add_many();
    // With a limit of 1, this set is expected to be reported as incomplete, on standard error
    // only, with exit status 255.
    run_result r = run_zn({"-loops", "1", "address", "flush", "dev", "v0"});
    EXPECT_EQ(r.err, "*** Flush remains incomplete after 1 rounds. ***\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");

    // add_many expects every one of the 300 additions to succeed, so this call also checks that
    // the limited run left none of them behind.
    add_many();
    // A limit of 0 sets no limit, so the flush runs until it completes.
    r = run_zn({"-loops", "0", "-s", "address", "flush", "dev", "v0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("*** Flush is complete after "), std::string::npos) << r.out;
    EXPECT_EQ(count_ipv4(), 0u);
    EXPECT_TRUE(fib_trie_locals().empty());

    // A negative limit runs no round at all.
    zn_ok({"address", "add", "10.9.0.1/24", "dev", "v0"});
    r = run_zn({"-loops", "-1", "address", "flush", "dev", "v0"});
    EXPECT_EQ(r.err, "*** Flush remains incomplete after -1 rounds. ***\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(count_ipv4(), 1u);
}

TEST_F(AddrFlushKernel, PrimaryOnlyIsOneRound) {
    add_many();
    // Removing the 3 primaries takes their 297 secondaries with them, so one round that counts 3
    // addresses empties the device.
    run_result r = run_zn({"-s", "address", "flush", "dev", "v0", "primary"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\n*** Round 1, deleting 3 addresses ***\n"
                     "*** Flush is complete after 1 round ***\n");
    EXPECT_EQ(count_ipv4(), 0u);
    EXPECT_TRUE(fib_trie_locals().empty());
}

TEST_F(AddrFlushKernel, NothingToFlush) {
    // v0 starts with no address, because the fixture leaves it down. With -s, that fact is
    // reported on standard output; without -s, the run is silent. Both runs exit with 0.
    run_result r = run_zn({"-s", "address", "flush", "dev", "v0"});
    EXPECT_EQ(r.out, "Nothing to flush.\n");
    EXPECT_EQ(r.status, 0);
    r = run_zn({"address", "flush", "dev", "v0"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(AddrFlushKernel, SelectorsChooseWhatGoes) {
    struct flush_case {
        std::vector<std::string> words;
        std::set<std::string> left;
    };
    const std::set<std::string> all = {"10.0.0.1/24", "10.0.1.1/24", "192.0.2.1/24",
                                       "2001:db8::1/64"};
    const flush_case cases[] = {
        {{"-4", "address", "flush", "dev", "v0"}, {"2001:db8::1/64"}},
        {{"-6", "address", "flush", "dev", "v0"}, {"10.0.0.1/24", "10.0.1.1/24", "192.0.2.1/24"}},
        {{"address", "flush", "dev", "v0", "to", "10.0.0.0/16"},
         {"192.0.2.1/24", "2001:db8::1/64"}},
        {{"address", "flush", "label", "v0:a"}, {"10.0.1.1/24", "192.0.2.1/24", "2001:db8::1/64"}},
        {{"address", "flush", "v0", "dynamic"}, {"10.0.0.1/24", "192.0.2.1/24", "2001:db8::1/64"}},
        {{"address", "flush", "dev", "v0", "scope", "link"},
         {"10.0.0.1/24", "10.0.1.1/24", "2001:db8::1/64"}},
        {{"address", "flush", "dev", "v0", "-nodad"}, {"2001:db8::1/64"}},
        {{"address", "flush", "dev", "v0", "scope", "all"}, {}},
    };
    for (const flush_case &c : cases) {
        // The four addresses differ by one attribute each: a label, finite lifetimes, link scope,
        // or nodad on IPv6. This gives every selector exactly its own target.
        zn_ok({"address", "add", "10.0.0.1/24", "dev", "v0", "label", "v0:a"});
        zn_ok({"address", "add", "10.0.1.1/24", "dev", "v0", "valid_lft", "100", "preferred_lft",
               "100"});
        zn_ok({"address", "add", "192.0.2.1/24", "dev", "v0", "scope", "link"});
        zn_ok({"address", "add", "2001:db8::1/64", "dev", "v0", "nodad"});
        ASSERT_EQ(listed(), all);
        // cmd serves only to name the case in failure messages.
        std::string cmd;
        for (const std::string &w : c.words)
            cmd += w + " ";
        run_result r = run_zn(c.words);
        EXPECT_EQ(r.status, 0) << cmd << r.err;
        EXPECT_EQ(listed(), c.left) << cmd;
        // The kernel agrees: only the IPv4 survivors keep their local routes.
        std::set<std::string> locals;
        // IPv6 addresses contain ':' and are left out. The prefix length is stripped, because
        // fib_trie_locals records bare addresses.
        for (const std::string &a : c.left)
            if (a.find(':') == std::string::npos)
                locals.insert(a.substr(0, a.find('/')));
        EXPECT_EQ(fib_trie_locals(), locals) << cmd;
        // Each case must start from an empty device, or the next round of additions would fail
        // with "File exists".
        zn_ok({"address", "flush", "dev", "v0"});
    }
}

TEST_F(AddrFlushKernel, DoubleStatisticsPrintsEachAddress) {
    zn_ok({"address", "add", "10.0.0.1/24", "dev", "v0"});
    zn_ok({"address", "add", "10.0.0.2/24", "dev", "v0"});
    run_result r = run_zn({"-s", "-s", "address", "flush", "dev", "v0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3: v0    inet 10.0.0.1/24 scope global v0\n"
                     "       valid_lft forever preferred_lft forever\n"
                     "3: v0    inet 10.0.0.2/24 scope global secondary v0\n"
                     "       valid_lft forever preferred_lft forever\n"
                     "\n*** Round 1, deleting 2 addresses ***\n"
                     "*** Flush is complete after 1 round ***\n");
}

TEST_F(AddrFlushKernel, Refusals) {
    struct refusal {
        std::vector<std::string> args;
        std::string err;
        int status;
    };
    // "-0" selects the link family, which flush refuses. An unknown scope name is a malformed
    // argument: it exits with 255, and a blank line follows the message.
    const refusal cases[] = {
        {{"address", "flush"}, "Flush requires arguments.\n", 1},
        {{"-0", "address", "flush", "dev", "v0"}, "Cannot flush link addresses.\n", 1},
        {{"address", "flush", "dev", "zn-nope"}, "Device \"zn-nope\" does not exist.\n", 1},
        {{"address", "flush", "dev", "v0", "scope", "far"},
         "Error: argument \"far\" is wrong: invalid \"scope\"\n\n",
         255},
    };
    for (const refusal &c : cases) {
        run_result r = run_zn(c.args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}
