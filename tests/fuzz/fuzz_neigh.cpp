// The neighbour printer on one arbitrary netlink message, in plain text and in JSON,
// listing and queuing deletions as a flush does. The first byte chooses the message
// type, the statistics level, the one-line separator and the filter; the second the
// state mask. The rest is the message, whose length field is set to its real size as
// the transport guarantees. JSON output must be exactly one valid document; a queued
// deletion must stay inside the batch.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <linux/rtnetlink.h>

#include "front/front.h"
#include "front/utils.h"
#include "neigh/neigh.h"
#include "netlink/netlink.h"
#include "output/json_print.h"
#include "support.h"

namespace {

const uint16_t types[] = {RTM_NEWNEIGH, RTM_DELNEIGH, RTM_GETNEIGH, RTM_NEWLINK};

void set_filter(unsigned sel, unsigned mask) {
    znneigh_reset_filter((sel >> 5) & 1 ? 4242 : 0);
    neigh_filter.state = mask | ((mask & 1) ? NUD_NONE_BIT : 0);
    neigh_filter.unused_only = (sel >> 6) & 1;
    if ((sel >> 7) & 1) {
        get_prefix_1(&neigh_filter.pfx, "192.0.2.0/24", AF_INET);
        neigh_filter.family = AF_INET;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 + sizeof(nlmsghdr))
        return 0;
    const unsigned sel = data[0];
    const unsigned mask = data[1];
    const size_t len = size - 2;
    std::unique_ptr<uint32_t[]> words(new uint32_t[(len + 3) / 4]);
    memcpy(words.get(), data + 2, len);
    auto *n = (nlmsghdr *)words.get();
    n->nlmsg_len = (uint32_t)len;
    n->nlmsg_type = types[sel & 3];

    fuzz_reset_flags();
    show_stats = (sel >> 2) & 3;
    oneline = (sel >> 4) & 1;
    _SL_ = oneline ? "\\" : "\n";

    for (int as_json = 0; as_json <= 1; as_json++) {
        json = as_json;
        set_filter(sel, mask);
        stdout_capture out;
        new_json_obj(json);
        print_neigh(nullptr, n, out.stream());
        delete_json_obj();
        std::string_view text = out.text();
        if (json && !json_document_valid(text))
            fuzz_fail("invalid JSON document", text);
    }

    // Flush: deletions are queued into a batch of exactly its size (so that a copy past
    // its end is caught); with no connection open, a full batch fails to send.
    set_filter(sel, mask);
    auto batch = std::make_unique<char[]>(NEIGH_FLUSH_BATCH);
    neigh_filter.flushb = batch.get();
    neigh_filter.flushe = NEIGH_FLUSH_BATCH;
    // Some room used already, so that the batch is sometimes full.
    neigh_filter.flushp = (int)((mask * 16) % NEIGH_FLUSH_BATCH);
    rth.fd = -1;
    {
        stdout_capture out;
        print_neigh(nullptr, n, out.stream());
    }
    if (neigh_filter.flushp > NEIGH_FLUSH_BATCH)
        abort();
    neigh_filter.flushb = nullptr;
    return 0;
}
