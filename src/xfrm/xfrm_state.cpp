// Security associations: add, update, allocspi, get, delete, deleteall, list, flush, count.
#include "xfrm/xfrm.h"

#include "front/front.h"
#include "front/utils.h"
#include "names/ll_map.h"
#include "netlink/attr.h"
#include "output/json_print.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <algorithm>

namespace {

[[noreturn]] void state_usage() {
    fprintf(stderr, "Usage: zn xfrm state { add | update } ID [ ALGO-LIST ] [ mode MODE ]\n");
    fprintf(stderr, "        [ mark MARK [ mask MASK ] ] [ reqid REQID ] [ seq SEQ ]\n");
    fprintf(stderr, "        [ replay-window SIZE ] [ replay-seq SEQ ] [ replay-oseq SEQ ]\n");
    fprintf(stderr, "        [ replay-seq-hi SEQ ] [ replay-oseq-hi SEQ ]\n");
    fprintf(stderr, "        [ flag FLAG-LIST ] [ sel SELECTOR ] [ LIMIT-LIST ] [ encap ENCAP ]\n");
    fprintf(stderr, "        [ coa ADDR[/PLEN] ] [ ctx CTX ] [ extra-flag EXTRA-FLAG-LIST ]\n");
    fprintf(stderr, "        [ offload [dev DEV] dir DIR ]\n");
    fprintf(stderr, "        [ output-mark OUTPUT-MARK ]\n");
    fprintf(stderr, "Usage: zn xfrm state allocspi ID [ mode MODE ] [ mark MARK [ mask MASK ] ]\n");
    fprintf(stderr, "        [ reqid REQID ] [ seq SEQ ] [ min SPI max SPI ]\n");
    fprintf(stderr, "Usage: zn xfrm state { delete | get } ID [ mark MARK [ mask MASK ] ]\n");
    fprintf(stderr,
            "Usage: zn xfrm state { deleteall | list } [ ID ] [ mode MODE ] [ reqid REQID ]\n");
    fprintf(stderr, "        [ flag FLAG-LIST ]\n");
    fprintf(stderr, "Usage: zn xfrm state flush [ proto XFRM-PROTO ]\n");
    fprintf(stderr, "Usage: zn xfrm state count\n");
    fprintf(stderr, "ID := [ src ADDR ] [ dst ADDR ] [ proto XFRM-PROTO ] [ spi SPI ]\n");
    fprintf(stderr, "XFRM-PROTO := ");
    fprintf(stderr, "%s | ", strxf_xfrmproto(IPPROTO_ESP));
    fprintf(stderr, "%s | ", strxf_xfrmproto(IPPROTO_AH));
    fprintf(stderr, "%s | ", strxf_xfrmproto(IPPROTO_COMP));
    fprintf(stderr, "%s | ", strxf_xfrmproto(IPPROTO_ROUTING));
    fprintf(stderr, "%s\n", strxf_xfrmproto(IPPROTO_DSTOPTS));
    fprintf(stderr, "ALGO-LIST := [ ALGO-LIST ] ALGO\n");
    fprintf(stderr, "ALGO := { ");
    fprintf(stderr, "%s | ", strxf_algotype(XFRMA_ALG_CRYPT));
    fprintf(stderr, "%s", strxf_algotype(XFRMA_ALG_AUTH));
    fprintf(stderr, " } ALGO-NAME ALGO-KEYMAT |\n");
    fprintf(stderr, "        %s", strxf_algotype(XFRMA_ALG_AUTH_TRUNC));
    fprintf(stderr, " ALGO-NAME ALGO-KEYMAT ALGO-TRUNC-LEN |\n");
    fprintf(stderr, "        %s", strxf_algotype(XFRMA_ALG_AEAD));
    fprintf(stderr, " ALGO-NAME ALGO-KEYMAT ALGO-ICV-LEN |\n");
    fprintf(stderr, "        %s", strxf_algotype(XFRMA_ALG_COMP));
    fprintf(stderr, " ALGO-NAME\n");
    fprintf(stderr, "MODE := transport | tunnel | beet | ro | in_trigger\n");
    fprintf(stderr, "FLAG-LIST := [ FLAG-LIST ] FLAG\n");
    fprintf(
        stderr,
        "FLAG := noecn | decap-dscp | nopmtudisc | wildrecv | icmp | af-unspec | align4 | esn\n");
    fprintf(stderr, "EXTRA-FLAG-LIST := [ EXTRA-FLAG-LIST ] EXTRA-FLAG\n");
    fprintf(stderr, "EXTRA-FLAG := dont-encap-dscp\n");
    fprintf(stderr, "SELECTOR := [ src ADDR[/PLEN] ] [ dst ADDR[/PLEN] ] [ dev DEV ] [ UPSPEC ]\n");
    fprintf(stderr, "UPSPEC := proto { { ");
    fprintf(stderr, "%s | ", strxf_proto(IPPROTO_TCP));
    fprintf(stderr, "%s | ", strxf_proto(IPPROTO_UDP));
    fprintf(stderr, "%s | ", strxf_proto(IPPROTO_SCTP));
    fprintf(stderr, "%s", strxf_proto(IPPROTO_DCCP));
    fprintf(stderr, " } [ sport PORT ] [ dport PORT ] |\n");
    fprintf(stderr, "                  { ");
    fprintf(stderr, "%s | ", strxf_proto(IPPROTO_ICMP));
    fprintf(stderr, "%s | ", strxf_proto(IPPROTO_ICMPV6));
    fprintf(stderr, "%s", strxf_proto(IPPROTO_MH));
    fprintf(stderr, " } [ type NUMBER ] [ code NUMBER ] |\n");
    fprintf(stderr, "                  %s", strxf_proto(IPPROTO_GRE));
    fprintf(stderr, " [ key { DOTTED-QUAD | NUMBER } ] | PROTO }\n");
    fprintf(stderr, "LIMIT-LIST := [ LIMIT-LIST ] limit LIMIT\n");
    fprintf(stderr,
            "LIMIT := { time-soft | time-hard | time-use-soft | time-use-hard } SECONDS |\n");
    fprintf(stderr,
            "         { byte-soft | byte-hard } SIZE | { packet-soft | packet-hard } COUNT\n");
    fprintf(stderr, "ENCAP := { espinudp | espinudp-nonike } SPORT DPORT OADDR\n");
    fprintf(stderr, "DIR := in | out\n");
    exit(-1);
}

constexpr const char *state_flag_words[] = {"noecn", "decap-dscp", "nopmtudisc", "wildrecv",
                                            "icmp",  "af-unspec",  "align4",     "esn"};

// FLAG-LIST: a 0x number replaces the flags; otherwise a run of flag names. The vector
// is left on the last word consumed.
void xfrm_state_flag_parse(uint8_t *flags, int *argcp, char ***argvp) {
    // A 0x value replaces *flags outright, while flag names are ORed into whatever *flags already
    // holds.
    int argc = *argcp;
    char **argv = *argvp;
    // A hex value needs at least one digit after "0x"; a bare "0x" takes the name path, matches no
    // word and sets nothing.
    if (strlen(*argv) > 2 && strncmp(*argv, "0x", 2) == 0) {
        uint8_t val;
        if (get_u8(&val, *argv, 16))
            invarg("FLAG value is invalid", *argv);
        *flags = val;
    } else {
        // Example: "flag noecn esn sel ..." ORs bits 0 and 7 into *flags, giving 0x81, and the
        // scan stops at "sel"; the step back below leaves the vector on "esn", so the caller's
        // advance lands on "sel".
        while (argc > 0) {
            int bit = -1;
            for (int i = 0; i < 8; i++)
                if (strcmp(*argv, state_flag_words[i]) == 0)
                    bit = i;
            if (bit < 0)
                break;
            *flags |= (uint8_t)(1u << bit);
            argc--;
            argv++;
        }
        // The step back is taken even when the first word matched no name, which leaves the vector
        // on the "flag" keyword itself; the caller's advance then hands that unmatched word to the
        // option loop as a new option.
        argc++;
        argv--;
    }
    *argcp = argc;
    *argvp = argv;
}

// Same vector contract as xfrm_state_flag_parse: a 0x value replaces *extra, each
// "dont-encap-dscp" ORs in XFRM_SA_XFLAG_DONT_ENCAP_DSCP, and the vector is left on the last word
// consumed.
void xfrm_state_extra_flag_parse(uint32_t *extra, int *argcp, char ***argvp) {
    int argc = *argcp;
    char **argv = *argvp;
    if (strlen(*argv) > 2 && strncmp(*argv, "0x", 2) == 0) {
        uint32_t val;
        if (get_u32(&val, *argv, 16))
            invarg("\"EXTRA-FLAG\" is invalid", *argv);
        *extra = val;
    } else {
        while (argc > 0) {
            if (strcmp(*argv, "dont-encap-dscp") != 0)
                break;
            *extra |= XFRM_SA_XFLAG_DONT_ENCAP_DSCP;
            argc--;
            argv++;
        }
        argc++;
        argv--;
    }
    *argcp = argc;
    *argvp = argv;
}

// Largest key in bytes: up to 512 text characters or up to 1024 hexadecimal digits after "0x".
constexpr size_t algo_key_max = 512;

// The largest fixed part (72 bytes) and the key room after it.
struct algo_attr {
    // alignas lets the same bytes be viewed as any of the three algorithm records; with room for
    // algo_key_max after the largest header, a maximal key fits whichever record type is chosen.
    alignas(xfrm_algo_aead) char bytes[sizeof(xfrm_algo_aead) + algo_key_max];
};

// The key as bytes: "0x" and hexadecimal digits, or the text itself.
size_t algo_key_parse(const char *keytext, char *key) {
    // Writes the decoded key into key, which must have room for algo_key_max bytes, and returns
    // its length in bytes; no terminator is written, and the empty text used for comp returns 0.
    size_t len = strlen(keytext);
    if (len > 2 && strncmp(keytext, "0x", 2) == 0) {
        const char *p = keytext + 2;
        size_t digits = len - 2;
        if (digits > algo_key_max * 2)
            invarg("ALGO-KEYMAT value makes buffer overflow\n", keytext);
        // Example: "0xabc" has 3 digits, so bytes is 2; the odd lead digit gives 0x0a, then the
        // pair "bc" gives 0xbc.
        size_t bytes = (digits + 1) / 2;
        size_t j = 0;
        // An odd count reads as if a "0" stood in front.
        if (digits % 2) {
            char pair[3] = {'0', p[0], 0};
            uint8_t v;
            if (get_u8(&v, pair, 16))
                invarg("ALGO-KEYMAT value is invalid", keytext);
            key[j++] = (char)v;
            p++;
        }
        for (; j < bytes; j++, p += 2) {
            char pair[3] = {p[0], p[1], 0};
            uint8_t v;
            if (get_u8(&v, pair, 16))
                invarg("ALGO-KEYMAT value is invalid", keytext);
            key[j] = (char)v;
        }
        return bytes;
    }
    // Text without the 0x prefix is copied as is, so "secret" yields 6 key bytes with no decoding.
    if (len > algo_key_max)
        invarg("ALGO-KEYMAT value makes buffer overflow\n", keytext);
    memcpy(key, keytext, len);
    return len;
}

// One netlink message of 2048 bytes: the header, the fixed SA record, then the attribute area that
// addattr_l fills, bounded by the size of the whole struct.
struct state_modify_req {
    nlmsghdr n;
    xfrm_usersa_info xsinfo;
    char buf[2048 - sizeof(nlmsghdr) - sizeof(xfrm_usersa_info)];
};

// Prints fmt with the given names followed by the protocol's name, then exits with status 1; fmt
// must have exactly one more %s than there are names, and at most four names fit because the
// protocol name takes a slot.
[[noreturn]] void proto_fail(const char *fmt, std::initializer_list<const char *> names,
                             uint8_t proto) {
    // Copies: the name functions share static buffers.
    const char *a[5] = {};
    size_t i = 0;
    for (const char *nm : names)
        a[i++] = nm;
    a[i] = strxf_xfrmproto(proto);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    fprintf(stderr, fmt, a[0], a[1], a[2], a[3], a[4]);
#pragma GCC diagnostic pop
    exit(1);
}

// Builds an add or update request from the argument words, with cmd sent unchanged as the message
// type, and checks the combination against the SA protocol before sending it and waiting for the
// acknowledgement. It returns 0 on success and -2 if the kernel exchange fails; bad input exits
// the process.
int xfrm_state_modify(int cmd, int argc, char **argv) {
    netlink_handle rth_x;
    state_modify_req req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(req.xsinfo));
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.n.nlmsg_type = (uint16_t)cmd;
    // The family starts as the global preferred_family and may be overwritten by the ID parse; it
    // is forced to AF_INET only just before sending, if it is still unspecified.
    req.xsinfo.family = (uint16_t)preferred_family;
    // Byte and packet limits default to XFRM_INF_LIMIT, so an SA without "limit" words has no
    // volume limit; the time limits stay zero.
    req.xsinfo.lft.soft_byte_limit = XFRM_INF_LIMIT;
    req.xsinfo.lft.hard_byte_limit = XFRM_INF_LIMIT;
    req.xsinfo.lft.soft_packet_limit = XFRM_INF_LIMIT;
    req.xsinfo.lft.hard_packet_limit = XFRM_INF_LIMIT;
    const int maxlen = (int)sizeof(req);

