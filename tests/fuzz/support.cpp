/*
 * Provides the pieces the fuzz targets share: an exit wrapper that, while fuzz_run_guarded is
 * running a callback, turns exit into a longjmp back to it; a scoped capture that swaps the global
 * stdout for an in-memory stream; a strict JSON checker that accepts one value with optional
 * surrounding whitespace; and a reset of the global output flags. Guarded runs share one static
 * jump target, so a nested guarded run would replace the outer target.
 */
#include "support.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "front/front.h"

// The real exit, reached through the linker's symbol wrapping of exit; called only when no guarded
// run is active.
extern "C" [[noreturn]] void __real_exit(int status);

namespace {

// Non-null only from just after setjmp in fuzz_run_guarded until the callback returns or exits.
jmp_buf *exit_target;

// A recursive-descent checker with i as the cursor into s; depth caps nesting at 512, so very deep
// input fails instead of exhausting the stack.
struct json_checker {
    std::string_view s;
    size_t i = 0;
    int depth = 0;

    bool at_end() const { return i >= s.size(); }
    // Returning NUL at the end matches no accepted character, so running out of input fails
    // whatever construct is open.
    char peek() const { return at_end() ? '\0' : s[i]; }
    void skip_ws() {
        while (!at_end() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
            i++;
    }
    bool literal(std::string_view word) {
        if (s.substr(i, word.size()) != word)
            return false;
        i += word.size();
        return true;
    }
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    bool digits() {
        size_t start = i;
        while (!at_end() && is_digit(s[i]))
            i++;
        return i > start;
    }
    // Follows the JSON grammar: a lone 0 takes no further digits, so in "012" only "0" is consumed
    // and the leftover "12" makes the caller fail.
    bool number() {
        if (peek() == '-')
            i++;
        if (peek() == '0')
            i++;
        else if (!digits())
            return false;
        if (peek() == '.') {
            i++;
            if (!digits())
                return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            i++;
            if (peek() == '+' || peek() == '-')
                i++;
            if (!digits())
                return false;
        }
        return true;
    }
    static bool is_hex(char c) {
        return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    bool string() {
        if (peek() != '"')
            return false;
        i++;
        while (!at_end()) {
            unsigned char c = (unsigned char)s[i];
            if (c == '"') {
                i++;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                i++;
                char e = peek();
                if (e == 'u') {
                    for (int k = 1; k <= 4; k++)
                        if (i + k >= s.size() || !is_hex(s[i + k]))
                            return false;
                    i += 5;
                } else if (e && strchr("\"\\/bfnrt", e)) {
                    i++;
                } else {
                    return false;
                }
            } else {
                i++;
            }
        }
        return false;
    }
    // Whitespace is skipped on both sides, so callers look straight at the next ',' '}' or ']'.
    bool value() {
        if (++depth > 512)
            return false;
        skip_ws();
        bool ok;
        switch (peek()) {
        case '{':
            ok = object();
            break;
        case '[':
            ok = array();
            break;
        case '"':
            ok = string();
            break;
        case 't':
            ok = literal("true");
            break;
        case 'f':
            ok = literal("false");
            break;
        case 'n':
            ok = literal("null");
            break;
        default:
            ok = number();
        }
        depth--;
        skip_ws();
        return ok;
    }
    // Entered with i on '{'. After a comma the loop demands a key string, so a trailing comma as
    // in {"a":1,} is rejected.
    bool object() {
        i++; // '{'
        skip_ws();
        if (peek() == '}') {
            i++;
            return true;
        }
        for (;;) {
            skip_ws();
            if (!string())
                return false;
            skip_ws();
            if (peek() != ':')
                return false;
            i++;
            if (!value())
                return false;
            if (peek() == ',') {
                i++;
                continue;
            }
            if (peek() != '}')
                return false;
            i++;
            return true;
        }
    }
    bool array() {
        i++; // '['
        skip_ws();
        if (peek() == ']') {
            i++;
            return true;
        }
        for (;;) {
            // A trailing comma as in [1,] fails here, because ']' falls through to number(), which
            // rejects it.
            if (!value())
                return false;
            if (peek() == ',') {
                i++;
                continue;
            }
            if (peek() != ']')
                return false;
            i++;
            return true;
        }
    }
};

} // namespace

// The target is cleared before the jump, so any later exit goes to the real exit; setjmp in
// fuzz_run_guarded then returns 1.
extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (exit_target) {
        jmp_buf *target = exit_target;
        exit_target = nullptr;
        longjmp(*target, 1);
    }
    __real_exit(status);
}

// Returns true when fn returns normally and false when fn called exit.
bool fuzz_run_guarded(void (*fn)(void *), void *arg) {
    jmp_buf here;
    if (setjmp(here) != 0)
        return false;
    exit_target = &here;
    fn(arg);
    exit_target = nullptr;
    return true;
}

// For the object's lifetime, everything written to the global stdout lands in the growing memory
// buffer.
stdout_capture::stdout_capture() : saved(stdout) {
    mem = open_memstream(&buf, &len);
    if (!mem)
        abort();
    stdout = mem;
}

stdout_capture::~stdout_capture() {
    stdout = saved;
    // buf and len are final only after fclose, so it has to come before free.
    fclose(mem);
    free(buf);
}

// fflush brings buf and len up to date; the view lasts until the next write or destruction.
std::string_view stdout_capture::text() {
    fflush(mem);
    return {buf, len};
}

bool json_document_valid(std::string_view text) {
    json_checker c{text};
    // Empty text fails here, because number() rejects the NUL that peek returns.
    if (!c.value())
        return false;
    return c.at_end();
}

void fuzz_fail(const char *what, std::string_view text) {
    fprintf(stderr, "%s:\n%.*s\n", what, (int)text.size(), text.data());
    abort();
}

// Targets call this first, so flags set by one input do not carry over into the next.
void fuzz_reset_flags() {
    preferred_family = 0;
    human_readable = 0;
    use_iec = 0;
    show_stats = 0;
    show_details = 0;
    oneline = 0;
    _SL_ = "\n";
    brief = 0;
    json = 0;
    timestamp = 0;
    timestamp_short = 0;
}
