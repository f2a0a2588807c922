// The SA, policy and event printers fed with messages laid out as the kernel sends them,
// including short and inconsistent ones; and the replay of saved event streams.
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/xfrm.h>
#include <netdb.h>

#include "front/front.h"
#include "netlink/attr.h"
#include "support/capture.h"
#include "support/nlmsg.h"
#include "xfrm/xfrm.h"
#include "xfrm_support.h"

namespace {

// Looks up the protocol name in the system database and falls back to the decimal number, so the
// expected text matches whatever names the host has.
std::string pname(int proto) {
    const protoent *p = getprotobynumber(proto);
    return p ? p->p_name : std::to_string(proto);
}

// Fills the first four bytes of a zeroed address, so every other byte stays zero when it is
// compared or printed.
xfrm_address_t v4(const char *s) {
    xfrm_address_t a{};
    inet_pton(AF_INET, s, &a.a4);
    return a;
}

// Prints into a string; stderr is captured too.
struct printed {
    // Text the printer wrote to the FILE it was given.
    std::string out;
    // stderr captured while the printer ran.
    std::string err;
    // The printer's return value.
    int ret = 0;
};

// Runs fn on an in-memory stream. buf and len are read only after fclose because open_memstream
// updates them when the stream is flushed or closed. The buffer is then copied and freed.
template <typename Fn> printed print_to_string(Fn fn) {
    printed p;
    captured c = capture_output([&] {
        char *buf = nullptr;
        size_t len = 0;
        FILE *fp = open_memstream(&buf, &len);
        p.ret = fn(fp);
        fclose(fp);
        p.out.assign(buf, len);
        free(buf);
    });
    p.err = c.err;
    return p;
}

printed state_print(nl_builder &m) {
    return print_to_string([&](FILE *fp) { return xfrm_state_print(nullptr, m.hdr(), fp); });
}
printed policy_print(nl_builder &m) {
    return print_to_string([&](FILE *fp) { return xfrm_policy_print(nullptr, m.hdr(), fp); });
}
// Goes through the monitor's dispatcher; ctrl, when given, supplies the nsid printed under
// listen_all_nsid.
printed accept(nl_builder &m, listen_ctrl *ctrl = nullptr) {
    return print_to_string([&](FILE *fp) { return xfrm_accept_msg(nullptr, ctrl, m.hdr(), fp); });
}

// An algorithm attribute: fixed part, then the key bytes actually present.
std::string algo(const char *name, uint32_t key_bits, const std::string &key,
                 size_t fixed = sizeof(xfrm_algo), uint32_t extra = 0) {
    // Layout: a 64-byte name, the key length in bits at offset 64, and for the larger variants a
    // second 32-bit field at 68; the key bytes follow. strncpy copies at most 63 bytes, so byte 63
    // of the zeroed buffer stays zero.
    std::string b(fixed, '\0');
    strncpy(b.data(), name, 63);
    memcpy(b.data() + 64, &key_bits, 4);
    if (fixed > sizeof(xfrm_algo))
        memcpy(b.data() + 68, &extra, 4);
    return b + key;
}

// n consecutive byte values from start, for example bytes(3, 0xa0) gives a0 a1 a2.
std::string bytes(int n, int start = 0) {
    std::string s;
    for (int i = 0; i < n; i++)
        s += (char)(start + i);
    return s;
}

// Two lower-case hex digits per byte, for example "\x0a\xff" gives "0aff".
std::string hex(const std::string &s) {
    std::string h;
    char b[3];
    for (unsigned char c : s) {
        snprintf(b, sizeof(b), "%.2x", c);
        h += b;
    }
    return h;
}

xfrm_usersa_info esp_sa() {
    xfrm_usersa_info sa{};
    sa.saddr = v4("10.0.0.1");
    sa.id.daddr = v4("10.0.0.2");
    sa.id.spi = htonl(0x1234);
    sa.id.proto = IPPROTO_ESP;
    sa.family = AF_INET;
    sa.mode = XFRM_MODE_TUNNEL;
    sa.reqid = 5;
    sa.replay_window = 32;
    sa.lft.soft_byte_limit = sa.lft.hard_byte_limit = ~0ULL;
    sa.lft.soft_packet_limit = sa.lft.hard_packet_limit = ~0ULL;
    return sa;
}

xfrm_userpolicy_info out_policy() {
    xfrm_userpolicy_info p{};
    p.sel.family = AF_INET;
    p.sel.saddr = v4("10.0.0.0");
    p.sel.prefixlen_s = 24;
    p.sel.daddr = v4("10.0.1.0");
    p.sel.prefixlen_d = 24;
    p.dir = XFRM_POLICY_OUT;
    p.priority = 7;
    return p;
}

class XfrmPrint : public ::testing::Test {
protected:
    // The printers read these globals. Resetting them before each test, and again after through
    // TearDown, keeps one test's options and filter from changing another's output.
    void SetUp() override {
        show_stats = 0;
        oneline = 0;
        _SL_ = "\n";
        listen_all_nsid = 0;
        memset(&xfrm_filter, 0, sizeof(xfrm_filter));
    }
    void TearDown() override { SetUp(); }
};

} // namespace

