// The IPsec argument groups (ID, selector, lifetime, mark, mode, encapsulation type,
// reqid, security context) on arbitrary words. The first byte picks the group and the
// preferred family; the rest is split into words at blanks. Argument errors end the
// process, which the harness turns into a return.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "front/front.h"
#include "support.h"
#include "xfrm/xfrm.h"

namespace {

const int families[] = {AF_UNSPEC, AF_INET, AF_INET6, AF_PACKET};

struct parse_call {
    unsigned group;
    int argc;
    char **argv;
};

void run_group(void *p) {
    auto *c = (parse_call *)p;
    int argc = c->argc;
    char **argv = c->argv;
    char **const start = argv;
    switch (c->group) {
    case 0: {
        xfrm_address_t saddr{};
        xfrm_id id{};
        uint16_t family = 0;
        xfrm_id_parse(&saddr, &id, &family, 1, &argc, &argv);
        break;
    }
    case 1: {
        xfrm_address_t saddr{};
        xfrm_id id{};
        xfrm_id_parse(&saddr, &id, nullptr, 0, &argc, &argv);
        break;
    }
    case 2: {
        xfrm_selector sel{};
        xfrm_selector_parse(&sel, &argc, &argv);
        // What was parsed prints back.
        stdout_capture out;
        xfrm_selector_print(&sel, AF_UNSPEC, out.stream(), "sel ");
        break;
    }
    case 3: {
        xfrm_lifetime_cfg lft{};
        xfrm_lifetime_cfg_parse(&lft, &argc, &argv);
        break;
    }
    case 4: {
        xfrm_mark mark{};
        xfrm_parse_mark(&mark, &argc, &argv);
        break;
    }
    case 5: {
        uint8_t mode;
        uint16_t type;
        uint32_t reqid;
        xfrm_mode_parse(&mode, &argc, &argv);
        xfrm_encap_type_parse(&type, &argc, &argv);
        xfrm_reqid_parse(&reqid, &argc, &argv);
        break;
    }
    default: {
        xfrm_sctx_buf ctx;
        xfrm_sctx_parse(&ctx, *argv);
        if (ctx.hdr.len != strlen(*argv) + sizeof(ctx.hdr) + 1)
            abort();
        break;
    }
    }
    // A parser leaves the vector on a word it consumed (or just before its first).
    if (argv < start - 1 || argv >= start + c->argc || argc != c->argc - (int)(argv - start))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const unsigned sel = data[0];
    std::string text((const char *)data + 1, size - 1);
    std::vector<std::string> words{"xfrm"}; // the word before the group, as callers have
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (words.size() < 2)
        return 0;
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    fuzz_reset_flags();
    preferred_family = families[(sel >> 4) % std::size(families)];
    memset(&xfrm_filter, 0, sizeof(xfrm_filter));
    parse_call c{sel % 7, (int)words.size() - 1, argv.data() + 1};
    fuzz_run_guarded(run_group, &c);
    preferred_family = AF_UNSPEC;
    return 0;
}
