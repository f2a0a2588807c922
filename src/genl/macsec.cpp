// The object "macsec": secure channels and associations of MACsec devices.
#include "genl/macsec.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <endian.h>
#include <linux/if_link.h>
#include <linux/if_macsec.h>

#include "front/front.h"
#include "front/utils.h"
#include "genl/genl_objects.h"
#include "names/ll_map.h"
#include "netlink/attr.h"
#include "netlink/genl.h"
#include "output/json_print.h"

// Family id of the MACsec generic netlink family; it stays -1 until open_family resolves it, and
// macsec_print_msg rejects any message whose type differs from it.
int macsec_genl_family = -1;

namespace {

// Socket shared by do_modify_nl and do_show; open_family opens it before each request.
netlink_handle genl_rth;

// Marks "not given" for an SA number and for on/off. Real values are 0..3 and 0/1, so 0xff never
// collides with them, and do_modify_nl leaves out any attribute that still holds it.
constexpr uint8_t NONE_U8 = 0xff;
// One level of text indentation; SA lines use two levels and statistics leads are built from it.
constexpr const char *INDENT = "    ";

// Prints the synopsis and exits with status 255. It never returns, so parse paths that call it
// need no return value afterward.
[[noreturn]] void znmacsec_usage() {
    fprintf(stderr, "Usage: zn macsec add DEV tx sa { 0..3 } [ OPTS ] key ID KEY\n"
                    "       zn macsec set DEV tx sa { 0..3 } [ OPTS ]\n"
                    "       zn macsec del DEV tx sa { 0..3 }\n"
                    "       zn macsec add DEV rx SCI [ on | off ]\n"
                    "       zn macsec set DEV rx SCI [ on | off ]\n"
                    "       zn macsec del DEV rx SCI\n"
                    "       zn macsec add DEV rx SCI sa { 0..3 } [ OPTS ] key ID KEY\n"
                    "       zn macsec set DEV rx SCI sa { 0..3 } [ OPTS ]\n"
                    "       zn macsec del DEV rx SCI sa { 0..3 }\n"
                    "       zn macsec show\n"
                    "       zn macsec show DEV\n"
                    "where  OPTS := [ pn <u32> ] [ on | off ]\n"
                    "       ID   := 128-bit hex string\n"
                    "       KEY  := 128-bit hex string\n"
                    "       SCI  := { sci <u64> | port { 1..2^16-1 } address <lladdr> }\n");
    exit(255);
}

enum class action { add, del, set };

// Parsed SA arguments. an stays NONE_U8 unless "sa N" was read, and has_sa in do_modify is derived
// from that alone. pn 0 and key_len 0 mean "not given", which is why the parser refuses pn 0.
struct sa_desc {
    uint8_t an = NONE_U8;
    uint32_t pn = 0;
    uint8_t key_id[MACSEC_KEYID_LEN] = {};
    int key_len = 0;
    uint8_t key[MACSEC_MAX_KEY_LEN] = {};
    uint8_t active = NONE_U8;
};

// sci holds the channel identifier as get_sci_portaddr produced it, in network byte order; active
// stays NONE_U8 unless on/off was given.
struct rxsc_desc {
    uint64_t sci = 0;
    uint8_t active = NONE_U8;
};

[[noreturn]] void unknown_word(const char *word) {
    fprintf(stderr, "macsec: unknown command \"%s\"?\n", word);
    znmacsec_usage();
}

// Consumes every remaining word as an SA option. A value word is taken by take_next_arg and the
// loop tail then steps past it, so "pn 5 on" takes three words in two rounds. A repeated pn or
// on/off is rejected; a repeated key is allowed and the last one is sent, because key_len is
// overwritten.
void parse_sa_args(int argc, char **argv, sa_desc *sa) {
    bool pn_set = false, active_set = false;
    while (argc > 0) {
        if (strcmp(*argv, "pn") == 0) {
            if (pn_set)
                duparg2("pn", "pn");
            take_next_arg(argc, argv);
            if (get_u32(&sa->pn, *argv, 0))
                invarg("expected pn", *argv);
            // Zero is refused because do_modify_nl reads pn 0 as "not given" and would drop the
            // attribute silently.
            if (sa->pn == 0)
                invarg("expected pn != 0", *argv);
            pn_set = true;
        } else if (strcmp(*argv, "key") == 0) {
            take_next_arg(argc, argv);
            unsigned len = 0;
            // Cleared first so that a shorter id is zero-padded, since do_modify_nl always sends
            // the full MACSEC_KEYID_LEN bytes.
            memset(sa->key_id, 0, sizeof(sa->key_id));
            if (!hexstring_a2n(*argv, sa->key_id, MACSEC_KEYID_LEN, &len))
                invarg("expected key id", *argv);
            take_next_arg(argc, argv);
            if (!hexstring_a2n(*argv, sa->key, MACSEC_MAX_KEY_LEN, &len))
                invarg("expected key", *argv);
            // len is shared by both conversions; only the second, the key's length, survives, and
            // it decides how many key bytes are sent.
            sa->key_len = (int)len;
        } else if (strcmp(*argv, "on") == 0 || strcmp(*argv, "off") == 0) {
            if (active_set)
                duparg2("on/off", *argv);
            // Stores 1 for "on" and 0 for "off", never NONE_U8.
            sa->active = strcmp(*argv, "on") == 0;
            active_set = true;
        } else {
            unknown_word(*argv);
        }
        argc--;
        argv++;
    }
}

// Needs "sa" followed by a number from 0 to 3. argc and argv are references, so the caller's
// cursor ends past both words: "sa 2 pn 5" leaves an = 2 and argv at "pn".
void parse_an(int &argc, char **&argv, sa_desc *sa) {
    if (argc <= 0 || strcmp(*argv, "sa") != 0)
        znmacsec_usage();
    take_next_arg(argc, argv);
    if (get_u8(&sa->an, *argv, 0) || sa->an > 3)
        invarg("expected an { 0..3 }", *argv);
    argc--;
    argv++;
}

// Picks the generic netlink command. tx always means a TX SA, because do_modify requires "sa"
// after tx. rx without an SA addresses the channel and rx with one addresses the SA; set maps to
// the UPD commands.
uint8_t command_of(action a, bool rx, bool sa) {
    if (!rx)
        return a == action::add   ? MACSEC_CMD_ADD_TXSA
               : a == action::del ? MACSEC_CMD_DEL_TXSA
                                  : MACSEC_CMD_UPD_TXSA;
    if (!sa)
        return a == action::add   ? MACSEC_CMD_ADD_RXSC
               : a == action::del ? MACSEC_CMD_DEL_RXSC
                                  : MACSEC_CMD_UPD_RXSC;
    return a == action::add   ? MACSEC_CMD_ADD_RXSA
           : a == action::del ? MACSEC_CMD_DEL_RXSA
                              : MACSEC_CMD_UPD_RXSA;
}

// Resolves the family id into macsec_genl_family and opens genl_rth; the process exits with status
// 1 if that fails.
void open_family() {
    if (genl_init_handle(&genl_rth, MACSEC_GENL_NAME, &macsec_genl_family) < 0)
        exit(1);
}

// Builds one request: the ifindex, then an RXSC_CONFIG nest when rxsc is non-null, then an
// SA_CONFIG nest when an SA number was given. A delete carries only the identifying SCI and AN.
// The result is -2 when the netlink exchange fails and 0 otherwise, kept apart from the -1 that
// do_modify returns for argument errors.
int do_modify_nl(action a, uint8_t cmd, uint32_t ifindex, const rxsc_desc *rxsc,
                 const sa_desc &sa) {
    open_family();
    genl_request req;
    genl_request_init(req, macsec_genl_family, cmd, MACSEC_GENL_VERSION, NLM_F_REQUEST);
    addattr32(&req.n, GENL_REQUEST_SIZE, MACSEC_ATTR_IFINDEX, ifindex);
    // rxsc is null for tx commands, so they carry no RXSC_CONFIG nest at all.
    if (rxsc) {
        rtattr *nest = addattr_nest(&req.n, GENL_REQUEST_SIZE, MACSEC_ATTR_RXSC_CONFIG);
        addattr64(&req.n, GENL_REQUEST_SIZE, MACSEC_RXSC_ATTR_SCI, rxsc->sci);
        if (a != action::del && rxsc->active != NONE_U8)
            addattr8(&req.n, GENL_REQUEST_SIZE, MACSEC_RXSC_ATTR_ACTIVE, rxsc->active);
        addattr_nest_end(&req.n, nest);
    }
    // With no SA number this is a channel-only request and no SA nest is added.
    if (sa.an != NONE_U8) {
        rtattr *nest = addattr_nest(&req.n, GENL_REQUEST_SIZE, MACSEC_ATTR_SA_CONFIG);
        addattr8(&req.n, GENL_REQUEST_SIZE, MACSEC_SA_ATTR_AN, sa.an);
        if (a != action::del) {
            if (sa.pn)
                addattr32(&req.n, GENL_REQUEST_SIZE, MACSEC_SA_ATTR_PN, sa.pn);
            // The key id and the key are sent together, or neither is; the id always goes out at
            // full length.
            if (sa.key_len) {
                addattr_l(&req.n, GENL_REQUEST_SIZE, MACSEC_SA_ATTR_KEYID, sa.key_id,
                          MACSEC_KEYID_LEN);
                addattr_l(&req.n, GENL_REQUEST_SIZE, MACSEC_SA_ATTR_KEY, sa.key, sa.key_len);
            }
            if (sa.active != NONE_U8)
                addattr8(&req.n, GENL_REQUEST_SIZE, MACSEC_SA_ATTR_ACTIVE, sa.active);
        }
        addattr_nest_end(&req.n, nest);
    }
    int rc = rtnl_talk(&genl_rth, &req.n, nullptr, 0);
    // The key leaves no copy behind in this process.
    explicit_bzero(&req, sizeof(req));
    return rc < 0 ? -2 : 0;
}

// Parses "DEV tx sa N ..." or "DEV rx SCI [sa N] ...", checks that the options fit the action, and
// hands over to do_modify_nl. It returns -1 for an unknown device or rejected options; malformed
// words end the process through usage or invarg.
int do_modify(action a, int argc, char **argv) {
    if (argc <= 0)
        znmacsec_usage();
    // A name that resolves to no device yields 0.
    const uint32_t ifindex = ll_name_to_index(*argv);
    if (!ifindex) {
        fprintf(stderr, "Device \"%s\" does not exist.\n", *argv);
        return -1;
    }
    argc--;
    argv++;
    if (argc <= 0)
        znmacsec_usage();

    sa_desc sa;
    rxsc_desc rxsc;
    bool rx = false;
    if (strcmp(*argv, "tx") == 0) {
        argc--;
        argv++;
        parse_an(argc, argv, &sa);
    } else if (strcmp(*argv, "rx") == 0) {
        rx = true;
        argc--;
        argv++;
        macsec_sci sci{};
        // port_alone and optional are both false, so an SCI needs either "sci X" or both port and
        // address, and any other word is an error. "rx port 1 address 00:11:22:33:44:55 sa 0"
        // stops after the address and leaves argv at "sa".
        if (argc <= 0 || get_sci_portaddr(&sci, &argc, &argv, false, false) < 0 || !sci.sci_set) {
            fprintf(stderr, "expected sci\n");
            znmacsec_usage();
        }
        rxsc.sci = sci.sci;
        // A following "sa" turns the channel request into an SA request.
        if (argc > 0 && strcmp(*argv, "sa") == 0) {
            parse_an(argc, argv, &sa);
        } else if (a != action::del) {
            bool active_set = false;
            for (; argc > 0; argc--, argv++) {
                if (strcmp(*argv, "on") == 0 || strcmp(*argv, "off") == 0) {
                    if (active_set)
                        duparg2("on/off", *argv);
                    rxsc.active = strcmp(*argv, "on") == 0;
                    active_set = true;
                } else {
                    unknown_word(*argv);
                }
            }
        }
    } else {
        znmacsec_usage();
    }

    // An SA is addressed whenever an SA number was parsed, on either the tx or the rx path.
    const bool has_sa = sa.an != NONE_U8;
    // set may not carry a key. add needs a key and a nonzero pn, so "add eth0 tx sa 0 pn 1 key ID
    // KEY" passes and the same command without pn fails.
    if (has_sa && a != action::del) {
        parse_sa_args(argc, argv, &sa);
        if (a == action::set && sa.key_len) {
            fprintf(stderr, "cannot change key on SA\n");
            return -1;
        }
        if (a == action::add && !sa.key_len) {
            fprintf(stderr, "cannot create SA without key\n");
            return -1;
        }
        if (a == action::add && sa.pn == 0) {
            fprintf(stderr, "must specify a packet number != 0\n");
            return -1;
        }
    } else if (argc > 0) {
        unknown_word(*argv);
    }
    // Only rx requests pass the channel description; for tx the pointer is null.
    return do_modify_nl(a, command_of(a, rx, has_sa), ifindex, rx ? &rxsc : nullptr, sa);
}

// Nested lists of the dump: every entry, whatever its index type.
template <typename F> void for_each_entry(rtattr *list, F fn) {
    // RTA_OK stops at the first entry that would run past the payload, so a truncated tail is
    // skipped.
    int len = (int)RTA_PAYLOAD(list);
    for (rtattr *a = (rtattr *)RTA_DATA(list); RTA_OK(a, len); a = RTA_NEXT(a, len))
        fn(a);
}

// Reads the attributes inside nest into tb, indexed by type up to max.
int parse_nested(rtattr *tb[], int max, rtattr *nest) {
    return parse_rtattr_flags(tb, max, (rtattr *)RTA_DATA(nest), (int)RTA_PAYLOAD(nest),
                              NLA_F_NESTED);
}

// A one-byte payload is needed before rta_getattr_u8 may read it.
bool has_u8(rtattr *a) {
    return a && RTA_PAYLOAD(a) >= 1;
}

// A PN attribute may be 8 or 4 bytes long: 8 bytes or more are read as u64, 4 to 7 as u32, and a
// missing or shorter attribute gives 0.
uint64_t get_uint(rtattr *a) {
    if (!a)
        return 0;
    if (RTA_PAYLOAD(a) >= 8)
        return rta_getattr_u64(a);
    if (RTA_PAYLOAD(a) >= 4)
        return rta_getattr_u32(a);
    return 0;
}

// A statistics table: a header of names, then each value under its name (right-aligned
// one wider than the name), "-" for a counter the kernel did not send.
struct stat_name {
    // attr indexes the parsed table; name is both the text column header and the JSON key.
    int attr;
    const char *name;
};

// value_lead must be as wide as head for the columns to line up. nest may be null, and then every
// column shows "-". wide selects 8-byte counters instead of 4-byte ones. tb holds 32 slots, so
// every attr in names must be below 32.
void print_stats_table(const char *json_key, const char *head, const char *value_lead, rtattr *nest,
                       const stat_name *names, int count, bool wide) {
    rtattr *tb[32] = {};
    if (nest)
        parse_nested(tb, 31, nest);
    // Header row: head, then each name after one blank.
    print_string(OUT_TEXT, nullptr, "%s", head);
    for (int i = 0; i < count; i++)
        print_string(OUT_TEXT, nullptr, " %s", names[i].name);
    print_string(OUT_TEXT, nullptr, "\n%s", value_lead);
    // The JSON object holds only the counters that were present; a missing counter appears in the
    // text output only, as "-".
    open_json_object(json_key);
    for (int i = 0; i < count; i++) {
        // A column is one wider than its name, matching the blank before the name in the header.
        // "InPktsOK" has 8 letters, so its width is 9 and a value of 42 prints as seven blanks and
        // "42".
        rtattr *a = tb[names[i].attr];
        // Names are short; the bound keeps every value within the buffer.
        const int width = (int)std::min<size_t>(strlen(names[i].name) + 1, 32);
        char buf[64];
        // A counter shorter than its expected width is shown as missing rather than read out of
        // bounds.
        const bool ok = a && RTA_PAYLOAD(a) >= (wide ? 8u : 4u);
        if (ok) {
            unsigned long long v = wide ? rta_getattr_u64(a) : rta_getattr_u32(a);
            snprintf(buf, sizeof(buf), "%*llu", width, v);
            print_lluint(OUT_JSON, names[i].name, nullptr, v);
        } else {
            snprintf(buf, sizeof(buf), "%*c", width, '-');
        }
        print_string(OUT_TEXT, nullptr, "%s", buf);
    }
    close_json_object();
    print_string(OUT_TEXT, nullptr, "%s", "\n");
}

// The counts passed at the call sites (8, 4, 10, 2 and 5) are literals and must follow the lengths
// of these tables.
constexpr stat_name secy_stats[] = {
    {MACSEC_SECY_STATS_ATTR_OUT_PKTS_UNTAGGED, "OutPktsUntagged"},
    {MACSEC_SECY_STATS_ATTR_IN_PKTS_UNTAGGED, "InPktsUntagged"},
    {MACSEC_SECY_STATS_ATTR_OUT_PKTS_TOO_LONG, "OutPktsTooLong"},
    {MACSEC_SECY_STATS_ATTR_IN_PKTS_NO_TAG, "InPktsNoTag"},
    {MACSEC_SECY_STATS_ATTR_IN_PKTS_BAD_TAG, "InPktsBadTag"},
    {MACSEC_SECY_STATS_ATTR_IN_PKTS_UNKNOWN_SCI, "InPktsUnknownSCI"},
    {MACSEC_SECY_STATS_ATTR_IN_PKTS_NO_SCI, "InPktsNoSCI"},
    {MACSEC_SECY_STATS_ATTR_IN_PKTS_OVERRUN, "InPktsOverrun"},
};
constexpr stat_name txsc_stats[] = {
    {MACSEC_TXSC_STATS_ATTR_OUT_PKTS_PROTECTED, "OutPktsProtected"},
    {MACSEC_TXSC_STATS_ATTR_OUT_PKTS_ENCRYPTED, "OutPktsEncrypted"},
    {MACSEC_TXSC_STATS_ATTR_OUT_OCTETS_PROTECTED, "OutOctetsProtected"},
    {MACSEC_TXSC_STATS_ATTR_OUT_OCTETS_ENCRYPTED, "OutOctetsEncrypted"},
};
constexpr stat_name rxsc_stats[] = {
    {MACSEC_RXSC_STATS_ATTR_IN_OCTETS_VALIDATED, "InOctetsValidated"},
    {MACSEC_RXSC_STATS_ATTR_IN_OCTETS_DECRYPTED, "InOctetsDecrypted"},
    {MACSEC_RXSC_STATS_ATTR_IN_PKTS_UNCHECKED, "InPktsUnchecked"},
    {MACSEC_RXSC_STATS_ATTR_IN_PKTS_DELAYED, "InPktsDelayed"},
    {MACSEC_RXSC_STATS_ATTR_IN_PKTS_OK, "InPktsOK"},
    {MACSEC_RXSC_STATS_ATTR_IN_PKTS_INVALID, "InPktsInvalid"},
    {MACSEC_RXSC_STATS_ATTR_IN_PKTS_LATE, "InPktsLate"},
    {MACSEC_RXSC_STATS_ATTR_IN_PKTS_NOT_VALID, "InPktsNotValid"},
    {MACSEC_RXSC_STATS_ATTR_IN_PKTS_NOT_USING_SA, "InPktsNotUsingSA"},
    {MACSEC_RXSC_STATS_ATTR_IN_PKTS_UNUSED_SA, "InPktsUnusedSA"},
};
constexpr stat_name txsa_stats[] = {
    {MACSEC_SA_STATS_ATTR_OUT_PKTS_PROTECTED, "OutPktsProtected"},
    {MACSEC_SA_STATS_ATTR_OUT_PKTS_ENCRYPTED, "OutPktsEncrypted"},
};
constexpr stat_name rxsa_stats[] = {
    {MACSEC_SA_STATS_ATTR_IN_PKTS_OK, "InPktsOK"},
    {MACSEC_SA_STATS_ATTR_IN_PKTS_INVALID, "InPktsInvalid"},
    {MACSEC_SA_STATS_ATTR_IN_PKTS_NOT_VALID, "InPktsNotValid"},
    {MACSEC_SA_STATS_ATTR_IN_PKTS_NOT_USING_SA, "InPktsNotUsingSA"},
    {MACSEC_SA_STATS_ATTR_IN_PKTS_UNUSED_SA, "InPktsUnusedSA"},
};

// Text shows "key on " or "key off "; JSON gets a boolean under key.
void print_flag(const char *key, bool on) {
    print_string(OUT_TEXT, nullptr, "%s ", key);
    print_string(OUT_TEXT, nullptr, "%s ", macsec_on_off(on));
    print_bool(OUT_JSON, key, nullptr, on);
}

// sci_be holds the wire bytes, so be64toh makes the hex digits follow byte order: bytes 00 11 22
// 33 44 55 00 01 print as 0011223344550001.
void print_sci(const char *key, const char *fmt, uint64_t sci_be) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%016llx", (unsigned long long)be64toh(sci_be));
    print_string(OUT_ANY, key, fmt, buf);
}

