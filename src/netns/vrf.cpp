// The "vrf" object: listing VRF devices, running commands in a VRF through a cgroup
// with a socket-creation program, and finding the VRF of processes.
#include "netns/vrf.h"

#include <net/if.h> // before the kernel headers, which defer to it

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/if_link.h>
#include <string_view>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "front/front.h"
#include "front/utils.h"
#include "link/bpf.h"
#include "link/link_list.h"
#include "netlink/attr.h"
#include "netns/netns.h"
#include "netns/vrf_query.h"
#include "output/json_print.h"

namespace {

// Mount point used by find_cgroup2_mount when /proc/mounts lists no cgroup2 hierarchy; it is
// created with make_path and then mounted.
constexpr const char *CGROUP2_FALLBACK = "/var/run/cgroup2";
// Size of the buffers that vrf_identify fills; longer names are cut to 31 characters plus the
// terminator by its snprintf.
constexpr size_t VRF_NAME_SIZE = 32;

// Closes the descriptor when the scope ends, so every early return in vrf_attach_prog releases it;
// a negative fd from a failed open is skipped.
struct fd_owner {
    int fd;
    ~fd_owner() {
        if (fd >= 0)
            close(fd);
    }
};

// Closes the stream at scope end; a null from a failed fopen can be wrapped directly because it is
// skipped.
struct file_owner {
    FILE *f;
    ~file_owner() {
        if (f)
            fclose(f);
    }
};

// Closes the directory stream at scope end, so each level of recurse_dir holds one open stream
// only until it returns.
struct dir_owner {
    DIR *dir;
    ~dir_owner() {
        if (dir)
            closedir(dir);
    }
};

// Exits with status -1, which the process's parent sees as 255.
[[noreturn]] void vrf_usage() {
    fprintf(stderr, "Usage: zn vrf show [NAME] ...\n"
                    "       zn vrf exec [NAME] cmd ...\n"
                    "       zn vrf identify [PID]\n"
                    "       zn vrf pids [NAME]\n");
    exit(-1);
}

// The unified-hierarchy line of /proc/PID/cgroup: what follows "::", without the
// newline; false when the file cannot be read or holds no such line.
bool unified_cgroup_of(int pid, std::string *path, bool *opened) {
    char file[64];
    snprintf(file, sizeof(file), "/proc/%d/cgroup", pid);
    // The "e" mode flag opens the file close-on-exec.
    file_owner fp{fopen(file, "re")};
    *opened = fp.f != nullptr;
    if (!fp.f)
        return false;
    char line[4096];
    while (fgets(line, sizeof(line), fp.f)) {
        // The unified hierarchy line has the form "0::/path"; the first line containing "::/" is
        // taken. Example: "0::/user.slice/vrf/blue\n" gives "/user.slice/vrf/blue".
        const char *p = strstr(line, "::/");
        if (!p)
            continue;
        // Skipping only the two colons keeps the leading slash of the path.
        std::string_view rest(p + 2);
        if (!rest.empty() && rest.back() == '\n')
            rest.remove_suffix(1);
        *path = rest;
        return true;
    }
    return false;
}

// The cgroup the process's VRF cgroups hang below: its unified cgroup without any
// "/vrf" part, empty for the root.
int vrf_get_base_cgroup(std::string *base) {
    bool opened = false;
    std::string path;
    // The boolean result is not needed: only an unreadable file is an error, and a missing line
    // leaves path empty, which is treated like the root.
    unified_cgroup_of(getpid(), &path, &opened);
    if (!opened) {
        fprintf(stderr, "Failed to get base cgroup path: %s\n", strerror(errno));
        return -1;
    }
    // Cuts at the first "/vrf", so "/user.slice/vrf/blue" gives "/user.slice" and "/vrf/blue"
    // gives "".
    const size_t vrf = path.find("/vrf");
    if (vrf != std::string::npos)
        path.resize(vrf);
    // The root becomes empty so that appending it to the mount point in vrf_switch does not
    // produce a double slash.
    if (path == "/")
        path.clear();
    *base = path;
    return 0;
}

// Name of the named namespace the process is in, followed by "-ns"; empty for none.
int vrf_netns_part(std::string *part) {
    char name[NETNS_NAME_MAX + 1];
    if (netns_identify_pid("self", name, sizeof(name))) {
        fprintf(stderr, "Failed to get name of network namespace: %s\n", strerror(errno));
        return -1;
    }
    part->clear();
    // A namespace named "red" gives "red-ns", the directory name matched by recurse_dir and
    // vrf_switch.
    if (name[0]) {
        *part = name;
        *part += "-ns";
    }
    return 0;
}

// "a/b/c" gives "c", a path without a slash is returned whole, and a trailing slash gives an empty
// component.
std::string_view last_component(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Copies the Name line of /proc/PID/status into buf, cut to size. Returns -1 only when the file
// cannot be opened; with no Name line it returns 0 with buf empty.
int get_command_name(const char *pid, char *buf, size_t size) {
    const std::string path = std::string("/proc/") + pid + "/status";
    file_owner fp{fopen(path.c_str(), "re")};
    if (!fp.f)
        return -1;
    buf[0] = '\0';
    char line[128];
    while (fgets(line, sizeof(line), fp.f)) {
        char *p = strstr(line, "Name:");
        if (!p)
            continue;
        // Skips the five characters of "Name:".
        p += 5;
        while (*p == ' ' || *p == '\t')
            ++p;
        p[strcspn(p, "\n")] = '\0';
        snprintf(buf, size, "%s", p);
        break;
    }
    return 0;
}

void read_cgroup_pids(const char *cgroup, const char *vrf) {
    char path[PATH_MAX];
    // Example: cgroup "/sys/fs/cgroup/red-ns" and vrf "blue" give
    // "/sys/fs/cgroup/red-ns/vrf/blue/cgroup.procs"; a path that does not fit prints nothing.
    const int n = snprintf(path, sizeof(path), "%s/vrf/%s%s", cgroup, vrf, "/cgroup.procs");
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path))
        return;
    file_owner fp{fopen(path, "re")};
    if (!fp.f)
        return;
    char line[PATH_MAX];
    while (fgets(line, sizeof(line), fp.f)) {
        line[strcspn(line, "\n")] = '\0';
        char comm[32];
        // The process may have exited between reading cgroup.procs and opening its status file.
        if (get_command_name(line, comm, sizeof(comm)) != 0)
            snprintf(comm, sizeof(comm), "%s", "<terminated?>");
        printf("%5s  %s\n", line, comm);
    }
}

