// The tunnel parameter printers (IPv4 with its router list and 6rd prefixes, IPv6) and
// the TUN/TAP device printer on arbitrary records as the kernel or sysfs could give
// them. The first byte chooses the printer and the output flags; the rest fills the
// records. Every JSON form must be exactly one valid document.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "front/front.h"
#include "output/json_print.h"
#include "support.h"
#include "tunnel/tunnel.h"
#include "tunnel/tuntap.h"

namespace {

// Fills dst from the input as far as it reaches; the rest stays zero.
size_t take(void *dst, size_t len, const uint8_t *&data, size_t &size) {
    size_t n = len < size ? len : size;
    memcpy(dst, data, n);
    data += n;
    size -= n;
    return n;
}

// A record as a listing prints it, in plain text and as a JSON document.
template <typename F> void in_both_forms(F &&print) {
    for (int as_json = 0; as_json <= 1; as_json++) {
        json = as_json;
        stdout_capture out;
        new_json_obj(json);
        open_json_object(nullptr);
        print(out.stream());
        close_json_object();
        delete_json_obj();
        std::string_view text = out.text();
        if (json && !json_document_valid(text))
            fuzz_fail("invalid JSON document", text);
    }
}

void print_ipv4(const uint8_t *data, size_t size, bool keep_link) {
    ip_tunnel_parm p{};
    take(&p, sizeof(p), data, size);
    if (!keep_link)
        p.link = 0; // an unknown index is asked of the kernel: keep the run fast
    uint8_t which = 0;
    take(&which, 1, data, size);
    tnl_print_extras x{};
    take(&x.prl, sizeof(x.prl), data, size);
    take(&x.ip6rd, sizeof(x.ip6rd), data, size);
    x.have_prl = which & 1;
    x.have_6rd = which & 2;
    in_both_forms([&](FILE *fp) { zntunnel_print(fp, &p, &x); });
}

void print_ipv6(const uint8_t *data, size_t size, bool keep_link) {
    ip6_tnl_parm2 p{};
    take(&p, sizeof(p), data, size);
    if (!keep_link)
        p.link = 0;
    in_both_forms([&](FILE *fp) { zn6tunnel_print(fp, &p); });
}

void print_tuntap(const uint8_t *data, size_t size, bool details) {
    struct {
        int64_t flags, owner, group;
    } head{};
    take(&head, sizeof(head), data, size);
    // The rest: a device name, then holders as a pid and a name, NUL-separated.
    std::string rest((const char *)data, size);
    std::vector<std::string> parts;
    for (size_t at = 0; at <= rest.size();) {
        size_t end = rest.find('\0', at);
        if (end == std::string::npos)
            end = rest.size();
        parts.push_back(rest.substr(at, end - at));
        at = end + 1;
    }
    std::vector<tuntap_holder> holders;
    for (size_t i = 1; i + 1 < parts.size() && holders.size() < 64; i += 2) {
        int pid = (int)strtol(parts[i].c_str(), nullptr, 10);
        holders.push_back({pid, parts[i + 1].empty() ? nullptr : parts[i + 1].c_str()});
    }
    for (int as_json = 0; as_json <= 1; as_json++) {
        json = as_json;
        stdout_capture out;
        new_json_obj(json);
        tuntap_print(parts[0].c_str(), (long)head.flags, (long)head.owner, (long)head.group,
                     holders.data(), (int)holders.size(), details);
        delete_json_obj();
        std::string_view text = out.text();
        if (json && !json_document_valid(text))
            fuzz_fail("invalid JSON document", text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const unsigned sel = data[0];
    fuzz_reset_flags();
    oneline = (sel >> 2) & 1;
    _SL_ = oneline ? "\\" : "\n";
    const bool flag = (sel >> 3) & 1;
    switch (sel & 3) {
    case 0:
        print_ipv4(data + 1, size - 1, flag);
        break;
    case 1:
        print_ipv6(data + 1, size - 1, flag);
        break;
    default:
        print_tuntap(data + 1, size - 1, flag);
        break;
    }
    return 0;
}
