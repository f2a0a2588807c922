// Front end: process-wide flags, the object table, keyword matching, argument
// errors, address-family keywords, colour and the network-namespace switch.
#pragma once

#include <cstdio>
#include <string_view>

// Process-wide flags, set once by option parsing (preferred_family is restored
// before each batch line).
extern int preferred_family;
extern int human_readable;
extern int use_iec;
extern int show_stats;
extern int show_details;
extern int resolve_hosts;
extern int oneline;
extern const char *_SL_;
extern int brief;
extern int json;
extern int timestamp;
extern int timestamp_short;
extern int batch_mode;
extern bool do_all;
extern int force;
extern int max_flush_loops;
extern int rcvbuf;
extern int cmdlineno;
// Monitors: receive events from every network namespace (all-nsid).
extern int listen_all_nsid;

// Entry point of the tool: options, batch, object dispatch. Returns the exit status.
int zn_main(int argc, char **argv);

// Flushes standard output, keeping the reason of a failed write for the exit status
// check (stdio keeps only a flag). Returns what fflush returns.
int flush_stdout();

// Object handlers get the words after the object word; argv[argc] is null.
using object_handler = int (*)(int argc, char **argv);
struct object_entry {
    const char *keyword;
    object_handler handler;
};
// Ordered, terminated by {nullptr, nullptr}; first prefix match wins.
extern const object_entry object_table[];
const object_entry *find_object(std::string_view word);

// 0 when word is a prefix of keyword (the empty word matches everything).
int matches(std::string_view word, std::string_view keyword);

// Argument errors: one line on stderr, exit status 255.
[[noreturn]] void incomplete_command();
[[noreturn]] void missarg(const char *key);
[[noreturn]] void invarg(const char *msg, const char *arg);
[[noreturn]] void duparg(const char *key, const char *arg);
[[noreturn]] void duparg2(const char *key, const char *arg);

// Step to a keyword's value; a missing value ends the process.
inline void take_next_arg(int &argc, char **&argv) {
    argv++;
    if (--argc <= 0)
        incomplete_command();
}

// Prints the usage text on stderr and exits with status 255.
[[noreturn]] void usage();
int do_help(int argc, char **argv);

int read_family(const char *name);
const char *family_name(int family);
const char *family_name_verbose(int family);

// Colour.
enum color_id {
    CLR_IFNAME = 0,
    CLR_LLADDR,
    CLR_IPV4,
    CLR_IPV6,
    CLR_UP,
    CLR_DOWN,
    CLR_NONE,
};
void enable_color();
void disable_color();
void check_if_color_enabled();
// Whether color_fprintf colours its output (printers with a plain-text fast path ask).
bool color_is_enabled();
int color_fprintf(FILE *fp, int color, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int ifa_family_color(int family);
int oper_state_color(int state);

// Network namespaces under NETNS_RUN_DIR, per-namespace files under NETNS_ETC_DIR.
inline constexpr const char *NETNS_RUN_DIR = "/mnt/run";
inline constexpr const char *NETNS_ETC_DIR = "/etc/netns";
// False for a name that could leave the namespace directory ("", ".", "..", or with "/").
bool netns_name_is_valid(std::string_view name);
int netns_switch(const char *name);
int netns_get_fd(const char *name);
