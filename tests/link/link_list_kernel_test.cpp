// "zn link show" against the kernel: every form and selector on a mix of links,
// cross-checked with /sys/class/net and real traffic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <net/if.h>
#include <netpacket/packet.h>
#include <regex>
#include <set>
#include <sstream>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/if_ether.h>

#include "link/link_list_helpers.h"
#include "support/netns.h"
#include "support/run.h"

using namespace linklist_test;

namespace {

// Facts of a JSON listing, one "IFNAME KEY VALUE" line each (objects compact, arrays
// joined by commas); fails on a document python3 cannot parse.
constexpr const char *json_facts = R"(
import json, sys
for o in json.load(sys.stdin):
    n = o.get('ifname')
    for k, v in sorted(o.items()):
        if isinstance(v, dict):
            print(n, k, json.dumps(v, sort_keys=True, separators=(',', ':')))
        elif isinstance(v, list):
            print(n, k, ','.join(x if isinstance(x, str) else json.dumps(x, sort_keys=True, separators=(',', ':')) for x in v))
        else:
            print(n, k, v)
)";

// Each output line of the script looks like "va mtu 1400" and is split at its second space, giving
// the key "va mtu" and the value "1400". Lines with fewer than two spaces are dropped, and for a
// repeated key the later line wins.
std::map<std::string, std::string> json_to_facts(const std::string &doc) {
    run_result r = run_program("/usr/bin/python3", {"python3", "-c", json_facts}, doc);
    EXPECT_EQ(r.status, 0) << r.err << "\n" << doc;
    std::map<std::string, std::string> facts;
    for (const std::string &line : lines_of(r.out)) {
        size_t a = line.find(' ');
        size_t b = line.find(' ', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            continue;
        facts[line.substr(0, b)] = line.substr(b + 1);
    }
    return facts;
}

std::string sys(const std::string &dev, const std::string &attr) {
    return read_sys("/sys/class/net/" + dev + "/" + attr);
}

std::string upper(std::string s) {
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

bool sys_is_up(const std::string &dev) {
    // The sysfs flags file is hexadecimal text such as "0x1003". stoul with base 16 accepts the 0x
    // prefix, and bit 0x1 is IFF_UP.
    return std::stoul(sys(dev, "flags"), nullptr, 16) & IFF_UP;
}

// Names of the links in a plain or one-line listing, in order.
std::vector<std::string> listed_names(const std::string &out) {
    std::vector<std::string> names;
    // A line counts only if it starts with "INDEX: NAME" followed by '@' or ':'. From "5: va@vb:
    // <…>" it takes "va", while indented detail lines never match.
    static const std::regex head(R"(^\d+: ([^:@ ]+)[@:])");
    for (const std::string &line : lines_of(out)) {
        std::smatch m;
        if (std::regex_search(line, m, head))
            names.push_back(m[1]);
    }
    return names;
}

// The block of one link in a plain listing: its lines up to the next link.
std::string block_of(const std::string &out, const std::string &name) {
    std::string block;
    bool in = false;
    static const std::regex head(R"(^\d+: ([^:@ ]+)[@:])");
    for (const std::string &line : lines_of(out)) {
        std::smatch m;
        // Each link head switches collection on or off, so lines before the first head, or under
        // another link, are left out.
        if (std::regex_search(line, m, head))
            in = m[1] == name;
        if (in)
            block += line + "\n";
    }
    return block;
}

class LinkListKernel : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        if (IsSkipped())
            return;
        // The links set up here are a veth pair va/vb, a bridge br0, and a macvlan mv0 on vb. ifb0
        // is optional: has_ifb stays false when the kernel refuses the kind.
        ASSERT_EQ(add_veth("va", "vb"), 0);
        ASSERT_EQ(add_link("br0", "bridge"), 0);
        ASSERT_EQ(add_macvlan("mv0", "vb"), 0);
        has_ifb = add_link("ifb0", "ifb") == 0;
        int br = (int)if_nametoindex("br0");
        // Enslaving va to br0 and setting its MTU, queue length and alias gives the later checks
        // values that differ from the defaults.
        ASSERT_EQ(set_link("va",
                           [&](nl_builder &m) {
                               m.attr_u32(IFLA_MASTER, (uint32_t)br);
                               m.attr_u32(IFLA_MTU, 1400);
                               m.attr_u32(IFLA_TXQLEN, 500);
                               m.attr_strz(IFLA_IFALIAS, "uplink port");
                           }),
                  0);
        ASSERT_EQ(set_link("vb", [](nl_builder &m) { m.attr_u32(IFLA_GROUP, 5); }), 0);
        // mv0 and ifb0 are left down on purpose; the selector table and the rejected-selector rows
        // depend on that.
        for (const char *dev : {"lo", "va", "vb", "br0"})
            ASSERT_EQ(link_up(dev), 0) << dev;
        // The bridge reports its state once its port forwards; wait for that (bounded) so
        // that listings and sysfs read the same settled state.
        for (int i = 0; i < 200 && sys("br0", "operstate") != "up"; i++)
            usleep(20000);
    }
    // all() gives every link the namespace is expected to hold, and it is the expected set for
    // listings without selectors.
    std::vector<std::string> all() const {
        std::vector<std::string> v = {"lo", "va", "vb", "br0", "mv0"};
        if (has_ifb)
            v.push_back("ifb0");
        return v;
    }
    bool has_ifb = false;
};

