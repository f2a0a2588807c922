// "address save | restore | showdump": writing an address dump as a binary stream,
// adding the addresses of such a stream back, and printing it.
#include "link/addr_save.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <unistd.h>

#include "front/front.h"
#include "link/link_list.h"
#include "names/ll_map.h"
#include "netlink/attr.h"
#include "output/json_print.h"

namespace {

// Reads the magic from standard input; 0, or 1 after printing why.
int check_stream_start() {
    if (isatty(STDIN_FILENO)) {
        fprintf(stderr, "Can't restore address dump from a terminal\n");
        return 1;
    }
    uint32_t magic = 0;
    size_t elems = fread(&magic, sizeof(magic), 1, stdin);
    // A short read may have filled part of the value: report none rather than a fragment.
    if (elems != 1)
        magic = 0;
    if (elems != 1 || magic != ZNADDR_DUMP_MAGIC) {
        fprintf(stderr, "Magic mismatch (%d elems, %x magic)\n", (int)elems, magic);
        return 1;
    }
    return 0;
}

// An address message as the kernel would accept it: the fixed header, then a
// well-formed chain of attributes that fills the message exactly.
bool addr_msg_well_formed(const nlmsghdr *n) {
    if (n->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
        return false;
    const auto *ifa = (const ifaddrmsg *)NLMSG_DATA(n);
    int len = (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(ifaddrmsg)));
    const rtattr *rta = IFA_RTA(ifa);
    while (RTA_OK(rta, len))
        rta = RTA_NEXT(rta, len);
    return len == 0;
}

} // namespace

int save_nlmsg(const sockaddr_nl *who, nlmsghdr *n, void *arg) {
    (void)who;
    (void)arg;
    ssize_t ret = write(STDOUT_FILENO, n, n->nlmsg_len);
    if (ret > 0 && (size_t)ret != n->nlmsg_len) {
        fprintf(stderr, "Short write while saving nlmsg\n");
        return -EIO;
    }
    return ret < 0 ? -errno : 0;
}

int znaddr_save() {
    if (isatty(STDOUT_FILENO)) {
        fprintf(stderr, "Not sending a binary stream to stdout\n");
        return -1;
    }
    // Text that earlier batch lines left in the buffer goes before the stream.
    fflush(stdout);
    const uint32_t magic = ZNADDR_DUMP_MAGIC;
    if (write(STDOUT_FILENO, &magic, sizeof(magic)) != (ssize_t)sizeof(magic)) {
        fprintf(stderr, "Can't write magic to dump file\n");
        return -1;
    }
    if (rtnl_wilddump_request(&rth, preferred_family, RTM_GETADDR) < 0) {
        perror("Cannot send dump request");
        return -1;
    }
    if (rtnl_dump_filter(&rth, save_nlmsg, nullptr) < 0) {
        fprintf(stderr, "Save terminated\n");
        return -1;
    }
    return 0;
}

int restore_handler(const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n, void *arg) {
    (void)who;
    (void)ctrl;
    (void)arg;
    // The stream is only ever a source of new addresses: anything else in it (a
    // deletion, a route, a link change) is refused rather than sent.
    if (n->nlmsg_type != RTM_NEWADDR) {
        fprintf(stderr, "Refusing message of type %u in an address dump\n", n->nlmsg_type);
        return -1;
    }
    if (!addr_msg_well_formed(n)) {
        fprintf(stderr, "Refusing malformed address message of %u bytes\n", n->nlmsg_len);
        return -1;
    }
    // Only creation: a replace or exclusive flag in the file must not change what the
    // request does.
    n->nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_ACK;
    n->nlmsg_pid = 0;
    ll_init_map(&rth);

    if (rtnl_talk_suppress_rtnl_errmsg(&rth, n, nullptr, 0) < 0) {
        // An address that is already there is what the restore wanted.
        if (errno == EEXIST)
            return 0;
        fprintf(stderr, "RTNETLINK answers: %s\n", strerror(errno));
        return -1;
    }
    return 0;
}

int show_handler(const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n, void *arg) {
    (void)ctrl;
    (void)arg;
    if (n->nlmsg_type != RTM_NEWADDR && n->nlmsg_type != RTM_DELADDR)
        return 0;
    // A message too short for its header is reported by the printer, which stops the replay.
    if (n->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
        return print_addrinfo(who, n, stdout);
    const auto *ifa = (const ifaddrmsg *)NLMSG_DATA(n);
    open_json_object(nullptr);
    print_int(OUT_ANY, "index", "if%d:\n", (int)ifa->ifa_index);
    print_addrinfo(who, n, stdout);
    close_json_object();
    return 0;
}

int znaddr_restore() {
    int rc = check_stream_start();
    if (rc)
        return rc;
    // The stream's result is the process's exit status (a failure's -1 gives 255); the
    // front end negates what a handler returns.
    return -rtnl_from_file(stdin, restore_handler, nullptr);
}

int znaddr_showdump() {
    int rc = check_stream_start();
    if (rc)
        return rc;
    // A clean filter: the stream is shown whole, whatever an earlier batch line selected.
    znaddr_reset_filter(0, 0);
    new_json_obj(json);
    open_json_object(nullptr);
    open_json_array(OUT_JSON, "addr_info");
    rc = rtnl_from_file(stdin, show_handler, nullptr);
    close_json_array(OUT_JSON, nullptr);
    close_json_object();
    delete_json_obj();
    return -rc; // as for restore: the stream's result is the exit status
}
