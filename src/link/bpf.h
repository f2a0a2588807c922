// BPF support: program specifications ("pinned PATH"), pinned objects, the BPF work
// area on the BPF file system, program identities and thin bpf(2) wrappers.
#pragma once

#include <cstdint>
#include <cstdio>

// BPF file-system magic (statfs f_type).
inline constexpr unsigned long BPF_FS_MAGIC_VALUE = 0xCAFE4A11;
inline constexpr const char *BPF_DEFAULT_MNT = "/sys/fs/bpf";
inline constexpr const char *BPF_ENV_MNT = "QV_BPF_MNT";

// Filled by the caller, updated by bpf_parse_common.
struct bpf_load_cfg {
    const char *object;
    const char *section;
    int argc;
    char **argv; // on the mode word; left on the last word consumed
};

// Gets the context, the program descriptor and an annotation ("NAME:[*fsobj]"). The
// handler owns the descriptor: it closes it once the request carrying it is answered.
using bpf_ebpf_handler = void (*)(void *ctx, int fd, const char *annotation);

// Parses the words that name a program and hands the program to handler. 0 or negative.
int bpf_parse_common(int type, bpf_load_cfg *cfg, bpf_ebpf_handler handler, void *ctx);

// Descriptor of a pinned object, or negative with errno set. "m:NAME" is relative to
// the type's work directory.
int bpf_obj_get(const char *path, int type);

// The work area path for a type (set up on first call), or null.
const char *bpf_get_work_dir(int type);

// Mount point of a file system of this type/magic: one of known (null-terminated
// list) or from /proc/mounts. Writes into mnt; returns mnt or null.
const char *bpf_find_mntpt(const char *fstype, unsigned long magic, char *mnt, int len,
                           const char *const *known);

// Prints a program's identity (id, tag, jited). True when its details were found.
bool bpf_dump_prog_info(FILE *f, uint32_t id);

int bpf_prog_load(int type, const void *insns, size_t size_insns, const char *license, char *log,
                  size_t size_log);
int bpf_prog_attach_fd(int prog_fd, int target_fd, int type);
