/*
 * Sends file descriptors 1 and 2 into two temporary files while the callback runs, then puts them
 * back and reads both files from their start.
 */
#include "support/capture.h"

#include <cstdio>
#include <unistd.h>

namespace {

std::string slurp(FILE *f) {
    std::string s;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        s.append(buf, n);
    return s;
}

} // namespace

captured capture_output(const std::function<void()> &fn) {
    // Flushing first keeps text buffered before the call out of the capture.
    fflush(stdout);
    fflush(stderr);
    FILE *tout = tmpfile();
    FILE *terr = tmpfile();
    int saved_out = dup(1), saved_err = dup(2);
    dup2(fileno(tout), 1);
    dup2(fileno(terr), 2);
    fn();
    // These flushes push the callback's buffered stdio text into the files before the descriptors
    // are put back.
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    captured c{slurp(tout), slurp(terr)};
    fclose(tout);
    fclose(terr);
    return c;
}