    // These pointers only record that an option was seen, for the duplicate and protocol checks;
    // after the loop none of them is read as a string.
    char *idp = nullptr, *aeadop = nullptr, *ealgop = nullptr, *aalgop = nullptr, *calgop = nullptr,
         *coap = nullptr, *sctxp = nullptr, *offloadp = nullptr;
    xfrm_mark mark{};
    uint32_t output_mark = 0, extra_flags = 0, replay_window = 0;
    uint32_t seq = 0, oseq = 0, seq_hi = 0, oseq_hi = 0;
    int ifindex = 0;
    uint8_t dir = 0;

    // Every branch leaves argv on the last word it consumed, and the shared advance at the bottom
    // of the loop then moves to the next option.
    while (argc > 0) {
        if (strcmp(*argv, "mode") == 0) {
            take_next_arg(argc, argv);
            xfrm_mode_parse(&req.xsinfo.mode, &argc, &argv);
        } else if (strcmp(*argv, "mark") == 0) {
            // xfrm_parse_mark is handed the "mark" word itself, whereas most parsers here are
            // called after take_next_arg.
            xfrm_parse_mark(&mark, &argc, &argv);
        } else if (strcmp(*argv, "reqid") == 0) {
            take_next_arg(argc, argv);
            xfrm_reqid_parse(&req.xsinfo.reqid, &argc, &argv);
        } else if (strcmp(*argv, "seq") == 0) {
            take_next_arg(argc, argv);
            // The SA sequence number is stored big-endian via get_be32, while the replay counters
            // below stay in host order.
            if (get_be32(&req.xsinfo.seq, *argv, 0))
                invarg("SEQ value is invalid", *argv);
        } else if (strcmp(*argv, "replay-window") == 0) {
            take_next_arg(argc, argv);
            if (get_u32(&replay_window, *argv, 0))
                invarg("value after \"replay-window\" is invalid", *argv);
        } else if (strcmp(*argv, "replay-seq") == 0) {
            take_next_arg(argc, argv);
            if (get_u32(&seq, *argv, 0))
                invarg("value after \"replay-seq\" is invalid", *argv);
        } else if (strcmp(*argv, "replay-seq-hi") == 0) {
            take_next_arg(argc, argv);
            if (get_u32(&seq_hi, *argv, 0))
                invarg("value after \"replay-seq-hi\" is invalid", *argv);
        } else if (strcmp(*argv, "replay-oseq") == 0) {
            take_next_arg(argc, argv);
            if (get_u32(&oseq, *argv, 0))
                invarg("value after \"replay-oseq\" is invalid", *argv);
        } else if (strcmp(*argv, "replay-oseq-hi") == 0) {
            take_next_arg(argc, argv);
            if (get_u32(&oseq_hi, *argv, 0))
                invarg("value after \"replay-oseq-hi\" is invalid", *argv);
        } else if (strcmp(*argv, "flag") == 0) {
            take_next_arg(argc, argv);
            xfrm_state_flag_parse(&req.xsinfo.flags, &argc, &argv);
        } else if (strcmp(*argv, "extra-flag") == 0) {
            take_next_arg(argc, argv);
            xfrm_state_extra_flag_parse(&extra_flags, &argc, &argv);
        } else if (strcmp(*argv, "sel") == 0) {
            take_next_arg(argc, argv);
            // Clearing preferred_family lets the selector take its family from its own addresses;
            // that family then becomes the preference for later words such as "coa".
            preferred_family = AF_UNSPEC;
            xfrm_selector_parse(&req.xsinfo.sel, &argc, &argv);
            preferred_family = req.xsinfo.sel.family;
        } else if (strcmp(*argv, "limit") == 0) {
            take_next_arg(argc, argv);
            xfrm_lifetime_cfg_parse(&req.xsinfo.lft, &argc, &argv);
        } else if (strcmp(*argv, "encap") == 0) {
            // Each "encap" appends its own XFRMA_ENCAP attribute at once, with no duplicate check.
            xfrm_encap_tmpl encap{};
            net_prefix oa{};
            take_next_arg(argc, argv);
            xfrm_encap_type_parse(&encap.encap_type, &argc, &argv);
            take_next_arg(argc, argv);
            if (get_be16(&encap.encap_sport, *argv, 0))
                invarg("SPORT value after \"encap\" is invalid", *argv);
            take_next_arg(argc, argv);
            if (get_be16(&encap.encap_dport, *argv, 0))
                invarg("DPORT value after \"encap\" is invalid", *argv);
            take_next_arg(argc, argv);
            get_addr(&oa, *argv, AF_UNSPEC);
            // The outer address is copied no longer than encap_oa, so an IPv4 address fills the
            // first four bytes and the rest stays zero.
            memcpy(&encap.encap_oa, oa.data, std::min<size_t>(oa.byte_len, sizeof(encap.encap_oa)));
            addattr_l(&req.n, maxlen, XFRMA_ENCAP, &encap, sizeof(encap));
        } else if (strcmp(*argv, "coa") == 0) {
            // coa is accepted once; the recorded word later decides whether the protocol requires
            // or rejects it.
            if (coap)
                duparg("coa", *argv);
            coap = *argv;
            take_next_arg(argc, argv);
            net_prefix coa{};
            // The prefix is parsed with the family chosen so far; an unrecognized family or an
            // address longer than xfrm_address_t is rejected.
            get_prefix(&coa, *argv, preferred_family);
            if (coa.family == AF_UNSPEC)
                invarg("value after \"coa\" has an unrecognized address family", *argv);
            if (coa.byte_len > sizeof(xfrm_address_t))
                invarg("value after \"coa\" is too large", *argv);
            xfrm_address_t xcoa{};
            memcpy(&xcoa, coa.data, coa.byte_len);
            addattr_l(&req.n, maxlen, XFRMA_COADDR, &xcoa, sizeof(xcoa));
        } else if (strcmp(*argv, "ctx") == 0) {
            if (sctxp)
                duparg("ctx", *argv);
            sctxp = *argv;
            take_next_arg(argc, argv);
            xfrm_sctx_buf ctx;
            xfrm_sctx_parse(&ctx, *argv);
            // Only the context's own header length is sent, not the whole xfrm_sctx_buf.
            addattr_l(&req.n, maxlen, XFRMA_SEC_CTX, &ctx, ctx.hdr.len);
        } else if (strcmp(*argv, "offload") == 0) {
            // Unlike coa and ctx, offload may repeat; the last occurrence's device and direction
            // win, and the single attribute is added after the loop.
            offloadp = *argv;
            take_next_arg(argc, argv);
            // "dev DEV" is optional but must come before "dir"; a name that ll_name_to_index
            // resolves to 0 is rejected.
            if (strcmp(*argv, "dev") == 0) {
                take_next_arg(argc, argv);
                ifindex = (int)ll_name_to_index(*argv);
                if (!ifindex)
                    invarg("value after \"offload dev\" is invalid", *argv);
                take_next_arg(argc, argv);
            }
            if (strcmp(*argv, "dir") != 0)
                invarg("value after \"offload dir\" is invalid", *argv);
            take_next_arg(argc, argv);
            // "out" means the inbound flag is absent, so xuo.flags ends up either 0 or
            // XFRM_OFFLOAD_INBOUND.
            if (strcmp(*argv, "in") == 0)
                dir = XFRM_OFFLOAD_INBOUND;
            else if (strcmp(*argv, "out") == 0)
                dir = 0;
            else
                invarg("DIR value is invalid", *argv);
        } else if (strcmp(*argv, "output-mark") == 0) {
            take_next_arg(argc, argv);
            if (get_u32(&output_mark, *argv, 0))
                invarg("value after \"output-mark\" is invalid", *argv);
        } else {
            // A word that is no keyword is tried first as an algorithm type and only then as the
            // start of the ID.
            int type = xfrm_algotype_getbyname(*argv);
            if (type >= 0) {
                // The slots enforce the allowed mixes: aead stands alone, enc may pair with one
                // auth or auth-trunc, and comp has its own slot, which the protocol checks below
                // police.
                switch (type) {
                case XFRMA_ALG_AEAD:
                    if (ealgop || aalgop || aeadop)
                        duparg("ALGO-TYPE", *argv);
                    aeadop = *argv;
                    break;
                case XFRMA_ALG_CRYPT:
                    if (ealgop || aeadop)
                        duparg("ALGO-TYPE", *argv);
                    ealgop = *argv;
                    break;
                case XFRMA_ALG_AUTH:
                case XFRMA_ALG_AUTH_TRUNC:
                    if (aalgop || aeadop)
                        duparg("ALGO-TYPE", *argv);
                    aalgop = *argv;
                    break;
                case XFRMA_ALG_COMP:
                    if (calgop)
                        duparg("ALGO-TYPE", *argv);
                    calgop = *argv;
                    break;
                }

                // Each required word is checked with argc <= 1 before stepping onto it, so the
                // vector never runs past the last argument.
                if (argc <= 1)
                    missarg("ALGO-NAME");
                argc--;
                argv++;
                const char *name = *argv;
                const char *keytext = "";
                // comp carries only a name; its key text stays empty and its record is the plain
                // xfrm_algo with no key bytes.
                if (type != XFRMA_ALG_COMP) {
                    if (argc <= 1)
                        missarg("ALGO-KEYMAT");
                    argc--;
                    argv++;
                    keytext = *argv;
                }

                // The zeroed buffer is viewed as whichever record applies; fixed and keybuf start
                // at the plain record and move past the longer auth or aead header only for those
                // two types.
                algo_attr alg{};
                auto *plain = (xfrm_algo *)alg.bytes;
                auto *auth = (xfrm_algo_auth *)alg.bytes;
                auto *aead = (xfrm_algo_aead *)alg.bytes;
                size_t fixed = sizeof(xfrm_algo);
                char *keybuf = alg.bytes + sizeof(xfrm_algo);
                if (type == XFRMA_ALG_AUTH_TRUNC || type == XFRMA_ALG_AEAD) {
                    bool trunc = type == XFRMA_ALG_AUTH_TRUNC;
                    const char *what = trunc ? "ALGO-TRUNC-LEN" : "ALGO-ICV-LEN";
                    if (argc <= 1)
                        missarg(what);
                    argc--;
                    argv++;
                    uint32_t v;
                    if (get_u32(&v, *argv, 0))
                        invarg(trunc ? "ALGO-TRUNC-LEN value is invalid"
                                     : "ALGO-ICV-LEN value is invalid",
                               *argv);
                    if (trunc) {
                        auth->alg_trunc_len = v;
                        fixed = sizeof(xfrm_algo_auth);
                        keybuf = alg.bytes + sizeof(xfrm_algo_auth);
                    } else {
                        aead->alg_icv_len = v;
                        fixed = sizeof(xfrm_algo_aead);
                        keybuf = alg.bytes + sizeof(xfrm_algo_aead);
                    }
                }
                // Name and key length sit at the same place in all three records.
                snprintf(plain->alg_name, sizeof(plain->alg_name), "%s", name);
                // A name longer than alg_name is cut to fit by snprintf; the key is decoded
                // straight into the space after the chosen header.
                size_t keylen = algo_key_parse(keytext, keybuf);
                // alg_key_len counts bits: a 20-byte key becomes 160, and the attribute then
                // carries fixed plus 20 bytes.
                plain->alg_key_len = (unsigned)(keylen * 8);
                addattr_l(&req.n, maxlen, type, &alg, (int)(fixed + keylen));
            } else {
                // The ID.
                if (idp)
                    invarg("unknown", *argv);
                // Only one ID is allowed; any later non-keyword word that is not an algorithm type
                // is reported as unknown.
                idp = *argv;
                xfrm_id_parse(&req.xsinfo.saddr, &req.xsinfo.id, &req.xsinfo.family, 0, &argc,
                              &argv);
                // The ID's family becomes the preference only when none was set yet, so later
                // addresses are parsed in that family.
                if (preferred_family == AF_UNSPEC)
                    preferred_family = req.xsinfo.family;
            }
        }
        argc--;
        argv++;
    }

