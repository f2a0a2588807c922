// Builds the seed corpora of the printer and saved-stream targets from real kernel
// messages: in a fresh network namespace it creates links of the kinds this kernel
// has (with the zn binary given as the first argument), gives them addresses, dumps
// links and addresses over rtnetlink and writes the messages out. Needs root.
//
//   make_seeds ZN_BINARY CORPUS_DIR
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

namespace {

// Path from argv[1]; zn() execs it and passes it as the child's argv[0], so it must be set before
// the first zn call.
std::string zn_path;

// Runs zn with the words of one command line; failures (a kind this kernel lacks) are
// reported and skipped.
void zn(const std::vector<std::string> &words, const char *out_path = nullptr) {
    // The parent waits for each child, so the commands run strictly in order and a link exists
    // before a later command names it.
    pid_t pid = fork();
    if (pid == 0) {
        if (out_path) {
            // The output file is truncated, so a rerun replaces the earlier save. Exit code 126
            // marks a failed open or dup2, and 127 a failed exec.
            int fd = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
                _exit(126);
        }
        std::vector<char *> argv;
        // execv wants char pointers; the words are only read by exec, so the const_cast is never
        // used to write.
        argv.push_back(zn_path.data());
        for (const auto &w : words)
            argv.push_back(const_cast<char *>(w.c_str()));
        argv.push_back(nullptr);
        execv(zn_path.c_str(), argv.data());
        // Reached only when execv fails; _exit skips atexit handlers and the flushing of stdio
        // buffers copied from the parent.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A nonzero exit or a signal only prints a line, so a missing kind just yields fewer seeds.
    // The printed number is the raw wait status, not the exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (const auto &w : words)
            line += " " + w;
        fprintf(stderr, "skipped (status %d):%s\n", status, line.c_str());
    }
}

// Every message of one dump, each a whole message as the kernel sent it.
std::vector<std::string> dump(int type, bool ext_vf) {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        perror("socket");
        exit(1);
    }
    // Zero-initialised, so the family field of the header is 0 and the dump covers every family.
    // The spare bytes hold one optional attribute.
    struct {
        nlmsghdr n;
        ifinfomsg i;
        char attrs[16];
    } req{};
    // Header plus aligned ifinfomsg: 16 + 16 = 32 bytes, which is also where the optional
    // attribute begins.
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    req.n.nlmsg_type = (uint16_t)type;
    req.n.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.n.nlmsg_seq = 1;
    // IFLA_EXT_MASK with RTEXT_FILTER_VF asks the kernel to include VF information in link
    // messages. RTA_LENGTH(4) is 8, so the request grows from 32 to 40 bytes.
    if (ext_vf) {
        auto *rta = (rtattr *)((char *)&req + NLMSG_ALIGN(req.n.nlmsg_len));
        rta->rta_type = IFLA_EXT_MASK;
        rta->rta_len = RTA_LENGTH(4);
        uint32_t mask = RTEXT_FILTER_VF;
        memcpy(RTA_DATA(rta), &mask, 4);
        req.n.nlmsg_len = NLMSG_ALIGN(req.n.nlmsg_len) + rta->rta_len;
    }
    // Only nlmsg_len bytes are sent, not the whole struct with its unused attribute room.
    if (send(fd, &req, req.n.nlmsg_len, 0) < 0) {
        perror("send");
        exit(1);
    }
    std::vector<std::string> out;
    std::vector<char> buf(65536);
    for (;;) {
        ssize_t got = recv(fd, buf.data(), buf.size(), 0);
        if (got < 0) {
            perror("recv");
            exit(1);
        }
        // NLMSG_NEXT subtracts each aligned message length from left, and NLMSG_OK stops once the
        // rest cannot hold a whole message; recv then fetches the next datagram of the dump.
        int left = (int)got;
        for (auto *h = (nlmsghdr *)buf.data(); NLMSG_OK(h, (unsigned)left);
             h = NLMSG_NEXT(h, left)) {
            // NLMSG_DONE ends the dump; an NLMSG_ERROR also ends it, returning whatever was
            // collected so far.
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                close(fd);
                return out;
            }
            // Kept at exactly nlmsg_len bytes, without the trailing alignment; padded() adds that
            // when messages are concatenated.
            out.emplace_back((const char *)h, h->nlmsg_len);
        }
    }
}

