// The object "tuntap": persistent TUN/TAP devices through the TUN driver.
#pragma once

#include <linux/if.h>

int do_zntuntap(int argc, char **argv);

// The words of add (uid and gid given) or delete (both null) into ifr, which starts
// zeroed with IFF_NO_PI. uid and gid are -1 unless "user"/"group" name one. Returns 0,
// or -1 when no mode was given; other errors end the process.
int tuntap_parse_args(int argc, char **argv, ifreq *ifr, long *uid, long *gid);

// One numeric sysfs property of a device ("tun_flags", "owner", "group"); 0 or -1.
int tuntap_read_prop(const char *dev, const char *prop, long *value);

// The flags, owner and group of one device as the listing prints them (pids of the
// processes holding it printed after them when details are asked for).
struct tuntap_holder {
    int pid;
    const char *comm; // null when the name could not be read
};
void tuntap_print(const char *name, long flags, long owner, long group,
                  const tuntap_holder *holders, int n_holders, bool details);

// Parses one "/proc/PID/fdinfo/FD" line "key:<blanks>value". Returns true when the key is
// "iff" and the value is one interface name, copied into dev.
bool tuntap_fdinfo_iff(const char *line, char dev[IFNAMSIZ]);
