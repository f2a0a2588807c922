// "link set" through the classic interface ioctls, for kernels that refuse RTM_NEWLINK.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/if.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "front/front.h"
#include "netlink/netlink.h"
#include "front/utils.h"
#include "link/link_cmd.h"

int parse_address(const char *dev, int hatype, int halen, char *lla, ifreq *ifr);

namespace {

// Closes the descriptor when the holder leaves scope, so each early return in the helpers below
// releases its socket. Copying is deleted so that two holders never close one descriptor.
struct fd_owner {
    int fd = -1;
    explicit fd_owner(int f) : fd(f) {}
    ~fd_owner() {
        if (fd >= 0)
            close(fd);
    }
    fd_owner(const fd_owner &) = delete;
    fd_owner &operator=(const fd_owner &) = delete;
};

// Any datagram socket can carry interface ioctls, so three families are tried in turn. If all
// fail, the message reports the errno of the first, IPv4, attempt, because the later calls
// overwrite errno.
int get_ctl_fd() {
    int fd = socket(PF_INET, SOCK_DGRAM, 0);
    if (fd >= 0)
        return fd;
    int s_errno = errno;
    fd = socket(PF_PACKET, SOCK_DGRAM, 0);
    if (fd >= 0)
        return fd;
    fd = socket(PF_INET6, SOCK_DGRAM, 0);
    if (fd >= 0)
        return fd;
    errno = s_errno;
    perror("Cannot create control socket");
    return -1;
}

// One ioctl on a fresh control socket; what names the failure in its message.
int do_ioctl(unsigned long request, ifreq *ifr, const char *what) {
    // A new socket is opened for each request and closed on return, whether the ioctl succeeds or
    // not.
    fd_owner s(get_ctl_fd());
    if (s.fd < 0)
        return -1;
    if (ioctl(s.fd, request, ifr) < 0) {
        perror(what);
        return -1;
    }
    return 0;
}

// Zeroes the whole request so that fields the ioctl does not set read as zero. At most IFNAMSIZ-1
// bytes are copied, so the name stays NUL-terminated.
void set_name(ifreq *ifr, const char *dev) {
    memset(ifr, 0, sizeof(*ifr));
    strncpy(ifr->ifr_name, dev, IFNAMSIZ - 1);
}

// Read-modify-write of the interface flags: only the bits in mask change, and each takes its value
// from flags.
int do_chflags(const char *dev, unsigned flags, unsigned mask) {
    ifreq ifr;
    set_name(&ifr, dev);
    fd_owner s(get_ctl_fd());
    if (s.fd < 0)
        return -1;
    if (ioctl(s.fd, SIOCGIFFLAGS, &ifr) < 0) {
        perror("SIOCGIFFLAGS");
        return -1;
    }
    // The set call is skipped when no bit in mask differs. Example: mask and flags both IFF_UP, on
    // a device that is already up, give zero, so no SIOCSIFFLAGS is issued.
    if ((ifr.ifr_flags ^ flags) & mask) {
        ifr.ifr_flags &= ~mask;
        ifr.ifr_flags |= mask & flags;
        if (ioctl(s.fd, SIOCSIFFLAGS, &ifr) < 0) {
            perror("SIOCSIFFLAGS");
            return -1;
        }
    }
    return 0;
}

// Hardware type and address length of a device, learnt through a packet socket bound to it.
int get_hw_addr_info(const char *dev, int *htype, int *halen) {
    fd_owner s(socket(PF_PACKET, SOCK_DGRAM, 0));
    if (s.fd < 0) {
        perror("socket(PF_PACKET)");
        return -1;
    }
    ifreq ifr;
    set_name(&ifr, dev);
    if (ioctl(s.fd, SIOCGIFINDEX, &ifr) < 0) {
        perror("SIOCGIFINDEX");
        return -1;
    }
    sockaddr_ll me{};
    me.sll_family = AF_PACKET;
    me.sll_ifindex = ifr.ifr_ifindex;
    // Binding to the device index makes the kernel fill in the device's hardware type and address
    // length, which getsockname then reads back.
    me.sll_protocol = htons(ETH_P_LOOP);
    if (bind(s.fd, (sockaddr *)&me, sizeof(me)) == -1) {
        perror("bind");
        return -1;
    }
    socklen_t alen = sizeof(me);
    if (getsockname(s.fd, (sockaddr *)&me, &alen) == -1) {
        perror("getsockname");
        return -1;
    }
    *htype = me.sll_hatype;
    *halen = me.sll_halen;
    return 0;
}

// Adds bit to mask and sets or clears it in flags. on_sets false serves the inverted flags: "arp
// on" clears IFF_NOARP, and "arp off" sets it.
int on_off(const char *key, const char *word, unsigned bit, bool on_sets, unsigned *flags,
           unsigned *mask) {
    int on;
    if (parse_on_off(key, word, &on))
        return -1;
    *mask |= bit;
    if (on == on_sets)
        *flags |= bit;
    else
        *flags &= ~bit;
    return 0;
}

} // namespace