// Every message of a statistics dump of the kinds' extended counters.
std::vector<std::string> dump_xstats(int filter) {
    // Unlike dump(), a failure is only reported and gives an empty list, so missing statistics
    // support just removes the bridge kind_stats seeds.
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    struct {
        nlmsghdr n;
        if_stats_msg ifsm;
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(if_stats_msg));
    req.n.nlmsg_type = RTM_GETSTATS;
    req.n.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.n.nlmsg_seq = 2;
    // IFLA_STATS_FILTER_BIT(n) is 1 << (n - 1), so each dump asks for one kind of extended
    // counters.
    req.ifsm.filter_mask = IFLA_STATS_FILTER_BIT(filter);
    std::vector<std::string> out;
    if (fd < 0 || send(fd, &req, req.n.nlmsg_len, 0) < 0) {
        perror("stats");
        return out;
    }
    std::vector<char> buf(65536);
    for (;;) {
        ssize_t got = recv(fd, buf.data(), buf.size(), 0);
        // An error or an empty read ends the loop with what has been collected.
        if (got <= 0)
            break;
        int left = (int)got;
        for (auto *h = (nlmsghdr *)buf.data(); NLMSG_OK(h, (unsigned)left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                close(fd);
                return out;
            }
            out.emplace_back((const char *)h, h->nlmsg_len);
        }
    }
    close(fd);
    return out;
}

// Any failure exits. fopen does not create directories, so CORPUS_DIR must already hold printers,
// kind_stats and saved_stream.
void write_file(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        perror(path.c_str());
        exit(1);
    }
}

// Rounds up to a multiple of 4 with NUL bytes, e.g. 61 -> (61 + 3) & ~3 = 64, so the next
// concatenated message starts on a 4-byte boundary.
std::string padded(std::string m) {
    m.resize((m.size() + 3) & ~size_t{3}, '\0');
    return m;
}

// Reads the message as a link message. len counts the attribute bytes after ifinfomsg, and the
// walk goes into IFLA_LINKINFO to find IFLA_INFO_KIND. strnlen is bounded by the payload, so a
// kind without a NUL is not read past. Used only to name files.
std::string kind_of(const std::string &msg) {
    const auto *n = (const nlmsghdr *)msg.data();
    const auto *ifi = (const ifinfomsg *)NLMSG_DATA(n);
    int len = (int)n->nlmsg_len - (int)NLMSG_LENGTH(sizeof(*ifi));
    // Fallback for messages with no kind, such as the loopback link.
    std::string name = "link";
    for (const rtattr *a = IFLA_RTA(ifi); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        if (a->rta_type != IFLA_LINKINFO)
            continue;
        int inner = (int)RTA_PAYLOAD(a);
        for (const rtattr *b = (const rtattr *)RTA_DATA(a); RTA_OK(b, inner);
             b = RTA_NEXT(b, inner))
            if (b->rta_type == IFLA_INFO_KIND)
                return std::string((const char *)RTA_DATA(b),
                                   strnlen((const char *)RTA_DATA(b), RTA_PAYLOAD(b)));
    }
    return name;
}

