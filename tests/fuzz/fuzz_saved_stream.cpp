// Saved address streams through `zn address showdump` (magic check, rtnl_from_file,
// the address printer), in plain text and in JSON, where the output must be one valid
// document. The same bytes are then replayed as an event file (no magic), each message
// to its printer by type.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "front/front.h"
#include "link/addr_save.h"
#include "link/link_list.h"
#include "link/link_print.h"
#include "netlink/netlink.h"
#include "output/json_print.h"
#include "support.h"

namespace {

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

FILE *open_input(const uint8_t *data, size_t size) {
    FILE *in = size ? fmemopen(const_cast<uint8_t *>(data), size, "r") : fopen("/dev/null", "r");
    if (!in)
        abort();
    return in;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // showdump refuses a terminal on descriptor 0; the stream itself comes through stdin.
    int fd = open("/dev/null", O_RDONLY);
    if (fd < 0 || dup2(fd, STDIN_FILENO) < 0)
        abort();
    close(fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_reset_flags();
    FILE *saved_stdin = stdin;
    for (int as_json = 0; as_json <= 1; as_json++) {
        json = as_json;
        stdin = open_input(data, size);
        stdout_capture out;
        znaddr_showdump();
        fclose(stdin);
        stdin = saved_stdin;
        std::string_view text = out.text();
        // A refused stream prints nothing at all.
        if (json && !text.empty() && !json_document_valid(text))
            fuzz_fail("invalid JSON document", text);
    }

    json = 0;
    show_details = 1;
    znaddr_reset_filter(0, 0);
    FILE *in = open_input(data, size);
    {
        stdout_capture out;
        rtnl_from_file(in, replay_handler, nullptr);
    }
    fclose(in);
    return 0;
}
