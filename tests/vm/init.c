// PID 1 of the test guest, linked statically into the initramfs.
//
// Loads the modules the root needs, mounts the host's "/" (a read-only 9p export) under a
// tmpfs overlay, switches to it and runs one job: the file named by "zn.job=" on the
// kernel command line holds the working directory, the environment and the command, each
// entry ended by a NUL byte. The command's output goes to the virtio-serial ports
// "zn.stdout" and "zn.stderr". "zn.status" gets the line "up" just before the job starts
// and the job's exit status on a second line at its end, then the guest powers off.
// Anything that goes wrong before the job runs is printed on the console and leaves
// "zn.status" empty, which the host reports as a failed boot.
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static void say(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("zn-vm init: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

static _Noreturn void power_off(void) {
    sync();
    reboot(RB_POWER_OFF);
    // Only reached when the power-off call itself fails; pid 1 exiting panics the
    // kernel, and panic=-1 with -no-reboot ends qemu as well.
    _exit(1);
}

static _Noreturn void die(const char *what) {
    say("%s: %s", what, strerror(errno));
    power_off();
}

static void must_mount(const char *src, const char *dst, const char *type, unsigned long flags,
                       const char *opts) {
    mkdir(dst, 0755);
    if (mount(src, dst, type, flags, opts) != 0) {
        say("mount %s on %s: %s", type, dst, strerror(errno));
        power_off();
    }
}

// Reads a whole file into a NUL-terminated heap buffer; *len gets its length.
static char *slurp(const char *path, size_t *len) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    size_t cap = 4096, n = 0;
    char *buf = malloc(cap + 1);
    for (;;) {
        if (!buf)
            break;
        if (n == cap) {
            cap *= 2;
            char *bigger = realloc(buf, cap + 1);
            if (!bigger) {
                free(buf);
                buf = NULL;
                break;
            }
            buf = bigger;
        }
        ssize_t r = read(fd, buf + n, cap - n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        n += (size_t)r;
    }
    close(fd);
    if (buf) {
        buf[n] = '\0';
        *len = n;
    }
    return buf;
}

// Loads the modules listed, one file name a line, in /modules/order (dependencies first).
static void load_modules(void) {
    size_t len = 0;
    char *list = slurp("/modules/order", &len);
    if (!list)
        die("/modules/order");
    for (char *save = NULL, *name = strtok_r(list, "\n", &save); name;
         name = strtok_r(NULL, "\n", &save)) {
        char path[512];
        if (snprintf(path, sizeof(path), "/modules/%s", name) >= (int)sizeof(path))
            continue;
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            die(path);
        if (syscall(SYS_finit_module, fd, "", 0) != 0 && errno != EEXIST)
            say("loading %s: %s", name, strerror(errno));
        close(fd);
    }
    free(list);
}

static void write_file(const char *path, const char *text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, text, strlen(text)) != (ssize_t)strlen(text))
        say("writing %s: %s", path, strerror(errno));
    if (fd >= 0)
        close(fd);
}

static void loopback_up(void) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    strcpy(ifr.ifr_name, "lo");
    if (ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
        ifr.ifr_flags |= IFF_UP;
        ioctl(s, SIOCSIFFLAGS, &ifr);
    }
    close(s);
}

// Opens the virtio-serial port with this name. Its /dev node is made by devtmpfs shortly
// after the port appears, so wait a little for it.
static int open_port(const char *want) {
    for (int attempt = 0; attempt < 200; attempt++) {
        DIR *d = opendir("/sys/class/virtio-ports");
        struct dirent *e;
        while (d && (e = readdir(d))) {
            if (e->d_name[0] == '.')
                continue;
            char path[300];
            snprintf(path, sizeof(path), "/sys/class/virtio-ports/%s/name", e->d_name);
            size_t len = 0;
            char *name = slurp(path, &len);
            if (!name)
                continue;
            while (len && name[len - 1] == '\n')
                name[--len] = '\0';
            int match = strcmp(name, want) == 0;
            free(name);
            if (!match)
                continue;
            snprintf(path, sizeof(path), "/dev/%s", e->d_name);
            int fd = open(path, O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                closedir(d);
                return fd;
            }
        }
        if (d)
            closedir(d);
        usleep(10000);
    }
    say("no virtio-serial port \"%s\"", want);
    power_off();
}

// Value of "key=" on the kernel command line, copied into out.
static int cmdline_value(const char *key, char *out, size_t size) {
    size_t len = 0;
    char *line = slurp("/proc/cmdline", &len);
    if (!line)
        return -1;
    int found = -1;
    size_t klen = strlen(key);
    for (char *save = NULL, *w = strtok_r(line, " \n", &save); w;
         w = strtok_r(NULL, " \n", &save)) {
        if (strncmp(w, key, klen) == 0 && w[klen] == '=' && strlen(w + klen + 1) < size) {
            strcpy(out, w + klen + 1);
            found = 0;
        }
    }
    free(line);
    return found;
}

struct job {
    char *cwd;
    char **env;
    char **argv;
};