// Walks the cgroup tree depth first. In a directory holding a "vrf" entry, the processes of its
// vrf/NAME cgroup are printed when there is no namespace filter or the directory's last component
// equals netns_part. The "vrf" entry itself is never descended into. A directory that cannot be
// opened, at any depth, stops the walk with -1.
int recurse_dir(const char *dir, const char *vrf, const std::string &netns_part) {
    dir_owner d{opendir(dir)};
    if (!d.dir)
        return -1;
    while (dirent *entry = readdir(d.dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        if (strcmp(entry->d_name, "vrf") == 0) {
            // Example: netns_part "red-ns" accepts ".../red-ns" but skips "/sys/fs/cgroup" itself.
            if (netns_part.empty() || last_component(dir) == netns_part)
                read_cgroup_pids(dir, vrf);
            continue;
        }
        char path[PATH_MAX];
        const int n = snprintf(path, sizeof(path), "%s/%s", dir, entry->d_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(path))
            continue;
        struct stat st;
        // lstat does not follow symbolic links, so a link to a directory is not walked into.
        if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (int ret = recurse_dir(path, vrf, netns_part))
            return ret;
    }
    return 0;
}

int vrf_pids(int argc, char **argv) {
    if (argc != 1) {
        fprintf(stderr, "Invalid arguments\n");
        return -1;
    }
    if (!name_is_vrf(argv[0])) {
        fprintf(stderr, "Invalid VRF name\n");
        return -1;
    }
    // May mount the fallback hierarchy as a side effect.
    const std::string mnt = find_cgroup2_mount();
    if (mnt.empty())
        return -1;
    std::string netns_part;
    if (vrf_netns_part(&netns_part))
        return -1;
    return recurse_dir(mnt.c_str(), argv[0], netns_part);
}

int vrf_identify_cmd(int argc, char **argv) {
    // Without an argument the tool identifies itself.
    unsigned pid = static_cast<unsigned>(getpid());
    if (argc > 0 && get_unsigned(&pid, argv[0], 10))
        invarg("Invalid pid\n", argv[0]);
    if (argc > 1)
        invarg("Extra arguments specified\n", argv[1]);
    char vrf[VRF_NAME_SIZE];
    if (int ret = vrf_identify(static_cast<int>(pid), vrf)) {
        fprintf(stderr, "Failed to lookup vrf association: %s\n", strerror(errno));
        return ret;
    }
    // An empty name means the process is in no VRF cgroup; nothing is printed and the result is
    // still success.
    if (vrf[0])
        printf("%s\n", vrf);
    return 0;
}

// Adapts vrf_switch to the void * callback of cmd_exec, which hands back the VRF name given as its
// last argument.
int vrf_switch_setup(void *arg) {
    return vrf_switch(static_cast<const char *>(arg));
}

int vrf_exec(int argc, char **argv) {
    if (argc < 1) {
        fprintf(stderr, "No VRF name specified\n");
        return -1;
    }
    if (argc < 2) {
        fprintf(stderr, "No command specified\n");
        return -1;
    }
    // In a batch only the child joins the VRF; the tool itself stays where it was.
    const int status = cmd_exec(argv[1], argv + 1, batch_mode != 0, vrf_switch_setup, argv[0]);
    // A negative status becomes -1; any other status is returned negated, so zero stays zero.
    if (status < 0)
        return -1;
    return -status;
}

// Returns 1 when it printed a VRF row and 0 otherwise, so znvrf_show can count the rows.
int print_vrf_link(nlmsghdr *n) {
    if (n->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
        return 0;
    auto *ifi = static_cast<ifinfomsg *>(NLMSG_DATA(n));
    rtattr *tb[IFLA_MAX + 1];
    parse_rtattr_flags(tb, IFLA_MAX, IFLA_RTA(ifi),
                       static_cast<int>(n->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg))),
                       NLA_F_NESTED);
    if (!tb[IFLA_IFNAME]) {
        fprintf(stderr, "BUG: device with ifindex %d has nil ifname\n", ifi->ifi_index);
        return 0;
    }
    const char *name = rta_getattr_str(tb[IFLA_IFNAME]);
    if (!tb[IFLA_LINKINFO])
        return 0;
    rtattr *li[IFLA_INFO_MAX + 1];
    parse_rtattr_flags(li, IFLA_INFO_MAX, static_cast<rtattr *>(RTA_DATA(tb[IFLA_LINKINFO])),
                       static_cast<int>(RTA_PAYLOAD(tb[IFLA_LINKINFO])), NLA_F_NESTED);
    // Devices of any other kind are skipped here, even though the request filter asks only for
    // kind "vrf".
    if (!li[IFLA_INFO_KIND] || rta_getattr_sv(li[IFLA_INFO_KIND]) != "vrf")
        return 0;

    // Zero stands for no table, read from IFLA_VRF_TABLE inside the IFLA_INFO_DATA nest.
    uint32_t tb_id = 0;
    if (li[IFLA_INFO_DATA]) {
        rtattr *vrf_attr[IFLA_VRF_MAX + 1];
        parse_rtattr_flags(vrf_attr, IFLA_VRF_MAX,
                           static_cast<rtattr *>(RTA_DATA(li[IFLA_INFO_DATA])),
                           static_cast<int>(RTA_PAYLOAD(li[IFLA_INFO_DATA])), NLA_F_NESTED);
        if (vrf_attr[IFLA_VRF_TABLE])
            tb_id = rta_getattr_u32(vrf_attr[IFLA_VRF_TABLE]);
    }
    if (!tb_id) {
        fprintf(stderr, "BUG: VRF %s is missing table id\n", name);
        return 0;
    }
    // One object per VRF inside the array of new_json_obj; in text mode the widths 16 and 5 line
    // up with the header of znvrf_show.
    open_json_object(nullptr);
    print_string(OUT_ANY, "name", "%-16s", name);
    print_uint(OUT_ANY, "table", " %5u", tb_id);
    print_string(OUT_TEXT, nullptr, "%s", "\n");
    close_json_object();
    return 1;
}

