// "zn rule restore | showdump": reading a saved rule stream back.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/fib_rules.h>
#include <linux/rtnetlink.h>
#include <unistd.h>

#include "front/front.h"
#include "names/ll_map.h"
#include "netlink/attr.h"
#include "output/json_print.h"
#include "route/rule_cmd.h"
#include "route/rule_print.h"

namespace {

// Checks the start of a stream on standard input: 0, or 1 after printing why.
int check_stream_start(const char *verb) {
    if (isatty(STDIN_FILENO)) {
        fprintf(stderr, "Can't %s rule dump from a terminal\n", verb);
        return 1;
    }
    uint32_t magic = 0;
    size_t elems = fread(&magic, sizeof(magic), 1, stdin);
    // A short read may have filled part of the value: report none rather than a fragment.
    if (elems != 1)
        magic = 0;
    if (elems != 1 || magic != ZNRULE_DUMP_MAGIC) {
        fprintf(stderr, "Magic mismatch (%d elems, %x magic)\n", (int)elems, magic);
        return 1;
    }
    return 0;
}

// A rule message as the kernel would accept it: the fixed header, then a chain of
// attributes that fills the message exactly.
bool rule_msg_well_formed(const nlmsghdr *n) {
    if (n->nlmsg_len < NLMSG_LENGTH(sizeof(fib_rule_hdr)))
        return false;
    int len = (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(fib_rule_hdr)));
    const auto *rta =
        (const rtattr *)((const char *)NLMSG_DATA(n) + NLMSG_ALIGN(sizeof(fib_rule_hdr)));
    while (RTA_OK(rta, len))
        rta = RTA_NEXT(rta, len);
    return len == 0;
}

bool has_priority(const nlmsghdr *n) {
    int len = (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(fib_rule_hdr)));
    auto *rta = (rtattr *)((char *)NLMSG_DATA(n) + NLMSG_ALIGN(sizeof(fib_rule_hdr)));
    return parse_rtattr_one(FRA_PRIORITY, rta, len) != nullptr;
}

int show_rule_handler(const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n, void *arg) {
    (void)ctrl;
    (void)arg;
    if (n->nlmsg_type == RTM_NEWRULE && n->nlmsg_len < NLMSG_LENGTH(sizeof(fib_rule_hdr))) {
        fprintf(stderr, "Truncated rule message of %u bytes\n", n->nlmsg_len);
        return -1;
    }
    return print_rule(who, n, stdout);
}

} // namespace

int znrule_restore_handler(const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n, void *arg) {
    (void)who;
    (void)ctrl;
    (void)arg;
    // The stream is only ever a source of new rules: a deletion, a route or a link
    // change in it is refused rather than sent.
    if (n->nlmsg_type != RTM_NEWRULE) {
        fprintf(stderr, "Refusing message of type %u in a rule dump\n", n->nlmsg_type);
        return -1;
    }
    if (!rule_msg_well_formed(n)) {
        fprintf(stderr, "Refusing malformed rule message of %u bytes\n", n->nlmsg_len);
        return -1;
    }

    // The dump leaves out the priority of the rule at priority 0; without it the
    // kernel would give the restored rule a new priority of its own choosing, so the
    // copy that is sent says 0 again.
    struct {
        nlmsghdr n;
        char buf[16384 + 64];
    } req{};
    static_assert(sizeof(req.buf) >= 16384 + RTA_LENGTH(4));
    size_t len = std::min<size_t>(n->nlmsg_len, sizeof(req));
    memcpy(&req, n, len);
    if (!has_priority(n))
        addattr32(&req.n, sizeof(req), FRA_PRIORITY, 0);
    // Only creation; an exclusive request lets the kernel say that a rule is already
    // there, which is what the restore wanted.
    req.n.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
    req.n.nlmsg_pid = 0;
    ll_init_map(&rth);

    if (rtnl_talk_suppress_rtnl_errmsg(&rth, &req.n, nullptr, 0) < 0) {
        if (errno == EEXIST)
            return 0;
        fprintf(stderr, "RTNETLINK answers: %s\n", strerror(errno));
        return -1;
    }
    return 0;
}

int znrule_restore() {
    if (check_stream_start("restore"))
        return 1;
    int ret = rtnl_from_file(stdin, znrule_restore_handler, nullptr);
    // The exit status is the stream's result itself (-n gives 256 - n).
    return -ret;
}

int znrule_showdump() {
    if (check_stream_start("show"))
        return 1;
    // The stream is shown whole, whatever an earlier batch line selected.
    znrule_reset_filter();
    new_json_obj(json);
    int ret = rtnl_from_file(stdin, show_rule_handler, nullptr);
    delete_json_obj();
    return ret < 0 ? -ret : 0;
}
