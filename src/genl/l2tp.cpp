// The object "l2tp": static L2TPv3 tunnels and Ethernet pseudowire sessions.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/if.h>
#include <linux/l2tp.h>
#include <strings.h>

#include "front/front.h"
#include "front/utils.h"
#include "genl/genl_objects.h"
#include "netlink/attr.h"
#include "netlink/genl.h"
#include "output/json_print.h"

int l2tp_genl_family = -1;

namespace {

netlink_handle genl_rth;

// Longest cookie in bytes: parse_cookie produces 4 or 8 bytes, and cookie_of clamps received
// cookies to this size.
constexpr int COOKIE_MAX = 8;

// One record serves parsing, request building and listing. parse_args fills it from words and
// get_response fills it from a kernel message, in both cases on top of parm_defaults.
struct l2tp_parm {
    uint32_t tunnel_id;
    uint32_t peer_tunnel_id;
    uint32_t session_id;
    uint32_t peer_session_id;
    uint16_t offset;
    uint16_t peer_offset;
    uint16_t encap;
    net_prefix local_ip;
    net_prefix peer_ip;
    uint16_t local_udp_port;
    uint16_t peer_udp_port;
    // Number of valid bytes in cookie. 0 means no cookie, and create_session then sends no cookie
    // attribute.
    int cookie_len;
    uint8_t cookie[COOKIE_MAX];
    int peer_cookie_len;
    uint8_t peer_cookie[COOKIE_MAX];
    uint16_t pw_type;
    uint8_t l2spec_type;
    uint8_t l2spec_len;
    bool udp_csum;
    bool udp6_csum_tx;
    bool udp6_csum_rx;
    bool recv_seq;
    bool send_seq;
    // Set by the bare words "tunnel" and "session". Add accepts both at once and creates the
    // tunnel first.
    bool tunnel;
    bool session;
    char ifname[IFNAMSIZ];
    uint16_t mtu;
    uint64_t reorder_timeout;
};

// The record is zeroed, so every id, port and cookie length starts at 0, which do_add reads as not
// given. The pseudowire type is Ethernet, with a 4-byte default L2-specific header and both IPv6
// UDP checksum directions on.
void parm_defaults(l2tp_parm *p) {
    memset(p, 0, sizeof(*p));
    p->pw_type = L2TP_PWTYPE_ETH;
    p->l2spec_type = L2TP_L2SPECTYPE_DEFAULT;
    p->l2spec_len = 4;
    p->udp6_csum_tx = true;
    p->udp6_csum_rx = true;
}

[[noreturn]] void l2tp_usage() {
    fprintf(stderr, "Usage: zn l2tp add tunnel\n"
                    "          remote ADDR local ADDR\n"
                    "          tunnel_id ID peer_tunnel_id ID\n"
                    "          [ encap { ip | udp } ]\n"
                    "          [ udp_sport PORT ] [ udp_dport PORT ]\n"
                    "          [ udp_csum { on | off } ]\n"
                    "          [ udp6_csum_tx { on | off } ]\n"
                    "          [ udp6_csum_rx { on | off } ]\n"
                    "Usage: zn l2tp add session [ name NAME ]\n"
                    "          tunnel_id ID\n"
                    "          session_id ID peer_session_id ID\n"
                    "          [ cookie HEXSTR ] [ peer_cookie HEXSTR ]\n"
                    "          [ offset OFFSET ] [ peer_offset OFFSET ]\n"
                    "          [ seq { none | send | recv | both } ]\n"
                    "          [ l2spec_type L2SPEC ]\n"
                    "       zn l2tp del tunnel tunnel_id ID\n"
                    "       zn l2tp del session tunnel_id ID session_id ID\n"
                    "       zn l2tp show tunnel [ tunnel_id ID ]\n"
                    "       zn l2tp show session [ tunnel_id ID ] [ session_id ID ]\n"
                    "\n"
                    "Where: NAME   := STRING\n"
                    "       ADDR   := { IP_ADDRESS | any }\n"
                    "       PORT   := { 0..65535 }\n"
                    "       ID     := { 1..4294967295 }\n"
                    "       HEXSTR := { 8 or 16 hex digits (4 / 8 bytes) }\n"
                    "       L2SPEC := { none | default }\n");
    exit(255);
}

[[noreturn]] void bad_word(const char *fmt, const char *word) {
    fprintf(stderr, fmt, word);
    exit(255);
}

// The family is resolved once the words are known to make a request.
void open_family() {
    if (genl_init_handle(&genl_rth, L2TP_GENL_NAME, &l2tp_genl_family) < 0)
        exit(1);
}

// Only exact "on" or "off" are accepted. On false the flag is left untouched and the caller
// reports the word.
bool on_off(const char *word, bool *flag) {
    if (strcmp(word, "on") == 0)
        *flag = true;
    else if (strcmp(word, "off") == 0)
        *flag = false;
    else
        return false;
    return true;
}

// The byte length is the digit count halved: 8 hex digits make a 4-byte cookie and 16 make 8
// bytes, which fits COOKIE_MAX. Any other length is reported through invarg.
void parse_cookie(const char *word, uint8_t *cookie, int *len) {
    const size_t n = strlen(word);
    if (n != 8 && n != 16)
        invarg("cookie must be either 8 or 16 hex digits\n", word);
    if (hex2mem(word, cookie, (int)n / 2) < 0)
        invarg("cookie must be a hex string\n", word);
    *len = (int)n / 2;
}

// Keywords are compared exactly with strcmp. The exceptions are the case-insensitive values of
// l2spec_type and seq, and the matches() test for help. A repeated keyword overwrites its field,
// so the last one wins; an empty list prints the usage.
void parse_args(int argc, char **argv, l2tp_parm *p) {
    if (argc == 0)
        l2tp_usage();
    while (argc > 0) {
        const char *kw = *argv;
        if (strcmp(kw, "encap") == 0) {
            take_next_arg(argc, argv);
            if (strcmp(*argv, "ip") == 0)
                p->encap = L2TP_ENCAPTYPE_IP;
            else if (strcmp(*argv, "udp") == 0)
                p->encap = L2TP_ENCAPTYPE_UDP;
            else
                bad_word("Unknown tunnel encapsulation \"%s\"\n", *argv);
        } else if (strcmp(kw, "name") == 0) {
            take_next_arg(argc, argv);
            if (check_ifname(*argv))
                invarg("\"name\" not a valid ifname", *argv);
            // At most IFNAMSIZ - 1 bytes are copied into a record that parm_defaults zeroed, so
            // the name stays terminated.
            strncpy(p->ifname, *argv, IFNAMSIZ - 1);
        } else if (strcmp(kw, "remote") == 0) {
            take_next_arg(argc, argv);
            if (get_addr_1(&p->peer_ip, *argv, AF_UNSPEC))
                invarg("invalid remote address\n", *argv);
        } else if (strcmp(kw, "local") == 0) {
            take_next_arg(argc, argv);
            if (get_addr_1(&p->local_ip, *argv, AF_UNSPEC))
                invarg("invalid local address\n", *argv);
        } else if (strcmp(kw, "tunnel_id") == 0 || strcmp(kw, "tid") == 0 ||
                   strcmp(kw, "peer_tunnel_id") == 0 || strcmp(kw, "ptid") == 0 ||
                   strcmp(kw, "session_id") == 0 || strcmp(kw, "sid") == 0 ||
                   strcmp(kw, "peer_session_id") == 0 || strcmp(kw, "psid") == 0) {
            // The long and short forms share one parse, and the second comparison chain picks the
            // field. 0 is accepted here, but callers treat an id of 0 as missing.
            take_next_arg(argc, argv);
            uint32_t id;
            if (get_u32(&id, *argv, 0))
                invarg("invalid ID\n", *argv);
            if (strcmp(kw, "tunnel_id") == 0 || strcmp(kw, "tid") == 0)
                p->tunnel_id = id;
            else if (strcmp(kw, "peer_tunnel_id") == 0 || strcmp(kw, "ptid") == 0)
                p->peer_tunnel_id = id;
            else if (strcmp(kw, "session_id") == 0 || strcmp(kw, "sid") == 0)
                p->session_id = id;
            else
                p->peer_session_id = id;
        } else if (strcmp(kw, "udp_sport") == 0 || strcmp(kw, "udp_dport") == 0) {
            take_next_arg(argc, argv);
            // Index 4 of the keyword tells the two apart: "udp_sport" has 's' there and
            // "udp_dport" has 'd'. The port goes to the local or the peer field accordingly.
            uint16_t port;
            if (get_u16(&port, *argv, 0))
                invarg("invalid port\n", *argv);
            (kw[4] == 's' ? p->local_udp_port : p->peer_udp_port) = port;
        } else if (strcmp(kw, "udp_csum") == 0) {
            take_next_arg(argc, argv);
            if (!on_off(*argv, &p->udp_csum))
                invarg("invalid option for udp_csum\n", *argv);
        } else if (strcmp(kw, "udp6_csum_rx") == 0) {
            take_next_arg(argc, argv);
            if (!on_off(*argv, &p->udp6_csum_rx))
                invarg("invalid option for udp6_csum_rx\n", *argv);
        } else if (strcmp(kw, "udp6_csum_tx") == 0) {
            take_next_arg(argc, argv);
            if (!on_off(*argv, &p->udp6_csum_tx))
                invarg("invalid option for udp6_csum_tx\n", *argv);
        } else if (strcmp(kw, "offset") == 0 || strcmp(kw, "peer_offset") == 0) {
            take_next_arg(argc, argv);
            // "offset" starts with 'o' and "peer_offset" with 'p'. get_u8 limits the value to
            // 0..255, although both fields are 16 bits wide.
            uint8_t off;
            if (get_u8(&off, *argv, 0))
                invarg("invalid offset\n", *argv);
            (kw[0] == 'o' ? p->offset : p->peer_offset) = off;
        } else if (strcmp(kw, "cookie") == 0) {
            take_next_arg(argc, argv);
            parse_cookie(*argv, p->cookie, &p->cookie_len);
        } else if (strcmp(kw, "peer_cookie") == 0) {
            take_next_arg(argc, argv);
            parse_cookie(*argv, p->peer_cookie, &p->peer_cookie_len);
        } else if (strcmp(kw, "l2spec_type") == 0) {
            take_next_arg(argc, argv);
            if (strcasecmp(*argv, "default") == 0) {
                p->l2spec_type = L2TP_L2SPECTYPE_DEFAULT;
                p->l2spec_len = 4;
            } else if (strcasecmp(*argv, "none") == 0) {
                p->l2spec_type = L2TP_L2SPECTYPE_NONE;
                p->l2spec_len = 0;
            } else {
                bad_word("Unknown layer2specific header type \"%s\"\n", *argv);
            }
        } else if (strcmp(kw, "seq") == 0) {
            take_next_arg(argc, argv);
            // "recv" and "send" each set only their own flag, so "seq recv seq send" gives both,
            // while "none" clears both.
            if (strcasecmp(*argv, "both") == 0) {
                p->recv_seq = p->send_seq = true;
            } else if (strcasecmp(*argv, "recv") == 0) {
                p->recv_seq = true;
            } else if (strcasecmp(*argv, "send") == 0) {
                p->send_seq = true;
            } else if (strcasecmp(*argv, "none") == 0) {
                p->recv_seq = p->send_seq = false;
            } else {
                bad_word("Unknown seq value \"%s\"\n", *argv);
            }
        } else if (strcmp(kw, "tunnel") == 0) {
            p->tunnel = true;
        } else if (strcmp(kw, "session") == 0) {
            p->session = true;
        } else {
            // "help" skips the unknown-word line; in both cases the usage is printed and the
            // process exits with 255.
            if (matches(kw, "help") != 0)
                fprintf(stderr, "Unknown command: %s\n", kw);
            l2tp_usage();
        }
        argc--;
        argv++;
    }
}

// Local "any" takes the remote address's family.
void add_addr(nlmsghdr *n, const net_prefix &a, const net_prefix &other, int v4, int v6) {
    // A side without a family takes the other side's. IPv6 sends 16 bytes under v6, and anything
    // else sends 4 bytes under v4. For example, local "any" with remote 2001:db8::1 sends the
    // local address as 16 bytes in the IPv6 source attribute.
    const int family = a.family != AF_UNSPEC ? a.family : other.family;
    if (family == AF_INET6)
        addattr_l(n, GENL_REQUEST_SIZE, v6, a.data, 16);
    else
        addattr_l(n, GENL_REQUEST_SIZE, v4, a.data, 4);
}

// The protocol version is always 3, and ports and checksum options are added only for UDP
// encapsulation. The two IPv6 zero-checksum attributes are flags whose presence turns a direction
// off, so they are added when that option is off.
int create_tunnel(const l2tp_parm &p) {
    genl_request req;
    genl_request_init(req, l2tp_genl_family, L2TP_CMD_TUNNEL_CREATE, L2TP_GENL_VERSION,
                      NLM_F_REQUEST | NLM_F_ACK);
    addattr32(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_CONN_ID, p.tunnel_id);
    addattr32(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_PEER_CONN_ID, p.peer_tunnel_id);
    addattr8(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_PROTO_VERSION, 3);
    addattr16(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_ENCAP_TYPE, p.encap);
    add_addr(&req.n, p.local_ip, p.peer_ip, L2TP_ATTR_IP_SADDR, L2TP_ATTR_IP6_SADDR);
    add_addr(&req.n, p.peer_ip, p.local_ip, L2TP_ATTR_IP_DADDR, L2TP_ATTR_IP6_DADDR);
    if (p.encap == L2TP_ENCAPTYPE_UDP) {
        addattr16(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_UDP_SPORT, p.local_udp_port);
        addattr16(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_UDP_DPORT, p.peer_udp_port);
        if (p.udp_csum)
            addattr8(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_UDP_CSUM, 1);
        if (!p.udp6_csum_tx)
            addattr(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_UDP_ZERO_CSUM6_TX);
        if (!p.udp6_csum_rx)
            addattr(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_UDP_ZERO_CSUM6_RX);
    }
    return rtnl_talk(&genl_rth, &req.n, nullptr, 0) < 0 ? -2 : 0;
}

int create_session(const l2tp_parm &p) {
    genl_request req;
    genl_request_init(req, l2tp_genl_family, L2TP_CMD_SESSION_CREATE, L2TP_GENL_VERSION,
                      NLM_F_REQUEST | NLM_F_ACK);
    addattr32(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_CONN_ID, p.tunnel_id);
    addattr32(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_PEER_CONN_ID, p.peer_tunnel_id);
    addattr32(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_SESSION_ID, p.session_id);
    addattr32(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_PEER_SESSION_ID, p.peer_session_id);
    // The pseudowire type sent is always Ethernet, whatever pw_type holds.
    addattr16(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_PW_TYPE, L2TP_PWTYPE_ETH);
    addattr8(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_L2SPEC_TYPE, p.l2spec_type);
    addattr8(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_L2SPEC_LEN, p.l2spec_len);
    if (p.recv_seq)
        addattr8(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_RECV_SEQ, 1);
    if (p.send_seq)
        addattr8(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_SEND_SEQ, 1);
    // An offset of 0 or a cookie length of 0 leaves its attribute out of the request.
    if (p.offset)
        addattr16(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_OFFSET, p.offset);
    if (p.cookie_len)
        addattr_l(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_COOKIE, p.cookie, p.cookie_len);
    if (p.peer_cookie_len)
        addattr_l(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_PEER_COOKIE, p.peer_cookie,
                  p.peer_cookie_len);
    if (p.ifname[0])
        addattrstrz(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_IFNAME, p.ifname);
    return rtnl_talk(&genl_rth, &req.n, nullptr, 0) < 0 ? -2 : 0;
}

// The checks run in a fixed order, and the first missing item goes to missarg. tunnel_id is
// required for both objects because a session names its tunnel. The family is resolved only once
// every check has passed.
int do_add(int argc, char **argv) {
    l2tp_parm p;
    parm_defaults(&p);
    parse_args(argc, argv, &p);
    if (!p.tunnel && !p.session)
        missarg("tunnel or session");
    if (p.tunnel_id == 0)
        missarg("tunnel_id");
    if (p.session) {
        if (p.peer_session_id == 0)
            missarg("peer_session_id");
        if (p.session_id == 0)
            missarg("session_id");
    }
    if (p.tunnel) {
        if (p.peer_tunnel_id == 0)
            missarg("peer_tunnel_id");
        if (p.local_ip.byte_len == 0)
            missarg("local");
        if (p.peer_ip.byte_len == 0)
            missarg("remote");
        if (p.encap == L2TP_ENCAPTYPE_UDP) {
            if (p.local_udp_port == 0)
                missarg("udp_sport");
            if (p.peer_udp_port == 0)
                missarg("udp_dport");
        }
        open_family();
        int rc = create_tunnel(p);
        // When "tunnel" and "session" are both given, a failed tunnel returns before the session
        // is attempted; "tunnel" alone returns here.
        if (rc < 0 || !p.session)
            return rc;
    }
    // Reached for "session" alone, or after a tunnel was created; the family is resolved again
    // before the session request.
    open_family();
    return create_session(p);
}

int do_del(int argc, char **argv) {
    l2tp_parm p;
    parm_defaults(&p);
    parse_args(argc, argv, &p);
    if (!p.tunnel && !p.session)
        missarg("tunnel or session");
    if (p.tunnel && p.tunnel_id == 0)
        missarg("tunnel_id");
    if (p.session && p.session_id == 0)
        missarg("session_id");

    open_family();
    genl_request req;
    // The command is chosen by whether a session id was given, not by the "session" word. For
    // example, "del tunnel tunnel_id 5 session_id 7" sends a session delete for session 7 in
    // tunnel 5.
    const bool session = p.session_id != 0;
    genl_request_init(req, l2tp_genl_family,
                      session ? L2TP_CMD_SESSION_DELETE : L2TP_CMD_TUNNEL_DELETE, L2TP_GENL_VERSION,
                      NLM_F_REQUEST | NLM_F_ACK);
    addattr32(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_CONN_ID, p.tunnel_id);
    if (session)
        addattr32(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_SESSION_ID, p.session_id);
    return rtnl_talk(&genl_rth, &req.n, nullptr, 0) < 0 ? -2 : 0;
}

// Reads one tunnel or session message into a fresh record. 0, or negative to stop.
int get_response(nlmsghdr *n, l2tp_parm *p) {
    // Fields that are absent, or shorter than their size, keep the values already in p, normally
    // the parm_defaults. An error message yields -EBADMSG and a message without attributes yields
    // -1.
    if (n->nlmsg_type == NLMSG_ERROR)
        return -EBADMSG;
    int len = 0;
    rtattr *attrs = genl_attrs(n, &len);
    if (!attrs)
        return -1;
    rtattr *tb[L2TP_ATTR_MAX + 1];
    parse_rtattr(tb, L2TP_ATTR_MAX, attrs, len);

    auto u8_of = [&](int t, uint8_t *v) {
        if (tb[t] && RTA_PAYLOAD(tb[t]) >= 1)
            *v = rta_getattr_u8(tb[t]);
    };
    auto u16_of = [&](int t, uint16_t *v) {
        if (tb[t] && RTA_PAYLOAD(tb[t]) >= 2)
            *v = rta_getattr_u16(tb[t]);
    };
    auto u32_of = [&](int t, uint32_t *v) {
        if (tb[t] && RTA_PAYLOAD(tb[t]) >= 4)
            *v = rta_getattr_u32(tb[t]);
    };
    auto flag_of = [&](int t, bool *v) {
        if (tb[t] && RTA_PAYLOAD(tb[t]) >= 1)
            *v = rta_getattr_u8(tb[t]) != 0;
    };
    // Longer cookies are cut to COOKIE_MAX bytes, and the stored length is the number of bytes
    // copied. print_cookie then shows only results of exactly 4 or 8 bytes.
    auto cookie_of = [&](int t, uint8_t *c, int *clen) {
        if (!tb[t])
            return;
        int l = (int)RTA_PAYLOAD(tb[t]);
        if (l > COOKIE_MAX)
            l = COOKIE_MAX;
        memcpy(c, RTA_DATA(tb[t]), (size_t)l);
        *clen = l;
    };
    // IPv4 wins when both attributes are present. With neither, the address keeps its zeroed
    // family, and addr_text prints an empty string for it.
    auto addr_of = [&](int v4, int v6, net_prefix *a) {
        if (tb[v4] && RTA_PAYLOAD(tb[v4]) >= 4) {
            a->family = AF_INET;
            a->byte_len = 4;
            memcpy(a->data, RTA_DATA(tb[v4]), 4);
        } else if (tb[v6] && RTA_PAYLOAD(tb[v6]) >= 16) {
            a->family = AF_INET6;
            a->byte_len = 16;
            memcpy(a->data, RTA_DATA(tb[v6]), 16);
        }
    };

    u16_of(L2TP_ATTR_PW_TYPE, &p->pw_type);
    u16_of(L2TP_ATTR_ENCAP_TYPE, &p->encap);
    u16_of(L2TP_ATTR_OFFSET, &p->offset);
    u32_of(L2TP_ATTR_CONN_ID, &p->tunnel_id);
    u32_of(L2TP_ATTR_PEER_CONN_ID, &p->peer_tunnel_id);
    u32_of(L2TP_ATTR_SESSION_ID, &p->session_id);
    u32_of(L2TP_ATTR_PEER_SESSION_ID, &p->peer_session_id);
    u8_of(L2TP_ATTR_L2SPEC_TYPE, &p->l2spec_type);
    u8_of(L2TP_ATTR_L2SPEC_LEN, &p->l2spec_len);
    flag_of(L2TP_ATTR_UDP_CSUM, &p->udp_csum);
    // Presence of a zero-checksum flag means that direction is off, so an absent flag reads as on.
    p->udp6_csum_tx = !tb[L2TP_ATTR_UDP_ZERO_CSUM6_TX];
    p->udp6_csum_rx = !tb[L2TP_ATTR_UDP_ZERO_CSUM6_RX];
    cookie_of(L2TP_ATTR_COOKIE, p->cookie, &p->cookie_len);
    cookie_of(L2TP_ATTR_PEER_COOKIE, p->peer_cookie, &p->peer_cookie_len);
    flag_of(L2TP_ATTR_RECV_SEQ, &p->recv_seq);
    flag_of(L2TP_ATTR_SEND_SEQ, &p->send_seq);
    if (tb[L2TP_ATTR_RECV_TIMEOUT] && RTA_PAYLOAD(tb[L2TP_ATTR_RECV_TIMEOUT]) >= 8)
        p->reorder_timeout = rta_getattr_u64(tb[L2TP_ATTR_RECV_TIMEOUT]);
    addr_of(L2TP_ATTR_IP_SADDR, L2TP_ATTR_IP6_SADDR, &p->local_ip);
    addr_of(L2TP_ATTR_IP_DADDR, L2TP_ATTR_IP6_DADDR, &p->peer_ip);
    u16_of(L2TP_ATTR_UDP_SPORT, &p->local_udp_port);
    u16_of(L2TP_ATTR_UDP_DPORT, &p->peer_udp_port);
    u16_of(L2TP_ATTR_MTU, &p->mtu);
    // The name is cut to IFNAMSIZ - 1 bytes and terminated explicitly rather than relying on a
    // zero byte inside the attribute.
    if (tb[L2TP_ATTR_IFNAME]) {
        std::string_view name = rta_getattr_sv(tb[L2TP_ATTR_IFNAME]);
        const size_t l = name.size() < IFNAMSIZ - 1 ? name.size() : IFNAMSIZ - 1;
        memcpy(p->ifname, name.data(), l);
        p->ifname[l] = '\0';
    }
    return 0;
}

// The ids a listing asks for; 0 lets every one through.
struct l2tp_filter_t {
    uint32_t tunnel_id;
    uint32_t session_id;
};
// do_show sets this before each dump, and both printers read it. A message whose id differs from a
// nonzero filter id is skipped with 0.
l2tp_filter_t l2tp_filter;

// Only 4- or 8-byte cookies are printed. Each snprintf writes two digits and a zero byte that the
// next pair overwrites, so 8 bytes fill 16 digits plus the terminator.
void print_cookie(const char *key, const char *name, const uint8_t *c, int len) {
    if (len != 4 && len != 8)
        return;
    char hex[2 * COOKIE_MAX + 1];
    for (int i = 0; i < len; i++)
        snprintf(hex + 2 * i, 3, "%02x", c[i]);
    print_string(OUT_TEXT, nullptr, "  %s", name);
    print_string(OUT_ANY, key, " %s", hex);
}

// Returns buf holding the IPv4 or IPv6 text, or an empty string. The tunnel printer reuses one
// buffer for both addresses, and each result is printed before the next call rewrites it.
const char *addr_text(const net_prefix &a, char *buf, size_t len) {
    if (a.family != AF_INET && a.family != AF_INET6)
        return "";
    return inet_ntop(a.family, a.data, buf, (socklen_t)len) ? buf : "";
}

} // namespace