TEST_F(LinkListKernel, PlainListingAgreesWithSysfs) {
    run_result r = run_zn({"link", "show"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The names are compared as sets here, so the listing order does not matter; only membership
    // is checked.
    std::vector<std::string> names = listed_names(r.out);
    std::set<std::string> got(names.begin(), names.end()), want;
    for (const std::string &d : all())
        want.insert(d);
    EXPECT_EQ(got, want) << r.out;

    for (const std::string &dev : all()) {
        std::string b = block_of(r.out, dev);
        SCOPED_TRACE(b);
        std::vector<std::string> l = lines_of(b);
        ASSERT_GE(l.size(), 2u);
        // The text before the first ':' of the head line must equal the kernel's ifindex.
        EXPECT_EQ(l[0].substr(0, l[0].find(':')), sys(dev, "ifindex"));
        EXPECT_NE(l[0].find(" mtu " + sys(dev, "mtu") + " "), std::string::npos);
        // sysfs gives operstate in lower case while the listing prints it in upper case, so "up"
        // becomes " state UP ".
        EXPECT_NE(l[0].find(" state " + upper(sys(dev, "operstate")) + " "), std::string::npos);
        EXPECT_NE(l[0].find(" qlen " + sys(dev, "tx_queue_len")), std::string::npos);
        bool up_flag =
            l[0].find(",UP") != std::string::npos || l[0].find("<UP") != std::string::npos;
        EXPECT_EQ(up_flag, sys_is_up(dev));
        // lo is the only loopback device; every other link made by this fixture is Ethernet-typed.
        std::string ll = dev == "lo" ? "loopback" : "ether";
        EXPECT_EQ(l[1],
                  "    link/" + ll + " " + sys(dev, "address") + " brd " + sys(dev, "broadcast"));
    }
    EXPECT_TRUE(block_of(r.out, "va").starts_with(sys("va", "ifindex") + ": va@vb: "));
    EXPECT_NE(block_of(r.out, "va").find(" master br0 "), std::string::npos);
    EXPECT_NE(block_of(r.out, "va").find("\n    alias " + sys("va", "ifalias") + "\n"),
              std::string::npos);
    EXPECT_NE(block_of(r.out, "vb").find(" group 5 "), std::string::npos);
    EXPECT_NE(block_of(r.out, "mv0").find("mv0@vb: "), std::string::npos);
    EXPECT_NE(block_of(r.out, "lo").find(" group default "), std::string::npos);
}

TEST_F(LinkListKernel, SelectorsChooseLinks) {
    std::set<std::string> up_links;
    for (const std::string &d : all())
        if (sys_is_up(d))
            up_links.insert(d);
    // This guards the table below: exactly these four links must be up before the "up" rows mean
    // anything.
    EXPECT_EQ(up_links, (std::set<std::string>{"lo", "va", "vb", "br0"}));

    struct row {
        std::vector<std::string> words;
        std::set<std::string> names;
    };
    // Each row gives the words after "link show" and the exact set of links they must select.
    // "type macvlan up" selects nothing because mv0 is down, and "label v?" is a pattern that
    // matches va and vb.
    const std::vector<row> rows = {
        {{"up"}, up_links},
        {{"master", "br0"}, {"va"}},
        {{"type", "veth"}, {"va", "vb"}},
        {{"type", "bridge"}, {"br0"}},
        {{"type", "bridge_slave"}, {"va"}},
        {{"type", "macvlan"}, {"mv0"}},
        {{"type", "macvlan", "up"}, {}},
        {{"group", "5"}, {"vb"}},
        {{"group", "default", "type", "veth"}, {"va"}},
        {{"dev", "vb"}, {"vb"}},
        {{"vb"}, {"vb"}},
        {{"label", "v?"}, {"va", "vb"}},
        {{"master", "br0", "dev", "va"}, {"va"}},
    };
    for (const row &r : rows) {
        std::vector<std::string> args = {"link", "show"};
        args.insert(args.end(), r.words.begin(), r.words.end());
        run_result res = run_zn(args);
        std::string what = ::testing::PrintToString(r.words);
        ASSERT_EQ(res.status, 0) << what << res.err;
        std::vector<std::string> names = listed_names(res.out);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), r.names) << what << res.out;
        // The count catches a link printed twice, which the set comparison above would hide.
        EXPECT_EQ(names.size(), r.names.size()) << what;

        // The same selection in JSON: one record for each link, none empty.
        args.insert(args.begin(), "-json");
        res = run_zn(args);
        ASSERT_EQ(res.status, 0) << what << res.err;
        std::set<std::string> json_names;
        for (auto &[key, value] : json_to_facts(res.out))
            if (key.ends_with(" ifname"))
                json_names.insert(value);
        EXPECT_EQ(json_names, r.names) << what << res.out;
        // A "{}" in the output would be an empty record left behind for a link that was not
        // selected.
        EXPECT_EQ(res.out.find("{}"), std::string::npos) << res.out;
    }
}