// The associations of a channel, each on its own line.
void print_sa_list(rtattr *list, bool rx) {
    // An entry without a readable AN is skipped entirely, so the array may be shorter than the
    // list.
    open_json_array(OUT_JSON, "sa");
    for_each_entry(list, [&](rtattr *entry) {
        rtattr *sa[MACSEC_SA_ATTR_MAX + 1];
        parse_nested(sa, MACSEC_SA_ATTR_MAX, entry);
        if (!has_u8(sa[MACSEC_SA_ATTR_AN]))
            return;
        open_json_object(nullptr);
        print_string(OUT_TEXT, nullptr, "%s", INDENT);
        print_string(OUT_TEXT, nullptr, "%s", INDENT);
        // The AN starts the line after two indents, as in "0: PN 1, ...".
        print_uint(OUT_ANY, "an", "%u: ", rta_getattr_u8(sa[MACSEC_SA_ATTR_AN]));
        print_lluint(OUT_ANY, "pn", "PN %llu, ", get_uint(sa[MACSEC_SA_ATTR_PN]));
        const bool active =
            has_u8(sa[MACSEC_SA_ATTR_ACTIVE]) && rta_getattr_u8(sa[MACSEC_SA_ATTR_ACTIVE]);
        print_string(OUT_TEXT, nullptr, "state %s, ", macsec_on_off(active));
        print_bool(OUT_JSON, "active", nullptr, active);
        // With no KEYID attribute the key text stays empty and the line ends in "key ".
        char key[64] = "";
        rtattr *kid = sa[MACSEC_SA_ATTR_KEYID];
        if (kid) {
            int klen = (int)RTA_PAYLOAD(kid);
            // At most MACSEC_KEYID_LEN bytes are converted, so their hex text fits the 64-byte
            // buffer.
            if (klen > MACSEC_KEYID_LEN)
                klen = MACSEC_KEYID_LEN;
            hexstring_n2a((const uint8_t *)RTA_DATA(kid), klen, key, sizeof(key));
        }
        print_string(OUT_ANY, "key_id", "key %s\n", key);
        if (show_stats && sa[MACSEC_SA_ATTR_STATS]) {
            // Both heads end in two blanks; each name brings its own.
            char lead[64];
            snprintf(lead, sizeof(lead), "%s%s  ", INDENT, INDENT);
            // RX SAs get the five receive counters and TX SAs the two transmit counters, all 4
            // bytes wide.
            if (rx)
                print_stats_table("stats", lead, lead, sa[MACSEC_SA_ATTR_STATS], rxsa_stats, 5,
                                  false);
            else
                print_stats_table("stats", lead, lead, sa[MACSEC_SA_ATTR_STATS], txsa_stats, 2,
                                  false);
        }
        close_json_object();
    });
    close_json_array(OUT_JSON, nullptr);
}

} // namespace