    // esn needs a window because the ESN replay record below sizes its bitmap from it.
    if ((req.xsinfo.flags & XFRM_STATE_ESN) && replay_window == 0) {
        fprintf(stderr, "Error: esn flag set without replay-window.\n");
        exit(-1);
    }
    if (replay_window > XFRMA_REPLAY_ESN_MAX) {
        fprintf(stderr, "Error: replay-window (%u) > XFRMA_REPLAY_ESN_MAX (%u).\n", replay_window,
                XFRMA_REPLAY_ESN_MAX);
        exit(-1);
    }

    if (offloadp) {
        xfrm_user_offload xuo{};
        xuo.ifindex = ifindex;
        xuo.flags = dir;
        addattr_l(&req.n, maxlen, XFRMA_OFFLOAD_DEV, &xuo, sizeof(xuo));
    }
    // The ESN record is used for esn or for any window above 32; bmp_len rounds up to whole 32-bit
    // words, so a window of 100 gives 4.
    if ((req.xsinfo.flags & XFRM_STATE_ESN) || replay_window > 32) {
        xfrm_replay_state_esn esn{};
        esn.bmp_len = (replay_window + 31) / 32;
        esn.oseq = oseq;
        esn.seq = seq;
        esn.oseq_hi = oseq_hi;
        esn.seq_hi = seq_hi;
        esn.replay_window = replay_window;
        addattr_l(&req.n, maxlen, XFRMA_REPLAY_ESN_VAL, &esn, sizeof(esn));
    } else {
        // Without the ESN record the high counters are dropped, and the legacy replay record is
        // sent only when a counter is nonzero; the window here is at most 32, so it fits the u8
        // field.
        if (seq || oseq) {
            xfrm_replay_state replay{};
            replay.oseq = oseq;
            replay.seq = seq;
            addattr_l(&req.n, maxlen, XFRMA_REPLAY_VAL, &replay, sizeof(replay));
        }
        req.xsinfo.replay_window = (uint8_t)replay_window;
    }
    if (extra_flags)
        addattr32(&req.n, maxlen, XFRMA_SA_EXTRA_FLAGS, extra_flags);

