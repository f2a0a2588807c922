// "link add | set | change | replace | delete": the generic link keywords and the
// RTM_NEWLINK/RTM_DELLINK request.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/if.h>
#include <linux/if_link.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "front/front.h"
#include "front/utils.h"
#include "link/link_cmd.h"
#include "link/link_kind.h"
#include "link/link_print.h"
#include "link/xdp.h"
#include "names/ll_map.h"
#include "names/rt_names.h"
#include "netlink/attr.h"
#include "netlink/netlink.h"
#include "netns/vrf_query.h"

int znlink_parse_vf(int vf, int *argcp, char ***argvp, nlmsghdr *n, int dev_index);

namespace {

// Descriptors handed to the kernel inside the request ("netns NAME", XDP programs);
// the kernel takes its own references, so ours are closed once the request is done.
std::vector<int> request_fds;

// Applies one on/off word to a single interface flag. The bit always goes into ifi_change so the
// kernel touches it, while on_sets says which word sets it. For the inverted flags the sense
// flips: with on_sets false, "arp on" clears IFF_NOARP and "arp off" sets it.
int on_off_flag(const char *key, const char *word, unsigned bit, bool on_sets, ifinfomsg *ifi) {
    int on;
    if (parse_on_off(key, word, &on))
        return -1;
    ifi->ifi_change |= bit;
    if (on == on_sets)
        ifi->ifi_flags |= bit;
    else
        ifi->ifi_flags &= ~bit;
    return 0;
}

int parse_netns(nlmsghdr *n, const char *word) {
    // A word with a "/" is a namespace file the user names (/proc/PID/ns/net, a bind
    // mount); a plain name opens its file under the namespace directory; a number that
    // names no namespace is a PID.
    int fd = netns_get_fd(word);
    // A descriptor that opened is held until the request has been sent, so the kernel can still
    // take its own reference to the namespace through it.
    if (fd >= 0) {
        znlink_hold_fd(fd);
        return addattr_l(n, LINK_REQ_MAX, IFLA_NET_NS_FD, &fd, 4);
    }
    // The fallback parses with base 0, so a PID written in hex or octal is also accepted.
    int pid;
    if (get_integer(&pid, word, 0))
        invarg("Invalid \"netns\" value\n", word);
    return addattr_l(n, LINK_REQ_MAX, IFLA_NET_NS_PID, &pid, 4);
}

// Matches case-insensitively and returns the position in the table, which is the value
// IFLA_INET6_ADDR_GEN_MODE carries: for example, "Stable_Secret" gives 2. Returns -1 when no word
// matches.
int parse_addrgenmode(const char *word) {
    static constexpr const char *modes[] = {"eui64", "none", "stable_secret", "random"};
    for (int i = 0; i < 4; i++)
        if (strcasecmp(word, modes[i]) == 0)
            return i;
    return -1;
}

} // namespace

// Held descriptors are only released by znlink_close_fds.
void znlink_hold_fd(int fd) {
    request_fds.push_back(fd);
}

// Closes every held descriptor and empties the list, so a later request starts with none held.
void znlink_close_fds() {
    for (int fd : request_fds)
        close(fd);
    request_fds.clear();
}

// Accepts exactly "on" or "off" (case-sensitive). On any other word, *value is left untouched and
// -1 is returned after printing the message.
int parse_on_off(const char *keyword, const char *word, int *value) {
    if (strcmp(word, "on") == 0) {
        *value = 1;
        return 0;
    }
    if (strcmp(word, "off") == 0) {
        *value = 0;
        return 0;
    }
    fprintf(stderr, "Error: argument of \"%s\" must be \"on\" or \"off\", not \"%s\"\n", keyword,
            word);
    return -1;
}

