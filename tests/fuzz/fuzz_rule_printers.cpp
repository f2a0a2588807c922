// The rule, multicast route, netconf, prefix and token printers on one arbitrary
// netlink message, in plain text and in JSON, with the listing filters set in several
// ways. The first byte chooses the message type, the flags and the filter; the rest is
// the message, whose length field is set to its real size as the transport guarantees.
// JSON output must be exactly one valid document.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <linux/netconf.h>
#include <linux/rtnetlink.h>
#include <memory>
#include <sys/socket.h>

#include "front/front.h"
#include "front/utils.h"
#include "output/json_print.h"
#include "route/mroute_print.h"
#include "route/netconf_print.h"
#include "route/prefix_print.h"
#include "route/rule_print.h"
#include "route/token_cmd.h"
#include "support.h"

namespace {

const uint16_t types[] = {RTM_NEWRULE,    RTM_DELRULE,   RTM_NEWROUTE, RTM_DELROUTE,
                          RTM_NEWNETCONF, RTM_NEWPREFIX, RTM_NEWLINK,  NLMSG_ERROR};

void set_prefix(net_prefix *p, const char *text, int family) {
    if (get_prefix_1(p, text, family))
        abort();
}

// Filters as the listings set them from their selector words.
void set_filters(unsigned which) {
    znrule_reset_filter();
    znmroute_reset_filter(0);
    znnetconf_reset_filter(0);
    switch (which) {
    case 1:
        set_prefix(&rule_filter.src, "10.0.0.0/8", AF_INET);
        set_prefix(&rule_filter.dst, "10.1.2.3", AF_INET);
        set_prefix(&mroute_filter.mdst, "239.0.0.0/8", AF_INET);
        set_prefix(&mroute_filter.msrc, "10.1.0.0/16", AF_INET);
        mroute_filter.tb = RT_TABLE_DEFAULT;
        break;
    case 2:
        set_prefix(&rule_filter.src, "2001:db8::/32", AF_INET6);
        set_prefix(&rule_filter.dst, "::/0", AF_INET6);
        set_prefix(&mroute_filter.mdst, "ff05::/16", AF_INET6);
        mroute_filter.af = RTNL_FAMILY_IP6MR;
        netconf_filter.family = AF_INET6;
        break;
    case 3:
        rule_filter.iif_given = rule_filter.oif_given = 1;
        strcpy(rule_filter.iif, "eth0");
        strcpy(rule_filter.oif, "eth1");
        rule_filter.uidrange_given = 1;
        rule_filter.uid_end = 100;
        mroute_filter.iif = 1;
        netconf_filter.ifindex = 1;
        break;
    case 4:
        rule_filter.fwmark = 1;
        rule_filter.fwmask = 0xff;
        rule_filter.tos_given = 1;
        rule_filter.l3mdev = 1;
        rule_filter.table = 1000;
        break;
    case 5:
        rule_filter.invert = 1;
        rule_filter.pref_given = 1;
        preferred_family = AF_INET6;
        break;
    default:
        break;
    }
}

int print_one(nlmsghdr *n, unsigned sel) {
    switch (n->nlmsg_type) {
    case RTM_NEWRULE:
    case RTM_DELRULE:
        return print_rule(nullptr, n, stdout);
    case RTM_NEWROUTE:
    case RTM_DELROUTE:
        return print_mroute(nullptr, n, stdout);
    case RTM_NEWNETCONF:
    case NLMSG_ERROR:
        return print_netconf(nullptr, nullptr, n, stdout);
    case RTM_NEWPREFIX:
        return print_prefix(nullptr, n, stdout);
    case RTM_NEWLINK: {
        token_print_ctx ctx{stdout, (sel >> 7) ? 1 : 0};
        return print_token(nullptr, n, &ctx);
    }
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 + sizeof(nlmsghdr))
        return 0;
    const unsigned sel = data[0];
    const size_t len = size - 1;
    // Exactly the message's bytes on the heap, aligned as a receive buffer is.
    std::unique_ptr<uint32_t[]> words(new uint32_t[(len + 3) / 4]);
    memcpy(words.get(), data + 1, len);
    if (len % 4)
        memset((char *)words.get() + len, 0, 4 - len % 4);
    auto *n = (nlmsghdr *)words.get();
    n->nlmsg_len = (uint32_t)len;
    n->nlmsg_type = types[sel & 7];

    fuzz_reset_flags();
    show_stats = (sel >> 3) & 1;
    show_details = (sel >> 4) & 1;
    set_filters(((sel >> 5) & 7) % 6);
    for (int as_json = 0; as_json <= 1; as_json++) {
        json = as_json;
        stdout_capture out;
        new_json_obj(json);
        print_one(n, sel);
        delete_json_obj();
        std::string_view text = out.text();
        if (json && !json_document_valid(text))
            fuzz_fail("invalid JSON document", text);
    }
    return 0;
}
