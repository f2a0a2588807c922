// The object "ila": identifier-locator address mappings.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <endian.h>
#include <linux/ila.h>

#include "front/front.h"
#include "front/utils.h"
#include "genl/genl_objects.h"
#include "names/ll_map.h"
#include "netlink/attr.h"
#include "netlink/genl.h"
#include "output/json_print.h"

// Shared with print_ila_mapping, which skips messages of any other type; -1 until open_family
// resolves it.
int ila_genl_family = -1;

namespace {

netlink_handle genl_rth;

[[noreturn]] void ila_usage() {
    fprintf(stderr, "Usage: zn ila add loc_match LOCATOR_MATCH loc LOCATOR [ dev DEV ]\n"
                    "       zn ila del loc_match LOCATOR_MATCH [ loc LOCATOR ] [ dev DEV ]\n"
                    "       zn ila list\n"
                    "\n");
    exit(255);
}

[[noreturn]] void bad_option(const char *fmt, const char *word) {
    fprintf(stderr, fmt, word);
    exit(255);
}

// A locator column: the four groups, padded to 20 characters; "-" when absent.
void print_ila_locid(const char *key, int attr, rtattr *tb[]) {
    // The attribute is read as a big-endian 64-bit value and split into four 16-bit hex groups,
    // high group first: 0x0001000200030004 prints "1:2:3:4". A missing or short attribute gives
    // the text "-" and no JSON key, and the text column is always padded to 20.
    char text[32] = "-";
    if (tb[attr] && RTA_PAYLOAD(tb[attr]) >= sizeof(uint64_t)) {
        uint64_t v = be64toh(rta_getattr_u64(tb[attr]));
        snprintf(text, sizeof(text), "%x:%x:%x:%x", (unsigned)(v >> 48) & 0xffff,
                 (unsigned)(v >> 32) & 0xffff, (unsigned)(v >> 16) & 0xffff, (unsigned)v & 0xffff);
        print_string(OUT_JSON, key, nullptr, text);
    }
    print_string(OUT_TEXT, nullptr, "%-20s", text);
}

// Add requires both loc and loc_match, while delete takes any subset. Each attribute is appended
// only when its word was given, so an absent field is never sent as zero.
void ila_parse_opt(int argc, char **argv, nlmsghdr *n, bool adding) {
    uint64_t locator = 0, locator_match = 0;
    uint32_t ifindex = 0;
    bool loc_set = false, loc_match_set = false, ifindex_set = false;

    while (argc > 0) {
        if (matches(*argv, "loc") == 0) {
            take_next_arg(argc, argv);
            if (get_addr64(&locator, *argv) < 0)
                bad_option("Bad locator: %s\n", *argv);
            loc_set = true;
        } else if (matches(*argv, "loc_match") == 0) {
            take_next_arg(argc, argv);
            if (get_addr64(&locator_match, *argv) < 0)
                bad_option("Bad locator to match: %s\n", *argv);
            loc_match_set = true;
        } else if (matches(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            // A name that ll_name_to_index cannot map yields 0, which is refused here.
            ifindex = ll_name_to_index(*argv);
            if (ifindex == 0)
                bad_option("No such interface: %s\n", *argv);
            ifindex_set = true;
        } else {
            // Any unknown word prints the usage and exits with 255.
            ila_usage();
        }
        argc--;
        argv++;
    }

    if (adding && !loc_set)
        bad_option("%s", "ila: missing locator\n");
    if (adding && !loc_match_set)
        bad_option("%s", "ila: missing locator0match\n");

    if (loc_match_set)
        addattr64(n, GENL_REQUEST_SIZE, ILA_ATTR_LOCATOR_MATCH, locator_match);
    if (loc_set)
        addattr64(n, GENL_REQUEST_SIZE, ILA_ATTR_LOCATOR, locator);
    if (ifindex_set)
        addattr32(n, GENL_REQUEST_SIZE, ILA_ATTR_IFINDEX, ifindex);
}

void open_family() {
    if (genl_init_handle(&genl_rth, ILA_GENL_NAME, &ila_genl_family) < 0)
        exit(1);
}

// The options are checked before the family lookup, so a rejected command never opens the handle.
// nlmsg_type is patched afterwards because the header was built while the id could still be -1.
int do_modify(uint8_t cmd, int argc, char **argv) {
    genl_request req;
    genl_request_init(req, ila_genl_family, cmd, ILA_GENL_VERSION, NLM_F_REQUEST);
    ila_parse_opt(argc, argv, &req.n, cmd == ILA_CMD_ADD);
    open_family();
    req.n.nlmsg_type = (uint16_t)ila_genl_family;
    return rtnl_talk(&genl_rth, &req.n, nullptr, 0) < 0 ? -2 : 0;
}

// Extra words return -1 before anything is opened. A failed send exits with 1, while a broken dump
// returns -1 after the JSON wrapper is closed.
int do_list(int argc, char **) {
    if (argc > 0) {
        fprintf(stderr, "\"zn ila show\" does not take any arguments.\n");
        return -1;
    }
    open_family();
    genl_request req;
    genl_request_init(req, ila_genl_family, ILA_CMD_GET, ILA_GENL_VERSION, NLM_F_REQUEST);
    if (rtnl_dump_request_n(&genl_rth, &req.n) < 0) {
        perror("Cannot send dump request");
        exit(1);
    }
    // The JSON wrapper is opened before the dump and closed whether the dump succeeded or not.
    new_json_obj(json);
    int rc = rtnl_dump_filter(&genl_rth, print_ila_mapping, stdout);
    delete_json_obj();
    if (rc < 0) {
        fprintf(stderr, "Dump terminated\n");
        return -1;
    }
    return 0;
}

} // namespace

// Prints the locator_match, locator and device columns, then ends the text line with a newline.
// Messages of another type return 0 and are skipped, and a message without attributes returns -1.
int print_ila_mapping(const sockaddr_nl *, nlmsghdr *n, void *) {
    if (n->nlmsg_type != ila_genl_family)
        return 0;
    int len = 0;
    rtattr *attrs = genl_attrs(n, &len);
    if (!attrs)
        return -1;
    rtattr *tb[ILA_ATTR_MAX + 1];
    parse_rtattr(tb, ILA_ATTR_MAX, attrs, len);

    open_json_object(nullptr);
    print_ila_locid("locator_match", ILA_ATTR_LOCATOR_MATCH, tb);
    print_ila_locid("locator", ILA_ATTR_LOCATOR, tb);
    rtattr *dev = tb[ILA_ATTR_IFINDEX];
    // The index must be present, at least four bytes long and nonzero to be named. Otherwise the
    // text shows "-" and JSON gets no "dev" key.
    if (dev && RTA_PAYLOAD(dev) >= sizeof(uint32_t) && rta_getattr_u32(dev)) {
        print_string(OUT_ANY, "dev", "%s", ll_index_to_name(rta_getattr_u32(dev)));
    } else {
        print_string(OUT_TEXT, nullptr, "%s", "-");
    }
    print_string(OUT_TEXT, nullptr, "%s", "\n");
    close_json_object();
    return 0;
}

// With no words, or with "help", the usage is printed and the process exits with 255; an unknown
// command also exits with 255.
int do_znila(int argc, char **argv) {
    if (argc < 1 || matches(*argv, "help") == 0)
        ila_usage();
    if (matches(*argv, "add") == 0)
        return do_modify(ILA_CMD_ADD, argc - 1, argv + 1);
    if (matches(*argv, "delete") == 0)
        return do_modify(ILA_CMD_DEL, argc - 1, argv + 1);
    if (matches(*argv, "list") == 0)
        return do_list(argc - 1, argv + 1);
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn ila help\".\n", *argv);
    exit(255);
}
