// Tunnel ioctls shared by the IPv4 and IPv6 tunnel commands, keys, protocol names and the
// "/proc/net/dev" reader with its statistics block.
#include "tunnel/tunnel.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/if.h>
#include <linux/sockios.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "front/front.h"
#include "front/utils.h"
#include "output/json_print.h"

namespace {

// Holds one descriptor and closes it when the scope ends, on every return path; a negative value
// means nothing is held. Copying is deleted so that the descriptor is closed only once.
struct fd_owner {
    int fd;
    explicit fd_owner(int f) : fd(f) {}
    ~fd_owner() {
        if (fd >= 0)
            close(fd);
    }
    fd_owner(const fd_owner &) = delete;
    fd_owner &operator=(const fd_owner &) = delete;
};

// Deleter for a std::unique_ptr<FILE>, so the stream is closed with fclose when the pointer goes
// out of scope.
struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};

// A name fits when it is shorter than IFNAMSIZ bytes, which leaves room for the terminator. With
// IFNAMSIZ at 16, a 15-byte name passes and a 16-byte name is refused with a message.
bool name_fits(const char *name) {
    if (strnlen(name, IFNAMSIZ) < IFNAMSIZ)
        return true;
    fprintf(stderr, "Interface name \"%s\" is too long\n", name);
    return false;
}

// Performs one tunnel ioctl on dev; on failure errno is kept for the caller's message.
// Returns 0, -1 for the ioctl, -2 when no socket could be made (already printed).
int tunnel_ioctl(unsigned long request, const char *dev, void *data) {
    // Zero-initialised, so copying at most IFNAMSIZ - 1 bytes always leaves ifr_name terminated.
    // Callers check the length with name_fits first, so the name is not cut short here.
    ifreq ifr{};
    memcpy(ifr.ifr_name, dev, strnlen(dev, IFNAMSIZ - 1));
    // The kernel reads or fills the caller's parameter block through ifr_data. Its layout depends
    // on the request.
    ifr.ifr_data = (char *)data;
    // The socket only carries the ioctl, and its family comes from preferred_family. fd_owner
    // closes it on every return.
    fd_owner s(socket(preferred_family, SOCK_DGRAM, 0));
    if (s.fd < 0) {
        fprintf(stderr, "create socket failed: %s\n", strerror(errno));
        return -2;
    }
    // -1 leaves the ioctl's errno untouched for the caller's strerror. The socket failure is
    // reported separately as -2 because it has already been printed.
    return ioctl(s.fd, request, &ifr) < 0 ? -1 : 0;
}

} // namespace

// Fills p with the parameters of basedev. A bad name and any failure both give -1, but only an
// ioctl failure is printed here.
int tnl_get_ioctl(const char *basedev, void *p) {
    if (!name_fits(basedev))
        return -1;
    int err = tunnel_ioctl(SIOCGETTUNNEL, basedev, p);
    if (err == -1)
        fprintf(stderr, "get tunnel \"%s\" failed: %s\n", basedev, strerror(errno));
    return err < 0 ? -1 : 0;
}

int tnl_add_ioctl(int cmd, const char *basedev, const char *name, void *p) {
    // A change that names a tunnel is sent to that tunnel; an add, or a change without a name, is
    // sent to the base device. name may be empty, and an empty string passes name_fits.
    const char *dev = (cmd == SIOCCHGTUNNEL && name[0]) ? name : basedev;
    if (!name_fits(dev) || !name_fits(name))
        return -1;
    int err = tunnel_ioctl(cmd, dev, p);
    if (err == -1)
        fprintf(stderr, "add tunnel \"%s\" failed: %s\n", dev, strerror(errno));
    return err < 0 ? -1 : 0;
}

int tnl_del_ioctl(const char *basedev, const char *name, void *p) {
    // Deletes the named tunnel when a name is given, else the base device.
    const char *dev = name[0] ? name : basedev;
    if (!name_fits(dev))
        return -1;
    int err = tunnel_ioctl(SIOCDELTUNNEL, dev, p);
    if (err == -1)
        fprintf(stderr, "delete tunnel \"%s\" failed: %s\n", dev, strerror(errno));
    return err < 0 ? -1 : 0;
}

// skiperr only silences the message when errno equals it; the result is still -1. For example,
// tnl_ioctl_get_6rd passes EINVAL so that its failure prints nothing.
int tnl_gen_ioctl(int cmd, const char *name, void *p, int skiperr) {
    if (!name_fits(name))
        return -1;
    int err = tunnel_ioctl(cmd, name, p);
    if (err == -1 && (skiperr == 0 || errno != skiperr))
        fprintf(stderr, "%s: ioctl %x failed: %s\n", name, (unsigned)cmd, strerror(errno));
    return err < 0 ? -1 : 0;
}

// Wrapper that reports every failure, since no errno is skipped.
int tnl_prl_ioctl(int cmd, const char *name, void *p) {
    return tnl_gen_ioctl(cmd, name, p, 0);
}

// Same as tnl_prl_ioctl, kept separate for the 6rd requests.
int tnl_6rd_ioctl(int cmd, const char *name, void *p) {
    return tnl_gen_ioctl(cmd, name, p, 0);
}

