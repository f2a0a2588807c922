// Running the zn binary as a child process and capturing what a user sees.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct run_result {
    std::string out;
    std::string err;
    int status = -1; // exit status, or 128 + signal number when killed by a signal
};

// Path of the zn binary under test (ZN_BIN in the environment overrides the build's).
std::string zn_binary();

// Runs zn (argv[0] = "zn") with the arguments; input goes to its standard input.
run_result run_zn(const std::vector<std::string> &args, std::string_view input = {});

// Runs an arbitrary program by path; argv0 is the name it is started under.
run_result run_program(const std::string &path, const std::vector<std::string> &argv,
                       std::string_view input = {}, const std::vector<std::string> &extra_env = {});

// Writes text to a fresh temporary file and returns its path (removed at process exit).
std::string write_temp_file(std::string_view contents, std::string_view suffix = "");

// The diagnostics without the kernel's own explanations: an "Error: ..." line right after
// an "RTNETLINK answers: ..." line is dropped. Kernels word (and add) these texts
// differently from release to release; tests of the refusal itself compare the rest.
std::string without_kernel_text(const std::string &err);