    // The ID check runs after every option is parsed and its attribute built, so option errors are
    // reported before a missing ID.
    if (!idp) {
        fprintf(stderr, "Not enough information: ID is required\n");
        exit(1);
    }

    // add sends the mark whenever its mask is nonzero, whatever its value.
    if (mark.m) {
        if (addattr_l(&req.n, maxlen, XFRMA_MARK, &mark, sizeof(mark)) < 0) {
            fprintf(stderr, "XFRMA_MARK failed\n");
            exit(1);
        }
    }

    // An unset mode stays zero from the initialization, and the switches below read zero as
    // transport.
    uint8_t proto = req.xsinfo.id.proto;
    if (xfrm_xfrmproto_is_ipsec(proto)) {
        // IPsec protocols accept transport and tunnel, and beet only with ESP; any other mode
        // exits.
        switch (req.xsinfo.mode) {
        case XFRM_MODE_TRANSPORT:
        case XFRM_MODE_TUNNEL:
            break;
        case XFRM_MODE_BEET:
            if (proto == IPPROTO_ESP)
                break;
            [[fallthrough]];
        default:
            proto_fail("MODE value is invalid with XFRM-PROTO value \"%s\"\n", {}, proto);
        }
        // Each IPsec protocol then needs its own algorithm kind: comp needs exactly a comp
        // algorithm, AH needs auth or auth-trunc with no enc, aead or comp, and ESP needs enc or
        // aead with no comp.
        switch (proto) {
        case IPPROTO_COMP:
            if (ealgop || aalgop || aeadop)
                proto_fail("ALGO-TYPE values \"%s\", \"%s\", \"%s\", and \"%s\" are invalid with "
                           "XFRM-PROTO value \"%s\"\n",
                           {"enc", "auth", "auth-trunc", "aead"}, proto);
            if (!calgop)
                proto_fail("ALGO-TYPE value \"%s\" is required with XFRM-PROTO value \"%s\"\n",
                           {"comp"}, proto);
            break;
        case IPPROTO_AH:
            if (calgop || ealgop || aeadop)
                proto_fail("ALGO-TYPE values \"%s\", \"%s\", and \"%s\" are invalid with "
                           "XFRM-PROTO value \"%s\"\n",
                           {"enc", "aead", "comp"}, proto);
            if (!aalgop)
                proto_fail("ALGO-TYPE value \"%s\" or \"%s\" is required with XFRM-PROTO value "
                           "\"%s\"\n",
                           {"auth", "auth-trunc"}, proto);
            break;
        case IPPROTO_ESP:
            if (calgop)
                proto_fail("ALGO-TYPE value \"%s\" is invalid with XFRM-PROTO value \"%s\"\n",
                           {"comp"}, proto);
            if (!ealgop && !aeadop)
                proto_fail("ALGO-TYPE value \"%s\" or \"%s\" is required with XFRM-PROTO value "
                           "\"%s\"\n",
                           {"enc", "aead"}, proto);
            break;
        }
    } else {
        // Protocols that xfrm_xfrmproto_is_ipsec rejects take no algorithms at all.
        if (ealgop || aalgop || aeadop || calgop)
            proto_fail("ALGO is invalid with XFRM-PROTO value \"%s\"\n", {}, proto);
    }

