// Walking every named namespace and running commands.
#include "netns/netns.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "front/front.h"

namespace {

// Closes the directory stream when the walk finishes or returns early.
struct dir_owner {
    DIR *dir;
    ~dir_owner() {
        if (dir)
            closedir(dir);
    }
};

// Carries the caller's function and argument through the single void pointer of netns_foreach.
struct each_ctx {
    netns_func func;
    void *arg;
};

// on_netns never switches back, so each name is entered from wherever the previous call left the
// process.
int on_netns(char *name, void *arg) {
    auto *ctx = static_cast<each_ctx *>(arg);
    if (netns_switch(name))
        return -1;
    return ctx->func(name, ctx->arg);
}

int on_netns_label(char *name, void *arg) {
    printf("\nnetns: %s\n", name);
    return on_netns(name, arg);
}

// The child's end of the set-up report: closed by a successful exec, so the parent
// reads either one byte (set-up failed) or nothing.
[[noreturn]] void run_command(const char *cmd, char **argv, cmd_setup_fn setup, void *setup_arg,
                              int report_fd) {
    // report_fd is -1 when no set-up was given, since no pipe was made.
    if (setup && setup(setup_arg) != 0) {
        if (report_fd >= 0) {
            const char failed = 1;
            if (write(report_fd, &failed, 1) != 1)
                _exit(1);
        }
        // _exit skips atexit handlers and stdio flushes, so output buffered before the fork is not
        // written a second time by the child.
        _exit(1);
    }
    // execvp discards anything still buffered, so output from set-up is flushed first.
    fflush(stdout);
    execvp(cmd, argv);
    fprintf(stderr, "exec of \"%s\" failed: %s\n", cmd, strerror(errno));
    _exit(1);
}

} // namespace

int netns_foreach(netns_func func, void *arg) {
    dir_owner d{opendir(NETNS_RUN_DIR)};
    if (!d.dir)
        return -1;
    while (dirent *entry = readdir(d.dir)) {
        // "." and "..", and anything else that could not have been made by add.
        if (!netns_name_valid(entry->d_name))
            continue;
        if (int ret = func(entry->d_name, arg))
            return ret;
    }
    return 0;
}

int do_each_netns(netns_func func, void *arg, bool show_label) {
    each_ctx ctx{func, arg};
    return netns_foreach(show_label ? on_netns_label : on_netns, &ctx);
}

int cmd_exec(const char *cmd, char **argv, bool do_fork, cmd_setup_fn setup, void *setup_arg) {
    // Flushed before the fork so that pending output is not copied into the child and printed
    // twice.
    fflush(stdout);
    if (!do_fork) {
        if (setup && setup(setup_arg) != 0)
            return -1;
        fflush(stdout);
        execvp(cmd, argv);
        fprintf(stderr, "exec of \"%s\" failed: %s\n", cmd, strerror(errno));
        exit(1);
    }

    int report[2] = {-1, -1};
    // O_CLOEXEC closes the child's write end when exec succeeds, and that closing is what gives
    // the parent end of file.
    if (setup && pipe2(report, O_CLOEXEC) != 0) {
        perror("pipe");
        exit(1);
    }
    const pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        exit(1);
    }
    if (pid == 0) {
        if (report[0] >= 0)
            close(report[0]);
        run_command(cmd, argv, setup, setup_arg, report[1]);
    }

    bool setup_failed = false;
    // The parent closes its own write end first; otherwise read would wait forever after a
    // successful exec.
    if (report[1] >= 0) {
        close(report[1]);
        char byte;
        ssize_t n;
        while ((n = read(report[0], &byte, 1)) < 0 && errno == EINTR)
            ;
        // One byte means set-up failed; zero bytes means exec went ahead or the child ended some
        // other way.
        setup_failed = n == 1;
        close(report[0]);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            perror("waitpid");
            exit(1);
        }
    }
    // A set-up failure gives -1 even though the child itself exited with status 1.
    if (setup_failed)
        return -1;
    if (!WIFEXITED(status))
        exit(1);
    return WEXITSTATUS(status);
}