TEST_F(LinkListKernel, OnelineBriefAndJsonForms) {
    run_result one = run_zn({"-oneline", "link", "show"});
    ASSERT_EQ(one.status, 0) << one.err;
    std::vector<std::string> l = lines_of(one.out);
    // In the one-line form each link is a single line, with its former lines joined by a backslash
    // and the indentation kept.
    EXPECT_EQ(l.size(), all().size());
    for (const std::string &line : l)
        EXPECT_NE(line.find("\\    link/"), std::string::npos) << line;
    for (const std::string &line : l) {
        if (line.find(": va@vb:") != std::string::npos) {
            EXPECT_NE(line.find("\\    alias uplink port"), std::string::npos) << line;
        }
    }

    run_result br = run_zn({"-brief", "link", "show"});
    ASSERT_EQ(br.status, 0) << br.err;
    std::map<std::string, std::string> brief_lines;
    for (const std::string &line : lines_of(br.out))
        brief_lines[line.substr(0, line.find_first_of(" @"))] = line;
    ASSERT_EQ(brief_lines.size(), all().size()) << br.out;
    for (const std::string &dev : all()) {
        const std::string &line = brief_lines[dev];
        std::string name = dev == "va"    ? "va@vb"
                           : dev == "vb"  ? "vb@va"
                           : dev == "mv0" ? "mv0@vb"
                                          : dev;
        // The brief columns are the name padded to 16 plus a space, then the state padded to 14
        // plus a space. For example, "va@vb" (5 characters) is followed by 11 spaces and a
        // separator.
        std::string head = name + std::string(16 - name.size(), ' ') + " ";
        std::string state = upper(sys(dev, "operstate"));
        head += state + std::string(14 - state.size(), ' ') + " " + sys(dev, "address") + " <";
        EXPECT_EQ(line.substr(0, head.size()), head) << line;
        EXPECT_TRUE(line.ends_with("> ")) << line;
    }

    for (const std::vector<std::string> &opts : {std::vector<std::string>{"-json"},
                                                 {"-json", "-brief"},
                                                 {"-json", "-details"},
                                                 {"-json", "-s", "-s"},
                                                 {"-json", "-oneline"}}) {
        std::vector<std::string> args = opts;
        args.insert(args.end(), {"link", "show"});
        run_result j = run_zn(args);
        ASSERT_EQ(j.status, 0) << j.err;
        auto facts = json_to_facts(j.out);
        std::string what = ::testing::PrintToString(opts);
        for (const std::string &dev : all()) {
            EXPECT_EQ(facts[dev + " operstate"], upper(sys(dev, "operstate"))) << what;
            EXPECT_EQ(facts[dev + " address"], sys(dev, "address")) << what;
            // Only the "-json -brief" form skips the index, MTU, queue and broadcast facts, since
            // the brief record does not carry them.
            bool brief_form = opts.size() > 1 && opts[1] == "-brief";
            std::string flags = facts[dev + " flags"];
            // Wrapping the list in commas makes ",UP," match only the whole flag:
            // ",BROADCAST,UP,LOWER_UP," matches, while a list holding only LOWER_UP does not.
            EXPECT_EQ(("," + flags + ",").find(",UP,") != std::string::npos, sys_is_up(dev))
                << what << flags;
            if (brief_form)
                continue;
            EXPECT_EQ(facts[dev + " ifindex"], sys(dev, "ifindex")) << what;
            EXPECT_EQ(facts[dev + " mtu"], sys(dev, "mtu")) << what;
            EXPECT_EQ(facts[dev + " txqlen"], sys(dev, "tx_queue_len")) << what;
            EXPECT_EQ(facts[dev + " broadcast"], sys(dev, "broadcast")) << what;
        }
        // The peer name in "link" is checked in every form, brief included.
        EXPECT_EQ(facts["va link"], "vb") << what;
        if (opts.size() == 1 || opts[1] != "-brief") {
            EXPECT_EQ(facts["va master"], "br0") << what;
            EXPECT_EQ(facts["va ifalias"], sys("va", "ifalias")) << what;
            EXPECT_EQ(facts["vb group"], "5") << what;
            EXPECT_EQ(facts["lo group"], "default") << what;
        }
    }
}

