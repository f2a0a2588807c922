// The "netns" object: named network namespaces as bind mounts of a namespace file
// in the namespace directory.
#include "netns/netns.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/net_namespace.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "front/front.h"
#include "front/utils.h"
#include "netlink/attr.h"
#include "netns/vrf.h"
#include "output/json_print.h"
#include "output/json_writer.h"

namespace {

// Closes the descriptor when the scope ends, so every early return below releases it; a negative
// value from a failed open is left alone.
struct fd_owner {
    int fd;
    ~fd_owner() {
        if (fd >= 0)
            close(fd);
    }
};

// Closes the directory stream when the scope ends; a null stream from a failed opendir is skipped.
struct dir_owner {
    DIR *dir;
    ~dir_owner() {
        if (dir)
            closedir(dir);
    }
};

// "dir/name"; false when it does not fit, so a long name never names another file.
bool netns_path(char (&buf)[PATH_MAX], const char *name) {
    // snprintf returns the length the whole text would have had, so a length equal to or above the
    // buffer size means at least the terminating zero was cut off.
    const int n = snprintf(buf, sizeof(buf), "%s/%s", NETNS_RUN_DIR, name);
    return n >= 0 && static_cast<size_t>(n) < sizeof(buf);
}

// exit(-1) ends the process with status 255.
[[noreturn]] void netns_usage() {
    fprintf(stderr, "Usage: zn netns list\n"
                    "       zn netns add NAME\n"
                    "       zn netns set NAME NETNSID\n"
                    "       zn [-all] netns delete [NAME]\n"
                    "       zn netns identify [PID]\n"
                    "       zn netns pids NAME\n"
                    "       zn [-all] netns exec [NAME] cmd ...\n"
                    "       zn netns monitor\n"
                    "       zn netns list-id\n");
    exit(-1);
}

// Only unsigned decimal text passes: "42" does, while "", "-1" and "4 2" do not. It checks both a
// pid typed by the user and /proc entry names.
bool all_digits(const char *s) {
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// When the directory cannot be opened the loop is skipped and the result is an empty list with
// success, not an error; names come in readdir order.
int netns_list() {
    netns_map_init();
    dir_owner d{opendir(NETNS_RUN_DIR)};
    new_json_obj(json);
    while (d.dir) {
        dirent *entry = readdir(d.dir);
        if (!entry)
            break;
        // Skips "." and ".." and any entry that add could not have made.
        if (!netns_name_valid(entry->d_name))
            continue;
        open_json_object(nullptr);
        print_string(OUT_ANY, "name", "%s", entry->d_name);
        // The id is shown only when the kernel answers RTM_GETNSID and the name yields one; -1
        // (none), -2 (query failed) and netns_get_fd errors print nothing.
        if (znnetns_have_nsid()) {
            const int id = get_netnsid_from_name(entry->d_name);
            if (id >= 0)
                print_int(OUT_ANY, "id", " (id: %d)", id);
        }
        print_string(OUT_TEXT, nullptr, "%s", "\n");
        close_json_object();
    }
    delete_json_obj();
    return 0;
}

// Unsupported nsids give -ENOTSUP, but a dump that cannot be sent or is cut short exits with
// status 1.
int netns_list_id() {
    netns_map_init();
    if (!znnetns_have_nsid()) {
        fprintf(stderr, "RTM_GETNSID is not supported by the kernel.\n");
        return -ENOTSUP;
    }
    if (rtnl_wilddump_request(&rth, AF_UNSPEC, RTM_GETNSID) < 0) {
        perror("Cannot send dump request");
        exit(1);
    }
    new_json_obj(json);
    // print_nsid prints each RTM_NEWNSID reply and looks its name up in the map that
    // netns_map_init filled above.
    if (rtnl_dump_filter(&rth, print_nsid, stdout) < 0) {
        delete_json_obj();
        fprintf(stderr, "Dump terminated\n");
        exit(1);
    }
    delete_json_obj();
    return 0;
}

// Shaped as a netns_func so that the -all walk can call it for each name. The lazy detach lets the
// unmount go through even while processes still live in the namespace; only the unlink's result
// decides success.
int on_netns_del(char *name, void *) {
    char path[PATH_MAX];
    if (!netns_path(path, name)) {
        fprintf(stderr, "Cannot remove namespace file \"%s/%s\": %s\n", NETNS_RUN_DIR, name,
                strerror(ENAMETOOLONG));
        return -1;
    }
    umount2(path, MNT_DETACH);
    if (unlink(path) < 0) {
        fprintf(stderr, "Cannot remove namespace file \"%s\": %s\n", path, strerror(errno));
        return -1;
    }
    return 0;
}

// With -all any names given are ignored, and the walk stops at the first name that cannot be
// removed, giving -1.
int netns_delete(int argc, char **argv) {
    if (argc < 1 && !do_all) {
        fprintf(stderr, "No netns name specified\n");
        return -1;
    }
    if (do_all)
        return netns_foreach(on_netns_del, nullptr);
    return on_netns_del(argv[0], nullptr);
}

// What prepare_run_dir made, for undoing it when a later step of add fails.
struct run_dir_made {
    bool dir = false;   // the directory was created
    bool bound = false; // and bound onto itself
};

// The unmount comes first because a directory that is still a mount point cannot be removed.
void undo_run_dir(const run_dir_made &made) {
    if (made.bound)
        umount2(NETNS_RUN_DIR, MNT_DETACH);
    if (made.dir)
        rmdir(NETNS_RUN_DIR);
}

// Makes the namespace directory a shared mount point, so that a namespace mounted in
// one mount namespace is seen in all of them. On failure nothing made is left.
int prepare_run_dir(run_dir_made *made) {
    *made = run_dir_made{};
    // An existing directory is accepted; only a directory this call created is recorded and
    // removed again on failure.
    if (mkdir(NETNS_RUN_DIR, 0755) == 0) {
        made->dir = true;
    } else if (errno != EEXIST) {
        fprintf(stderr, "mkdir %s failed: %s\n", NETNS_RUN_DIR, strerror(errno));
        return -1;
    }

    // The loop runs at most twice: a first EINVAL binds the directory onto itself and retries, and
    // any further failure, EINVAL included, undoes what was made and gives -1.
    while (mount("", NETNS_RUN_DIR, "none", MS_SHARED | MS_REC, nullptr) != 0) {
        const int err = errno;
        // Not a mount point yet: make it one by binding it onto itself.
        if (err == EINVAL && !made->bound) {
            if (mount(NETNS_RUN_DIR, NETNS_RUN_DIR, "none", MS_BIND | MS_REC, nullptr) != 0) {
                fprintf(stderr, "mount --bind %s %s failed: %s\n", NETNS_RUN_DIR, NETNS_RUN_DIR,
                        strerror(errno));
                undo_run_dir(*made);
                return -1;
            }
            made->bound = true;
            continue;
        }
        fprintf(stderr, "mount --make-shared %s failed: %s\n", NETNS_RUN_DIR, strerror(err));
        undo_run_dir(*made);
        return -1;
    }
    return 0;
}

// Steps in order: checked path, shared namespace directory, empty namespace file, new namespace
// bound onto that file, return to the caller's namespace. A failure after the directory step
// removes both the file and what prepare_run_dir made.
int netns_add(int argc, char **argv) {
    if (argc < 1) {
        fprintf(stderr, "No netns name specified\n");
        return -1;
    }
    const char *name = argv[0];
    char path[PATH_MAX];
    if (!netns_path(path, name)) {
        fprintf(stderr, "Cannot create namespace file \"%s/%s\": %s\n", NETNS_RUN_DIR, name,
                strerror(ENAMETOOLONG));
        return -1;
    }

    run_dir_made made;
    if (prepare_run_dir(&made))
        return -1;

    {
        // O_EXCL makes an existing name fail with EEXIST instead of reusing it. The mode-0 file
        // only serves as a mount target and is closed at once, before the mount.
        fd_owner f{open(path, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0)};
        if (f.fd < 0) {
            fprintf(stderr, "Cannot create namespace file \"%s\": %s\n", path, strerror(errno));
            undo_run_dir(made);
            return -1;
        }
    }

    // The new namespace is only needed long enough to mount it; afterwards the process
    // goes back, so whatever comes next (the rest of a batch) acts where it did before.
    fd_owner home{open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)};
    // Becomes true only once the bind mount succeeds; every other path falls through to the
    // clean-up below.
    bool ok = false;
    if (home.fd < 0) {
        fprintf(stderr, "Failed to create a new network namespace \"%s\": %s\n", path,
                strerror(errno));
    } else if (unshare(CLONE_NEWNET) < 0) {
        fprintf(stderr, "Failed to create a new network namespace \"%s\": %s\n", path,
                strerror(errno));
    } else {
        if (mount("/proc/self/ns/net", path, "none", MS_BIND, nullptr) < 0)
            fprintf(stderr, "Bind /proc/self/ns/net -> %s failed: %s\n", path, strerror(errno));
        else
            ok = true;
        // A failed return would leave the tool inside the new namespace, so it exits with status 1
        // instead of carrying on there.
        if (setns(home.fd, CLONE_NEWNET) < 0) {
            fprintf(stderr, "setting the network namespace back failed: %s\n", strerror(errno));
            exit(1);
        }
    }
    // on_netns_del rebuilds the path from the name, then unmounts and unlinks the file; the cast
    // only fits its netns_func signature.
    if (!ok) {
        on_netns_del(const_cast<char *>(name), nullptr);
        undo_run_dir(made);
        return -1;
    }
    return 0;
}

// Needs NAME and NETNSID. The file is opened once beforehand to report a missing namespace by its
// path, and then netns_get_fd supplies the descriptor the kernel reads.
int netns_set(int argc, char **argv) {
    if (argc < 1) {
        fprintf(stderr, "No netns name specified\n");
        return -1;
    }
    if (argc < 2) {
        fprintf(stderr, "No nsid specified\n");
        return -1;
    }
    const char *name = argv[0];
    unsigned nsid;
    if (get_unsigned(&nsid, argv[1], 0))
        invarg("Invalid \"netnsid\" value\n", argv[1]);

    char path[PATH_MAX];
    if (!netns_path(path, name)) {
        fprintf(stderr, "Cannot open network namespace \"%s/%s\": %s\n", NETNS_RUN_DIR, name,
                strerror(ENAMETOOLONG));
        return -1;
    }
    {
        // This descriptor is closed again at once; it only turns a missing or unreadable file into
        // a clear message.
        fd_owner probe{open(path, O_RDONLY | O_CLOEXEC)};
        if (probe.fd < 0) {
            fprintf(stderr, "Cannot open network namespace \"%s\": %s\n", path, strerror(errno));
            return -1;
        }
    }

    fd_owner ns{netns_get_fd(name)};
    // A negative result from netns_get_fd is passed on unchanged.
    if (ns.fd < 0)
        return ns.fd;
    // buf leaves room for the two 32-bit attributes added after the header.
    struct {
        nlmsghdr n;
        rtgenmsg g;
        char buf[1024];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.n.nlmsg_type = RTM_NEWNSID;
    req.g.rtgen_family = AF_UNSPEC;
    // The kernel finds the namespace through this open descriptor, which fd_owner keeps open until
    // rtnl_talk has returned.
    addattr32(&req.n, sizeof(req), NETNSA_FD, static_cast<uint32_t>(ns.fd));
    addattr32(&req.n, sizeof(req), NETNSA_NSID, nsid);
    // With a null answer rtnl_talk asks for an acknowledgement, so a refusal by the kernel comes
    // back here as -2.
    if (rtnl_talk(&rth, &req.n, nullptr, 0) < 0)
        return -2;
    return 0;
}

// The pid is checked before the argument count, so "identify x y" reports the bad pid. With no
// argument the tool's own namespace is looked up.
int netns_identify(int argc, char **argv) {
    const char *pidstr = "self";
    if (argc > 0) {
        pidstr = argv[0];
        if (!all_digits(pidstr)) {
            fprintf(stderr, "Specified string '%s' is not a pid\n", pidstr);
            return -1;
        }
    }
    if (argc > 1) {
        fprintf(stderr, "extra arguments specified\n");
        return -1;
    }
    // 256 bytes: the longest valid name plus its terminator.
    char name[NETNS_NAME_MAX + 1];
    if (int ret = netns_identify_pid(pidstr, name, sizeof(name)))
        return ret;
    // When no named namespace matches, the name is empty and an empty line is printed with
    // success.
    printf("%s\n", name);
    return 0;
}

// Lists the processes whose network namespace has the same device and inode as the named file.
int netns_pids(int argc, char **argv) {
    if (argc < 1) {
        fprintf(stderr, "No netns name specified\n");
        return -1;
    }
    if (argc > 1) {
        fprintf(stderr, "extra arguments specified\n");
        return -1;
    }
    char path[PATH_MAX];
    if (!netns_path(path, argv[0])) {
        fprintf(stderr, "Cannot open network namespace: %s\n", strerror(ENAMETOOLONG));
        return -1;
    }
    struct stat netst;
    {
        fd_owner ns{open(path, O_RDONLY | O_CLOEXEC)};
        if (ns.fd < 0) {
            fprintf(stderr, "Cannot open network namespace: %s\n", strerror(errno));
            return -1;
        }
        if (fstat(ns.fd, &netst) < 0) {
            fprintf(stderr, "Stat of netns failed: %s\n", strerror(errno));
            return -1;
        }
    }
    dir_owner d{opendir("/proc/")};
    if (!d.dir) {
        fprintf(stderr, "Open of /proc failed: %s\n", strerror(errno));
        return -1;
    }
    while (dirent *entry = readdir(d.dir)) {
        if (!all_digits(entry->d_name))
            continue;
        char pid_net_path[PATH_MAX];
        snprintf(pid_net_path, sizeof(pid_net_path), "/proc/%s/ns/net", entry->d_name);
        struct stat st;
        // A process that exits during the walk, or whose namespace link cannot be followed, fails
        // stat and is skipped.
        if (stat(pid_net_path, &st) != 0)
            continue;
        // stat follows /proc/PID/ns/net to the namespace itself, so equal device and inode mean
        // the same namespace as the bind-mounted file.
        if (st.st_dev == netst.st_dev && st.st_ino == netst.st_ino)
            printf("%s\n", entry->d_name);
    }
    return 0;
}

// Set-up of a command run inside a named namespace: the namespace, its /etc files and
// its sysfs, and no VRF of the caller.
int enter_netns_for_exec(void *arg) {
    // A nonzero return makes cmd_exec end the child and give -1 without running the command.
    if (netns_switch(static_cast<const char *>(arg)))
        return -1;
    vrf_reset();
    return 0;
}

// Only a set-up failure (-1 from cmd_exec) stops the -all walk. A command that exits with status 3
// gives 3, which is not negative, so the next namespace still runs.
int on_netns_exec(char *name, void *arg) {
    char **argv = static_cast<char **>(arg);
    printf("\nnetns: %s\n", name);
    // Each run gets a fresh child: switching the tool itself would carry one
    // namespace's mounts into the next.
    if (cmd_exec(argv[0], argv, true, enter_netns_for_exec, name) < 0)
        return -1;
    return 0;
}

// With -all, argv is the command itself; otherwise argv[0] is the namespace and the command starts
// at argv[1].
int netns_exec(int argc, char **argv) {
    if (do_all) {
        if (argc < 1) {
            fprintf(stderr, "No command specified\n");
            return -1;
        }
        return netns_foreach(on_netns_exec, argv);
    }
    if (argc < 1) {
        fprintf(stderr, "No netns name specified\n");
        return -1;
    }
    if (argc < 2) {
        fprintf(stderr, "No command specified\n");
        return -1;
    }
    // In a batch only the child enters the namespace, so later lines act where they
    // were written to.
    const int status = cmd_exec(argv[1], argv + 1, batch_mode != 0, enter_netns_for_exec, argv[0]);
    // Outside a batch, cmd_exec replaces the tool and returns only when set-up fails.
    if (status < 0)
        return -1;
    // The child's exit status comes back negated: status 2 gives -2, and status 0 gives 0.
    return -status;
}

// In JSON mode each event is a complete object of its own, written through a fresh writer.
void print_monitor_event(const char *event, const char *name) {
    if (json) {
        json_writer_ptr w{jsonw_new(stdout)};
        if (!w) {
            fprintf(stderr, "jsonw_new failed\n");
            exit(1);
        }
        jsonw_start_object(w.get());
        jsonw_string_field(w.get(), "event", event);
        jsonw_string_field(w.get(), "name", name);
        jsonw_end_object(w.get());
    } else {
        printf("%s %s\n", event, name);
    }
    // Flushed after each event, so a reader on a pipe sees it at once and not only when the buffer
    // fills.
    fflush(stdout);
}

// Reports names created in and removed from the namespace directory until a read fails; on success
// it never returns.
int netns_monitor() {
    fd_owner fd{inotify_init1(IN_CLOEXEC)};
    if (fd.fd < 0) {
        fprintf(stderr, "inotify_init failed: %s\n", strerror(errno));
        return -1;
    }
    // Created first so that the watch can be set even before any namespace exists.
    if (mkdir(NETNS_RUN_DIR, 0755) < 0 && errno != EEXIST) {
        fprintf(stderr, "mkdir %s failed: %s\n", NETNS_RUN_DIR, strerror(errno));
        return -1;
    }
    if (inotify_add_watch(fd.fd, NETNS_RUN_DIR, IN_CREATE | IN_DELETE) < 0) {
        fprintf(stderr, "inotify_add_watch failed: %s\n", strerror(errno));
        return -1;
    }
    // Aligned so that the records inside can be read through inotify_event pointers.
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t len = read(fd.fd, buf, sizeof(buf));
        if (len < 0) {
            if (errno == EINTR)
                continue;
            fprintf(stderr, "read failed: %s\n", strerror(errno));
            return -1;
        }
        size_t off = 0;
        // Each record is the fixed header plus event->len name bytes: with event->len 16 a record
        // takes sizeof(inotify_event) + 16 bytes, and the next one starts right after it. A header
        // or record that would run past the bytes read ends this buffer.
        while (off + sizeof(inotify_event) <= static_cast<size_t>(len)) {
            const auto *event = reinterpret_cast<const inotify_event *>(buf + off);
            const size_t size = sizeof(inotify_event) + event->len;
            if (size > static_cast<size_t>(len) - off)
                break;
            // The name is padded with zero bytes, but never trust it to end in one.
            const std::string name(event->name, strnlen(event->name, event->len));
            // A record with both bits set prints both lines.
            if (event->mask & IN_CREATE)
                print_monitor_event("add", name.c_str());
            if (event->mask & IN_DELETE)
                print_monitor_event("delete", name.c_str());
            off += size;
        }
    }
}

} // namespace

