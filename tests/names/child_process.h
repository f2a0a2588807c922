// Name tables and the interface cache live once per process, so tests that need them
// fresh run their body in a forked child.
#pragma once

#include <functional>
#include <map>
#include <string>

// Runs body in a forked child and fails the test when the child reports a failure.
// With own_netns (root only) the child first moves to an empty network namespace, so
// the machine's interfaces cannot answer the kernel fallbacks.
void run_in_child(const std::function<void()> &body, bool own_netns = false);

// The same, with a private mount namespace whose "/etc/corvane" is an empty tmpfs
// holding only files (path relative to it -> contents). Skips unless root.
void run_with_name_files(const std::map<std::string, std::string> &files,
                         const std::function<void()> &body);

// Everything written to standard error while fn runs.
std::string capture_stderr(const std::function<void()> &fn);
