// Lightweight-tunnel encapsulation: parsing "encap TYPE ..." into RTA_ENCAP and
// RTA_ENCAP_TYPE, and printing them back (text and JSON from one printer).
#include "route/lwtunnel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/bpf.h>
#include <linux/ila.h>
#include <linux/lwtunnel.h>
#include <linux/mpls_iptunnel.h>
#include <linux/seg6_hmac.h>
#include <linux/seg6_iptunnel.h>
#include <linux/seg6_local.h>
#include <net/if.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "front/front.h"
#include "front/utils.h"
#include "link/bpf.h"
#include "names/rt_names.h"
#include "netlink/attr.h"
#include "output/json_print.h"

namespace {

// Nests and the type attribute are bounded like every side buffer of a route request.
constexpr int encap_bound = 1024;
// The header's length and segment fields are single bytes.
constexpr size_t max_srh_bytes = 8 * 256;

// The position is the encapsulation type number. read_encap_type returns it and lwt_parse_encap
// switches on it against the LWTUNNEL_ENCAP_* constants, so the order must follow those values.
// Slot 0 has no name and is never compared.
constexpr const char *encap_names[] = {
    nullptr, "mpls", "ip", "ila", "ip6", "seg6", "bpf", "seg6local",
};
// There are eight entries, so valid types run from 1 to 7.
constexpr int encap_count = sizeof(encap_names) / sizeof(encap_names[0]);

// The position is the number sent in SEG6_LOCAL_ACTION. With 15 entries and slot 0 empty, the
// names cover numbers 1 to 14.
constexpr const char *seg6_action_names[] = {
    nullptr,   "End",    "End.X",         "End.T",  "End.DX2", "End.DX6", "End.DX4", "End.DT6",
    "End.DT4", "End.B6", "End.B6.Encaps", "End.BM", "End.S",   "End.AS",  "End.AM",
};
constexpr int seg6_action_count = sizeof(seg6_action_names) / sizeof(seg6_action_names[0]);

// The position is the checksum mode byte. parse_ila sends the index of the matching word, and
// print_encap_ila looks the byte up here.
constexpr const char *ila_csum_names[] = {"adj-transport", "neutral-map", "no-action"};

// Program descriptors stay open until the request that carries them has been answered.
std::vector<int> &pending_programs() {
    // bpf_lwt_cb fills this list while a request is built, and lwt_release_programs empties it.
    // The vector lives for the whole process.
    static std::vector<int> fds;
    return fds;
}

const char *encap_type_name(uint16_t type) {
    // Type 0 and any type from 8 up print as "unknown".
    if (type > 0 && type < encap_count)
        return encap_names[type];
    return "unknown";
}

int read_encap_type(const char *name) {
    // The scan starts at 1, so the null entry never reaches strcmp.
    for (int i = 1; i < encap_count; i++)
        if (strcmp(name, encap_names[i]) == 0)
            return i;
    if (strcmp(name, "help") == 0)
        encap_type_usage();
    invarg("\"encap type\" value is invalid\n", name);
}

const char *seg6_mode_name(int mode) {
    switch (mode) {
    case SEG6_IPTUN_MODE_INLINE:
        return "inline";
    case SEG6_IPTUN_MODE_ENCAP:
        return "encap";
    case SEG6_IPTUN_MODE_L2ENCAP:
        return "l2encap";
    default:
        return "<unknown>";
    }
}

int read_seg6_mode(const char *word) {
    if (strcmp(word, "inline") == 0)
        return SEG6_IPTUN_MODE_INLINE;
    if (strcmp(word, "encap") == 0)
        return SEG6_IPTUN_MODE_ENCAP;
    if (strcmp(word, "l2encap") == 0)
        return SEG6_IPTUN_MODE_L2ENCAP;
    // Unknown words give -1, which parse_seg6 reports as an invalid value.
    return -1;
}

const char *seg6_action_name(uint32_t action) {
    // 16 or more gives "<invalid>". 0 and 15 give "<unknown>", because the table stops at 14.
    if (action > 15)
        return "<invalid>";
    if (action == 0 || action >= (uint32_t)seg6_action_count)
        return "<unknown>";
    return seg6_action_names[action];
}

int read_seg6_action(const char *word) {
    // This never returns 0, so parse_seg6local can use 0 to mean that no action has been seen yet.
    for (int i = 1; i < seg6_action_count; i++)
        if (strcmp(word, seg6_action_names[i]) == 0)
            return i;
    return -1;
}

[[noreturn]] void lwt_bpf_usage() {
    fprintf(stderr, "Usage: zn route ... encap bpf [ in BPF ] [ out BPF ] [ xmit BPF ] [...]\n"
                    "BPF := obj FILE [ section NAME ] [ verbose ]\n");
    // The exit status is 255, as exit(-1) gives.
    exit(-1);
}

// Word cursor shared by the per-type parsers: on entry at the first word after TYPE,
// on return at the first word that is not part of the encapsulation.
struct words {
    int argc;
    char **argv;
    // In every parser loop, a recognised keyword leaves the cursor on its last value word and this
    // call steps past it. An unknown word breaks the loop with the cursor still on that word.
    void next() {
        argc--;
        argv++;
    }
    // Steps to the value of the keyword under the cursor.
    void value() { take_next_arg(argc, argv); }
};

void parse_mpls(rtattr *rta, size_t len, words &w) {
    net_prefix addr{};
    // The destination label is the first word and has no keyword. A word that get_addr_1 refuses
    // ends the run with status 1.
    if (get_addr_1(&addr, *w.argv, AF_MPLS)) {
        fprintf(stderr, "Error: an inet address is expected rather than \"%s\".\n", *w.argv);
        exit(1);
    }
    // The payload is the label bytes, with the length that get_addr_1 found.
    rta_addattr_l(rta, (int)len, MPLS_IPTUNNEL_DST, addr.data, addr.byte_len);
    w.next();
    bool ttl_seen = false;
    while (w.argc > 0) {
        if (strcmp(*w.argv, "ttl") == 0) {
            w.value();
            uint8_t ttl;
            // The cursor has already moved to the value, so a repeated "ttl 5" is reported with
            // "5" as the offending word.
            if (ttl_seen)
                duparg2("ttl", *w.argv);
            if (get_u8(&ttl, *w.argv, 0))
                invarg("\"ttl\" value is invalid\n", *w.argv);
            rta_addattr8(rta, (int)len, MPLS_IPTUNNEL_TTL, ttl);
            ttl_seen = true;
        } else {
            // Any other word ends the MPLS options and is left for the caller.
            break;
        }
        w.next();
    }
}

// ip and ip6 share their grammar; only the words and the address family differ.
void parse_ip(rtattr *rta, size_t len, words &w, int family) {
    // Only the keywords differ: for IPv6, "tc" and "hoplimit" take the place of IPv4's "tos" and
    // "ttl". Both forms fill LWTUNNEL_IP_TOS and LWTUNNEL_IP_TTL.
    const bool v6 = family == AF_INET6;
    const char *tos_word = v6 ? "tc" : "tos";
    const char *ttl_word = v6 ? "hoplimit" : "ttl";
    bool id_seen = false, dst_seen = false, tos_seen = false, ttl_seen = false;
    while (w.argc > 0) {
        if (strcmp(*w.argv, "id") == 0) {
            w.value();
            uint64_t id;
            if (id_seen)
                duparg2("id", *w.argv);
            // get_be64 gives the id in network byte order, which print_encap_ip undoes with
            // be64toh.
            if (get_be64(&id, *w.argv, 0))
                invarg("\"id\" value is invalid\n", *w.argv);
            rta_addattr64(rta, (int)len, LWTUNNEL_IP_ID, id);
            id_seen = true;
        } else if (strcmp(*w.argv, "dst") == 0) {
            w.value();
            net_prefix addr{};
            if (dst_seen)
                duparg2("dst", *w.argv);
            get_addr(&addr, *w.argv, family);
            rta_addattr_l(rta, (int)len, LWTUNNEL_IP_DST, addr.data, addr.byte_len);
            dst_seen = true;
        } else if (strcmp(*w.argv, tos_word) == 0) {
            w.value();
            uint32_t tos;
            if (tos_seen)
                duparg2(tos_word, *w.argv);
            // The DS field name or number is read into 32 bits, and only its low byte is sent.
            if (rtnl_dsfield_a2n(&tos, *w.argv))
                invarg(v6 ? "\"tc\" value is invalid\n" : "\"tos\" value is invalid\n", *w.argv);
            rta_addattr8(rta, (int)len, LWTUNNEL_IP_TOS, (uint8_t)tos);
            tos_seen = true;
        } else if (strcmp(*w.argv, ttl_word) == 0) {
            w.value();
            uint8_t ttl;
            if (ttl_seen)
                duparg2(ttl_word, *w.argv);
            if (get_u8(&ttl, *w.argv, 0))
                invarg(v6 ? "\"hoplimit\" value is invalid\n" : "\"ttl\" value is invalid\n",
                       *w.argv);
            rta_addattr8(rta, (int)len, LWTUNNEL_IP_TTL, ttl);
            ttl_seen = true;
        } else {
            break;
        }
        w.next();
    }
}

void parse_ila(rtattr *rta, size_t len, words &w) {
    uint64_t locator;
    // The locator is the required first word, read as a 64-bit value by get_addr64. A negative
    // result ends the run with status 1.
    if (get_addr64(&locator, *w.argv) < 0) {
        fprintf(stderr, "Bad locator: %s\n", *w.argv);
        exit(1);
    }
    rta_addattr64(rta, (int)len, ILA_ATTR_LOCATOR, locator);
    w.next();
    bool csum_seen = false;
    while (w.argc > 0) {
        if (strcmp(*w.argv, "csum-mode") == 0) {
            w.value();
            if (csum_seen)
                duparg2("csum-mode", *w.argv);
            int mode = -1;
            // The byte sent is the index of the matching word, from 0 to 2.
            for (int i = 0; i < 3; i++)
                if (strcmp(*w.argv, ila_csum_names[i]) == 0)
                    mode = i;
            if (mode < 0)
                invarg("\"csum-mode\" value is invalid\n", *w.argv);
            rta_addattr8(rta, (int)len, ILA_ATTR_CSUM_MODE, (uint8_t)mode);
            csum_seen = true;
        } else {
            break;
        }
        w.next();
    }
}

void parse_seg6(rtattr *rta, size_t len, words &w) {
    // A mode of -1 means none has been given yet; both the duplicate check and the order check
    // below rely on it.
    int mode = -1;
    const char *segs = nullptr;
    uint32_t hmac = 0;
    bool hmac_seen = false;
    while (w.argc > 0) {
        if (strcmp(*w.argv, "mode") == 0) {
            w.value();
            if (mode >= 0)
                duparg2("mode", *w.argv);
            mode = read_seg6_mode(*w.argv);
            if (mode < 0)
                invarg("\"mode\" value is invalid\n", *w.argv);
        } else if (strcmp(*w.argv, "segs") == 0) {
            w.value();
            if (segs)
                duparg2("segs", *w.argv);
            // "segs" is refused before "mode" because the mode decides whether parse_srh reserves
            // an extra slot. Once segs is set, the mode is therefore known.
            if (mode < 0)
                invarg("\"segs\" provided before \"mode\"\n", *w.argv);
            segs = *w.argv;
        } else if (strcmp(*w.argv, "hmac") == 0) {
            w.value();
            if (hmac_seen)
                duparg2("hmac", *w.argv);
            if (get_u32(&hmac, *w.argv, 0))
                invarg("\"hmac\" value is invalid\n", *w.argv);
            hmac_seen = true;
        } else {
            break;
        }
        w.next();
    }
    // Without segs no header can be built, even when a mode was given, and the run ends with
    // status 255.
    if (!segs) {
        fprintf(stderr, "missing \"segs\" attribute for seg6\n");
        exit(-1);
    }
    size_t srh_len = 0;
    // Only inline mode asks parse_srh for the extra slot. An hmac of 0 adds no HMAC TLV, the same
    // as leaving hmac out.
    srh_ptr srh = parse_srh(segs, hmac, mode != SEG6_IPTUN_MODE_INLINE, &srh_len);
    if (!srh)
        exit(-1);
    // The payload is the mode as a 32-bit integer followed by the header, the layout that
    // print_encap_seg6 reads back. Mode encap with two segments and no HMAC gives 4 + 40 = 44
    // bytes.
    std::vector<char> tuninfo(sizeof(int32_t) + srh_len);
    int32_t m = mode;
    memcpy(tuninfo.data(), &m, sizeof(m));
    memcpy(tuninfo.data() + sizeof(m), srh.get(), srh_len);
    rta_addattr_l(rta, (int)len, SEG6_IPTUNNEL_SRH, tuninfo.data(), (int)tuninfo.size());
}

int seg6local_ifindex(const char *word, const char *which) {
    // if_nametoindex returns 0 when no interface has the name, and that is reported as not found.
    unsigned idx = if_nametoindex(word);
    if (!idx)
        invarg(strcmp(which, "iif") == 0 ? "\"iif\" interface not found\n"
                                         : "\"oif\" interface not found\n",
               word);
    return (int)idx;
}

void parse_seg6local(rtattr *rta, size_t len, words &w) {
    // The action is sent as soon as it is parsed, but the header is built only after the loop.
    // SEG6_LOCAL_SRH therefore comes after every other attribute of the nest.
    int action = 0;
    bool table_seen = false, nh4_seen = false, nh6_seen = false, iif_seen = false, oif_seen = false,
         srh_seen = false;
    const char *segs = nullptr;
    uint32_t hmac = 0;
    while (w.argc > 0) {
        if (strcmp(*w.argv, "action") == 0) {
            w.value();
            if (action)
                duparg2("action", *w.argv);
            action = read_seg6_action(*w.argv);
            if (action < 0)
                invarg("\"action\" value is invalid\n", *w.argv);
            rta_addattr32(rta, (int)len, SEG6_LOCAL_ACTION, (uint32_t)action);
        } else if (strcmp(*w.argv, "table") == 0) {
            w.value();
            uint32_t table;
            if (table_seen)
                duparg2("table", *w.argv);
            if (get_u32(&table, *w.argv, 0))
                invarg("\"table\" value is invalid\n", *w.argv);
            rta_addattr32(rta, (int)len, SEG6_LOCAL_TABLE, table);
            table_seen = true;
        } else if (strcmp(*w.argv, "nh4") == 0) {
            w.value();
            net_prefix addr{};
            if (nh4_seen)
                duparg2("nh4", *w.argv);
            get_addr(&addr, *w.argv, AF_INET);
            rta_addattr_l(rta, (int)len, SEG6_LOCAL_NH4, addr.data, addr.byte_len);
            nh4_seen = true;
        } else if (strcmp(*w.argv, "nh6") == 0) {
            w.value();
            net_prefix addr{};
            if (nh6_seen)
                duparg2("nh6", *w.argv);
            get_addr(&addr, *w.argv, AF_INET6);
            rta_addattr_l(rta, (int)len, SEG6_LOCAL_NH6, addr.data, addr.byte_len);
            nh6_seen = true;
        } else if (strcmp(*w.argv, "iif") == 0) {
            w.value();
            if (iif_seen)
                duparg2("iif", *w.argv);
            rta_addattr32(rta, (int)len, SEG6_LOCAL_IIF,
                          (uint32_t)seg6local_ifindex(*w.argv, "iif"));
            iif_seen = true;
        } else if (strcmp(*w.argv, "oif") == 0) {
            w.value();
            if (oif_seen)
                duparg2("oif", *w.argv);
            rta_addattr32(rta, (int)len, SEG6_LOCAL_OIF,
                          (uint32_t)seg6local_ifindex(*w.argv, "oif"));
            oif_seen = true;
        } else if (strcmp(*w.argv, "srh") == 0) {
            w.value();
            if (srh_seen)
                duparg2("srh", *w.argv);
            // The word "segs" must follow "srh" directly, and "hmac KEY" may follow the list.
            if (strcmp(*w.argv, "segs") != 0)
                invarg("missing \"segs\" attribute for srh\n", *w.argv);
            w.value();
            segs = *w.argv;
            srh_seen = true;
            // The code looks one word ahead only when one exists. Without "hmac", the cursor stays
            // on the list and the loop steps past it.
            if (w.argc > 1 && strcmp(w.argv[1], "hmac") == 0) {
                w.next();
                w.value();
                if (get_u32(&hmac, *w.argv, 0))
                    invarg("\"hmac\" value is invalid\n", *w.argv);
            }
        } else {
            break;
        }
        w.next();
    }
    // Attributes already written do not make up for a missing action, and the run ends with status
    // 255.
    if (!action) {
        fprintf(stderr, "Missing action type\n");
        exit(-1);
    }
    if (segs) {
        size_t srh_len = 0;
        // Only End.B6.Encaps gets the header without the extra slot that parse_srh otherwise
        // reserves.
        srh_ptr srh = parse_srh(segs, hmac, action == SEG6_LOCAL_ACTION_END_B6_ENCAP, &srh_len);
        if (!srh)
            exit(-1);
        // Unlike in seg6, the payload here is the bare header, with no mode in front.
        rta_addattr_l(rta, (int)len, SEG6_LOCAL_SRH, srh.get(), (int)srh_len);
    }
}

// This carries the request buffer and its size into bpf_lwt_cb, which bpf_parse_common calls with
// only this pointer.
struct bpf_cb_ctx {
    rtattr *rta;
    size_t len;
};

void bpf_lwt_cb(void *ctx, int fd, const char *annotation) {
    auto *c = (bpf_cb_ctx *)ctx;
    // The descriptor is recorded so that lwt_release_programs can close it once the kernel has
    // answered; its number goes into the request.
    pending_programs().push_back(fd);
    rta_addattr32(c->rta, (int)c->len, LWT_BPF_PROG_FD, (uint32_t)fd);
    // The name is sent with its terminating NUL, hence the +1.
    rta_addattr_l(c->rta, (int)c->len, LWT_BPF_PROG_NAME, annotation, (int)strlen(annotation) + 1);
}

void parse_bpf_prog(rtattr *rta, size_t len, words &w, int attr, int type) {
    // The descriptor and name that bpf_lwt_cb adds land inside this nest, because the nest stays
    // open on rta until rta_nest_end below.
    rtattr *nest = rta_nest(rta, (int)len, attr);
    bpf_cb_ctx ctx{rta, len};
    bpf_load_cfg cfg{nullptr, nullptr, w.argc, w.argv};
    if (bpf_parse_common(type, &cfg, bpf_lwt_cb, &ctx) < 0) {
        fprintf(stderr, "Failed to parse eBPF program: %s\n", strerror(errno));
        exit(-1);
    }
    // bpf_parse_common consumes the program's own words. The cursor resumes where cfg was left,
    // and parse_bpf's loop then steps once more.
    w.argc = cfg.argc;
    w.argv = cfg.argv;
    rta_nest_end(rta, nest);
}

void parse_bpf(rtattr *rta, size_t len, words &w) {
    bool in_seen = false, out_seen = false, xmit_seen = false, headroom_seen = false;
    while (w.argc > 0) {
        if (strcmp(*w.argv, "in") == 0) {
            // Here the duplicate check comes before stepping to the value, so the error names the
            // keyword itself.
            if (in_seen)
                duparg2("in", *w.argv);
            w.value();
            parse_bpf_prog(rta, len, w, LWT_BPF_IN, BPF_PROG_TYPE_LWT_IN);
            in_seen = true;
        } else if (strcmp(*w.argv, "out") == 0) {
            if (out_seen)
                duparg2("out", *w.argv);
            w.value();
            parse_bpf_prog(rta, len, w, LWT_BPF_OUT, BPF_PROG_TYPE_LWT_OUT);
            out_seen = true;
        } else if (strcmp(*w.argv, "xmit") == 0) {
            if (xmit_seen)
                duparg2("xmit", *w.argv);
            w.value();
            parse_bpf_prog(rta, len, w, LWT_BPF_XMIT, BPF_PROG_TYPE_LWT_XMIT);
            xmit_seen = true;
        } else if (strcmp(*w.argv, "headroom") == 0) {
            w.value();
            unsigned headroom;
            // Zero and unparsable values are refused.
            if (get_unsigned(&headroom, *w.argv, 0) || headroom == 0)
                invarg("headroom is invalid\n", *w.argv);
            // A repeated headroom is read and checked, but only the first value is sent: "headroom
            // 64 headroom 128" sends 64.
            if (!headroom_seen)
                rta_addattr32(rta, (int)len, LWT_BPF_XMIT_HEADROOM, headroom);
            headroom_seen = true;
        } else if (strcmp(*w.argv, "help") == 0) {
            // Prints the BPF usage and exits with status 255.
            lwt_bpf_usage();
        } else {
            break;
        }
        w.next();
    }
}

// Attributes of a nest, bounded by its payload.
template <int N> void parse_nest(const rtattr *(&tb)[N], const rtattr *nest) {
    // tb holds one slot per type from 0 to N-1, so N-1 is the highest type stored. RTA_PAYLOAD
    // keeps the walk inside the nest.
    parse_rtattr((rtattr **)tb, N - 1, (rtattr *)RTA_DATA(nest), (int)RTA_PAYLOAD(nest));
}

void print_addr_attr(const char *key, const char *fmt, int family, const rtattr *a) {
    // An absent attribute prints nothing. The byte count handed to rt_addr_n2a is the payload
    // length.
    if (!a)
        return;
    print_string(OUT_ANY, key, fmt, rt_addr_n2a(family, (int)RTA_PAYLOAD(a), RTA_DATA(a)));
}

void print_encap_mpls(const rtattr *encap) {
    const rtattr *tb[MPLS_IPTUNNEL_MAX + 1];
    parse_nest(tb, encap);
    if (tb[MPLS_IPTUNNEL_DST])
        print_string(OUT_ANY, "dst", " %s ",
                     format_host(AF_MPLS, (int)RTA_PAYLOAD(tb[MPLS_IPTUNNEL_DST]),
                                 RTA_DATA(tb[MPLS_IPTUNNEL_DST])));
    if (tb[MPLS_IPTUNNEL_TTL])
        print_uint(OUT_ANY, "ttl", "ttl %u ", rta_getattr_u8(tb[MPLS_IPTUNNEL_TTL]));
}

void print_encap_ip(const rtattr *encap, int family) {
    const bool v6 = family == AF_INET6;
    const rtattr *tb[LWTUNNEL_IP_MAX + 1];
    parse_nest(tb, encap);
    if (tb[LWTUNNEL_IP_ID])
        print_lluint(OUT_ANY, "id", "id %llu ", be64toh(rta_getattr_u64(tb[LWTUNNEL_IP_ID])));
    print_addr_attr("src", "src %s ", family, tb[LWTUNNEL_IP_SRC]);
    print_addr_attr("dst", "dst %s ", family, tb[LWTUNNEL_IP_DST]);
    if (tb[LWTUNNEL_IP_TTL])
        print_int(OUT_ANY, v6 ? "hoplimit" : "ttl", v6 ? "hoplimit %d " : "ttl %d ",
                  rta_getattr_u8(tb[LWTUNNEL_IP_TTL]));
    if (tb[LWTUNNEL_IP_TOS])
        print_int(OUT_ANY, v6 ? "tc" : "tos", v6 ? "tc %d " : "tos %d ",
                  rta_getattr_u8(tb[LWTUNNEL_IP_TOS]));
}

void print_encap_ila(const rtattr *encap) {
    const rtattr *tb[ILA_ATTR_MAX + 1];
    parse_nest(tb, encap);
    if (tb[ILA_ATTR_LOCATOR]) {
        char abuf[64];
        // addr64_n2a formats the 64-bit locator as text into the 64-byte buffer.
        addr64_n2a(rta_getattr_u64(tb[ILA_ATTR_LOCATOR]), abuf, sizeof(abuf));
        print_string(OUT_ANY, "locator", " %s ", abuf);
    }
    if (tb[ILA_ATTR_CSUM_MODE]) {
        uint8_t mode = rta_getattr_u8(tb[ILA_ATTR_CSUM_MODE]);
        // Mode bytes above 2 have no name and print as "unknown".
        print_string(OUT_ANY, "csum_mode", " csum-mode %s ",
                     mode <= 2 ? ila_csum_names[mode] : "unknown");
    }
}

void print_encap_seg6(const rtattr *encap) {
    const rtattr *tb[SEG6_IPTUNNEL_MAX + 1];
    parse_nest(tb, encap);
    const rtattr *a = tb[SEG6_IPTUNNEL_SRH];
    // The payload must hold at least the 32-bit mode; a shorter one prints nothing, not even the
    // mode.
    if (!a || RTA_PAYLOAD(a) < sizeof(int32_t))
        return;
    int32_t mode;
    memcpy(&mode, RTA_DATA(a), sizeof(mode));
    print_string(OUT_ANY, "mode", "mode %s ", seg6_mode_name(mode));
    // The header is whatever follows the mode, and print_srh checks on its own that enough bytes
    // remain.
    print_srh(stdout, (const ipv6_sr_hdr *)((const char *)RTA_DATA(a) + sizeof(mode)),
              RTA_PAYLOAD(a) - sizeof(mode));
}

void print_encap_seg6local(const rtattr *encap) {
    const rtattr *tb[SEG6_LOCAL_MAX + 1];
    parse_nest(tb, encap);
    // Without an action, nothing else in the nest is printed.
    if (!tb[SEG6_LOCAL_ACTION])
        return;
    print_string(OUT_ANY, "action", "action %s ",
                 seg6_action_name(rta_getattr_u32(tb[SEG6_LOCAL_ACTION])));
    if (tb[SEG6_LOCAL_SRH]) {
        // The "srh " label is plain text only. In JSON, the segment list appears as the "segs"
        // array of the encap object.
        print_string(OUT_TEXT, nullptr, "%s", "srh ");
        print_srh(stdout, (const ipv6_sr_hdr *)RTA_DATA(tb[SEG6_LOCAL_SRH]),
                  RTA_PAYLOAD(tb[SEG6_LOCAL_SRH]));
    }
    if (tb[SEG6_LOCAL_TABLE])
        print_uint(OUT_ANY, "table", "table %u ", rta_getattr_u32(tb[SEG6_LOCAL_TABLE]));
    // Payloads shorter than an IPv4 address (4 bytes) or an IPv6 address (16 bytes) are skipped.
    if (tb[SEG6_LOCAL_NH4] && RTA_PAYLOAD(tb[SEG6_LOCAL_NH4]) >= 4)
        print_addr_attr("nh4", "nh4 %s ", AF_INET, tb[SEG6_LOCAL_NH4]);
    if (tb[SEG6_LOCAL_NH6] && RTA_PAYLOAD(tb[SEG6_LOCAL_NH6]) >= 16)
        print_addr_attr("nh6", "nh6 %s ", AF_INET6, tb[SEG6_LOCAL_NH6]);
    for (int attr : {SEG6_LOCAL_IIF, SEG6_LOCAL_OIF}) {
        if (!tb[attr])
            continue;
        char name[IF_NAMESIZE] = "";
        // if_indextoname returns null when no interface has the index, and that prints as
        // "<unknown>". The name buffer holds the IF_NAMESIZE bytes that the call requires.
        const char *dev = if_indextoname(rta_getattr_u32(tb[attr]), name) ? name : "<unknown>";
        if (attr == SEG6_LOCAL_IIF)
            print_string(OUT_ANY, "iif", "iif %s ", dev);
        else
            print_string(OUT_ANY, "oif", "oif %s ", dev);
    }
}

void print_encap_bpf(const rtattr *encap) {
    const rtattr *tb[LWT_BPF_MAX + 1];
    parse_nest(tb, encap);
    constexpr struct {
        int attr;
        const char *word;
    } progs[] = {{LWT_BPF_IN, "in"}, {LWT_BPF_OUT, "out"}, {LWT_BPF_XMIT, "xmit"}};
    for (const auto &p : progs) {
        if (!tb[p.attr])
            continue;
        const rtattr *pt[LWT_BPF_PROG_MAX + 1];
        parse_nest(pt, tb[p.attr]);
        // Plain text shows the direction word before the program name, while JSON uses the word as
        // the member key.
        print_string(OUT_TEXT, nullptr, "%s ", p.word);
        if (pt[LWT_BPF_PROG_NAME])
            print_string(OUT_ANY, p.word, "%s ", rta_getattr_str(pt[LWT_BPF_PROG_NAME]));
        else
            print_string(OUT_JSON, p.word, nullptr, "");
    }
    if (tb[LWT_BPF_XMIT_HEADROOM])
        print_uint(OUT_ANY, "headroom", "%u ", rta_getattr_u32(tb[LWT_BPF_XMIT_HEADROOM]));
}

} // namespace