// name is cleared first, so every early return and a walk without a match leave an empty string.
// When several names bind the same namespace, the last one in directory order is kept.
int netns_identify_pid(const char *pid_text, char *name, int size) {
    name[0] = '\0';
    char net_path[PATH_MAX];
    snprintf(net_path, sizeof(net_path), "/proc/%s/ns/net", pid_text);
    struct stat netst;
    {
        fd_owner ns{open(net_path, O_RDONLY | O_CLOEXEC)};
        if (ns.fd < 0) {
            fprintf(stderr, "Cannot open network namespace: %s\n", strerror(errno));
            return -1;
        }
        if (fstat(ns.fd, &netst) < 0) {
            fprintf(stderr, "Stat of netns failed: %s\n", strerror(errno));
            return -1;
        }
    }
    // A missing directory means no namespace has been named yet, which is success with an empty
    // name.
    dir_owner d{opendir(NETNS_RUN_DIR)};
    if (!d.dir) {
        if (errno == ENOENT)
            return 0;
        fprintf(stderr, "Failed to open directory %s:%s\n", NETNS_RUN_DIR, strerror(errno));
        return -1;
    }
    while (dirent *entry = readdir(d.dir)) {
        if (!netns_name_valid(entry->d_name))
            continue;
        char path[PATH_MAX];
        if (!netns_path(path, entry->d_name))
            continue;
        struct stat st;
        if (stat(path, &st) != 0)
            continue;
        if (st.st_dev == netst.st_dev && st.st_ino == netst.st_ino)
            snprintf(name, static_cast<size_t>(size), "%s", entry->d_name);
    }
    return 0;
}

