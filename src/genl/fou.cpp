// The object "fou": receive ports for foo-over-UDP and generic UDP encapsulation.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/fou.h>
#include <netdb.h>
#include <sys/socket.h>

#include "front/front.h"
#include "front/utils.h"
#include "netlink/attr.h"
#include "netlink/genl.h"

namespace {

// Both are filled by genl_init_handle in do_modify, and only after the words have been checked;
// the family id is -1 until then.
netlink_handle genl_rth;
int genl_family = -1;

[[noreturn]] void fou_usage() {
    fprintf(stderr, "Usage: zn fou add port PORT { ipproto PROTO  | gue } [ -6 ]\n"
                    "       zn fou del port PORT [ -6 ]\n"
                    "\n"
                    "Where: PROTO { ipproto-name | 1..255 }\n"
                    "       PORT { 1..65535 }\n");
    exit(255);
}

// An option set that cannot make a request: said once, and nothing is sent.
[[noreturn]] void incomplete(const char *msg) {
    fprintf(stderr, "%s", msg);
    exit(255);
}

// Each word is consumed in one pass. The attributes are appended only after the loop, so a late
// conflict such as "ipproto" together with "gue" reaches incomplete before anything is written
// into n.
void fou_parse_opt(int argc, char **argv, nlmsghdr *n, bool adding) {
    uint16_t port = 0;
    uint8_t ipproto = 0, type = FOU_ENCAP_DIRECT;
    uint8_t family = AF_INET;
    bool port_set = false, ipproto_set = false, gue_set = false;

    while (argc > 0) {
        if (matches(*argv, "port") == 0) {
            take_next_arg(argc, argv);
            // get_be16 leaves the port in network order, and addattr16 copies it unchanged; port 0
            // is refused like unparsable text.
            if (get_be16(&port, *argv, 0) || port == 0)
                invarg("invalid port", *argv);
            port_set = true;
        } else if (matches(*argv, "ipproto") == 0) {
            take_next_arg(argc, argv);
            // A protocol name from the system database is tried first, then a number. A failed
            // numeric read forces 0, so the check below refuses it together with an explicit 0.
            const protoent *pe = getprotobyname(*argv);
            if (pe)
                ipproto = (uint8_t)pe->p_proto;
            else if (get_u8(&ipproto, *argv, 0))
                ipproto = 0;
            if (ipproto == 0)
                invarg("invalid ipproto", *argv);
            ipproto_set = true;
        } else if (matches(*argv, "gue") == 0) {
            gue_set = true;
        } else if (matches(*argv, "-6") == 0) {
            family = AF_INET6;
        } else {
            fprintf(stderr, "fou: unknown command \"%s\"?\n", *argv);
            fou_usage();
        }
        argc--;
        argv++;
    }

    // Delete needs only the port, while add also needs exactly one of ipproto and gue. type stays
    // FOU_ENCAP_DIRECT unless gue was given.
    if (!port_set)
        incomplete("fou: missing port\n");
    if (adding && !ipproto_set && !gue_set)
        incomplete("fou: must set ipproto or gue\n");
    if (ipproto_set && gue_set)
        incomplete("fou: cannot set ipproto and gue\n");
    if (gue_set)
        type = FOU_ENCAP_GUE;

    addattr16(n, GENL_REQUEST_SIZE, FOU_ATTR_PORT, port);
    addattr8(n, GENL_REQUEST_SIZE, FOU_ATTR_TYPE, type);
    // The kernel reads the family as one byte.
    addattr8(n, GENL_REQUEST_SIZE, FOU_ATTR_AF, family);
    if (ipproto_set)
        addattr8(n, GENL_REQUEST_SIZE, FOU_ATTR_IPPROTO, ipproto);
}

int do_modify(uint8_t cmd, int argc, char **argv) {
    // The header is built while genl_family may still be -1, so nlmsg_type is overwritten once the
    // family has been resolved.
    genl_request req;
    genl_request_init(req, genl_family, cmd, FOU_GENL_VERSION, NLM_F_REQUEST);
    // Words first: a command that cannot be sent needs no kernel.
    fou_parse_opt(argc, argv, &req.n, cmd == FOU_CMD_ADD);
    if (genl_init_handle(&genl_rth, FOU_GENL_NAME, &genl_family) < 0)
        exit(1);
    req.n.nlmsg_type = (uint16_t)genl_family;
    // Gives 0 on success and -2 when the kernel exchange fails.
    return rtnl_talk(&genl_rth, &req.n, nullptr, 0) < 0 ? -2 : 0;
}

} // namespace

int do_znfou(int argc, char **argv) {
    // With no words, or with "help", the usage is printed and the process exits with 255.
    if (argc < 1 || matches(*argv, "help") == 0)
        fou_usage();
    if (matches(*argv, "add") == 0)
        return do_modify(FOU_CMD_ADD, argc - 1, argv + 1);
    if (matches(*argv, "delete") == 0)
        return do_modify(FOU_CMD_DEL, argc - 1, argv + 1);
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn fou help\".\n", *argv);
    exit(255);
}
