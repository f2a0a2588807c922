// BPF support: pinned programs, the BPF work area and program identities.
#include "link/bpf.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libgen.h>
#include <linux/bpf.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "front/front.h"
#include "front/utils.h"
#include "output/json_print.h"

namespace {

// bpf_attr stores user pointers in 64-bit fields; this widens one through uintptr_t.
uint64_t ptr_to_u64(const void *p) {
    return (uint64_t)(uintptr_t)p;
}

// Calls the syscall directly, passing the full attribute size. It returns the kernel's result, or
// -1 with errno set.
int bpf(int cmd, bpf_attr *attr) {
    return (int)syscall(__NR_bpf, cmd, attr, sizeof(*attr));
}

// Maps a program type to its directory in the work area. Both sched types and every unlisted type
// share "qv", and the three LWT types share "zn".
const char *prog_to_subdir(int type) {
    switch (type) {
    case BPF_PROG_TYPE_SCHED_CLS:
    case BPF_PROG_TYPE_SCHED_ACT:
        return "qv";
    case BPF_PROG_TYPE_XDP:
        return "xdp";
    case BPF_PROG_TYPE_LWT_IN:
    case BPF_PROG_TYPE_LWT_OUT:
    case BPF_PROG_TYPE_LWT_XMIT:
        return "zn";
    default:
        return "qv";
    }
}

// True only when statfs succeeds and the filesystem type equals magic, so a missing path is simply
// not a match.
bool valid_mntpt(const char *mnt, unsigned long magic) {
    struct statfs st_fs;
    return statfs(mnt, &st_fs) == 0 && (unsigned long)st_fs.f_type == magic;
}

// An existing path of any kind is accepted as is. Otherwise only the last component is created,
// with owner-only mode.
int mnt_check_target(const char *target) {
    struct stat sb;
    if (stat(target, &sb) == 0)
        return 0;
    if (mkdir(target, S_IRWXU)) {
        fprintf(stderr, "mkdir %s failed: %s\n", target, strerror(errno));
        return -1;
    }
    return 0;
}

// EINVAL from the private remount means target is not yet a mount point. It is bound onto itself
// once and the remount is retried. A second EINVAL, or any other error, fails.
int mnt_fs(const char *target) {
    bool bind_done = false;
    // A BPF mount needs a private mount point; a plain directory becomes one by a
    // bind mount onto itself.
    while (mount("", target, "none", MS_PRIVATE | MS_REC, nullptr)) {
        if (errno != EINVAL || bind_done) {
            fprintf(stderr, "mount --make-private %s failed: %s\n", target, strerror(errno));
            return -1;
        }
        if (mount(target, target, "none", MS_BIND, nullptr)) {
            fprintf(stderr, "mount --bind %s %s failed: %s\n", target, target, strerror(errno));
            return -1;
        }
        bind_done = true;
    }
    if (mount("bpf", target, "bpf", 0, "mode=0700")) {
        fprintf(stderr, "mount -t bpf bpf %s failed: %s\n", target, strerror(errno));
        return -1;
    }
    return 0;
}

// Path into buf; false when it would not fit.
template <typename... Args> bool format_path(char (&buf)[PATH_MAX], const char *fmt, Args... args) {
    int ret = snprintf(buf, sizeof(buf), fmt, args...);
    if (ret < 0 || ret >= (int)sizeof(buf)) {
        fprintf(stderr, "path too long: %s\n", buf);
        return false;
    }
    return true;
}

// Creates BASE/globals/. An existing directory counts as success.
int gen_global(const char *base) {
    char dir[PATH_MAX];
    if (!format_path(dir, "%s/%s/", base, "globals"))
        return -1;
    if (mkdir(dir, S_IRWXU) && errno != EEXIST) {
        fprintf(stderr, "mkdir %s failed: %s\n", dir, strerror(errno));
        return -1;
    }
    return 0;
}

// base must already end in "/", because no separator is added. For example, "/mnt/b/" gives
// "/mnt/b/qv/", and then "/mnt/b/qv//globals/"; the double slash is harmless.
int gen_master(const char *base) {
    char dir[PATH_MAX];
    if (!format_path(dir, "%s%s/", base, "qv"))
        return -1;
    if (mkdir(dir, S_IRWXU) && errno != EEXIST) {
        fprintf(stderr, "mkdir %s failed: %s\n", dir, strerror(errno));
        return -1;
    }
    return gen_global(dir);
}

// The fallback for when symlinks are refused: the master directory is bound onto a new directory.
// If the mount fails, errno is saved first so that rmdir cannot change the reported cause.
int slave_via_bind_mnt(const char *full_name, const char *full_link) {
    if (mkdir(full_name, S_IRWXU)) {
        fprintf(stderr, "mkdir %s failed: %s\n", full_name, strerror(errno));
        return -1;
    }
    if (mount(full_link, full_name, "none", MS_BIND, nullptr)) {
        int err = errno;
        rmdir(full_name);
        fprintf(stderr, "mount --bind %s %s failed: %s\n", full_link, full_name, strerror(err));
        return -1;
    }
    return 0;
}

// Whether two paths reach the same directory.
bool same_directory(const char *a, const char *b) {
    // stat follows symlinks, so a link matches when its target has the same device and inode as b.
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && S_ISDIR(sa.st_mode) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Example for "xdp" with base "/mnt/b/": link is "/mnt/b/qv/" and sub is "/mnt/b/xdp", and sub
// becomes a symlink to "qv/". For "qv" itself, sub is the master directory, so symlink gives
// EEXIST, lstat finds a directory, and gen_global succeeds on the existing globals.
int gen_slave(const char *base, const char *name) {
    // The link is relative to its own directory, so it leads to the master directory
    // whether the base was given as an absolute or a relative path.
    static constexpr const char *target = "qv/";
    char link[PATH_MAX], sub[PATH_MAX];
    if (!format_path(link, "%s%s/", base, "qv") || !format_path(sub, "%s%s", base, name))
        return -1;
    if (symlink(target, sub) == 0)
        return 0;
    if (errno == EPERM)
        return slave_via_bind_mnt(sub, link);
    if (errno != EEXIST) {
        fprintf(stderr, "symlink %s failed: %s\n", sub, strerror(errno));
        return -1;
    }
    struct stat sb;
    if (lstat(sub, &sb)) {
        fprintf(stderr, "lstat %s failed: %s\n", sub, strerror(errno));
        return -1;
    }
    if ((sb.st_mode & S_IFMT) != S_IFLNK)
        return gen_global(sub);
    // A link left by an earlier run that leads anywhere else (or nowhere) is made anew.
    if (same_directory(sub, link))
        return 0;
    if (unlink(sub) || symlink(target, sub)) {
        fprintf(stderr, "symlink %s failed: %s\n", sub, strerror(errno));
        return -1;
    }
    return 0;
}

// The master is made first, since every slave links to or binds it. The first failure stops the
// walk.
int gen_hierarchy(const char *base) {
    if (gen_master(base))
        return -1;
    static constexpr int types[] = {BPF_PROG_TYPE_SCHED_ACT, BPF_PROG_TYPE_XDP,
                                    BPF_PROG_TYPE_LWT_IN, BPF_PROG_TYPE_LWT_OUT,
                                    BPF_PROG_TYPE_LWT_XMIT};
    for (int type : types)
        if (gen_slave(base, prog_to_subdir(type)))
            return -1;
    return 0;
}

} // namespace

// The first known path that carries the magic and fits in len wins. Otherwise the first
// /proc/mounts line whose type equals fstype is used, without checking its magic. Nothing found,
// or a path too long for mnt, gives nullptr.
const char *bpf_find_mntpt(const char *fstype, unsigned long magic, char *mnt, int len,
                           const char *const *known) {
    if (known) {
        for (const char *const *p = known; *p; p++) {
            if (valid_mntpt(*p, magic) && (int)strlen(*p) < len) {
                snprintf(mnt, len, "%s", *p);
                return mnt;
            }
        }
    }

    FILE *fp = fopen("/proc/mounts", "r");
    if (!fp)
        return nullptr;
    // Read into buffers of the scan's own sizes, then copy only what fits the caller's.
    char path[PATH_MAX + 1], type[100];
    bool found = false;
    // Widths 4096 and 99 leave room for the terminator in path (PATH_MAX + 1) and type (100).
    while (fscanf(fp, "%*s %4096s %99s %*s %*d %*d\n", path, type) == 2) {
        if (strcmp(type, fstype) == 0) {
            found = true;
            break;
        }
    }
    fclose(fp);
    if (!found || (int)strlen(path) >= len)
        return nullptr;
    snprintf(mnt, len, "%s", path);
    return mnt;
}

// Setup runs once per process, and its result is cached in statics, including failure as nullptr,
// so it is never retried. Later calls with a nonzero type return base plus subdirectory in
// bpf_tmp, which the next such call overwrites.
const char *bpf_get_work_dir(int type) {
    static char bpf_tmp[PATH_MAX];
    static char bpf_wrk_dir[PATH_MAX];
    static const char *mnt;
    static bool cached;

    if (cached) {
        const char *out = mnt;
        if (out && type) {
            snprintf(bpf_tmp, sizeof(bpf_tmp), "%s%s/", out, prog_to_subdir(type));
            out = bpf_tmp;
        }
        return out;
    }
    cached = true;

    static const char *const known[] = {BPF_DEFAULT_MNT, "/bpf", nullptr};
    const char *env = getenv(BPF_ENV_MNT);
    // When the environment names a directory, no search is made. If it is not already a bpf mount,
    // mounting is tried there instead.
    if (env) {
        mnt = valid_mntpt(env, BPF_FS_MAGIC_VALUE) && strlen(env) < sizeof(bpf_tmp)
                  ? strcpy(bpf_tmp, env)
                  : nullptr;
    } else {
        mnt = bpf_find_mntpt("bpf", BPF_FS_MAGIC_VALUE, bpf_tmp, sizeof(bpf_tmp), known);
    }
    // Nothing suitable is mounted, so the directory is created if needed and a bpf filesystem is
    // mounted on it.
    if (!mnt) {
        mnt = env ? env : BPF_DEFAULT_MNT;
        if (mnt_check_target(mnt) || mnt_fs(mnt)) {
            mnt = nullptr;
            return nullptr;
        }
    }

    // The work directory gets a trailing slash, for example "/mnt/b" becomes "/mnt/b/". The gen_*
    // and subdirectory formats append names directly to it.
    int ret = snprintf(bpf_wrk_dir, sizeof(bpf_wrk_dir), "%s/", mnt);
    if (ret < 0 || ret >= (int)sizeof(bpf_wrk_dir) || gen_hierarchy(bpf_wrk_dir)) {
        mnt = nullptr;
        return nullptr;
    }
    mnt = bpf_wrk_dir;
    return mnt;
}

// "m:NAME" is resolved in the type's subdirectory. The call in the condition performs setup, and
// the second call returns the cached path, for example "/mnt/b/xdp//NAME". Any other path is used
// as given. If the result does not fit, -1 is returned with ENAMETOOLONG.
int bpf_obj_get(const char *path, int type) {
    char tmp[PATH_MAX];
    // "m:NAME" lives in the type's directory of the work area (set up by the first call).
    if (strlen(path) > 2 && path[0] == 'm' && path[1] == ':' && bpf_get_work_dir(type)) {
        int ret = snprintf(tmp, sizeof(tmp), "%s/%s", bpf_get_work_dir(type), path + 2);
        if (ret < 0 || ret >= (int)sizeof(tmp)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        path = tmp;
    }
    bpf_attr attr;
    memset(&attr, 0, sizeof(attr));
    attr.pathname = ptr_to_u64(path);
    return bpf(BPF_OBJ_GET, &attr);
}

int bpf_parse_common(int type, bpf_load_cfg *cfg, bpf_ebpf_handler handler, void *ctx) {
    int argc = cfg->argc;
    char **argv = cfg->argv;
    bool from_file;

    if (argc <= 0)
        incomplete_command();
    if (matches(*argv, "object-file") == 0 || strcmp(*argv, "obj") == 0) {
        from_file = true;
    } else if (matches(*argv, "object-pinned") == 0 || matches(*argv, "pinned") == 0 ||
               matches(*argv, "fd") == 0) {
        from_file = false;
    } else {
        fprintf(stderr, "What mode is \"%s\"?\n", *argv);
        return -1;
    }

    take_next_arg(argc, argv);
    const char *file = *argv;
    const char *section = cfg->section;
    argc--;
    argv++;
    if (argc > 0 && matches(*argv, "section") == 0) {
        take_next_arg(argc, argv);
        section = *argv;
        argc--;
        argv++;
    }
    if (argc > 0 && matches(*argv, "verbose") == 0) {
        argc--;
        argv++;
    }
    // Steps back onto the last consumed word, so the caller's own advance lands on the next unread
    // one. Example: "pinned /x section s rest" leaves argv at "s" with argc 2.
    argc++;
    argv--;

    cfg->argc = argc;
    cfg->argv = argv;
    cfg->object = file;
    cfg->section = section;

    // Object-file mode records the parsed words in cfg, then fails with ENOSYS.
    if (from_file) {
        fprintf(stderr, "No ELF library support compiled in.\n");
        errno = ENOSYS;
        return -1;
    }

    int fd = bpf_obj_get(file, type);
    if (fd < 0) {
        fprintf(stderr, "Couldn't retrieve pinned program '%s': %s\n", file, strerror(errno));
        return fd;
    }

    // basename may modify its argument, so it works on a copy. The annotation is "NAME:[*fsobj]".
    char path[PATH_MAX];
    snprintf(path, sizeof(path), "%s", file);
    char annotation[256];
    snprintf(annotation, sizeof(annotation), "%s:[%s]", basename(path), "*fsobj");
    handler(ctx, fd, annotation);
    return 0;
}

// The id is always printed. Tag and jited are added only when the id yields an fd and the info
// query succeeds with a nonzero length, and only that case returns true. The fd is closed in every
// path.
bool bpf_dump_prog_info(FILE *, uint32_t id) {
    bool dump_ok = false;

    open_json_object("prog");
    print_uint(OUT_ANY, "id", "id %u ", id);

    bpf_attr attr;
    memset(&attr, 0, sizeof(attr));
    attr.prog_id = id;
    int fd = bpf(BPF_PROG_GET_FD_BY_ID, &attr);
    if (fd >= 0) {
        bpf_prog_info info;
        memset(&info, 0, sizeof(info));
        memset(&attr, 0, sizeof(attr));
        attr.info.bpf_fd = (uint32_t)fd;
        attr.info.info_len = sizeof(info);
        attr.info.info = ptr_to_u64(&info);
        if (bpf(BPF_OBJ_GET_INFO_BY_FD, &attr) == 0 && attr.info.info_len) {
            char tmp[64];
            bool jited = info.jited_prog_len != 0;
            print_string(OUT_ANY, "tag", "tag %s ",
                         hexstring_n2a(info.tag, sizeof(info.tag), tmp, sizeof(tmp)));
            print_uint(OUT_JSON, "jited", nullptr, jited ? 1 : 0);
            if (jited)
                print_string(OUT_TEXT, nullptr, "%s", "jited ");
            dump_ok = true;
        }
        close(fd);
    }
    close_json_object();
    return dump_ok;
}

// insn_cnt is the byte size divided by sizeof(bpf_insn), so 16 bytes give 2 instructions. A log
// buffer and level 1 are passed only when size_log > 0. The result is the program fd, or -1.
int bpf_prog_load(int type, const void *insns, size_t size_insns, const char *license, char *log,
                  size_t size_log) {
    bpf_attr attr;
    memset(&attr, 0, sizeof(attr));
    attr.prog_type = (uint32_t)type;
    attr.insns = ptr_to_u64(insns);
    attr.insn_cnt = (uint32_t)(size_insns / sizeof(bpf_insn));
    attr.license = ptr_to_u64(license);
    if (size_log > 0) {
        attr.log_buf = ptr_to_u64(log);
        attr.log_size = (uint32_t)size_log;
        attr.log_level = 1;
    }
    return bpf(BPF_PROG_LOAD, &attr);
}

// Attaches prog_fd to target_fd with the given attach type and returns the syscall result.
int bpf_prog_attach_fd(int prog_fd, int target_fd, int type) {
    bpf_attr attr;
    memset(&attr, 0, sizeof(attr));
    attr.target_fd = (uint32_t)target_fd;
    attr.attach_bpf_fd = (uint32_t)prog_fd;
    attr.attach_type = (uint32_t)type;
    return bpf(BPF_PROG_ATTACH, &attr);
}
