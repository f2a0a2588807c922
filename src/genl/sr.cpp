// The object "sr": segment-routing HMAC keys and the tunnel source address.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/seg6_genl.h>
#include <linux/seg6_hmac.h>
#include <memory>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "front/front.h"
#include "front/utils.h"
#include "genl/genl_objects.h"
#include "netlink/attr.h"
#include "netlink/genl.h"
#include "output/json_print.h"

// Family id of the segment-routing generic netlink family. It stays -1 until seg6_do_cmd resolves
// it, and seg6_print_msg rejects any message of another type.
int seg6_genl_family = -1;

namespace {

// Opened only once, by the first seg6_do_cmd that finds the family unresolved.
netlink_handle grth;

// The length travels as one byte.
constexpr int SECRET_MAX = 255;

// Options for a single command. cmd decides which other fields are read, and secret has one extra
// byte for the terminating NUL.
struct sr_options_t {
    int cmd;
    in6_addr tunsrc;
    uint32_t keyid;
    char secret[SECRET_MAX + 1];
    uint8_t alg_id;
};
// Zeroed by do_seg6 before each command, so nothing carries over between commands of a batch.
sr_options_t sr_options;

[[noreturn]] void sr_usage() {
    fprintf(stderr, "Usage: zn sr { COMMAND | help }\n"
                    "\t   zn sr hmac show\n"
                    "\t   zn sr hmac set KEYID ALGO\n"
                    "\t   zn sr tunsrc show\n"
                    "\t   zn sr tunsrc set ADDRESS\n"
                    "where  ALGO := { sha1 | sha256 }\n");
    exit(255);
}

// Overwrites the secret wherever it was kept.
void wipe(void *p, size_t len) {
    // explicit_bzero is used because a plain memset of memory that is never read again may be
    // dropped as a dead store.
    explicit_bzero(p, len);
}

// Turns off echo on a terminal while keeping ECHONL, so the Enter still ends the prompt line. The
// saved settings are restored only if the change succeeded; copying is deleted, so the restore
// happens once.
struct echo_guard {
    int fd;
    termios saved{};
    bool active = false;
    explicit echo_guard(int f) : fd(f) {
        if (tcgetattr(fd, &saved) != 0)
            return;
        termios quiet = saved;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        quiet.c_lflag |= ECHONL;
        active = tcsetattr(fd, TCSANOW, &quiet) == 0;
    }
    ~echo_guard() {
        if (active)
            tcsetattr(fd, TCSANOW, &saved);
    }
    echo_guard(const echo_guard &) = delete;
    echo_guard &operator=(const echo_guard &) = delete;
};

} // namespace

// Reads one line from in's descriptor byte by byte and returns its length, with 0 for an empty
// line. Only on a terminal is there a prompt and echo suppression. A line longer than cap - 1
// bytes is read to its end, then buf is wiped and -1 returned: with cap 256, 255 bytes fit and the
// 256th marks it too long.
int seg6_read_secret(FILE *in, char *buf, int cap) {
    const int fd = fileno(in);
    const bool tty = fd >= 0 && isatty(fd);
    std::unique_ptr<echo_guard> guard;
    if (tty) {
        fprintf(stderr, "HMAC secret (not echoed; an empty secret deletes the key): ");
        fflush(stderr);
        guard = std::make_unique<echo_guard>(fd);
    }
    // Read by bytes so that nothing of the secret lingers in a stdio buffer beyond it.
    int len = 0;
    bool too_long = false;
    for (;;) {
        char c;
        ssize_t n = read(fd, &c, 1);
        // An interrupted read is retried rather than taken as the end of input.
        if (n < 0 && errno == EINTR)
            continue;
        // End of file, a read error and a newline all end the secret.
        if (n <= 0 || c == '\n')
            break;
        if (len < cap - 1)
            buf[len++] = c;
        else
            too_long = true;
    }
    // A CRLF line ending leaves a carriage return, which is not part of the secret.
    if (len > 0 && buf[len - 1] == '\r')
        len--;
    buf[len] = '\0';
    if (too_long) {
        wipe(buf, (size_t)cap);
        return -1;
    }
    return len;
}