// Asks the kernel for the single link ifindex and returns the payload length of its IFLA_ADDRESS,
// for example 6 for Ethernet. Returns -1 when the request fails, the answer is too short or the
// link has no address.
int znlink_get_addr_len(int ifindex) {
    link_request req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    req.n.nlmsg_type = RTM_GETLINK;
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.i.ifi_family = (unsigned char)preferred_family;
    req.i.ifi_index = ifindex;

    // A whole link message with its statistics does not fit 1056 bytes; take room
    // for it and read no further than what was copied.
    static char answer_buf[32768];
    auto *answer = (nlmsghdr *)answer_buf;
    if (rtnl_talk(&rth, &req.n, answer, sizeof(answer_buf)) < 0)
        return -1;
    // Clamping to the buffer size keeps the attribute walk inside what was actually copied, even
    // if the header claims more.
    size_t len = std::min<size_t>(answer->nlmsg_len, sizeof(answer_buf));
    if (len < NLMSG_LENGTH(sizeof(ifinfomsg)))
        return -1;
    rtattr *tb[IFLA_MAX + 1];
    parse_rtattr_flags(tb, IFLA_MAX, IFLA_RTA((ifinfomsg *)NLMSG_DATA(answer)),
                       (int)(len - NLMSG_LENGTH(sizeof(ifinfomsg))), NLA_F_NESTED);
    if (!tb[IFLA_ADDRESS])
        return -1;
    return (int)RTA_PAYLOAD(tb[IFLA_ADDRESS]);
}