void srh_free::operator()(ipv6_sr_hdr *p) const {
    // Releases the header that parse_srh allocated with calloc.
    free(p);
}

void encap_type_usage() {
    fprintf(stderr, "Usage: zn route ... encap TYPE [ OPTIONS ] [...]\n");
    for (int i = 1; i < encap_count; i++)
        fprintf(stderr, "%s %s\n", encap_names[i], i == 1 ? "TYPE := " : "      ");
    // The exit status is 255.
    exit(-1);
}

srh_ptr parse_srh(const char *segbuf, uint32_t hmac, bool encap, size_t *size) {
    // Counting commas gives the number of listed segments: "a,b,c" has 2 commas and 3 segments. An
    // empty list counts as one segment, which then fails inet_pton.
    size_t commas = 0;
    for (const char *p = segbuf; *p; p++)
        if (*p == ',')
            commas++;
    size_t listed = commas + 1;
    // Without encap, one extra slot is reserved. Segments are stored from the top index down, so
    // that slot is index 0 and calloc leaves it zeroed.
    size_t slots = encap ? listed : listed + 1;
    // The size is 8 header bytes, 16 per slot and 40 for an HMAC TLV at the end. Three slots with
    // an HMAC give 96 bytes.
    size_t srhlen = 8 + 16 * slots + (hmac ? 40 : 0);
    // A list the header cannot describe is refused whole, never cut.
    if (slots > 256 || srhlen > max_srh_bytes) {
        // The byte limit is the tighter one. With no HMAC, 127 slots give 2040 bytes, but 128 give
        // 2056, above the 2048 that a one-byte hdrlen can express.
        fprintf(stderr, "Error: %zu segments do not fit in a segment routing header\n", listed);
        return nullptr;
    }
    srh_ptr srh((ipv6_sr_hdr *)calloc(1, srhlen));
    if (!srh) {
        fprintf(stderr, "Out of memory\n");
        return nullptr;
    }
    // hdrlen counts the 8-byte units after the first 8 bytes, so 96 bytes give 11.
    srh->hdrlen = (uint8_t)(srhlen / 8 - 1);
    srh->type = 4;
    // Both fields point at the top slot, where the first listed segment is stored.
    srh->segments_left = (uint8_t)(slots - 1);
    srh->first_segment = (uint8_t)(slots - 1);
    if (hmac)
        srh->flags |= SR6_FLAG1_HMAC;

    std::string list(segbuf);
    // Segments are stored in reverse: with "a,b,c" in encap mode, a goes to slot 2 and c to slot
    // 0.
    size_t slot = slots - 1;
    size_t start = 0;
    for (size_t i = 0; i < listed; i++) {
        size_t end = list.find(',', start);
        std::string word =
            list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        in6_addr addr;
        if (inet_pton(AF_INET6, word.c_str(), &addr) != 1) {
            fprintf(stderr, "Error: \"%s\" is not an IPv6 segment\n", word.c_str());
            // On a bad segment, srh_ptr frees the header and *size is left untouched.
            return nullptr;
        }
        memcpy(&srh->segments[slot], &addr, sizeof(addr));
        slot--;
        start = end + 1;
    }
    if (hmac) {
        // The HMAC TLV fills the last 40 bytes, the space added to srhlen above. The key id is
        // stored in network order, and print_srh reads it back with ntohl.
        auto *tlv = (sr6_tlv_hmac *)((char *)srh.get() + srhlen - 40);
        tlv->tlvhdr.type = SR6_TLV_HMAC;
        tlv->tlvhdr.len = 38;
        tlv->hmackeyid = htonl(hmac);
    }
    *size = srhlen;
    return srh;
}

