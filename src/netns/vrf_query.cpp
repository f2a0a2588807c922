#include "netns/vrf_query.h"

#include <net/if.h> // before the kernel headers, which defer to it

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/if_link.h>
#include <string_view>

#include "front/front.h"
#include "names/rt_names.h"
#include "netlink/attr.h"
#include "netlink/netlink.h"

namespace {

// Large enough for a whole link answer with statistics, so it is never cut.
constexpr size_t answer_size = 32768;

struct link_answer {
    alignas(nlmsghdr) char buf[answer_size];
    nlmsghdr *hdr() { return reinterpret_cast<nlmsghdr *>(buf); }
};

enum class link_kind { failed, other, vrf };

// One quiet RTM_GETLINK for the name. On failure *error holds the kernel's error.
// For a VRF, *ifindex and *info_data (the kind's data nest, or null) are set.
link_kind query_link(const char *name, link_answer &ans, int *error, int *ifindex,
                     rtattr **info_data) {
    struct {
        nlmsghdr n;
        ifinfomsg i;
        char buf[1024];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.n.nlmsg_type = RTM_GETLINK;
    req.i.ifi_family = static_cast<unsigned char>(preferred_family);
    // No link has a longer name, and one that does not fit the request would make the
    // encoder complain aloud: the query fails quietly as the kernel would.
    const size_t name_len = strnlen(name, sizeof(req.buf));
    if (name_len >= IFNAMSIZ) {
        *error = ERANGE;
        return link_kind::failed;
    }
    addattr_l(&req.n, sizeof(req), IFLA_IFNAME, name, static_cast<int>(name_len + 1));

    errno = 0;
    if (rtnl_talk_suppress_rtnl_errmsg(&rth, &req.n, ans.hdr(), answer_size) < 0) {
        *error = errno;
        return link_kind::failed;
    }

    nlmsghdr *n = ans.hdr();
    if (n->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)) || n->nlmsg_len > answer_size) {
        fprintf(stderr, "BUG: Invalid response to link query.\n");
        return link_kind::other;
    }
    auto *ifi = static_cast<ifinfomsg *>(NLMSG_DATA(n));
    const int len = static_cast<int>(n->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg)));

    rtattr *tb[IFLA_MAX + 1];
    parse_rtattr_flags(tb, IFLA_MAX, IFLA_RTA(ifi), len, NLA_F_NESTED);
    if (!tb[IFLA_LINKINFO])
        return link_kind::other;
    rtattr *li[IFLA_INFO_MAX + 1];
    parse_rtattr_flags(li, IFLA_INFO_MAX, static_cast<rtattr *>(RTA_DATA(tb[IFLA_LINKINFO])),
                       static_cast<int>(RTA_PAYLOAD(tb[IFLA_LINKINFO])), NLA_F_NESTED);
    if (!li[IFLA_INFO_KIND] || rta_getattr_sv(li[IFLA_INFO_KIND]) != "vrf")
        return link_kind::other;

    *ifindex = ifi->ifi_index;
    *info_data = li[IFLA_INFO_DATA];
    return link_kind::vrf;
}

} // namespace

int name_is_vrf(const char *name) {
    link_answer ans;
    int error = 0, ifindex = 0;
    rtattr *data = nullptr;
    if (query_link(name, ans, &error, &ifindex, &data) != link_kind::vrf)
        return 0;
    return ifindex;
}

uint32_t znvrf_get_table(const char *name) {
    link_answer ans;
    int error = 0, ifindex = 0;
    rtattr *data = nullptr;
    switch (query_link(name, ans, &error, &ifindex, &data)) {
    case link_kind::failed:
        // With no device of that name, "default" means the main table.
        if (error == ENODEV && strcmp(name, "default") == 0) {
            uint32_t tb_id = 0;
            if (rtnl_rttable_a2n(&tb_id, "main") != 0) {
                fprintf(stderr, "BUG: RTTable \"main\" not found.\n");
                return 0;
            }
            return tb_id;
        }
        return 0;
    case link_kind::other:
        return 0;
    case link_kind::vrf:
        break;
    }

    uint32_t tb_id = 0;
    if (data) {
        rtattr *vrf_attr[IFLA_VRF_MAX + 1];
        parse_rtattr_flags(vrf_attr, IFLA_VRF_MAX, static_cast<rtattr *>(RTA_DATA(data)),
                           static_cast<int>(RTA_PAYLOAD(data)), NLA_F_NESTED);
        if (vrf_attr[IFLA_VRF_TABLE])
            tb_id = rta_getattr_u32(vrf_attr[IFLA_VRF_TABLE]);
    }
    if (!tb_id)
        fprintf(stderr, "BUG: VRF %s is missing table id\n", name);
    return tb_id;
}