// Dump callback. arg points at an ifindex filter, where 0 prints every device. Each message is
// checked for every part read below before anything is printed, so an incomplete message prints
// nothing and returns -1.
int macsec_print_msg(const sockaddr_nl *, nlmsghdr *n, void *arg) {
    const uint32_t want = arg ? *(const uint32_t *)arg : 0;
    if (n->nlmsg_type != macsec_genl_family)
        return -1;
    int len = 0;
    rtattr *attrs = genl_attrs(n, &len);
    if (!attrs)
        return -1;
    // Messages carrying other commands are passed over without output or error.
    if (((const genlmsghdr *)NLMSG_DATA(n))->cmd != MACSEC_CMD_GET_TXSC)
        return 0;

    rtattr *tb[MACSEC_ATTR_MAX + 1];
    parse_rtattr_flags(tb, MACSEC_ATTR_MAX, attrs, len, NLA_F_NESTED);
    rtattr *secy[MACSEC_SECY_ATTR_MAX + 1] = {};
    bool complete = tb[MACSEC_ATTR_IFINDEX] && RTA_PAYLOAD(tb[MACSEC_ATTR_IFINDEX]) >= 4 &&
                    tb[MACSEC_ATTR_SECY] && tb[MACSEC_ATTR_TXSA_LIST] &&
                    tb[MACSEC_ATTR_RXSC_LIST] && tb[MACSEC_ATTR_TXSC_STATS] &&
                    tb[MACSEC_ATTR_SECY_STATS];
    if (complete) {
        parse_nested(secy, MACSEC_SECY_ATTR_MAX, tb[MACSEC_ATTR_SECY]);
        // Each SecY value must be there and long enough to read.
        const struct {
            int attr;
            unsigned len;
        } need[] = {
            {MACSEC_SECY_ATTR_SCI, 8},      {MACSEC_SECY_ATTR_ENCODING_SA, 1},
            {MACSEC_SECY_ATTR_WINDOW, 4},   {MACSEC_SECY_ATTR_CIPHER_SUITE, 8},
            {MACSEC_SECY_ATTR_ICV_LEN, 1},  {MACSEC_SECY_ATTR_PROTECT, 1},
            {MACSEC_SECY_ATTR_REPLAY, 1},   {MACSEC_SECY_ATTR_OPER, 1},
            {MACSEC_SECY_ATTR_VALIDATE, 1}, {MACSEC_SECY_ATTR_ENCRYPT, 1},
            {MACSEC_SECY_ATTR_INC_SCI, 1},  {MACSEC_SECY_ATTR_ES, 1},
            {MACSEC_SECY_ATTR_SCB, 1},
        };
        // The lengths match the reads below: 8 bytes for the SCI and the cipher suite, 4 for the
        // window, and 1 for each flag.
        for (const auto &r : need)
            if (!secy[r.attr] || RTA_PAYLOAD(secy[r.attr]) < r.len)
                complete = false;
    }
    if (!complete) {
        fprintf(stderr, "incomplete dump message\n");
        return -1;
    }
    // The device filter comes after validation, so an incomplete message for another device still
    // fails the dump.
    const uint32_t ifindex = rta_getattr_u32(tb[MACSEC_ATTR_IFINDEX]);
    if (want && ifindex != want)
        return 0;

    const uint8_t encoding_sa = rta_getattr_u8(secy[MACSEC_SECY_ATTR_ENCODING_SA]);
    open_json_object(nullptr);
    print_uint(OUT_ANY, "ifindex", "%u: ", ifindex);
    print_string(OUT_ANY, "ifname", "%s: ", ll_index_to_name(ifindex));
    print_flag("protect", rta_getattr_u8(secy[MACSEC_SECY_ATTR_PROTECT]));
    print_string(OUT_ANY, "validate", "validate %s ",
                 macsec_validate_str(rta_getattr_u8(secy[MACSEC_SECY_ATTR_VALIDATE])));
    print_string(OUT_TEXT, nullptr, "sc %s ", macsec_on_off(encoding_sa));
    print_string(OUT_TEXT, nullptr, "sa %s ", macsec_on_off(encoding_sa));
    print_flag("encrypt", rta_getattr_u8(secy[MACSEC_SECY_ATTR_ENCRYPT]));
    print_flag("send_sci", rta_getattr_u8(secy[MACSEC_SECY_ATTR_INC_SCI]));
    print_flag("end_station", rta_getattr_u8(secy[MACSEC_SECY_ATTR_ES]));
    print_flag("scb", rta_getattr_u8(secy[MACSEC_SECY_ATTR_SCB]));
    print_flag("replay", rta_getattr_u8(secy[MACSEC_SECY_ATTR_REPLAY]));
    print_int(OUT_ANY, "window", "window %d ", (int)rta_getattr_u32(secy[MACSEC_SECY_ATTR_WINDOW]));
    print_string(OUT_TEXT, nullptr, "%s", "\n");
    print_string(OUT_TEXT, nullptr, "%s", INDENT);
    print_string(OUT_ANY, "cipher_suite", "cipher suite: %s, ",
                 macsec_cipher_str(rta_getattr_u64(secy[MACSEC_SECY_ATTR_CIPHER_SUITE])));
    print_uint(OUT_ANY, "icv_len", "using ICV length %u\n",
               rta_getattr_u8(secy[MACSEC_SECY_ATTR_ICV_LEN]));

    // Both strings are 10 characters: INDENT (4) plus "stats:" (6), and INDENT plus six blanks.
    // The counter columns therefore sit under their names.
    if (show_stats) {
        char lead[32];
        snprintf(lead, sizeof(lead), "%s      ", INDENT);
        char head[32];
        snprintf(head, sizeof(head), "%sstats:", INDENT);
        print_stats_table("stats", head, lead, tb[MACSEC_ATTR_SECY_STATS], secy_stats, 8, true);
    }

    // The TX channel's SCI, encoding SA, statistics and SA list are grouped in one JSON object;
    // the TX SA list is required by the check above.
    open_json_object("txsc");
    print_string(OUT_TEXT, nullptr, "%s", INDENT);
    print_sci("sci", "TXSC: %s ", rta_getattr_u64(secy[MACSEC_SECY_ATTR_SCI]));
    print_uint(OUT_ANY, "encoding_sa", "on SA %u\n", encoding_sa);
    if (show_stats) {
        char lead[32], head[32];
        snprintf(lead, sizeof(lead), "%s      ", INDENT);
        snprintf(head, sizeof(head), "%sstats:", INDENT);
        print_stats_table("stats", head, lead, tb[MACSEC_ATTR_TXSC_STATS], txsc_stats, 4, true);
    }
    print_sa_list(tb[MACSEC_ATTR_TXSA_LIST], false);
    close_json_object();

    open_json_array(OUT_JSON, "rxsc");
    // A receive channel whose SCI is missing or shorter than 8 bytes is skipped.
    for_each_entry(tb[MACSEC_ATTR_RXSC_LIST], [&](rtattr *entry) {
        rtattr *sc[MACSEC_RXSC_ATTR_MAX + 1];
        parse_nested(sc, MACSEC_RXSC_ATTR_MAX, entry);
        if (!sc[MACSEC_RXSC_ATTR_SCI] || RTA_PAYLOAD(sc[MACSEC_RXSC_ATTR_SCI]) < 8)
            return;
        open_json_object(nullptr);
        print_string(OUT_TEXT, nullptr, "%s", INDENT);
        print_sci("sci", "RXSC: %s, ", rta_getattr_u64(sc[MACSEC_RXSC_ATTR_SCI]));
        const bool active =
            has_u8(sc[MACSEC_RXSC_ATTR_ACTIVE]) && rta_getattr_u8(sc[MACSEC_RXSC_ATTR_ACTIVE]);
        print_string(OUT_TEXT, nullptr, "state %s\n", macsec_on_off(active));
        print_bool(OUT_JSON, "active", nullptr, active);
        if (show_stats) {
            char lead[32], head[32];
            snprintf(lead, sizeof(lead), "%s      ", INDENT);
            snprintf(head, sizeof(head), "%sstats:", INDENT);
            print_stats_table("stats", head, lead, sc[MACSEC_RXSC_ATTR_STATS], rxsc_stats, 10,
                              true);
        }
        // Unlike the TX list, a channel's SA list is optional.
        if (sc[MACSEC_RXSC_ATTR_SA_LIST])
            print_sa_list(sc[MACSEC_RXSC_ATTR_SA_LIST], true);
        close_json_object();
    });
    close_json_array(OUT_JSON, nullptr);
    close_json_object();
    return 0;
}