int znvrf_show(int argc, char **argv) {
    if (argc > 1)
        vrf_usage();
    if (argc == 1) {
        // Zero means not a VRF; a missing device named "default" gives the number of the main
        // table.
        const uint32_t tb_id = znvrf_get_table(argv[0]);
        if (!tb_id) {
            fprintf(stderr, "Invalid VRF\n");
            return -1;
        }
        // new_json_obj creates a writer only in JSON mode, so the same print calls serve both
        // outputs.
        new_json_obj(json);
        open_json_object(nullptr);
        print_string(OUT_ANY, "name", "%s", argv[0]);
        print_uint(OUT_ANY, "table", " %u", tb_id);
        print_string(OUT_TEXT, nullptr, "%s", "\n");
        close_json_object();
        delete_json_obj();
        return 0;
    }

    nlmsg_chain linfo;
    if (zn_linkaddr_list(0, znvrf_filter_req, &linfo, nullptr) != 0)
        return -1;

    if (!json) {
        // printf returns the characters written including the newline, so len is the header's
        // width: 16 + 2 + 5 = 23, and "%.*s" prints at most that many dashes.
        const int len = printf("%-16s  %5s\n", "Name", "Table") - 1;
        printf("%.*s\n", len, "-----------------------");
    }
    new_json_obj(json);
    int found = 0;
    for (const nlmsg_copy &l : linfo.msgs)
        found += print_vrf_link(l.get());
    delete_json_obj();
    // In JSON mode an empty array is printed instead of the message.
    if (!found && !json)
        printf("No VRF has been configured\n");
    free_nlmsg_chain(&linfo);
    return 0;
}

} // namespace

