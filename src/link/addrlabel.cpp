// "zn addrlabel": list, add, delete and flush the IPv6 address-label table.
#include "link/addrlabel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/if_addrlabel.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "front/front.h"
#include "front/utils.h"
#include "names/ll_map.h"
#include "netlink/attr.h"
#include "netlink/netlink.h"
#include "output/json_print.h"

namespace {

// Prints the usage text to standard error and ends the process with status -1, which the shell
// sees as 255; it never returns to the dispatcher.
[[noreturn]] void addrlabel_usage() {
    fprintf(stderr, "Usage: zn addrlabel { add | del } prefix PREFIX [ dev DEV ] [ label LABEL ]\n"
                    "       zn addrlabel [ list | flush | help ]\n");
    exit(-1);
}

// With no family chosen, dumps ask for AF_INET6, so a bare "zn addrlabel" lists the IPv6 table; an
// explicit family is passed through unchanged.
int addrlabel_family() {
    return preferred_family == AF_UNSPEC ? AF_INET6 : preferred_family;
}

// Bytes of an address of the family; 0 for families without a fixed length.
int address_bytes(int family) {
    switch (family) {
    case AF_INET:
        return 4;
    case AF_INET6:
        return 16;
    default:
        return 0;
    }
}

// Any word after "list" is refused with -1 before anything is sent. A failed request or an aborted
// dump gives 1. The JSON document is torn down even when the dump fails.
int znaddrlabel_list(int argc, char **) {
    if (argc > 0) {
        fprintf(stderr, "\"zn addrlabel show\" does not take any arguments.\n");
        return -1;
    }
    if (rtnl_wilddump_request(&rth, addrlabel_family(), RTM_GETADDRLABEL) < 0) {
        perror("Cannot send dump request");
        return 1;
    }
    new_json_obj(json);
    int ret = rtnl_dump_filter(&rth, print_addrlabel, stdout);
    delete_json_obj();
    if (ret < 0) {
        fprintf(stderr, "Dump terminated\n");
        return 1;
    }
    return 0;
}

// The request lives in one stack buffer, with 1024 bytes after the fixed header for attributes. An
// add carries CREATE|EXCL, so an entry that already exists is refused rather than overwritten. A
// delete carries only REQUEST.
int znaddrlabel_modify(int cmd, int argc, char **argv) {
    struct {
        nlmsghdr n;
        ifaddrlblmsg ifal;
        char buf[1024];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrlblmsg));
    req.n.nlmsg_flags = NLM_F_REQUEST;
    if (cmd == RTM_NEWADDRLABEL)
        req.n.nlmsg_flags |= NLM_F_CREATE | NLM_F_EXCL;
    req.n.nlmsg_type = (uint16_t)cmd;
    req.ifal.ifal_family = (uint8_t)preferred_family;

    net_prefix prefix{};
    bool have_prefix = false;
    // 0xffffffff means no label was given: the parser rejects it as a value, so still seeing it
    // after the loop proves the "label" word was absent.
    uint32_t label = 0xffffffff;
    uint32_t index = 0;
    // A word the loop does not know is skipped silently. A repeated keyword overrides the earlier
    // one, because each pass overwrites the same variable.
    while (argc > 0) {
        if (strcmp(*argv, "prefix") == 0) {
            take_next_arg(argc, argv);
            get_prefix(&prefix, *argv, preferred_family);
            have_prefix = true;
        } else if (strcmp(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            // An index of 0 means the name is unknown, and invarg ends the command there.
            index = ll_name_to_index(*argv);
            if (index == 0)
                invarg("dev is invalid\n", *argv);
        } else if (strcmp(*argv, "label") == 0) {
            take_next_arg(argc, argv);
            if (get_u32(&label, *argv, 0) || label == 0xffffffff)
                invarg("label is invalid\n", *argv);
        }
        argc--;
        argv++;
    }
    if (!have_prefix) {
        fprintf(stderr, "Not enough information: \"prefix\" argument is required.\n");
        return -1;
    }
    if (label == 0xffffffff) {
        fprintf(stderr, "Not enough information: \"label\" argument is required.\n");
        return -1;
    }
    // Both attributes are bounded by sizeof(req). The address carries only byte_len bytes of the
    // parsed prefix.
    addattr32(&req.n, sizeof(req), IFAL_LABEL, label);
    addattr_l(&req.n, sizeof(req), IFAL_ADDRESS, prefix.data, prefix.byte_len);
    req.ifal.ifal_prefixlen = (uint8_t)prefix.bit_len;
    req.ifal.ifal_index = index;
    // The family is defaulted only after parsing, so the prefix itself was parsed with
    // preferred_family as given, possibly AF_UNSPEC.
    if (req.ifal.ifal_family == AF_UNSPEC)
        req.ifal.ifal_family = AF_INET6;
    // -2 marks a refusal by the kernel; -1 is kept for refusals found before sending.
    if (rtnl_talk(&rth, &req.n, nullptr, 0) < 0)
        return -2;
    return 0;
}

// Flush callback: each dumped entry is turned into its own deletion. The message is rewritten in
// place, keeping its body and attributes and changing only type and flags. Entries without an
// address are skipped. A message too short for its header returns -1.
int flush_addrlabel(const sockaddr_nl *, nlmsghdr *n, void *) {
    if (n->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrlblmsg)))
        return -1;
    auto *ifal = (ifaddrlblmsg *)NLMSG_DATA(n);
    rtattr *tb[IFAL_MAX + 1];
    parse_rtattr(tb, IFAL_MAX, (rtattr *)((char *)ifal + NLMSG_ALIGN(sizeof(*ifal))),
                 (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(*ifal))));
    if (!tb[IFAL_ADDRESS])
        return 0;
    // Deletions go on a connection of their own, so they never mix with the dump's
    // replies on rth.
    n->nlmsg_type = RTM_DELADDRLABEL;
    n->nlmsg_flags = NLM_F_REQUEST;
    // A fresh handle is opened and closed for every entry.
    netlink_handle del;
    if (rtnl_open(&del, 0) < 0)
        return -1;
    int ret = rtnl_talk(&del, n, nullptr, 0) < 0 ? -2 : 0;
    rtnl_close(&del);
    return ret;
}

