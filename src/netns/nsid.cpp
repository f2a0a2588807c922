// Namespace ids: the support probe, nsid queries on a connection of their own, the
// nsid-to-name map and the nsid printer.
#include "netns/netns.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/net_namespace.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "front/front.h"
#include "netlink/attr.h"
#include "output/json_print.h"

// Starts closed (fd -1); netns_nsid_socket_init opens it, or get_netnsid_from_name does on first
// use.
netlink_handle nsid_handle;

namespace {

// Cached probe result: -1 not asked yet, 0 unsupported, 1 supported.
int have_rtnl_getnsid = -1;

struct netns_map_entry {
    int nsid;
    std::string name;
};
// Must stay a power of two, because bucket_of masks with NSIDMAP_SIZE - 1.
constexpr size_t NSIDMAP_SIZE = 128;
std::array<std::vector<netns_map_entry>, NSIDMAP_SIZE> nsid_map;
bool nsid_map_filled = false;

// The low seven bits pick the bucket: nsid 130 gives 130 & 127 = 2, and -1, cast to unsigned,
// gives 127.
std::vector<netns_map_entry> &bucket_of(int nsid) {
    return nsid_map[static_cast<unsigned>(nsid) & (NSIDMAP_SIZE - 1)];
}

struct fd_owner {
    int fd;
    ~fd_owner() {
        if (fd >= 0)
            close(fd);
    }
};

struct dir_owner {
    DIR *dir;
    ~dir_owner() {
        if (dir)
            closedir(dir);
    }
};

// Any reply other than an error counts as support. An error too short to hold nlmsgerr reads as 0
// and counts as support too, so only -EOPNOTSUPP or -EINVAL mark RTM_GETNSID as missing.
int znnetns_accept_msg(const sockaddr_nl *, listen_ctrl *, nlmsghdr *n, void *) {
    if (n->nlmsg_type == NLMSG_ERROR) {
        int error = 0;
        if (n->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)))
            error = static_cast<nlmsgerr *>(NLMSG_DATA(n))->error;
        have_rtnl_getnsid = (error == -EOPNOTSUPP || error == -EINVAL) ? 0 : 1;
    } else {
        have_rtnl_getnsid = 1;
    }
    return -1; // one answer is all the probe needs
}

// buf leaves room for the attributes that addattr32 appends after the family header.
struct nsid_request {
    nlmsghdr n;
    rtgenmsg g;
    char buf[1024];
};

} // namespace

// Adds a length limit to netns_name_is_valid, so a valid name always fits in one directory entry.
bool netns_name_valid(const char *name) {
    return netns_name_is_valid(name) && strlen(name) <= NETNS_NAME_MAX;
}

int znnetns_have_nsid() {
    if (have_rtnl_getnsid >= 0)
        return have_rtnl_getnsid;

    // Asks for the nsid of this process's own namespace; if even that file cannot be opened,
    // support is recorded as absent without asking.
    fd_owner self{open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)};
    if (self.fd < 0) {
        have_rtnl_getnsid = 0;
        return 0;
    }
    nsid_request req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.n.nlmsg_type = RTM_GETNSID;
    req.g.rtgen_family = AF_UNSPEC;
    addattr32(&req.n, sizeof(req), NETNSA_FD, static_cast<uint32_t>(self.fd));
    // The probe uses rth rather than nsid_handle, because netns_nsid_socket_init opens nsid_handle
    // only after support is known.
    if (rtnl_send(&rth, &req, static_cast<int>(req.n.nlmsg_len)) < 0) {
        perror("request send failed");
        exit(1);
    }
    rtnl_listen(&rth, znnetns_accept_msg, nullptr);
    if (have_rtnl_getnsid < 0)
        have_rtnl_getnsid = 0; // the connection ended without an answer
    return have_rtnl_getnsid;
}

void netns_nsid_socket_init() {
    if (nsid_handle.fd >= 0 || !znnetns_have_nsid())
        return;
    if (rtnl_open(&nsid_handle, 0) < 0) {
        fprintf(stderr, "Cannot open rtnetlink\n");
        exit(1);
    }
}

int get_netnsid_from_name(const char *name) {
    fd_owner ns{netns_get_fd(name)};
    if (ns.fd < 0)
        return ns.fd;
    // -2 covers both a connection that cannot be opened and an exchange that fails.
    if (nsid_handle.fd < 0 && rtnl_open(&nsid_handle, 0) < 0)
        return -2;

    nsid_request req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.n.nlmsg_type = RTM_GETNSID;
    req.g.rtgen_family = AF_UNSPEC;
    addattr32(&req.n, sizeof(req), NETNSA_FD, static_cast<uint32_t>(ns.fd));

    struct {
        alignas(nlmsghdr) char buf[4096];
    } answer;
    auto *ans = reinterpret_cast<nlmsghdr *>(answer.buf);
    if (rtnl_talk(&nsid_handle, &req.n, ans, sizeof(answer.buf)) < 0)
        return -2;
    // An error reply, including a plain acknowledgement, counts as no nsid.
    if (ans->nlmsg_type == NLMSG_ERROR)
        return -1;
    if (ans->nlmsg_len > sizeof(answer.buf))
        return -1;
    // Attributes start after the padded family header, NLMSG_SPACE(sizeof(rtgenmsg)) = 20 bytes,
    // so a 28-byte reply holds 8 bytes of attributes: one 32-bit NETNSA_NSID.
    const int len =
        static_cast<int>(ans->nlmsg_len) - static_cast<int>(NLMSG_SPACE(sizeof(rtgenmsg)));
    if (len < 0)
        return -1;
    rtattr *tb[NETNSA_MAX + 1];
    parse_rtattr(tb, NETNSA_MAX,
                 reinterpret_cast<rtattr *>(answer.buf + NLMSG_SPACE(sizeof(rtgenmsg))), len);
    // The kernel's NETNSA_NSID_NOT_ASSIGNED (-1) comes back as -1 through the cast, which matches
    // "no nsid".
    if (tb[NETNSA_NSID] && RTA_PAYLOAD(tb[NETNSA_NSID]) >= sizeof(uint32_t))
        return static_cast<int>(rta_getattr_u32(tb[NETNSA_NSID]));
    return -1;
}

