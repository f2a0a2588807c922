// The prefix printer: a prefix information option the kernel took from a router
// advertisement.
#include "route/prefix_print.h"

#include <cstdio>
#include <cstring>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "front/front.h"
#include "front/utils.h"
#include "names/ll_map.h"
#include "netlink/attr.h"
#include "output/json_print.h"

namespace {

// The kernel's flags of a prefix message, and the ND option type it reports.
constexpr uint8_t prefix_flag_onlink = 0x01;
// Bit values tested in prefix_flags below; any other bits are ignored.
constexpr uint8_t prefix_flag_autoconf = 0x02;
// Only messages that carry this ND option type are printed.
constexpr uint8_t nd_opt_prefix_information = 3;

} // namespace

// Only a message too short for its header gives -1. A message of another type, a non-IPv6 family
// or another ND type is reported or skipped with 0, so a listen loop keeps going.
int print_prefix(const sockaddr_nl *who, nlmsghdr *n, void *arg) {
    (void)who;
    auto *fp = (FILE *)arg;
    if (n->nlmsg_type != RTM_NEWPREFIX) {
        fprintf(stderr, "Not a prefix: %08x %08x %08x\n", n->nlmsg_len, n->nlmsg_type,
                n->nlmsg_flags);
        return 0;
    }
    if (n->nlmsg_len < NLMSG_LENGTH(sizeof(prefixmsg))) {
        fprintf(stderr, "BUG: wrong nlmsg len %d\n", (int)n->nlmsg_len);
        return -1;
    }
    const auto *prefix = (const prefixmsg *)NLMSG_DATA(n);
    // Never negative here, because the length check above passed.
    int len = (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(prefixmsg)));

    // A chosen family other than IPv6 hides every prefix, silently.
    if (preferred_family && preferred_family != AF_INET6)
        return 0;
    if (prefix->prefix_family != AF_INET6) {
        fprintf(stderr, "incorrect protocol family: %d\n", prefix->prefix_family);
        return 0;
    }
    if (prefix->prefix_type != nd_opt_prefix_information) {
        fprintf(stderr, "wrong ND type %d\n", prefix->prefix_type);
        return 0;
    }

    rtattr *tb[PREFIX_MAX + 1];
    parse_rtattr(tb, PREFIX_MAX, (rtattr *)((char *)prefix + NLMSG_ALIGN(sizeof(prefixmsg))), len);

    // Room for any textual IPv6 address, which needs at most 46 bytes with its terminator.
    char buf[64];
    open_json_object(nullptr);
    // Without an address attribute neither the prefix nor its length is printed; with one, the
    // text reads like "prefix 2001:db8::/64 ".
    if (const rtattr *a = tb[PREFIX_ADDRESS]) {
        print_string(OUT_ANY, "prefix", "prefix %s",
                     rt_addr_n2a_r(AF_INET6, (int)RTA_PAYLOAD(a), RTA_DATA(a), buf, sizeof(buf)));
        print_uint(OUT_ANY, "prefixlen", "/%u ", prefix->prefix_len);
    }
    print_string(OUT_TEXT, nullptr, "%s", "dev ");
    print_string(OUT_ANY, "dev", "%s ", ll_index_to_name((uint32_t)prefix->prefix_ifindex));
    if (prefix->prefix_flags & prefix_flag_onlink) {
        print_string(OUT_TEXT, nullptr, "%s", "onlink ");
        print_bool(OUT_JSON, "onlink", nullptr, true);
    }
    if (prefix->prefix_flags & prefix_flag_autoconf) {
        print_string(OUT_TEXT, nullptr, "%s", "autoconf ");
        print_bool(OUT_JSON, "autoconf", nullptr, true);
    }
    // Cache info is read only when the attribute holds a whole prefix_cacheinfo, and it is copied
    // into a local struct first; a shorter attribute is skipped.
    if (tb[PREFIX_CACHEINFO] && RTA_PAYLOAD(tb[PREFIX_CACHEINFO]) >= sizeof(prefix_cacheinfo)) {
        prefix_cacheinfo ci;
        memcpy(&ci, RTA_DATA(tb[PREFIX_CACHEINFO]), sizeof(ci));
        print_uint(OUT_ANY, "valid", "valid %u ", ci.valid_time);
        print_uint(OUT_ANY, "preferred", "preferred %u ", ci.preferred_time);
    }
    print_string(OUT_TEXT, nullptr, "%s", "\n");
    close_json_object();
    end_record(fp);
    return 0;
}
