// Capturing what in-process code writes to standard output and standard error.
#pragma once

#include <functional>
#include <string>

struct captured {
    std::string out;
    std::string err;
};

// Runs fn with file descriptors 1 and 2 going to temporary files (stdio flushed
// around it) and returns what was written to each.
captured capture_output(const std::function<void()> &fn);