// Prints either the tunnel source or one HMAC entry, depending on the command. A missing key id
// prints as 0, and a missing or unknown algorithm as "<unknown>". It returns -1 for a message of
// another family or without attributes; other commands are ignored.
int seg6_print_msg(const sockaddr_nl *, nlmsghdr *n, void *) {
    if (n->nlmsg_type != seg6_genl_family)
        return -1;
    int len = 0;
    rtattr *attrs = genl_attrs(n, &len);
    if (!attrs)
        return -1;
    auto *ghdr = (const genlmsghdr *)NLMSG_DATA(n);
    rtattr *attrs_tb[SEG6_ATTR_MAX + 1];
    parse_rtattr(attrs_tb, SEG6_ATTR_MAX, attrs, len);

    switch (ghdr->cmd) {
    case SEG6_CMD_GET_TUNSRC: {
        rtattr *dst = attrs_tb[SEG6_ATTR_DST];
        // The address is printed only when all 16 bytes are present.
        if (dst && RTA_PAYLOAD(dst) >= sizeof(in6_addr)) {
            open_json_object(nullptr);
            print_string(OUT_ANY, "tunsrc", "tunsrc addr %s\n",
                         rt_addr_n2a(AF_INET6, 16, RTA_DATA(dst)));
            close_json_object();
        }
        break;
    }
    case SEG6_CMD_DUMPHMAC: {
        rtattr *key = attrs_tb[SEG6_ATTR_HMACKEYID];
        rtattr *alg = attrs_tb[SEG6_ATTR_ALGID];
        uint8_t algid = alg && RTA_PAYLOAD(alg) >= 1 ? rta_getattr_u8(alg) : 0;
        const char *name = algid == SEG6_HMAC_ALGO_SHA1     ? "sha1"
                           : algid == SEG6_HMAC_ALGO_SHA256 ? "sha256"
                                                            : "<unknown>";
        open_json_object(nullptr);
        print_uint(OUT_ANY, "hmac", "hmac %u ",
                   key && RTA_PAYLOAD(key) >= sizeof(uint32_t) ? rta_getattr_u32(key) : 0);
        print_string(OUT_ANY, "algo", "algo %s ", name);
        print_string(OUT_TEXT, nullptr, "%s", "\n");
        close_json_object();
        break;
    }
    default:
        break;
    }
    return 0;
}

namespace {

// Sends the command held in sr_options. The request is built before the family is known, so on the
// first call its type is patched at the end of the resolve step. Setting commands return -1 on
// failure, and a failed tunsrc query returns -2.
int seg6_do_cmd() {
    genl_request req;
    genl_request_init(req, seg6_genl_family, (uint8_t)sr_options.cmd, SEG6_GENL_VERSION,
                      NLM_F_REQUEST);

    if (seg6_genl_family < 0) {
        if (rtnl_open_byproto(&grth, 0, NETLINK_GENERIC) < 0) {
            fprintf(stderr, "Cannot open generic netlink socket\n");
            exit(1);
        }
        seg6_genl_family = genl_resolve_family(&grth, SEG6_GENL_NAME);
        if (seg6_genl_family < 0)
            exit(1);
        req.n.nlmsg_type = (uint16_t)seg6_genl_family;
    }

    switch (sr_options.cmd) {
    case SEG6_CMD_SETHMAC: {
        // The secret is at most SECRET_MAX (255) bytes, so its length fits the one-byte attribute.
        // An empty secret sends length 0 and no SECRET attribute, which the prompt describes as
        // deleting the key.
        const int slen = (int)strlen(sr_options.secret);
        addattr32(&req.n, GENL_REQUEST_SIZE, SEG6_ATTR_HMACKEYID, sr_options.keyid);
        addattr8(&req.n, GENL_REQUEST_SIZE, SEG6_ATTR_SECRETLEN, (uint8_t)slen);
        addattr8(&req.n, GENL_REQUEST_SIZE, SEG6_ATTR_ALGID, sr_options.alg_id);
        if (slen)
            addattr_l(&req.n, GENL_REQUEST_SIZE, SEG6_ATTR_SECRET, sr_options.secret, slen);
        // The option copy is wiped as soon as the request holds the secret, and the request itself
        // is wiped after sending.
        wipe(sr_options.secret, sizeof(sr_options.secret));
        int rc = rtnl_talk(&grth, &req.n, nullptr, 0);
        wipe(&req, sizeof(req));
        return rc < 0 ? -1 : 0;
    }
    case SEG6_CMD_SET_TUNSRC:
        addattr_l(&req.n, GENL_REQUEST_SIZE, SEG6_ATTR_DST, &sr_options.tunsrc,
                  sizeof(sr_options.tunsrc));
        return rtnl_talk(&grth, &req.n, nullptr, 0) < 0 ? -1 : 0;
    case SEG6_CMD_DUMPHMAC:
        if (rtnl_dump_request_n(&grth, &req.n) < 0) {
            perror("Failed to send dump request");
            exit(1);
        }
        new_json_obj(json);
        // stdout goes to the callback as its argument, which it ignores.
        if (rtnl_dump_filter(&grth, seg6_print_msg, stdout) < 0) {
            delete_json_obj();
            fprintf(stderr, "Dump terminated\n");
            exit(1);
        }
        delete_json_obj();
        return 0;
    case SEG6_CMD_GET_TUNSRC: {
        // A single reply is read into an aligned 4096-byte buffer and printed with the same
        // callback as the dump.
        struct {
            alignas(nlmsghdr) char bytes[4096];
        } answer;
        auto *reply = (nlmsghdr *)answer.bytes;
        if (rtnl_talk(&grth, &req.n, reply, sizeof(answer.bytes)) < 0)
            return -2;
        new_json_obj(json);
        int rc = seg6_print_msg(nullptr, reply, stdout);
        delete_json_obj();
        if (rc < 0) {
            fprintf(stderr, "Error parsing reply\n");
            exit(1);
        }
        return 0;
    }
    default:
        return 0;
    }
}

// In batch mode standard input carries the batch itself, so the secret comes from the
// terminal; a batch file never holds it.
int read_secret() {
    // Outside batch mode the secret comes from standard input. In batch mode the terminal is
    // opened with O_NOCTTY, so it does not become the controlling terminal, and the unique_ptr
    // closes the stream, and its descriptor, on every return.
    FILE *in = stdin;
    std::unique_ptr<FILE, int (*)(FILE *)> tty(nullptr, fclose);
    if (batch_mode) {
        int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 || !(in = fdopen(fd, "r"))) {
            // fdopen failed, so the descriptor is not owned by any stream and must be closed here.
            if (fd >= 0)
                close(fd);
            fprintf(stderr, "Error: in a batch the HMAC secret is read from the terminal, and "
                            "there is none\n");
            return -1;
        }
        tty.reset(in);
    }
    // seg6_read_secret fails only when the line is too long, and it has already wiped the buffer.
    if (seg6_read_secret(in, sr_options.secret, (int)sizeof(sr_options.secret)) < 0) {
        fprintf(stderr, "Error: the HMAC secret is longer than %d bytes\n", SECRET_MAX);
        return -1;
    }
    return 0;
}

} // namespace