int znvrf_filter_req(nlmsghdr *nlh, int reqlen) {
    rtattr *linkinfo = addattr_nest(nlh, reqlen, IFLA_LINKINFO);
    if (!linkinfo)
        return -1;
    // The length 3 leaves out the terminating NUL of "vrf".
    if (int err = addattr_l(nlh, reqlen, IFLA_INFO_KIND, "vrf", 3))
        return err;
    addattr_nest_end(nlh, linkinfo);
    return 0;
}

// Example: "/var/run/cgroup2" tries mkdir on "/var", "/var/run" and "/var/run/cgroup2" in that
// order; empty components from a leading or doubled slash are skipped.
int make_path(const char *path, unsigned mode) {
    std::string dir(path);
    size_t pos = 0;
    if (!dir.empty() && dir[0] == '/')
        pos = 1;
    for (;;) {
        const size_t slash = dir.find('/', pos);
        const std::string partial = dir.substr(0, slash);
        // EEXIST is tolerated so that components that already exist, and repeated runs, succeed.
        if (!partial.empty() && mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            fprintf(stderr, "mkdir failed for %s: %s\n", partial.c_str(), strerror(errno));
            return -1;
        }
        if (slash == std::string::npos)
            return 0;
        pos = slash + 1;
    }
}

std::string find_cgroup2_mount() {
    if (file_owner fp{fopen("/proc/mounts", "re")}; fp.f) {
        char line[8192];
        while (fgets(line, sizeof(line), fp.f)) {
            char mnt[PATH_MAX], type[128];
            // Each line reads "device mountpoint type ..."; the widths leave room for the
            // terminators of mnt and type.
            if (sscanf(line, "%*s %4095s %127s", mnt, type) != 2)
                continue;
            if (strcmp(type, "cgroup2") == 0)
                return mnt;
        }
    } else {
        fprintf(stderr, "Failed to open mounts file: %s\n", strerror(errno));
    }

    // Reached when no cgroup2 line was found or /proc/mounts could not be read.
    if (make_path(CGROUP2_FALLBACK, 0755)) {
        fprintf(stderr, "Failed to setup vrf cgroup2 directory\n");
        return "";
    }
    // EBUSY is taken to mean that a hierarchy is already mounted there.
    if (mount("none", CGROUP2_FALLBACK, "cgroup2", 0, nullptr) && errno != EBUSY) {
        if (errno == ENODEV)
            fprintf(stderr, "Failed to mount cgroup2. Are CGROUPS enabled in your kernel?\n");
        else
            fprintf(stderr, "Failed to mount cgroup2: %s\n", strerror(errno));
        return "";
    }
    return CGROUP2_FALLBACK;
}