// Each message gets a fresh record, so no field carries over from the previous session. A negative
// result from get_response is passed on unchanged.
int l2tp_print_session_msg(const sockaddr_nl *, nlmsghdr *n, void *) {
    l2tp_parm p;
    parm_defaults(&p);
    int rc = get_response(n, &p);
    if (rc < 0)
        return rc;
    if ((l2tp_filter.tunnel_id && p.tunnel_id != l2tp_filter.tunnel_id) ||
        (l2tp_filter.session_id && p.session_id != l2tp_filter.session_id))
        return 0;

    open_json_object(nullptr);
    print_uint(OUT_ANY, "session_id", "Session %u", p.session_id);
    print_uint(OUT_ANY, "tunnel_id", " in tunnel %u\n", p.tunnel_id);
    print_uint(OUT_ANY, "peer_session_id", "  Peer session %u", p.peer_session_id);
    print_uint(OUT_ANY, "peer_tunnel_id", ", tunnel %u\n", p.peer_tunnel_id);
    if (p.ifname[0])
        print_string(OUT_ANY, "interface", "  interface name: %s\n", p.ifname);
    print_uint(OUT_ANY, "offset", "  offset %u", p.offset);
    print_uint(OUT_ANY, "peer_offset", ", peer offset %u\n", p.peer_offset);
    print_cookie("cookie", "cookie", p.cookie, p.cookie_len);
    print_cookie("peer_cookie", "peer cookie", p.peer_cookie, p.peer_cookie_len);
    // Without a reorder timeout, the text line of offsets and cookies is ended by a bare newline
    // instead.
    if (p.reorder_timeout)
        print_lluint(OUT_ANY, "reorder_timeout", "  reorder timeout: %llu\n", p.reorder_timeout);
    else
        print_string(OUT_TEXT, nullptr, "%s", "\n");
    // Shown as a JSON array of "send" and "recv" and as one text line; omitted when both flags are
    // off.
    if (p.send_seq || p.recv_seq) {
        open_json_array(OUT_JSON, "sequence_numbering");
        print_string(OUT_TEXT, nullptr, "%s", "  sequence numbering:");
        if (p.send_seq)
            print_string(OUT_ANY, nullptr, " %s", "send");
        if (p.recv_seq)
            print_string(OUT_ANY, nullptr, " %s", "recv");
        close_json_array(OUT_JSON, nullptr);
        print_string(OUT_TEXT, nullptr, "%s", "\n");
    }
    close_json_object();
    return 0;
}