namespace {

// Takes at most one device name; without one ifindex stays 0 and every device is shown. Failure to
// send the dump, or a failed dump, ends the process with status 1.
int do_show(int argc, char **argv) {
    uint32_t ifindex = 0;
    if (argc > 1)
        znmacsec_usage();
    if (argc == 1) {
        ifindex = ll_name_to_index(*argv);
        if (!ifindex) {
            fprintf(stderr, "Device \"%s\" does not exist.\n", *argv);
            return -1;
        }
    }
    open_family();
    genl_request req;
    genl_request_init(req, macsec_genl_family, MACSEC_CMD_GET_TXSC, MACSEC_GENL_VERSION,
                      NLM_F_REQUEST);
    if (rtnl_dump_request_n(&genl_rth, &req.n) < 0) {
        perror("Failed to send dump request");
        exit(1);
    }
    new_json_obj(json);
    // The filter receives the address of ifindex, which macsec_print_msg reads as its device
    // filter.
    int rc = rtnl_dump_filter(&genl_rth, macsec_print_msg, &ifindex);
    delete_json_obj();
    if (rc < 0) {
        fprintf(stderr, "Dump terminated\n");
        exit(1);
    }
    return 0;
}

} // namespace

// "sci" ends the loop as soon as it is read. "port" and "address" repeat until both are seen, or
// until a port is seen when port_alone is set. The port, stored in network order, follows the six
// address bytes, so address 00:11:22:33:44:55 with port 1 gives bytes 00 11 22 33 44 55 00 01,
// already in the network order that sci is kept in.
int get_sci_portaddr(macsec_sci *out, int *argcp, char ***argvp, bool port_alone, bool optional) {
    int argc = *argcp;
    char **argv = *argvp;
    bool port_set = false, addr_set = false, any = false;
    unsigned char lladdr[6] = {};
    *out = {};

    while (argc > 0) {
        if (strcmp(*argv, "sci") == 0) {
            // "sci" cannot be mixed with port or address; the message names the half that is still
            // missing.
            if (port_set || addr_set)
                invarg(port_set ? "expected address" : "expected port", *argv);
            take_next_arg(argc, argv);
            if (get_be64(&out->sci, *argv, 16))
                invarg("expected sci", *argv);
            out->sci_set = true;
            any = true;
            argc--;
            argv++;
            break;
        } else if (strcmp(*argv, "port") == 0) {
            take_next_arg(argc, argv);
            if (get_be16(&out->port, *argv, 0))
                invarg("expected port", *argv);
            if (out->port == 0)
                invarg("expected port != 0", *argv);
            port_set = any = true;
        } else if (strcmp(*argv, "address") == 0) {
            take_next_arg(argc, argv);
            if (ll_addr_a2n((char *)lladdr, sizeof(lladdr), *argv) != (int)sizeof(lladdr))
                invarg("expected lladdr", *argv);
            addr_set = any = true;
        } else if (optional) {
            break;
        } else {
            invarg("expected sci, port, or address", *argv);
        }
        argc--;
        argv++;
        if ((port_set && addr_set) || (port_set && port_alone))
            break;
    }
    *argcp = argc;
    *argvp = argv;

    if (port_set && addr_set) {
        uint8_t bytes[8];
        memcpy(bytes, lladdr, 6);
        memcpy(bytes + 6, &out->port, 2);
        memcpy(&out->sci, bytes, 8);
        out->sci_set = true;
    }
    // A port alone counts as an answer only under port_alone, and then sci_set stays false.
    if (!optional && !out->sci_set && !(port_set && port_alone))
        return -1;
    return any ? 1 : 0;
}