// The first name stored for an nsid is kept and later ones are ignored; new entries go to the
// front of their bucket.
void netns_map_add(int nsid, const char *name) {
    auto &bucket = bucket_of(nsid);
    for (const auto &e : bucket)
        if (e.nsid == nsid)
            return;
    bucket.insert(bucket.begin(), netns_map_entry{nsid, name});
}

// The map is marked filled only after a full walk, so when the directory cannot be opened the next
// call tries again.
void netns_map_init() {
    if (nsid_map_filled || !znnetns_have_nsid())
        return;
    dir_owner d{opendir(NETNS_RUN_DIR)};
    if (!d.dir)
        return;
    while (dirent *entry = readdir(d.dir)) {
        if (!netns_name_valid(entry->d_name))
            continue;
        const int id = get_netnsid_from_name(entry->d_name);
        if (id >= 0)
            netns_map_add(id, entry->d_name);
    }
    nsid_map_filled = true;
}

int print_nsid(const sockaddr_nl *, nlmsghdr *n, void *arg) {
    FILE *fp = static_cast<FILE *>(arg);
    if (n->nlmsg_type != RTM_NEWNSID && n->nlmsg_type != RTM_DELNSID)
        return 0;

    // NLMSG_LENGTH(sizeof(rtgenmsg)) is 17, so anything shorter than the header plus its family
    // byte is rejected here.
    const int len =
        static_cast<int>(n->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(rtgenmsg)));
    if (len < 0) {
        fprintf(stderr, "BUG: wrong nlmsg len %d in %s\n", len, __func__);
        return -1;
    }
    // Attributes start after the padded family header; a bare header has none.
    const int attr_len =
        static_cast<int>(n->nlmsg_len) - static_cast<int>(NLMSG_SPACE(sizeof(rtgenmsg)));
    rtattr *tb[NETNSA_MAX + 1];
    parse_rtattr(
        tb, NETNSA_MAX,
        reinterpret_cast<rtattr *>(reinterpret_cast<char *>(n) + NLMSG_SPACE(sizeof(rtgenmsg))),
        attr_len > 0 ? attr_len : 0);
    // A message of 17 to 19 bytes passes the first check but has a negative attr_len, which is
    // parsed as no attributes, so it fails here with the missing-nsid message.
    if (!tb[NETNSA_NSID] || RTA_PAYLOAD(tb[NETNSA_NSID]) < sizeof(uint32_t)) {
        fprintf(stderr, "BUG: NETNSA_NSID is missing %s\n", __func__);
        return -1;
    }
    const uint32_t nsid = rta_getattr_u32(tb[NETNSA_NSID]);

    open_json_object(nullptr);
    if (n->nlmsg_type == RTM_DELNSID) {
        print_string(OUT_TEXT, nullptr, "%s", "Deleted ");
        print_bool(OUT_JSON, "deleted", nullptr, true);
    }
    print_uint(OUT_ANY, "nsid", "nsid %u ", nsid);

    std::string name;
    // The lookup takes the name out of the map; the erased entry's moved-from string is never
    // read.
    auto &bucket = bucket_of(static_cast<int>(nsid));
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        if (it->nsid == static_cast<int>(nsid)) {
            // Each entry is printed once: a later event of the same nsid may concern
            // another namespace.
            name = std::move(it->name);
            bucket.erase(it);
            break;
        }
    }
    // Only RTM_NEWNSID falls back to asking each named namespace for its nsid; an RTM_DELNSID with
    // no stored name prints no name.
    if (name.empty() && n->nlmsg_type == RTM_NEWNSID) {
        dir_owner d{opendir(NETNS_RUN_DIR)};
        while (d.dir && name.empty()) {
            dirent *entry = readdir(d.dir);
            if (!entry)
                break;
            if (!netns_name_valid(entry->d_name))
                continue;
            // get_netnsid_from_name talks on nsid_handle, so this scan can run while the dump of
            // netns_list_id is still reading rth. The match is stored, so the next event for this
            // nsid finds it in the map.
            if (get_netnsid_from_name(entry->d_name) == static_cast<int>(nsid)) {
                name = entry->d_name;
                netns_map_add(static_cast<int>(nsid), name.c_str());
            }
        }
    }
    // The name part is printed only when a stored entry or the directory scan supplied one.
    if (!name.empty()) {
        print_string(OUT_TEXT, nullptr, "%s", "(corvane netns name: ");
        print_string(OUT_ANY, "name", "%s", name.c_str());
        print_string(OUT_TEXT, nullptr, "%s", ")");
    }
    print_string(OUT_TEXT, nullptr, "%s", "\n");
    close_json_object();
    end_record(fp);
    return 0;
}
