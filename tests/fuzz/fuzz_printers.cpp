// Link and address printers (kind printers included) on one arbitrary netlink
// message, in plain text and in JSON. The first byte chooses the message type and the
// output flags; the rest is the message, whose length field is set to its real size
// as the transport guarantees. JSON output must be exactly one valid document.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <linux/rtnetlink.h>

#include "front/front.h"
#include "link/link_list.h"
#include "link/link_print.h"
#include "netlink/attr.h"
#include "output/json_print.h"
#include "support.h"

namespace {

const uint16_t types[] = {RTM_NEWLINK, RTM_DELLINK, RTM_NEWADDR, RTM_DELADDR};

// The listing's per-link sequence: full or brief form, then the counters block.
void print_one(nlmsghdr *n, FILE *fp, bool use_brief) {
    open_json_object(nullptr);
    if (n->nlmsg_type == RTM_NEWADDR || n->nlmsg_type == RTM_DELADDR) {
        print_addrinfo(nullptr, n, fp);
    } else if (use_brief) {
        print_linkinfo_brief(nullptr, n, fp, nullptr);
    } else {
        int res = print_linkinfo(nullptr, n, fp);
        if (res > 0 && !link_listing && show_stats) {
            auto *ifi = (ifinfomsg *)NLMSG_DATA(n);
            rtattr *tb[IFLA_MAX + 1];
            if (n->nlmsg_len >= NLMSG_LENGTH(sizeof(*ifi))) {
                parse_rtattr_flags(tb, IFLA_MAX, IFLA_RTA(ifi),
                                   (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(*ifi))), NLA_F_NESTED);
                __print_link_stats(fp, tb);
            }
        }
    }
    close_json_object();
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
    auto *n = (nlmsghdr *)words.get();
    n->nlmsg_len = (uint32_t)len;
    n->nlmsg_type = types[sel & 3];
    if (len % 4) {
        // The tail padding is not part of the message: leave it poisoned-free but unread.
        memset((char *)words.get() + len, 0, 4 - len % 4);
    }

    fuzz_reset_flags();
    show_details = (sel >> 2) & 1;
    show_stats = (sel >> 3) & 3;
    const bool use_brief = (sel >> 5) & 1;
    oneline = (sel >> 6) & 1;
    _SL_ = oneline ? "\\" : "\n";
    human_readable = (sel >> 7) & 1;
    use_iec = human_readable;
    link_listing = (sel >> 4) & 1;
    znaddr_reset_filter(oneline, 0);
    brief = use_brief;

    for (int as_json = 0; as_json <= 1; as_json++) {
        json = as_json;
        stdout_capture out;
        new_json_obj(json);
        print_one(n, out.stream(), use_brief);
        delete_json_obj();
        std::string_view text = out.text();
        if (json && !json_document_valid(text))
            fuzz_fail("invalid JSON document", text);
    }
    return 0;
}