    // Route-optimization protocols need mode ro or in_trigger and a coa; because transport is the
    // zero default, it is reported as a missing "mode". Every other protocol rejects coa.
    if (xfrm_xfrmproto_is_ro(proto)) {
        switch (req.xsinfo.mode) {
        case XFRM_MODE_ROUTEOPTIMIZATION:
        case XFRM_MODE_IN_TRIGGER:
            break;
        case XFRM_MODE_TRANSPORT:
            proto_fail("\"mode\" is required with XFRM-PROTO value \"%s\"\n", {}, proto);
        default:
            proto_fail("MODE value is invalid with XFRM-PROTO value \"%s\"\n", {}, proto);
        }
        if (!coap)
            proto_fail("\"coa\" is required with XFRM-PROTO value \"%s\"\n", {}, proto);
    } else if (coap) {
        proto_fail("\"coa\" is invalid with XFRM-PROTO value \"%s\"\n", {}, proto);
    }

    if (output_mark)
        addattr32(&req.n, maxlen, XFRMA_OUTPUT_MARK, output_mark);

    // The socket is opened only after every check has passed, so a rejected command never reaches
    // the kernel.
    if (rtnl_open_byproto(&rth_x, 0, NETLINK_XFRM) < 0)
        exit(1);
    // AF_INET is the fallback when neither the preference nor any address fixed the family.
    if (req.xsinfo.family == AF_UNSPEC)
        req.xsinfo.family = AF_INET;
    // No answer buffer is given: only the acknowledgement status is used.
    int ret = rtnl_talk(&rth_x, &req.n, nullptr, 0);
    rtnl_close(&rth_x);
    return ret < 0 ? -2 : 0;
}

// Same 2048-byte layout as the add request, with the SPI allocation record as the fixed part.
struct allocspi_req {
    nlmsghdr n;
    xfrm_userspi_info xspi;
    char buf[2048 - sizeof(nlmsghdr) - sizeof(xfrm_userspi_info)];
};

// Asks the kernel for an SPI for the SA described by the ID and options, and prints the state it
// answers with. It returns -2 if the exchange fails and -1 if the answer cannot be printed.
int xfrm_state_allocspi(int argc, char **argv) {
    allocspi_req req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(req.xspi));
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.n.nlmsg_type = XFRM_MSG_ALLOCSPI;
    req.xspi.info.family = (uint16_t)preferred_family;
    const int maxlen = (int)sizeof(req);
    char *idp = nullptr, *minp = nullptr, *maxp = nullptr;
    xfrm_mark mark{};

    while (argc > 0) {
        if (strcmp(*argv, "mode") == 0) {
            take_next_arg(argc, argv);
            xfrm_mode_parse(&req.xspi.info.mode, &argc, &argv);
        } else if (strcmp(*argv, "mark") == 0) {
            xfrm_parse_mark(&mark, &argc, &argv);
        } else if (strcmp(*argv, "reqid") == 0) {
            take_next_arg(argc, argv);
            xfrm_reqid_parse(&req.xspi.info.reqid, &argc, &argv);
        } else if (strcmp(*argv, "seq") == 0) {
            take_next_arg(argc, argv);
            if (get_be32(&req.xspi.info.seq, *argv, 0))
                invarg("SEQ value is invalid", *argv);
        } else if (strcmp(*argv, "min") == 0) {
            if (minp)
                duparg("min", *argv);
            minp = *argv;
            take_next_arg(argc, argv);
            if (get_u32(&req.xspi.min, *argv, 0))
                invarg("value after \"min\" is invalid", *argv);
        } else if (strcmp(*argv, "max") == 0) {
            if (maxp)
                duparg("max", *argv);
            maxp = *argv;
            take_next_arg(argc, argv);
            if (get_u32(&req.xspi.max, *argv, 0))
                invarg("value after \"max\" is invalid", *argv);
        } else {
            if (idp)
                invarg("unknown", *argv);
            idp = *argv;
            xfrm_id_parse(&req.xspi.info.saddr, &req.xspi.info.id, &req.xspi.info.family, 0, &argc,
                          &argv);
            // The ID must not name an SPI, since the kernel chooses one from the min..max range.
            if (req.xspi.info.id.spi) {
                fprintf(stderr, "\"spi\" is invalid\n");
                exit(1);
            }
            if (preferred_family == AF_UNSPEC)
                preferred_family = req.xspi.info.family;
        }
        argc--;
        argv++;
    }

    if (!idp) {
        fprintf(stderr, "Not enough information: ID is required\n");
        exit(1);
    }
    // min and max must come as a pair; min equal to max passes and asks for exactly that value.
    if (minp) {
        if (!maxp) {
            fprintf(stderr, "\"max\" is missing\n");
            exit(1);
        }
        if (req.xspi.min > req.xspi.max) {
            fprintf(stderr, "value after \"min\" is larger than value after \"max\"\n");
            exit(1);
        }
    } else {
        if (maxp) {
            fprintf(stderr, "\"min\" is missing\n");
            exit(1);
        }
        // Without a range the request starts at 0x100 and is capped at 0xffff for comp and
        // 0x0fffffff otherwise.
        req.xspi.min = 0x100;
        req.xspi.max = req.xspi.info.id.proto == IPPROTO_COMP ? 0xffff : 0x0fffffff;
    }

    // Here, as in get and delete, the mark is sent only when value and mask share a set bit,
    // unlike add, which tests the mask alone.
    if (mark.v & mark.m) {
        if (addattr_l(&req.n, maxlen, XFRMA_MARK, &mark, sizeof(mark)) < 0) {
            fprintf(stderr, "XFRMA_MARK failed\n");
            exit(1);
        }
    }

    netlink_handle rth_x;
    if (rtnl_open_byproto(&rth_x, 0, NETLINK_XFRM) < 0)
        exit(1);
    if (req.xspi.info.family == AF_UNSPEC)
        req.xspi.info.family = AF_INET;

    // The reply goes into a 4096-byte buffer and is printed by the same routine that prints dump
    // records, with stdout as its stream.
    alignas(nlmsghdr) char answer[4096];
    auto *res = (nlmsghdr *)answer;
    if (rtnl_talk(&rth_x, &req.n, res, sizeof(answer)) < 0) {
        rtnl_close(&rth_x);
        return -2;
    }
    int ret = xfrm_state_print(nullptr, res, stdout);
    rtnl_close(&rth_x);
    if (ret < 0) {
        fprintf(stderr, "An error :-)\n");
        return -1;
    }
    return 0;
}

// Request for one SA by destination, SPI and protocol; the source address travels as an attribute.
struct get_req {
    nlmsghdr n;
    xfrm_usersa_id xsid;
    char buf[2048 - sizeof(nlmsghdr) - sizeof(xfrm_usersa_id)];
};

