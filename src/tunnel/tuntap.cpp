// The object "tuntap": creates and deletes persistent TUN/TAP devices through the TUN
// driver and lists them from sysfs with the processes that hold them open.
#include "tunnel/tuntap.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <linux/ethtool.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
#include <map>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "front/front.h"
#include "front/utils.h"
#include "output/json_print.h"

namespace {

// Opened for add and delete. find_holders also compares descriptor link targets against this exact
// path.
constexpr const char *TUNDEV = "/dev/net/tun";
// Flags the listing names; other bits show as unknown. The kernel reports IFF_PERSIST in
// "tun_flags" too; it is named rather than shown as unknown on every persistent device.
constexpr long TUN_KNOWN_FLAGS =
    IFF_TUN | IFF_TAP | IFF_NO_PI | IFF_ONE_QUEUE | IFF_VNET_HDR | IFF_PERSIST;

// Closes the held descriptor on scope exit; copying is deleted so that it is closed only once.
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

// Deleter that lets std::unique_ptr close a directory stream.
struct dir_closer {
    void operator()(DIR *d) const { closedir(d); }
};
// Deleter for file_ptr; fclose runs when the pointer is destroyed.
struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Prints the usage and exits with -1, so it never returns to the caller.
[[noreturn]] void tunnel_usage() {
    fprintf(stderr, "Usage: zn tuntap { add | del | show | list | lst | help } [ dev PHYS_DEV ]\n"
                    "          [ mode { tun | tap } ] [ user USER ] [ group GROUP ]\n"
                    "          [ one_queue ] [ pi ] [ vnet_hdr ] [ multi_queue ] [ name NAME ]\n"
                    "\n"
                    "Where: USER  := { STRING | NUMBER }\n"
                    "       GROUP := { STRING | NUMBER }\n");
    exit(-1);
}

// A user or group id written as digits only, within the id range; -1 otherwise.
long numeric_id(const char *word) {
    // An empty word, or one longer than 10 characters, cannot be an id in range. It returns -1, so
    // the caller looks it up as a name instead.
    if (*word == '\0' || strlen(word) > 10)
        return -1;
    for (const char *p = word; *p; p++)
        if (!isdigit((unsigned char)*p))
            return -1;
    // errno catches overflow where long is 32 bits. For example, "1000" gives 1000, while
    // "4294967295" gives -1 and is then looked up as a name.
    errno = 0;
    long v = strtol(word, nullptr, 10);
    // (uid_t)-1 is the kernel's "no owner", never a real id.
    if (errno || v < 0 || v >= 0xffffffffL)
        return -1;
    return v;
}

// Prints the failure with perror and returns -1, so callers can return its result directly.
int tun_ioctl_failed(const char *what) {
    perror(what);
    return -1;
}

int do_add(int argc, char **argv) {
    ifreq ifr{};
    long uid = -1, gid = -1;
    if (tuntap_parse_args(argc, argv, &ifr, &uid, &gid) < 0)
        return -1;
    // With IFF_TUN_EXCL, TUNSETIFF fails for a name that is already in use instead of attaching to
    // that device.
    ifr.ifr_flags |= IFF_TUN_EXCL;

    fd_owner fd(open(TUNDEV, O_RDWR));
    if (fd.fd < 0) {
        perror("open");
        return -1;
    }
    // Owner and group are set only after TUNSETIFF has attached the descriptor to the device. A
    // value of -1 means the word was not given and the ioctl is skipped.
    if (ioctl(fd.fd, TUNSETIFF, &ifr) < 0)
        return tun_ioctl_failed("ioctl(TUNSETIFF)");
    if (uid != -1 && ioctl(fd.fd, TUNSETOWNER, (unsigned long)uid) < 0)
        return tun_ioctl_failed("ioctl(TUNSETOWNER)");
    if (gid != -1 && ioctl(fd.fd, TUNSETGROUP, (unsigned long)gid) < 0)
        return tun_ioctl_failed("ioctl(TUNSETGROUP)");
    // Persistence is set last, so the device outlives this descriptor when it closes on return. If
    // an earlier step fails, the device is not made persistent.
    if (ioctl(fd.fd, TUNSETPERSIST, 1UL) < 0)
        return tun_ioctl_failed("ioctl(TUNSETPERSIST)");
    return 0;
}

// Whether dev exists in this namespace (1), is missing (0), and whether the TUN driver
// runs it (*is_tun), asked through the device's driver information so that a device of
// another kind is never attached to or changed. -1 on other failures (printed).
int probe_device(const char *dev, bool *is_tun) {
    // The AF_INET socket only serves as a handle for the interface ioctls.
    fd_owner s(socket(AF_INET, SOCK_DGRAM, 0));
    if (s.fd < 0) {
        perror("socket");
        return -1;
    }
    ifreq ifr{};
    memcpy(ifr.ifr_name, dev, strnlen(dev, IFNAMSIZ - 1));
    if (ioctl(s.fd, SIOCGIFINDEX, &ifr) < 0)
        return errno == ENODEV ? 0 : tun_ioctl_failed("ioctl(SIOCGIFINDEX)");
    // *is_tun is false when the driver query fails or the driver name is not "tun". The comparison
    // is bounded by the size of the driver field.
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    ifr.ifr_data = (char *)&info;
    *is_tun = ioctl(s.fd, SIOCETHTOOL, &ifr) == 0 &&
              strncmp(info.driver, "tun", sizeof(info.driver)) == 0;
    return 1;
}

int do_del(int argc, char **argv) {
    ifreq ifr{};
    // Passing null for uid and gid switches off the user and group options. A mode is still
    // required, because tuntap_parse_args insists on one.
    if (tuntap_parse_args(argc, argv, &ifr, nullptr, nullptr) < 0)
        return -1;
    // Attaching by an unknown name would create a device only to delete it again, and
    // one of another kind must not be touched: check before opening the driver.
    if (ifr.ifr_name[0] == '\0') {
        fprintf(stderr, "Device name is required\n");
        return -1;
    }
    bool is_tun = false;
    int found = probe_device(ifr.ifr_name, &is_tun);
    if (found < 0)
        return -1;
    if (found == 0) {
        fprintf(stderr, "Cannot find device \"%s\"\n", ifr.ifr_name);
        return -1;
    }
    if (!is_tun) {
        fprintf(stderr, "Device \"%s\" is not a TUN/TAP device\n", ifr.ifr_name);
        return -1;
    }

    fd_owner fd(open(TUNDEV, O_RDWR));
    if (fd.fd < 0) {
        perror("open");
        return -1;
    }
    // Without IFF_TUN_EXCL, this attaches to the existing device. Clearing persistence lets the
    // device go away when this descriptor closes on return.
    if (ioctl(fd.fd, TUNSETIFF, &ifr) < 0)
        return tun_ioctl_failed("ioctl(TUNSETIFF)");
    if (ioctl(fd.fd, TUNSETPERSIST, 0UL) < 0)
        return tun_ioctl_failed("ioctl(TUNSETPERSIST)");
    return 0;
}

// The first word of /proc/PID/comm, or "" when it cannot be read.
std::string read_comm(int pid) {
    // Returns the text up to the first space, tab or newline. An empty result is later shown as
    // "<NULL>".
    std::string path = "/proc/" + std::to_string(pid) + "/comm";
    file_ptr f(fopen(path.c_str(), "r"));
    if (!f) {
        perror("fopen");
        return {};
    }
    char buf[64];
    if (!fgets(buf, sizeof(buf), f.get())) {
        perror("fscanf");
        return {};
    }
    size_t n = strcspn(buf, " \t\n");
    return std::string(buf, n);
}

// The TUN device that descriptor fd of process pid is attached to, into dev; false when
// it is attached to none or cannot be read.
bool fd_device(int pid, int fd, char dev[IFNAMSIZ]) {
    // The first "iff" line decides the result. ENOENT and EACCES stay silent because the process
    // may have ended or may not be inspectable.
    std::string path = "/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd);
    file_ptr f(fopen(path.c_str(), "r"));
    if (!f) {
        if (errno != ENOENT && errno != EACCES)
            perror("fopen");
        return false;
    }
    char *line = nullptr;
    size_t cap = 0;
    bool found = false;
    while (!found && getline(&line, &cap, f.get()) >= 0)
        found = tuntap_fdinfo_iff(line, dev);
    free(line);
    return found;
}

// has_comm is false when the process name could not be read. tuntap_print then receives a null
// name for that entry.
struct holder_entry {
    int pid;
    std::string comm;
    bool has_comm;
};

// Every process other than this one holding a TUN device open, by device name: one
// pass over the descriptors of all processes, however many devices are listed.
std::map<std::string, std::vector<holder_entry>> find_holders() {
    std::map<std::string, std::vector<holder_entry>> out;
    glob_t g{};
    // Any nonzero result, including no match at all, gives an empty map. g is freed on both paths.
    if (glob("/proc/[0-9]*/fd/[0-9]*", GLOB_NOSORT, nullptr, &g) != 0) {
        globfree(&g);
        return out;
    }
    const int self = getpid();
    for (size_t i = 0; i < g.gl_pathc; i++) {
        const char *path = g.gl_pathv[i];
        int pid, fd, end = 0;
        // sscanf does not count %n, so the test is against 2. The end check rejects paths with
        // anything after the descriptor number.
        if (sscanf(path, "/proc/%d/fd/%d%n", &pid, &fd, &end) != 2 || path[end] != '\0')
            continue;
        // This process's own descriptors are left out of the listing.
        if (pid == self)
            continue;
        char target[64];
        // readlink does not terminate the buffer, so one byte is reserved for the terminator. A
        // longer target is cut short, but it still differs from TUNDEV.
        ssize_t n = readlink(path, target, sizeof(target) - 1);
        if (n < 0) {
            // A process that ended or closed the descriptor since the scan, or one whose
            // descriptors this process may not inspect, holds nothing it can report.
            if (errno != ENOENT && errno != EACCES)
                perror("readlink");
            continue;
        }
        target[n] = '\0';
        if (strcmp(target, TUNDEV) != 0)
            continue;
        char dev[IFNAMSIZ];
        if (!fd_device(pid, fd, dev))
            continue;
        std::string comm = read_comm(pid);
        // The first holder of a device creates its vector.
        out[dev].push_back({pid, comm, !comm.empty()});
    }
    globfree(&g);
    return out;
}

int do_show() {
    std::unique_ptr<DIR, dir_closer> d(opendir("/sys/class/net"));
    if (!d) {
        perror("opendir");
        return -1;
    }
    std::map<std::string, std::vector<holder_entry>> held;
    // The holders of all devices are found in one scan, and only when details are asked for.
    if (show_details)
        held = find_holders();
    // Opens the JSON output around every device's record, and delete_json_obj closes it after the
    // loop.
    new_json_obj(json);
    while (dirent *e = readdir(d.get())) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (strnlen(e->d_name, IFNAMSIZ) >= IFNAMSIZ)
            continue;
        long flags, owner = -1, group = -1;
        // A device without tun_flags is not a TUN/TAP device and is skipped silently, because
        // tuntap_read_prop stays quiet on ENOENT for that property.
        if (tuntap_read_prop(e->d_name, "tun_flags", &flags) < 0)
            continue;
        // A missing or unreadable owner or group becomes -1, so it is left out of the record.
        if (tuntap_read_prop(e->d_name, "owner", &owner) < 0)
            owner = -1;
        if (tuntap_read_prop(e->d_name, "group", &group) < 0)
            group = -1;
        std::vector<tuntap_holder> holders;
        // The holders point into the strings stored in held, which stays unchanged until the loop
        // ends.
        if (auto it = held.find(e->d_name); it != held.end())
            for (auto &h : it->second)
                holders.push_back({h.pid, h.has_comm ? h.comm.c_str() : nullptr});
        tuntap_print(e->d_name, flags, owner, group, holders.data(), (int)holders.size(),
                     show_details);
    }
    delete_json_obj();
    return 0;
}

} // namespace