void print_srh(FILE *, const ipv6_sr_hdr *srh, size_t len) {
    if (len < sizeof(ipv6_sr_hdr))
        return;
    // Never beyond the attribute, whatever the header claims.
    size_t room = (len - sizeof(ipv6_sr_hdr)) / 16;
    // first_segment comes from the header and may claim more segments than the payload holds.
    // Indices at or beyond room are skipped below, but the printed count still follows
    // first_segment.
    size_t first = srh->first_segment;
    print_int(OUT_TEXT, nullptr, "segs %d [ ", (int)first + 1);
    open_json_array(OUT_JSON, "segs");
    // The loop counts down from first to 0 without unsigned wrap, so segments print in the order
    // they were listed. A slot reserved by parse_srh prints last as "::".
    for (size_t i = first + 1; i-- > 0;) {
        if (i >= room)
            continue;
        char buf[INET6_ADDRSTRLEN];
        in6_addr a;
        memcpy(&a, &srh->segments[i], sizeof(a));
        print_string(OUT_ANY, nullptr, "%s ", inet_ntop(AF_INET6, &a, buf, sizeof(buf)));
    }
    close_json_array(OUT_JSON, nullptr);
    print_string(OUT_TEXT, nullptr, "%s", "] ");
    // The key id sits at a fixed offset within the last 40 bytes of the header as hdrlen sizes it,
    // clamped to the payload. memcpy avoids an unaligned 32-bit read. For example, hdrlen 11 puts
    // the TLV at bytes 56 to 95.
    if ((srh->flags & SR6_FLAG1_HMAC) && len >= sizeof(ipv6_sr_hdr) + 40) {
        size_t hdr_bytes = ((size_t)srh->hdrlen + 1) * 8;
        size_t end = hdr_bytes <= len ? hdr_bytes : len;
        if (end >= 40) {
            uint32_t key;
            memcpy(&key, (const char *)srh + end - 40 + offsetof(sr6_tlv_hmac, hmackeyid),
                   sizeof(key));
            // JSON gets the key as a "0x..." string, while plain text prints it separately in
            // uppercase hex.
            print_0xhex(OUT_JSON, "hmac", nullptr, ntohl(key));
            if (!is_json_context())
                printf("hmac 0x%X ", ntohl(key));
        }
    }
}

