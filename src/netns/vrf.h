// VRF execution and listing: a process joins a VRF by moving into a cgroup (version
// 2) whose socket-creation program binds every new socket to the VRF device.
#pragma once

#include <array>
#include <linux/bpf.h>
#include <linux/netlink.h>
#include <string>

// The "vrf" object handler.
int do_znvrf(int argc, char **argv);

// Writes the VRF of the process (empty for none) into name (32 bytes); 0, or -1 when
// its cgroup file cannot be opened.
int vrf_identify(int pid, char *name);
// Moves the calling process into the VRF ("default" for none); 0 or -1 (printed).
int vrf_switch(const char *name);
// Moves the calling process back to the default VRF when it is in another one.
void vrf_reset();

// Mount point of the cgroup version 2 hierarchy, mounting one when none is; empty
// (after printing why) when there is none.
std::string find_cgroup2_mount();
// Creates every directory along path; EEXIST is no error. 0 or -1 (printed).
int make_path(const char *path, unsigned mode);

// The socket program of a VRF: every socket created in the cgroup is bound to ifindex.
using vrf_socket_prog = std::array<bpf_insn, 6>;
vrf_socket_prog vrf_socket_prog_for(int ifindex);
// Loads the program for ifindex and attaches it to the cgroup directory at path as
// its socket-creation hook. 0 or -1 (printed).
int vrf_attach_prog(const char *cgroup_path, int ifindex);

// Request filter of the VRF listing: only devices of kind "vrf".
int znvrf_filter_req(nlmsghdr *nlh, int reqlen);
