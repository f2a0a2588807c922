// "route list | flush | save | restore | showdump": the selector words, the dump that
// lists, deletes (in batches, round after round) or saves the selected routes, and the
// saved route stream read back.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/rtnetlink.h>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "front/front.h"
#include "front/utils.h"
#include "names/ll_map.h"
#include "names/rt_names.h"
#include "netlink/attr.h"
#include "netns/vrf_query.h"
#include "output/json_print.h"
#include "route/route.h"

namespace {

constexpr int FLUSH_BATCH_SIZE = 3584;
constexpr time_t FLUSH_TIME_LIMIT = 30;
constexpr const char *ROUTE_CACHE_FLUSH = "/proc/sys/net/ipv4/route/flush";
constexpr int all_ones = -1;

// Points the filter at the batch for the life of one flush; the printer queues
// deletions only while the pointer is set, so it must not outlive the batch.
struct flush_batch_guard {
    explicit flush_batch_guard(char *buf) {
        route_filter.flushb = buf;
        route_filter.flushp = 0;
        route_filter.flushe = FLUSH_BATCH_SIZE;
    }
    ~flush_batch_guard() {
        route_filter.flushb = nullptr;
        route_filter.flushp = 0;
        route_filter.flushe = 0;
    }
    flush_batch_guard(const flush_batch_guard &) = delete;
    flush_batch_guard &operator=(const flush_batch_guard &) = delete;
};

// Deletions go out without acknowledgement; only failures come back, and nobody waits
// for them. Reading them keeps a long flush from filling the receive queue.
void drain_flush_errors() {
    char buf[4096];
    while (recv(rth.fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
    }
}

// Saved messages are gathered and written in large pieces: one write per route would
// cost a system call each on a table of a million routes.
struct save_buffer {
    static constexpr size_t size = 65536;
    char bytes[size];
    size_t used = 0;
};
save_buffer *save_buf;

// Writes what is gathered. 0; -5 after a short write; a write error's negative errno.
int save_flush() {
    size_t done = 0;
    while (done < save_buf->used) {
        ssize_t ret = write(STDOUT_FILENO, save_buf->bytes + done, save_buf->used - done);
        if (ret < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            fprintf(stderr, "Cannot write the saved routes: %s\n", strerror(err));
            return -err;
        }
        if (ret == 0) {
            fprintf(stderr, "Short write while saving nlmsg\n");
            return -5;
        }
        done += (size_t)ret;
    }
    save_buf->used = 0;
    return 0;
}

int save_route(const sockaddr_nl *, nlmsghdr *n, void *) {
    int len = (int)n->nlmsg_len - (int)NLMSG_LENGTH(sizeof(rtmsg));
    if (len < 0)
        return -1;
    auto *r = (rtmsg *)NLMSG_DATA(n);
    rtattr *tb[RTA_MAX + 1];
    parse_rtattr(tb, RTA_MAX, RTM_RTA(r), len);
    if (!filter_nlmsg(n, tb, af_bit_len(r->rtm_family)))
        return 0;
    if (save_buf->used + n->nlmsg_len > save_buffer::size) {
        int rc = save_flush();
        if (rc)
            return rc;
    }
    if (n->nlmsg_len > save_buffer::size) {
        ssize_t ret = write(STDOUT_FILENO, n, n->nlmsg_len);
        if (ret > 0 && (size_t)ret != n->nlmsg_len) {
            fprintf(stderr, "Short write while saving nlmsg\n");
            return -5;
        }
        return ret < 0 ? -errno : 0;
    }
    memcpy(save_buf->bytes + save_buf->used, n, n->nlmsg_len);
    save_buf->used += n->nlmsg_len;
    return 0;
}

// A dump request for cache entries only (the kernel's RTM_F_CLONED dump).
int send_cloned_dump(int family) {
    struct {
        nlmsghdr nlh;
        rtmsg rtm;
    } req{};
    req.nlh.nlmsg_len = sizeof(req);
    req.nlh.nlmsg_type = RTM_GETROUTE;
    req.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_ROOT;
    req.nlh.nlmsg_seq = rth.dump = ++rth.seq;
    req.rtm.rtm_family = (unsigned char)family;
    req.rtm.rtm_flags = RTM_F_CLONED;
    sockaddr_nl nladdr{};
    nladdr.nl_family = AF_NETLINK;
    return (int)sendto(rth.fd, &req, sizeof(req), 0, (sockaddr *)&nladdr, sizeof(nladdr));
}

// Writes "-1" to the IPv4 cache flush file. 0, or -1 after printing why.
int flush_ipv4_cache() {
    int fd = open(ROUTE_CACHE_FLUSH, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "Cannot open \"%s\": %s\n", ROUTE_CACHE_FLUSH, strerror(errno));
        return -1;
    }
    ssize_t w = write(fd, "-1", 2);
    close(fd);
    if (w != 2) {
        fprintf(stderr, "Cannot flush routing cache\n");
        return -1;
    }
    return 0;
}

int flush_routes(int family) {
    route_filter_t &f = route_filter;
    time_t start = time(nullptr);
    bool cache_flushed = false;
    bool cache_failed = false;

    if (family != AF_INET6 && f.cloned) {
        if (flush_ipv4_cache() < 0) {
            cache_failed = true;
        } else {
            cache_flushed = true;
            if (show_stats)
                printf("*** IPv4 routing cache is flushed.\n");
        }
        if (family == AF_INET)
            return cache_failed ? -1 : 0;
    }

    alignas(nlmsghdr) char batch[FLUSH_BATCH_SIZE];
    flush_batch_guard guard(batch);
    int round = 0;
    for (;;) {
        if (rtnl_wilddump_request(&rth, family, RTM_GETROUTE) < 0) {
            perror("Cannot send dump request");
            return -2;
        }
        f.flushed = 0;
        // Deleting while dumping interrupts the dump; the next round sees what is left.
        if (rtnl_dump_filter_nc(&rth, print_route, stdout, NLM_F_DUMP_INTR) < 0) {
            fprintf(stderr, "Flush terminated\n");
            return -2;
        }
        if (f.flushed == 0) {
            if (show_stats) {
                if (round > 0 || cache_flushed)
                    printf("*** Flush is complete after %d round%s ***\n", round,
                           round > 1 ? "s" : "");
                else
                    printf("Nothing to flush.\n");
            }
            fflush(stdout);
            return cache_failed ? -1 : 0;
        }
        if (f.flushp && rtnl_send_check(&rth, f.flushb, f.flushp) < 0) {
            perror("Failed to send flush request");
            return -2;
        }
        f.flushp = 0;
        drain_flush_errors();
        time_t now = time(nullptr);
        if (now - start > FLUSH_TIME_LIMIT) {
            printf("\n*** Flush not completed after %ld seconds, %d entries remain ***\n",
                   (long)(now - start), f.flushed);
            fflush(stdout);
            return -1;
        }
        round++;
        if (show_stats) {
            printf("\n*** Round %d, deleting %d entries ***\n", round, f.flushed);
            fflush(stdout);
        }
    }
}

void parse_realms_selector(char *word) {
    route_filter_t &f = route_filter;
    uint32_t realm;
    if (get_rt_realms_or_raw(&realm, word))
        invarg("invalid realms\n", word);
    f.realm = (int)realm;
    f.realmmask = all_ones;
    size_t wl = strlen(word);
    const char *slash = strchr(word, '/');
    if ((realm & 0xffff) == 0 && wl && word[wl - 1] == '/')
        f.realmmask = (int)0xffff0000u;
    if (realm <= 0xffff && (!slash || slash == word))
        f.realmmask &= 0xffff;
}

// "root PREFIX", "match PREFIX", "exact PREFIX" or a bare PREFIX, for the destination
// (root, match) or the source selectors.
void parse_prefix_selector(int &argc, char **&argv, int family, net_prefix *root,
                           net_prefix *match) {
    if (matches(*argv, "root") == 0) {
        take_next_arg(argc, argv);
        get_prefix(root, *argv, family);
    } else if (matches(*argv, "match") == 0) {
        take_next_arg(argc, argv);
        get_prefix(match, *argv, family);
    } else {
        if (matches(*argv, "exact") == 0)
            take_next_arg(argc, argv);
        get_prefix(match, *argv, family);
        *root = *match;
    }
}

} // namespace