// Walks the generic link words, adding attributes to n and flag changes to its ifinfomsg, and
// hands back the words it names through the pointers. It returns how many words it consumed, or
// -1. It stops right after "type X" or "alias X", leaving the remaining words for the caller.
int znlink_parse(int argc, char **argv, nlmsghdr *n, char **name, char **type, char **link,
                 char **dev, int *group, int *index) {
    auto *ifi = (ifinfomsg *)NLMSG_DATA(n);
    // The starting count is kept so the consumed count can be taken at the end.
    const int ret = argc;
    // -1 marks "not given yet"; the duplicate checks below rely on it.
    int mtu = -1, qlen = -1, numtxqueues = -1, numrxqueues = -1, link_netnsid = -1;
    bool netns_given = false;
    int dev_index = 0;
    int addr_len = 0;
    char abuf[32];

    *group = -1;

    while (argc > 0) {
        if (strcmp(*argv, "up") == 0) {
            ifi->ifi_change |= IFF_UP;
            ifi->ifi_flags |= IFF_UP;
        } else if (strcmp(*argv, "down") == 0) {
            ifi->ifi_change |= IFF_UP;
            ifi->ifi_flags &= ~IFF_UP;
        } else if (strcmp(*argv, "name") == 0) {
            take_next_arg(argc, argv);
            if (check_ifname(*argv))
                invarg("\"name\" not a valid ifname", *argv);
            *name = *argv;
        } else if (strcmp(*argv, "index") == 0) {
            take_next_arg(argc, argv);
            *index = atoi(*argv);
            if (*index < 0)
                invarg("Invalid \"index\" value", *argv);
        } else if (matches(*argv, "link") == 0) {
            take_next_arg(argc, argv);
            *link = *argv;
        } else if (matches(*argv, "address") == 0) {
            take_next_arg(argc, argv);
            // Only the last "address" is remembered in addr_len, and it is checked against the
            // device's real length after the loop.
            addr_len = ll_addr_a2n(abuf, sizeof(abuf), *argv);
            if (addr_len < 0)
                return -1;
            addattr_l(n, LINK_REQ_MAX, IFLA_ADDRESS, abuf, addr_len);
        } else if (matches(*argv, "broadcast") == 0 || strcmp(*argv, "brd") == 0) {
            take_next_arg(argc, argv);
            int len = ll_addr_a2n(abuf, sizeof(abuf), *argv);
            if (len < 0)
                return -1;
            addattr_l(n, LINK_REQ_MAX, IFLA_BROADCAST, abuf, len);
        } else if (matches(*argv, "txqueuelen") == 0 || strcmp(*argv, "qlen") == 0 ||
                   matches(*argv, "txqlen") == 0) {
            take_next_arg(argc, argv);
            if (qlen != -1)
                duparg("txqueuelen", *argv);
            if (get_integer(&qlen, *argv, 0))
                invarg("Invalid \"txqueuelen\" value\n", *argv);
            addattr_l(n, LINK_REQ_MAX, IFLA_TXQLEN, &qlen, 4);
        } else if (strcmp(*argv, "mtu") == 0) {
            take_next_arg(argc, argv);
            if (mtu != -1)
                duparg("mtu", *argv);
            if (get_integer(&mtu, *argv, 0))
                invarg("Invalid \"mtu\" value\n", *argv);
            addattr_l(n, LINK_REQ_MAX, IFLA_MTU, &mtu, 4);
        } else if (strcmp(*argv, "xdpgeneric") == 0 || strcmp(*argv, "xdpdrv") == 0 ||
                   strcmp(*argv, "xdpoffload") == 0 || strcmp(*argv, "xdp") == 0) {
            bool generic = strcmp(*argv, "xdpgeneric") == 0;
            bool drv = strcmp(*argv, "xdpdrv") == 0;
            bool offload = strcmp(*argv, "xdpoffload") == 0;
            take_next_arg(argc, argv);
            // xdp_parse receives the counters by pointer, so it can consume the program's own
            // words as well.
            if (xdp_parse(&argc, &argv, n, generic, drv, offload))
                exit(-1);
        } else if (strcmp(*argv, "netns") == 0) {
            take_next_arg(argc, argv);
            if (netns_given)
                duparg("netns", *argv);
            netns_given = true;
            // The attribute result is not checked here.
            parse_netns(n, *argv);
        } else if (strcmp(*argv, "multicast") == 0) {
            take_next_arg(argc, argv);
            if (on_off_flag("multicast", *argv, IFF_MULTICAST, true, ifi))
                return -1;
        } else if (strcmp(*argv, "allmulticast") == 0) {
            take_next_arg(argc, argv);
            if (on_off_flag("allmulticast", *argv, IFF_ALLMULTI, true, ifi))
                return -1;
        } else if (strcmp(*argv, "promisc") == 0) {
            take_next_arg(argc, argv);
            if (on_off_flag("promisc", *argv, IFF_PROMISC, true, ifi))
                return -1;
        } else if (strcmp(*argv, "trailers") == 0) {
            take_next_arg(argc, argv);
            if (on_off_flag("trailers", *argv, IFF_NOTRAILERS, false, ifi))
                return -1;
        } else if (strcmp(*argv, "arp") == 0) {
            take_next_arg(argc, argv);
            if (on_off_flag("arp", *argv, IFF_NOARP, false, ifi))
                return -1;
        } else if (strcmp(*argv, "carrier") == 0) {
            // Carrier goes to the kernel as its own IFLA_CARRIER attribute rather than as an
            // interface flag.
            int carrier;
            take_next_arg(argc, argv);
            if (parse_on_off("carrier", *argv, &carrier))
                return -1;
            addattr8(n, LINK_REQ_MAX, IFLA_CARRIER, (uint8_t)carrier);
        } else if (strcmp(*argv, "vf") == 0) {
            int vf;
            take_next_arg(argc, argv);
            if (get_integer(&vf, *argv, 0))
                invarg("Invalid \"vf\" value\n", *argv);
            // "vf" needs "dev" to appear earlier on the command line, because the VF settings
            // belong to that device.
            if (!*dev)
                missarg("dev");
            // The VF attributes are wrapped in an IFLA_VFINFO_LIST nest, which is closed only
            // after the VF words have been parsed.
            rtattr *vflist = addattr_nest(n, LINK_REQ_MAX, IFLA_VFINFO_LIST);
            if (znlink_parse_vf(vf, &argc, &argv, n, dev_index) < 0)
                return -1;
            addattr_nest_end(n, vflist);
        } else if (matches(*argv, "master") == 0) {
            take_next_arg(argc, argv);
            int ifindex = (int)ll_name_to_index(*argv);
            if (!ifindex)
                invarg("Device does not exist\n", *argv);
            addattr_l(n, LINK_REQ_MAX, IFLA_MASTER, &ifindex, 4);
        } else if (strcmp(*argv, "vrf") == 0) {
            take_next_arg(argc, argv);
            int ifindex = name_is_vrf(*argv);
            if (!ifindex)
                invarg("Not a valid VRF name\n", *argv);
            addattr_l(n, LINK_REQ_MAX, IFLA_MASTER, &ifindex, 4);
        } else if (matches(*argv, "nomaster") == 0) {
            // Sending master index 0 detaches the link from its current master.
            int ifindex = 0;
            addattr_l(n, LINK_REQ_MAX, IFLA_MASTER, &ifindex, 4);
        } else if (matches(*argv, "dynamic") == 0) {
            take_next_arg(argc, argv);
            if (on_off_flag("dynamic", *argv, IFF_DYNAMIC, true, ifi))
                return -1;
        } else if (matches(*argv, "type") == 0) {
            take_next_arg(argc, argv);
            *type = *argv;
            // The loop's own decrement at the bottom is skipped by the break, so the type word is
            // consumed here. Everything after it is left for the kind's option parser.
            argc--;
            argv++;
            break;
        } else if (matches(*argv, "alias") == 0) {
            take_next_arg(argc, argv);
            // The alias is sent without a terminating NUL. As with "type", the generic parsing
            // ends after it.
            addattr_l(n, LINK_REQ_MAX, IFLA_IFALIAS, *argv, (int)strlen(*argv));
            argc--;
            argv++;
            break;
        } else if (strcmp(*argv, "group") == 0) {
            take_next_arg(argc, argv);
            if (*group != -1)
                duparg("group", *argv);
            if (rtnl_group_a2n(group, *argv))
                invarg("Invalid \"group\" value\n", *argv);
        } else if (strcmp(*argv, "mode") == 0) {
            int mode;
            take_next_arg(argc, argv);
            // "default" and "dormant" map to the kernel's link modes 0 and 1.
            if (strcasecmp(*argv, "default") == 0)
                mode = 0;
            else if (strcasecmp(*argv, "dormant") == 0)
                mode = 1;
            else
                invarg("Invalid link mode\n", *argv);
            addattr8(n, LINK_REQ_MAX, IFLA_LINKMODE, (uint8_t)mode);
        } else if (strcmp(*argv, "state") == 0) {
            take_next_arg(argc, argv);
            int state = get_operstate(*argv);
            if (state < 0)
                invarg("Invalid operstate\n", *argv);
            addattr8(n, LINK_REQ_MAX, IFLA_OPERSTATE, (uint8_t)state);
        } else if (matches(*argv, "numtxqueues") == 0) {
            take_next_arg(argc, argv);
            if (numtxqueues != -1)
                duparg("numtxqueues", *argv);
            if (get_integer(&numtxqueues, *argv, 0))
                invarg("Invalid \"numtxqueues\" value\n", *argv);
            addattr_l(n, LINK_REQ_MAX, IFLA_NUM_TX_QUEUES, &numtxqueues, 4);
        } else if (matches(*argv, "numrxqueues") == 0) {
            take_next_arg(argc, argv);
            if (numrxqueues != -1)
                duparg("numrxqueues", *argv);
            if (get_integer(&numrxqueues, *argv, 0))
                invarg("Invalid \"numrxqueues\" value\n", *argv);
            addattr_l(n, LINK_REQ_MAX, IFLA_NUM_RX_QUEUES, &numrxqueues, 4);
        } else if (matches(*argv, "addrgenmode") == 0) {
            take_next_arg(argc, argv);
            int mode = parse_addrgenmode(*argv);
            if (mode < 0)
                invarg("Invalid address generation mode\n", *argv);
            // The mode is nested as IFLA_AF_SPEC, then AF_INET6, then IFLA_INET6_ADDR_GEN_MODE,
            // the layout the kernel's IPv6 code reads.
            rtattr *afs = addattr_nest(n, LINK_REQ_MAX, IFLA_AF_SPEC);
            rtattr *afs6 = addattr_nest(n, LINK_REQ_MAX, AF_INET6);
            addattr8(n, LINK_REQ_MAX, IFLA_INET6_ADDR_GEN_MODE, (uint8_t)mode);
            addattr_nest_end(n, afs6);
            addattr_nest_end(n, afs);
        } else if (matches(*argv, "link-netnsid") == 0) {
            take_next_arg(argc, argv);
            if (link_netnsid != -1)
                duparg("link-netnsid", *argv);
            if (get_integer(&link_netnsid, *argv, 0))
                invarg("Invalid \"link-netnsid\" value\n", *argv);
            addattr32(n, LINK_REQ_MAX, IFLA_LINK_NETNSID, (uint32_t)link_netnsid);
        } else if (strcmp(*argv, "protodown") == 0) {
            int proto_down;
            take_next_arg(argc, argv);
            if (parse_on_off("protodown", *argv, &proto_down))
                return -1;
            addattr8(n, LINK_REQ_MAX, IFLA_PROTO_DOWN, (uint8_t)proto_down);
        } else {
            // Any unrecognised word is taken as the device name, so "dev" itself is optional.
            // "help" prints the usage first.
            if (matches(*argv, "help") == 0)
                znlink_usage();
            if (strcmp(*argv, "dev") == 0)
                take_next_arg(argc, argv);
            if (*dev)
                duparg2("dev", *argv);
            if (check_ifname(*argv))
                invarg("\"dev\" not a valid ifname", *argv);
            *dev = *argv;
            // dev_index stays 0 for a name with no device, and that skips the address-length check
            // below.
            dev_index = (int)ll_name_to_index(*dev);
        }
        argc--;
        argv++;
    }

    // This runs only when both a known device and an address were given; a failed query (-1) also
    // skips it. Example: "dev eth0 address aa:bb:cc" gives addr_len 3 against halen 6, and the
    // call fails.
    if (dev_index && addr_len) {
        int halen = znlink_get_addr_len(dev_index);
        if (halen >= 0 && halen != addr_len) {
            fprintf(stderr, "Invalid address length %d - must be %d bytes\n", addr_len, halen);
            return -1;
        }
    }
    // Example: "dev eth0 mtu 1400" starts with argc 4 and ends with 0, so 4 words are reported as
    // consumed.
    return ret - argc;
}

