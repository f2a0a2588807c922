// "l2tp": words, the tunnel and session printers, and pseudowires between two
// namespaces.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <linux/genetlink.h>
#include <linux/l2tp.h>
#include <string>

#include "genl/genl_objects.h"
#include "netlink/netlink.h"
#include "genl_support.h"
#include "output/json_print.h"
#include "support/capture.h"
#include "support/nlmsg.h"

using namespace genl_test;

namespace {

// Expected when a keyword is the last word on the line and has no value after it, such as "encap".
const char incomplete[] = "Command line is not complete. Try option \"help\"\n";

// A command line and the exact standard error it must give. Every case is expected to exit with
// 255 and print nothing on standard output.
struct word_case {
    std::vector<std::string> args;
    std::string err;
};

// Starts an l2tp message shaped like one from the kernel: netlink type l2tp_genl_family, then a
// generic header with the given command and version 1. The family number must be set before the
// call, because the builder reads it when it is made.
nl_builder l2tp_msg(uint8_t cmd) {
    nl_builder b((uint16_t)l2tp_genl_family);
    genlmsghdr g{};
    g.cmd = cmd;
    g.version = 1;
    b.payload(g);
    return b;
}

// Runs a printer on the built message, with null for the other arguments, and returns what it
// wrote to stdout. The return code comes out through rc because the call happens inside the
// capture's lambda, and stdout is flushed there so no buffered text escapes the capture.
std::string print_with(rtnl_filter_t printer, nl_builder &m, int *rc) {
    captured c = capture_output([&] {
        *rc = printer(nullptr, m.hdr(), nullptr);
        fflush(stdout);
    });
    return c.out;
}

// fd00:9::1 and fd00:9::2 as 16 raw bytes each, the same addresses that make_veth_link puts on the
// two ends.
const unsigned char v6_local[16] = {0xfd, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const unsigned char v6_remote[16] = {0xfd, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};

// A tunnel with ids 10 and 20, UDP ports 5000 and 6000, and no zero-checksum flags, which the
// printer shows as "UDP checksum: enabled". Tests append flags to it.
nl_builder v6_udp_tunnel() {
    return l2tp_msg(L2TP_CMD_TUNNEL_GET)
        .attr_u32(L2TP_ATTR_CONN_ID, 10)
        .attr_u32(L2TP_ATTR_PEER_CONN_ID, 20)
        .attr_u16(L2TP_ATTR_ENCAP_TYPE, L2TP_ENCAPTYPE_UDP)
        .attr(L2TP_ATTR_IP6_SADDR, v6_local, 16)
        .attr(L2TP_ATTR_IP6_DADDR, v6_remote, 16)
        .attr_u16(L2TP_ATTR_UDP_SPORT, 5000)
        .attr_u16(L2TP_ATTR_UDP_DPORT, 6000);
}

} // namespace

TEST(L2tpWords, RefusedBeforeAnythingIsSent) {
    // The usage text is taken from the tool itself instead of being spelled out here. The two
    // checks make sure it really is the usage before other cases compare against it, so an empty
    // or wrong text cannot make those cases pass.
    const std::string usage = run_zn({"l2tp", "help"}).err;
    ASSERT_EQ(usage.rfind("Usage: zn l2tp add tunnel\n", 0), 0u);
    ASSERT_NE(usage.find("       L2SPEC := { none | default }\n"), std::string::npos);
    // The cases cover unknown subcommands and keywords, and malformed values: a bad address, a
    // negative ID, port 65536, checksum option words, offset 256, and cookies of the wrong length
    // or with a non-hex digit. They also leave out each required tunnel and session argument in
    // turn while the earlier ones are given.
    const word_case cases[] = {
        {{"l2tp"}, usage},
        {{"l2tp", "add"}, usage},
        {{"l2tp", "frob"}, "Command \"frob\" is unknown, try \"zn l2tp help\".\n"},
        {{"l2tp", "add", "tunnel", "bogus"}, "Unknown command: bogus\n" + usage},
        {{"l2tp", "add", "tunnel", "help"}, usage},
        {{"l2tp", "add", "tunnel", "encap", "gre"}, "Unknown tunnel encapsulation \"gre\"\n"},
        {{"l2tp", "add", "tunnel", "encap"}, incomplete},
        {{"l2tp", "add", "session", "name", "a/b"},
         "Error: argument \"a/b\" is wrong: \"name\" not a valid ifname\n"},
        {{"l2tp", "add", "tunnel", "remote", "nope"},
         "Error: argument \"nope\" is wrong: invalid remote address\n\n"},
        {{"l2tp", "add", "tunnel", "local", "x"},
         "Error: argument \"x\" is wrong: invalid local address\n\n"},
        {{"l2tp", "add", "tunnel", "tid", "-1"}, "Error: argument \"-1\" is wrong: invalid ID\n\n"},
        {{"l2tp", "add", "tunnel", "udp_sport", "65536"},
         "Error: argument \"65536\" is wrong: invalid port\n\n"},
        {{"l2tp", "add", "tunnel", "udp_csum", "yes"},
         "Error: argument \"yes\" is wrong: invalid option for udp_csum\n\n"},
        {{"l2tp", "add", "tunnel", "udp6_csum_rx", "1"},
         "Error: argument \"1\" is wrong: invalid option for udp6_csum_rx\n\n"},
        {{"l2tp", "add", "session", "offset", "256"},
         "Error: argument \"256\" is wrong: invalid offset\n\n"},
        {{"l2tp", "add", "session", "cookie", "010203"},
         "Error: argument \"010203\" is wrong: cookie must be either 8 or 16 hex digits\n\n"},
        {{"l2tp", "add", "session", "peer_cookie", "0102030g"},
         "Error: argument \"0102030g\" is wrong: cookie must be a hex string\n\n"},
        {{"l2tp", "add", "session", "l2spec_type", "other"},
         "Unknown layer2specific header type \"other\"\n"},
        {{"l2tp", "add", "session", "seq", "all"}, "Unknown seq value \"all\"\n"},
        {{"l2tp", "add", "tid", "1"}, "Error: argument \"tunnel or session\" is required\n"},
        {{"l2tp", "add", "tunnel", "peer_tunnel_id", "1"},
         "Error: argument \"tunnel_id\" is required\n"},
        {{"l2tp", "add", "session", "tid", "1", "sid", "2"},
         "Error: argument \"peer_session_id\" is required\n"},
        {{"l2tp", "add", "session", "tid", "1", "psid", "2"},
         "Error: argument \"session_id\" is required\n"},
        {{"l2tp", "add", "tunnel", "tid", "1"}, "Error: argument \"peer_tunnel_id\" is required\n"},
        {{"l2tp", "add", "tunnel", "tid", "1", "ptid", "2", "remote", "10.0.0.2"},
         "Error: argument \"local\" is required\n"},
        {{"l2tp", "add", "tunnel", "tid", "1", "ptid", "2", "local", "10.0.0.1"},
         "Error: argument \"remote\" is required\n"},
        {{"l2tp", "add", "tunnel", "tid", "1", "ptid", "2", "local", "10.0.0.1", "remote",
          "10.0.0.2", "udp_dport", "5"},
         "Error: argument \"udp_sport\" is required\n"},
        {{"l2tp", "add", "tunnel", "tid", "1", "ptid", "2", "local", "10.0.0.1", "remote",
          "10.0.0.2", "udp_sport", "5"},
         "Error: argument \"udp_dport\" is required\n"},
        {{"l2tp", "del", "tid", "1"}, "Error: argument \"tunnel or session\" is required\n"},
        {{"l2tp", "del", "tunnel"}, "Error: argument \"tunnel_id\" is required\n"},
        {{"l2tp", "del", "session", "tid", "1"}, "Error: argument \"session_id\" is required\n"},
        {{"l2tp", "show"}, usage},
        {{"l2tp", "show", "tid", "1"}, "Error: argument \"tunnel or session\" is required\n"},
    };
    // Each case runs as a separate zn process, and the joined words identify the case in a
    // failure.
    for (const word_case &c : cases) {
        run_result r = run_zn(c.args);
        EXPECT_EQ(r.status, 255) << join_args(c.args);
        EXPECT_EQ(r.err, c.err) << join_args(c.args);
        EXPECT_EQ(r.out, "") << join_args(c.args);
    }
}

TEST(L2tpPrinter, SessionWithCookiesSequencingAndName) {
    // The family is set so the printers accept messages built by l2tp_msg. rc starts at -5 so that
    // a 0 afterwards can only have come from the printer.
    l2tp_genl_family = 0x40;
    int rc = -5;
    const unsigned char cookie[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A full session: ids in both directions, an interface name with its terminator, offset 3, an
    // 8-byte cookie, the last 4 of those bytes as a 4-byte peer cookie, and both sequencing flags.
    nl_builder m = l2tp_msg(L2TP_CMD_SESSION_GET)
                       .attr_u32(L2TP_ATTR_CONN_ID, 10)
                       .attr_u32(L2TP_ATTR_PEER_CONN_ID, 20)
                       .attr_u32(L2TP_ATTR_SESSION_ID, 1)
                       .attr_u32(L2TP_ATTR_PEER_SESSION_ID, 2)
                       .attr_strz(L2TP_ATTR_IFNAME, "l2tpeth0")
                       .attr_u16(L2TP_ATTR_OFFSET, 3)
                       .attr(L2TP_ATTR_COOKIE, cookie, 8)
                       .attr(L2TP_ATTR_PEER_COOKIE, cookie + 4, 4)
                       .attr_u8(L2TP_ATTR_RECV_SEQ, 1)
                       .attr_u8(L2TP_ATTR_SEND_SEQ, 1);
    // Peer offset has no attribute and prints as 0. Cookies print as lowercase hex of their bytes,
    // so the peer cookie shows as 05060708.
    EXPECT_EQ(print_with(l2tp_print_session_msg, m, &rc),
              "Session 1 in tunnel 10\n"
              "  Peer session 2, tunnel 20\n"
              "  interface name: l2tpeth0\n"
              "  offset 3, peer offset 0\n"
              "  cookie 0102030405060708  peer cookie 05060708\n"
              "  sequence numbering: send recv\n");
    EXPECT_EQ(rc, 0);

    // A cookie attribute longer than its 8 bytes is cut to them; a name without its
    // terminator stays inside the attribute; short values are passed over.
    const unsigned char long_cookie[12] = {0xa, 0xb, 0xc, 0xd, 0xe, 0xf, 0x10, 0x11, 0x12};
    // SESSION_ID given as a 16-bit value is too short and prints as 0, and the absent peer ids
    // print as 0 as well. The 12-byte cookie holds nine set bytes, of which the first eight are
    // shown, and "abc" has no terminator. With no peer cookie, the receive timeout is printed on
    // the cookie line.
    m = l2tp_msg(L2TP_CMD_SESSION_GET)
            .attr_u32(L2TP_ATTR_CONN_ID, 10)
            .attr_u16(L2TP_ATTR_SESSION_ID, 7)
            .attr(L2TP_ATTR_COOKIE, long_cookie, 12)
            .attr_str(L2TP_ATTR_IFNAME, "abc")
            .attr_u64(L2TP_ATTR_RECV_TIMEOUT, 250)
            .attr_u8(L2TP_ATTR_SEND_SEQ, 1);
    EXPECT_EQ(print_with(l2tp_print_session_msg, m, &rc),
              "Session 0 in tunnel 10\n"
              "  Peer session 0, tunnel 0\n"
              "  interface name: abc\n"
              "  offset 0, peer offset 0\n"
              "  cookie 0a0b0c0d0e0f1011  reorder timeout: 250\n"
              "  sequence numbering: send\n");

    // An error message ends the dump; a message without its headers stops it.
    nl_builder err(NLMSG_ERROR);
    // Nothing is printed for the error message, and the return code is not 0. A message of the
    // l2tp type that holds only a netlink header gives -1 from the tunnel printer.
    EXPECT_EQ(print_with(l2tp_print_session_msg, err, &rc), "");
    EXPECT_EQ(rc, -74);
    nl_builder shortm((uint16_t)l2tp_genl_family);
    EXPECT_EQ(print_with(l2tp_print_tunnel_msg, shortm, &rc), "");
    EXPECT_EQ(rc, -1);
}

TEST(L2tpPrinter, TunnelChecksumsByFamily) {
    // Same family setting as in the session test.
    l2tp_genl_family = 0x40;
    int rc = -5;
    nl_builder m = v6_udp_tunnel();
    EXPECT_EQ(print_with(l2tp_print_tunnel_msg, m, &rc), "Tunnel 10, encap UDP\n"
                                                         "  From fd00:9::1 to fd00:9::2\n"
                                                         "  Peer tunnel 20\n"
                                                         "  UDP source / dest ports: 5000/6000\n"
                                                         "  UDP checksum: enabled\n");
    // The zero-checksum flags are empty attributes whose presence is the value. Zero checksum on
    // receive alone leaves "tx", on transmit alone leaves "rx", and both together give "disabled":
    // the printer names the directions that are still checksummed.
    m = v6_udp_tunnel().attr(L2TP_ATTR_UDP_ZERO_CSUM6_RX);
    EXPECT_NE(print_with(l2tp_print_tunnel_msg, m, &rc).find("  UDP checksum: tx\n"),
              std::string::npos);
    m = v6_udp_tunnel().attr(L2TP_ATTR_UDP_ZERO_CSUM6_TX);
    EXPECT_NE(print_with(l2tp_print_tunnel_msg, m, &rc).find("  UDP checksum: rx\n"),
              std::string::npos);
    m = v6_udp_tunnel().attr(L2TP_ATTR_UDP_ZERO_CSUM6_TX).attr(L2TP_ATTR_UDP_ZERO_CSUM6_RX);
    EXPECT_NE(print_with(l2tp_print_tunnel_msg, m, &rc).find("  UDP checksum: disabled\n"),
              std::string::npos);

    const uint32_t a = htonl(0x0a090001), b = htonl(0x0a090002);
    m = l2tp_msg(L2TP_CMD_TUNNEL_GET)
            .attr_u32(L2TP_ATTR_CONN_ID, 1)
            .attr_u32(L2TP_ATTR_PEER_CONN_ID, 2)
            .attr_u16(L2TP_ATTR_ENCAP_TYPE, L2TP_ENCAPTYPE_IP)
            .attr(L2TP_ATTR_IP_SADDR, &a, 4)
            .attr(L2TP_ATTR_IP_DADDR, &b, 3);
    // IP encapsulation has no ports, so no UDP lines follow.
    EXPECT_EQ(print_with(l2tp_print_tunnel_msg, m, &rc), "Tunnel 1, encap IP\n"
                                                         "  From 10.9.0.1 to \n"
                                                         "  Peer tunnel 2\n");
    m = l2tp_msg(L2TP_CMD_TUNNEL_GET).attr_u16(L2TP_ATTR_ENCAP_TYPE, 7);
    EXPECT_EQ(print_with(l2tp_print_tunnel_msg, m, &rc).substr(0, 19), "Tunnel 0, encap ??\n");

    // JSON: one object per tunnel, numbers as numbers.
    m = v6_udp_tunnel();
    // One tunnel printed inside the JSON array. Ids and ports come back as python ints, and
    // addresses and words as strings.
    captured out = capture_output([&] {
        new_json_obj(1);
        l2tp_print_tunnel_msg(nullptr, m.hdr(), nullptr);
        delete_json_obj();
    });
    run_result r = json_eval(out.out, "d");
    EXPECT_EQ(r.out, "[{'tunnel_id': 10, 'encap': 'UDP', 'local': 'fd00:9::1', 'remote': "
                     "'fd00:9::2', 'peer_tunnel_id': 20, 'udp_sport': 5000, 'udp_dport': "
                     "6000, 'udp_checksum': 'enabled'}]\n")
        << r.err << out.out;
}

// The kernel may unregister a session's device after the request returns: wait a
// bounded time for it to go.
bool device_gone(const std::string &name) {
    // Polls /sys up to 200 times, 10 ms apart, so about 2 seconds. An empty read of the device's
    // ifindex counts as gone.
    for (int i = 0; i < 200; i++) {
        if (read_sys("/sys/class/net/" + name + "/ifindex").empty())
            return true;
        usleep(10000);
    }
    return false;
}

class L2tpKernel : public KernelTest {
protected:
    // Unlike fou and ila, no modules are loaded here; the test is skipped when the kernel lacks
    // the family. Each test gets a fresh peer namespace and the veth pair from make_veth_link,
    // whose 10.9.0.x addresses the tunnels use.
    void SetUp() override {
        KernelTest::SetUp();
        if (IsSkipped())
            return;
        SKIP_UNLESS_GENL_FAMILY("l2tp");
        peer = std::make_unique<other_netns>();
        ASSERT_GE(peer->fd(), 0);
        make_veth_link(*peer);
    }

    // The same tunnel and session from both ends, then traffic across the pseudowire.
    void pseudowire(const std::vector<std::string> &encap, const char *local, const char *remote) {
        // The two ends mirror each other: here the tunnel is 10 with peer 20, there it is 20 with
        // peer 10, and local and remote are swapped.
        std::vector<std::string> here = {
            "l2tp", "add",   "tunnel", "tunnel_id", "10",  "peer_tunnel_id",
            "20",   "local", local,    "remote",    remote};
        std::vector<std::string> there = {
            "l2tp", "add",   "tunnel", "tunnel_id", "20", "peer_tunnel_id",
            "10",   "local", remote,   "remote",    local};
        here.insert(here.end(), encap.begin(), encap.end());
        there.insert(there.end(), encap.begin(), encap.end());
        // UDP tunnels need both ports. Using 5000 as source and destination on both ends makes
        // each end's destination port the other end's source port.
        if (encap.size() == 2 && encap[1] == "udp") {
            for (auto *v : {&here, &there}) {
                v->insert(v->end(), {"udp_sport", "5000", "udp_dport", "5000"});
            }
        }
        EXPECT_EQ(zn_ok(here), "");
        run_result r = peer->zn(there);
        ASSERT_EQ(r.status, 0) << r.err;
        // The sessions are crossed the same way: ids 1 and 2 are swapped, and each end's peer
        // cookie is the other end's cookie. Both interfaces can be named pw0 because they live in
        // different namespaces.
        EXPECT_EQ(zn_ok({"l2tp", "add", "session", "name", "pw0", "tunnel_id", "10", "session_id",
                         "1", "peer_session_id", "2", "cookie", "0102030405060708", "peer_cookie",
                         "a1a2a3a4", "seq", "both"}),
                  "");
        r = peer->zn({"l2tp", "add", "session", "name", "pw0", "tunnel_id", "20", "session_id", "2",
                      "peer_session_id", "1", "cookie", "a1a2a3a4", "peer_cookie",
                      "0102030405060708", "seq", "both"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The session's pseudowire interface must exist in /sys right after the add.
        EXPECT_NE(read_sys("/sys/class/net/pw0/ifindex"), "");

        zn_ok({"address", "add", "10.20.0.1/24", "dev", "pw0"});
        zn_ok({"link", "set", "pw0", "up"});
        for (const auto &args : std::vector<std::vector<std::string>>{
                 {"address", "add", "10.20.0.2/24", "dev", "pw0"}, {"link", "set", "pw0", "up"}}) {
            r = peer->zn(args);
            EXPECT_EQ(r.status, 0) << r.err;
        }
        EXPECT_EQ(udp_exchange(*peer, AF_INET, "10.20.0.2", 7000), "");
    }
    // Owns the peer namespace for the fixture's lifetime.
    std::unique_ptr<other_netns> peer;
};

TEST_F(L2tpKernel, TunnelAndSessionOverUdpListedAndDeleted) {
    pseudowire({"encap", "udp"}, "10.9.0.1", "10.9.0.2");
    EXPECT_EQ(zn_ok({"l2tp", "show", "tunnel"}), "Tunnel 10, encap UDP\n"
                                                 "  From 10.9.0.1 to 10.9.0.2\n"
                                                 "  Peer tunnel 20\n"
                                                 "  UDP source / dest ports: 5000/5000\n"
                                                 "  UDP checksum: disabled\n");
    // Sequencing "both" in the add shows as "send recv". The listing with tid 11 below checks that
    // the tunnel filter leaves out sessions of other tunnels.
    EXPECT_EQ(zn_ok({"l2tp", "show", "session", "tid", "10"}),
              "Session 1 in tunnel 10\n"
              "  Peer session 2, tunnel 20\n"
              "  interface name: pw0\n"
              "  offset 0, peer offset 0\n"
              "  cookie 0102030405060708  peer cookie a1a2a3a4\n"
              "  sequence numbering: send recv\n");
    // In JSON, sequence_numbering is a list of the enabled directions.
    run_result r =
        json_eval(zn_ok({"-j", "l2tp", "show", "session"}),
                  "[(o['session_id'], o['interface'], o['sequence_numbering']) for o in d]");
    EXPECT_EQ(r.out, "[(1, 'pw0', ['send', 'recv'])]\n") << r.err;
    EXPECT_EQ(zn_ok({"l2tp", "show", "session", "tid", "11"}), "");

    // The session alone, then the tunnel.
    EXPECT_EQ(zn_ok({"l2tp", "del", "session", "tunnel_id", "10", "session_id", "1"}), "");
    // The device may disappear some time after the reply, so device_gone waits for it instead of
    // checking once.
    EXPECT_TRUE(device_gone("pw0"));
    EXPECT_EQ(zn_ok({"l2tp", "show", "session"}), "");
    EXPECT_NE(zn_ok({"l2tp", "show", "tunnel"}), "");
    EXPECT_EQ(zn_ok({"l2tp", "del", "tunnel", "tunnel_id", "10"}), "");
    EXPECT_EQ(zn_ok({"l2tp", "show", "tunnel"}), "");
    // Deleting the tunnel a second time is refused by the kernel: zn exits with 2 and passes on
    // the kernel's answer.
    r = run_zn({"l2tp", "del", "tunnel", "tunnel_id", "10"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("RTNETLINK answers: ", 0), 0u) << r.err;
}

TEST_F(L2tpKernel, TunnelAndSessionOverIpListedAndDeletedTogether) {
    // With IP encapsulation pseudowire adds no ports, since it adds them only for udp.
    pseudowire({"encap", "ip"}, "10.9.0.1", "10.9.0.2");
    EXPECT_EQ(zn_ok({"l2tp", "show", "tunnel", "tunnel_id", "10"}), "Tunnel 10, encap IP\n"
                                                                    "  From 10.9.0.1 to 10.9.0.2\n"
                                                                    "  Peer tunnel 20\n");
    // Deleting the tunnel takes its session and interface with it.
    EXPECT_EQ(zn_ok({"l2tp", "del", "tunnel", "tunnel_id", "10"}), "");
    EXPECT_EQ(zn_ok({"l2tp", "show", "session"}), "");
    EXPECT_TRUE(device_gone("pw0"));
}
