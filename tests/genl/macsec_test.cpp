// "macsec": words, the link kind's options and details, the channel listing's printer,
// and MACsec links on a veth pair.
#include <arpa/inet.h>
#include <endian.h>
#include <gtest/gtest.h>
#include <linux/genetlink.h>
#include <linux/if_link.h>
#include <linux/if_macsec.h>
#include <string>

#include "front/front.h"
#include "genl/genl_objects.h"
#include "genl_support.h"
#include "link/kinds_support.h"
#include "link/link_kind.h"
#include "netlink/attr.h"
#include "output/json_print.h"
#include "support/nlmsg.h"

using namespace genl_test;
using linkcfg_test::attrs_in;
using linkcfg_test::find;
using linkcfg_test::request;
using linkcfg_test::value;
using linkcfg_test::words;

namespace {

// Message for a command whose words run out where a value is still needed, such as "sa" with no
// number after it or "encrypt" with no value.
const char incomplete[] = "Command line is not complete. Try option \"help\"\n";

// One command-line case: the words after the program name, the exit status expected, and the whole
// stderr text expected.
struct word_case {
    std::vector<std::string> args;
    int status;
    std::string err;
};

// Key of 32 hex digits, that is 16 bytes, used wherever a command needs a valid key after the key
// id.
const std::string key32 = "0102030405060708090a0b0c0d0e0f10";

} // namespace

TEST(MacsecWords, RefusedBeforeAnythingIsSent) {
    const std::string usage = run_zn({"macsec", "help"}).err;
    // rfind with position 0 only matches at the start, so this asserts that the help text begins
    // with the usage line.
    ASSERT_EQ(usage.rfind("Usage: zn macsec add DEV tx sa { 0..3 } [ OPTS ] key ID KEY\n", 0), 0u);
    ASSERT_NE(usage.find("       SCI  := { sci <u64> | port { 1..2^16-1 } address <lladdr> }\n"),
              std::string::npos);
    // Status 255 marks words refused while parsing. Status 1 marks a check made after parsing: an
    // unknown device, a missing key, a zero packet number, or a key change on "set". The existing
    // device "lo" is used so that only the words decide the outcome.
    const word_case cases[] = {
        {{"macsec"}, 255, usage},
        {{"macsec", "frob"}, 255, "Command \"frob\" is unknown, try \"zn macsec help\".\n"},
        {{"macsec", "add", "nodev0", "tx", "sa", "0"}, 1, "Device \"nodev0\" does not exist.\n"},
        {{"macsec", "show", "nodev0"}, 1, "Device \"nodev0\" does not exist.\n"},
        {{"macsec", "show", "lo", "extra"}, 255, usage},
        {{"macsec", "add", "lo"}, 255, usage},
        {{"macsec", "add", "lo", "tx"}, 255, usage},
        {{"macsec", "add", "lo", "tx", "sa"}, 255, incomplete},
        {{"macsec", "add", "lo", "tx", "sa", "4"},
         255,
         "Error: argument \"4\" is wrong: expected an { 0..3 }\n"},
        {{"macsec", "add", "lo", "tx", "sa", "0", "pn", "1"}, 1, "cannot create SA without key\n"},
        {{"macsec", "add", "lo", "tx", "sa", "0", "key", "01", key32},
         1,
         "must specify a packet number != 0\n"},
        {{"macsec", "set", "lo", "tx", "sa", "0", "key", "01", key32},
         1,
         "cannot change key on SA\n"},
        {{"macsec", "add", "lo", "tx", "sa", "0", "pn", "0"},
         255,
         "Error: argument \"0\" is wrong: expected pn != 0\n"},
        {{"macsec", "add", "lo", "tx", "sa", "0", "pn", "x"},
         255,
         "Error: argument \"x\" is wrong: expected pn\n"},
        {{"macsec", "add", "lo", "tx", "sa", "0", "pn", "1", "pn", "2"},
         255,
         "Error: either \"pn\" is duplicate, or \"pn\" is a garbage.\n"},
        {{"macsec", "add", "lo", "tx", "sa", "0", "on", "off"},
         255,
         "Error: either \"on/off\" is duplicate, or \"off\" is a garbage.\n"},
        {{"macsec", "add", "lo", "tx", "sa", "0", "key", "zz", key32},
         255,
         "Error: argument \"zz\" is wrong: expected key id\n"},
        {{"macsec", "add", "lo", "tx", "sa", "0", "key", "01", "xyz"},
         255,
         "Error: argument \"xyz\" is wrong: expected key\n"},
        {{"macsec", "add", "lo", "tx", "sa", "0", "bogus"},
         255,
         "macsec: unknown command \"bogus\"?\n" + usage},
        {{"macsec", "add", "lo", "rx"}, 255, "expected sci\n" + usage},
        {{"macsec", "del", "lo", "rx", "port", "1"}, 255, "expected sci\n" + usage},
        {{"macsec", "add", "lo", "rx", "port", "0"},
         255,
         "Error: argument \"0\" is wrong: expected port != 0\n"},
        {{"macsec", "add", "lo", "rx", "port", "1", "sci", "1"},
         255,
         "Error: argument \"sci\" is wrong: expected address\n"},
        {{"macsec", "add", "lo", "rx", "address", "02:00:00:00:00:01", "sci", "1"},
         255,
         "Error: argument \"sci\" is wrong: expected port\n"},
        {{"macsec", "add", "lo", "rx", "address", "02:00:00:00:01"},
         255,
         "Error: argument \"02:00:00:00:01\" is wrong: expected lladdr\n"},
        {{"macsec", "add", "lo", "rx", "sci", "xyz"},
         255,
         "Error: argument \"xyz\" is wrong: expected sci\n"},
        {{"macsec", "add", "lo", "rx", "foo"},
         255,
         "Error: argument \"foo\" is wrong: expected sci, port, or address\n"},
        {{"macsec", "add", "lo", "rx", "sci", "1", "on", "on"},
         255,
         "Error: either \"on/off\" is duplicate, or \"on\" is a garbage.\n"},
        {{"macsec", "add", "lo", "rx", "sci", "1", "maybe"},
         255,
         "macsec: unknown command \"maybe\"?\n" + usage},
        {{"macsec", "add", "lo", "rx", "sci", "1", "sa", "1", "pn", "1"},
         1,
         "cannot create SA without key\n"},
        {{"macsec", "add", "lo", "bx"}, 255, usage},
    };
    // Every case must leave stdout empty, so a refused command prints nothing there before it
    // fails.
    for (const word_case &c : cases) {
        run_result r = run_zn(c.args);
        EXPECT_EQ(r.status, c.status) << join_args(c.args);
        EXPECT_EQ(r.err, c.err) << join_args(c.args);
        EXPECT_EQ(r.out, "") << join_args(c.args);
    }
}