int znroute_list_flush_or_save(int argc, char **argv, int action) {
    route_filter_t &f = route_filter;
    int family = preferred_family;
    const char *idev = nullptr;
    const char *odev = nullptr;
    unsigned mark = 0;
    rtnl_filter_t callback = print_route;

    if (action == 2) {
        if (isatty(STDOUT_FILENO)) {
            fprintf(stderr, "Not sending a binary stream to stdout\n");
            return -1;
        }
        // Text that earlier batch lines left in the buffer goes before the stream.
        fflush(stdout);
        const uint32_t magic = ZNROUTE_DUMP_MAGIC;
        if (write(STDOUT_FILENO, &magic, sizeof(magic)) != (ssize_t)sizeof(magic)) {
            fprintf(stderr, "Can't write magic to dump file\n");
            return -1;
        }
        callback = save_route;
    }

    znroute_reset_filter(0);
    f.tb = RT_TABLE_MAIN;

    if (action == 1 && argc <= 0) {
        fprintf(stderr, "\"zn route flush\" requires arguments.\n");
        return -1;
    }

    while (argc > 0) {
        if (matches(*argv, "table") == 0) {
            take_next_arg(argc, argv);
            uint32_t tid;
            if (rtnl_rttable_a2n(&tid, *argv) == 0) {
                f.tb = (int)tid;
            } else if (strcmp(*argv, "all") == 0) {
                f.tb = 0;
            } else if (strcmp(*argv, "cache") == 0) {
                f.cloned = 1;
            } else if (strcmp(*argv, "help") == 0) {
                znroute_usage();
            } else {
                invarg("table id value is invalid\n", *argv);
            }
        } else if (matches(*argv, "vrf") == 0) {
            take_next_arg(argc, argv);
            uint32_t tid = znvrf_get_table(*argv);
            if (tid == 0)
                invarg("Invalid VRF\n", *argv);
            f.tb = (int)tid;
            f.typemask = ~((1ULL << RTN_LOCAL) | (1ULL << RTN_BROADCAST));
        } else if (matches(*argv, "cached") == 0 || matches(*argv, "cloned") == 0) {
            f.cloned = 1;
        } else if (strcmp(*argv, "tos") == 0 || matches(*argv, "dsfield") == 0) {
            take_next_arg(argc, argv);
            uint32_t tos;
            if (rtnl_dsfield_a2n(&tos, *argv))
                invarg("TOS value is invalid\n", *argv);
            f.tos = (int)tos;
            f.tosmask = all_ones;
        } else if (matches(*argv, "protocol") == 0) {
            take_next_arg(argc, argv);
            uint32_t prot = 0;
            f.protocolmask = all_ones;
            if (rtnl_rtprot_a2n(&prot, *argv)) {
                if (strcmp(*argv, "all") != 0)
                    invarg("invalid \"protocol\"\n", *argv);
                prot = 0;
                f.protocolmask = 0;
            }
            f.protocol = (int)prot;
        } else if (matches(*argv, "scope") == 0) {
            take_next_arg(argc, argv);
            uint32_t scope = 0;
            f.scopemask = all_ones;
            if (rtnl_rtscope_a2n(&scope, *argv)) {
                if (strcmp(*argv, "all") != 0)
                    invarg("invalid \"scope\"\n", *argv);
                scope = RT_SCOPE_NOWHERE;
                f.scopemask = 0;
            }
            f.scope = (int)scope;
        } else if (matches(*argv, "type") == 0) {
            take_next_arg(argc, argv);
            uint32_t type;
            // The mask has one bit per type: a type it cannot hold is refused.
            if (rtnl_rtntype_a2n(&type, *argv) || type > 63)
                invarg("node type value is invalid\n", *argv);
            f.typemask = 1ULL << type;
        } else if (strcmp(*argv, "dev") == 0 || strcmp(*argv, "oif") == 0) {
            take_next_arg(argc, argv);
            odev = *argv;
        } else if (strcmp(*argv, "iif") == 0) {
            take_next_arg(argc, argv);
            idev = *argv;
        } else if (strcmp(*argv, "mark") == 0) {
            take_next_arg(argc, argv);
            if (get_unsigned(&mark, *argv, 0))
                invarg("invalid mark value", *argv);
            f.markmask = all_ones;
        } else if (strcmp(*argv, "via") == 0) {
            take_next_arg(argc, argv);
            int fam = read_family(*argv);
            if (fam == AF_UNSPEC)
                fam = family;
            else
                take_next_arg(argc, argv);
            get_prefix(&f.rvia, *argv, fam);
        } else if (strcmp(*argv, "src") == 0) {
            take_next_arg(argc, argv);
            get_prefix(&f.rprefsrc, *argv, family);
        } else if (matches(*argv, "realms") == 0) {
            take_next_arg(argc, argv);
            parse_realms_selector(*argv);
        } else if (matches(*argv, "from") == 0) {
            take_next_arg(argc, argv);
            parse_prefix_selector(argc, argv, family, &f.rsrc, &f.msrc);
        } else {
            if (matches(*argv, "to") == 0)
                take_next_arg(argc, argv);
            parse_prefix_selector(argc, argv, family, &f.rdst, &f.mdst);
        }
        argc--;
        argv++;
    }

    if (idev || odev)
        ll_init_map(&rth);
    if (idev) {
        int idx = (int)ll_name_to_index(idev);
        if (!idx) {
            fprintf(stderr, "Cannot find device \"%s\"\n", idev);
            return -1;
        }
        f.iif = idx;
        f.iifmask = all_ones;
    }
    if (odev) {
        int idx = (int)ll_name_to_index(odev);
        if (!idx) {
            fprintf(stderr, "Cannot find device \"%s\"\n", odev);
            return -1;
        }
        f.oif = idx;
        f.oifmask = all_ones;
    }
    f.mark = (int)mark;

    if (family == AF_UNSPEC && f.tb)
        family = AF_INET;

    if (action == 1)
        return flush_routes(family);

    // Names of every device for the printer, fetched once rather than per route.
    if (action == 0)
        ll_init_map(&rth);

    int rc = f.cloned == 1 ? send_cloned_dump(family)
                           : rtnl_wilddump_request(&rth, family, RTM_GETROUTE);
    if (rc < 0) {
        perror("Cannot send dump request");
        return -2;
    }
    if (action == 0)
        new_json_obj(json);
    std::unique_ptr<save_buffer> saving;
    if (action == 2) {
        saving = std::make_unique<save_buffer>();
        save_buf = saving.get();
    }
    rc = rtnl_dump_filter(&rth, callback, stdout);
    if (action == 0)
        delete_json_obj();
    if (action == 2) {
        if (rc >= 0 && save_flush() < 0)
            rc = -1;
        save_buf = nullptr;
    }
    if (rc < 0) {
        fprintf(stderr, "Dump terminated\n");
        return -2;
    }
    return 0;
}

