// The route printer and filter on one arbitrary netlink message, in plain text and in
// JSON. The first byte chooses the message type and the output flags, the second the
// selectors the filter applies; the rest is the message, whose length field is set to
// its real size as the transport guarantees. JSON output must be one valid document.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <linux/rtnetlink.h>
#include <memory>
#include <sys/socket.h>

#include "front/front.h"
#include "output/json_print.h"
#include "route/route.h"
#include "support.h"

namespace {

// Selectors that make the filter compare addresses, masks and types.
void set_filter(unsigned sel) {
    znroute_reset_filter(0);
    route_filter.cloned = 2;
    if (sel & 1) {
        route_filter.mdst.family = AF_INET;
        route_filter.mdst.bit_len = (int16_t)((sel >> 3) & 31);
    }
    if (sel & 2) {
        route_filter.rdst.family = AF_INET6;
        route_filter.rdst.bit_len = (int16_t)(sel >> 1);
    }
    if (sel & 4) {
        route_filter.rvia.family = AF_INET;
        route_filter.rvia.bit_len = 32;
        route_filter.rprefsrc.family = AF_INET6;
        route_filter.rprefsrc.bit_len = 128;
    }
    if (sel & 8)
        route_filter.typemask = 1ULL << (sel >> 2);
    if (sel & 16) {
        route_filter.realmmask = 0xffff;
        route_filter.tosmask = -1;
        route_filter.iifmask = -1;
    }
    if (sel & 32) {
        route_filter.rsrc.family = AF_INET;
        route_filter.msrc.family = AF_INET;
        route_filter.msrc.bit_len = 8;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 + sizeof(nlmsghdr))
        return 0;
    const unsigned sel = data[0];
    const unsigned fsel = data[1];
    const size_t len = size - 2;
    // Exactly the message's bytes on the heap, aligned as a receive buffer is.
    std::unique_ptr<uint32_t[]> words(new uint32_t[(len + 3) / 4]);
    memcpy(words.get(), data + 2, len);
    if (len % 4)
        memset((char *)words.get() + len, 0, 4 - len % 4);
    auto *n = (nlmsghdr *)words.get();
    n->nlmsg_len = (uint32_t)len;
    n->nlmsg_type = (sel & 1) ? RTM_DELROUTE : RTM_NEWROUTE;

    fuzz_reset_flags();
    show_details = (sel >> 1) & 1;
    show_stats = (sel >> 2) & 3;
    oneline = (sel >> 4) & 1;
    _SL_ = oneline ? "\\" : "\n";
    preferred_family = (sel >> 5) & 1 ? AF_UNSPEC : ((sel >> 6) & 1 ? AF_INET6 : AF_INET);

    for (int as_json = 0; as_json <= 1; as_json++) {
        json = as_json;
        set_filter(fsel);
        stdout_capture out;
        new_json_obj(json);
        print_route(nullptr, n, out.stream());
        delete_json_obj();
        std::string_view text = out.text();
        if (json && !json_document_valid(text))
            fuzz_fail("invalid JSON document", text);
    }
    preferred_family = AF_UNSPEC;
    return 0;
}
