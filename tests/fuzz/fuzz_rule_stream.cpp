// Saved rule streams through `zn rule showdump` (magic check, rtnl_from_file, the rule
// printer), in plain text and in JSON, where the output must be one valid document.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "front/front.h"
#include "output/json_print.h"
#include "route/rule_cmd.h"
#include "support.h"

namespace {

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
    for (int pass = 0; pass < 3; pass++) {
        json = pass == 1;
        // The last pass lists IPv6 rules only, as "zn -6 rule showdump" would.
        preferred_family = pass == 2 ? AF_INET6 : AF_UNSPEC;
        stdin = open_input(data, size);
        stdout_capture out;
        znrule_showdump();
        fclose(stdin);
        stdin = saved_stdin;
        std::string_view text = out.text();
        // A refused stream prints nothing at all.
        if (json && !text.empty() && !json_document_valid(text))
            fuzz_fail("invalid JSON document", text);
    }
    return 0;
}