int znaddrlabel_flush(int argc, char **) {
    if (argc > 0) {
        fprintf(stderr, "\"zn addrlabel flush\" does not allow extra arguments\n");
        return -1;
    }
    if (rtnl_wilddump_request(&rth, addrlabel_family(), RTM_GETADDRLABEL) < 0) {
        perror("Cannot send dump request");
        return -1;
    }
    if (rtnl_dump_filter(&rth, flush_addrlabel, nullptr) < 0) {
        fprintf(stderr, "Flush terminated\n");
        return -1;
    }
    return 0;
}

} // namespace

// For the dump and for monitoring alike: a deletion message is prefixed with "Deleted" in text and
// a "deleted" flag in JSON, and the entry fields follow.
int print_addrlabel(const sockaddr_nl *, nlmsghdr *n, void *arg) {
    auto *fp = (FILE *)arg;
    if (n->nlmsg_type != RTM_NEWADDRLABEL && n->nlmsg_type != RTM_DELADDRLABEL)
        return 0;
    if (n->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrlblmsg)))
        return -1;
    const auto *ifal = (const ifaddrlblmsg *)NLMSG_DATA(n);
    rtattr *tb[IFAL_MAX + 1];
    parse_rtattr(tb, IFAL_MAX, (rtattr *)((char *)ifal + NLMSG_ALIGN(sizeof(*ifal))),
                 (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(*ifal))));

    open_json_object(nullptr);
    if (n->nlmsg_type == RTM_DELADDRLABEL) {
        print_bool(OUT_JSON, "deleted", nullptr, true);
        print_string(OUT_TEXT, nullptr, "%s", "Deleted ");
    }
    if (const rtattr *a = tb[IFAL_ADDRESS]) {
        // An address shorter than its family's is not one: nothing is read past it.
        int need = address_bytes(ifal->ifal_family);
        // Example: an AF_INET6 entry needs 16 bytes, so a 4-byte payload prints no prefix. A
        // family with no fixed length (need 0) prints whatever payload is there.
        if (need == 0 || (int)RTA_PAYLOAD(a) >= need) {
            char buf[256];
            const char *text = format_host_r(ifal->ifal_family, (int)RTA_PAYLOAD(a), RTA_DATA(a),
                                             buf, sizeof(buf));
            print_string(OUT_TEXT, nullptr, "prefix %s", text);
            print_string(OUT_JSON, "address", nullptr, text);
            print_uint(OUT_ANY, "prefixlen", "/%u ", ifal->ifal_prefixlen);
        }
    }
    if (ifal->ifal_index)
        print_string(OUT_ANY, "dev", "dev %s ", ll_index_to_name(ifal->ifal_index));
    // The label is read only when its payload is exactly 4 bytes.
    if (tb[IFAL_LABEL] && RTA_PAYLOAD(tb[IFAL_LABEL]) == sizeof(uint32_t))
        print_uint(OUT_ANY, "label", "label %u ", rta_getattr_u32(tb[IFAL_LABEL]));
    print_string(OUT_TEXT, nullptr, "%s", "\n");
    close_json_object();
    end_record(fp);
    return 0;
}

// No words means list. Each keyword is matched by abbreviation. "help" and unknown words end the
// process with status 255 instead of returning.
int do_znaddrlabel(int argc, char **argv) {
    if (argc < 1)
        return znaddrlabel_list(0, nullptr);
    if (matches(*argv, "list") == 0 || matches(*argv, "lst") == 0 || matches(*argv, "show") == 0)
        return znaddrlabel_list(argc - 1, argv + 1);
    if (matches(*argv, "add") == 0)
        return znaddrlabel_modify(RTM_NEWADDRLABEL, argc - 1, argv + 1);
    if (matches(*argv, "delete") == 0)
        return znaddrlabel_modify(RTM_DELADDRLABEL, argc - 1, argv + 1);
    if (matches(*argv, "flush") == 0)
        return znaddrlabel_flush(argc - 1, argv + 1);
    if (matches(*argv, "help") == 0)
        addrlabel_usage();
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn addrlabel help\".\n", *argv);
    exit(-1);
}