// Builds one RTM_NEWLINK or RTM_DELLINK request from the words and sends it. The generic words are
// parsed first, then the target is chosen (a group, an existing device or a new link), then the
// name and kind data are added. Returns 0, -1 on a parse or lookup error, or -2 when the kernel
// refuses the request.
int znlink_modify(int cmd, unsigned flags, int argc, char **argv) {
    char *dev = nullptr, *name = nullptr, *link = nullptr, *type = nullptr;
    int index = 0, group = -1;
    link_request req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    req.n.nlmsg_flags = NLM_F_REQUEST | flags;
    req.n.nlmsg_type = (uint16_t)cmd;
    req.i.ifi_family = (unsigned char)preferred_family;

    // The destructor closes the held namespace and XDP descriptors on every return from this
    // function, including the early error returns.
    struct fd_closer {
        ~fd_closer() { znlink_close_fds(); }
    } closer;

    int ret = znlink_parse(argc, argv, &req.n, &name, &type, &link, &dev, &group, &index);
    if (ret < 0)
        return ret;
    argc -= ret;
    argv += ret;

    // With a device, the group is simply set on that device. Without one, interface index 0 plus
    // IFLA_GROUP makes the request address the links of that group. Nothing may follow it, and it
    // cannot create links.
    if (group != -1) {
        if (dev) {
            addattr_l(&req.n, LINK_REQ_MAX, IFLA_GROUP, &group, sizeof(group));
        } else {
            if (argc) {
                fprintf(stderr, "Garbage instead of arguments \"%s ...\". Try \"zn link help\".\n",
                        *argv);
                return -1;
            }
            if (flags & NLM_F_CREATE) {
                fprintf(stderr, "group cannot be used when creating devices.\n");
                return -1;
            }
            req.i.ifi_index = 0;
            addattr32(&req.n, LINK_REQ_MAX, IFLA_GROUP, (uint32_t)group);
            if (rtnl_talk(&rth, &req.n, nullptr, 0) < 0)
                return -2;
            return 0;
        }
    }

    // Changing or deleting needs an existing device, and "index" is refused because only creation
    // may choose one.
    if (!(flags & NLM_F_CREATE)) {
        if (!dev) {
            fprintf(stderr, "Not enough information: \"dev\" argument is required.\n");
            exit(-1);
        }
        if (cmd == RTM_NEWLINK && index) {
            fprintf(stderr, "index can be used only when creating devices.\n");
            exit(-1);
        }
        req.i.ifi_index = (int)ll_name_to_index(dev);
        if (req.i.ifi_index == 0) {
            fprintf(stderr, "Cannot find device \"%s\"\n", dev);
            return -1;
        }
    } else {
        // When creating, the device word doubles as the new name, so "add foo type dummy" names
        // the link foo.
        if (!name)
            name = dev;
        if (link) {
            int ifindex = (int)ll_name_to_index(link);
            if (ifindex == 0) {
                fprintf(stderr, "Cannot find device \"%s\"\n", link);
                return -1;
            }
            addattr_l(&req.n, LINK_REQ_MAX, IFLA_LINK, &ifindex, 4);
        }
        // Index 0 leaves the choice of index to the kernel.
        req.i.ifi_index = index;
    }

    // The name is sent with its NUL (+1). On a change of an existing device, this renames it.
    if (name)
        addattr_l(&req.n, LINK_REQ_MAX, IFLA_IFNAME, name, (int)strlen(name) + 1);

    if (type) {
        rtattr *linkinfo = addattr_nest(&req.n, LINK_REQ_MAX, IFLA_LINKINFO);
        addattr_l(&req.n, LINK_REQ_MAX, IFLA_INFO_KIND, type, (int)strlen(type));

        link_util *lu = get_link_kind(type);
        // Only the first underscore is looked at: "bond_slave" selects IFLA_INFO_SLAVE_DATA, but
        // "a_b_slave" yields "_b_slave" and so uses IFLA_INFO_DATA.
        const char *ulinep = strchr(type, '_');
        int iflatype =
            ulinep && strcmp(ulinep, "_slave") == 0 ? IFLA_INFO_SLAVE_DATA : IFLA_INFO_DATA;
        // The remaining words go to the kind's own parser inside the data nest. If the kind has no
        // parse_opt, the nest is left empty.
        if (lu && argc) {
            rtattr *data = addattr_nest(&req.n, LINK_REQ_MAX, iflatype);
            if (lu->parse_opt && lu->parse_opt(lu, argc, argv, &req.n))
                return -1;
            addattr_nest_end(&req.n, data);
        } else if (argc) {
            if (matches(*argv, "help") == 0)
                znlink_usage();
            fprintf(stderr, "Garbage instead of arguments \"%s ...\". Try \"zn link help\".\n",
                    *argv);
            return -1;
        }
        addattr_nest_end(&req.n, linkinfo);
    } else if (flags & NLM_F_CREATE) {
        fprintf(stderr, "Not enough information: \"type\" argument is required\n");
        return -1;
    }

    if (rtnl_talk(&rth, &req.n, nullptr, 0) < 0)
        return -2;
    return 0;
}