int l2tp_print_tunnel_msg(const sockaddr_nl *, nlmsghdr *n, void *) {
    l2tp_parm p;
    parm_defaults(&p);
    int rc = get_response(n, &p);
    if (rc < 0)
        return rc;
    if (l2tp_filter.tunnel_id && p.tunnel_id != l2tp_filter.tunnel_id)
        return 0;

    char buf[INET6_ADDRSTRLEN];
    open_json_object(nullptr);
    print_uint(OUT_ANY, "tunnel_id", "Tunnel %u", p.tunnel_id);
    print_string(OUT_ANY, "encap", ", encap %s\n",
                 p.encap == L2TP_ENCAPTYPE_UDP  ? "UDP"
                 : p.encap == L2TP_ENCAPTYPE_IP ? "IP"
                                                : "??");
    print_string(OUT_ANY, "local", "  From %s ", addr_text(p.local_ip, buf, sizeof(buf)));
    print_string(OUT_ANY, "remote", "to %s\n", addr_text(p.peer_ip, buf, sizeof(buf)));
    print_uint(OUT_ANY, "peer_tunnel_id", "  Peer tunnel %u\n", p.peer_tunnel_id);
    if (p.encap == L2TP_ENCAPTYPE_UDP) {
        print_hu(OUT_ANY, "udp_sport", "  UDP source / dest ports: %hu", p.local_udp_port);
        print_hu(OUT_ANY, "udp_dport", "/%hu\n", p.peer_udp_port);
        const char *csum;
        // IPv6 tunnels report the two zero-checksum directions: both on gives "enabled", only tx
        // on gives "tx", only rx on gives "rx", and neither gives "disabled". Other tunnels use
        // udp_csum alone.
        if (p.local_ip.family == AF_INET6)
            csum = p.udp6_csum_tx && p.udp6_csum_rx ? "enabled"
                   : p.udp6_csum_tx                 ? "tx"
                   : p.udp6_csum_rx                 ? "rx"
                                                    : "disabled";
        else
            csum = p.udp_csum ? "enabled" : "disabled";
        print_string(OUT_ANY, "udp_checksum", "  UDP checksum: %s\n", csum);
    }
    close_json_object();
    return 0;
}

