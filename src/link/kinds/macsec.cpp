// macsec: 802.1AE secured links on top of a lower device.
#include <cstdio>
#include <cstring>
#include <endian.h>
#include <linux/if_link.h>
#include <linux/if_macsec.h>

#include "front/front.h"
#include "front/utils.h"
#include "genl/macsec.h"
#include "link/link_kind.h"
#include "netlink/attr.h"
#include "output/json_print.h"

namespace {

// The help hook and the unknown-keyword error both print this usage text.
void macsec_explain(FILE *f) {
    fprintf(f, "Usage: ... macsec [ [ address <lladdr> ] port { 1..2^16-1 } | sci <u64> ]\n"
               "                  [ cipher { default | gcm-aes-128 } ]\n"
               "                  [ icvlen { 8..16 } ]\n"
               "                  [ encrypt { on | off } ]\n"
               "                  [ send_sci { on | off } ]\n"
               "                  [ end_station { on | off } ]\n"
               "                  [ scb { on | off } ]\n"
               "                  [ protect { on | off } ]\n"
               "                  [ replay { on | off} window { 0..2^32-1 } ]\n"
               "                  [ validate { strict | check | disabled } ]\n"
               "                  [ encodingsa { 0..3 } ]\n");
}

// A value that is a prefix of "off" or of "on" (in that order): 0 or 1; -1 otherwise
// after saying what was expected.
int parse_on_off(const char *key, const char *value) {
    // Because "off" is tried first, an ambiguous value such as "o" yields 0.
    if (matches(value, "off") == 0)
        return 0;
    if (matches(value, "on") == 0)
        return 1;
    fprintf(stderr, "Error: argument of \"%s\" must be one of ", key);
    fprintf(stderr, "\"%s\", ", "off");
    fprintf(stderr, "\"%s\", ", "on");
    fprintf(stderr, "not \"%s\"\n", value);
    return -1;
}

// Parses an optional leading SCI or port, then keyword/value pairs. Switches such as encrypt go
// into the message at once. Cipher, icvlen, replay, window and encodingsa are held until the loop
// ends, so the cross-option checks run before they are added. Any -1 return leaves n holding
// whatever attributes were already appended.
int macsec_parse_opt(link_util *, int argc, char **argv, nlmsghdr *n) {
    macsec_sci sci{};
    if (argc > 0) {
        // A negative result is a malformed SCI or port. A positive one means sci was filled, and
        // sci_set picks whether the full SCI or only the port is sent.
        int ret = get_sci_portaddr(&sci, &argc, &argv, true, true);
        if (ret < 0) {
            fprintf(stderr, "expected sci\n");
            return -1;
        }
        if (ret > 0) {
            if (sci.sci_set)
                addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_MACSEC_SCI, &sci.sci, sizeof(sci.sci));
            else
                addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_MACSEC_PORT, &sci.port, sizeof(sci.port));
        }
    }

    // The *_set flags guard against repeats, and es, scb and send_sci feed the combination check.
    // An encoding_sa of 0xff and a replay of -1 both mean not given.
    bool cipher_set = false, icv_set = false, replay_given = false, window_set = false;
    bool es = false, scb = false, send_sci = false;
    uint64_t cipher = 0;
    uint8_t icvlen = 0, encoding_sa = 0xff;
    int replay = -1;
    uint32_t window = 0;

    while (argc > 0) {
        const char *kw = *argv;
        if (strcmp(kw, "cipher") == 0) {
            take_next_arg(argc, argv);
            if (cipher_set)
                duparg("cipher", *argv);
            // "default" and both spellings of gcm-aes-128 map to the same cipher id.
            if (strcmp(*argv, "default") == 0 || strcmp(*argv, "gcm-aes-128") == 0 ||
                strcmp(*argv, "GCM-AES-128") == 0)
                cipher = MACSEC_DEFAULT_CIPHER_ID;
            else
                invarg("expected: default or gcm-aes-128", *argv);
            cipher_set = true;
        } else if (strcmp(kw, "icvlen") == 0) {
            take_next_arg(argc, argv);
            if (icv_set)
                duparg("icvlen", *argv);
            // Read as decimal only, then range-checked against the limits quoted in the message.
            if (get_u8(&icvlen, *argv, 10))
                invarg("expected ICV length", *argv);
            if (icvlen < MACSEC_MIN_ICV_LEN || icvlen > MACSEC_STD_ICV_LEN)
                invarg("ICV length must be in the range {8..16}", *argv);
            icv_set = true;
        } else if (strcmp(kw, "encrypt") == 0 || strcmp(kw, "send_sci") == 0 ||
                   strcmp(kw, "end_station") == 0 || strcmp(kw, "scb") == 0 ||
                   strcmp(kw, "protect") == 0 || strcmp(kw, "replay") == 0) {
            take_next_arg(argc, argv);
            int v = parse_on_off(kw, *argv);
            if (v < 0)
                return -1;
            // replay keeps type at -1, so no attribute is added here; it is sent after the loop
            // together with the window it needs.
            int type = -1;
            if (strcmp(kw, "encrypt") == 0) {
                type = IFLA_MACSEC_ENCRYPT;
            } else if (strcmp(kw, "send_sci") == 0) {
                type = IFLA_MACSEC_INC_SCI;
                // send_sci, end_station and scb are also remembered for the combination check
                // after the loop.
                send_sci = v;
            } else if (strcmp(kw, "end_station") == 0) {
                type = IFLA_MACSEC_ES;
                es = v;
            } else if (strcmp(kw, "scb") == 0) {
                type = IFLA_MACSEC_SCB;
                scb = v;
            } else if (strcmp(kw, "protect") == 0) {
                type = IFLA_MACSEC_PROTECT;
            } else {
                replay = v;
                replay_given = true;
            }
            if (type >= 0)
                addattr8(n, LINK_KIND_ATTR_MAX, type, (uint8_t)v);
        } else if (strcmp(kw, "window") == 0) {
            take_next_arg(argc, argv);
            // window has no repeat check, so a later value replaces an earlier one.
            if (get_u32(&window, *argv, 0))
                invarg("expected replay window size", *argv);
            window_set = true;
        } else if (strcmp(kw, "validate") == 0) {
            take_next_arg(argc, argv);
            uint8_t mode;
            if (matches(*argv, "disabled") == 0) {
                mode = MACSEC_VALIDATE_DISABLED;
            } else if (matches(*argv, "check") == 0) {
                mode = MACSEC_VALIDATE_CHECK;
            } else if (matches(*argv, "strict") == 0) {
                mode = MACSEC_VALIDATE_STRICT;
            } else {
                fprintf(stderr, "Error: argument of \"%s\" must be one of ", "validate");
                for (const char *m : {"disabled", "check", "strict"})
                    fprintf(stderr, "\"%s\", ", m);
                fprintf(stderr, "not \"%s\"\n", *argv);
                return -1;
            }
            addattr8(n, LINK_KIND_ATTR_MAX, IFLA_MACSEC_VALIDATION, mode);
        } else if (strcmp(kw, "encodingsa") == 0) {
            take_next_arg(argc, argv);
            // 0xff marks encodingsa as not yet seen, so a second occurrence goes to duparg2; valid
            // values are 0..3.
            if (encoding_sa != 0xff)
                duparg2("encodingsa", *argv);
            if (get_u8(&encoding_sa, *argv, 0) || encoding_sa > 3)
                invarg("expected an { 0..3 }", *argv);
        } else {
            fprintf(stderr, "macsec: unknown command \"%s\"?\n", kw);
            macsec_explain(stderr);
            return -1;
        }
        argc--;
        argv++;
    }

    // At most one of send_sci, scb and end_station may be on. For example, "send_sci on scb on"
    // fails, while "send_sci on scb off" passes.
    if ((send_sci && (scb || es)) || (scb && es)) {
        fprintf(stderr, "invalid combination of send_sci/end_station/scb\n");
        return -1;
    }
    // A window needs some replay keyword, even "replay off".
    if (window_set && !replay_given) {
        fprintf(stderr,
                "replay window set, but replay protection not enabled. did you mean 'replay on "
                "window %u'?\n",
                window);
        return -1;
    }
    // Only "replay on" needs a window; "replay off" on its own is accepted.
    if (replay == 1 && !window_set) {
        fprintf(stderr, "replay protection enabled, but no window set. did you mean 'replay on "
                        "window VALUE'?\n");
        return -1;
    }

    if (cipher_set)
        addattr64(n, LINK_KIND_ATTR_MAX, IFLA_MACSEC_CIPHER_SUITE, cipher);
    if (icv_set)
        addattr8(n, LINK_KIND_ATTR_MAX, IFLA_MACSEC_ICV_LEN, icvlen);
    if (replay_given) {
        // Without a window the all-ones value is sent. "replay off" gives window 0xffffffff and
        // replay 0, while "replay on window 32" gives window 32 and replay 1.
        addattr32(n, LINK_KIND_ATTR_MAX, IFLA_MACSEC_WINDOW, window_set ? window : ~0u);
        addattr8(n, LINK_KIND_ATTR_MAX, IFLA_MACSEC_REPLAY_PROTECT, (uint8_t)replay);
    }
    if (encoding_sa != 0xff)
        addattr8(n, LINK_KIND_ATTR_MAX, IFLA_MACSEC_ENCODING_SA, encoding_sa);
    return 0;
}