int lwt_parse_encap(rtattr *rta, size_t len, int *argcp, char ***argvp) {
    // On entry the cursor is on "encap", and value() moves it to TYPE.
    words w{*argcp, *argvp};
    w.value();
    int type = read_encap_type(*w.argv);
    // argc counts from TYPE, so 1 means TYPE is the last word and 2 means exactly one word follows
    // it; both end the run.
    if (w.argc <= 1)
        incomplete_command();
    if (w.argc == 2) {
        fprintf(stderr, "Error: unexpected end of line after \"encap\"\n");
        exit(-1);
    }
    w.next();

    // Every per-type attribute goes inside RTA_ENCAP. The type itself is added outside, after the
    // nest is closed.
    rtattr *nest = rta_nest(rta, (int)len, RTA_ENCAP);
    // read_encap_type returns only values from 1 to 7, so exactly one case runs.
    switch (type) {
    case LWTUNNEL_ENCAP_MPLS:
        parse_mpls(rta, len, w);
        break;
    case LWTUNNEL_ENCAP_IP:
        parse_ip(rta, len, w, AF_INET);
        break;
    case LWTUNNEL_ENCAP_ILA:
        parse_ila(rta, len, w);
        break;
    case LWTUNNEL_ENCAP_IP6:
        parse_ip(rta, len, w, AF_INET6);
        break;
    case LWTUNNEL_ENCAP_SEG6:
        parse_seg6(rta, len, w);
        break;
    case LWTUNNEL_ENCAP_BPF:
        parse_bpf(rta, len, w);
        break;
    case LWTUNNEL_ENCAP_SEG6_LOCAL:
        parse_seg6local(rta, len, w);
        break;
    }
    rta_nest_end(rta, nest);
    rta_addattr16(rta, encap_bound, RTA_ENCAP_TYPE, (uint16_t)type);

    // Back on the last word of the encapsulation: the caller steps past it.
    *argcp = w.argc + 1;
    *argvp = w.argv - 1;
    return 0;
}