int tuntap_parse_args(int argc, char **argv, ifreq *ifr, long *uid, long *gid) {
    int count = 0;
    // ifr starts zeroed with IFF_NO_PI set; the "pi" word clears that flag.
    memset(ifr, 0, sizeof(*ifr));
    ifr->ifr_flags |= IFF_NO_PI;

    while (argc > 0) {
        if (matches(*argv, "mode") == 0) {
            take_next_arg(argc, argv);
            if (matches(*argv, "tun") == 0) {
                // Any earlier mode is refused, even the same mode given twice, because either bit
                // already sets TUN_TYPE_MASK.
                if (ifr->ifr_flags & TUN_TYPE_MASK) {
                    fprintf(stderr, "You managed to ask for more than one tunnel mode.\n");
                    exit(-1);
                }
                ifr->ifr_flags |= IFF_TUN;
            } else if (matches(*argv, "tap") == 0) {
                if (ifr->ifr_flags & TUN_TYPE_MASK) {
                    fprintf(stderr, "You managed to ask for more than one tunnel mode.\n");
                    exit(-1);
                }
                ifr->ifr_flags |= IFF_TAP;
            } else {
                fprintf(stderr, "Unknown tunnel mode \"%s\"\n", *argv);
                exit(-1);
            }
        } else if (uid && matches(*argv, "user") == 0) {
            take_next_arg(argc, argv);
            // A numeric id is tried first, then the user database; an unknown user ends the
            // process.
            long id = numeric_id(*argv);
            if (id < 0) {
                const passwd *pw = getpwnam(*argv);
                if (!pw) {
                    fprintf(stderr, "invalid user \"%s\"\n", *argv);
                    exit(-1);
                }
                id = pw->pw_uid;
            }
            *uid = id;
        } else if (gid && matches(*argv, "group") == 0) {
            take_next_arg(argc, argv);
            // Same as for user: a numeric id first, then the group database, and an unknown group
            // ends the process.
            long id = numeric_id(*argv);
            if (id < 0) {
                const group *gr = getgrnam(*argv);
                if (!gr) {
                    fprintf(stderr, "invalid group \"%s\"\n", *argv);
                    exit(-1);
                }
                id = gr->gr_gid;
            }
            *gid = id;
        } else if (matches(*argv, "pi") == 0) {
            ifr->ifr_flags &= ~IFF_NO_PI;
        } else if (matches(*argv, "one_queue") == 0) {
            ifr->ifr_flags |= IFF_ONE_QUEUE;
        } else if (matches(*argv, "vnet_hdr") == 0) {
            ifr->ifr_flags |= IFF_VNET_HDR;
        } else if (matches(*argv, "multi_queue") == 0) {
            ifr->ifr_flags |= IFF_MULTI_QUEUE;
        } else if (matches(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            if (get_ifname(ifr->ifr_name, *argv))
                invarg("\"dev\" not a valid ifname", *argv);
        } else {
            // Any other word is taken as the device name, and "name" consumes the word after it.
            // "help" prints the usage and exits.
            if (matches(*argv, "name") == 0) {
                take_next_arg(argc, argv);
            } else if (matches(*argv, "help") == 0) {
                tunnel_usage();
            }
            // A second name word is reported by duparg2.
            if (count)
                duparg2("name", *argv);
            if (get_ifname(ifr->ifr_name, *argv))
                invarg("\"name\" not a valid ifname", *argv);
            count++;
        }
        argc--;
        argv++;
    }

    // A missing mode returns -1 instead of exiting.
    if (!(ifr->ifr_flags & TUN_TYPE_MASK)) {
        fprintf(stderr, "You failed to specify a tunnel mode\n");
        return -1;
    }
    return 0;
}

// Reads one sysfs property of dev. The read is limited to 79 bytes and must hold a single number
// followed directly by a newline. strtol uses base 0, so "0x1002\n" gives 4098 and "1000\n" gives
// 1000.
int tuntap_read_prop(const char *dev, const char *prop, long *value) {
    std::string path = std::string("/sys/class/net/") + dev + "/" + prop;
    fd_owner fd(open(path.c_str(), O_RDONLY));
    if (fd.fd < 0) {
        // Only a missing tun_flags stays silent, because that just marks a device of another kind.
        if (strcmp(prop, "tun_flags") != 0 || errno != ENOENT)
            fprintf(stderr, "open %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    char buf[80];
    ssize_t n = read(fd.fd, buf, sizeof(buf) - 1);
    if (n < 0) {
        fprintf(stderr, "read %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    buf[n] = '\0';
    char *end;
    errno = 0;
    long v = strtol(buf, &end, 0);
    if (end == buf || *end != '\n' || errno) {
        fprintf(stderr, "Failed to parse %s\n", path.c_str());
        return -1;
    }
    *value = v;
    return 0;
}

bool tuntap_fdinfo_iff(const char *line, char dev[IFNAMSIZ]) {
    const char *colon = strchr(line, ':');
    // The line must start with exactly "iff:". A key that merely begins with "iff" but is longer
    // is rejected.
    if (!colon || colon - line != 3 || strncmp(line, "iff", 3) != 0)
        return false;
    const char *v = colon + 1;
    while (*v == ' ' || *v == '\t')
        v++;
    size_t n = strcspn(v, " \t\n");
    const char *rest = v + n + strspn(v + n, " \t");
    // The value must be non-empty, fit in IFNAMSIZ - 1 bytes and be followed only by spaces, tabs
    // or a newline. For example, "iff:\ttun0\n" gives "tun0".
    if (n == 0 || n >= IFNAMSIZ || (*rest != '\n' && *rest != '\0'))
        return false;
    memcpy(dev, v, n);
    dev[n] = '\0';
    return true;
}

void tuntap_print(const char *name, long flags, long owner, long group,
                  const tuntap_holder *holders, int n_holders, bool details) {
    open_json_object(nullptr);
    print_string(OUT_ANY, "ifname", "%s:", name);
    // When both mode bits are set, JSON shows the mode as "tun", while text shows "tun tap".
    if (flags & IFF_TUN)
        print_string(OUT_ANY, "mode", " %s", "tun");
    else if (flags & IFF_TAP)
        print_string(OUT_ANY, "mode", " %s", "tap");
    if ((flags & (IFF_TUN | IFF_TAP)) == (IFF_TUN | IFF_TAP))
        print_string(OUT_TEXT, nullptr, " %s", "tap");

    // The flag words go into a "flags" array in JSON and are appended to the same line in text.
    // "pi" appears when IFF_NO_PI is clear.
    open_json_array(OUT_JSON, "flags");
    if (!(flags & IFF_NO_PI))
        print_string(OUT_ANY, nullptr, " %s", "pi");
    if (flags & IFF_ONE_QUEUE)
        print_string(OUT_ANY, nullptr, " %s", "one_queue");
    if (flags & IFF_VNET_HDR)
        print_string(OUT_ANY, nullptr, " %s", "vnet_hdr");
    if (flags & IFF_PERSIST)
        print_string(OUT_ANY, nullptr, " %s", "persist");
    // multi_queue is named only in JSON. In text it is reported among the unknown flags, because
    // TUN_KNOWN_FLAGS leaves it out.
    if (flags & IFF_MULTI_QUEUE)
        print_string(OUT_JSON, nullptr, nullptr, "multi_queue");
    close_json_array(OUT_JSON, nullptr);
    // The leftover bits are printed in hex. For example, IFF_MULTI_QUEUE alone shows as "
    // UNKNOWN_FLAGS:100".
    if (flags & ~TUN_KNOWN_FLAGS) {
        char unknown[32];
        snprintf(unknown, sizeof(unknown), "%lx", flags & ~TUN_KNOWN_FLAGS);
        print_string(OUT_TEXT, nullptr, " UNKNOWN_FLAGS:%s", unknown);
    }
    if (flags & ~(TUN_KNOWN_FLAGS | IFF_MULTI_QUEUE))
        print_hex(OUT_JSON, "unknown_flags", nullptr,
                  (uint32_t)(flags & ~(TUN_KNOWN_FLAGS | IFF_MULTI_QUEUE)));
    // Negative values, such as the -1 given for a missing property, are not printed.
    if (owner >= 0)
        print_lluint(OUT_ANY, "user", " user %llu", (unsigned long long)owner);
    if (group >= 0)
        print_lluint(OUT_ANY, "group", " group %llu", (unsigned long long)group);
    // The text record ends here, and the details follow on their own line.
    print_string(OUT_TEXT, nullptr, "%s", "\n");

    if (details) {
        print_string(OUT_TEXT, nullptr, "%s", "\tAttached to processes:");
        open_json_array(OUT_JSON, "processes");
        for (int i = 0; i < n_holders; i++) {
            open_json_object(nullptr);
            // A holder without a process name prints "<NULL>".
            print_string(OUT_ANY, "name", " %s", holders[i].comm ? holders[i].comm : "<NULL>");
            print_int(OUT_ANY, "pid", "(%d)", holders[i].pid);
            close_json_object();
        }
        close_json_array(OUT_JSON, nullptr);
        print_string(OUT_TEXT, nullptr, "%s", "\n");
    }
    close_json_object();
}

int do_zntuntap(int argc, char **argv) {
    // With no arguments, the command shows the devices.
    if (argc < 1)
        return do_show();
    if (matches(*argv, "add") == 0)
        return do_add(argc - 1, argv + 1);
    if (matches(*argv, "delete") == 0)
        return do_del(argc - 1, argv + 1);
    if (matches(*argv, "show") == 0 || matches(*argv, "lst") == 0 || matches(*argv, "list") == 0)
        return do_show();
    if (matches(*argv, "help") == 0)
        tunnel_usage();
    // An unknown command ends the process with -1.
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn tuntap help\".\n", *argv);
    exit(-1);
}
