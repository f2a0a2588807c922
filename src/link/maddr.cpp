// "zn maddress": multicast memberships read from /proc, and link-layer groups added or
// removed with SIOCADDMULTI / SIOCDELMULTI.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/if_packet.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <memory>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "front/front.h"
#include "front/utils.h"
#include "output/json_print.h"

namespace {

// One multicast membership of one interface; entries are owned through next, so the list frees
// itself from its head.
struct mcast_entry {
    std::unique_ptr<mcast_entry> next;
    int index;
    // Reference count read from the proc file; print_mlist shows it only when it differs from 1.
    int users;
    // Either "static" or null; it is used both as text and as the JSON key of a true flag.
    const char *features;
    char name[IFNAMSIZ];
    net_prefix addr;
};

struct maddr_filter {
    char dev[IFNAMSIZ];
    bool have_dev;
    // 0 means every family; it takes the global preferred_family when no family was set.
    int family;
};

// The memberships read so far, in ascending interface-index order.
struct mcast_list {
    std::unique_ptr<mcast_entry> head;

    // In front of the first entry with a greater index: one interface's entries keep
    // their reading order.
    void insert(std::unique_ptr<mcast_entry> e) {
        // Walks past every entry whose index is lower or equal; for indexes 1, 2, 2, 3 a new entry
        // with index 2 goes after both 2s and before 3.
        std::unique_ptr<mcast_entry> *pos = &head;
        while (*pos && (*pos)->index <= e->index)
            pos = &(*pos)->next;
        e->next = std::move(*pos);
        *pos = std::move(e);
    }
};

[[noreturn]] void maddr_usage() {
    fprintf(stderr, "Usage: zn maddr [ add | del ] MULTIADDR dev STRING\n"
                    "       zn maddr show [ dev STRING ]\n");
    exit(-1);
}

bool name_selected(const maddr_filter &f, const char *name) {
    // With no device filter every name is selected.
    return !f.have_dev || strcmp(f.dev, name) == 0;
}

// Hexadecimal text two digits per byte; false for an odd count, a pair that is no
// hexadecimal number or more bytes than fit.
bool parse_hex_bytes(const char *text, net_prefix *addr) {
    size_t len = strlen(text);
    // An empty string passes and yields a zero-byte address.
    if (len % 2 || len / 2 > sizeof(addr->data))
        return false;
    auto *bytes = (unsigned char *)addr->data;
    for (size_t i = 0; i < len; i += 2) {
        unsigned v;
        char pair[3] = {text[i], text[i + 1], '\0'};
        char *end;
        v = (unsigned)strtoul(pair, &end, 16);
        // isxdigit is checked as well because strtoul also accepts a leading space or sign, e.g. "
        // f" or "+f", which would otherwise pass as one byte.
        if (*end || !isxdigit((unsigned char)pair[0]) || !isxdigit((unsigned char)pair[1]))
            return false;
        bytes[i / 2] = (unsigned char)v;
    }
    // For "01005e" this gives byte_len 3 and bit_len 24.
    addr->byte_len = (uint16_t)(len / 2);
    addr->bit_len = (int16_t)(8 * addr->byte_len);
    return true;
}

// Copies a name read from a file; false (skip the line) when it does not fit.
bool copy_name(char (&dst)[IFNAMSIZ], const char *src) {
    // A name of IFNAMSIZ characters or more leaves no room for the terminating null.
    if (strlen(src) >= IFNAMSIZ)
        return false;
    strcpy(dst, src);
    return true;
}

FILE *open_proc(const char *path) {
    return fopen(path, "r");
}

void read_dev_mcast(const maddr_filter &f, mcast_list &list) {
    FILE *fp = open_proc("/proc/net/dev_mcast");
    if (!fp)
        return;
    char line[256];
    while (fgets(line, sizeof(line), fp)) {
        // Every field is read into a buffer as large as the line, so none overruns.
        char name[256], hex[256];
        int index, users, st;
        // Expects index, name, user count, static flag and hex address; any line with fewer fields
        // is skipped.
        if (sscanf(line, "%d%255s%d%d%255s", &index, name, &users, &st, hex) != 5)
            continue;
        if (!name_selected(f, name))
            continue;
        auto e = std::make_unique<mcast_entry>();
        if (!copy_name(e->name, name) || !parse_hex_bytes(hex, &e->addr))
            continue;
        e->addr.family = AF_PACKET;
        e->index = index;
        e->users = users;
        // A nonzero static field marks the entry with the "static" feature.
        e->features = st ? "static" : nullptr;
        list.insert(std::move(e));
    }
    fclose(fp);
}

void read_igmp(const maddr_filter &f, mcast_list &list) {
    FILE *fp = open_proc("/proc/net/igmp");
    if (!fp)
        return;
    char line[256];
    // The first line is column titles; an empty file lists nothing.
    if (!fgets(line, sizeof(line), fp)) { // the header
        fclose(fp);
        return;
    }
    char cur_name[IFNAMSIZ] = "";
    int cur_index = 0;
    bool have_dev = false;
    while (fgets(line, sizeof(line), fp)) {
        // Lines not starting with a tab name a device; tab-led lines that follow are that device's
        // groups.
        if (line[0] != '\t') {
            char name[256];
            if (sscanf(line, "%d%255s", &cur_index, name) != 2) {
                // A device line that cannot be read turns off its group lines, so they are not
                // filed under the previous device.
                have_dev = false;
                continue;
            }
            size_t len = strlen(name);
            // The device name is printed with a trailing colon, removed here so it matches the
            // "dev" filter.
            if (len && name[len - 1] == ':')
                name[len - 1] = '\0';
            have_dev = copy_name(cur_name, name);
            continue;
        }
        if (!have_dev || !name_selected(f, cur_name))
            continue;
        unsigned group;
        int users;
        if (sscanf(line, "%08x%d", &group, &users) != 2)
            continue;
        auto e = std::make_unique<mcast_entry>();
        // The four bytes of the parsed hex value are copied in host memory order.
        memcpy(e->addr.data, &group, 4);
        e->addr.family = AF_INET;
        e->addr.byte_len = 4;
        e->addr.bit_len = 32;
        e->index = cur_index;
        e->users = users;
        strcpy(e->name, cur_name);
        list.insert(std::move(e));
    }
    fclose(fp);
}

void read_igmp6(const maddr_filter &f, mcast_list &list) {
    FILE *fp = open_proc("/proc/net/igmp6");
    if (!fp)
        return;
    char line[256];
    while (fgets(line, sizeof(line), fp)) {
        char name[256], hex[256];
        int index, users;
        if (sscanf(line, "%d%255s%255s%d", &index, name, hex, &users) != 4)
            continue;
        if (!name_selected(f, name))
            continue;
        auto e = std::make_unique<mcast_entry>();
        // Only 16-byte addresses are kept, so a line with any other hex length is dropped.
        if (!copy_name(e->name, name) || !parse_hex_bytes(hex, &e->addr) || e->addr.byte_len != 16)
            continue;
        e->addr.family = AF_INET6;
        e->index = index;
        e->users = users;
        list.insert(std::move(e));
    }
    fclose(fp);
}

// Null for an unknown family makes print_mlist write the number instead in JSON.
const char *family_word(int family) {
    switch (family) {
    case AF_INET:
        return "inet";
    case AF_INET6:
        return "inet6";
    case AF_PACKET:
        return "link";
    default:
        return nullptr;
    }
}

void print_mlist(const mcast_list &list) {
    int last_index = -1;
    char buf[256];
    for (const mcast_entry *e = list.head.get(); e; e = e->next.get()) {
        open_json_object(nullptr);
        // In one-line mode every entry repeats its index and name; otherwise they are printed only
        // when the index changes, which prints each interface once because the list is sorted by
        // index.
        if (oneline) {
            print_int(OUT_TEXT, nullptr, "%d:\t", e->index);
            print_string(OUT_TEXT, nullptr, "%s", e->name);
            print_string(OUT_TEXT, nullptr, "%s", _SL_);
        } else if (e->index != last_index) {
            print_int(OUT_TEXT, nullptr, "%d:\t", e->index);
            print_string(OUT_TEXT, nullptr, "%s\n", e->name);
        }
        last_index = e->index;
        print_int(OUT_JSON, "ifindex", nullptr, e->index);
        print_string(OUT_JSON, "ifname", nullptr, e->name);
        print_string(OUT_TEXT, nullptr, "%s", "\t");
        const char *family = family_word(e->addr.family);
        if (family)
            print_string(OUT_JSON, "family", nullptr, family);
        else
            print_int(OUT_JSON, "family", nullptr, e->addr.family);
        switch (e->addr.family) {
        case AF_INET:
        case AF_INET6:
            print_string(OUT_TEXT, nullptr, "%s", e->addr.family == AF_INET ? "inet  " : "inet6 ");
            print_string(
                OUT_ANY, "address", "%s",
                format_host_r(e->addr.family, e->addr.byte_len, e->addr.data, buf, sizeof(buf)));
            break;
        case AF_PACKET:
            print_string(
                OUT_ANY, "address", "link  %s",
                ll_addr_n2a((const unsigned char *)e->addr.data, e->addr.byte_len, 0, buf, 64));
            break;
        default:
            print_int(OUT_TEXT, nullptr, "family %d ", e->addr.family);
            print_string(
                OUT_ANY, "address", "%s",
                format_host_r(e->addr.family, e->addr.byte_len, e->addr.data, buf, sizeof(buf)));
        }
        // A user count of 1 is left out of the output.
        if (e->users != 1)
            print_int(OUT_ANY, "users", " users %d", e->users);
        if (e->features) {
            print_string(OUT_TEXT, nullptr, " %s", e->features);
            print_bool(OUT_JSON, e->features, nullptr, true);
        }
        print_string(OUT_TEXT, nullptr, "%s", "\n");
        close_json_object();
    }
}

int multiaddr_list(int argc, char **argv) {
    maddr_filter f{};
    while (argc > 0) {
        // A word other than "dev" or "help" is itself taken as the device name, so "show eth0"
        // works like "show dev eth0".
        if (strcmp(*argv, "dev") == 0)
            take_next_arg(argc, argv);
        else if (matches(*argv, "help") == 0)
            maddr_usage();
        if (f.have_dev)
            duparg2("dev", *argv);
        if (get_ifname(f.dev, *argv))
            invarg("\"dev\" not a valid ifname", *argv);
        f.have_dev = true;
        argc--;
        argv++;
    }
    if (!f.family)
        f.family = preferred_family;

    mcast_list list;
    // Read order is link, IPv4, IPv6; since insert keeps reading order within one index, each
    // interface lists its entries in that order.
    if (!f.family || f.family == AF_PACKET)
        read_dev_mcast(f, list);
    if (!f.family || f.family == AF_INET)
        read_igmp(f, list);
    if (!f.family || f.family == AF_INET6)
        read_igmp6(f, list);
    new_json_obj(json);
    print_mlist(list);
    delete_json_obj();
    return 0;
}

int multiaddr_modify(int cmd, int argc, char **argv) {
    ifreq ifr{};
    bool have_dev = false, have_addr = false;
    while (argc > 0) {
        if (strcmp(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            if (have_dev)
                duparg("dev", *argv);
            if (get_ifname(ifr.ifr_name, *argv))
                invarg("\"dev\" not a valid ifname", *argv);
            have_dev = true;
        } else {
            // Any word that is not "dev" is the multicast address, optionally preceded by
            // "address".
            if (matches(*argv, "address") == 0)
                take_next_arg(argc, argv);
            if (matches(*argv, "help") == 0)
                maddr_usage();
            if (have_addr)
                duparg("address", *argv);
            // The address is written straight into the hardware-address bytes that SIOCADDMULTI
            // and SIOCDELMULTI read.
            if (ll_addr_a2n(ifr.ifr_hwaddr.sa_data, sizeof(ifr.ifr_hwaddr.sa_data), *argv) < 0) {
                fprintf(stderr, "Error: \"%s\" is not a legal ll address.\n", *argv);
                return -1;
            }
            have_addr = true;
        }
        argc--;
        argv++;
    }
    if (!have_dev) {
        fprintf(stderr, "Not enough information: \"dev\" is required.\n");
        return 1; // status 255, as the usage errors
    }
    // The socket serves only as a handle for the ioctl and is closed right after it.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("Cannot create socket");
        return -1;
    }
    // The rtnetlink message type chosen by do_multiaddr only picks which ioctl is issued.
    int ret = ioctl(fd, cmd == RTM_NEWADDR ? SIOCADDMULTI : SIOCDELMULTI, &ifr);
    if (ret < 0)
        perror("ioctl");
    close(fd);
    return ret < 0 ? -1 : 0;
}

} // namespace

int do_multiaddr(int argc, char **argv) {
    // With no words the command lists every membership.
    if (argc < 1)
        return multiaddr_list(0, nullptr);
    if (matches(*argv, "add") == 0)
        return multiaddr_modify(RTM_NEWADDR, argc - 1, argv + 1);
    if (matches(*argv, "delete") == 0)
        return multiaddr_modify(RTM_DELADDR, argc - 1, argv + 1);
    if (matches(*argv, "list") == 0 || matches(*argv, "show") == 0 || matches(*argv, "lst") == 0)
        return multiaddr_list(argc - 1, argv + 1);
    if (matches(*argv, "help") == 0)
        maddr_usage();
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn maddr help\".\n", *argv);
    exit(-1);
}