// Parses "hmac show", "hmac set KEYID ALGO", "tunsrc show" or "tunsrc set ADDRESS" into
// sr_options, then sends the command. KEYID must be nonzero. The secret is read only after all
// words are accepted, so bad arguments fail before any prompt.
int do_seg6(int argc, char **argv) {
    if (argc < 1 || matches(*argv, "help") == 0)
        sr_usage();
    memset(&sr_options, 0, sizeof(sr_options));

    if (matches(*argv, "hmac") == 0) {
        take_next_arg(argc, argv);
        if (matches(*argv, "show") == 0) {
            sr_options.cmd = SEG6_CMD_DUMPHMAC;
        } else if (matches(*argv, "set") == 0) {
            take_next_arg(argc, argv);
            if (get_u32(&sr_options.keyid, *argv, 0) || sr_options.keyid == 0)
                invarg("hmac KEYID value is invalid", *argv);
            take_next_arg(argc, argv);
            if (strcmp(*argv, "sha1") == 0)
                sr_options.alg_id = SEG6_HMAC_ALGO_SHA1;
            else if (strcmp(*argv, "sha256") == 0)
                sr_options.alg_id = SEG6_HMAC_ALGO_SHA256;
            else
                invarg("hmac ALGO value is invalid", *argv);
            sr_options.cmd = SEG6_CMD_SETHMAC;
            // The secret never comes from the command line, where other users of the
            // machine could read it.
            if (read_secret() < 0)
                return -1;
        } else {
            invarg("unknown", *argv);
        }
    } else if (matches(*argv, "tunsrc") == 0) {
        take_next_arg(argc, argv);
        if (matches(*argv, "show") == 0) {
            sr_options.cmd = SEG6_CMD_GET_TUNSRC;
        } else if (matches(*argv, "set") == 0) {
            take_next_arg(argc, argv);
            sr_options.cmd = SEG6_CMD_SET_TUNSRC;
            // Only an IPv6 address is accepted: it must contain a colon and parse as AF_INET6.
            if (!strchr(*argv, ':') || inet_pton(AF_INET6, *argv, &sr_options.tunsrc) != 1)
                invarg("tunsrc ADDRESS value is invalid", *argv);
        } else {
            invarg("unknown", *argv);
        }
    } else {
        invarg("unknown", *argv);
    }
    return seg6_do_cmd();
}
