#include "front/batch.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "netlink/attr.h"
#include "netlink/netlink.h"

namespace {

constexpr const char *word_separators = " \t\r\n";
constexpr int batch_max_args = 100;

// Owner of a buffer that getline allocates and grows.
struct line_buffer {
    char *data = nullptr;
    size_t len = 0;
    ~line_buffer() { free(data); }
};

void cut_comment(char *line) {
    if (char *hash = strchr(line, '#'))
        *hash = '\0';
}

} // namespace

size_t getcmdline_bytes_handled;

namespace {

// The first backslash-newline at or after from, or null.
char *find_continuation(char *from) {
    for (char *p = from; *p; p++) {
        getcmdline_bytes_handled++;
        if (p[0] == '\\' && p[1] == '\n')
            return p;
    }
    return nullptr;
}

} // namespace

ssize_t getcmdline(char **linep, size_t *lenp, FILE *in) {
    ssize_t cc = getline(linep, lenp, in);
    if (cc < 0)
        return cc;
    cmdlineno++;
    cut_comment(*linep);

    // Each continuation is looked for only in the piece just joined (and the byte before
    // it, which may be a backslash left by the previous cut), and the buffer grows
    // geometrically: joining costs time linear in the length of the logical line.
    size_t search_from = 0, total = 0;
    bool joined = false;
    char *cp;
    while ((cp = find_continuation(*linep + search_from)) != nullptr) {
        line_buffer next;
        ssize_t cc1 = getline(&next.data, &next.len, in);
        if (cc1 < 0) {
            fprintf(stderr, "Missing continuation line\n");
            return cc1;
        }
        cmdlineno++;
        cut_comment(next.data);

        *cp = '\0';
        size_t head = (size_t)(cp - *linep);
        size_t tail = strlen(next.data);
        getcmdline_bytes_handled += tail;
        if (head + tail + 1 > *lenp) {
            size_t want = std::max(head + tail + 1, 2 * *lenp);
            auto *grown = static_cast<char *>(realloc(*linep, want));
            if (!grown) {
                fprintf(stderr, "Out of memory\n");
                *lenp = 0;
                return -1;
            }
            getcmdline_bytes_handled += head;
            *linep = grown;
            *lenp = want;
        }
        memcpy(*linep + head, next.data, tail + 1);
        search_from = head ? head - 1 : 0;
        total = head + tail;
        joined = true;
    }
    return (ssize_t)(joined ? total : strlen(*linep));
}

int makeargs(char *line, char *argv[], int maxargs) {
    int argc = 0;
    char *cp = line + strspn(line, word_separators);
    while (*cp) {
        if (argc >= maxargs - 1) {
            fprintf(stderr, "Too many arguments to command\n");
            exit(1);
        }
        if (*cp == '\'' || *cp == '"') {
            char quote = *cp++;
            argv[argc++] = cp;
            cp = strchr(cp, quote);
            if (!cp) {
                fprintf(stderr, "Unterminated quoted string\n");
                exit(1);
            }
        } else {
            argv[argc++] = cp;
            cp += strcspn(cp, word_separators);
            if (*cp == '\0')
                break;
        }
        *cp++ = '\0';
        cp += strspn(cp, word_separators);
    }
    if (maxargs > 0)
        argv[argc] = nullptr;
    return argc;
}

int do_batch(const char *name, int force, const object_entry *table) {
    batch_mode = 1;
    const int orig_family = preferred_family;

    if (strcmp(name, "-") != 0 && !freopen(name, "r", stdin)) {
        fprintf(stderr, "Cannot open file \"%s\" for reading: %s\n", name, strerror(errno));
        return 1;
    }
    if (rtnl_open(&rth, 0) < 0) {
        fprintf(stderr, "Cannot open rtnetlink\n");
        return 1;
    }

    line_buffer line;
    int ret = 0;
    cmdlineno = 0;
    while (getcmdline(&line.data, &line.len, stdin) >= 0) {
        // A handler may narrow the family for itself; the next line starts afresh.
        preferred_family = orig_family;

        char *largv[batch_max_args];
        int largc = makeargs(line.data, largv, batch_max_args);
        if (largc == 0)
            continue;

        bool failed;
        if (const object_entry *obj = find_object_in(table, largv[0])) {
            nl_request_overflow = false;
            failed = obj->handler(largc - 1, largv + 1) != 0;
            // Each line's output ahead of the next line's diagnostics, as a reader of
            // both streams expects.
            flush_stdout();
        } else {
            fprintf(stderr, "Object \"%s\" is unknown, try \"zn help\".\n", largv[0]);
            failed = true;
        }
        if (failed) {
            fprintf(stderr, "Command failed %s:%d\n", name, cmdlineno);
            ret = 1;
            if (!force)
                break;
        }
    }
    rtnl_close(&rth);
    return ret;
}
