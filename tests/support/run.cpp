/*
 * Runs programs as child processes with pipes on standard input, output and error, and returns
 * what they printed and how they ended. run_zn puts "zn" before the arguments and finds the binary
 * through zn_binary. run_program forks, wires the pipes and drives all three through one poll
 * loop. write_temp_file records each path it makes so an exit handler can unlink them, and
 * without_kernel_text filters diagnostics line by line.
 */
#include "support/run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Entries are never removed, so the empty check in write_temp_file registers the exit handler
// exactly once.
std::vector<std::string> temp_files;

void remove_temp_files() {
    for (const auto &f : temp_files)
        unlink(f.c_str());
}

} // namespace

// A set but empty ZN_BIN counts as unset and falls back to the build's ZN_BINARY.
std::string zn_binary() {
    if (const char *e = getenv("ZN_BIN"); e && *e)
        return e;
    return ZN_BINARY;
}

run_result run_zn(const std::vector<std::string> &args, std::string_view input) {
    std::vector<std::string> argv{"zn"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(zn_binary(), argv, input);
}

// Close-on-exec matters here. dup2 gives the child descriptors 0, 1 and 2 without the flag, and
// the original pipe ends close at execve, so the parent's reads reach end of file once the child
// exits. The argument and environment arrays are built before fork, so the child itself only calls
// dup2, signal, execve and _exit.
run_result run_program(const std::string &path, const std::vector<std::string> &argv,
                       std::string_view input, const std::vector<std::string> &extra_env) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    std::vector<char *> cargv;
    for (const auto &a : argv)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char **e = environ; *e; e++)
        envs.emplace_back(*e);
    envs.insert(envs.end(), extra_env.begin(), extra_env.end());
    std::vector<char *> cenv;
    for (auto &e : envs)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The parent ignores SIGPIPE for its own writes; zn must meet a closed pipe as
        // it would under a shell.
        signal(SIGPIPE, SIG_DFL);
        execve(path.c_str(), cargv.data(), cenv.data());
        // 127 reports a failed execve through the ordinary exit status.
        _exit(127);
    }
    // Without closing the child's ends here, out and err would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    // A write to a child that has already exited then fails with EPIPE instead of killing the test
    // process. The setting stays in force after this call returns.
    signal(SIGPIPE, SIG_IGN);
    run_result r;
    size_t written = 0;
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    bool out_open = true, err_open = true;
    // One poll loop over all three pipes stops a child that fills its output pipe from blocking
    // both sides while input is still being written. Empty input closed stdin before the loop, so
    // the child reads end of file at once.
    while (out_open || err_open || in[1] >= 0) {
        pollfd fds[3];
        int n = 0;
        int io = -1, oo = -1, eo = -1;
        if (in[1] >= 0) {
            io = n;
            fds[n++] = {in[1], POLLOUT, 0};
        }
        if (out_open) {
            oo = n;
            fds[n++] = {out[0], POLLIN, 0};
        }
        if (err_open) {
            eo = n;
            fds[n++] = {err[0], POLLIN, 0};
        }
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        char buf[65536];
        // Any event, POLLERR or POLLHUP included, tries the write. A partial write advances
        // written, and an error or the last byte closes the pipe.
        if (io >= 0 && fds[io].revents) {
            ssize_t w = write(in[1], input.data() + written, input.size() - written);
            if (w > 0)
                written += w;
            if (w < 0 || written == input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
        if (oo >= 0 && fds[oo].revents) {
            ssize_t k = read(out[0], buf, sizeof(buf));
            if (k > 0)
                r.out.append(buf, k);
            else
                out_open = false;
        }
        if (eo >= 0 && fds[eo].revents) {
            ssize_t k = read(err[0], buf, sizeof(buf));
            if (k > 0)
                r.err.append(buf, k);
            else
                err_open = false;
        }
    }
    if (in[1] >= 0)
        close(in[1]);
    close(out[0]);
    close(err[0]);
    int st = 0;
    // Retried on EINTR. A status that is neither exited nor signalled leaves r.status at -1.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        r.status = 128 + WTERMSIG(st);
    return r;
}

// mkstemps fills the six X's and keeps the suffix after them, which is why the suffix length is
// passed. A failed write stops silently and leaves a shorter file.
std::string write_temp_file(std::string_view contents, std::string_view suffix) {
    std::string tmpl = "/tmp/zn-test-XXXXXX" + std::string(suffix);
    int fd = mkstemps(tmpl.data(), (int)suffix.size());
    if (fd < 0)
        throw std::runtime_error("mkstemps failed");
    size_t off = 0;
    while (off < contents.size()) {
        ssize_t w = write(fd, contents.data() + off, contents.size() - off);
        if (w <= 0)
            break;
        off += w;
    }
    close(fd);
    if (temp_files.empty())
        atexit(remove_temp_files);
    temp_files.push_back(tmpl);
    return tmpl;
}

// Lines keep their newlines. after_answer is recomputed from every line, dropped ones too, so only
// the first Error: line after an answer goes. For example, "RTNETLINK answers: x\nError: a\nError:
// b\n" keeps its first and third lines.
std::string without_kernel_text(const std::string &err) {
    std::string out;
    bool after_answer = false;
    size_t start = 0;
    while (start < err.size()) {
        size_t nl = err.find('\n', start);
        size_t end = nl == std::string::npos ? err.size() : nl + 1;
        std::string_view line(err.data() + start, end - start);
        if (!(after_answer && line.starts_with("Error: ")))
            out.append(line);
        after_answer = line.starts_with("RTNETLINK answers: ");
        start = end;
    }
    return out;
}
