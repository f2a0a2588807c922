// The nsid printer on one arbitrary message, in plain text and in JSON. The first
// byte chooses the message type and whether the nsid map already knows the nsid; the
// rest is the message, whose length field is set to its real size as the transport
// guarantees. JSON output must be exactly one valid document.
#include <cstdint>
#include <cstring>
#include <linux/net_namespace.h>
#include <linux/rtnetlink.h>
#include <memory>

#include "front/front.h"
#include "netlink/attr.h"
#include "netns/netns.h"
#include "output/json_print.h"
#include "support.h"

namespace {

const uint16_t types[] = {RTM_NEWNSID, RTM_DELNSID, RTM_GETNSID, RTM_NEWLINK};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 + sizeof(nlmsghdr))
        return 0;
    const unsigned sel = data[0];
    const size_t len = size - 1;
    std::unique_ptr<uint32_t[]> words(new uint32_t[(len + 3) / 4]);
    memcpy(words.get(), data + 1, len);
    auto *n = (nlmsghdr *)words.get();
    n->nlmsg_len = (uint32_t)len;
    n->nlmsg_type = types[sel & 3];

    fuzz_reset_flags();
    for (int as_json = 0; as_json <= 1; as_json++) {
        // A name in the map for the message's nsid, when there is one to find.
        // Only where the printer will take the entry out again, so the map stays small.
        if (sel & 4 && (sel & 3) < 2 && len >= NLMSG_SPACE(sizeof(rtgenmsg))) {
            rtattr *tb[NETNSA_MAX + 1];
            parse_rtattr(tb, NETNSA_MAX, (rtattr *)((char *)n + NLMSG_SPACE(sizeof(rtgenmsg))),
                         (int)(len - NLMSG_SPACE(sizeof(rtgenmsg))));
            if (tb[NETNSA_NSID] && RTA_PAYLOAD(tb[NETNSA_NSID]) >= sizeof(uint32_t))
                netns_map_add((int)rta_getattr_u32(tb[NETNSA_NSID]), "fuzz");
        }
        json = as_json;
        stdout_capture out;
        new_json_obj(json);
        print_nsid(nullptr, n, out.stream());
        delete_json_obj();
        std::string_view text = out.text();
        if (json && !json_document_valid(text))
            fuzz_fail("invalid JSON document", text);
    }
    return 0;
}
