// IPsec transformations: security associations, policies and their event monitor,
// over a NETLINK_XFRM socket. Output is plain text on a stdio stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/xfrm.h>
#include <sys/socket.h>

#include "netlink/netlink.h"

// Filter of the listing and delete-all commands; the ID and selector parsers set its
// masks as they go. A field is compared through its mask only.
struct xfrm_filter_record {
    int use;

    xfrm_usersa_info xsinfo;
    uint8_t id_src_mask;
    uint8_t id_dst_mask;
    uint8_t id_proto_mask;
    uint32_t id_spi_mask;
    uint8_t mode_mask;
    uint32_t reqid_mask;
    uint8_t state_flags_mask;

    xfrm_userpolicy_info xpinfo;
    uint8_t dir_mask;
    uint8_t sel_src_mask;
    uint8_t sel_dst_mask;
    uint32_t sel_dev_mask;
    uint8_t upspec_proto_mask;
    uint16_t upspec_sport_mask;
    uint16_t upspec_dport_mask;
    uint32_t index_mask;
    uint8_t action_mask;
    uint32_t priority_mask;
    uint8_t policy_flags_mask;
    uint8_t filter_socket;
    uint8_t ptype;
    uint8_t ptype_mask;
};
extern xfrm_filter_record xfrm_filter;

inline constexpr uint64_t XFRM_INF_LIMIT = ~0ULL;

// Keyword tables.
int xfrm_xfrmproto_getbyname(const char *name);
const char *strxf_xfrmproto(uint8_t proto);
int xfrm_algotype_getbyname(const char *name);
const char *strxf_algotype(int type);
const char *strxf_mask8(uint8_t mask);
const char *strxf_mask32(uint32_t mask);
const char *strxf_share(uint8_t share);
const char *strxf_proto(uint8_t proto);
const char *strxf_ptype(uint8_t ptype);
bool xfrm_xfrmproto_is_ipsec(uint8_t proto);
bool xfrm_xfrmproto_is_ro(uint8_t proto);
int xfrm_addr_match(const xfrm_address_t *a, const xfrm_address_t *b, int bits);

// Argument groups. Each starts on its keyword (the mark on "mark", mode, encapsulation
// type and reqid on their value) and leaves the vector on the last word it consumed.
// Errors end the process.
void xfrm_id_parse(xfrm_address_t *saddr, xfrm_id *id, uint16_t *family, int loose, int *argcp,
                   char ***argvp);
void xfrm_selector_parse(xfrm_selector *sel, int *argcp, char ***argvp);
void xfrm_lifetime_cfg_parse(xfrm_lifetime_cfg *lft, int *argcp, char ***argvp);
void xfrm_parse_mark(xfrm_mark *mark, int *argcp, char ***argvp);
void xfrm_mode_parse(uint8_t *mode, int *argcp, char ***argvp);
void xfrm_encap_type_parse(uint16_t *type, int *argcp, char ***argvp);
void xfrm_reqid_parse(uint32_t *reqid, int *argcp, char ***argvp);

// A security context: header plus text. The text may have at most this many characters.
inline constexpr size_t XFRM_SCTX_TEXT_MAX = 255;
struct xfrm_sctx_buf {
    xfrm_user_sec_ctx hdr;
    char str[XFRM_SCTX_TEXT_MAX + 1];
};
// Fills buf from text; a text too long for the buffer ends the process (status 255).
void xfrm_sctx_parse(xfrm_sctx_buf *buf, const char *text);

// Printers.
void xfrm_id_info_print(const xfrm_address_t *saddr, const xfrm_id *id, uint8_t mode,
                        uint32_t reqid, uint16_t family, int force_spi, FILE *fp,
                        const char *prefix, const char *title);
void xfrm_selector_print(const xfrm_selector *sel, uint16_t family, FILE *fp, const char *prefix);
void xfrm_lifetime_print(const xfrm_lifetime_cfg *cfg, const xfrm_lifetime_cur *cur, FILE *fp,
                         const char *prefix);
void xfrm_stats_print(const xfrm_stats *s, FILE *fp, const char *prefix);
void __xfrm_algo_print(const void *alg, int type, int len, FILE *fp, const char *prefix,
                       int newline);
void xfrm_auth_trunc_print(const void *alg, int len, FILE *fp, const char *prefix);
void xfrm_aead_print(const void *alg, int len, FILE *fp, const char *prefix);
void xfrm_xfrma_print(rtattr *tb[], uint16_t family, FILE *fp, const char *prefix);
void xfrm_state_info_print(const xfrm_usersa_info *xsinfo, rtattr *tb[], FILE *fp,
                           const char *prefix, const char *title);
void xfrm_policy_info_print(const xfrm_userpolicy_info *xpinfo, rtattr *tb[], FILE *fp,
                            const char *prefix, const char *title);

// Attribute table of a state or policy message: every XFRMA_* type we know.
// Indexes above XFRMA_MAX of the machine's headers stay null.
inline constexpr int XFRM_TB_MAX = XFRMA_MAX;
// Parses the attributes after a fixed part of fixed_len bytes. False when the message
// is shorter than its fixed part.
bool xfrm_parse_attrs(rtattr *tb[], const nlmsghdr *n, size_t fixed_len);

// Commands.
int do_xfrm(int argc, char **argv);
int do_xfrm_state(int argc, char **argv);
int do_xfrm_policy(int argc, char **argv);
int do_xfrm_monitor(int argc, char **argv);

bool xfrm_state_filter_match(const xfrm_usersa_info *xsinfo);
bool xfrm_policy_filter_match(const xfrm_userpolicy_info *xpinfo, int ptype);
int xfrm_state_print(const sockaddr_nl *who, nlmsghdr *n, void *arg);
int xfrm_policy_print(const sockaddr_nl *who, nlmsghdr *n, void *arg);
int xfrm_accept_msg(const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n, void *arg);

// Delete-all batch: requests laid end to end in one buffer, sent in one write.
struct xfrm_buffer {
    char *buf;
    int size;
    int offset;
    int nlmsg_count;
    netlink_handle *rth;
};
int xfrm_state_keep(const sockaddr_nl *who, nlmsghdr *n, void *arg);
int xfrm_policy_keep(const sockaddr_nl *who, nlmsghdr *n, void *arg);
