#include "front/front.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "front/batch.h"
#include "front/utils.h"
#include "netlink/attr.h"
#include "netlink/netlink.h"

namespace {

// Exit status of a handler's result: its negation modulo 256 (computed unsigned, so
// that INT_MIN cannot overflow).
int handler_status(int result) {
    return (int)((0u - (unsigned)result) & 0xffu);
}

// Leading decimal digits, no validation; clamped so that huge numbers stay defined.
int read_loops(const char *text) {
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return (int)v;
}

// A closed standard descriptor is the lowest free one: the netlink socket opened later
// would take its number, so that a save meant for standard output went to the kernel and
// a restore read from the kernel and waited for ever. Each closed slot is held with
// /dev/null opened the other way round, so that using it still fails as a closed one does.
void hold_closed_std_fds() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int held = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY));
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

int stdout_errno = 0;

// A command that succeeded but whose output never reached its destination (a full disk,
// a closed stream) has failed: the status says so and one line tells why.
int finish_output(int status) {
    flush_stdout();
    if (status != 0 || !ferror(stdout))
        return status;
    if (stdout_errno)
        fprintf(stderr, "Cannot write output: %s\n", strerror(stdout_errno));
    else
        fprintf(stderr, "Cannot write output\n");
    return 1;
}

} // namespace

int flush_stdout() {
    const int ret = fflush(stdout);
    if (ret != 0 && stdout_errno == 0)
        stdout_errno = errno;
    return ret;
}

int run_object(const char *word, int argc, char **argv, const object_entry *table) {
    const object_entry *obj = find_object_in(table, word);
    if (!obj) {
        fprintf(stderr, "Object \"%s\" is unknown, try \"zn help\".\n", word);
        return 1;
    }
    // A request left marked by an earlier command must not poison this one.
    nl_request_overflow = false;
    return handler_status(obj->handler(argc, argv));
}

int zn_main(int argc, char **argv) {
    hold_closed_std_fds();
    const char *progname = "zn";
    if (argc > 0 && argv[0]) {
        const char *slash = strrchr(argv[0], '/');
        progname = slash ? slash + 1 : argv[0];
    }
    const char *batch_file = nullptr;
    bool color_auto = false;

    while (argc > 1) {
        char *opt = argv[1];
        if (strcmp(opt, "--") == 0) {
            argc--;
            argv++;
            break;
        }
        if (opt[0] != '-')
            break;
        if (opt[1] == '-')
            opt++;

        if (matches(opt, "-loops") == 0) {
            argc--;
            argv++;
            if (argc <= 1)
                usage();
            max_flush_loops = read_loops(argv[1]);
        } else if (matches(opt, "-family") == 0) {
            argc--;
            argv++;
            if (argc <= 1)
                usage();
            if (strcmp(argv[1], "help") == 0)
                usage();
            preferred_family = read_family(argv[1]);
            if (preferred_family == AF_UNSPEC)
                invarg("invalid protocol family", argv[1]);
        } else if (strcmp(opt, "-4") == 0) {
            preferred_family = AF_INET;
        } else if (strcmp(opt, "-6") == 0) {
            preferred_family = AF_INET6;
        } else if (strcmp(opt, "-0") == 0) {
            preferred_family = AF_PACKET;
        } else if (strcmp(opt, "-I") == 0) {
            preferred_family = AF_IPX;
        } else if (strcmp(opt, "-D") == 0) {
            preferred_family = AF_DECnet;
        } else if (strcmp(opt, "-M") == 0) {
            preferred_family = AF_MPLS;
        } else if (strcmp(opt, "-B") == 0) {
            preferred_family = AF_BRIDGE;
        } else if (matches(opt, "-human") == 0 || matches(opt, "-human-readable") == 0) {
            human_readable++;
        } else if (matches(opt, "-iec") == 0) {
            use_iec++;
        } else if (matches(opt, "-stats") == 0 || matches(opt, "-statistics") == 0) {
            show_stats++;
        } else if (matches(opt, "-details") == 0) {
            show_details++;
        } else if (matches(opt, "-resolve") == 0) {
            resolve_hosts++;
        } else if (matches(opt, "-oneline") == 0) {
            oneline++;
        } else if (matches(opt, "-timestamp") == 0) {
            timestamp++;
        } else if (matches(opt, "-tshort") == 0) {
            timestamp++;
            timestamp_short++;
        } else if (matches(opt, "-Version") == 0) {
            printf("zn utility, corvane-ss%s\n", "171113");
            exit(finish_output(0));
        } else if (matches(opt, "-force") == 0) {
            force++;
        } else if (matches(opt, "-batch") == 0) {
            argc--;
            argv++;
            if (argc <= 1)
                usage();
            batch_file = argv[1];
        } else if (matches(opt, "-brief") == 0) {
            brief++;
        } else if (matches(opt, "-json") == 0) {
            json++;
        } else if (matches(opt, "-rcvbuf") == 0) {
            argc--;
            argv++;
            if (argc <= 1)
                usage();
            unsigned size;
            if (get_unsigned(&size, argv[1], 0)) {
                fprintf(stderr, "Invalid rcvbuf size '%s'\n", argv[1]);
                exit(-1);
            }
            // The socket option takes an int: a larger size would turn negative, so it
            // asks for the most the option can carry (the kernel caps it anyway).
            rcvbuf = size > INT_MAX ? INT_MAX : (int)size;
        } else if (matches(opt, "-color") == 0) {
            enable_color();
        } else if (strncmp(opt, "-color=", 7) == 0) {
            // always, never, or auto: colour only when standard output is a terminal
            // and the output is not JSON (decided once every option is read).
            const char *when = opt + 7;
            if (strcmp(when, "always") == 0) {
                enable_color();
                color_auto = false;
            } else if (strcmp(when, "never") == 0) {
                disable_color();
                color_auto = false;
            } else if (strcmp(when, "auto") == 0) {
                disable_color();
                color_auto = true;
            } else {
                fprintf(stderr, "Option \"%s\" is unknown, try \"zn -help\".\n", opt);
                exit(-1);
            }
        } else if (matches(opt, "-help") == 0) {
            usage();
        } else if (matches(opt, "-netns") == 0) {
            argc--;
            argv++;
            if (argc <= 1)
                usage();
            if (netns_switch(argv[1]))
                exit(-1);
        } else if (matches(opt, "-all") == 0) {
            do_all = true;
        } else {
            fprintf(stderr, "Option \"%s\" is unknown, try \"zn -help\".\n", opt);
            exit(-1);
        }
        argc--;
        argv++;
    }

    _SL_ = oneline ? "\\" : "\n";
    if (color_auto && !json && isatty(STDOUT_FILENO))
        enable_color();
    if (json)
        check_if_color_enabled();

    if (batch_file)
        return finish_output(do_batch(batch_file, force));

    if (rtnl_open(&rth, 0) < 0)
        return 1;

    // A program file named zn<object> runs that object directly.
    if (strlen(progname) > 2)
        return finish_output(run_object(progname + 2, argc - 1, argv + 1));

    if (argc > 1)
        return finish_output(run_object(argv[1], argc - 2, argv + 2));

    rtnl_close(&rth);
    usage();
}