namespace {

// Reads the magic from standard input; 0, or -1 after printing why.
int check_stream_start() {
    if (isatty(STDIN_FILENO)) {
        fprintf(stderr, "Can't restore route dump from a terminal\n");
        return -1;
    }
    uint32_t magic = 0;
    size_t elems = fread(&magic, sizeof(magic), 1, stdin);
    if (elems != 1)
        magic = 0;
    if (elems != 1 || magic != ZNROUTE_DUMP_MAGIC) {
        fprintf(stderr, "Magic mismatch (%d elems, %x magic)\n", (int)elems, magic);
        return -1;
    }
    return 0;
}

// A route message as the kernel would accept it: the fixed header, then a chain of
// attributes that fills the message exactly.
bool route_msg_well_formed(const nlmsghdr *n) {
    if (n->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return false;
    const auto *r = (const rtmsg *)NLMSG_DATA(n);
    int len = (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(rtmsg)));
    const rtattr *rta = RTM_RTA(r);
    while (RTA_OK(rta, len))
        rta = RTA_NEXT(rta, len);
    return len == 0;
}

// First pass over the stream: every message must be a well-formed new route, so that
// a damaged or foreign stream is refused before anything reaches the kernel.
int check_handler(const sockaddr_nl *, listen_ctrl *, nlmsghdr *n, void *) {
    if (n->nlmsg_type != RTM_NEWROUTE) {
        fprintf(stderr, "Refusing message of type %u in a route dump\n", n->nlmsg_type);
        return -1;
    }
    if (!route_msg_well_formed(n)) {
        fprintf(stderr, "Refusing malformed route message of %u bytes\n", n->nlmsg_len);
        return -1;
    }
    return 0;
}

bool same_attr(const rtattr *a, const rtattr *b) {
    return a && b && RTA_PAYLOAD(a) == RTA_PAYLOAD(b) &&
           memcmp(RTA_DATA(a), RTA_DATA(b), RTA_PAYLOAD(a)) == 0;
}

// Pass 0: local and direct routes; pass 1: routes with a preferred source; pass 2:
// routes through a gateway, which need the others in place.
int restore_handler(const sockaddr_nl *, listen_ctrl *, nlmsghdr *n, void *arg) {
    int pass = *(int *)arg;
    auto *r = (rtmsg *)NLMSG_DATA(n);
    int len = (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(rtmsg)));
    rtattr *tb[RTA_MAX + 1];
    parse_rtattr(tb, RTA_MAX, RTM_RTA(r), len);