vrf_socket_prog vrf_socket_prog_for(int ifindex) {
    constexpr auto off = static_cast<int32_t>(offsetof(bpf_sock, bound_dev_if));
    // Value-initialised, so every register, offset and immediate not set below is zero.
    vrf_socket_prog prog{};
    // r6 = r1
    prog[0].code = BPF_ALU64 | BPF_MOV | BPF_X;
    prog[0].dst_reg = BPF_REG_6;
    prog[0].src_reg = BPF_REG_1;
    // r3 = ifindex
    prog[1].code = BPF_ALU64 | BPF_MOV | BPF_K;
    prog[1].dst_reg = BPF_REG_3;
    prog[1].imm = ifindex;
    // r2 = offsetof(struct bpf_sock, bound_dev_if)
    prog[2].code = BPF_ALU64 | BPF_MOV | BPF_K;
    prog[2].dst_reg = BPF_REG_2;
    prog[2].imm = off;
    // *(u32 *)(r1 + bound_dev_if) = r3
    prog[3].code = BPF_STX | BPF_MEM | BPF_W;
    prog[3].dst_reg = BPF_REG_1;
    prog[3].src_reg = BPF_REG_3;
    prog[3].off = static_cast<int16_t>(off);
    // r0 = 1: let the socket be created
    prog[4].code = BPF_ALU64 | BPF_MOV | BPF_K;
    prog[4].dst_reg = BPF_REG_0;
    prog[4].imm = 1;
    prog[5].code = BPF_JMP | BPF_EXIT;
    return prog;
}

int vrf_attach_prog(const char *cgroup_path, int ifindex) {
    // O_DIRECTORY makes the open fail unless the cgroup path is a directory.
    fd_owner cg{open(cgroup_path, O_DIRECTORY | O_RDONLY | O_CLOEXEC)};
    if (cg.fd < 0) {
        fprintf(stderr, "Failed to open cgroup path: '%s'\n", strerror(errno));
        return -1;
    }
    const vrf_socket_prog prog = vrf_socket_prog_for(ifindex);
    // A 256 KiB buffer for the verifier's log, passed to the load but not printed here.
    std::string log(262144, '\0');
    fd_owner p{bpf_prog_load(BPF_PROG_TYPE_CGROUP_SOCK, prog.data(), sizeof(prog), "GPL",
                             log.data(), log.size())};
    if (p.fd < 0) {
        // errno is saved because the fprintf below may change it.
        const int err = errno;
        fprintf(stderr, "Failed to load BPF prog: '%s'\n", strerror(err));
        // EPERM points to missing privilege; any other error points to missing kernel support.
        if (err != EPERM)
            fprintf(stderr, "Kernel compiled with CGROUP_BPF enabled?\n");
        return -1;
    }
    if (bpf_prog_attach_fd(p.fd, cg.fd, BPF_CGROUP_INET_SOCK_CREATE)) {
        fprintf(stderr, "Failed to attach prog to cgroup: '%s'\n", strerror(errno));
        return -1;
    }
    return 0;
}

// name is emptied first, so a process outside any VRF gives "" with a result of 0. Example:
// "0::/user.slice/red-ns/vrf/blue\n" gives "blue".
int vrf_identify(int pid, char *name) {
    name[0] = '\0';
    char file[64];
    snprintf(file, sizeof(file), "/proc/%d/cgroup", pid);
    file_owner fp{fopen(file, "re")};
    if (!fp.f)
        return -1;
    char line[4096];
    while (fgets(line, sizeof(line), fp.f)) {
        if (!strstr(line, "::/"))
            continue;
        // The default VRF cgroup is ".../vrf" with no trailing slash, so it has no "/vrf/" and
        // yields an empty name.
        const char *vrf = strstr(line, "/vrf/");
        if (!vrf)
            continue;
        vrf += 5;
        const size_t len = strcspn(vrf, "\n");
        snprintf(name, VRF_NAME_SIZE, "%.*s", static_cast<int>(len), vrf);
        break;
    }
    return 0;
}