// Opens the nsid connection first (when the kernel supports nsids); with no arguments the named
// namespaces are listed.
int do_netns(int argc, char **argv) {
    netns_nsid_socket_init();

    if (argc < 1) {
        netns_map_init();
        return netns_list();
    }
    // argv[1] is where add, set, delete, pids and exec take the namespace name, so this single
    // check keeps each of them from building a path out of an unchecked name. A failure ends the
    // process with status 255.
    if (argc > 1 && !netns_name_valid(argv[1])) {
        fprintf(stderr, "Invalid netns name \"%s\"\n", argv[1]);
        exit(-1);
    }

    if (matches(*argv, "list") == 0 || matches(*argv, "show") == 0 || matches(*argv, "lst") == 0)
        return netns_list();
    if (matches(*argv, "list-id") == 0)
        return netns_list_id();
    if (matches(*argv, "help") == 0)
        netns_usage();
    if (matches(*argv, "add") == 0)
        return netns_add(argc - 1, argv + 1);
    if (matches(*argv, "set") == 0)
        return netns_set(argc - 1, argv + 1);
    if (matches(*argv, "delete") == 0)
        return netns_delete(argc - 1, argv + 1);
    if (matches(*argv, "identify") == 0)
        return netns_identify(argc - 1, argv + 1);
    if (matches(*argv, "pids") == 0)
        return netns_pids(argc - 1, argv + 1);
    if (matches(*argv, "exec") == 0)
        return netns_exec(argc - 1, argv + 1);
    if (matches(*argv, "monitor") == 0)
        return netns_monitor();

    // Unknown subcommands end the process with status 255.
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn netns help\".\n", *argv);
    exit(-1);
}
