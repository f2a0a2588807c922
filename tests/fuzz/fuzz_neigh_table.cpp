// The neighbour-table printer on one arbitrary netlink message, in plain text and in
// JSON. The first byte chooses the message type, the statistics, the one-line separator
// and the filter; the rest is the message, whose length field is set to its real size
// as the transport guarantees. JSON output must be exactly one valid document.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <linux/rtnetlink.h>

#include "front/front.h"
#include "neigh/ntable.h"
#include "output/json_print.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 + sizeof(nlmsghdr))
        return 0;
    const unsigned sel = data[0];
    const size_t len = size - 1;
    std::unique_ptr<uint32_t[]> words(new uint32_t[(len + 3) / 4]);
    memcpy(words.get(), data + 1, len);
    auto *n = (nlmsghdr *)words.get();
    n->nlmsg_len = (uint32_t)len;
    n->nlmsg_type = (sel & 1) ? RTM_NEWNEIGH : RTM_NEWNEIGHTBL;

    fuzz_reset_flags();
    show_stats = (sel >> 1) & 1;
    oneline = (sel >> 2) & 1;
    _SL_ = oneline ? "\\" : "\n";

    for (int as_json = 0; as_json <= 1; as_json++) {
        json = as_json;
        znntable_reset_filter((sel >> 3) & 1 ? AF_INET : 0);
        const unsigned which = (sel >> 4) & 3;
        ntable_filter.index = which == 1 ? -1 : which == 2 ? 1 : 0;
        if ((sel >> 6) & 1)
            ntable_filter.name = "arp_cache";
        stdout_capture out;
        new_json_obj(json);
        print_ntable(nullptr, n, out.stream());
        delete_json_obj();
        std::string_view text = out.text();
        if (json && !json_document_valid(text))
            fuzz_fail("invalid JSON document", text);
    }
    return 0;
}