int tnl_ioctl_get_6rd(const char *name, void *p) {
    return tnl_gen_ioctl(SIOCGET6RD, name, p, EINVAL);
}

// Any '.' in the word sends it to get_addr32, and that result is returned as is. Otherwise the
// number is converted with htonl: for example, "1" gives a value whose bytes in memory are 00 00
// 00 01.
uint32_t tnl_parse_key(const char *name, const char *key) {
    if (strchr(key, '.'))
        return get_addr32(key);
    unsigned uval;
    if (get_unsigned(&uval, key, 0) < 0) {
        fprintf(stderr, "invalid value for \"%s\": \"%s\";", name, key);
        fprintf(stderr, " it should be an unsigned integer\n");
        // A bad key ends the process, so callers never receive an error value.
        exit(-1);
    }
    return htonl(uval);
}

// Protocol 0 shows as "any"; any number not listed here shows as "unknown".
const char *tnl_strproto(uint8_t proto) {
    switch (proto) {
    case IPPROTO_IPIP:
        return "ip";
    case IPPROTO_GRE:
        return "gre";
    case IPPROTO_IPV6:
        return "ipv6";
    case IPPROTO_ESP:
        return "esp";
    case IPPROTO_MPLS:
        return "mpls";
    case 0:
        return "any";
    default:
        return "unknown";
    }
}

// Reads up to 16 decimal counters separated by spaces or tabs and returns how many were stored.
// Entries past that count are not written. For example, "  5 7 x" stores 5 and 7 and returns 2.
int tnl_parse_dev_stats(const char *text, uint64_t counters[16]) {
    int n = 0;
    const char *p = text;
    while (n < 16) {
        while (*p == ' ' || *p == '\t')
            p++;
        // The digit test stops at the end of the string, at the newline and at a sign, all of
        // which strtoull would otherwise skip or accept.
        if (*p < '0' || *p > '9')
            break;
        char *end;
        errno = 0;
        unsigned long long v = strtoull(p, &end, 10);
        // Because the word starts with a digit, errno can only come from overflow. That counter is
        // not stored and parsing stops there.
        if (errno)
            break;
        counters[n++] = v;
        p = end;
    }
    return n;
}

// In JSON the value is printed only when key is non-null. In text, fmt is used as the format
// string with value as its only argument, so it should hold a single %s.
void tnl_out_str(FILE *fp, const char *key, const char *fmt, const char *value) {
    if (is_json_context()) {
        if (key)
            print_string(OUT_JSON, key, nullptr, value);
    } else {
        fprintf(fp, fmt, value);
    }
}

// Same as tnl_out_str for an unsigned value, so fmt should hold a single %u.
void tnl_out_uint(FILE *fp, const char *key, const char *fmt, unsigned value) {
    if (is_json_context()) {
        if (key)
            print_uint(OUT_JSON, key, nullptr, value);
    } else {
        fprintf(fp, fmt, value);
    }
}

// A single "key" is printed only when both directions are keyed with equal keys; otherwise each
// keyed direction is printed on its own. ntohl restores host order, so both flags with i_key =
// o_key = htonl(5) print " key 5", and the input flag alone prints " ikey 5".
void tnl_print_keys(FILE *fp, uint16_t i_flags, uint16_t o_flags, uint32_t i_key, uint32_t o_key) {
    if ((i_flags & GRE_KEY) && (o_flags & GRE_KEY) && o_key == i_key) {
        tnl_out_uint(fp, "key", " key %u", ntohl(i_key));
    } else {
        if (i_flags & GRE_KEY)
            tnl_out_uint(fp, "ikey", " ikey %u", ntohl(i_key));
        if (o_flags & GRE_KEY)
            tnl_out_uint(fp, "okey", " okey %u", ntohl(o_key));
    }
}

// Each row tests its flag against the input or output flags, chosen by input. The order of the
// rows sets the order of the output.
void tnl_print_gre_flags(FILE *fp, uint16_t i_flags, uint16_t o_flags) {
    static constexpr struct {
        bool input;
        uint16_t flag;
        const char *word;
        const char *note;
    } notes[] = {
        {true, GRE_SEQ, "iseq", "  Drop packets out of sequence."},
        {true, GRE_CSUM, "icsum", "  Checksum in received packet is required."},
        {false, GRE_SEQ, "oseq", "  Sequence packets on output."},
        {false, GRE_CSUM, "ocsum", "  Checksum output packets."},
    };
    // When neither the sequence bit nor the checksum bit is set, JSON omits "gre_flags" instead of
    // printing an empty array.
    const bool any = (i_flags | o_flags) & (GRE_SEQ | GRE_CSUM);
    if (is_json_context()) {
        if (!any)
            return;
        open_json_array(OUT_JSON, "gre_flags");
        for (auto &n : notes)
            if ((n.input ? i_flags : o_flags) & n.flag)
                print_string(OUT_JSON, nullptr, nullptr, n.word);
        close_json_array(OUT_JSON, nullptr);
        return;
    }
    // In text, each matching note is printed after _SL_, so it starts on a line of its own.
    for (auto &n : notes)
        if ((n.input ? i_flags : o_flags) & n.flag)
            fprintf(fp, "%s%s", _SL_, n.note);
}

