// Named network namespaces: the nsid map and printer, walks over every named
// namespace and running a command inside one. The event monitor and the VRF command
// use these too.
#pragma once

#include <cstdio>
#include <linux/netlink.h>
#include <sys/socket.h>

#include "netlink/netlink.h"

// Longest namespace name: one directory entry.
inline constexpr size_t NETNS_NAME_MAX = 255;

// The second connection for nsid queries, so that they never disturb a dump on rth.
extern netlink_handle nsid_handle;

// The "netns" object handler.
int do_netns(int argc, char **argv);

// A name that can safely become a path below the namespace directory: not empty,
// at most NETNS_NAME_MAX characters, no "/", not "." and not "..".
bool netns_name_valid(const char *name);

// Opens nsid_handle when it is closed and the kernel knows nsids; exits with status 1
// when the connection cannot be opened.
void netns_nsid_socket_init();
// 1 when the kernel answers RTM_GETNSID, else 0; asks once per process (on rth).
int znnetns_have_nsid();
// Fills the nsid map from the named namespaces, once.
void netns_map_init();
// nsid of a named namespace: the nsid, -1 when it has none, -2 when the query failed,
// or the negative result of netns_get_fd.
int get_netnsid_from_name(const char *name);
void netns_map_add(int nsid, const char *name);

// Prints an RTM_NEWNSID or RTM_DELNSID message (arg: the FILE *, unused beyond the
// final flush); other types print nothing. 0, or -1 for a malformed message.
int print_nsid(const sockaddr_nl *who, nlmsghdr *n, void *arg);

// Writes into name (size bytes) the name of the named namespace of the process whose
// id is pid_text ("self" for this one); empty when none matches. 0 or -1 (printed).
int netns_identify_pid(const char *pid_text, char *name, int size);

// Calls func with each valid name in the namespace directory, in directory order,
// until one returns nonzero, which is then the result; -1 when the directory cannot
// be opened, else 0.
using netns_func = int (*)(char *name, void *arg);
int netns_foreach(netns_func func, void *arg);
// netns_foreach, switching the whole process into each namespace before calling func;
// with show_label, "\nnetns: NAME\n" is printed first. A failed switch ends the walk.
int do_each_netns(netns_func func, void *arg, bool show_label);

// Runs cmd with argv (argv[0] first) through a path search. Before the command runs,
// setup (when given) is called in the process that will run it; its failure ends that
// process, and cmd_exec gives -1. With do_fork the command runs in a child that is
// waited for, and the tool's own process is left as it was; the result is the child's
// exit status (a child killed by a signal ends the tool with status 1). Without
// do_fork the tool's process becomes the command (or ends with status 1 when execvp
// fails) and only a setup failure returns.
using cmd_setup_fn = int (*)(void *arg);
int cmd_exec(const char *cmd, char **argv, bool do_fork, cmd_setup_fn setup = nullptr,
             void *setup_arg = nullptr);
