#include "cgroup_support.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<int> counter{0};

// Removes every cgroup below parent/name, deepest first, then the cgroup itself. Only
// directories can (and need to) be removed; the kernel drops their control files.
void remove_cgroup_tree(int parent, const char *name) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR *d = fdopendir(fd)) {
            while (dirent *e = readdir(d)) {
                if (e->d_type != DT_DIR || strcmp(e->d_name, ".") == 0 ||
                    strcmp(e->d_name, "..") == 0)
                    continue;
                remove_cgroup_tree(::dirfd(d), e->d_name);
            }
            closedir(d);
        } else {
            close(fd);
        }
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

} // namespace

std::string private_cgroup2::setup() {
    // Outside /sys, which a command run in a named namespace mounts afresh; and any
    // cgroup2 the tool might mount itself as a fallback lands in this tmpfs too.
    constexpr const char *host = "/run/cgroup2-host";
    if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
        return std::string("mount tmpfs on /run: ") + strerror(errno);
    mkdir(host, 0755);
    mkdir(mount_point, 0755);
    if (mount("none", host, "cgroup2", 0, nullptr) != 0)
        return std::string("no cgroup2 hierarchy: ") + strerror(errno);
    host_root_ = open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (host_root_ < 0)
        return std::string("open cgroup2 root: ") + strerror(errno);
    name_ = "zn-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    if (mkdirat(host_root_, name_.c_str(), 0755) != 0) {
        std::string why = std::string("mkdir cgroup: ") + strerror(errno);
        name_.clear();
        return why;
    }
    const std::string own = std::string(host) + "/" + name_;
    if (mount(own.c_str(), mount_point, "none", MS_BIND, nullptr) != 0)
        return std::string("bind cgroup: ") + strerror(errno);
    // Only the test's cgroup stays visible as a cgroup2 mount.
    umount2(host, MNT_DETACH);
    return "";
}

private_cgroup2::~private_cgroup2() {
    if (host_root_ < 0)
        return;
    if (!name_.empty())
        remove_cgroup_tree(host_root_, name_.c_str());
    close(host_root_);
}
