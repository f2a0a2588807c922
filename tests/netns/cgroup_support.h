// A cgroup version 2 hierarchy of the test's own: a fresh cgroup below the machine's
// root, bind-mounted on a tmpfs over /run as the only cgroup2 mount of the test's
// mount namespace, and removed with everything made below it when the test ends.
#pragma once

#include <string>

class private_cgroup2 {
public:
    private_cgroup2() = default;
    ~private_cgroup2();
    private_cgroup2(const private_cgroup2 &) = delete;
    private_cgroup2 &operator=(const private_cgroup2 &) = delete;

    // Call in a test's private mount namespace. Empty, or why it could not be made.
    std::string setup();
    // Where the hierarchy is mounted for the test (the tool finds it in /proc/mounts).
    static constexpr const char *mount_point = "/run/cgroup2";

private:
    int host_root_ = -1; // the machine's cgroup2 root, held after its mount is gone
    std::string name_;   // the test's cgroup below that root
};
