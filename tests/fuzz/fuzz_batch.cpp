// Batch reader and word splitter on arbitrary bytes: every logical line that
// getcmdline returns is split by makeargs exactly as a batch run does it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/batch.h"
#include "front/front.h"
#include "support.h"

namespace {

constexpr int max_args = 100; // as the batch run

struct split_job {
    char *line;
    size_t line_len;
    char *argv[max_args];
    int argc;
};

void split(void *arg) {
    auto *job = static_cast<split_job *>(arg);
    job->argc = makeargs(job->line, job->argv, max_args);
}

// Words must lie inside the line, be terminated inside it, and be followed by null.
void check_words(const split_job &job) {
    if (job.argc < 0 || job.argc >= max_args || job.argv[job.argc] != nullptr)
        abort();
    for (int k = 0; k < job.argc; k++) {
        const char *w = job.argv[k];
        if (w < job.line || w > job.line + job.line_len)
            abort();
        if (!memchr(w, '\0', job.line + job.line_len + 1 - w))
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // fmemopen of an empty buffer fails; an empty batch file reads no line anyway.
    if (size == 0)
        return 0;
    FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!in)
        abort();

    char *line = nullptr;
    size_t cap = 0;
    cmdlineno = 0;
    int lines = 0;
    ssize_t got;
    while ((got = getcmdline(&line, &cap, in)) >= 0) {
        lines++;
        size_t len = strlen(line);
        if ((size_t)got != len || len >= cap)
            abort();
        split_job job{line, len, {}, 0};
        if (fuzz_run_guarded(split, &job))
            check_words(job);
    }
    // Every line read counts, continuations included.
    if (cmdlineno < lines)
        abort();
    free(line);
    fclose(in);
    return 0;
}