// Kinds that zn cannot create yet, made with a plain request: vxlan with an id and a port.
void add_vxlan(const char *name) {
    // NLM_F_EXCL makes the request fail if the name already exists. NLM_F_ACK makes the kernel
    // answer with an nlmsgerr, which is read into ack.
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    struct {
        nlmsghdr n;
        ifinfomsg i;
        char attrs[256];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    req.n.nlmsg_type = RTM_NEWLINK;
    req.n.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
    // add writes an attribute at the given spot without moving the length, tail is the aligned end
    // of the request, and grow advances the length past an attribute.
    auto add = [&](rtattr *at, uint16_t type, const void *data, size_t len) {
        at->rta_type = type;
        at->rta_len = (unsigned short)RTA_LENGTH(len);
        if (len)
            memcpy(RTA_DATA(at), data, len);
        return at;
    };
    auto tail = [&]() { return (rtattr *)((char *)&req + NLMSG_ALIGN(req.n.nlmsg_len)); };
    auto grow = [&](rtattr *at) {
        req.n.nlmsg_len = NLMSG_ALIGN(req.n.nlmsg_len) + RTA_ALIGN(at->rta_len);
    };
    grow(add(tail(), IFLA_IFNAME, name, strlen(name) + 1));
    // Each nest starts as a bare 4-byte header and is grown past that header only, so the inner
    // attributes follow it; its real length is set once they are all in.
    rtattr *info = add(tail(), IFLA_LINKINFO, nullptr, 0);
    grow(info);
    // Five letters plus the NUL give a 6-byte payload.
    grow(add(tail(), IFLA_INFO_KIND, "vxlan", 6));
    rtattr *data = add(tail(), IFLA_INFO_DATA, nullptr, 0);
    grow(data);
    uint32_t id = 42;
    grow(add(tail(), IFLA_VXLAN_ID, &id, 4));
    // The port goes in network byte order; the id is written in host order. The 1-byte TTL gives
    // rta_len 5, which RTA_ALIGN rounds to 8.
    uint16_t port = htons(4789);
    grow(add(tail(), IFLA_VXLAN_PORT, &port, 2));
    uint8_t ttl = 64;
    grow(add(tail(), IFLA_VXLAN_TTL, &ttl, 1));
    // A nest's length is the distance from its header to the current aligned end. The inner data
    // nest is closed first because it lies inside info.
    data->rta_len = (unsigned short)((char *)tail() - (char *)data);
    info->rta_len = (unsigned short)((char *)tail() - (char *)info);
    char ack[1024];
    // The reply's error field is 0 on success and a negative errno otherwise, which is negated for
    // strerror.
    if (fd < 0 || send(fd, &req, req.n.nlmsg_len, 0) < 0 || recv(fd, ack, sizeof(ack), 0) < 0)
        perror("vxlan");
    else if (((nlmsgerr *)NLMSG_DATA((nlmsghdr *)ack))->error)
        fprintf(stderr, "vxlan: %s\n", strerror(-((nlmsgerr *)NLMSG_DATA((nlmsghdr *)ack))->error));
    close(fd);
}

// A persistent tap device through the TUN driver.
void add_tap(const char *name) {
    // TUNSETIFF creates the named tap device on this descriptor. TUNSETPERSIST keeps it after
    // close, so it shows up in the later link dump.
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", name);
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    if (fd < 0 || ioctl(fd, TUNSETIFF, &ifr) < 0 || ioctl(fd, TUNSETPERSIST, 1) < 0)
        perror("tap");
    if (fd >= 0)
        close(fd);
}

// A link message of a kind this kernel cannot create, laid out as the kernel would send
// it: every attribute of the kind's data (and of the slave data) present as a 32-bit
// value, for the fuzzer to reshape.
std::string made_link(const char *kind, const char *slave_kind, uint32_t max_type = 12,
                      size_t width = 4) {
    // Starts as a zeroed header plus ifinfomsg (32 bytes). attr appends a header and payload, then
    // pads to 4, so every attribute starts aligned.
    std::string m(NLMSG_LENGTH(sizeof(ifinfomsg)), '\0');
    auto attr = [&](uint16_t type, const void *data, size_t len) {
        rtattr a{(unsigned short)RTA_LENGTH(len), type};
        m.append((const char *)&a, sizeof(a));
        m.append((const char *)data, len);
        m.resize(NLMSG_ALIGN(m.size()), '\0');
    };
    // Returns an offset rather than a pointer, because later appends can reallocate m.
    auto nest_begin = [&](uint16_t type) {
        size_t at = m.size();
        attr(type, nullptr, 0);
        return at;
    };
    auto nest_end = [&](size_t at) {
        auto *a = (rtattr *)(m.data() + at);
        // The length runs from the nest header to the current end, including the last inner
        // attribute's padding.
        a->rta_len = (unsigned short)(m.size() - at);
    };
    // "k0" with its NUL makes 3 bytes; IFLA_LINK points at interface index 1.
    attr(IFLA_IFNAME, "k0", 3);
    uint32_t mtu = 1500, lower = 1;
    attr(IFLA_MTU, &mtu, 4);
    attr(IFLA_LINK, &lower, 4);
    size_t info = nest_begin(IFLA_LINKINFO);
    attr(IFLA_INFO_KIND, kind, strlen(kind) + 1);
    size_t data = nest_begin(IFLA_INFO_DATA);
    // Attribute types 1 to max_type, each width bytes long. For t = 3 and width 4 the bytes are
    // 21, 22, 23 and 24; larger products wrap modulo 256.
    for (uint32_t t = 1; t <= max_type; t++) {
        // Values of the attribute's width: a counter pattern that is never all zeros.
        std::string v(width, '\0');
        for (size_t i = 0; i < width; i++)
            v[i] = (char)(t * 7 + i);
        attr((uint16_t)t, v.data(), v.size());
    }
    nest_end(data);
    if (slave_kind) {
        attr(IFLA_INFO_SLAVE_KIND, slave_kind, strlen(slave_kind) + 1);
        size_t sdata = nest_begin(IFLA_INFO_SLAVE_DATA);
        // When max_type is above 12 there are 34 slave attributes of width bytes; otherwise, as
        // with the default 12, there are 4 attributes of 4 bytes.
        for (uint32_t t = 1, last = max_type > 12 ? 34 : 4; t <= last; t++) {
            std::string v(max_type > 12 ? width : 4, '\0');
            for (size_t i = 0; i < v.size(); i++)
                v[i] = (char)(t * 5 + i);
            attr((uint16_t)t, v.data(), v.size());
        }
        nest_end(sdata);
    }
    // Closed after the slave data, so the linkinfo nest covers kind, data, slave kind and slave
    // data.
    nest_end(info);
    // The header is filled in last, since m may have moved. The total is already 4-aligned because
    // every attribute was padded.
    auto *n = (nlmsghdr *)m.data();
    n->nlmsg_len = (uint32_t)m.size();
    n->nlmsg_type = RTM_NEWLINK;
    auto *ifi = (ifinfomsg *)NLMSG_DATA(n);
    ifi->ifi_index = 50;
    ifi->ifi_type = 1;
    ifi->ifi_flags = IFF_UP | IFF_BROADCAST | IFF_MULTICAST;
    return m;
}

} // namespace

