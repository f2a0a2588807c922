// Saved address streams as `zn address showdump` reads them: the magic, then messages
// through rtnl_from_file, each printed as an address record, in plain text and in
// JSON (one valid document required). The same stream is then replayed as an event
// file, each message to its printer by type.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/front.h"
#include "link/link_list.h"
#include "link/link_print.h"
#include "netlink/netlink.h"
#include "output/json_print.h"
#include "support.h"

namespace {

constexpr uint32_t addr_dump_magic = 0x47361222;

int show_handler(const sockaddr_nl *who, listen_ctrl *, nlmsghdr *n, void *) {
    const auto *ifa = (const ifaddrmsg *)NLMSG_DATA(n);
    open_json_object(nullptr);
    // The header may be cut short in a damaged stream: no index then.
    if (n->nlmsg_len >= NLMSG_LENGTH(sizeof(*ifa)))
        print_int(OUT_ANY, "index", "if%d:\n", ifa->ifa_index);
    print_addrinfo(who, n, stdout);
    close_json_object();
    return 0;
}

int replay_handler(const sockaddr_nl *who, listen_ctrl *, nlmsghdr *n, void *) {
    switch (n->nlmsg_type) {
    case RTM_NEWLINK:
    case RTM_DELLINK:
        print_linkinfo(who, n, stdout);
        break;
    case RTM_NEWADDR:
    case RTM_DELADDR:
        print_addrinfo(who, n, stdout);
        break;
    default:
        break;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < sizeof(uint32_t))
        return 0;
    uint32_t magic;
    memcpy(&magic, data, sizeof(magic));

    fuzz_reset_flags();
    znaddr_reset_filter(0, 0);
    if (magic == addr_dump_magic) {
        for (int as_json = 0; as_json <= 1; as_json++) {
            json = as_json;
            FILE *in = size > 4 ? fmemopen(const_cast<uint8_t *>(data + 4), size - 4, "r")
                                : fopen("/dev/null", "r");
            if (!in)
                abort();
            stdout_capture out;
            new_json_obj(json);
            open_json_object(nullptr);
            open_json_array(OUT_JSON, "addr_info");
            rtnl_from_file(in, show_handler, nullptr);
            close_json_array(OUT_JSON, nullptr);
            close_json_object();
            delete_json_obj();
            fclose(in);
            std::string_view text = out.text();
            if (json && !json_document_valid(text))
                fuzz_fail("invalid JSON document", text);
        }
    }

    // Event replay files have no magic: the whole input is the stream.
    json = 0;
    show_details = 1;
    FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!in)
        abort();
    {
        stdout_capture out;
        rtnl_from_file(in, replay_handler, nullptr);
    }
    fclose(in);
    return 0;
}
