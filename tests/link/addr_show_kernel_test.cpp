// "zn address show" against the kernel: addresses with their flags and lifetimes,
// every selector, and the plain, one-line, brief and JSON forms, cross-checked with
// /proc/net/if_inet6 and /proc/net/fib_trie.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <net/if.h>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

#include "link/link_list_helpers.h"
#include "support/netns.h"
#include "support/run.h"

using namespace linklist_test;

namespace {

// IPv6 address with finite lifetimes (so not permanent), and no DAD.
int add_addr6_lifetimes(const std::string &dev, const std::string &addr, int plen, uint32_t valid,
                        uint32_t preferred) {
    unsigned char bytes[16];
    inet_pton(AF_INET6, addr.c_str(), bytes);
    // NLM_F_CREATE | NLM_F_EXCL makes the request fail if the address already exists, so a
    // leftover address makes SetUp fail.
    nl_builder m(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
    ifaddrmsg ifa{};
    ifa.ifa_family = AF_INET6;
    ifa.ifa_prefixlen = (unsigned char)plen;
    // if_nametoindex gives 0 for an unknown name.
    ifa.ifa_index = if_nametoindex(dev.c_str());
    m.payload(ifa);
    m.attr(IFA_LOCAL, bytes, 16);
    m.attr_u32(IFA_FLAGS, IFA_F_NODAD);
    ifa_cacheinfo ci{};
    // A preferred lifetime of 0 with a longer valid lifetime makes the address deprecated at once,
    // which the listing tests expect.
    ci.ifa_valid = valid;
    ci.ifa_prefered = preferred;
    m.attr(IFA_CACHEINFO, &ci, sizeof(ci));
    // Returns what rtnl_request returns; SetUp requires 0.
    return rtnl_request(m);
}

void write_proc(const std::string &path, const std::string &value) {
    // A failure to open or write the file goes unreported.
    std::ofstream(path) << value;
}

// (device, address/prefix) pairs of a one-line address listing.
std::set<std::string> oneline_pairs(const std::string &out) {
    std::set<std::string> pairs;
    // A peer address carries the prefix length: "10.2.0.1 peer 10.2.0.2/32".
    static const std::regex line(R"(^\d+: (\S+)\s+inet6? ([^ /]+)(/\d+| peer \S+(/\d+)) )");
    for (const std::string &l : lines_of(out)) {
        std::smatch m;
        // A line that does not match fails the test, and its unmatched groups then add an entry
        // built from empty strings.
        EXPECT_TRUE(std::regex_search(l, m, line)) << l;
        std::string plen = m[4].matched ? std::string(m[4]) : std::string(m[3]);
        pairs.insert(std::string(m[1]) + " " + std::string(m[2]) + plen);
    }
    return pairs;
}

// "DEV LOCAL/PREFIXLEN KEY=VALUE..." for every address of a JSON listing.
constexpr const char *json_addresses = R"(
import json, sys
for o in json.load(sys.stdin):
    for a in o.get('addr_info', []):
        rest = ' '.join('%s=%s' % (k, json.dumps(a[k])) for k in sorted(a) if k not in ('local', 'prefixlen'))
        print(o.get('ifname', '-'), '%s/%d' % (a['local'], a['prefixlen']), rest)
)";

class AddrShowKernel : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // If KernelTest::SetUp skipped the test, none of the setup below may run.
        if (IsSkipped())
            return;
        // No link-local addresses: only the ones set here exist.
        write_proc("/proc/sys/net/ipv6/conf/default/addr_gen_mode", "1");
        write_proc("/proc/sys/net/ipv6/conf/default/accept_dad", "0");
        // br0 is created but never brought up, so it lists as DOWN and has no addresses.
        ASSERT_EQ(add_veth("va", "vb"), 0);
        ASSERT_EQ(add_link("br0", "bridge"), 0);
        for (const char *dev : {"lo", "va", "vb"})
            ASSERT_EQ(link_up(dev), 0) << dev;
        ASSERT_EQ(add_addr("va", "10.1.0.1", 24, "va", "10.1.0.255"), 0);
        ASSERT_EQ(add_addr("va", "10.1.0.2", 24, "va:sec"), 0);
        ASSERT_EQ(add_addr("va", "2001:db8::1", 64, "", "", IFA_F_NODAD), 0);
        ASSERT_EQ(add_addr6_lifetimes("va", "2001:db8:1::5", 64, 1000, 0), 0);
        ASSERT_EQ(add_addr("vb", "10.2.0.1", 32, "", "", 0, "10.2.0.2"), 0);
    }
};

