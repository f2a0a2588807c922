// The kinds' statistics printers on arbitrary input: the bridge multicast counters of
// "link xstats" (one RTM_NEWSTATS message, whose length field is set to its real size
// as the transport guarantees) and the CAN device statistics of link details (one
// attribute that fits its area, as the attribute parser guarantees), in plain text and
// as JSON. The first byte selects: bit 0 CAN, bit 1 the "dev lo" filter.
#include <cstdint>
#include <cstring>
#include <linux/rtnetlink.h>
#include <memory>

#include "link/link_kind.h"
#include "output/json_print.h"
#include "support.h"

namespace {

void can_stats(const rtattr *a) {
    for (int as_json = 0; as_json <= 1; as_json++) {
        stdout_capture out;
        new_json_obj(as_json);
        open_json_object(nullptr);
        can_link_util.print_info_xstats(&can_link_util, out.stream(), a);
        close_json_object();
        delete_json_obj();
        std::string_view text = out.text();
        if (as_json && !json_document_valid(text))
            fuzz_fail("invalid JSON document", text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const unsigned sel = data[0];
    const size_t len = size - 1;
    std::unique_ptr<uint32_t[]> words(new uint32_t[(len + 3) / 4 + 1]);
    memset(words.get(), 0, ((len + 3) / 4 + 1) * 4);
    memcpy(words.get(), data + 1, len);
    fuzz_reset_flags();

    if (sel & 1) {
        auto *a = (rtattr *)words.get();
        if (len < sizeof(rtattr) || a->rta_len < sizeof(rtattr) || a->rta_len > len)
            return 0;
        can_stats(a);
        return 0;
    }

    if (len < sizeof(nlmsghdr))
        return 0;
    auto *n = (nlmsghdr *)words.get();
    n->nlmsg_len = (uint32_t)len;
    n->nlmsg_type = RTM_NEWSTATS;
    bridge_reset_xstats_filter();
    if (sel & 2) {
        char dev[] = "dev", lo[] = "lo";
        char *argv[] = {dev, lo, nullptr};
        bridge_link_util.parse_xstats(&bridge_link_util, 2, argv);
    }
    for (int as_json = 0; as_json <= 1; as_json++) {
        stdout_capture out;
        new_json_obj(as_json);
        bridge_link_util.print_xstats(nullptr, n, out.stream());
        delete_json_obj();
        std::string_view text = out.text();
        if (as_json && !json_document_valid(text))
            fuzz_fail("invalid JSON document", text);
    }
    bridge_reset_xstats_filter();
    return 0;
}
