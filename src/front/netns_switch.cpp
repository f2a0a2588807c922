#include "front/front.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Formats "dir/name" into buf; false when it does not fit, so a long name can never
// be cut down to the path of another file.
bool join_path(char (&buf)[PATH_MAX], const char *dir, const char *name) {
    int n = snprintf(buf, sizeof(buf), "%s/%s", dir, name);
    return n >= 0 && (size_t)n < sizeof(buf);
}

struct fd_owner {
    int fd;
    ~fd_owner() {
        if (fd >= 0)
            close(fd);
    }
};

struct dir_owner {
    DIR *dir;
    ~dir_owner() {
        if (dir)
            closedir(dir);
    }
};

// Shows this namespace's own files (resolv.conf and friends) over those in /etc.
void bind_etc(const char *name) {
    char etc_netns_path[PATH_MAX];
    if (!join_path(etc_netns_path, NETNS_ETC_DIR, name))
        return; // no such directory can exist
    dir_owner d{opendir(etc_netns_path)};
    if (!d.dir)
        return;
    while (dirent *entry = readdir(d.dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        char src[PATH_MAX], dst[PATH_MAX];
        bool src_ok = join_path(src, etc_netns_path, entry->d_name);
        bool dst_ok = join_path(dst, "/etc", entry->d_name);
        if (!src_ok || !dst_ok) {
            fprintf(stderr, "Bind %s/%s -> /etc/%s failed: %s\n", etc_netns_path, entry->d_name,
                    entry->d_name, strerror(ENAMETOOLONG));
            continue;
        }
        if (mount(src, dst, "none", MS_BIND, nullptr) < 0)
            fprintf(stderr, "Bind %s -> %s failed: %s\n", src, dst, strerror(errno));
    }
}

} // namespace

bool netns_name_is_valid(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

int netns_switch(const char *name) {
    if (!netns_name_is_valid(name)) {
        fprintf(stderr, "Invalid netns name \"%s\"\n", name);
        return -1;
    }

    char net_path[PATH_MAX];
    if (!join_path(net_path, NETNS_RUN_DIR, name)) {
        fprintf(stderr, "Cannot open network namespace \"%s\": %s\n", name, strerror(ENAMETOOLONG));
        return -1;
    }
    {
        fd_owner netns{open(net_path, O_RDONLY | O_CLOEXEC)};
        if (netns.fd < 0) {
            fprintf(stderr, "Cannot open network namespace \"%s\": %s\n", name, strerror(errno));
            return -1;
        }
        if (setns(netns.fd, CLONE_NEWNET) < 0) {
            fprintf(stderr, "setting the network namespace \"%s\" failed: %s\n", name,
                    strerror(errno));
            return -1;
        }
    }

    // A private mount namespace, so that the sysfs of the new network namespace does
    // not replace the one the rest of the system sees.
    if (unshare(CLONE_NEWNS) < 0) {
        fprintf(stderr, "unshare failed: %s\n", strerror(errno));
        return -1;
    }
    // Keep receiving mounts from the parent, but send none back.
    if (mount("", "/", "none", MS_REC | MS_SLAVE, nullptr) < 0) {
        fprintf(stderr, "\"mount --make-rslave /\" failed: %s\n", strerror(errno));
        return -1;
    }
    // /sys shows the network devices of whoever mounted it: mount it afresh.
    if (umount2("/sys", MNT_DETACH) < 0) {
        fprintf(stderr, "umount of /sys failed: %s\n", strerror(errno));
        return -1;
    }
    if (mount(name, "/sys", "sysfs", 0, nullptr) < 0) {
        fprintf(stderr, "mount of /sys failed: %s\n", strerror(errno));
        return -1;
    }

    bind_etc(name);
    return 0;
}

int netns_get_fd(const char *name) {
    // A name with a "/" is a path that the caller chose to open; a bare name must stay
    // inside the namespace directory.
    if (strchr(name, '/'))
        return open(name, O_RDONLY);
    if (!netns_name_is_valid(name)) {
        errno = EINVAL;
        return -1;
    }
    char path[PATH_MAX];
    if (!join_path(path, NETNS_RUN_DIR, name)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return open(path, O_RDONLY);
}