int parse_address(const char *dev, int hatype, int halen, char *lla, ifreq *ifr) {
    set_name(ifr, dev);
    // The family carries the device's hardware type into the later SIOCSIFHWADDR or
    // SIOCSIFHWBROADCAST request.
    ifr->ifr_hwaddr.sa_family = (sa_family_t)hatype;
    int alen = ll_addr_a2n(ifr->ifr_hwaddr.sa_data, sizeof(ifr->ifr_hwaddr.sa_data), lla);
    if (alen < 0)
        return -1;
    // The text must give exactly the device's address length. For a device with halen 6,
    // "aa:bb:cc" converts to 3 bytes and is refused.
    if (alen != halen) {
        fprintf(stderr, "Wrong address (%s) length: expected %d bytes\n", lla, halen);
        return -1;
    }
    return 0;
}

// Every setting is parsed and checked before any ioctl runs. The changes then apply in a fixed
// order, and the first failing ioctl returns -1, leaving the earlier changes in place.
int znlink_ioctl_set(int argc, char **argv) {
    char *dev = nullptr, *newname = nullptr, *newaddr = nullptr, *newbrd = nullptr;
    int qlen = -1, mtu = -1;
    unsigned mask = 0, flags = 0;

    // Any word that is not a keyword names the device; "dev" only introduces it. A second device
    // word is reported as a duplicate.
    while (argc > 0) {
        if (strcmp(*argv, "up") == 0) {
            mask |= IFF_UP;
            flags |= IFF_UP;
        } else if (strcmp(*argv, "down") == 0) {
            mask |= IFF_UP;
            flags &= ~IFF_UP;
        } else if (strcmp(*argv, "name") == 0) {
            take_next_arg(argc, argv);
            if (check_ifname(*argv))
                invarg("\"name\" not a valid ifname", *argv);
            newname = *argv;
        } else if (matches(*argv, "address") == 0) {
            take_next_arg(argc, argv);
            newaddr = *argv;
        } else if (matches(*argv, "broadcast") == 0 || strcmp(*argv, "brd") == 0) {
            take_next_arg(argc, argv);
            newbrd = *argv;
        } else if (matches(*argv, "txqueuelen") == 0 || strcmp(*argv, "qlen") == 0 ||
                   matches(*argv, "txqlen") == 0) {
            take_next_arg(argc, argv);
            // Giving a queue length twice is an error, as is giving the MTU twice below.
            if (qlen != -1)
                duparg("txqueuelen", *argv);
            if (get_integer(&qlen, *argv, 0))
                invarg("Invalid \"txqueuelen\" value\n", *argv);
        } else if (strcmp(*argv, "mtu") == 0) {
            take_next_arg(argc, argv);
            if (mtu != -1)
                duparg("mtu", *argv);
            if (get_integer(&mtu, *argv, 0))
                invarg("Invalid \"mtu\" value\n", *argv);
        } else if (strcmp(*argv, "multicast") == 0) {
            take_next_arg(argc, argv);
            if (on_off("multicast", *argv, IFF_MULTICAST, true, &flags, &mask))
                return -1;
        } else if (strcmp(*argv, "allmulticast") == 0) {
            take_next_arg(argc, argv);
            if (on_off("allmulticast", *argv, IFF_ALLMULTI, true, &flags, &mask))
                return -1;
        } else if (strcmp(*argv, "promisc") == 0) {
            take_next_arg(argc, argv);
            if (on_off("promisc", *argv, IFF_PROMISC, true, &flags, &mask))
                return -1;
        } else if (strcmp(*argv, "trailers") == 0) {
            take_next_arg(argc, argv);
            if (on_off("trailers", *argv, IFF_NOTRAILERS, false, &flags, &mask))
                return -1;
        } else if (strcmp(*argv, "arp") == 0) {
            take_next_arg(argc, argv);
            if (on_off("arp", *argv, IFF_NOARP, false, &flags, &mask))
                return -1;
        } else if (matches(*argv, "dynamic") == 0) {
            take_next_arg(argc, argv);
            if (on_off("dynamic", *argv, IFF_DYNAMIC, true, &flags, &mask))
                return -1;
        } else {
            if (strcmp(*argv, "dev") == 0)
                take_next_arg(argc, argv);
            else if (matches(*argv, "help") == 0)
                znlink_usage();
            if (dev)
                duparg2("dev", *argv);
            if (check_ifname(*argv))
                invarg("\"dev\" not a valid ifname", *argv);
            dev = *argv;
        }
        argc--;
        argv++;
    }

    if (!dev) {
        fprintf(stderr, "Not enough of information: \"dev\" argument is required.\n");
        exit(-1);
    }

    ifreq ifr0, ifr1;
    // Both hardware addresses are converted up front, so a malformed address stops the command
    // before the rename or any other change.
    if (newaddr || newbrd) {
        int htype, halen;
        if (get_hw_addr_info(dev, &htype, &halen) < 0)
            return -1;
        if (newaddr && parse_address(dev, htype, halen, newaddr, &ifr0) < 0)
            return -1;
        if (newbrd && parse_address(dev, htype, halen, newbrd, &ifr1) < 0)
            return -1;
    }

    // The rename runs first, and the command then continues under the new name, because the
    // remaining ioctls find the device by name. Renaming to the same name is skipped.
    if (newname && strcmp(dev, newname) != 0) {
        ifreq ifr;
        set_name(&ifr, dev);
        strncpy(ifr.ifr_newname, newname, IFNAMSIZ - 1);
        if (do_ioctl(SIOCSIFNAME, &ifr, "SIOCSIFNAME") < 0)
            return -1;
        rtnl_note_link_change();
        dev = newname;
    }
    if (qlen != -1) {
        ifreq ifr;
        set_name(&ifr, dev);
        ifr.ifr_qlen = qlen;
        if (do_ioctl(SIOCSIFTXQLEN, &ifr, "SIOCSIFXQLEN") < 0)
            return -1;
    }
    if (mtu != -1) {
        ifreq ifr;
        set_name(&ifr, dev);
        ifr.ifr_mtu = mtu;
        if (do_ioctl(SIOCSIFMTU, &ifr, "SIOCSIFMTU") < 0)
            return -1;
    }
    // The requests were filled under the old name; a rename above must not lose them.
    if (newbrd) {
        strncpy(ifr1.ifr_name, dev, IFNAMSIZ - 1);
        if (do_ioctl(SIOCSIFHWBROADCAST, &ifr1, "SIOCSIFHWBROADCAST") < 0)
            return -1;
    }
    if (newaddr) {
        strncpy(ifr0.ifr_name, dev, IFNAMSIZ - 1);
        if (do_ioctl(SIOCSIFHWADDR, &ifr0, "SIOCSIFHWADDR") < 0)
            return -1;
    }
    // The flags are set last, so for example "up" takes effect only after the addresses and the
    // MTU are set.
    if (mask)
        return do_chflags(dev, flags, mask);
    return 0;
}