void lwt_print_encap(FILE *, const rtattr *encap_type, const rtattr *encap) {
    // Without a type attribute nothing is printed, not even an empty encap object.
    if (!encap_type)
        return;
    uint16_t type = rta_getattr_u16(encap_type);
    // In JSON, the members that the per-type printers write land inside this "encap" object.
    open_json_object("encap");
    print_string(OUT_ANY, "type", " encap %s ", encap_type_name(type));
    // A type without its RTA_ENCAP nest prints only the type, since the switch then sees 0.
    switch (encap ? type : 0) {
    case LWTUNNEL_ENCAP_MPLS:
        print_encap_mpls(encap);
        break;
    case LWTUNNEL_ENCAP_IP:
        print_encap_ip(encap, AF_INET);
        break;
    case LWTUNNEL_ENCAP_ILA:
        print_encap_ila(encap);
        break;
    case LWTUNNEL_ENCAP_IP6:
        print_encap_ip(encap, AF_INET6);
        break;
    case LWTUNNEL_ENCAP_SEG6:
        print_encap_seg6(encap);
        break;
    case LWTUNNEL_ENCAP_BPF:
        print_encap_bpf(encap);
        break;
    case LWTUNNEL_ENCAP_SEG6_LOCAL:
        print_encap_seg6local(encap);
        break;
    }
    close_json_object();
}

void lwt_release_programs() {
    // Call this only after the kernel has answered the request that carries these descriptors.
    // Clearing the list lets the next request start empty.
    for (int fd : pending_programs())
        close(fd);
    pending_programs().clear();
}
