// Arbitrary bytes replayed as a saved event stream through the monitor's dispatch
// (what "zn monitor file" does), in plain text and as JSON Lines, where every line
// must be one valid JSON object. The first byte picks the output flags.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "front/front.h"
#include "link/link_list.h"
#include "monitor/monitor.h"
#include "neigh/neigh.h"
#include "output/json_print.h"
#include "route/mroute_print.h"
#include "route/netconf_print.h"
#include "route/route.h"
#include "route/rule_print.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const unsigned sel = data[0];
    data++;
    size--;

    fuzz_reset_flags();
    prefix_banner = sel & 1;
    listen_all_nsid = (sel >> 1) & 1;
    oneline = (sel >> 2) & 1;
    _SL_ = oneline ? "\\" : "\n";
    show_details = (sel >> 3) & 1;
    static constexpr int families[] = {AF_UNSPEC, AF_INET, AF_INET6, AF_UNSPEC};
    preferred_family = families[(sel >> 4) & 3];
    flush_records = true;

    for (int as_json = 0; as_json <= 1; as_json++) {
        json = as_json;
        znaddr_reset_filter(1, 0);
        znroute_reset_filter(0);
        znmroute_reset_filter(0);
        znneigh_reset_filter(0);
        znnetconf_reset_filter(0);
        znrule_reset_filter();
        FILE *in =
            size ? fmemopen(const_cast<uint8_t *>(data), size, "r") : fopen("/dev/null", "r");
        if (!in)
            abort();
        stdout_capture out;
        znmonitor_replay(in, stdout);
        fclose(in);
        if (!json)
            continue;
        std::string_view text = out.text();
        while (!text.empty()) {
            size_t eol = text.find('\n');
            if (eol == std::string_view::npos)
                fuzz_fail("JSON line without its end", text);
            std::string_view line = text.substr(0, eol);
            if (line.empty() || line.front() != '{' || !json_document_valid(line))
                fuzz_fail("invalid JSON line", line);
            text.remove_prefix(eol + 1);
        }
    }
    return 0;
}
