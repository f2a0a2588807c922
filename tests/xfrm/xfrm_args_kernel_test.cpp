// Argument errors of "xfrm" as a user meets them: the message line and the exit status.
// Run in a private namespace so that a case that wrongly succeeded changes nothing real.
#include <gtest/gtest.h>
#include <netdb.h>

#include "xfrm_support.h"

using namespace xfrm_test;

// Runs "zn xfrm" with wrong or incomplete arguments and checks what a user sees: the exact stderr
// text, the exit status, and an empty stdout. Each case goes through check_cases, which adds the
// "xfrm" word and runs zn through run_zn. The expected usage texts are assembled from the helper
// functions below. Protocol names in them come from the host's protocol database through pname, so
// the expectations follow whatever that database holds. Only ShortWordsSelectCommands changes
// kernel state: it adds a policy, lists it and deletes it again before it ends.
class XfrmArgsKernel : public KernelTest {};

namespace {

// The protocol database's name, as zn prints it (a number where the database has none).
std::string pname(int proto) {
    // getprotobynumber returns a pointer to static storage, so the name is copied into a
    // std::string at once. Without a database entry the number itself is used; for example, 132
    // becomes "132".
    const protoent *p = getprotobynumber(proto);
    return p ? p->p_name : std::to_string(proto);
}

// The UPSPEC grammar block is shared by state_usage and policy_usage. Each protocol slot is filled
// by pname, so a host without an entry for a protocol expects its number in that position.
std::string upspec_usage() {
    return "UPSPEC := proto { { " + pname(6) + " | " + pname(17) + " | " + pname(132) + " | " +
           pname(33) + " } [ sport PORT ] [ dport PORT ] |\n" + "                  { " + pname(1) +
           " | " + pname(58) + " | " + pname(135) + " } [ type NUMBER ] [ code NUMBER ] |\n" +
           "                  " + pname(47) + " [ key { DOTTED-QUAD | NUMBER } ] | PROTO }\n";
}

// The comparison is exact, so every space, line break and line order here must match zn's output
// for "state help" and "sa help" character for character. The UPSPEC block is spliced in right
// after the SELECTOR line.
std::string state_usage() {
    return "Usage: zn xfrm state { add | update } ID [ ALGO-LIST ] [ mode MODE ]\n"
           "        [ mark MARK [ mask MASK ] ] [ reqid REQID ] [ seq SEQ ]\n"
           "        [ replay-window SIZE ] [ replay-seq SEQ ] [ replay-oseq SEQ ]\n"
           "        [ replay-seq-hi SEQ ] [ replay-oseq-hi SEQ ]\n"
           "        [ flag FLAG-LIST ] [ sel SELECTOR ] [ LIMIT-LIST ] [ encap ENCAP ]\n"
           "        [ coa ADDR[/PLEN] ] [ ctx CTX ] [ extra-flag EXTRA-FLAG-LIST ]\n"
           "        [ offload [dev DEV] dir DIR ]\n"
           "        [ output-mark OUTPUT-MARK ]\n"
           "Usage: zn xfrm state allocspi ID [ mode MODE ] [ mark MARK [ mask MASK ] ]\n"
           "        [ reqid REQID ] [ seq SEQ ] [ min SPI max SPI ]\n"
           "Usage: zn xfrm state { delete | get } ID [ mark MARK [ mask MASK ] ]\n"
           "Usage: zn xfrm state { deleteall | list } [ ID ] [ mode MODE ] [ reqid REQID ]\n"
           "        [ flag FLAG-LIST ]\n"
           "Usage: zn xfrm state flush [ proto XFRM-PROTO ]\n"
           "Usage: zn xfrm state count\n"
           "ID := [ src ADDR ] [ dst ADDR ] [ proto XFRM-PROTO ] [ spi SPI ]\n"
           "XFRM-PROTO := esp | ah | comp | route2 | hao\n"
           "ALGO-LIST := [ ALGO-LIST ] ALGO\n"
           "ALGO := { enc | auth } ALGO-NAME ALGO-KEYMAT |\n"
           "        auth-trunc ALGO-NAME ALGO-KEYMAT ALGO-TRUNC-LEN |\n"
           "        aead ALGO-NAME ALGO-KEYMAT ALGO-ICV-LEN |\n"
           "        comp ALGO-NAME\n"
           "MODE := transport | tunnel | beet | ro | in_trigger\n"
           "FLAG-LIST := [ FLAG-LIST ] FLAG\n"
           "FLAG := noecn | decap-dscp | nopmtudisc | wildrecv | icmp | af-unspec | align4 | esn\n"
           "EXTRA-FLAG-LIST := [ EXTRA-FLAG-LIST ] EXTRA-FLAG\n"
           "EXTRA-FLAG := dont-encap-dscp\n"
           "SELECTOR := [ src ADDR[/PLEN] ] [ dst ADDR[/PLEN] ] [ dev DEV ] [ UPSPEC ]\n" +
           upspec_usage() +
           "LIMIT-LIST := [ LIMIT-LIST ] limit LIMIT\n"
           "LIMIT := { time-soft | time-hard | time-use-soft | time-use-hard } SECONDS |\n"
           "         { byte-soft | byte-hard } SIZE | { packet-soft | packet-hard } COUNT\n"
           "ENCAP := { espinudp | espinudp-nonike } SPORT DPORT OADDR\n"
           "DIR := in | out\n";
}

// This is the exact text expected for "policy help". It shares the UPSPEC block with the state
// text but has its own DIR list, which adds fwd, and its own FLAG list.
std::string policy_usage() {
    return "Usage: zn xfrm policy { add | update } SELECTOR dir DIR [ ctx CTX ]\n"
           "        [ mark MARK [ mask MASK ] ] [ index INDEX ] [ ptype PTYPE ]\n"
           "        [ action ACTION ] [ priority PRIORITY ] [ flag FLAG-LIST ]\n"
           "        [ LIMIT-LIST ] [ TMPL-LIST ]\n"
           "Usage: zn xfrm policy { delete | get } { SELECTOR | index INDEX } dir DIR\n"
           "        [ ctx CTX ] [ mark MARK [ mask MASK ] ] [ ptype PTYPE ]\n"
           "Usage: zn xfrm policy { deleteall | list } [ nosock ] [ SELECTOR ] [ dir DIR ]\n"
           "        [ index INDEX ] [ ptype PTYPE ] [ action ACTION ] [ priority PRIORITY ]\n"
           "        [ flag FLAG-LIST ]\n"
           "Usage: zn xfrm policy flush [ ptype PTYPE ]\n"
           "Usage: zn xfrm policy count\n"
           "Usage: zn xfrm policy set [ hthresh4 LBITS RBITS ] [ hthresh6 LBITS RBITS ]\n"
           "SELECTOR := [ src ADDR[/PLEN] ] [ dst ADDR[/PLEN] ] [ dev DEV ] [ UPSPEC ]\n" +
           upspec_usage() +
           "DIR := in | out | fwd\n"
           "PTYPE := main | sub\n"
           "ACTION := allow | block\n"
           "FLAG-LIST := [ FLAG-LIST ] FLAG\n"
           "FLAG := localok | icmp\n"
           "LIMIT-LIST := [ LIMIT-LIST ] limit LIMIT\n"
           "LIMIT := { time-soft | time-hard | time-use-soft | time-use-hard } SECONDS |\n"
           "         { byte-soft | byte-hard } SIZE | { packet-soft | packet-hard } COUNT\n"
           "TMPL-LIST := [ TMPL-LIST ] tmpl TMPL\n"
           "TMPL := ID [ mode MODE ] [ reqid REQID ] [ level LEVEL ]\n"
           "ID := [ src ADDR ] [ dst ADDR ] [ proto XFRM-PROTO ] [ spi SPI ]\n"
           "XFRM-PROTO := esp | ah | comp | route2 | hao\n"
           "MODE := transport | tunnel | beet | ro | in_trigger\n"
           "LEVEL := required | use\n";
}

// zn prints this text with status 255 when no object is given, when "help" is given, and when the
// object word is unknown.
const char *const xfrm_usage = "Usage: zn xfrm XFRM-OBJECT { COMMAND | help }\n"
                               "where  XFRM-OBJECT := state | policy | monitor\n";

// args holds only the words after "xfrm", err is the full expected stderr text, and status is the
// expected exit code. The cases here use 1 or 255.
struct error_case {
    std::vector<std::string> args;
    std::string err;
    int status;
};

// Each case runs as its own zn process, and EXPECT_EQ lets the remaining cases still run after a
// mismatch. The joined command line is attached to every failure so the failing case can be
// identified.
void check_cases(const std::vector<error_case> &cases) {
    for (const error_case &c : cases) {
        // "xfrm" is prepended here, so case tables list only the object and the words after it.
        std::vector<std::string> args{"xfrm"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = run_zn(args);
        EXPECT_EQ(r.err, c.err) << join(args);
        EXPECT_EQ(r.status, c.status) << join(args);
        // An argument error must write nothing to stdout; partial output on that path would fail
        // this check.
        EXPECT_EQ(r.out, "") << join(args);
    }
}

// This is a complete ESP ID for the state cases. with_id splits it with words and appends the
// case's own words after it.
const std::string esp_id = "src 192.0.2.1 dst 192.0.2.2 proto esp spi 0x1000";

// The string is split on single spaces only, and empty pieces are dropped. For example, "a  b"
// yields "a" (at 0, end 1), skips the empty piece at 2, then yields "b". Tabs are not separators.
std::vector<std::string> words(const std::string &s) {
    std::vector<std::string> w;
    size_t at = 0;
    while (at < s.size()) {
        size_t end = s.find(' ', at);
        if (end == std::string::npos)
            end = s.size();
        if (end > at)
            w.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    return w;
}

} // namespace

// A help request and an unknown object both exit with 255. "sa" is accepted in place of "state".
// For an unknown word, state and policy call it a "Command" while monitor calls it an "Argument".
TEST_F(XfrmArgsKernel, UsageTexts) {
    check_cases({
        {{}, xfrm_usage, 255},
        {{"help"}, xfrm_usage, 255},
        {{"bogus"}, xfrm_usage, 255},
        {{"state", "help"}, state_usage(), 255},
        {{"sa", "help"}, state_usage(), 255},
        {{"policy", "help"}, policy_usage(), 255},
        {{"monitor", "help"},
         "Usage: zn xfrm monitor [all-nsid] [ all | OBJECTS | help ]\n"
         "OBJECTS := { acquire | expire | SA | aevent | policy | report }\n",
         255},
        {{"state", "bogus"}, "Command \"bogus\" is unknown, try \"zn xfrm state help\".\n", 255},
        {{"policy", "bogus"}, "Command \"bogus\" is unknown, try \"zn xfrm policy help\".\n", 255},
        {{"monitor", "bogus"},
         "Argument \"bogus\" is unknown, try \"zn xfrm monitor help\".\n",
         255},
    });
}

// The policy added here is removed by the deleteall at the end, so the namespace ends empty. The
// final bare "xfrm p" check then expects no output at all.
TEST_F(XfrmArgsKernel, ShortWordsSelectCommands) {
    zn_ok({"xfrm", "policy", "add", "dst", "10.0.0.0/8", "dir", "out"});
    // "s" is state, "p" policy; "l" is list.
    EXPECT_EQ(zn_ok({"xfrm", "s", "count"}), "\t SAD count 0\n");
    // The listed line has a trailing space after the dst prefix. Its ptype part comes from
    // ptype_main() rather than from a literal.
    EXPECT_EQ(zn_ok({"xfrm", "p", "l"}), "src 0.0.0.0/0 dst 10.0.0.0/8 \n"
                                         "\tdir out priority 0 " +
                                             ptype_main() + "\n");
    // "deletea" is deleteall; "d" alone is delete, which needs a selector.
    run_result r = run_zn({"xfrm", "p", "d", "dir", "out"});
    EXPECT_EQ(r.err, "Not enough information: either SELECTOR or INDEX is required.\n");
    EXPECT_EQ(r.status, 1);
    // "deletea" is long enough to mean deleteall, so it removes the policy added at the start of
    // this test.
    zn_ok({"xfrm", "p", "deletea"});
    EXPECT_EQ(zn_ok({"xfrm", "p"}), "");
}

// Errors about a malformed or unknown value mostly start with "Error: argument" and exit with 255.
// Values that parse but cannot be combined, such as "type" with tcp, give a bare message and exit
// with 1.
TEST_F(XfrmArgsKernel, IdAndSelectorErrors) {
    // This is the suffix shared by the two mixed-family cases. zn names the dst value, the second
    // one given, as the wrong argument.
    const std::string same_family =
        "is wrong: the same address family is required between values after \"src\" and "
        "\"dst\"\n";
    // An SPI of 0x10000 is just past the 16-bit range that the comp protocol's index allows.
    // route2 takes no spi at all. A lone "src" with no address ends the line early and gets the
    // "not complete" message. The key case expects a message without the "Error: argument" prefix
    // even though it exits with 255.
    check_cases({
        {{"state", "add", "src", "192.0.2.1", "dst", "192.0.2.2", "proto", "comp", "spi", "0x10000",
          "comp", "deflate"},
         "SPI value is too large with XFRM-PROTO value \"comp\"\n",
         1},
        {{"state", "add", "src", "2001:db8::1", "dst", "2001:db8::2", "proto", "route2", "spi", "1",
          "mode", "ro", "coa", "2001:db8::3"},
         "\"spi\" is invalid with XFRM-PROTO value \"route2\"\n",
         1},
        {{"state", "get", "src", "192.0.2.1", "dst", "2001:db8::1", "proto", "esp", "spi", "1"},
         "Error: argument \"2001:db8::1\" " + same_family,
         255},
        {{"policy", "add", "src", "10.0.0.1", "dst", "2001:db8::1", "dir", "out"},
         "Error: argument \"2001:db8::1\" " + same_family,
         255},
        {{"state", "get", "src", "192.0.2.1", "dst", "192.0.2.2", "proto", "bogus"},
         "Error: argument \"bogus\" is wrong: XFRM-PROTO value is invalid\n",
         255},
        {{"state", "get", "src", "192.0.2.1", "dst", "192.0.2.2", "proto", "esp", "spi", "x"},
         "Error: argument \"x\" is wrong: SPI value is invalid\n",
         255},
        {{"state", "get", "src", "192.0.2.1", "dst", "192.0.2.2"},
         "Error: argument \"XFRM-PROTO\" is required\n",
         255},
        {{"state", "get", "src"}, "Command line is not complete. Try option \"help\"\n", 255},
        {{"policy", "add", "proto", "tcp", "type", "1", "dir", "out"},
         "\"type\" and \"code\" are invalid with PROTO value \"" + pname(6) + "\"\n",
         1},
        {{"policy", "add", "proto", "icmp", "sport", "1", "dir", "out"},
         "\"sport\" and \"dport\" are invalid with PROTO value \"" + pname(1) + "\"\n",
         1},
        {{"policy", "add", "proto", "udp", "key", "5", "dir", "out"},
         "\"key\" is invalid with PROTO value \"" + pname(17) + "\"\n",
         1},
        {{"policy", "add", "proto", "58", "type", "300", "dir", "out"},
         "Error: argument \"300\" is wrong: value after \"type\" is invalid\n",
         255},
        {{"policy", "add", "proto", "gre", "key", "1.2.3", "dir", "out"},
         "value after \"key\" is invalid\n",
         255},
        {{"policy", "add", "proto", "nosuchproto", "dir", "out"},
         "Error: argument \"nosuchproto\" is wrong: PROTO value is invalid\n",
         255},
        {{"policy", "add", "dev", "nosuchdev", "dir", "out"},
         "Error: argument \"nosuchdev\" is wrong: DEV value is invalid\n",
         255},
        {{"policy", "add", "proto", "tcp", "sport", "99999", "dir", "out"},
         "Error: argument \"99999\" is wrong: value after \"sport\" is invalid\n",
         255},
    });
}

TEST_F(XfrmArgsKernel, PolicyCommandErrors) {
    // This builds 17 templates, each "tmpl proto esp mode tunnel", after "dir out", which gives 85
    // added words. zn must refuse them with status 1 before contacting the kernel.
    std::vector<std::string> seventeen{"xfrm", "policy", "add", "dir", "out"};
    // The nested loop keeps the five words of each template in order; rearranging them would test
    // a different error.
    for (int i = 0; i < 17; i++)
        for (const char *w : {"tmpl", "proto", "esp", "mode", "tunnel"})
            seventeen.push_back(w);
    run_result r = run_zn(seventeen);
    EXPECT_EQ(r.err, "Too many tmpls: buffer overflow\n");
    EXPECT_EQ(r.status, 1);

    // The ACTION, LEVEL and MARK messages end in two newlines, and the expectations keep that
    // doubled newline exactly. A ctx of 256 characters is reported as too long. Giving both a
    // selector and an index to "policy get" is a parse error (255), while giving neither is a
    // check after parsing (1).
    check_cases({
        {{"policy", "add", "src", "10.0.0.0/8"}, "Not enough information: DIR is required.\n", 1},
        {{"policy", "add"}, "Not enough information: DIR is required.\n", 1},
        {{"policy", "add", "dir", "out", "tmpl", "src", "192.0.2.1", "dst", "192.0.2.2"},
         "Error: argument \"XFRM-PROTO\" is required\n",
         255},
        {{"policy", "add", "dir", "out", "dir", "in"},
         "Error: duplicate \"dir\": \"dir\" is the second value.\n",
         255},
        {{"policy", "add", "dir", "sideways"},
         "Error: argument \"sideways\" is wrong: DIR value is invalid\n",
         255},
        {{"policy", "add", "dir", "out", "action", "drop"},
         "Error: argument \"drop\" is wrong: ACTION value is invalid\n\n",
         255},
        {{"policy", "add", "dir", "out", "ptype", "other"},
         "Error: argument \"other\" is wrong: PTYPE value is invalid\n",
         255},
        {{"policy", "add", "dir", "out", "tmpl", "proto", "esp", "level", "maybe"},
         "Error: argument \"maybe\" is wrong: LEVEL value is invalid\n\n",
         255},
        {{"policy", "add", "dir", "out", "mark", "x"},
         "Error: argument \"x\" is wrong: MARK value is invalid\n\n",
         255},
        {{"policy", "add", "dir", "out", "limit", "time-soft", "x"},
         "Error: argument \"x\" is wrong: value after \"time-soft\" is invalid\n",
         255},
        {{"policy", "add", "dir", "out", "limit", "forever", "1"},
         "Error: argument \"forever\" is wrong: LIMIT value is invalid\n",
         255},
        {{"policy", "add", "dir", "out", "ctx", std::string(256, 'c')},
         "Error: argument \"" + std::string(256, 'c') + "\" is wrong: CTX value is too long\n",
         255},
        {{"policy", "get", "src", "10.0.0.0/8", "index", "1", "dir", "out"},
         "Error: either \"SELECTOR\" is duplicate, or \"INDEX\" is a garbage.\n",
         255},
        {{"policy", "get", "dir", "out"},
         "Not enough information: either SELECTOR or INDEX is required.\n",
         1},
        {{"policy", "get", "index", "1"}, "Not enough information: DIR is required.\n", 1},
        {{"policy", "set", "hthresh4", "33", "0"},
         "Error: argument \"33\" is wrong: hthresh4 LBITS value is invalid\n",
         255},
        {{"policy", "set", "hthresh6", "0", "129"},
         "Error: argument \"129\" is wrong: hthresh6 RBITS value is invalid\n",
         255},
        {{"policy", "set", "hthresh4", "1"},
         "Command line is not complete. Try option \"help\"\n",
         255},
        {{"policy", "flush", "ptype", "main", "ptype", "sub"},
         "Error: duplicate \"ptype\": \"ptype\" is the second value.\n",
         255},
        {{"policy", "flush", "bogus"}, "Error: argument \"bogus\" is wrong: unknown\n", 255},
        {{"policy", "list", "dir", "out", "src", "10.0.0.0/8", "bogus"},
         "Error: argument \"bogus\" is wrong: unknown\n",
         255},
    });
}

// The cases cover algorithm checks against the protocol, duplicate algorithm types, replay-window
// and esn rules, keymat parsing, encap parsing, ID requirements, the extra rules for hao and comp,
// and the min/max pairing of allocspi.
TEST_F(XfrmArgsKernel, StateCommandErrors) {
    // Every state add case built here starts from "state add" plus esp_id. Only the trailing words
    // differ, so the errors come from those words and not from the ID.
    auto with_id = [](const std::string &rest) {
        std::vector<std::string> a{"state", "add"};
        for (const std::string &w : words(esp_id + " " + rest))
            a.push_back(w);
        return a;
    };
    // This is a 16-byte key written as 0x and 32 hex digits, used wherever a case needs a valid
    // keymat so that a later word triggers the error.
    const std::string key16 = "0x00112233445566778899aabbccddeeff";
    // "0x0g" fails as a non-hex digit. 0x followed by 1026 zeros, which is 513 bytes, must be
    // reported as a buffer overflow with a doubled newline. A replay-window of 5000 is rejected
    // against the 4096 limit named in the message. allocspi needs both min and max, with min not
    // above max, and refuses spi.
    check_cases({
        {with_id("enc cbc(aes) " + key16 + " comp deflate"),
         "ALGO-TYPE value \"comp\" is invalid with XFRM-PROTO value \"esp\"\n", 1},
        {with_id("enc cbc(aes) " + key16 + " aead rfc4106(gcm(aes)) " + key16 + " 64"),
         "Error: duplicate \"ALGO-TYPE\": \"aead\" is the second value.\n", 255},
        {with_id("auth hmac(sha1) k"),
         "ALGO-TYPE value \"enc\" or \"aead\" is required with XFRM-PROTO value \"esp\"\n", 1},
        {with_id("enc cbc(aes) " + key16 + " mode ro"),
         "MODE value is invalid with XFRM-PROTO value \"esp\"\n", 1},
        {with_id("enc cbc(aes) " + key16 + " flag esn"),
         "Error: esn flag set without replay-window.\n", 255},
        {with_id("enc cbc(aes) " + key16 + " replay-window 5000"),
         "Error: replay-window (5000) > XFRMA_REPLAY_ESN_MAX (4096).\n", 255},
        {with_id("enc cbc(aes) " + key16 + " coa 192.0.2.9"),
         "\"coa\" is invalid with XFRM-PROTO value \"esp\"\n", 1},
        {with_id("enc cbc(aes) 0x0g"),
         "Error: argument \"0x0g\" is wrong: ALGO-KEYMAT value is invalid\n", 255},
        {with_id("enc cbc(aes) 0x" + std::string(1026, '0')),
         "Error: argument \"0x" + std::string(1026, '0') +
             "\" is wrong: ALGO-KEYMAT value makes buffer overflow\n\n",
         255},
        {with_id("enc cbc(aes)"), "Error: argument \"ALGO-KEYMAT\" is required\n", 255},
        {with_id("auth-trunc hmac(sha1) k"), "Error: argument \"ALGO-TRUNC-LEN\" is required\n",
         255},
        {with_id("enc cbc(aes) " + key16 + " encap espinudp x 4500 192.0.2.1"),
         "Error: argument \"x\" is wrong: SPORT value after \"encap\" is invalid\n", 255},
        {with_id("enc cbc(aes) " + key16 + " encap udp 4500 4500 192.0.2.1"),
         "Error: argument \"udp\" is wrong: ENCAP-TYPE value is invalid\n", 255},
        {with_id("enc cbc(aes) " + key16 + " mode sideways"),
         "Error: argument \"sideways\" is wrong: MODE value is invalid\n", 255},
        {with_id("enc cbc(aes) " + key16 + " bogus"),
         "Error: argument \"bogus\" is wrong: unknown\n", 255},
        {{"state", "add", "enc", "cbc(aes)", key16}, "Not enough information: ID is required\n", 1},
        {{"state", "add", "src", "192.0.2.1", "dst", "192.0.2.2", "proto", "ah", "spi", "1", "enc",
          "cbc(aes)", key16},
         "ALGO-TYPE values \"enc\", \"aead\", and \"comp\" are invalid with XFRM-PROTO value "
         "\"ah\"\n",
         1},
        {{"state", "add", "src", "192.0.2.1", "dst", "192.0.2.2", "proto", "comp", "spi", "1"},
         "ALGO-TYPE value \"comp\" is required with XFRM-PROTO value \"comp\"\n",
         1},
        {{"state", "add", "src", "2001:db8::1", "dst", "2001:db8::2", "proto", "hao", "mode", "ro"},
         "\"coa\" is required with XFRM-PROTO value \"hao\"\n",
         1},
        {{"state", "add", "src", "2001:db8::1", "dst", "2001:db8::2", "proto", "hao", "coa",
          "2001:db8::3"},
         "\"mode\" is required with XFRM-PROTO value \"hao\"\n",
         1},
        {{"state", "allocspi", "src", "192.0.2.1", "dst", "192.0.2.2", "proto", "esp", "min", "5"},
         "\"max\" is missing\n",
         1},
        {{"state", "allocspi", "src", "192.0.2.1", "dst", "192.0.2.2", "proto", "esp", "max", "5"},
         "\"min\" is missing\n",
         1},
        {{"state", "allocspi", "src", "192.0.2.1", "dst", "192.0.2.2", "proto", "esp", "min", "9",
          "max", "5"},
         "value after \"min\" is larger than value after \"max\"\n",
         1},
        {{"state", "allocspi", "src", "192.0.2.1", "dst", "192.0.2.2", "proto", "esp", "spi", "7"},
         "\"spi\" is invalid\n",
         1},
        {{"state", "flush", "proto", "bogus"},
         "Error: argument \"bogus\" is wrong: XFRM-PROTO value is invalid\n",
         255},
        {{"state", "flush", "spi", "1"}, "Error: argument \"spi\" is wrong: unknown\n", 255},
        {{"state", "list", "src", "192.0.2.1", "bogus"},
         "Error: argument \"bogus\" is wrong: unknown\n",
         255},
    });
}