    bool selected;
    if (tb[RTA_GATEWAY])
        selected = pass == 2;
    else if (!tb[RTA_PREFSRC] || same_attr(tb[RTA_DST], tb[RTA_PREFSRC]))
        selected = pass == 0;
    else
        selected = pass == 1;
    if (!selected)
        return 0;

    // Only creation: a replace or exclusive flag in the file must not change the request.
    n->nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_ACK;
    n->nlmsg_pid = 0;
    ll_init_map(&rth);
    if (rtnl_talk_suppress_rtnl_errmsg(&rth, n, nullptr, 0) < 0) {
        // A route that is already there is what the restore wanted.
        if (errno == EEXIST)
            return 0;
        fprintf(stderr, "RTNETLINK answers: %s\n", strerror(errno));
        return -2;
    }
    return 0;
}

int show_handler(const sockaddr_nl *who, listen_ctrl *, nlmsghdr *n, void *) {
    print_route(who, n, stdout);
    return 0;
}

} // namespace

namespace {

struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};

// The passes read the stream several times. A pipe cannot be read again, so its
// contents go to an unnamed temporary file first, laid out as the stream was (magic
// included) so that positions in messages match the original.
FILE *seekable_stream(std::unique_ptr<FILE, file_closer> &copy) {
    if (ftell(stdin) != -1)
        return stdin;
    if (errno != ESPIPE) {
        perror("Failed to restore: ftell");
        return nullptr;
    }
    copy.reset(tmpfile());
    if (!copy) {
        perror("Failed to restore: tmpfile");
        return nullptr;
    }
    const uint32_t magic = ZNROUTE_DUMP_MAGIC;
    char buf[65536];
    bool ok = fwrite(&magic, sizeof(magic), 1, copy.get()) == 1;
    for (size_t n; ok && (n = fread(buf, 1, sizeof(buf), stdin)) > 0;)
        ok = fwrite(buf, 1, n, copy.get()) == n;
    if (!ok || ferror(stdin) || fflush(copy.get()) || fseek(copy.get(), sizeof(magic), SEEK_SET)) {
        perror("Failed to restore: copying the stream");
        return nullptr;
    }
    return copy.get();
}

} // namespace

int znroute_restore() {
    if (check_stream_start())
        return -1;
    std::unique_ptr<FILE, file_closer> copy;
    FILE *in = seekable_stream(copy);
    if (!in)
        return -1;
    long pos = ftell(in);
    if (pos == -1) {
        perror("Failed to restore: ftell");
        return -1;
    }
    if (rtnl_from_file(in, check_handler, nullptr))
        return -2;
    for (int pass = 0; pass <= 2; pass++) {
        if (fseek(in, pos, SEEK_SET)) {
            perror("Failed to restore: fseek");
            return -1;
        }
        if (rtnl_from_file(in, restore_handler, &pass))
            return -2;
    }
    return 0;
}

int znroute_showdump() {
    if (check_stream_start())
        return -1;
    znroute_reset_filter(0);
    route_filter.cloned = 2;
    new_json_obj(json);
    int rc = rtnl_from_file(stdin, show_handler, nullptr);
    delete_json_obj();
    return rc ? -2 : 0;
}