// "default" keeps ifindex 0: the process joins the ".../vrf" cgroup itself and no program is
// attached.
int vrf_switch(const char *name) {
    int ifindex = 0;
    if (strcmp(name, "default") != 0) {
        ifindex = name_is_vrf(name);
        if (!ifindex) {
            fprintf(stderr, "Invalid VRF name\n");
            return -1;
        }
    }
    const std::string mnt = find_cgroup2_mount();
    if (mnt.empty())
        return -1;
    std::string netns_part;
    if (vrf_netns_part(&netns_part))
        return -1;
    std::string base;
    if (vrf_get_base_cgroup(&base))
        return -1;
    if (!netns_part.empty()) {
        // Example: base "/red-ns" with netns_part "red-ns" becomes "", and netns_part becomes
        // "red-ns/", giving mnt + "/red-ns/vrf/blue", so the namespace part is never doubled.
        if (last_component(base) == netns_part)
            base.resize(base.size() - netns_part.size() - 1);
        netns_part += '/';
    }

    char path[PATH_MAX];
    const char *vrf = ifindex ? name : "";
    const int n = snprintf(path, sizeof(path), "%s%s/%svrf/%s", mnt.c_str(), base.c_str(),
                           netns_part.c_str(), vrf);
    // Room is kept for the "/cgroup.procs" appended by the strcat below.
    if (n < 0 || static_cast<size_t>(n) + strlen("/cgroup.procs") >= sizeof(path)) {
        fprintf(stderr, "Invalid path to cgroup2 mount\n");
        return -1;
    }
    if (make_path(path, 0755)) {
        fprintf(stderr, "Failed to setup vrf cgroup2 directory\n");
        return -1;
    }
    // Only a real VRF gets the program that binds each new socket to its device.
    if (ifindex && vrf_attach_prog(path, ifindex))
        return -1;

    strcat(path, "/cgroup.procs");
    // "a+e" opens for appending without truncating, close-on-exec.
    file_owner procs{fopen(path, "a+e")};
    if (!procs.f) {
        fprintf(stderr, "Failed to open cgroups.procs file: %s.\n", strerror(errno));
        return -1;
    }
    // Writing its own PID moves the process into the cgroup; fflush makes a rejected write fail
    // here instead of at fclose.
    if (fprintf(procs.f, "%d", getpid()) < 0 || fflush(procs.f) != 0) {
        fprintf(stderr, "Failed to join cgroup\n");
        return -1;
    }
    return 0;
}

void vrf_reset() {
    char vrf[VRF_NAME_SIZE];
    // Nothing happens when the lookup fails or the process is already outside any VRF.
    if (vrf_identify(getpid(), vrf) || vrf[0] == '\0')
        return;
    vrf_switch("default");
}

// Without arguments it lists every VRF; words are checked in this order, so a word accepted by
// several commands goes to the first.
int do_znvrf(int argc, char **argv) {
    if (argc == 0)
        return znvrf_show(0, nullptr);
    if (matches(*argv, "identify") == 0)
        return vrf_identify_cmd(argc - 1, argv + 1);
    if (matches(*argv, "pids") == 0)
        return vrf_pids(argc - 1, argv + 1);
    if (matches(*argv, "exec") == 0)
        return vrf_exec(argc - 1, argv + 1);
    if (matches(*argv, "show") == 0 || matches(*argv, "lst") == 0 || matches(*argv, "list") == 0)
        return znvrf_show(argc - 1, argv + 1);
    if (matches(*argv, "help") == 0)
        vrf_usage();
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn vrf help\".\n", *argv);
    // An unknown command ends the process with status -1, as vrf_usage does.
    exit(-1);
}