namespace {

// Runs the kind's parser over the words; the request holds what it added.
int parse_kind(request &q, std::initializer_list<const char *> w, std::string *err = nullptr) {
    // A null result fails the test but does not stop it here, so the call below would then
    // dereference null.
    link_util *lu = get_link_kind("macsec");
    EXPECT_NE(lu, nullptr);
    words ws(w);
    int rc = 0;
    // Output is captured so that the parser's error text can be returned through err; parse_opt
    // writes its attributes into the request's message.
    captured c = capture_output([&] { rc = lu->parse_opt(lu, ws.argc(), ws.argv(), q.n()); });
    if (err)
        *err = c.err;
    return rc;
}

} // namespace

// Each option word must become its IFLA_MACSEC attribute with the value the kernel expects. The
// checks cover defaults, prefixes and byte order.
TEST(MacsecKind, OptionsBecomeAttributes) {
    request q;
    ASSERT_EQ(parse_kind(q, {"address",    "02:00:00:00:00:01",
                             "port",       "1",
                             "cipher",     "default",
                             "icvlen",     "16",
                             "encrypt",    "o",
                             "send_sci",   "on",
                             "protect",    "on",
                             "replay",     "on",
                             "window",     "0",
                             "validate",   "s",
                             "encodingsa", "3"}),
              0);
    auto a = attrs_in(q);
    // With address 02:00:00:00:00:01 and port 1, the SCI is the six address bytes followed by the
    // port in network order: 02 00 00 00 00 01 00 01.
    const uint8_t sci[8] = {2, 0, 0, 0, 0, 1, 0, 1};
    ASSERT_NE(find(a, IFLA_MACSEC_SCI), nullptr);
    EXPECT_EQ(linkcfg_test::bytes(find(a, IFLA_MACSEC_SCI)), std::string((const char *)sci, 8));
    // When an address is given, the port is folded into the SCI and no separate port attribute is
    // sent.
    EXPECT_EQ(find(a, IFLA_MACSEC_PORT), nullptr);
    EXPECT_EQ(value<uint64_t>(find(a, IFLA_MACSEC_CIPHER_SUITE)), MACSEC_DEFAULT_CIPHER_ID);
    EXPECT_EQ(value<uint8_t>(find(a, IFLA_MACSEC_ICV_LEN)), 16);
    // A single "o" is a prefix of "off", tested first.
    EXPECT_EQ(value<uint8_t>(find(a, IFLA_MACSEC_ENCRYPT)), 0);
    EXPECT_EQ(value<uint8_t>(find(a, IFLA_MACSEC_INC_SCI)), 1);
    EXPECT_EQ(value<uint8_t>(find(a, IFLA_MACSEC_PROTECT)), 1);
    EXPECT_EQ(value<uint8_t>(find(a, IFLA_MACSEC_REPLAY_PROTECT)), 1);
    // A window of 0 is accepted together with "replay on".
    EXPECT_EQ(value<uint32_t>(find(a, IFLA_MACSEC_WINDOW)), 0u);
    EXPECT_EQ(value<uint8_t>(find(a, IFLA_MACSEC_VALIDATION)), MACSEC_VALIDATE_STRICT);
    EXPECT_EQ(value<uint8_t>(find(a, IFLA_MACSEC_ENCODING_SA)), 3);

    // A port alone; "replay off" without a window sends the widest one.
    request p;
    ASSERT_EQ(parse_kind(p, {"port", "11", "replay", "off"}), 0);
    a = attrs_in(p);
    // With no address, the port is sent on its own in network byte order, so 11 is compared as
    // htons(11).
    EXPECT_EQ(value<uint16_t>(find(a, IFLA_MACSEC_PORT)), htons(11));
    EXPECT_EQ(find(a, IFLA_MACSEC_SCI), nullptr);
    EXPECT_EQ(value<uint32_t>(find(a, IFLA_MACSEC_WINDOW)), 0xffffffffu);
    EXPECT_EQ(value<uint8_t>(find(a, IFLA_MACSEC_REPLAY_PROTECT)), 0);

    request s;
    ASSERT_EQ(parse_kind(s, {"sci", "0a0b0c0d0e0f0001"}), 0);
    // The SCI attribute is stored big-endian, so be64toh recovers the hex value written on the
    // command line.
    EXPECT_EQ(be64toh(value<uint64_t>(find(attrs_in(s), IFLA_MACSEC_SCI))), 0x0a0b0c0d0e0f0001ull);
    request none;
    // With no words the parser succeeds and adds no attributes at all.
    ASSERT_EQ(parse_kind(none, {}), 0);
    EXPECT_EQ(none.attrs_len(), 0);
}