namespace {

// Takes the same words as add, and "session" takes precedence over "tunnel". For sessions the ids
// go into the request only as a pair, otherwise l2tp_filter filters in the printer. Tunnel
// listings send and filter on tunnel_id alone.
int do_show(int argc, char **argv) {
    l2tp_parm p;
    parm_defaults(&p);
    parse_args(argc, argv, &p);
    if (!p.tunnel && !p.session)
        missarg("tunnel or session");

    open_family();
    genl_request req;
    rtnl_filter_t printer;
    // The filter is rewritten for every listing, so ids from an earlier call do not carry over.
    l2tp_filter = {p.tunnel_id, 0};
    if (p.session) {
        genl_request_init(req, l2tp_genl_family, L2TP_CMD_SESSION_GET, L2TP_GENL_VERSION,
                          NLM_F_REQUEST);
        if (p.tunnel_id && p.session_id) {
            addattr32(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_CONN_ID, p.tunnel_id);
            addattr32(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_SESSION_ID, p.session_id);
        }
        l2tp_filter.session_id = p.session_id;
        printer = l2tp_print_session_msg;
    } else {
        genl_request_init(req, l2tp_genl_family, L2TP_CMD_TUNNEL_GET, L2TP_GENL_VERSION,
                          NLM_F_REQUEST);
        if (p.tunnel_id)
            addattr32(&req.n, GENL_REQUEST_SIZE, L2TP_ATTR_CONN_ID, p.tunnel_id);
        printer = l2tp_print_tunnel_msg;
    }
    if (rtnl_dump_request_n(&genl_rth, &req.n) < 0) {
        perror("Cannot send dump request");
        return -1;
    }
    new_json_obj(json);
    int rc = rtnl_dump_filter(&genl_rth, printer, nullptr);
    delete_json_obj();
    // Unlike a failed send, which returns -1, a broken dump exits with 1.
    if (rc < 0) {
        fprintf(stderr, "Dump terminated\n");
        exit(1);
    }
    return 0;
}

} // namespace

int do_znl2tp(int argc, char **argv) {
    if (argc < 1 || matches(*argv, "help") == 0)
        l2tp_usage();
    if (matches(*argv, "add") == 0)
        return do_add(argc - 1, argv + 1);
    if (matches(*argv, "delete") == 0)
        return do_del(argc - 1, argv + 1);
    // "show", "lst" and "list" all lead to the listing.
    if (matches(*argv, "show") == 0 || matches(*argv, "lst") == 0 || matches(*argv, "list") == 0)
        return do_show(argc - 1, argv + 1);
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn l2tp help\".\n", *argv);
    exit(255);
}
