// The object "neighbour": command dispatch, usage and the state words.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/front.h"
#include "neigh/neigh.h"

// Writes the usage text, then exit(-1) ends the process with status 255, so the "help" branches in
// do_znneigh and do_show_or_flush never fall through to the code after them.
void znneigh_usage() {
    fprintf(stderr,
            "Usage: zn neigh { add | del | change | replace }\n"
            "                { ADDR [ lladdr LLADDR ] [ nud STATE ] | proxy ADDR } [ dev DEV ]\n"
            "       zn neigh { show | flush } [ proxy ] [ to PREFIX ] [ dev DEV ] [ nud STATE ]\n"
            "                                 [ vrf NAME ]\n\n"
            "STATE := { permanent | noarp | stale | reachable | none |\n"
            "           incomplete | delay | probe | failed }\n");
    exit(-1);
}

// The words are tried in order and the first hit wins. "permanent", "reachable" and "failed" go
// through matches(), while the other words must equal arg exactly under strcmp().
int nud_state_a2n(unsigned *state, const char *arg) {
    if (matches(arg, "permanent") == 0)
        *state = NUD_PERMANENT;
    else if (matches(arg, "reachable") == 0)
        *state = NUD_REACHABLE;
    else if (strcmp(arg, "noarp") == 0)
        *state = NUD_NOARP;
    else if (strcmp(arg, "none") == 0)
        *state = NUD_NONE;
    else if (strcmp(arg, "stale") == 0)
        *state = NUD_STALE;
    else if (strcmp(arg, "incomplete") == 0)
        *state = NUD_INCOMPLETE;
    else if (strcmp(arg, "delay") == 0)
        *state = NUD_DELAY;
    else if (strcmp(arg, "probe") == 0)
        *state = NUD_PROBE;
    else if (matches(arg, "failed") == 0)
        *state = NUD_FAILED;
    else {
        // The bit test v & (v - 1) clears the lowest set bit. For example, 4 (STALE) gives 4 & 3 =
        // 0 and passes, 6 gives 6 & 5 = 4 and fails, and 0 gives 0 & 0xffffffff = 0, which passes
        // and means "none". Values above NUD_PERMANENT (0x80) are refused.
        unsigned v;
        // 0 or one single state bit.
        if (get_unsigned(&v, arg, 0) || v > NUD_PERMANENT || (v & (v - 1)))
            return -1;
        *state = v;
    }
    return 0;
}

// With no words at all, every entry is listed as an unfiltered show. A word matching none of the
// commands ends the process with status 255.
int do_znneigh(int argc, char **argv) {
    if (argc < 1)
        return do_show_or_flush(0, nullptr, 0);
    if (matches(*argv, "add") == 0)
        return znneigh_modify(RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_EXCL, argc - 1, argv + 1);
    if (matches(*argv, "change") == 0 || strcmp(*argv, "chg") == 0)
        return znneigh_modify(RTM_NEWNEIGH, NLM_F_REPLACE, argc - 1, argv + 1);
    if (matches(*argv, "replace") == 0)
        return znneigh_modify(RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_REPLACE, argc - 1, argv + 1);
    if (matches(*argv, "delete") == 0)
        return znneigh_modify(RTM_DELNEIGH, 0, argc - 1, argv + 1);
    if (matches(*argv, "get") == 0) {
        fprintf(stderr, "Sorry, \"neigh get\" is not implemented :-(\n");
        return -1;
    }
    if (matches(*argv, "show") == 0 || matches(*argv, "lst") == 0 || matches(*argv, "list") == 0)
        return do_show_or_flush(argc - 1, argv + 1, 0);
    if (matches(*argv, "flush") == 0)
        return do_show_or_flush(argc - 1, argv + 1, 1);
    if (matches(*argv, "help") == 0)
        znneigh_usage();
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn neigh help\".\n", *argv);
    exit(-1);
}