// c is zeroed, and at least 15 counters are required because index 14 is the highest one read.
// Some kernel columns are shown under the tunnel's own names: c[4] (rx fifo) as OutOfSeq, c[5]
// (frame) as CsumErrs, c[11] (tx drop) as NoBufs, c[13] (colls) as DeadLoop and c[14] (carrier) as
// NoRoute.
void tnl_print_stats(FILE *fp, const char *text) {
    uint64_t c[16] = {};
    if (tnl_parse_dev_stats(text, c) < 15)
        return;
    // "rx" and "tx" are nested inside "stats", so three objects are closed.
    if (is_json_context()) {
        open_json_object("stats");
        open_json_object("rx");
        print_lluint(OUT_JSON, "packets", nullptr, c[1]);
        print_lluint(OUT_JSON, "bytes", nullptr, c[0]);
        print_lluint(OUT_JSON, "errors", nullptr, c[2]);
        print_lluint(OUT_JSON, "csum_errors", nullptr, c[5]);
        print_lluint(OUT_JSON, "out_of_sequence", nullptr, c[4]);
        print_lluint(OUT_JSON, "multicast", nullptr, c[7]);
        close_json_object();
        open_json_object("tx");
        print_lluint(OUT_JSON, "packets", nullptr, c[9]);
        print_lluint(OUT_JSON, "bytes", nullptr, c[8]);
        print_lluint(OUT_JSON, "errors", nullptr, c[10]);
        print_lluint(OUT_JSON, "dead_loop", nullptr, c[13]);
        print_lluint(OUT_JSON, "no_route", nullptr, c[14]);
        print_lluint(OUT_JSON, "no_bufs", nullptr, c[11]);
        close_json_object();
        close_json_object();
        return;
    }
    // Receive: bytes, packets, errs, drop, fifo, frame, compressed, multicast;
    // transmit: bytes, packets, errs, drop, fifo, colls, carrier, compressed.
    fprintf(fp, "%s", _SL_);
    fprintf(fp, "RX: Packets    Bytes        Errors CsumErrs OutOfSeq Mcasts%s", _SL_);
    fprintf(fp,
            "    %-10" PRIu64 " %-12" PRIu64 " %-6" PRIu64 " %-8" PRIu64 " %-8" PRIu64 " %-8" PRIu64
            "%s",
            c[1], c[0], c[2], c[5], c[4], c[7], _SL_);
    // Neither format ends in _SL_ or a newline, so the TX row is left open for the caller.
    fprintf(fp, "TX: Packets    Bytes        Errors DeadLoop NoRoute  NoBufs%s", _SL_);
    fprintf(fp,
            "    %-10" PRIu64 " %-12" PRIu64 " %-6" PRIu64 " %-8" PRIu64 " %-8" PRIu64
            " %-6" PRIu64,
            c[9], c[8], c[10], c[13], c[14], c[11]);
}

// Takes the text before the first ':', trimmed of spaces and tabs on both sides. It rejects a name
// that is empty, has whitespace inside or is IFNAMSIZ or more bytes long. For example, "  eth0: 1
// 2" gives "eth0", and stats points at " 1 2".
int tnl_split_dev_line(const char *line, char name[16], const char **stats) {
    const char *colon = strchr(line, ':');
    if (!colon)
        return -1;
    const char *b = line;
    while (b < colon && (*b == ' ' || *b == '\t'))
        b++;
    const char *e = colon;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t'))
        e--;
    size_t len = (size_t)(e - b);
    if (len == 0 || len >= IFNAMSIZ || memchr(b, ' ', len) || memchr(b, '\t', len))
        return -1;
    memcpy(name, b, len);
    name[len] = '\0';
    *stats = colon + 1;
    return 0;
}

// A negative result from fn stops the walk and is returned; zero or positive continues to the next
// line. Lines that tnl_split_dev_line rejects are skipped without calling fn.
int tnl_for_each_dev(int (*fn)(const char *name, const char *stats, void *arg), void *arg) {
    std::unique_ptr<FILE, file_closer> f(fopen("/proc/net/dev", "r"));
    if (!f) {
        perror("fopen");
        return -1;
    }
    char *line = nullptr;
    size_t cap = 0;
    int result = 0;
    // Two header lines.
    if (getline(&line, &cap, f.get()) < 0 || getline(&line, &cap, f.get()) < 0) {
        fprintf(stderr, "/proc/net/dev read error\n");
        free(line);
        return -1;
    }
    while (getline(&line, &cap, f.get()) >= 0) {
        char name[IFNAMSIZ];
        const char *stats;
        if (tnl_split_dev_line(line, name, &stats) < 0)
            continue;
        int r = fn(name, stats, arg);
        if (r < 0) {
            result = r;
            break;
        }
    }
    // getline's buffer is reused for every line and freed once here, as it is on the header-error
    // path.
    free(line);
    return result;
}