TEST_F(XfrmPrint, EspSaWithKeysAndDetails) {
    std::string auth_key = bytes(20), enc_key = bytes(16, 0xa0);
    nl_builder m(XFRM_MSG_NEWSA);
    m.payload(esp_sa());
    // A 160-bit key is 20 bytes, and 96 is the truncation length that the printer shows after the
    // key.
    std::string trunc = algo("hmac(sha1)", 160, auth_key, sizeof(xfrm_algo_auth), 96);
    std::string enc = algo("cbc(aes)", 128, enc_key);
    m.attr(XFRMA_ALG_AUTH_TRUNC, trunc.data(), trunc.size());
    m.attr(XFRMA_ALG_CRYPT, enc.data(), enc.size());
    xfrm_mark mark{5, 0xff};
    m.attr(XFRMA_MARK, &mark, sizeof(mark));
    m.attr_u32(XFRMA_OUTPUT_MARK, 9);

    printed p = state_print(m);
    EXPECT_EQ(p.ret, 0);
    // Default output: the marks share one line, and the algorithms print in the order auth-trunc,
    // then enc.
    EXPECT_EQ(p.out, "src 10.0.0.1 dst 10.0.0.2\n"
                     "\tproto esp spi 0x00001234 reqid 5 mode tunnel\n"
                     "\treplay-window 32 \n"
                     "\tmark 0x5/0xff output-mark 0x9\n"
                     "\tauth-trunc hmac(sha1) 0x" +
                         hex(auth_key) +
                         " 96\n"
                         "\tenc cbc(aes) 0x" +
                         hex(enc_key) + "\n");

    // With details the SPI also appears in decimal (0x1234 is 4660) and the reqid in hex.
    show_stats = 1;
    p = state_print(m);
    EXPECT_NE(p.out.find("\tproto esp spi 0x00001234(4660) reqid 5(0x00000005) mode tunnel\n"),
              std::string::npos)
        << p.out;
    // Flags 0 with details: "flag " runs straight into the mask.
    EXPECT_NE(p.out.find("\treplay-window 32 seq 0x00000000 flag  (0x00000000)\n"),
              std::string::npos)
        << p.out;
    // With details the key length in bits appears before the truncation length.
    EXPECT_NE(p.out.find(" (160 bits) 96\n"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("\t  limit: soft (INF)(bytes), hard (INF)(bytes)\n"), std::string::npos);
    EXPECT_NE(p.out.find("\t  add - use -\n"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("\tstats:\n\t  replay-window 0 replay 0 failed 0\n"), std::string::npos);
}

TEST_F(XfrmPrint, SaFlagsSelectorAndOneLine) {
    xfrm_usersa_info sa = esp_sa();
    sa.flags = 0x81; // noecn, esn
    sa.sel.family = AF_INET;
    sa.sel.daddr = v4("10.9.0.0");
    sa.sel.prefixlen_d = 16;
    sa.sel.proto = IPPROTO_GRE;
    // With GRE the two 16-bit ports form one key: 0x0102 and 0x0304 give 0x01020304, which is
    // 16909060.
    sa.sel.sport = htons(0x0102);
    sa.sel.dport = htons(0x0304);
    sa.sel.sport_mask = sa.sel.dport_mask = 0xffff;
    nl_builder m(XFRM_MSG_UPDSA);
    m.payload(sa);
    m.attr_u32(XFRMA_SA_EXTRA_FLAGS, 0x3);
    show_stats = 1;
    printed p = state_print(m);
    EXPECT_NE(p.out.find("flag noecn esn extra_flag dont-encap-dscp 2 (0x10000001)\n"),
              std::string::npos)
        << p.out;
    // rfind with position 0 only matches at the start, so this checks that the UPDSA output begins
    // with "Updated".
    EXPECT_EQ(p.out.rfind("Updated src 10.0.0.1 dst 10.0.0.2\n", 0), 0u) << p.out;
    EXPECT_NE(p.out.find("\tsel src 0.0.0.0/0 dst 10.9.0.0/16 proto " + pname(47) +
                         " key 16909060 uid 0\n"),
              std::string::npos)
        << p.out;

    show_stats = 0;
    oneline = 1;
    // In one-line mode the separator replaces each inner newline, so the only newline left is the
    // final one.
    _SL_ = "\\";
    p = state_print(m);
    EXPECT_EQ(p.out.find('\n'), p.out.size() - 1) << p.out;
}

TEST_F(XfrmPrint, AlgorithmKeysAreBoundedByTheirAttribute) {
    struct {
        std::string attr;
        std::string text;
    } cases[] = {
        // The key length claims 32 bytes; 16 are there.
        {algo("cbc(aes)", 256, bytes(16)), "\tenc cbc(aes) (ERROR truncated)\n"},
        // Shorter than the fixed part.
        {algo("cbc(aes)", 0, "").substr(0, 40), "\tenc (ERROR truncated)\n"},
        // No key at all.
        {algo("cipher_null", 0, ""), "\tenc cipher_null \n"},
        // Not a whole number of bytes: the whole bytes only.
        {algo("x", 12, bytes(2, 0x10)), "\tenc x 0x10\n"},
    };
    for (auto &c : cases) {
        nl_builder m(XFRM_MSG_NEWSA);
        m.payload(esp_sa());
        m.attr(XFRMA_ALG_CRYPT, c.attr.data(), c.attr.size());
        printed p = state_print(m);
        EXPECT_NE(p.out.find(c.text), std::string::npos) << p.out;
    }

    // AEAD and auth-trunc: a key longer than the payload is never read.
    nl_builder m(XFRM_MSG_NEWSA);
    m.payload(esp_sa());
    // The header claims 160 bits, which is 20 bytes, but only 4 key bytes are present.
    std::string aead = algo("rfc4106(gcm(aes))", 160, bytes(4), sizeof(xfrm_algo_aead), 64);
    m.attr(XFRMA_ALG_AEAD, aead.data(), aead.size());
    // Cut to 70 bytes, this is shorter than the 72-byte fixed auth part, so not even the name is
    // printed.
    std::string auth = algo("hmac(sha1)", 0, "", sizeof(xfrm_algo_auth), 96).substr(0, 70);
    m.attr(XFRMA_ALG_AUTH_TRUNC, auth.data(), auth.size());
    printed p = state_print(m);
    EXPECT_NE(p.out.find("\taead rfc4106(gcm(aes)) (ERROR truncated)\n"), std::string::npos)
        << p.out;
    EXPECT_NE(p.out.find("\tauth-trunc (ERROR truncated)\n"), std::string::npos) << p.out;
}

TEST_F(XfrmPrint, TruncatedAttributesEndTheAttributeOutput) {
    nl_builder m(XFRM_MSG_NEWSA);
    m.payload(esp_sa());
    xfrm_encap_tmpl encap{};
    // An encap attribute cut to 10 bytes ends the SA's attribute output, so the coa that follows
    // is never printed.
    m.attr(XFRMA_ENCAP, &encap, 10);
    xfrm_address_t coa = v4("10.0.0.3");
    m.attr(XFRMA_COADDR, &coa, sizeof(coa));
    printed p = state_print(m);
    EXPECT_NE(p.out.find("\tencap (ERROR truncated)\n"), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("coa"), std::string::npos) << p.out;

    nl_builder ok(XFRM_MSG_NEWSA);
    ok.payload(esp_sa());
    // Encap type 2 prints as espinudp, and the ports are stored in network order.
    encap.encap_type = 2;
    encap.encap_sport = htons(4500);
    encap.encap_dport = htons(4501);
    encap.encap_oa = v4("192.0.2.7");
    ok.attr(XFRMA_ENCAP, &encap, sizeof(encap));
    ok.attr(XFRMA_COADDR, &coa, sizeof(coa));
    // The fields are oseq 1, seq 2 and bitmap 0xf, printed below as seq 0x2 and oseq 0x1.
    xfrm_replay_state rs{1, 2, 0xf};
    ok.attr(XFRMA_REPLAY_VAL, &rs, sizeof(rs));
    p = state_print(ok);
    EXPECT_NE(p.out.find("\tencap type espinudp sport 4500 dport 4501 addr 192.0.2.7\n"
                         "\tcoa 10.0.0.3\n"
                         "\tanti-replay context: seq 0x2, oseq 0x1, bitmap 0x0000000f\n"),
              std::string::npos)
        << p.out;
}

TEST_F(XfrmPrint, EsnBitmapOnlyFromWordsPresent) {
    // Builds an ESN replay state that claims bmp_len words but carries only words_present, with
    // word i holding i+1. The window is 32 per word, so 9 words give 288.
    auto esn_msg = [](uint32_t bmp_len, int words_present) {
        std::string b(sizeof(xfrm_replay_state_esn), '\0');
        auto *e = (xfrm_replay_state_esn *)b.data();
        e->bmp_len = bmp_len;
        e->replay_window = bmp_len * 32;
        e->seq = 3;
        for (int i = 0; i < words_present; i++) {
            uint32_t w = (uint32_t)i + 1;
            b.append((const char *)&w, 4);
        }
        nl_builder m(XFRM_MSG_NEWSA);
        m.payload(esp_sa());
        m.attr(XFRMA_REPLAY_ESN_VAL, b.data(), b.size());
        return m;
    };
    // The words print from the highest index down, eight to a line: 9 through 2, then 1.
    nl_builder nine = esn_msg(9, 9);
    printed p = state_print(nine);
    EXPECT_NE(p.out.find("\tanti-replay esn context:\n"
                         "\t seq-hi 0x0, seq 0x3, oseq-hi 0x0, oseq 0x0\n"
                         "\t replay_window 288, bitmap-length 9\n"
                         "\t 00000009 00000008 00000007 00000006 00000005 00000004 00000003 "
                         "00000002 \n"
                         "\t 00000001 \n"),
              std::string::npos)
        << p.out;

    // The claimed 1000 words are ignored beyond the single word present, which is printed alone.
    nl_builder claims_more = esn_msg(1000, 1);
    p = state_print(claims_more);
    EXPECT_NE(p.out.find("bitmap-length 1000\n\t 00000001 \n"), std::string::npos) << p.out;
}

TEST_F(XfrmPrint, TemplatesAndPolicyLines) {
    xfrm_user_tmpl t{};
    t.id.daddr = v4("192.0.2.2");
    t.id.proto = IPPROTO_ESP;
    t.saddr = v4("192.0.2.1");
    t.family = AF_INET;
    t.mode = XFRM_MODE_TUNNEL;
    t.optional = 1;
    std::string tmpl((const char *)&t, sizeof(t));
    tmpl += std::string(36, '\x55'); // 100 bytes: the partial second one is ignored

    xfrm_userpolicy_info pol = out_policy();
    // A direction past XFRM_POLICY_MAX marks a per-socket policy, printed as "socket out".
    pol.dir = XFRM_POLICY_MAX + XFRM_POLICY_OUT; // per-socket
    nl_builder m(XFRM_MSG_NEWPOLICY);
    m.payload(pol);
    m.attr(XFRMA_TMPL, tmpl.data(), tmpl.size());
    printed p = policy_print(m);
    EXPECT_EQ(p.out, "src 10.0.0.0/24 dst 10.0.1.0/24 \n"
                     "\tsocket out priority 7 \n"
                     "\ttmpl src 192.0.2.1 dst 192.0.2.2\n"
                     "\t\tproto esp reqid 0 mode tunnel\n"
                     "\t\tlevel use \n");

    nl_builder shorter(XFRM_MSG_NEWPOLICY);
    shorter.payload(out_policy());
    // A template attribute shorter than one template prints an error line, but unlike the SA encap
    // case the later coa is still printed.
    shorter.attr(XFRMA_TMPL, tmpl.data(), 40);
    xfrm_address_t coa = v4("10.0.0.3");
    shorter.attr(XFRMA_COADDR, &coa, sizeof(coa));
    p = policy_print(shorter);
    EXPECT_EQ(p.out, "src 10.0.0.0/24 dst 10.0.1.0/24 \n"
                     "\tdir out priority 7 \n"
                     "\t(ERROR \"tmpl\" truncated)\n"
                     "\tcoa 10.0.0.3\n");
}

TEST_F(XfrmPrint, SecurityContextBoundedByItsAttribute) {
    std::string ctx(sizeof(xfrm_user_sec_ctx), '\0');
    auto *h = (xfrm_user_sec_ctx *)ctx.data();
    h->ctx_len = 200; // more than follows
    ctx += "system_u";
    nl_builder m(XFRM_MSG_NEWPOLICY);
    m.payload(out_policy());
    m.attr(XFRMA_SEC_CTX, ctx.data(), ctx.size());
    printed p = policy_print(m);
    // Only the bytes actually present are printed, and the security context line comes before the
    // dir line.
    EXPECT_EQ(p.out, "src 10.0.0.0/24 dst 10.0.1.0/24 \n"
                     "\tsecurity context system_u \n"
                     "\tdir out priority 7 \n");

    nl_builder shorter(XFRM_MSG_NEWPOLICY);
    shorter.payload(out_policy());
    // Four bytes cannot hold the context header, so the truncation error is printed.
    shorter.attr(XFRMA_SEC_CTX, ctx.data(), 4);
    p = policy_print(shorter);
    EXPECT_NE(p.out.find("\tsecurity context (ERROR truncated)\n"), std::string::npos);
}

TEST_F(XfrmPrint, MalformedMessagesAreReportedAndSkipped) {
    nl_builder short_sa(XFRM_MSG_NEWSA);
    // The error reports the payload length minus the fixed part, which is negative here: 4 -
    // sizeof(xfrm_usersa_info).
    short_sa.raw("abcd", 4);
    printed p = state_print(short_sa);
    EXPECT_EQ(p.ret, -1);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err,
              "BUG: wrong nlmsg len " + std::to_string(4 - (int)sizeof(xfrm_usersa_info)) + "\n");

    xfrm_usersa_id id{};
    nl_builder del(XFRM_MSG_DELSA);
    del.payload(id);
    // A DELSA message must carry the deleted state in XFRMA_SA; without it the printer returns -1
    // with an error.
    p = state_print(del);
    EXPECT_EQ(p.ret, -1);
    EXPECT_EQ(p.err, "Buggy XFRM_MSG_DELSA: no XFRMA_SA\n");
    // A 2-byte XFRMA_SA is too short to hold a state, so nothing is printed and the return is -1.
    del.attr(XFRMA_SA, "xx", 2);
    p = state_print(del);
    EXPECT_EQ(p.ret, -1);
    EXPECT_EQ(p.out, "");

    xfrm_userpolicy_id pid{};
    nl_builder pdel(XFRM_MSG_DELPOLICY);
    pdel.payload(pid);
    p = policy_print(pdel);
    EXPECT_EQ(p.err, "Buggy XFRM_MSG_DELPOLICY: no XFRMA_POLICY\n");
    xfrm_userpolicy_info pol = out_policy();
    // With a full policy inside XFRMA_POLICY, the deletion prints like a policy prefixed with
    // "Deleted".
    pdel.attr(XFRMA_POLICY, &pol, sizeof(pol));
    p = policy_print(pdel);
    EXPECT_EQ(p.out, "Deleted src 10.0.0.0/24 dst 10.0.1.0/24 \n\tdir out priority 7 \n");

    nl_builder ptype(XFRM_MSG_NEWPOLICY);
    ptype.payload(out_policy());
    // One byte is shorter than xfrm_userpolicy_type, so printing fails with -1.
    ptype.attr(XFRMA_POLICY_TYPE, "\0", 1);
    p = policy_print(ptype);
    EXPECT_EQ(p.ret, -1);
    EXPECT_EQ(p.err, "too short XFRMA_POLICY_TYPE len\n");

    // A type that is not a state message returns 0 and prints on stderr its length (16, the header
    // only), its type and its flags, in hex.
    nl_builder other(0x60);
    p = state_print(other);
    EXPECT_EQ(p.ret, 0);
    EXPECT_EQ(p.err, "Not a state: 00000010 00000060 00000000\n");
}

TEST_F(XfrmPrint, ExpireEventsAndFilters) {
    xfrm_user_expire ex{};
    ex.state = esp_sa();
    ex.hard = 1;
    nl_builder m(XFRM_MSG_EXPIRE);
    m.payload(ex);
    printed p = accept(m);
    EXPECT_EQ(p.out, "Expired src 10.0.0.1 dst 10.0.0.2\n"
                     "\tproto esp spi 0x00001234 reqid 5 mode tunnel\n"
                     "\treplay-window 32 \n"
                     "\thard 1\n");

    // A filter on reqid hides it.
    xfrm_filter.use = 1;
    xfrm_filter.xsinfo.reqid = 6;
    // A full mask compares the reqid exactly, so the SA's reqid 5 fails the filter's 6.
    xfrm_filter.reqid_mask = 0xffffffff;
    p = accept(m);
    EXPECT_EQ(p.out, "");

    xfrm_user_polexpire pex{};
    pex.pol = out_policy();
    nl_builder pm(XFRM_MSG_POLEXPIRE);
    pm.payload(pex);
    // The filter is cleared so the policy expire event is printed.
    memset(&xfrm_filter, 0, sizeof(xfrm_filter));
    p = accept(pm);
    EXPECT_EQ(p.out, "Expired src 10.0.0.0/24 dst 10.0.1.0/24 \n"
                     "\tdir out priority 7 \n"
                     "\thard 0\n");
}

TEST_F(XfrmPrint, MonitorEvents) {
    xfrm_aevent_id ae{};
    ae.sa_id.daddr = v4("10.0.0.2");
    ae.sa_id.spi = htonl(0x1234);
    ae.sa_id.family = AF_INET;
    ae.sa_id.proto = IPPROTO_ESP;
    ae.saddr = v4("10.0.0.1");
    // Two flags, shown as their combined hex value and then their names.
    ae.flags = XFRM_AE_CR | XFRM_AE_CU;
    ae.reqid = 5;
    nl_builder aem(XFRM_MSG_NEWAE);
    aem.payload(ae);
    EXPECT_EQ(accept(aem).out, "Async event  (0x50)  replay update  policy updated \n"
                               "\tsrc 10.0.0.1 dst 10.0.0.2  reqid 0x5 protocol " +
                                   pname(50) + "  SPI 0x1234\n");

    xfrm_user_mapping map{};
    map.id = ae.sa_id;
    map.reqid = 3;
    map.old_saddr = v4("198.51.100.1");
    map.new_saddr = v4("198.51.100.2");
    map.old_sport = htons(4500);
    map.new_sport = htons(4501);
    nl_builder mm(XFRM_MSG_MAPPING);
    mm.payload(map);
    EXPECT_EQ(accept(mm).out, "Mapping change 198.51.100.1:4500 -> 198.51.100.2:4501\n"
                              "\tdst 10.0.0.2  reqid 0x3 protocol " +
                                  pname(50) + "  SPI 0x1234\n");

    xfrm_user_acquire acq{};
    acq.id.proto = IPPROTO_ESP;
    acq.id.daddr = v4("10.0.1.1");
    acq.saddr = v4("10.0.0.1");
    acq.sel = out_policy().sel;
    // An acquire carries both a selector and a full policy, and each prints indented under the
    // "acquire" line.
    acq.policy = out_policy();
    nl_builder am(XFRM_MSG_ACQUIRE);
    am.payload(acq);
    EXPECT_EQ(accept(am).out, "acquire proto esp \n"
                              "  sel src 10.0.0.0/24 dst 10.0.1.0/24 \n"
                              "  policy src 10.0.0.0/24 dst 10.0.1.0/24 \n"
                              "    \tdir out priority 7 \n"
                              "\n");

    xfrm_user_report rep{};
    rep.proto = IPPROTO_ESP;
    rep.sel = out_policy().sel;
    nl_builder rm(XFRM_MSG_REPORT);
    rm.payload(rep);
    xfrm_address_t coa = v4("10.0.0.3");
    // A report prints its selector and then the care-of address from its attribute.
    rm.attr(XFRMA_COADDR, &coa, sizeof(coa));
    EXPECT_EQ(accept(rm).out, "report proto esp \n"
                              "  sel src 10.0.0.0/24 dst 10.0.1.0/24 \n"
                              "  coa 10.0.0.3\n");

    // The kernel's flush notice carries one byte.
    nl_builder fs(XFRM_MSG_FLUSHSA);
    fs.raw("\x32", 1);
    EXPECT_EQ(accept(fs).out, "Flushed state proto esp\n");
    nl_builder fp(XFRM_MSG_FLUSHPOLICY);
    xfrm_userpolicy_type upt{};
    upt.type = XFRM_POLICY_TYPE_SUB;
    // A policy flush of the sub type prints "ptype sub"; the SA flush above prints the protocol
    // from its one byte.
    fp.attr(XFRMA_POLICY_TYPE, &upt, sizeof(upt));
    EXPECT_EQ(accept(fp).out, "Flushed policy ptype sub \n");

    nl_builder unknown(0x99);
    // An unknown type prints its length, type and flags, with the type in hex.
    EXPECT_EQ(accept(unknown).out, "Unknown message: 00000016 0x00000099 0x00000000\n");

    nl_builder done(NLMSG_DONE);
    // NLMSG_DONE is accepted and prints nothing.
    EXPECT_EQ(accept(done).out, "");

    listen_all_nsid = 1;
    // A ctrl carrying nsid 3 prints [nsid 3]; without a ctrl the prefix is [nsid current].
    listen_ctrl ctrl{3};
    EXPECT_EQ(accept(fs, &ctrl).out, "[nsid 3]Flushed state proto esp\n");
    EXPECT_EQ(accept(fs).out, "[nsid current]Flushed state proto esp\n");
}

TEST_F(XfrmPrint, ShortEventsAreReportedAndSkipped) {
    // Each of these types sent with an empty payload is reported on stderr but returns 0, so a
    // monitor keeps reading.
    for (uint16_t type : {XFRM_MSG_NEWAE, XFRM_MSG_MAPPING, XFRM_MSG_ACQUIRE, XFRM_MSG_REPORT,
                          XFRM_MSG_FLUSHSA, XFRM_MSG_NEWSA, XFRM_MSG_NEWPOLICY}) {
        nl_builder m(type);
        printed p = accept(m);
        EXPECT_EQ(p.ret, 0) << type;
        EXPECT_EQ(p.out, "") << type;
        EXPECT_EQ(p.err.rfind("BUG: wrong nlmsg len -", 0), 0u) << type << ": " << p.err;
    }
}

TEST_F(XfrmPrint, ParsersFillSelectorsAndFilters) {
    std::vector<std::string> words{"gre-test", "proto", "gre", "key", "1.2.3.4", "dir"};
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // av starts after the program word, and argc counts the five words from "proto" through "dir".
    int argc = 5;
    char **av = argv.data() + 1;
    xfrm_selector sel{};
    xfrm_selector_parse(&sel, &argc, &av);
    EXPECT_EQ(sel.proto, IPPROTO_GRE);
    EXPECT_EQ(ntohs(sel.sport), 0x0102);
    EXPECT_EQ(ntohs(sel.dport), 0x0304);
    EXPECT_EQ(sel.sport_mask, 0xffff);
    // The parse also records filter masks: here the destination side is set and the source side is
    // not.
    EXPECT_EQ(xfrm_filter.upspec_dport_mask, 0xffff);
    EXPECT_EQ(xfrm_filter.upspec_sport_mask, 0);
    // Left on the last word it consumed.
    EXPECT_STREQ(*av, "1.2.3.4");

    std::vector<std::string> w2{"x", "proto", "tcp", "sport", "0", "src", "10.0.0.0/8"};
    argv.clear();
    for (std::string &w : w2)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    argc = 6;
    av = argv.data() + 1;
    memset(&xfrm_filter, 0, sizeof(xfrm_filter));
    xfrm_selector sel2{};
    xfrm_selector_parse(&sel2, &argc, &av);
    // A port of 0 leaves the selector mask at 0, but the filter still marks the sport as given;
    // the /8 source sets both prefix lengths.
    EXPECT_EQ(sel2.sport_mask, 0);
    EXPECT_EQ(xfrm_filter.upspec_sport_mask, 0xffff);
    EXPECT_EQ(sel2.prefixlen_s, 8);
    EXPECT_EQ(xfrm_filter.sel_src_mask, 8);
    // Six words go in and argc ends at 1, with av left on the last word consumed, as in the case
    // above.
    EXPECT_EQ(argc, 1);
}

TEST_F(XfrmPrint, NameTablesAndPrefixMatch) {
    // mask8 prints eight binary digits and mask32 prints eight hex digits.
    EXPECT_STREQ(strxf_mask8(0x81), "10000001");
    EXPECT_STREQ(strxf_mask32(0xabc), "00000abc");
    EXPECT_STREQ(strxf_xfrmproto(IPPROTO_COMP), "comp");
    // Numbers with no name print as decimal, both for the protocol and the policy type.
    EXPECT_STREQ(strxf_xfrmproto(7), "7");
    EXPECT_STREQ(strxf_share(3), "unique");
    EXPECT_STREQ(strxf_ptype(9), "9");
    EXPECT_STREQ(strxf_algotype(XFRMA_ALG_AUTH_TRUNC), "auth-trunc");
    EXPECT_EQ(xfrm_xfrmproto_getbyname("ipsec-any"), 255);
    // A partial name such as "es" is not accepted.
    EXPECT_EQ(xfrm_xfrmproto_getbyname("es"), -1);
    EXPECT_EQ(xfrm_algotype_getbyname("aead"), XFRMA_ALG_AEAD);

    xfrm_address_t a{}, b{};
    // a and b share the first 32 bits and differ at bit 33, where a has 1 and b has 0. A result of
    // 0 means a match, and prefix 0 always matches.
    a.a6[0] = b.a6[0] = htonl(0x20010db8);
    a.a6[1] = htonl(0x80000000);
    b.a6[1] = htonl(0x7fffffff);
    EXPECT_EQ(xfrm_addr_match(&a, &b, 0), 0);
    EXPECT_EQ(xfrm_addr_match(&a, &b, 32), 0);
    EXPECT_NE(xfrm_addr_match(&a, &b, 33), 0);
    // With b's second word all ones, bit 33 now agrees and bit 34 differs.
    b.a6[1] = htonl(0xffffffff);
    EXPECT_EQ(xfrm_addr_match(&a, &b, 33), 0);
    EXPECT_NE(xfrm_addr_match(&a, &b, 34), 0);
    // Changing the first word breaks the match even at a 32-bit prefix.
    b.a6[0] = 0;
    EXPECT_NE(xfrm_addr_match(&a, &b, 32), 0);
}

// Replay of saved event streams through the zn binary.
TEST(XfrmMonitorFile, ReplaysSavedStream) {
    xfrm_usersa_info sa = esp_sa();
    nl_builder newsa(XFRM_MSG_NEWSA);
    newsa.payload(sa);
    xfrm_usersa_id id{};
    nl_builder delsa(XFRM_MSG_DELSA);
    // payload returns the builder, so the attribute can be added in the same expression.
    delsa.payload(id).attr(XFRMA_SA, &sa, sizeof(sa));
    nl_builder newpol(XFRM_MSG_NEWPOLICY);
    newpol.payload(out_policy());
    nl_builder flush(XFRM_MSG_FLUSHSA);
    flush.raw("\x32", 1);
    nl_builder short_ae(XFRM_MSG_NEWAE);
    short_ae.raw("abc", 3);

    saved_stream s;
    // The short event in the middle is reported on stderr, but the replay goes on past it and
    // exits 0.
    s.add(newsa).add(short_ae).add(newpol).add(delsa).add(flush);
    run_result r = run_zn({"xfrm", "monitor", "file", s.write()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "src 10.0.0.1 dst 10.0.0.2\n"
                     "\tproto esp spi 0x00001234 reqid 5 mode tunnel\n"
                     "\treplay-window 32 \n"
                     "src 10.0.0.0/24 dst 10.0.1.0/24 \n"
                     "\tdir out priority 7 \n"
                     "Deleted src 10.0.0.1 dst 10.0.0.2\n"
                     "\tproto esp spi 0x00001234 reqid 5 mode tunnel\n"
                     "\treplay-window 32 \n"
                     "Flushed state proto esp\n");
    EXPECT_EQ(r.err,
              "BUG: wrong nlmsg len " + std::to_string(3 - (int)sizeof(xfrm_aevent_id)) + "\n");

    // One-line mode and timestamps go through the same printers.
    r = run_zn({"-o", "xfrm", "monitor", "file", s.write()});
    EXPECT_EQ(r.status, 0);
    // In one-line mode each inner newline becomes a backslash, while the tab that follows it
    // stays.
    EXPECT_NE(r.out.find("src 10.0.0.1 dst 10.0.0.2\\\tproto esp spi 0x00001234 reqid 5 mode "
                         "tunnel\\\treplay-window 32 \\\n"),
              std::string::npos)
        << r.out;
}

TEST(XfrmMonitorFile, DamagedStreams) {
    nl_builder newpol(XFRM_MSG_NEWPOLICY);
    newpol.payload(out_policy());
    // padded gives the full aligned bytes of the message, so a cut 10 bytes from its end falls
    // inside the second copy.
    std::string whole = newpol.padded();

    // Cut inside the second message.
    saved_stream cut;
    cut.add(newpol).add_raw(whole.substr(0, whole.size() - 10));
    run_result r = run_zn({"xfrm", "monitor", "file", cut.write()});
    // The first message is still printed before the cut one makes the replay exit with status 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "src 10.0.0.0/24 dst 10.0.1.0/24 \n\tdir out priority 7 \n");
    EXPECT_EQ(r.err, "rtnl-from_file: truncated message\n");

    // A length field that no message can have.
    nl_builder bad(XFRM_MSG_NEWPOLICY);
    // A length of 3 is smaller than any netlink header, so the replay stops with status 1 before
    // printing anything.
    bad.payload(out_policy()).set_len(3);
    saved_stream s2;
    s2.add_raw(bad.bytes());
    r = run_zn({"xfrm", "monitor", "file", s2.write()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("!!!malformed message: len=3"), std::string::npos) << r.err;

    r = run_zn({"xfrm", "monitor", "file", "/nonexistent/stream"});
    // A file that cannot be opened ends with status 255 and the fopen error.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Cannot fopen: No such file or directory\n");
}

// Delete-all collects deletions into a fixed buffer; when it is full the rest waits for
// the next round instead of failing the command.
TEST_F(XfrmPrint, DeleteallBatchFillsAndLeavesTheRestForTheNextRound) {
    // The buffer is aligned for nlmsghdr so that the casts in the walk below are aligned.
    alignas(nlmsghdr) char buf[8192];
    netlink_handle h;
    // Both counters start at 0, and the buffer belongs to a local handle.
    xfrm_buffer xb{buf, (int)sizeof(buf), 0, 0, &h};
    int taken_before = 0;
    for (uint32_t i = 0; i < 200; i++) {
        xfrm_usersa_info sa = esp_sa();
        sa.id.spi = htonl(0x1000 + i);
        nl_builder m(XFRM_MSG_NEWSA);
        m.payload(sa);
        xfrm_mark mark{i, 0xffffffff};
        m.attr(XFRMA_MARK, &mark, sizeof(mark));
        // Each call queues one DELSA request for the SA, carrying its mark, as the walk below
        // checks. Once the buffer is full the count stops growing and the loop ends; the call
        // neither fails nor writes to stderr.
        printed p = print_to_string([&](FILE *) { return xfrm_state_keep(nullptr, m.hdr(), &xb); });
        EXPECT_EQ(p.ret, 0);
        EXPECT_EQ(p.err, "");
        if (xb.nlmsg_count == taken_before)
            break;
        taken_before = xb.nlmsg_count;
    }
    // 8192 bytes hold more than 100 of these requests but fewer than 200.
    EXPECT_GT(xb.nlmsg_count, 100);
    EXPECT_LT(xb.nlmsg_count, 200);
    ASSERT_LE(xb.offset, xb.size);

    // Every queued request is a whole deletion carrying its SA's mark.
    int seen = 0;
    // Walks the queued requests in order, each within offset: the SPIs and marks must run
    // 0x1000+0, 0x1000+1 and so on.
    for (int off = 0; off < xb.offset; seen++) {
        auto *n = (nlmsghdr *)(buf + off);
        ASSERT_EQ(n->nlmsg_type, XFRM_MSG_DELSA);
        ASSERT_LE(off + (int)n->nlmsg_len, xb.offset);
        auto *id = (xfrm_usersa_id *)NLMSG_DATA(n);
        EXPECT_EQ(ntohl(id->spi), 0x1000u + (unsigned)seen);
        rtattr *tb[XFRMA_MAX + 1];
        parse_rtattr(tb, XFRMA_MAX, (rtattr *)((char *)n + NLMSG_SPACE(sizeof(*id))),
                     (int)(n->nlmsg_len - NLMSG_SPACE(sizeof(*id))));
        ASSERT_NE(tb[XFRMA_MARK], nullptr);
        EXPECT_EQ(((xfrm_mark *)RTA_DATA(tb[XFRMA_MARK]))->v, (unsigned)seen);
        // Each request also carries the SA's source address.
        ASSERT_NE(tb[XFRMA_SRCADDR], nullptr);
        off += NLMSG_ALIGN(n->nlmsg_len);
    }
    // The walk finds exactly as many requests as the buffer reports.
    EXPECT_EQ(seen, xb.nlmsg_count);
}
