/*
 * Resolves a generic-netlink family name to its numeric id by asking the controller.
 * genl_init_handle opens a generic socket only while *genl_family is still negative.
 * genl_resolve_family then sends a CTRL_CMD_GETFAMILY request carrying the name and receives the
 * reply into a 16 KiB buffer. genl_parse_family_reply checks the reply's type, length and command
 * before reading the family id attribute.
 */
#include "netlink/genl.h"

#include <cstdio>
#include <cstring>

#include "netlink/attr.h"

namespace {

// The controller lists the family's operations and groups after its id; a large family's
// answer is far longer than a request, so the answer gets a buffer of its own.
constexpr size_t ctrl_answer_size = 16384;

} // namespace

void genl_request_init(genl_request &req, int family, uint8_t cmd, uint8_t version,
                       uint16_t flags) {
    memset(&req, 0, sizeof(req));
    // Covers both headers and no attributes yet (16 + 4 = 20 bytes); encoders append after this
    // length.
    req.n.nlmsg_len = NLMSG_LENGTH(GENL_HDRLEN);
    req.n.nlmsg_type = (uint16_t)family;
    req.n.nlmsg_flags = flags;
    req.g.cmd = cmd;
    req.g.version = version;
}

rtattr *genl_attrs(const nlmsghdr *n, int *len) {
    if (n->nlmsg_len < NLMSG_LENGTH(GENL_HDRLEN))
        return nullptr;
    *len = (int)(n->nlmsg_len - NLMSG_LENGTH(GENL_HDRLEN));
    return (rtattr *)((char *)NLMSG_DATA(n) + GENL_HDRLEN);
}

int genl_parse_family_reply(const nlmsghdr *n) {
    if (n->nlmsg_type != GENL_ID_CTRL) {
        fprintf(stderr, "Not a controller message, nlmsg_len=%d nlmsg_type=0x%x\n",
                (int)n->nlmsg_len, n->nlmsg_type);
        return -1;
    }
    int len = 0;
    rtattr *attrs = genl_attrs(n, &len);
    if (!attrs) {
        fprintf(stderr, "wrong controller message len %d\n",
                (int)n->nlmsg_len - (int)NLMSG_LENGTH(GENL_HDRLEN));
        return -1;
    }
    auto *ghdr = (const genlmsghdr *)NLMSG_DATA(n);
    if (ghdr->cmd != CTRL_CMD_NEWFAMILY) {
        fprintf(stderr, "Unknown controller command %d\n", ghdr->cmd);
        return -1;
    }
    rtattr *tb[CTRL_ATTR_MAX + 1];
    parse_rtattr(tb, CTRL_ATTR_MAX, attrs, len);
    // rta_getattr_u16 would give 0 for a short payload, so this check makes a missing or short id
    // an error rather than id 0.
    if (!tb[CTRL_ATTR_FAMILY_ID] || RTA_PAYLOAD(tb[CTRL_ATTR_FAMILY_ID]) < sizeof(uint16_t)) {
        fprintf(stderr, "Missing family id TLV\n");
        return -1;
    }
    return rta_getattr_u16(tb[CTRL_ATTR_FAMILY_ID]);
}

int genl_resolve_family(netlink_handle *grth, const char *family) {
    genl_request req;
    genl_request_init(req, GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 0, NLM_F_REQUEST);
    // The name goes with its zero byte. If it does not fit, the overflow mark makes rtnl_talk
    // refuse to send, and this function returns -2.
    addattr_l(&req.n, GENL_REQUEST_SIZE, CTRL_ATTR_FAMILY_NAME, family, (int)strlen(family) + 1);

    struct {
        alignas(nlmsghdr) char bytes[ctrl_answer_size];
    } answer;
    auto *reply = (nlmsghdr *)answer.bytes;
    if (rtnl_talk(grth, &req.n, reply, sizeof(answer.bytes)) < 0) {
        fprintf(stderr, "Error talking to the kernel\n");
        return -2;
    }
    return genl_parse_family_reply(reply);
}

int genl_init_handle(netlink_handle *grth, const char *family, int *genl_family) {
    if (*genl_family >= 0)
        return 0;
    // A socket left by an earlier failed resolution is replaced, not leaked.
    rtnl_close(grth);
    if (rtnl_open_byproto(grth, 0, NETLINK_GENERIC) < 0) {
        fprintf(stderr, "Cannot open generic netlink socket\n");
        return -1;
    }
    *genl_family = genl_resolve_family(grth, family);
    // A failed id (-1 or -2) stays negative in *genl_family, so the next call reopens the socket
    // and retries.
    return *genl_family < 0 ? -1 : 0;
}
