/*
 * Runs each test body in a forked child so per-process state starts fresh, and turns the child's
 * exit into the parent's result: 0 passes, 77 skips, and a signal or any other code fails.
 * run_with_name_files first gives the child a private mount namespace with an empty tmpfs holding
 * only the requested name files. capture_stderr points descriptor 2 at a temporary file for one
 * call.
 */
#include "child_process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "names/rt_names.h"
#include "support/netns.h"

namespace {

constexpr int SKIP_STATUS = 77;

// Empties CONFDIR inside a private mount namespace; "" or why it could not.
std::string private_confdir() {
    if (geteuid() != 0)
        return "private name files need root";
    // Only the forked child leaves the shared mount namespace, so the machine's own mounts stay as
    // they are.
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("unshare: ") + strerror(errno);
    // Private propagation keeps the tmpfs below from showing up in the parent's namespace.
    if (mount("", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("make-rprivate: ") + strerror(errno);
    struct stat st;
    // Without the directory on the machine, cover /etc instead of creating it there.
    const char *target = stat(CONFDIR, &st) == 0 ? CONFDIR : "/etc";
    if (mount("tmpfs", target, "tmpfs", 0, "mode=0755") != 0)
        return std::string("mount tmpfs: ") + strerror(errno);
    mkdir(CONFDIR, 0755);
    return "";
}

void write_files(const std::map<std::string, std::string> &files) {
    for (const auto &[rel, contents] : files) {
        std::string path = std::string(CONFDIR) + "/" + rel;
        // Only the last directory level is made; a deeper missing parent makes fopen fail and the
        // assertion fire.
        std::string dir = path.substr(0, path.rfind('/'));
        mkdir(dir.c_str(), 0755);
        FILE *fp = fopen(path.c_str(), "w");
        ASSERT_NE(fp, nullptr) << path << ": " << strerror(errno);
        fputs(contents.c_str(), fp);
        fclose(fp);
    }
}

void fork_and_wait(const std::function<void()> &child) {
    // Flushing first keeps buffered output from being written twice, once by each process.
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0) << strerror(errno);
    if (pid == 0) {
        child();
        fflush(nullptr);
        // _exit skips gtest's teardown in the child; its failures reach the parent only through
        // this exit code.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == SKIP_STATUS)
        GTEST_SKIP() << "child could not set up its private name files (see its output)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child process reported failures above";
}

} // namespace

void run_in_child(const std::function<void()> &body, bool own_netns) {
    fork_and_wait([&] {
        if (own_netns && geteuid() == 0 && unshare(CLONE_NEWNET) != 0)
            ADD_FAILURE() << "unshare(CLONE_NEWNET): " << strerror(errno);
        body();
    });
}

void run_with_name_files(const std::map<std::string, std::string> &files,
                         const std::function<void()> &body) {
    fork_and_wait([&] {
        std::string why = private_confdir();
        struct stat st;
        // Built-in names alone need no private files when the machine has none.
        if (!why.empty() && files.empty() && stat(CONFDIR, &st) != 0)
            why.clear();
        if (!why.empty()) {
            printf("skipped: %s\n", why.c_str());
            fflush(nullptr);
            _exit(SKIP_STATUS);
        }
        write_files(files);
        if (!::testing::Test::HasFailure())
            body();
    });
}

std::string capture_stderr(const std::function<void()> &fn) {
    // The flushes keep earlier text on the real standard error and send fn's buffered text into
    // the file before descriptor 2 is restored.
    fflush(stderr);
    FILE *tmp = tmpfile();
    if (!tmp)
        return "tmpfile failed";
    int saved = dup(2);
    dup2(fileno(tmp), 2);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    // After fn's writes the shared file offset stands at the end; rewind reads from the start.
    rewind(tmp);
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), tmp)) > 0)
        out.append(buf, n);
    fclose(tmp);
    return out;
}
