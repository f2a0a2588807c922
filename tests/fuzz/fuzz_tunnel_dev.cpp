// The "/proc/net/dev" reader of the tunnel listings and the fdinfo line reader of the
// TUN/TAP holder listing, on arbitrary text: each line is split into a name and its
// counters, whose statistics block is printed.
#include <cstdint>
#include <cstring>
#include <string>

#include "front/front.h"
#include "support.h"
#include "tunnel/tunnel.h"
#include "tunnel/tuntap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_reset_flags();
    std::string text((const char *)data, size);
    stdout_capture out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        // A line as getline gives it: the newline kept, no NUL inside.
        std::string line = text.substr(at, end - at + (end < text.size() ? 1 : 0));
        line = line.substr(0, strlen(line.c_str()));
        at = end + 1;

        char name[16];
        const char *stats = nullptr;
        if (tnl_split_dev_line(line.c_str(), name, &stats) == 0) {
            if (strnlen(name, sizeof(name)) >= sizeof(name))
                fuzz_fail("name not terminated", line);
            uint64_t counters[16];
            if (tnl_parse_dev_stats(stats, counters) > 16)
                fuzz_fail("too many counters", line);
            tnl_print_stats(out.stream(), stats);
        }
        char dev[16];
        if (tuntap_fdinfo_iff(line.c_str(), dev) && strnlen(dev, sizeof(dev)) >= sizeof(dev))
            fuzz_fail("device name not terminated", line);
    }
    return 0;
}