TEST_F(LinkListKernel, DetailsShowKindsAndQueues) {
    run_result r = run_zn({"-details", "link", "show"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string va = block_of(r.out, "va");
    EXPECT_NE(va.find("\n    veth "), std::string::npos) << va;
    EXPECT_NE(va.find("\n    bridge_slave "), std::string::npos) << va;
    EXPECT_NE(block_of(r.out, "br0").find("\n    bridge "), std::string::npos);
    EXPECT_NE(block_of(r.out, "mv0").find("\n    macvlan "), std::string::npos);
    EXPECT_NE(va.find(" addrgenmode "), std::string::npos) << va;
    // A bridge port is promiscuous.
    EXPECT_NE(va.find(" promiscuity 1 "), std::string::npos) << va;

    run_result j = run_zn({"-json", "-details", "link", "show"});
    ASSERT_EQ(j.status, 0) << j.err;
    auto facts = json_to_facts(j.out);
    EXPECT_NE(facts["va linkinfo"].find("\"info_kind\":\"veth\""), std::string::npos);
    EXPECT_NE(facts["va linkinfo"].find("\"info_slave_kind\":\"bridge\""), std::string::npos);
    EXPECT_NE(facts["br0 linkinfo"].find("\"info_kind\":\"bridge\""), std::string::npos);
    for (const std::string &dev : all()) {
        // One tx-N and rx-N directory per queue.
        int tx = 0, rx = 0;
        // The queue directories are counted through ls, one name per line.
        run_result ls = run_program("/bin/ls", {"ls", "/sys/class/net/" + dev + "/queues"});
        for (const std::string &q : lines_of(ls.out)) {
            tx += q.starts_with("tx-");
            rx += q.starts_with("rx-");
        }
        // The kernel reports the queues allocated; sysfs lists those in use.
        EXPECT_GE(std::stoi(facts[dev + " num_tx_queues"]), tx) << dev;
        EXPECT_GE(std::stoi(facts[dev + " num_rx_queues"]), rx) << dev;
        EXPECT_GE(tx, 1) << dev;
        EXPECT_EQ(facts[dev + " promiscuity"].empty(), false) << dev;
    }
    // Without -details no kind and no queue counts.
    run_result plain = run_zn({"link", "show", "dev", "va"});
    EXPECT_EQ(plain.out.find("veth"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("numtxqueues"), std::string::npos) << plain.out;
}

// Sends count Ethernet frames of len bytes out of dev through a packet socket.
void send_frames(const std::string &dev, int count, size_t len) {
    // Protocol 0 makes this a send-only packet socket, so nothing is received on it.
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_ifindex = (int)if_nametoindex(dev.c_str());
    sll.sll_halen = ETH_ALEN;
    // Both the link-layer destination and the frame's first six bytes are broadcast. Source byte 6
    // is 0x02 and the rest of the frame is zero.
    memset(sll.sll_addr, 0xff, ETH_ALEN);
    std::vector<unsigned char> frame(len, 0);
    memset(frame.data(), 0xff, ETH_ALEN);
    frame[6] = 0x02;
    frame[12] = 0x88; // local experimental ethertype 0x88b5
    frame[13] = 0xb5;
    // A failing ASSERT here returns from this helper only, which leaves the socket open; the
    // caller goes on.
    for (int i = 0; i < count; i++)
        ASSERT_EQ(sendto(fd, frame.data(), frame.size(), 0, (sockaddr *)&sll, sizeof(sll)),
                  (ssize_t)frame.size());
    close(fd);
}

// Runs fn in a child process that entered the network namespace nsfd; fn's result.
int in_netns(int nsfd, int (*fn)()) {
    // Exit codes of the child: 0 means fn returned 0, 1 means fn failed, and 2 means setns failed.
    // The parent gives -1 if the child did not exit normally. Capture-free lambdas convert to the
    // function pointer.
    pid_t pid = fork();
    if (pid == 0)
        _exit(setns(nsfd, CLONE_NEWNET) == 0 ? (fn() == 0 ? 0 : 1) : 2);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void write_proc(const std::string &path, const std::string &value) {
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fputs(value.c_str(), f);
    fclose(f);
}

// Numbers of the counter line that follows the header line starting with head.
std::vector<std::string> counters_after(const std::string &out, const std::string &head) {
    std::vector<std::string> l = lines_of(out);
    // The header must have a following line, and only the first matching header counts. For
    // example, "    TX: bytes packets …" followed by "    3000 3 0 …" gives {"3000", "3", …}.
    for (size_t i = 0; i + 1 < l.size(); i++) {
        if (l[i].starts_with(head)) {
            std::istringstream in(l[i + 1]);
            std::vector<std::string> v;
            std::string w;
            while (in >> w)
                v.push_back(w);
            return v;
        }
    }
    return {};
}

TEST_F(LinkListKernel, CountersAfterTrafficBetweenNamespaces) {
    // A quiet pair: without IPv6 neither end sends anything of its own.
    ASSERT_EQ(add_veth("sa", "sb"), 0);
    // IPv6 is switched off before either end comes up, so neither end sends packets of its own and
    // the counters hold only the test frames.
    write_proc("/proc/sys/net/ipv6/conf/sa/disable_ipv6", "1");
    write_proc("/proc/sys/net/ipv6/conf/sb/disable_ipv6", "1");
    other_netns other;
    // sb's index is read while sb is still visible here; after the move, its sysfs entry is in the
    // other namespace.
    int sb_index = std::stoi(sys("sb", "ifindex"));
    ASSERT_EQ(set_link("sb", [&](nl_builder &m) { m.attr_u32(IFLA_NET_NS_PID, other.pid()); }), 0);
    // sb now lives in the other namespace, so it can only be brought up from a child that joined
    // it.
    ASSERT_EQ(in_netns(other.fd(), [] { return link_up("sb"); }), 0);
    ASSERT_EQ(link_up("sa"), 0);
    // Three frames of 1000 bytes give exactly 3000 bytes and 3 packets on sa's TX and sb's RX.
    send_frames("sa", 3, 1000);

    run_result r = run_zn({"-s", "link", "show", "sa"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The peer lives in the other namespace: shown by index with the namespace id.
    EXPECT_NE(r.out.find(": sa@if" + std::to_string(sb_index) + ": "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" link-netnsid "), std::string::npos) << r.out;
    std::vector<std::string> tx = counters_after(r.out, "    TX: bytes");
    ASSERT_GE(tx.size(), 2u) << r.out;
    EXPECT_EQ(tx[0], sys("sa", "statistics/tx_bytes"));
    EXPECT_EQ(tx[1], sys("sa", "statistics/tx_packets"));
    EXPECT_EQ(tx[0], "3000");
    EXPECT_EQ(tx[1], "3");
    // A single -s prints no error breakdown; the doubled -s on the peer below does.
    EXPECT_EQ(r.out.find("RX errors:"), std::string::npos);

    run_result peer = other.zn({"-s", "-s", "link", "show", "sb"});
    ASSERT_EQ(peer.status, 0) << peer.err;
    std::vector<std::string> rx = counters_after(peer.out, "    RX: bytes");
    ASSERT_GE(rx.size(), 2u) << peer.out;
    EXPECT_EQ(rx[0], "3000");
    EXPECT_EQ(rx[1], "3");
    EXPECT_NE(peer.out.find("    RX errors: length   crc     frame   fifo    missed"),
              std::string::npos)
        << peer.out;
    EXPECT_NE(peer.out.find("    TX errors: aborted  fifo   window heartbeat transns"),
              std::string::npos)
        << peer.out;

    run_result h = run_zn({"-s", "-h", "link", "show", "sa"});
    tx = counters_after(h.out, "    TX: bytes");
    ASSERT_GE(tx.size(), 2u) << h.out;
    // Human-readable units divide by 1000 (3000 gives "3.00k"). With -iec they divide by 1024, so
    // 3000 / 1024 ≈ 2.93 gives "2.93ki".
    EXPECT_EQ(tx[0], "3.00k");
    EXPECT_EQ(tx[1], "3");
    run_result raw = run_zn({"-s", "-iec", "link", "show", "sa"});
    tx = counters_after(raw.out, "    TX: bytes");
    ASSERT_GE(tx.size(), 1u) << raw.out;
    EXPECT_EQ(tx[0], "3000"); // binary units only change human-readable counters
    run_result iec = run_zn({"-s", "-h", "-iec", "link", "show", "sa"});
    tx = counters_after(iec.out, "    TX: bytes");
    ASSERT_GE(tx.size(), 1u) << iec.out;
    EXPECT_EQ(tx[0], "2.93ki");

    run_result j = run_zn({"-json", "-s", "link", "show", "sa"});
    auto facts = json_to_facts(j.out);
    // The facts script prints objects with sorted keys and no spaces, so the TX object can be
    // matched as exact text.
    EXPECT_NE(facts["sa stats644"].find("\"tx\":{\"bytes\":" + sys("sa", "statistics/tx_bytes") +
                                        ",\"carrier_errors\":0,\"collisions\":0,\"dropped\":0,"
                                        "\"errors\":0,\"packets\":3}"),
              std::string::npos)
        << facts["sa stats644"];

    // The address listing puts the statistics after each link too.
    run_result a = run_zn({"-s", "address", "show", "dev", "sa"});
    ASSERT_EQ(a.status, 0) << a.err;
    tx = counters_after(a.out, "    TX: bytes");
    ASSERT_GE(tx.size(), 2u) << a.out;
    EXPECT_EQ(tx[1], "3");
}

TEST_F(LinkListKernel, NamedLinkRejectedBySelectorsLeavesNoRecord) {
    // mv0 is down and va is no bridge: the kernel answers for the name, the selectors say no.
    struct row {
        std::vector<std::string> args;
        std::string out;
    };
    // Each link named here exists but fails a selector. The run must still succeed with no error:
    // JSON prints an empty array, and the text forms print nothing.
    const std::vector<row> rows = {
        {{"-json", "link", "show", "dev", "mv0", "up"}, "[]\n"},
        {{"-json", "-brief", "link", "show", "dev", "mv0", "up"}, "[]\n"},
        {{"-json", "link", "show", "dev", "va", "type", "bridge"}, "[]\n"},
        {{"link", "show", "dev", "mv0", "up"}, ""},
        {{"-brief", "link", "show", "dev", "mv0", "up"}, ""},
    };
    for (const row &r : rows) {
        run_result res = run_zn(r.args);
        std::string what = ::testing::PrintToString(r.args);
        EXPECT_EQ(res.status, 0) << what;
        EXPECT_EQ(res.err, "") << what;
        EXPECT_EQ(res.out, r.out) << what;
    }
    // A selector that holds keeps the record.
    run_result port = run_zn({"-json", "link", "show", "dev", "va", "type", "bridge_slave"});
    ASSERT_EQ(port.status, 0) << port.err;
    auto facts = json_to_facts(port.out);
    EXPECT_EQ(facts["va ifindex"], sys("va", "ifindex")) << port.out;
}

TEST_F(LinkListKernel, PeerInAnotherNamespaceBehindALocalIndex) {
    // x1's peer moves away keeping its index, and a local bridge takes that index: the
    // peer must not be shown as the bridge, nor marked down by the bridge's state.
    ASSERT_EQ(add_veth("x0", "x1"), 0);
    // x0 keeps its index when it moves to the other namespace. br9 is then made locally with that
    // same index, so the index alone would point at the wrong device.
    std::string peer = sys("x0", "ifindex");
    other_netns other;
    ASSERT_GT(other.pid(), 0);
    run_result mv = run_zn({"link", "set", "x0", "netns", std::to_string(other.pid())});
    ASSERT_EQ(mv.status, 0) << mv.err;
    ASSERT_EQ(other.zn({"link", "show", "dev", "x0"}).out.substr(0, peer.size() + 4),
              peer + ": x0");
    run_result add = run_zn({"link", "add", "br9", "index", peer, "type", "bridge"});
    ASSERT_EQ(add.status, 0) << add.err;
    ASSERT_EQ(sys("br9", "ifindex"), peer);

    std::string name = "x1@if" + peer;
    for (const std::vector<std::string> &words :
         {std::vector<std::string>{"-brief", "link", "show"}, {"-brief", "link", "show", "x1"}}) {
        run_result br = run_zn(words);
        ASSERT_EQ(br.status, 0) << br.err;
        std::string line;
        for (const std::string &l : lines_of(br.out))
            if (l.starts_with("x1@"))
                line = l;
        // x1 was never brought up: its state is DOWN (padded to 14) and its only flags are
        // BROADCAST and MULTICAST, so nothing comes from br9's state.
        EXPECT_EQ(line, name + std::string(16 - name.size(), ' ') + " DOWN           " +
                            sys("x1", "address") + " <BROADCAST,MULTICAST> ")
            << br.out;
    }
    run_result j = run_zn({"-json", "-brief", "link", "show", "x1"});
    auto facts = json_to_facts(j.out);
    EXPECT_EQ(facts["x1 link"], "if" + peer) << j.out;
    EXPECT_EQ(facts["x1 flags"], "BROADCAST,MULTICAST") << j.out;

    // The full form names the peer by index and its namespace id.
    run_result full = run_zn({"link", "show", "x1"});
    EXPECT_TRUE(
        full.out.starts_with(sys("x1", "ifindex") + ": " + name + ": <BROADCAST,MULTICAST> "))
        << full.out;
    EXPECT_NE(full.out.find(" link-netnsid 0\n"), std::string::npos) << full.out;
}

TEST_F(LinkListKernel, BatchAddressLinesAfterALinkListing) {
    ASSERT_EQ(add_addr("va", "192.0.2.9", 24), 0);
    const std::string batch = "/mnt/run/link-then-address";
    {
        FILE *f = fopen(batch.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("link show dev vb\naddress show dev va\nlink show dev va\naddress help\n", f);
        fclose(f);
    }
    run_result r = run_zn({"-batch", batch});
    std::vector<std::string> l = lines_of(r.out);
    // vb's link line, va's address listing, va's link listing again.
    ASSERT_GE(l.size(), 4u) << r.out;
    // Three link heads are expected: vb from the first line, va heading the address listing, and
    // va again from the last link line.
    EXPECT_EQ(listed_names(r.out), (std::vector<std::string>{"vb", "va", "va"})) << r.out;
    std::string out = r.out;
    // The text between the second and third va heads is the address listing's output; the leading
    // newline skips a head at the very start.
    size_t second = out.find("\n" + sys("va", "ifindex") + ": va@vb:");
    size_t third = out.find("\n" + sys("va", "ifindex") + ": va@vb:", second + 1);
    ASSERT_NE(second, std::string::npos) << out;
    ASSERT_NE(third, std::string::npos) << out;
    std::string address_part = out.substr(second, third - second);
    EXPECT_NE(address_part.find("\n    inet 192.0.2.9/24 scope global va\n"), std::string::npos)
        << out;
    // The address listing shows no link mode and the link listing again does.
    EXPECT_EQ(address_part.find(" mode DEFAULT "), std::string::npos) << out;
    EXPECT_NE(out.substr(third).find(" mode DEFAULT "), std::string::npos) << out;
    // "help" on an address line gives the address usage, not the link one.
    EXPECT_TRUE(r.err.starts_with("Usage: zn address {add|change|replace} IFADDR dev IFNAME"))
        << r.err;
    // The batch ends with status 255 after the usage text of the address help line.
    EXPECT_EQ(r.status, 255);
}

TEST_F(LinkListKernel, ErrorsAsTheUserMeetsThem) {
    struct row {
        std::vector<std::string> args;
        std::string err;
        int status;
    };
    // Each row gives the exact stderr text and exit status of one mistake; stdout must stay empty
    // in every case.
    const std::vector<row> rows = {
        {{"link", "show", "dev", "nosuch"}, "Device \"nosuch\" does not exist.\n", 1},
        {{"link", "show", "nosuch"}, "Device \"nosuch\" does not exist.\n", 1},
        {{"-json", "link", "show", "nosuch"}, "Device \"nosuch\" does not exist.\n", 1},
        {{"link", "show", "dev"}, "Command line is not complete. Try option \"help\"\n", 255},
        // "if<N>" names an index without asking the kernel; the kernel then refuses.
        {{"link", "show", "if9999"}, "RTNETLINK answers: No such device\n", 1},
        {{"link", "show", "va", "vb"},
         "Error: either \"dev\" is duplicate, or \"vb\" is a garbage.\n",
         255},
        {{"link", "show", "master", "nosuch"},
         "Error: argument \"nosuch\" is wrong: Device does not exist\n\n",
         255},
        {{"link", "show", "vrf", "br0"},
         "Error: argument \"br0\" is wrong: Not a valid VRF name\n\n",
         255},
        {{"link", "show", "group", "nosuchgroup"},
         "Error: argument \"nosuchgroup\" is wrong: Invalid \"group\" value\n\n",
         255},
    };
    for (const row &r : rows) {
        run_result res = run_zn(r.args);
        std::string what = ::testing::PrintToString(r.args);
        EXPECT_EQ(res.err, r.err) << what;
        EXPECT_EQ(res.status, r.status) << what;
        EXPECT_EQ(res.out, "") << what;
    }
    // Even when the kernel refuses the index, the JSON form still prints a whole empty array.
    run_result j = run_zn({"-json", "link", "show", "if9999"});
    EXPECT_EQ(j.status, 1);
    EXPECT_EQ(j.out, "[]\n"); // the document stays whole
}

} // namespace