// Sends a delete when delete_ is nonzero and a get otherwise. Delete waits only for the
// acknowledgement, while get prints the returned state; both return -2 on a failed exchange.
int xfrm_state_get_or_delete(int argc, char **argv, int delete_) {
    get_req req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(req.xsid));
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.n.nlmsg_type = delete_ ? XFRM_MSG_DELSA : XFRM_MSG_GETSA;
    req.xsid.family = (uint16_t)preferred_family;
    const int maxlen = (int)sizeof(req);
    char *idp = nullptr;
    xfrm_mark mark{};

    while (argc > 0) {
        if (strcmp(*argv, "mark") == 0) {
            xfrm_parse_mark(&mark, &argc, &argv);
        } else {
            if (idp)
                invarg("unknown", *argv);
            idp = *argv;
            // The ID is parsed into locals because xfrm_usersa_id has no source field;
            // XFRMA_SRCADDR is added even when no source was given, carrying the zeroed address.
            xfrm_address_t saddr{};
            xfrm_id id{};
            xfrm_id_parse(&saddr, &id, &req.xsid.family, 0, &argc, &argv);
            req.xsid.daddr = id.daddr;
            req.xsid.spi = id.spi;
            req.xsid.proto = id.proto;
            addattr_l(&req.n, maxlen, XFRMA_SRCADDR, &saddr, sizeof(saddr));
        }
        argc--;
        argv++;
    }

    if (mark.v & mark.m) {
        if (addattr_l(&req.n, maxlen, XFRMA_MARK, &mark, sizeof(mark)) < 0) {
            fprintf(stderr, "XFRMA_MARK failed\n");
            exit(1);
        }
    }

    netlink_handle rth_x;
    if (rtnl_open_byproto(&rth_x, 0, NETLINK_XFRM) < 0)
        exit(1);
    if (req.xsid.family == AF_UNSPEC)
        req.xsid.family = AF_INET;

    if (delete_) {
        int ret = rtnl_talk(&rth_x, &req.n, nullptr, 0);
        rtnl_close(&rth_x);
        return ret < 0 ? -2 : 0;
    }
    alignas(nlmsghdr) char answer[4096];
    auto *res = (nlmsghdr *)answer;
    if (rtnl_talk(&rth_x, &req.n, res, sizeof(answer)) < 0) {
        rtnl_close(&rth_x);
        return -2;
    }
    int ret = xfrm_state_print(nullptr, res, stdout);
    rtnl_close(&rth_x);
    if (ret < 0) {
        fprintf(stderr, "An error :-)\n");
        return -1;
    }
    return 0;
}

// Batch buffer for one deleteall round; xfrm_state_keep stops queuing deletions once the rest
// would not fit.
constexpr size_t deleteall_buf_size = 8192;

// Lists the SAs, or with deleteall set deletes them, using the global xfrm_filter built from the
// arguments. It returns 0, or -1 after a send or dump failure.
int xfrm_state_list_or_deleteall(int argc, char **argv, int deleteall) {
    char *idp = nullptr;
    // Any argument turns the filter on; the mask fields set below choose which SA fields
    // xfrm_state_filter_match compares.
    if (argc > 0)
        xfrm_filter.use = 1;
    xfrm_filter.xsinfo.family = (uint16_t)preferred_family;

    while (argc > 0) {
        if (strcmp(*argv, "mode") == 0) {
            take_next_arg(argc, argv);
            xfrm_mode_parse(&xfrm_filter.xsinfo.mode, &argc, &argv);
            xfrm_filter.mode_mask = 0xff;
        } else if (strcmp(*argv, "reqid") == 0) {
            take_next_arg(argc, argv);
            xfrm_reqid_parse(&xfrm_filter.xsinfo.reqid, &argc, &argv);
            xfrm_filter.reqid_mask = 0xffffffff;
        } else if (strcmp(*argv, "flag") == 0) {
            take_next_arg(argc, argv);
            xfrm_state_flag_parse(&xfrm_filter.xsinfo.flags, &argc, &argv);
            xfrm_filter.state_flags_mask = 0xff;
        } else {
            if (idp)
                invarg("unknown", *argv);
            idp = *argv;
            xfrm_id_parse(&xfrm_filter.xsinfo.saddr, &xfrm_filter.xsinfo.id,
                          &xfrm_filter.xsinfo.family, 1, &argc, &argv);
            if (preferred_family == AF_UNSPEC)
                preferred_family = xfrm_filter.xsinfo.family;
        }
        argc--;
        argv++;
    }

    netlink_handle rth_x;
    if (rtnl_open_byproto(&rth_x, 0, NETLINK_XFRM) < 0)
        exit(1);

    // Each round dumps every SA, lets xfrm_state_keep queue a delete for each match that fits, and
    // sends that batch. Rounds repeat until a dump queues nothing, so SAs skipped for lack of room
    // are caught in a later round.
    if (deleteall) {
        alignas(nlmsghdr) char buf[deleteall_buf_size];
        xfrm_buffer xb{buf, (int)sizeof(buf), 0, 0, &rth_x};
        for (int i = 0;; i++) {
            struct {
                nlmsghdr n;
                char buf[NLMSG_ALIGN(sizeof(xfrm_usersa_info))];
            } req{};
            req.n.nlmsg_len = NLMSG_HDRLEN;
            req.n.nlmsg_flags = NLM_F_DUMP | NLM_F_REQUEST;
            req.n.nlmsg_type = XFRM_MSG_GETSA;
            req.n.nlmsg_seq = rth_x.dump = ++rth_x.seq;

            // The batch is reset each round because the previous one has already been sent.
            xb.offset = 0;
            xb.nlmsg_count = 0;
            if (show_stats > 1)
                fprintf(stderr, "Delete-all round = %d\n", i);
            if (rtnl_send(&rth_x, &req, (int)req.n.nlmsg_len) < 0) {
                perror("Cannot send dump request");
                rtnl_close(&rth_x);
                return -1;
            }
            if (rtnl_dump_filter(&rth_x, xfrm_state_keep, &xb) < 0) {
                fprintf(stderr, "Delete-all terminated\n");
                rtnl_close(&rth_x);
                return -1;
            }
            if (xb.nlmsg_count == 0) {
                if (show_stats > 1)
                    fprintf(stderr, "Delete-all completed\n");
                break;
            }
            // The batch goes out as one buffer of xb.offset bytes holding xb.nlmsg_count delete
            // messages.
            if (rtnl_send_check(&rth_x, xb.buf, xb.offset) < 0) {
                perror("Failed to send delete-all request\n");
                rtnl_close(&rth_x);
                return -1;
            }
            if (show_stats > 1)
                fprintf(stderr, "Delete-all nlmsg count = %d\n", xb.nlmsg_count);
        }
        rtnl_close(&rth_x);
        return 0;
    }

    struct {
        nlmsghdr n;
        char buf[1024];
    } req{};
    req.n.nlmsg_len = NLMSG_HDRLEN;
    req.n.nlmsg_flags = NLM_F_DUMP | NLM_F_REQUEST;
    req.n.nlmsg_type = XFRM_MSG_GETSA;
    req.n.nlmsg_seq = rth_x.dump = ++rth_x.seq;
    // The protocol and address prefixes also go to the kernel with the dump request, and
    // xfrm_state_print still applies the full filter to each reply.
    if (xfrm_filter.id_proto_mask)
        addattr8(&req.n, sizeof(req), XFRMA_PROTO, xfrm_filter.xsinfo.id.proto);
    xfrm_address_filter af{};
    af.saddr = xfrm_filter.xsinfo.saddr;
    af.daddr = xfrm_filter.xsinfo.id.daddr;
    af.family = xfrm_filter.xsinfo.family;
    // The filter's address masks are used here as prefix lengths.
    af.splen = xfrm_filter.id_src_mask;
    af.dplen = xfrm_filter.id_dst_mask;
    addattr_l(&req.n, sizeof(req), XFRMA_ADDRESS_FILTER, &af, sizeof(af));

    if (rtnl_send(&rth_x, &req, (int)req.n.nlmsg_len) < 0) {
        perror("Cannot send dump request");
        rtnl_close(&rth_x);
        return -1;
    }
    if (rtnl_dump_filter(&rth_x, xfrm_state_print, stdout) < 0) {
        fprintf(stderr, "Dump terminated\n");
        rtnl_close(&rth_x);
        return -1;
    }
    rtnl_close(&rth_x);
    return 0;
}