TEST(MacsecKind, RefusedOptions) {
    struct refusal {
        std::initializer_list<const char *> words;
        std::string err;
    };
    // Each pair from send_sci, end_station and scb is refused. A window without replay is refused,
    // and so is replay without a window. Unknown words for encrypt and validate are refused too.
    // In each case parse_kind returns -1 instead of ending the process.
    const refusal cases[] = {
        {{"send_sci", "on", "scb", "on"}, "invalid combination of send_sci/end_station/scb\n"},
        {{"end_station", "on", "scb", "on"}, "invalid combination of send_sci/end_station/scb\n"},
        {{"send_sci", "on", "end_station", "on"},
         "invalid combination of send_sci/end_station/scb\n"},
        {{"window", "5"},
         "replay window set, but replay protection not enabled. did you mean "
         "'replay on window 5'?\n"},
        {{"replay", "on"},
         "replay protection enabled, but no window set. did you mean 'replay "
         "on window VALUE'?\n"},
        {{"encrypt", "yes"},
         "Error: argument of \"encrypt\" must be one of \"off\", \"on\", not \"yes\"\n"},
        {{"validate", "always"},
         "Error: argument of \"validate\" must be one of \"disabled\", "
         "\"check\", \"strict\", not \"always\"\n"},
    };
    for (const refusal &c : cases) {
        request q;
        std::string err;
        EXPECT_EQ(parse_kind(q, c.words, &err), -1) << c.err;
        EXPECT_EQ(err, c.err);
    }
    std::string err;
    request q;
    EXPECT_EQ(parse_kind(q, {"frob"}, &err), -1);
    // An unknown word prints an error line followed by the kind's usage, so only the start of
    // stderr is compared.
    EXPECT_EQ(err.rfind("macsec: unknown command \"frob\"?\nUsage: ... macsec [ [ address "
                        "<lladdr> ] port { 1..2^16-1 } | sci <u64> ]\n",
                        0),
              0u)
        << err;

    // Errors that end the process, as a user meets them.
    const word_case exits[] = {
        {{"icvlen", "7"},
         255,
         "Error: argument \"7\" is wrong: ICV length must be in the range {8..16}\n"},
        {{"icvlen", "0x10"}, 255, "Error: argument \"0x10\" is wrong: expected ICV length\n"},
        {{"icvlen", "8", "icvlen", "9"},
         255,
         "Error: duplicate \"icvlen\": \"9\" is the second value.\n"},
        {{"cipher", "gcm-aes-256"},
         255,
         "Error: argument \"gcm-aes-256\" is wrong: expected: default or gcm-aes-128\n"},
        {{"cipher", "default", "cipher", "default"},
         255,
         "Error: duplicate \"cipher\": \"default\" is the second value.\n"},
        {{"encodingsa", "4"}, 255, "Error: argument \"4\" is wrong: expected an { 0..3 }\n"},
        {{"encodingsa", "1", "encodingsa", "2"},
         255,
         "Error: either \"encodingsa\" is duplicate, or \"2\" is a garbage.\n"},
        {{"window", "x"}, 255, "Error: argument \"x\" is wrong: expected replay window size\n"},
        {{"encrypt"}, 255, incomplete},
    };
    // These words are appended to a full "link add ... type macsec" command on lo and run as a
    // whole, because these errors end with exit status 255.
    for (const word_case &c : exits) {
        std::vector<std::string> args = {"link", "add", "link", "lo",
                                         "name", "ms0", "type", "macsec"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = run_zn(args);
        EXPECT_EQ(r.status, c.status) << join_args(args);
        EXPECT_EQ(r.err, c.err) << join_args(args);
    }
}

// The kind's printer must turn a full attribute set into text and JSON, and it must leave out
// attributes whose payload is too short.
TEST(MacsecKind, Details) {
    link_util *lu = get_link_kind("macsec");
    ASSERT_NE(lu, nullptr);
    rta_area area;
    // The SCI is built big-endian like the kernel's, and it prints as the 16 hex digits
    // 0200000000010001.
    const uint64_t sci = htobe64(0x0200000000010001ull), suite = MACSEC_DEFAULT_CIPHER_ID;
    // validate 1 prints as "check" here; the dump test below shows that 2 prints as "strict".
    const uint8_t icv = 16, on = 1, off = 0, enc_sa = 2, validate = 1;
    const uint32_t window = 64;
    area.attr(IFLA_MACSEC_SCI, &sci, 8)
        .attr(IFLA_MACSEC_PROTECT, &on, 1)
        .attr(IFLA_MACSEC_CIPHER_SUITE, &suite, 8)
        .attr(IFLA_MACSEC_ICV_LEN, &icv, 1)
        .attr(IFLA_MACSEC_ENCODING_SA, &enc_sa, 1)
        .attr(IFLA_MACSEC_VALIDATION, &validate, 1)
        .attr(IFLA_MACSEC_ENCRYPT, &on, 1)
        .attr(IFLA_MACSEC_INC_SCI, &off, 1)
        .attr(IFLA_MACSEC_ES, &off, 1)
        .attr(IFLA_MACSEC_SCB, &off, 1)
        .attr(IFLA_MACSEC_REPLAY_PROTECT, &on, 1)
        .attr(IFLA_MACSEC_WINDOW, &window, 4);
    // The table is indexed by attribute type, so it needs data_max + 1 slots.
    std::vector<rtattr *> tb(lu->data_max + 1);
    parse_rtattr(tb.data(), lu->data_max, area.first(), area.len());
    // print_opt runs inside a fresh JSON context and a top-level object, so the same call gives
    // plain text when as_json is false and an object when it is true.
    auto render = [&](bool as_json) {
        return capture_output([&] {
                   new_json_obj(as_json);
                   open_json_object(nullptr);
                   lu->print_opt(lu, stdout, tb.data());
                   close_json_object();
                   delete_json_obj();
               })
            .out;
    };
    EXPECT_EQ(render(false), "sci 0200000000010001 protect on cipher GCM-AES-128 icvlen 16 "
                             "encodingsa 2 validate check encrypt on send_sci off end_station off "
                             "scb off replay on window 64 ");
    // json_eval parses the text, binds it to d and prints the expression's value. The expected
    // strings are therefore in Python's repr form, with True, False and single quotes.
    run_result r = json_eval(render(true), "d");
    EXPECT_EQ(r.out, "[{'sci': '0200000000010001', 'protect': True, 'cipher_suite': "
                     "'GCM-AES-128', 'icv_len': 16, 'encoding_sa': 2, 'validation': 'check', "
                     "'encrypt': True, 'inc_sci': False, 'es': False, 'scb': False, "
                     "'replay_protect': True, 'window': 64}]\n")
        << r.err;

    // Attributes too short for their values are left out.
    rta_area short_area;
    // The SCI gets 4 of its 8 bytes and the window gets 2 of its 4.
    short_area.attr(IFLA_MACSEC_SCI, &sci, 4).attr(IFLA_MACSEC_WINDOW, &window, 2);
    // The same table is refilled. The empty output shows that none of the earlier full attributes
    // remain in it.
    parse_rtattr(tb.data(), lu->data_max, short_area.first(), short_area.len());
    EXPECT_EQ(render(false), "");
}

namespace {

// Generic netlink family id carried in the built messages. The printer only accepts messages of
// the type set in macsec_genl_family.
constexpr uint16_t fam = 0x50;

// A dump message of one device as the kernel lays it out.
nl_builder macsec_dump(bool complete = true, bool with_stats = true) {
    // The message claims command GET_TXSC with version 1, followed by the interface index 1 and a
    // nested SecY block.
    nl_builder b(fam);
    genlmsghdr g{};
    g.cmd = MACSEC_CMD_GET_TXSC;
    g.version = 1;
    b.payload(g);
    b.attr_u32(MACSEC_ATTR_IFINDEX, 1);
    // nest returns the start of a nested attribute and nest_end closes it, so nests must be closed
    // innermost first.
    size_t secy = b.nest(MACSEC_ATTR_SECY);
    b.attr_u64(MACSEC_SECY_ATTR_SCI, htobe64(0x0a0b0c0d0e0f0001ull))
        .attr_u8(MACSEC_SECY_ATTR_ENCODING_SA, 1)
        .attr_u32(MACSEC_SECY_ATTR_WINDOW, 32)
        .attr_u64(MACSEC_SECY_ATTR_CIPHER_SUITE, MACSEC_CIPHER_ID_GCM_AES_128)
        .attr_u8(MACSEC_SECY_ATTR_ICV_LEN, 16)
        .attr_u8(MACSEC_SECY_ATTR_PROTECT, 1)
        .attr_u8(MACSEC_SECY_ATTR_REPLAY, 1)
        .attr_u8(MACSEC_SECY_ATTR_OPER, 1)
        .attr_u8(MACSEC_SECY_ATTR_VALIDATE, 2)
        .attr_u8(MACSEC_SECY_ATTR_ENCRYPT, 1)
        .attr_u8(MACSEC_SECY_ATTR_INC_SCI, 1)
        .attr_u8(MACSEC_SECY_ATTR_ES, 0);
    // Leaving out SCB makes the SecY incomplete; the printer then rejects the whole message.
    if (complete)
        b.attr_u8(MACSEC_SECY_ATTR_SCB, 0);
    b.nest_end(secy);

    size_t txsa = b.nest(MACSEC_ATTR_TXSA_LIST);
    // List entries are nests with type 1, each holding one association or channel.
    size_t sa = b.nest(1);
    // Only the first two key-id bytes are set. The printer shows all 16 bytes as hex, giving abcd
    // followed by 28 zeros.
    const uint8_t kid[16] = {0xab, 0xcd};
    b.attr_u8(MACSEC_SA_ATTR_AN, 1)
        .attr_u32(MACSEC_SA_ATTR_PN, 100)
        .attr_u8(MACSEC_SA_ATTR_ACTIVE, 1)
        .attr(MACSEC_SA_ATTR_KEYID, kid, 16);
    if (with_stats) {
        size_t st = b.nest(MACSEC_SA_ATTR_STATS);
        b.attr_u32(MACSEC_SA_STATS_ATTR_OUT_PKTS_PROTECTED, 3)
            .attr_u32(MACSEC_SA_STATS_ATTR_OUT_PKTS_ENCRYPTED, 4);
        b.nest_end(st);
    }
    b.nest_end(sa);
    b.nest_end(txsa);

    // The receive channel has SCI 0200000000010001 and one inactive SA with AN 0 and no key id,
    // which prints as an empty key.
    size_t rxlist = b.nest(MACSEC_ATTR_RXSC_LIST);
    size_t sc = b.nest(1);
    b.attr_u64(MACSEC_RXSC_ATTR_SCI, htobe64(0x0200000000010001ull))
        .attr_u8(MACSEC_RXSC_ATTR_ACTIVE, 1);
    if (with_stats) {
        size_t st = b.nest(MACSEC_RXSC_ATTR_STATS);
        b.attr_u64(MACSEC_RXSC_STATS_ATTR_IN_PKTS_OK, 12345);
        b.nest_end(st);
    }
    size_t salist = b.nest(MACSEC_RXSC_ATTR_SA_LIST);
    size_t rsa = b.nest(1);
    b.attr_u8(MACSEC_SA_ATTR_AN, 0)
        .attr_u32(MACSEC_SA_ATTR_PN, 1)
        .attr_u8(MACSEC_SA_ATTR_ACTIVE, 0);
    b.nest_end(rsa);
    b.nest_end(salist);
    b.nest_end(sc);
    b.nest_end(rxlist);

    // The TXSC and SecY stats nests are always present; with_stats only decides whether they hold
    // counters.
    size_t txst = b.nest(MACSEC_ATTR_TXSC_STATS);
    if (with_stats)
        b.attr_u64(MACSEC_TXSC_STATS_ATTR_OUT_PKTS_PROTECTED, 7);
    b.nest_end(txst);
    size_t secyst = b.nest(MACSEC_ATTR_SECY_STATS);
    if (with_stats)
        b.attr_u64(MACSEC_SECY_STATS_ATTR_IN_PKTS_NO_TAG, 5);
    b.nest_end(secyst);
    return b;
}

// want is the interface index to show, and 0 shows every device. Output is captured with JSON on
// or off, and rc gets the printer's return value.
std::string print_dump(nl_builder &m, int *rc, uint32_t want = 0, bool as_json = false,
                       std::string *err = nullptr) {
    captured c = capture_output([&] {
        new_json_obj(as_json);
        *rc = macsec_print_msg(nullptr, m.hdr(), &want);
        delete_json_obj();
        // Flushing stdout before capture ends makes sure every buffered line is included.
        fflush(stdout);
    });
    if (err)
        *err = c.err;
    return c.out;
}

} // namespace

TEST(MacsecPrinter, DeviceChannelsAndAssociations) {
    // The global family must match the builder's so that the message is accepted; it is reset to
    // -1 at the end of the test.
    macsec_genl_family = fam;
    // rc starts at a value the printer is never expected to return, so each check proves it was
    // written.
    int rc = -5;
    nl_builder m = macsec_dump();
    // Interface index 1 is shown under the name lo. Without show_stats, only the SecY line, the
    // cipher line, the TXSC with its SA, and the RXSC with its SA appear.
    EXPECT_EQ(print_dump(m, &rc),
              "1: lo: protect on validate strict sc on sa on encrypt on send_sci on "
              "end_station off scb off replay on window 32 \n"
              "    cipher suite: GCM-AES-128, using ICV length 16\n"
              "    TXSC: 0a0b0c0d0e0f0001 on SA 1\n"
              "        1: PN 100, state on, key abcd0000000000000000000000000000\n"
              "    RXSC: 0200000000010001, state on\n"
              "        0: PN 1, state off, key \n");
    EXPECT_EQ(rc, 0);

    // show_stats is a global flag that adds statistics tables. Each counter is right-aligned under
    // its header, and an absent counter shows as "-": for example, InPktsNoTag shows 5 while its
    // neighbours show "-".
    show_stats = 1;
    EXPECT_EQ(print_dump(m, &rc),
              "1: lo: protect on validate strict sc on sa on encrypt on send_sci on "
              "end_station off scb off replay on window 32 \n"
              "    cipher suite: GCM-AES-128, using ICV length 16\n"
              "    stats: OutPktsUntagged InPktsUntagged OutPktsTooLong InPktsNoTag "
              "InPktsBadTag InPktsUnknownSCI InPktsNoSCI InPktsOverrun\n"
              "                         -              -              -           5"
              "            -                -           -             -\n"
              "    TXSC: 0a0b0c0d0e0f0001 on SA 1\n"
              "    stats: OutPktsProtected OutPktsEncrypted OutOctetsProtected "
              "OutOctetsEncrypted\n"
              "                          7                -                  -"
              "                  -\n"
              "        1: PN 100, state on, key abcd0000000000000000000000000000\n"
              "           OutPktsProtected OutPktsEncrypted\n"
              "                          3                4\n"
              "    RXSC: 0200000000010001, state on\n"
              "    stats: InOctetsValidated InOctetsDecrypted InPktsUnchecked InPktsDelayed "
              "InPktsOK InPktsInvalid InPktsLate InPktsNotValid InPktsNotUsingSA "
              "InPktsUnusedSA\n"
              "                           -                 -               -             -"
              "    12345             -          -              -                -"
              "              -\n"
              "        0: PN 1, state off, key \n");

    // JSON: one object per device, statistics by name, numbers as numbers.
    run_result r = json_eval(print_dump(m, &rc, 0, true),
                             "(d[0]['ifname'], d[0]['validate'], d[0]['txsc']['sci'], "
                             "d[0]['txsc']['sa'][0]['pn'], d[0]['txsc']['sa'][0]['stats'], "
                             "d[0]['rxsc'][0]['stats'], d[0]['rxsc'][0]['sa'][0]['active'], "
                             "d[0]['stats'])");
    EXPECT_EQ(r.out, "('lo', 'strict', '0a0b0c0d0e0f0001', 100, {'OutPktsProtected': 3, "
                     "'OutPktsEncrypted': 4}, {'InPktsOK': 12345}, False, {'InPktsNoTag': 5})\n")
        << r.err;
    // Reset so later tests see the default without statistics.
    show_stats = 0;

    // Another device than the one asked for is passed over.
    EXPECT_EQ(print_dump(m, &rc, 7), "");
    EXPECT_EQ(rc, 0);

    // A SecY without all of its values stops the dump.
    nl_builder partial = macsec_dump(false);
    std::string err;
    EXPECT_EQ(print_dump(partial, &rc, 0, false, &err), "");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, "incomplete dump message\n");

    // A message of another family prints nothing and yields -1.
    nl_builder other(fam + 1);
    EXPECT_EQ(print_dump(other, &rc), "");
    EXPECT_EQ(rc, -1);
    macsec_genl_family = -1;
}