const char *macsec_on_off(bool on) {
    return on ? "on" : "off";
}

// Modes 0 to 2 have names; any other value prints as "(unknown)".
const char *macsec_validate_str(unsigned mode) {
    static const char *const names[] = {"disabled", "check", "strict"};
    return mode < 3 ? names[mode] : "(unknown)";
}

const char *macsec_cipher_str(uint64_t id) {
    // The default cipher id is named like GCM-AES-128; any other id is "(unknown)".
    if (id == MACSEC_DEFAULT_CIPHER_ID || id == MACSEC_CIPHER_ID_GCM_AES_128)
        return "GCM-AES-128";
    return "(unknown)";
}

// Dispatches on the first word and passes the rest on. An unknown word exits with status 255.
int do_znmacsec(int argc, char **argv) {
    if (argc < 1 || matches(*argv, "help") == 0)
        znmacsec_usage();
    if (matches(*argv, "show") == 0)
        return do_show(argc - 1, argv + 1);
    if (matches(*argv, "add") == 0)
        return do_modify(action::add, argc - 1, argv + 1);
    if (matches(*argv, "set") == 0)
        return do_modify(action::set, argc - 1, argv + 1);
    if (matches(*argv, "delete") == 0)
        return do_modify(action::del, argc - 1, argv + 1);
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn macsec help\".\n", *argv);
    exit(255);
}
