// Generic netlink: family names resolved to ids through the controller, and the
// request layout every generic-netlink object builds on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <linux/genetlink.h>

#include "netlink/netlink.h"

// Room for attributes after the two headers.
inline constexpr int GENL_REQUEST_ROOM = 1024;

// One request: netlink header, generic header, attribute room (1044 bytes in all).
struct genl_request {
    nlmsghdr n;
    genlmsghdr g;
    char buf[GENL_REQUEST_ROOM];
};
inline constexpr int GENL_REQUEST_SIZE = (int)sizeof(genl_request);
static_assert(sizeof(genl_request) == 1044);

// A cleared request of this family, command and version (nlmsg_len 20).
void genl_request_init(genl_request &req, int family, uint8_t cmd, uint8_t version, uint16_t flags);

// The payload of a generic-netlink message after its generic header, or null (with
// *len untouched) when the message is too short for both headers.
rtattr *genl_attrs(const nlmsghdr *n, int *len);

// Reads the controller's answer to a family request: the family id (0..65535), or -1
// after printing why the answer is unusable.
int genl_parse_family_reply(const nlmsghdr *n);

// The id of a family: -2 when the exchange with the controller failed, -1 for a bad
// or incomplete answer.
int genl_resolve_family(netlink_handle *grth, const char *family);

// Opens grth and resolves the family into *genl_family, unless already done.
// 0, or -1 after printing why.
int genl_init_handle(netlink_handle *grth, const char *family, int *genl_family);