// True when the attribute exists and its payload holds at least len bytes.
bool has(rtattr *tb[], int type, size_t len) {
    return tb[type] && RTA_PAYLOAD(tb[type]) >= len;
}

// Prints a one-byte switch. Text output gets the label plus the on/off word from macsec_on_off.
// JSON gets a boolean under key, which may differ from the label (send_sci is printed as inc_sci).
void print_flag(rtattr *tb[], int type, const char *text, const char *key) {
    if (!has(tb, type, 1))
        return;
    const bool on = rta_getattr_u8(tb[type]);
    print_string(OUT_TEXT, nullptr, "%s ", text);
    print_string(OUT_TEXT, nullptr, "%s ", macsec_on_off(on));
    print_bool(OUT_JSON, key, nullptr, on);
}

// Prints each attribute that is present and long enough, in a fixed order; absent or short ones
// are skipped without a message.
void macsec_print_opt(link_util *, FILE *, rtattr *tb[]) {
    if (!tb)
        return;
    if (has(tb, IFLA_MACSEC_SCI, 8)) {
        char buf[32];
        // The SCI is converted from network order with be64toh and shown as 16 hex digits, which
        // fit in buf with room to spare.
        snprintf(buf, sizeof(buf), "%016llx",
                 (unsigned long long)be64toh(rta_getattr_u64(tb[IFLA_MACSEC_SCI])));
        print_string(OUT_ANY, "sci", "sci %s ", buf);
    }
    print_flag(tb, IFLA_MACSEC_PROTECT, "protect", "protect");
    if (has(tb, IFLA_MACSEC_CIPHER_SUITE, 8))
        print_string(OUT_ANY, "cipher_suite", "cipher %s ",
                     macsec_cipher_str(rta_getattr_u64(tb[IFLA_MACSEC_CIPHER_SUITE])));
    if (has(tb, IFLA_MACSEC_ICV_LEN, 1))
        print_uint(OUT_ANY, "icv_len", "icvlen %u ", rta_getattr_u8(tb[IFLA_MACSEC_ICV_LEN]));
    if (has(tb, IFLA_MACSEC_ENCODING_SA, 1))
        print_uint(OUT_ANY, "encoding_sa", "encodingsa %u ",
                   rta_getattr_u8(tb[IFLA_MACSEC_ENCODING_SA]));
    if (has(tb, IFLA_MACSEC_VALIDATION, 1))
        print_string(OUT_ANY, "validation", "validate %s ",
                     macsec_validate_str(rta_getattr_u8(tb[IFLA_MACSEC_VALIDATION])));
    print_flag(tb, IFLA_MACSEC_ENCRYPT, "encrypt", "encrypt");
    print_flag(tb, IFLA_MACSEC_INC_SCI, "send_sci", "inc_sci");
    print_flag(tb, IFLA_MACSEC_ES, "end_station", "es");
    print_flag(tb, IFLA_MACSEC_SCB, "scb", "scb");
    print_flag(tb, IFLA_MACSEC_REPLAY_PROTECT, "replay", "replay_protect");
    if (has(tb, IFLA_MACSEC_WINDOW, 4))
        print_int(OUT_ANY, "window", "window %d ", (int)rta_getattr_u32(tb[IFLA_MACSEC_WINDOW]));
}

// Help only prints the usage text to the given stream.
void macsec_print_help(link_util *, int, char **, FILE *f) {
    macsec_explain(f);
}

} // namespace

// Descriptor for the macsec kind; it has no xstats hooks.
link_util macsec_link_util = {
    .next = nullptr,
    .kind_name = "macsec",
    .data_max = IFLA_MACSEC_MAX,
    .parse_opt = macsec_parse_opt,
    .print_opt = macsec_print_opt,
    .print_info_xstats = nullptr,
    .print_help = macsec_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};