class MacsecKernel : public KernelTest {
protected:
    // The test is skipped when the kernel lacks the macsec link kind or genl family. A veth pair
    // gives ms0 a lower device, v0.
    void SetUp() override {
        KernelTest::SetUp();
        if (IsSkipped())
            return;
        SKIP_UNLESS_LINK_KIND("macsec");
        SKIP_UNLESS_GENL_FAMILY("macsec");
        zn_ok({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    }
};

TEST_F(MacsecKernel, LinkWithOptionsChannelsAndAssociations) {
    // Each option given here must come back in the "-d link show" details below.
    zn_ok({"link",   "add", "link",    "v0", "name",     "ms0", "type",       "macsec",
           "port",   "11",  "encrypt", "on", "send_sci", "on",  "validate",   "check",
           "replay", "on",  "window",  "32", "icvlen",   "16",  "encodingsa", "1"});
    std::string mac = read_sys("/sys/class/net/v0/address");
    // A MAC in text form is 17 characters: six two-digit hex bytes joined by five colons.
    ASSERT_EQ(mac.size(), 17u);
    std::string sci_hex;
    for (char c : mac)
        if (c != ':')
            sci_hex += c;
    // The SCI is the lower device's MAC followed by port 11 as four hex digits, 000b.
    sci_hex += "000b";

    std::string details = zn_ok({"-d", "link", "show", "ms0"});
    EXPECT_NE(details.find("macsec sci " + sci_hex +
                           " protect on cipher GCM-AES-128 icvlen 16 "
                           "encodingsa 1 validate check encrypt on "
                           "send_sci on end_station off scb off "
                           "replay on window 32 "),
              std::string::npos)
        << details;

    // The key id 01 shows in the listing padded with zeros to 16 bytes.
    zn_ok({"macsec", "add", "ms0", "tx", "sa", "1", "pn", "100", "on", "key", "01", key32});
    // The receive channel is created first on its own; the next command adds SA 0 to that same
    // channel.
    zn_ok({"macsec", "add", "ms0", "rx", "port", "1", "address", "02:00:00:00:00:01"});
    zn_ok({"macsec", "add", "ms0", "rx", "port", "1", "address", "02:00:00:00:00:01", "sa", "0",
           "pn", "1", "on", "key", "02", key32});
    std::string out = zn_ok({"macsec", "show", "ms0"});
    std::string ifindex = read_sys("/sys/class/net/ms0/ifindex");
    EXPECT_EQ(out, ifindex +
                       ": ms0: protect on validate check sc on sa on encrypt on send_sci on "
                       "end_station off scb off replay on window 32 \n"
                       "    cipher suite: GCM-AES-128, using ICV length 16\n"
                       "    TXSC: " +
                       sci_hex +
                       " on SA 1\n"
                       "        1: PN 100, state on, key 01000000000000000000000000000000\n"
                       "    RXSC: 0200000000010001, state on\n"
                       "        0: PN 1, state on, key 02000000000000000000000000000000\n");
    // Without a device name every MACsec device is listed; ms0 is the only one here, so the output
    // must match.
    EXPECT_EQ(zn_ok({"macsec", "show"}), out);
    std::string stats = zn_ok({"-s", "macsec", "show", "ms0"});
    EXPECT_NE(stats.find("    stats: OutPktsUntagged InPktsUntagged"), std::string::npos) << stats;
    EXPECT_NE(stats.find("           OutPktsProtected OutPktsEncrypted\n"), std::string::npos)
        << stats;
    // The expression checks the device name, the TX SA number, the RX SCI, and that the top-level
    // stats is a dict.
    run_result r = json_eval(zn_ok({"-j", "-s", "macsec", "show"}),
                             "(d[0]['ifname'], d[0]['txsc']['sa'][0]['an'], "
                             "d[0]['rxsc'][0]['sci'], type(d[0]['stats']).__name__)");
    EXPECT_EQ(r.out, "('ms0', 1, '0200000000010001', 'dict')\n") << r.err;

    // Changes, then deletions.
    zn_ok({"macsec", "set", "ms0", "tx", "sa", "1", "off"});
    // The channel added with port 1 and address 02:00:00:00:00:01 is addressed here by its SCI
    // 0200000000010001, the same value the listing shows.
    zn_ok({"macsec", "set", "ms0", "rx", "sci", "0200000000010001", "off"});
    zn_ok({"macsec", "set", "ms0", "rx", "sci", "0200000000010001", "sa", "0", "off"});
    out = zn_ok({"macsec", "show", "ms0"});
    EXPECT_NE(out.find("        1: PN 100, state off, key"), std::string::npos) << out;
    EXPECT_NE(out.find("    RXSC: 0200000000010001, state off\n"
                       "        0: PN 1, state off, key 02"),
              std::string::npos)
        << out;
    // The RX SA is deleted before its channel, and the TX SA last. After that, the listing has no
    // RXSC and no TX SA line.
    zn_ok({"macsec", "del", "ms0", "rx", "sci", "0200000000010001", "sa", "0"});
    zn_ok({"macsec", "del", "ms0", "rx", "sci", "0200000000010001"});
    zn_ok({"macsec", "del", "ms0", "tx", "sa", "1"});
    out = zn_ok({"macsec", "show", "ms0"});
    EXPECT_EQ(out.find("RXSC"), std::string::npos) << out;
    EXPECT_EQ(out.find("        1: PN"), std::string::npos) << out;

    // Deleting the already-deleted TX SA is refused by the kernel. The error is reported with the
    // "RTNETLINK answers: " prefix and status 2.
    r = run_zn({"macsec", "del", "ms0", "tx", "sa", "1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("RTNETLINK answers: ", 0), 0u) << r.err;
}