// Anything other than exactly two arguments prints the usage and returns 2.
int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: make_seeds ZN_BINARY CORPUS_DIR\n");
        return 2;
    }
    zn_path = argv[1];
    const std::string dir = argv[2];
    // Moves this process into a new network namespace, which every child forked by zn() inherits.
    // Links are therefore made there, and the dumps see only them.
    if (unshare(CLONE_NEWNET) != 0) {
        perror("unshare(CLONE_NEWNET)");
        return 1;
    }

    // Order matters: veth0 and veth1 must exist before the bridge takes veth1 and before veth0
    // serves as the lower device of macvlan, macvtap and vxlan.
    zn({"link", "set", "lo", "up"});
    zn({"link", "add", "veth0", "type", "veth", "peer", "name", "veth1"});
    zn({"link", "add", "br0", "type", "bridge", "mcast_stats_enabled", "1", "priority", "100",
        "group_fwd_mask", "0x8"});
    zn({"link", "set", "veth1", "master", "br0"});
    zn({"link", "set", "veth1", "type", "bridge_slave", "cost", "7", "hairpin", "on", "learning",
        "off", "proxy_arp", "on"});
    zn({"link", "add", "link", "veth0", "name", "mv0", "type", "macvlan", "mode", "bridge"});
    zn({"link", "add", "link", "veth0", "name", "mvt0", "type", "macvtap"});
    add_vxlan("vx0");
    zn({"link",    "add",        "vx1",        "type",     "vxlan",   "id",      "7",
        "group",   "239.1.1.1",  "dev",        "veth0",    "srcport", "1000",    "2000",
        "dstport", "4789",       "nolearning", "proxy",    "tos",     "inherit", "ageing",
        "0",       "maxaddress", "5",          "noudpcsum"});
    zn({"link", "add", "vx6", "type", "vxlan", "id", "8", "remote", "2001:db8::9", "label", "5",
        "dstport", "0", "udp6zerocsumtx", "remcsumrx"});
    add_tap("tap0");
    zn({"link", "add", "ifb0", "type", "ifb"});
    // Gives the printers an alias with a space and quotes in it.
    zn({"link", "set", "veth0", "alias", "uplink \"one\"", "up"});
    zn({"link", "set", "veth1", "up"});
    zn({"link", "set", "br0", "up"});
    // Addresses of several shapes: with broadcast and label, with a peer, IPv6 with nodad, with
    // lifetimes and noprefixroute, and with link scope.
    zn({"address", "add", "192.0.2.1/24", "brd", "+", "dev", "veth0", "label", "veth0:a"});
    zn({"address", "add", "198.51.100.7", "peer", "198.51.100.8/32", "dev", "veth1"});
    zn({"address", "add", "2001:db8::1/64", "dev", "veth0", "nodad"});
    zn({"address", "add", "2001:db8:1::1/64", "dev", "br0", "valid_lft", "300", "preferred_lft",
        "100", "noprefixroute"});
    zn({"address", "add", "10.9.8.7/8", "dev", "mv0", "scope", "link"});

    // Taken after all setup, so every created link and address is included. Only the link dump
    // asks for VF data.
    const auto links = dump(RTM_GETLINK, true);
    const auto addrs = dump(RTM_GETADDR, false);

    // Printers: a flag byte (type, details, stats, listing, brief, one-line, human) and
    // the message. A few flag sets per message keep the corpus small.
    const uint8_t link_flags[] = {0x00, 0x14, 0x1c, 0x20, 0x54, 0x9c};
    const uint8_t addr_flags[] = {0x02, 0x06, 0x22, 0x43};
    int k = 0;
    // Each message is written once per flag byte, with the flag byte first. File names are
    // kind-index-flag in decimal, so flag 0x14 of message 3 of a bridge gives bridge-3-20.
    for (const auto &m : links) {
        for (uint8_t f : link_flags)
            write_file(dir + "/printers/" + kind_of(m) + "-" + std::to_string(k) + "-" +
                           std::to_string(f),
                       std::string(1, (char)f) + m);
        k++;
    }
    k = 0;
    for (const auto &m : addrs) {
        for (uint8_t f : addr_flags)
            write_file(dir + "/printers/addr-" + std::to_string(k) + "-" + std::to_string(f),
                       std::string(1, (char)f) + m);
        k++;
    }

    // Pairs of kind and slave kind, with null for none; each is written with three flag bytes.
    const char *made[][2] = {{"vlan", nullptr},  {"vrf", "vrf"},      {"hsr", nullptr},
                             {"ipoib", nullptr}, {"ipvlan", nullptr}, {"macvlan", "vrf"},
                             {"veth", nullptr},  {"team", "team"},    {"vxcan", nullptr},
                             {"dummy", nullptr}, {"vcan", nullptr},   {"nlmon", nullptr}};
    for (const auto &kind : made)
        for (uint8_t f : {0x04, 0x24, 0x14})
            write_file(dir + "/printers/made-" + kind[0] + "-" + std::to_string(f),
                       std::string(1, (char)f) + made_link(kind[0], kind[1]));
    // Kinds with wider data: every attribute as a 4-, 16- and 48-byte value (keys and
    // flags, IPv6 addresses, CAN timing records), and the statistics printers' view.
    const struct {
        const char *kind;
        uint32_t max_type;
    } wide[] = {{"gre", 24},    {"gretap", 24}, {"erspan", 24}, {"ip6gre", 24}, {"ip6gretap", 24},
                {"ip6tnl", 20}, {"ipip", 20},   {"sit", 20},    {"vti", 6},     {"vti6", 6},
                {"geneve", 13}, {"vxlan", 29},  {"bridge", 46}, {"can", 15}};
    // 14 kinds times 3 widths give 42 files, all with flag byte 0x0c. Only bridge also gets bridge
    // slave data, with 34 attributes.
    for (const auto &w : wide)
        for (size_t width : {4, 16, 48})
            write_file(dir + "/printers/made-" + w.kind + "-w" + std::to_string(width),
                       std::string(1, (char)0x0c) +
                           made_link(w.kind, w.kind == std::string("bridge") ? "bridge" : nullptr,
                                     w.max_type, width));

    // Statistics printers: bridge counters as dumped (selector 0, or 2 for "dev lo"),
    // and CAN device statistics of exactly and not quite their size (selector 1).
    k = 0;
    // k keeps counting across both filters, so file names never repeat. Each message is written
    // with two flag bytes.
    for (int filter : {IFLA_STATS_LINK_XSTATS, IFLA_STATS_LINK_XSTATS_SLAVE})
        for (const auto &m : dump_xstats(filter))
            for (uint8_t f : {0x00, 0x02})
                write_file(dir + "/kind_stats/bridge-" + std::to_string(k++) + "-" +
                               std::to_string(f),
                           std::string(1, (char)f) + m);
    // An IFLA_INFO_XSTATS attribute holding 6, 5 or 7 32-bit counters: for 6 counters rta_len is 4
    // + 24 = 28. Only the first byte of each counter is set, to i + 1.
    for (size_t counters : {6, 5, 7}) {
        std::string a(4 + counters * 4, '\0');
        rtattr h{(unsigned short)a.size(), IFLA_INFO_XSTATS};
        memcpy(a.data(), &h, sizeof(h));
        for (size_t i = 0; i < counters; i++)
            a[4 + i * 4] = (char)(i + 1);
        write_file(dir + "/kind_stats/can-" + std::to_string(counters), std::string(1, '\x01') + a);
    }

    // Saved streams: the address save (magic, then the dump) and an event replay file.
    const uint32_t magic = 0x47361222;
    // The magic is written in host byte order, followed by each address message padded to 4 bytes.
    std::string save((const char *)&magic, sizeof(magic));
    for (const auto &m : addrs)
        save += padded(m);
    write_file(dir + "/saved_stream/address-dump", save);
    // And the file that "zn address save" itself writes.
    zn({"address", "save"}, (dir + "/saved_stream/address-save").c_str());
    std::string save1((const char *)&magic, sizeof(magic));
    // A stream that holds only the first address message.
    save1 += padded(addrs.front());
    write_file(dir + "/saved_stream/address-save-one", save1);
    // No magic here: every link message, then every address message, each padded.
    std::string replay;
    for (const auto &m : links)
        replay += padded(m);
    for (const auto &m : addrs)
        replay += padded(m);
    write_file(dir + "/saved_stream/replay-links-addresses", replay);
    printf("%zu link and %zu address messages\n", links.size(), addrs.size());
    return 0;
}