// Flushes SAs, or only those of one protocol; with no "proto" word the protocol stays 0. It
// returns -2 on a failed exchange.
int xfrm_state_flush(int argc, char **argv) {
    struct {
        nlmsghdr n;
        xfrm_usersa_flush xsf;
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(req.xsf));
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.n.nlmsg_type = XFRM_MSG_FLUSHSA;
    char *protop = nullptr;

    // "proto" is the only word accepted, and only once.
    while (argc > 0) {
        if (strcmp(*argv, "proto") != 0)
            invarg("unknown", *argv);
        if (protop)
            duparg("proto", *argv);
        protop = *argv;
        take_next_arg(argc, argv);
        int ret = xfrm_xfrmproto_getbyname(*argv);
        if (ret < 0)
            invarg("XFRM-PROTO value is invalid", *argv);
        req.xsf.proto = (uint8_t)ret;
        argc--;
        argv++;
    }

    netlink_handle rth_x;
    if (rtnl_open_byproto(&rth_x, 0, NETLINK_XFRM) < 0)
        exit(1);
    if (show_stats > 1)
        fprintf(stderr, "Flush state with XFRM-PROTO value \"%s\"\n",
                strxf_xfrmproto(req.xsf.proto));
    int ret = rtnl_talk(&rth_x, &req.n, nullptr, 0);
    rtnl_close(&rth_x);
    return ret < 0 ? -2 : 0;
}

// Asks for SAD statistics and prints the SA count, adding hash bucket figures when show_stats is
// set. The reply is read back into req itself, whose ans field leaves room for the attributes.
int xfrm_sad_getinfo(int, char **) {
    struct {
        nlmsghdr n;
        uint32_t flags;
        char ans[64];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(uint32_t));
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.n.nlmsg_type = XFRM_MSG_GETSADINFO;
    // The u32 after the header is sent with every bit set.
    req.flags = 0xFFFFFFFF;

    netlink_handle rth_x;
    if (rtnl_open_byproto(&rth_x, 0, NETLINK_XFRM) < 0)
        exit(1);
    if (rtnl_talk(&rth_x, &req.n, &req.n, sizeof(req)) < 0) {
        rtnl_close(&rth_x);
        return -2;
    }
    rtnl_close(&rth_x);

    // The attributes start right after the echoed u32; a reply shorter than the header plus that
    // word gives a negative length and is rejected.
    int len = (int)req.n.nlmsg_len - (int)NLMSG_LENGTH(sizeof(uint32_t));
    if (len < 0) {
        fprintf(stderr, "SADinfo: Wrong len %d\n", len);
        return -1;
    }
    rtattr *tb[XFRMA_SAD_MAX + 1];
    parse_rtattr(tb, XFRMA_SAD_MAX, (rtattr *)((char *)&req.flags + sizeof(uint32_t)), len);

    if (!tb[XFRMA_SAD_CNT]) {
        printf("BAD SAD info returned\n");
        return 0;
    }
    printf("\t SAD");
    printf(" count %u", rta_getattr_u32(tb[XFRMA_SAD_CNT]));
    if (show_stats && tb[XFRMA_SAD_HINFO]) {
        // A bucket attribute shorter than xfrmu_sadhinfo is reported, and printing stops there
        // without the trailing newline.
        if (RTA_PAYLOAD(tb[XFRMA_SAD_HINFO]) < sizeof(xfrmu_sadhinfo)) {
            printf("BAD SAD length returned\n");
            return 0;
        }
        const auto *si = (const xfrmu_sadhinfo *)RTA_DATA(tb[XFRMA_SAD_HINFO]);
        printf(" (buckets ");
        printf("count %d", (int)si->sadhcnt);
        printf(" Max %d", (int)si->sadhmcnt);
        printf(")");
    }
    printf("\n");
    return 0;
}

} // namespace

// Applies the global filter to one SA: each masked field must agree on every bit its mask selects,
// tested by XOR then AND, so a zero mask accepts anything.
bool xfrm_state_filter_match(const xfrm_usersa_info *xsinfo) {
    const xfrm_filter_record &f = xfrm_filter;
    if (!f.use)
        return true;
    // A nonzero result from xfrm_addr_match is treated as a mismatch.
    if (f.id_src_mask && xfrm_addr_match(&xsinfo->saddr, &f.xsinfo.saddr, f.id_src_mask))
        return false;
    if (f.id_dst_mask && xfrm_addr_match(&xsinfo->id.daddr, &f.xsinfo.id.daddr, f.id_dst_mask))
        return false;
    if ((xsinfo->id.proto ^ f.xsinfo.id.proto) & f.id_proto_mask)
        return false;
    if ((xsinfo->id.spi ^ f.xsinfo.id.spi) & f.id_spi_mask)
        return false;
    if ((xsinfo->mode ^ f.xsinfo.mode) & f.mode_mask)
        return false;
    if ((xsinfo->reqid ^ f.xsinfo.reqid) & f.reqid_mask)
        return false;
    // Flags are tested differently: the SA passes if it has any of the filter's flags, so a filter
    // of noecn and esn accepts an SA with esn alone.
    if (f.state_flags_mask && (xsinfo->flags & f.xsinfo.flags) == 0)
        return false;
    return true;
}

