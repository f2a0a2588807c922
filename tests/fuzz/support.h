// Shared pieces of the fuzz targets: exits turned into returns, stdout captured in
// memory, and a strict check that a text is exactly one JSON document.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// Runs fn(arg). Returns false when fn called exit() (the process goes on), true when it
// returned. Only for code whose frames own nothing that a skipped unwind would leak.
bool fuzz_run_guarded(void (*fn)(void *), void *arg);

// While alive, everything written to stdout (and to the stream it hands out) lands in
// memory instead.
struct stdout_capture {
    stdout_capture();
    ~stdout_capture();
    stdout_capture(const stdout_capture &) = delete;
    stdout_capture &operator=(const stdout_capture &) = delete;

    FILE *stream() const { return mem; }
    // Flushes and returns what was written so far.
    std::string_view text();

private:
    FILE *saved;
    FILE *mem;
    char *buf = nullptr;
    size_t len = 0;
};

// True when text is one JSON value (strict grammar, no raw control characters inside
// strings), optionally surrounded by white space. Bytes from 0x80 up inside strings are
// taken as they are: names pass through in whatever encoding the kernel holds them.
bool json_document_valid(std::string_view text);

// Aborts with the offending text on stderr: turns a broken document into a finding.
[[noreturn]] void fuzz_fail(const char *what, std::string_view text);

// The global output and listing flags back to their start values.
void fuzz_reset_flags();