// Splits the job file: cwd NUL, count of environment entries NUL, entries, argv.
static int parse_job(char *buf, size_t len, struct job *job) {
    if (len == 0 || buf[len - 1] != '\0')
        return -1;
    size_t fields = 0;
    for (size_t i = 0; i < len; i++)
        fields += buf[i] == '\0';
    char **f = calloc(fields + 1, sizeof(char *));
    if (!f)
        return -1;
    char *p = buf;
    for (size_t i = 0; i < fields; i++) {
        f[i] = p;
        p += strlen(p) + 1;
    }
    if (fields < 3)
        return -1;
    char *end;
    errno = 0;
    unsigned long nenv = strtoul(f[1], &end, 10);
    if (errno || *end || *f[1] == '\0' || nenv > fields - 3)
        return -1;
    job->cwd = f[0];
    job->env = calloc(nenv + 1, sizeof(char *));
    if (!job->env)
        return -1;
    for (size_t i = 0; i < nenv; i++)
        job->env[i] = f[2 + i];
    job->argv = f + 2 + nenv;
    return 0;
}

int main(void) {
    must_mount("devtmpfs", "/dev", "devtmpfs", 0, NULL);
    must_mount("proc", "/proc", "proc", 0, NULL);
    must_mount("sysfs", "/sys", "sysfs", 0, NULL);
    load_modules();

    char job_path[1024];
    if (cmdline_value("zn.job", job_path, sizeof(job_path)) != 0) {
        say("no zn.job= on the kernel command line");
        power_off();
    }

    // The host's root read-only; a tmpfs above it takes every write in the guest.
    must_mount("hostroot", "/lower", "9p", MS_RDONLY,
               "trans=virtio,version=9p2000.L,cache=loose,msize=512000");
    must_mount("tmpfs", "/upper", "tmpfs", 0, "mode=0755");
    mkdir("/upper/data", 0755);
    mkdir("/upper/work", 0755);
    must_mount("overlay", "/newroot", "overlay", 0,
               "lowerdir=/lower,upperdir=/upper/data,workdir=/upper/work");
    if (mount("/dev", "/newroot/dev", NULL, MS_MOVE, NULL) != 0)
        die("moving /dev");
    umount2("/proc", MNT_DETACH);
    umount2("/sys", MNT_DETACH);
    if (chdir("/newroot") != 0 || mount(".", "/", NULL, MS_MOVE, NULL) != 0 || chroot(".") != 0 ||
        chdir("/") != 0)
        die("switching to the new root");

    must_mount("proc", "/proc", "proc", 0, NULL);
    must_mount("sysfs", "/sys", "sysfs", 0, NULL);
    must_mount("cgroup2", "/sys/fs/cgroup", "cgroup2", 0, NULL);
    must_mount("devpts", "/dev/pts", "devpts", 0, "gid=5,mode=620,ptmxmode=666");
    must_mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777");

    size_t job_len = 0;
    char *job_buf = slurp(job_path, &job_len);
    struct job job;
    if (!job_buf || parse_job(job_buf, job_len, &job) != 0) {
        say("cannot read the job in %s", job_path);
        power_off();
    }
    // The job file lives under the host's /tmp or /run, so read it before covering /run.
    must_mount("tmpfs", "/run", "tmpfs", 0, "mode=0755");

    // Loading a tunnel module would otherwise give every new namespace its fallback
    // devices (gre0, tunl0, sit0 ...), which a test's fresh namespace must not hold.
    write_file("/proc/sys/net/core/fb_tunnels_only_for_init_net", "2");
    loopback_up();
    sethostname("zn-vm", 5);

    int out = open_port("zn.stdout");
    int err = open_port("zn.stderr");
    int status_port = open_port("zn.status");
    // The first line tells the host that the guest came up; the exit status follows.
    if (write(status_port, "up\n", 3) != 3)
        say("writing to zn.status: %s", strerror(errno));

    pid_t child = fork();
    if (child < 0)
        die("fork");
    if (child == 0) {
        setsid();
        int null = open("/dev/null", O_RDONLY);
        if (null < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        if (chdir(job.cwd) != 0) {
            fprintf(stderr, "zn-vm: cannot enter %s: %s\n", job.cwd, strerror(errno));
            _exit(126);
        }
        environ = job.env;
        execvp(job.argv[0], job.argv);
        fprintf(stderr, "zn-vm: cannot run %s: %s\n", job.argv[0], strerror(errno));
        _exit(errno == ENOENT ? 127 : 126);
    }

    // As pid 1 this also reaps whatever the job leaves behind.
    int code = 1;
    for (;;) {
        int st;
        pid_t p = wait(&st);
        if (p < 0 && errno == EINTR)
            continue;
        if (p < 0)
            break;
        if (p == child) {
            code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
    }
    char text[16];
    int n = snprintf(text, sizeof(text), "%d\n", code);
    if (write(status_port, text, (size_t)n) != n)
        say("writing the exit status: %s", strerror(errno));
    power_off();
}