// Dump callback that prints one new, updated, deleted or expired SA to the FILE passed as arg. It
// returns 0 to keep a dump going, including for messages it skips, and -1 when a message is
// malformed.
int xfrm_state_print(const sockaddr_nl *, nlmsghdr *n, void *arg) {
    FILE *fp = (FILE *)arg;
    size_t fixed;
    // fixed is the size of the message's own record, after which its attributes begin.
    switch (n->nlmsg_type) {
    case XFRM_MSG_NEWSA:
    case XFRM_MSG_UPDSA:
        fixed = sizeof(xfrm_usersa_info);
        break;
    case XFRM_MSG_DELSA:
        fixed = sizeof(xfrm_usersa_id);
        break;
    case XFRM_MSG_EXPIRE:
        fixed = sizeof(xfrm_user_expire);
        break;
    default:
        fprintf(stderr, "Not a state: %08x %08x %08x\n", n->nlmsg_len, n->nlmsg_type,
                n->nlmsg_flags);
        return 0;
    }

    rtattr *tb[XFRM_TB_MAX + 1];
    if (!xfrm_parse_attrs(tb, n, fixed)) {
        fprintf(stderr, "BUG: wrong nlmsg len %d\n", (int)n->nlmsg_len - (int)NLMSG_LENGTH(fixed));
        return -1;
    }

    // Records with 64-bit fields are copied out: a message or attribute is only 4-aligned.
    xfrm_usersa_info info;
    xfrm_user_expire xexp{};
    bool expire = n->nlmsg_type == XFRM_MSG_EXPIRE;
    // An expire message wraps the SA record together with a hard field, so the SA is taken from
    // inside it.
    if (expire) {
        memcpy(&xexp, NLMSG_DATA(n), sizeof(xexp));
        info = xexp.state;
    } else if (n->nlmsg_type != XFRM_MSG_DELSA) {
        memcpy(&info, NLMSG_DATA(n), sizeof(info));
    }
    // Deletion messages bypass the filter; their SA record comes only from the XFRMA_SA attribute
    // read below.
    if (n->nlmsg_type != XFRM_MSG_DELSA && !xfrm_state_filter_match(&info))
        return 0;

    if (n->nlmsg_type == XFRM_MSG_DELSA) {
        if (!tb[XFRMA_SA]) {
            fprintf(stderr, "Buggy XFRM_MSG_DELSA: no XFRMA_SA\n");
            return -1;
        }
        if (RTA_PAYLOAD(tb[XFRMA_SA]) < sizeof(xfrm_usersa_info)) {
            fprintf(stderr, "Buggy XFRM_MSG_DELSA: too short XFRMA_SA len\n");
            return -1;
        }
        memcpy(&info, RTA_DATA(tb[XFRMA_SA]), sizeof(info));
    }
    const xfrm_usersa_info *xsinfo = &info;

    switch (n->nlmsg_type) {
    case XFRM_MSG_UPDSA:
        fprintf(fp, "Updated ");
        break;
    case XFRM_MSG_EXPIRE:
        fprintf(fp, "Expired ");
        break;
    case XFRM_MSG_DELSA:
        fprintf(fp, "Deleted ");
        break;
    }

    xfrm_state_info_print(xsinfo, tb, fp, nullptr, nullptr);

    // For expire, the hard field of the expire record is printed after the SA.
    if (expire) {
        fprintf(fp, "\t");
        fprintf(fp, "hard %u", xexp.hard);
        fprintf(fp, "%s", _SL_);
    }
    if (oneline)
        fprintf(fp, "\n");
    end_record(fp); // flushed only when a monitor prints
    return 0;
}

// Deleteall callback: for each dumped SA that passes the filter, it appends a delete message to
// the xfrm_buffer and counts it in nlmsg_count. It returns 0 for skipped or queued SAs and -1 only
// for a malformed message.
int xfrm_state_keep(const sockaddr_nl *, nlmsghdr *n, void *arg) {
    auto *xb = (xfrm_buffer *)arg;
    if (n->nlmsg_type != XFRM_MSG_NEWSA) {
        fprintf(stderr, "Not a state: %08x %08x %08x\n", n->nlmsg_len, n->nlmsg_type,
                n->nlmsg_flags);
        return 0;
    }
    rtattr *tb[XFRM_TB_MAX + 1];
    if (!xfrm_parse_attrs(tb, n, sizeof(xfrm_usersa_info))) {
        fprintf(stderr, "BUG: wrong nlmsg len %d\n",
                (int)n->nlmsg_len - (int)NLMSG_LENGTH(sizeof(xfrm_usersa_info)));
        return -1;
    }
    xfrm_usersa_info info;
    memcpy(&info, NLMSG_DATA(n), sizeof(info));
    const xfrm_usersa_info *xsinfo = &info;
    if (!xfrm_state_filter_match(xsinfo))
        return 0;

    // Header, id, source address and mark: what one deletion can take.
    constexpr int need = NLMSG_ALIGN(NLMSG_LENGTH(sizeof(xfrm_usersa_id))) +
                         RTA_SPACE(sizeof(xfrm_address_t)) + RTA_SPACE(sizeof(xfrm_mark));
    // A full batch is sent by the caller; this SA goes in a later round's batch.
    if (xb->size - xb->offset < need)
        return 0;

    // With the kernel's layouts (a 24-byte id record, a 16-byte address and an 8-byte mark), need
    // is 40 + 20 + 12 = 72 bytes, so an 8192-byte round queues at least 113 deletions.
    auto *new_n = (nlmsghdr *)(xb->buf + xb->offset);
    // The whole reserved area is zeroed, and need is the bound that the appended attributes may
    // not exceed.
    memset(new_n, 0, need);
    new_n->nlmsg_len = NLMSG_LENGTH(sizeof(xfrm_usersa_id));
    new_n->nlmsg_flags = NLM_F_REQUEST;
    new_n->nlmsg_type = XFRM_MSG_DELSA;
    // Each delete message takes a fresh sequence number from the shared handle.
    new_n->nlmsg_seq = ++xb->rth->seq;

    auto *xsid = (xfrm_usersa_id *)NLMSG_DATA(new_n);
    xsid->family = xsinfo->family;
    xsid->daddr = xsinfo->id.daddr;
    xsid->spi = xsinfo->id.spi;
    xsid->proto = xsinfo->id.proto;
    addattr_l(new_n, need, XFRMA_SRCADDR, &xsinfo->saddr, sizeof(xsinfo->saddr));

    // The room was reserved above, so only a mark too short to copy can fail: that
    // object is reported and left alone rather than deleted without its mark.
    if (tb[XFRMA_MARK] &&
        (RTA_PAYLOAD(tb[XFRMA_MARK]) < sizeof(xfrm_mark) ||
         addattr_l(new_n, need, XFRMA_MARK, RTA_DATA(tb[XFRMA_MARK]), sizeof(xfrm_mark)) < 0)) {
        fprintf(stderr, "%s: XFRMA_MARK failed\n", "xfrm_state_keep");
        return 0;
    }

    // Only the bytes actually used advance the offset, so a message without a mark takes less than
    // need.
    xb->offset += (int)NLMSG_ALIGN(new_n->nlmsg_len);
    xb->nlmsg_count++;
    return 0;
}

// Dispatches the first word to a subcommand handler and returns its result; with no words it lists
// all SAs. The checks run in order, so a word accepted by an earlier command never reaches a later
// one.
int do_xfrm_state(int argc, char **argv) {
    if (argc < 1)
        return xfrm_state_list_or_deleteall(0, nullptr, 0);

    char *cmd = *argv;
    argc--;
    argv++;
    if (matches(cmd, "add") == 0)
        return xfrm_state_modify(XFRM_MSG_NEWSA, argc, argv);
    if (matches(cmd, "update") == 0)
        return xfrm_state_modify(XFRM_MSG_UPDSA, argc, argv);
    if (matches(cmd, "allocspi") == 0)
        return xfrm_state_allocspi(argc, argv);
    if (matches(cmd, "delete") == 0)
        return xfrm_state_get_or_delete(argc, argv, 1);
    if (matches(cmd, "deleteall") == 0 || matches(cmd, "delall") == 0)
        return xfrm_state_list_or_deleteall(argc, argv, 1);
    if (matches(cmd, "list") == 0 || matches(cmd, "show") == 0 || matches(cmd, "lst") == 0)
        return xfrm_state_list_or_deleteall(argc, argv, 0);
    if (matches(cmd, "get") == 0)
        return xfrm_state_get_or_delete(argc, argv, 0);
    if (matches(cmd, "flush") == 0)
        return xfrm_state_flush(argc, argv);
    if (matches(cmd, "count") == 0)
        return xfrm_sad_getinfo(argc, argv);
    // help prints the usage and exits; an unknown word is reported and exits with -1.
    if (matches(cmd, "help") == 0)
        state_usage();
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn xfrm state help\".\n", cmd);
    exit(-1);
}
