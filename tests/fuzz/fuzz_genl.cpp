// Generic-netlink printers on one arbitrary message: the controller's family answer,
// TCP metrics, segment routing, L2TP tunnels and sessions, ILA mappings, MACsec devices
// and the macsec link kind's details, in plain text and in JSON. The first byte chooses
// the printer and the flags; the rest is the message, whose length field is set to its
// real size as the transport guarantees. JSON output must be exactly one valid document.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <linux/genetlink.h>
#include <linux/if_link.h>
#include <memory>
#include <vector>

#include "front/front.h"
#include "genl/genl_objects.h"
#include "link/link_kind.h"
#include "netlink/attr.h"
#include "netlink/genl.h"
#include "output/json_print.h"
#include "support.h"

namespace {

constexpr uint16_t family_id = 0x20;

void set_families(uint16_t id) {
    tcpm_genl_family = id;
    seg6_genl_family = id;
    l2tp_genl_family = id;
    ila_genl_family = id;
    macsec_genl_family = id;
}

void print_kind(nlmsghdr *n) {
    link_util *lu = get_link_kind("macsec");
    int len = (int)n->nlmsg_len - (int)NLMSG_HDRLEN;
    std::vector<rtattr *> tb(lu->data_max + 1);
    parse_rtattr(tb.data(), lu->data_max, (rtattr *)NLMSG_DATA(n), len);
    lu->print_opt(lu, stdout, tb.data());
}

void print_one(unsigned which, nlmsghdr *n) {
    uint32_t ifindex = 0;
    switch (which) {
    case 0:
        genl_parse_family_reply(n);
        break;
    case 1:
        tcpm_print_msg(nullptr, n, stdout);
        break;
    case 2:
        seg6_print_msg(nullptr, n, stdout);
        break;
    case 3:
        l2tp_print_tunnel_msg(nullptr, n, nullptr);
        break;
    case 4:
        l2tp_print_session_msg(nullptr, n, nullptr);
        break;
    case 5:
        print_ila_mapping(nullptr, n, stdout);
        break;
    case 6:
        macsec_print_msg(nullptr, n, &ifindex);
        break;
    default:
        open_json_object(nullptr);
        print_kind(n);
        close_json_object();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 + sizeof(nlmsghdr))
        return 0;
    const unsigned sel = data[0];
    const size_t len = size - 1;
    std::unique_ptr<uint32_t[]> words(new uint32_t[(len + 3) / 4]);
    memcpy(words.get(), data + 1, len);
    if (len % 4)
        memset((char *)words.get() + len, 0, 4 - len % 4);
    auto *n = (nlmsghdr *)words.get();
    n->nlmsg_len = (uint32_t)len;
    const unsigned which = sel & 7;
    // Mostly the family's own messages; now and then another type.
    if (which == 0 && !(sel & 0x80))
        n->nlmsg_type = GENL_ID_CTRL;
    else if (!(sel & 0x80))
        n->nlmsg_type = family_id;
    set_families(family_id);

    fuzz_reset_flags();
    show_stats = (sel >> 3) & 1;
    tcpm_reset_filter();
    preferred_family = 0;

    for (int as_json = 0; as_json <= 1; as_json++) {
        json = as_json;
        stdout_capture out;
        new_json_obj(json);
        print_one(which, n);
        delete_json_obj();
        std::string_view text = out.text();
        if (json && !json_document_valid(text))
            fuzz_fail("invalid JSON document", text);
    }
    return 0;
}