TEST_F(AddrShowKernel, PlainFormWithFlagsAndLifetimes) {
    run_result r = run_zn({"address", "show", "dev", "va"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string &o = r.out;
    EXPECT_NE(o.find("    inet 10.1.0.1/24 brd 10.1.0.255 scope global va\n"
                     "       valid_lft forever preferred_lft forever\n"),
              std::string::npos)
        << o;
    EXPECT_NE(o.find("    inet 10.1.0.2/24 scope global secondary va:sec\n"
                     "       valid_lft forever preferred_lft forever\n"),
              std::string::npos)
        << o;
    // A space follows the last IPv6 flag word, as in the other IPv6 lines.
    EXPECT_NE(o.find("    inet6 2001:db8::1/64 scope global nodad \n"
                     "       valid_lft forever preferred_lft forever\n"),
              std::string::npos)
        << o;
    // The valid lifetime counts down while the test runs, so only its form is matched.
    static const std::regex deprecated(
        R"(    inet6 2001:db8:1::5/64 scope global nodad deprecated )"
        R"(dynamic \n       valid_lft \d+sec preferred_lft 0sec\n)");
    EXPECT_TRUE(std::regex_search(o, deprecated)) << o;
    // A veth link header reads "index: va@vb: <", naming the peer after "@".
    EXPECT_TRUE(o.starts_with(read_sys("/sys/class/net/va/ifindex") + ": va@vb: <")) << o;
    EXPECT_NE(o.find("\n    link/ether " + read_sys("/sys/class/net/va/address")),
              std::string::npos);

    run_result p = run_zn({"address", "show", "vb"});
    EXPECT_NE(p.out.find("    inet 10.2.0.1 peer 10.2.0.2/32 scope global vb\n"), std::string::npos)
        << p.out;
}

TEST_F(AddrShowKernel, AgreesWithProcFiles) {
    // Every IPv6 address of /proc/net/if_inet6 is listed on its device with its flags.
    run_result j = run_zn({"-json", "-6", "address", "show"});
    ASSERT_EQ(j.status, 0) << j.err;
    run_result facts = run_program("/usr/bin/python3", {"python3", "-c", json_addresses}, j.out);
    ASSERT_EQ(facts.status, 0) << facts.err << j.out;
    std::set<std::string> listed;
    for (const std::string &l : lines_of(facts.out))
        listed.insert(l.substr(0, l.find(' ', l.find(' ') + 1)));

    std::istringstream in6(read_file("/proc/net/if_inet6"));
    std::string hex, idx, plen, scope, flags, dev;
    std::set<std::string> proc6;
    // Each /proc/net/if_inet6 row gives the address as 32 hex digits, then the hex index, prefix
    // length, scope and flags, then the device name.
    while (in6 >> hex >> idx >> plen >> scope >> flags >> dev) {
        unsigned char bytes[16];
        for (int i = 0; i < 16; i++)
            bytes[i] = (unsigned char)std::stoi(hex.substr(2 * i, 2), nullptr, 16);
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, bytes, text, sizeof(text));
        // The prefix length is hex in the file; for example, "40" becomes 64.
        proc6.insert(dev + " " + text + "/" + std::to_string(std::stoi(plen, nullptr, 16)));
        bool permanent = std::stoi(flags, nullptr, 16) & IFA_F_PERMANENT;
        for (const std::string &l : lines_of(facts.out)) {
            if (l.starts_with(dev + " " + text + "/")) {
                // dynamic=true must appear exactly on the addresses whose flags lack
                // IFA_F_PERMANENT.
                EXPECT_EQ(l.find("dynamic=true") == std::string::npos, permanent) << l;
            }
        }
    }
    EXPECT_EQ(listed, proc6) << facts.out;
    EXPECT_EQ(proc6,
              (std::set<std::string>{"lo ::1/128", "va 2001:db8::1/64", "va 2001:db8:1::5/64"}));

    // Every local IPv4 address is a host route of the local table, and nothing else is.
    run_result j4 = run_zn({"-json", "-4", "address", "show"});
    run_result f4 = run_program("/usr/bin/python3", {"python3", "-c", json_addresses}, j4.out);
    ASSERT_EQ(f4.status, 0) << f4.err << j4.out;
    std::set<std::string> local4;
    for (const std::string &l : lines_of(f4.out)) {
        std::string a = l.substr(l.find(' ') + 1);
        local4.insert(a.substr(0, a.find('/')));
    }
    std::set<std::string> trie_local;
    std::vector<std::string> trie = lines_of(read_file("/proc/net/fib_trie"));
    static const std::regex leaf(R"(\|-- (\d+\.\d+\.\d+\.\d+))");
    // A leaf line "|-- A.B.C.D" followed by a "/32 host LOCAL" line marks a local address. The set
    // drops repeats of the same leaf.
    for (size_t i = 0; i + 1 < trie.size(); i++) {
        std::smatch m;
        if (std::regex_search(trie[i], m, leaf) &&
            trie[i + 1].find("/32 host LOCAL") != std::string::npos)
            trie_local.insert(m[1]);
    }
    EXPECT_EQ(local4, trie_local) << f4.out;
    EXPECT_EQ(local4, (std::set<std::string>{"127.0.0.1", "10.1.0.1", "10.1.0.2", "10.2.0.1"}));
}

TEST_F(AddrShowKernel, SelectorsChooseAddresses) {
    struct row {
        std::vector<std::string> words;
        std::set<std::string> pairs;
    };
    const std::set<std::string> va_all = {"va 10.1.0.1/24", "va 10.1.0.2/24", "va 2001:db8::1/64",
                                          "va 2001:db8:1::5/64"};
    // The rows expect "secondary" and "temporary" to pick the same address, and "label va" to pass
    // the IPv6 addresses but not va:sec. "type bridge" matches only br0, which has no address.
    const std::vector<row> rows = {
        {{"dev", "va"}, va_all},
        {{"va"}, va_all},
        {{"dev", "vb"}, {"vb 10.2.0.1/32"}},
        {{"to", "10.1.0.0/24"}, {"va 10.1.0.1/24", "va 10.1.0.2/24"}},
        {{"to", "10.1.0.2"}, {"va 10.1.0.2/24"}},
        {{"to", "2001:db8::/32"}, {"va 2001:db8::1/64", "va 2001:db8:1::5/64"}},
        {{"scope", "host"}, {"lo 127.0.0.1/8", "lo ::1/128"}},
        {{"scope", "all", "dev", "vb"}, {"vb 10.2.0.1/32"}},
        {{"secondary"}, {"va 10.1.0.2/24"}},
        {{"temporary"}, {"va 10.1.0.2/24"}},
        {{"primary", "dev", "va"}, {"va 10.1.0.1/24", "va 2001:db8::1/64", "va 2001:db8:1::5/64"}},
        {{"label", "va:*"}, {"va 10.1.0.2/24"}},
        {{"label", "va"}, {"va 10.1.0.1/24", "va 2001:db8::1/64", "va 2001:db8:1::5/64"}},
        {{"dynamic"}, {"va 2001:db8:1::5/64"}},
        {{"permanent", "dev", "va"}, {"va 10.1.0.1/24", "va 10.1.0.2/24", "va 2001:db8::1/64"}},
        {{"deprecated"}, {"va 2001:db8:1::5/64"}},
        {{"-deprecated", "nodad"}, {"va 2001:db8::1/64"}},
        {{"-tentative", "permanent", "dev", "vb"}, {"vb 10.2.0.1/32"}},
        {{"type", "veth", "to", "10.0.0.0/8"},
         {"va 10.1.0.1/24", "va 10.1.0.2/24", "vb 10.2.0.1/32"}},
        {{"type", "bridge"}, {}},
        {{"up", "scope", "global", "to", "10.2.0.0/16"}, {"vb 10.2.0.1/32"}},
        {{"group", "default", "to", "127.0.0.0/8"}, {"lo 127.0.0.1/8"}},
    };
    for (const row &r : rows) {
        std::vector<std::string> args = {"-oneline", "address", "show"};
        args.insert(args.end(), r.words.begin(), r.words.end());
        run_result res = run_zn(args);
        std::string what = ::testing::PrintToString(r.words);
        ASSERT_EQ(res.status, 0) << what << res.err;
        EXPECT_EQ(oneline_pairs(res.out), r.pairs) << what << "\n" << res.out;
        // Counting lines as well as pairs catches an address printed twice, which the set alone
        // would hide.
        EXPECT_EQ(lines_of(res.out).size(), r.pairs.size()) << what << res.out;

        // The JSON form lists the same addresses and holds no empty record.
        args[0] = "-json";
        res = run_zn(args);
        run_result f = run_program("/usr/bin/python3", {"python3", "-c", json_addresses}, res.out);
        ASSERT_EQ(f.status, 0) << what << f.err << res.out;
        // A label selector can pass addresses of a link whose name it rejects: such
        // records carry no link items, so compare the addresses alone.
        std::set<std::string> addrs, want;
        for (const std::string &l : lines_of(f.out)) {
            size_t a = l.find(' ') + 1;
            // The address is the second word; the first may be "-" when a record has no ifname.
            addrs.insert(l.substr(a, l.find(' ', a) - a));
        }
        for (const std::string &p : r.pairs)
            want.insert(p.substr(p.find(' ') + 1));
        EXPECT_EQ(addrs, want) << what;
        // A "{}" would be a record with neither link items nor addresses.
        EXPECT_EQ(res.out.find("{}"), std::string::npos) << what << res.out;
    }
}

TEST_F(AddrShowKernel, FamiliesBriefAndJsonForms) {
    // Every family keeps links without addresses; one family drops them and shows no
    // link-layer lines.
    run_result all = run_zn({"address", "show"});
    // With every family, br0 is listed even though it has no address.
    EXPECT_NE(all.out.find(": br0: <"), std::string::npos) << all.out;
    run_result v4 = run_zn({"-4", "address", "show"});
    EXPECT_EQ(v4.out.find("br0"), std::string::npos) << v4.out;
    EXPECT_EQ(v4.out.find("link/"), std::string::npos) << v4.out;
    EXPECT_EQ(v4.out.find("inet6"), std::string::npos) << v4.out;
    run_result six = run_zn({"-6", "address", "show"});
    // vb has no IPv6 address, so -6 omits it while va stays.
    EXPECT_EQ(six.out.find("vb@va"), std::string::npos) << six.out;
    EXPECT_NE(six.out.find("va@vb"), std::string::npos) << six.out;

    // One line per address, led by index and name, and no link lines.
    run_result one = run_zn({"-oneline", "address", "show", "dev", "va"});
    std::string idx = read_sys("/sys/class/net/va/ifindex");
    std::vector<std::string> l = lines_of(one.out);
    ASSERT_EQ(l.size(), 4u) << one.out;
    // -oneline joins the two lines of each address with a backslash and puts the index and name in
    // front.
    EXPECT_EQ(l[0], idx + ": va    inet 10.1.0.1/24 brd 10.1.0.255 scope global va\\       "
                          "valid_lft forever preferred_lft forever");

    run_result br = run_zn({"-brief", "address", "show"});
    ASSERT_EQ(br.status, 0) << br.err;
    std::set<std::string> brief_lines;
    for (const std::string &line : lines_of(br.out))
        brief_lines.insert(line);
    // IPv6 addresses come in the kernel's order, so compare the words as a set.
    std::string va_line;
    for (const std::string &line : brief_lines)
        if (line.starts_with("va@vb "))
            va_line = line;
    // Brief lines pad the name and state into fixed columns and follow each address with a space.
    // The IPv4 addresses come first, in the order they were added.
    const std::string va_head = "va@vb            UP             10.1.0.1/24 10.1.0.2/24 ";
    EXPECT_TRUE(va_line.starts_with(va_head)) << va_line;
    // std::min keeps substr in range when va_line is shorter than the head, a case in which the
    // starts_with check has already failed.
    std::istringstream words(va_line.substr(std::min(va_head.size(), va_line.size())));
    std::set<std::string> v6;
    for (std::string w; words >> w;)
        v6.insert(w);
    EXPECT_EQ(v6, (std::set<std::string>{"2001:db8::1/64", "2001:db8:1::5/64"})) << va_line;
    EXPECT_TRUE(va_line.ends_with(" ")) << va_line;
    EXPECT_TRUE(brief_lines.count("vb@va            UP             10.2.0.1 peer 10.2.0.2/32 "))
        << br.out;
    // br0 is DOWN and has no address, so its line ends right after the state column.
    EXPECT_TRUE(brief_lines.count("br0              DOWN           ")) << br.out;

    run_result j = run_zn({"-json", "address", "show", "dev", "va"});
    run_result f = run_program("/usr/bin/python3", {"python3", "-c", json_addresses}, j.out);
    ASSERT_EQ(f.status, 0) << f.err << j.out;
    std::vector<std::string> a = lines_of(f.out);
    ASSERT_EQ(a.size(), 4u) << f.out;
    // The sort puts 2001:db8:1::5 before 2001:db8::1, because '1' sorts before ':' at the tenth
    // character. So a[2] is the deprecated address and a[3] the permanent one.
    std::sort(a.begin() + 2, a.end()); // IPv6 in the kernel's order
    // JSON keeps lifetimes as numbers: 4294967295 where the plain form prints "forever".
    EXPECT_EQ(a[0], "va 10.1.0.1/24 broadcast=\"10.1.0.255\" family=\"inet\" label=\"va\" "
                    "preferred_life_time=4294967295 scope=\"global\" valid_life_time=4294967295");
    EXPECT_EQ(a[1], "va 10.1.0.2/24 family=\"inet\" label=\"va:sec\" "
                    "preferred_life_time=4294967295 scope=\"global\" secondary=true "
                    "valid_life_time=4294967295");
    EXPECT_EQ(a[3], "va 2001:db8::1/64 family=\"inet6\" nodad=true "
                    "preferred_life_time=4294967295 scope=\"global\" valid_life_time=4294967295");
    EXPECT_TRUE(std::regex_match(a[2], std::regex("va 2001:db8:1::5/64 deprecated=true "
                                                  "dynamic=true family=\"inet6\" nodad=true "
                                                  "preferred_life_time=0 scope=\"global\" "
                                                  "valid_life_time=\\d+")))
        << a[2];
}

TEST_F(AddrShowKernel, ErrorsAsTheUserMeetsThem) {
    struct row {
        std::vector<std::string> args;
        std::string err;
        int status;
    };
    // An unknown device ends with status 1 and a parse error with 255. A word that is not a
    // keyword, even "-bogus", is taken as the device name.
    const std::vector<row> rows = {
        {{"address", "show", "dev", "nosuch"}, "Device \"nosuch\" does not exist.\n", 1},
        {{"address", "show", "-bogus"}, "Device \"-bogus\" does not exist.\n", 1},
        {{"address", "show", "scope", "bogus"},
         "Error: argument \"bogus\" is wrong: invalid \"scope\"\n\n",
         255},
        {{"address", "show", "to"}, "Command line is not complete. Try option \"help\"\n", 255},
        {{"address", "show", "dev", "va", "vb"},
         "Error: either \"dev\" is duplicate, or \"vb\" is a garbage.\n",
         255},
        {{"address", "frob"}, "Command \"frob\" is unknown, try \"zn address help\".\n", 255},
    };
    for (const row &r : rows) {
        run_result res = run_zn(r.args);
        std::string what = ::testing::PrintToString(r.args);
        EXPECT_EQ(res.err, r.err) << what;
        EXPECT_EQ(res.status, r.status) << what;
        EXPECT_EQ(res.out, "") << what;
    }
    // help writes its usage to stderr and exits with 255.
    run_result help = run_zn({"address", "help"});
    EXPECT_EQ(help.status, 255);
    EXPECT_TRUE(help.err.starts_with(
        "Usage: zn address {add|change|replace} IFADDR dev IFNAME [ LIFETIME ]\n"))
        << help.err;
    EXPECT_TRUE(help.err.ends_with(
        "          bond_slave | ipvlan | geneve | bridge_slave | vrf | hsr | macsec }\n"));
    // "s" and "l" reach the listing.
    EXPECT_EQ(run_zn({"address", "s", "dev", "vb"}).out, run_zn({"address", "list", "vb"}).out);
    // "lst" is accepted as well.
    EXPECT_EQ(run_zn({"address", "lst", "vb"}).status, 0);
}

} // namespace
