// IPsec printers and the event dispatch on one arbitrary netlink message. The first byte
// chooses the message type and the detail level; the rest is the message, whose length
// field is set to its real size as the transport guarantees.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <linux/xfrm.h>
#include <memory>

#include "front/front.h"
#include "support.h"
#include "xfrm/xfrm.h"

namespace {

const uint16_t types[] = {
    XFRM_MSG_NEWSA,     XFRM_MSG_DELSA,     XFRM_MSG_UPDSA,       XFRM_MSG_EXPIRE,
    XFRM_MSG_NEWPOLICY, XFRM_MSG_DELPOLICY, XFRM_MSG_UPDPOLICY,   XFRM_MSG_POLEXPIRE,
    XFRM_MSG_ACQUIRE,   XFRM_MSG_FLUSHSA,   XFRM_MSG_FLUSHPOLICY, XFRM_MSG_NEWAE,
    XFRM_MSG_REPORT,    XFRM_MSG_MAPPING,   NLMSG_ERROR,          0x7f,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 + sizeof(nlmsghdr))
        return 0;
    const unsigned sel = data[0];
    const size_t len = size - 1;
    std::unique_ptr<uint32_t[]> words(new uint32_t[(len + 3) / 4]());
    memcpy(words.get(), data + 1, len);
    auto *n = (nlmsghdr *)words.get();
    n->nlmsg_len = (uint32_t)len;
    n->nlmsg_type = types[sel % std::size(types)];

    fuzz_reset_flags();
    show_stats = (sel >> 4) & 3;
    oneline = (sel >> 6) & 1;
    _SL_ = oneline ? "\\" : "\n";
    listen_all_nsid = (sel >> 7) & 1;
    memset(&xfrm_filter, 0, sizeof(xfrm_filter));

    stdout_capture out;
    listen_ctrl ctrl{(int)(sel & 0xf) - 1};
    xfrm_accept_msg(nullptr, (sel & 0x80) ? &ctrl : nullptr, n, out.stream());
    // The listing printers and the delete-all collectors take the same messages.
    xfrm_state_print(nullptr, n, out.stream());
    xfrm_policy_print(nullptr, n, out.stream());
    alignas(nlmsghdr) char batch[512];
    netlink_handle h;
    xfrm_buffer xb{batch, (int)sizeof(batch), 0, 0, &h};
    xfrm_state_keep(nullptr, n, &xb);
    xfrm_policy_keep(nullptr, n, &xb);
    if (xb.offset > xb.size)
        abort();
    listen_all_nsid = 0;
    return 0;
}
