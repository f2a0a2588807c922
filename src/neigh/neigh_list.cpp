// Neighbour listing and flush: the selector words, the dump, the entry printer and the
// batches of deletions a flush sends between its passes.
#include "neigh/neigh.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/socket.h>

#include "front/front.h"
#include "names/ll_map.h"
#include "netlink/attr.h"
#include "netlink/netlink.h"
#include "netns/vrf_query.h"
#include "output/json_print.h"

// The one filter record read by print_neigh. znneigh_reset_filter resets it at the start of every
// show or flush.
neigh_filter_rec neigh_filter;

namespace {

// Set on the first warning so that it prints at most once per process, even across the passes of a
// flush.
bool master_warning_printed;

// The largest number of dump-and-delete rounds flush_passes runs before it gives up and returns 1.
constexpr int FLUSH_PASSES = 10;

// State names in bit order.
struct nud_name {
    uint16_t bit;
    const char *name;
};
// print_state walks this array, so entries with several states print their names in this order.
constexpr nud_name nud_names[] = {
    {NUD_INCOMPLETE, "INCOMPLETE"}, {NUD_REACHABLE, "REACHABLE"}, {NUD_STALE, "STALE"},
    {NUD_DELAY, "DELAY"},           {NUD_PROBE, "PROBE"},         {NUD_FAILED, "FAILED"},
    {NUD_NOARP, "NOARP"},           {NUD_PERMANENT, "PERMANENT"},
};

// An attribute is used only when its payload holds the whole value.
bool attr_holds(const rtattr *rta, size_t size) {
    return rta && RTA_PAYLOAD(rta) >= size;
}

// Points the filter at a deletion batch for the life of one flush.
struct flush_batch_guard {
    // The batch is a stack array inside flush_passes. The destructor nulls flushb on every return
    // from that function, which puts print_neigh back into printing mode and keeps it from writing
    // into a dead buffer.
    explicit flush_batch_guard(char *buf) {
        neigh_filter.flushb = buf;
        neigh_filter.flushp = 0;
        neigh_filter.flushe = NEIGH_FLUSH_BATCH;
    }
    ~flush_batch_guard() {
        neigh_filter.flushb = nullptr;
        neigh_filter.flushp = 0;
        neigh_filter.flushe = 0;
    }
    flush_batch_guard(const flush_batch_guard &) = delete;
    flush_batch_guard &operator=(const flush_batch_guard &) = delete;
};

// Deletions go without acknowledgement. One whose entry vanished meanwhile (ENOENT)
// has nothing left to do.
int send_deletions(const void *buf, int len) {
    if (rtnl_send_check(&rth, buf, len) < 0 && errno != ENOENT) {
        perror("Failed to send flush request");
        return -1;
    }
    return 0;
}

// On a failed send, flushp is left as it was and the caller stops. On success the batch is emptied
// but keeps its capacity.
int flush_update() {
    neigh_filter_rec &f = neigh_filter;
    if (send_deletions(f.flushb, f.flushp) < 0)
        return -1;
    f.flushp = 0;
    return 0;
}

// Turns a copy of the entry's message into its deletion.
void make_deletion(nlmsghdr *copy) {
    // The copied ndmsg and attributes still identify the entry, so only the header changes. Each
    // deletion takes the next sequence number.
    copy->nlmsg_type = RTM_DELNEIGH;
    copy->nlmsg_flags = NLM_F_REQUEST;
    copy->nlmsg_seq = ++rth.seq;
}

// Messages are packed at 4-byte aligned offsets and the batch is sent first when the next one
// would overflow it. For example, with flushp 3500 and a 100-byte message, 3500 + 100 = 3600 >
// 3584, so the batch goes out and the message lands at offset 0, leaving flushp at 100.
int queue_deletion(const nlmsghdr *n) {
    neigh_filter_rec &f = neigh_filter;
    if ((int)n->nlmsg_len > f.flushe) {
        // Larger than the whole batch: deleted on its own, never copied into the batch.
        auto words = std::make_unique<uint32_t[]>((n->nlmsg_len + 3) / 4);
        auto *copy = (nlmsghdr *)words.get();
        memcpy(copy, n, n->nlmsg_len);
        make_deletion(copy);
        if (send_deletions(copy, (int)copy->nlmsg_len) < 0)
            return -1;
        f.flushed++;
        return 0;
    }
    if ((int)NLMSG_ALIGN(f.flushp) + (int)n->nlmsg_len > f.flushe) {
        if (flush_update())
            return -1;
    }
    auto *copy = (nlmsghdr *)(f.flushb + NLMSG_ALIGN(f.flushp));
    memcpy(copy, n, n->nlmsg_len);
    make_deletion(copy);
    f.flushp = (int)NLMSG_ALIGN(f.flushp) + (int)n->nlmsg_len;
    f.flushed++;
    return 0;
}

// Proxy entries and DECnet entries pass whatever the mask holds. State 0 needs NUD_NONE_BIT,
// because 0 & mask is always 0.
bool state_selected(const ndmsg *r) {
    const neigh_filter_rec &f = neigh_filter;
    if (f.state & r->ndm_state)
        return true;
    if (r->ndm_flags & NTF_PROXY)
        return true;
    if (r->ndm_state == 0 && (f.state & NUD_NONE_BIT))
        return true;
    return r->ndm_family == AF_DECnet;
}

// Entries pass when no prefix was given or when they carry no destination. Otherwise the families
// must agree and the destination, cut to the size of net_prefix data, must match the prefix over
// its bit_len bits (a return of 0 from inet_addr_match).
bool prefix_selected(const ndmsg *r, const rtattr *dst_attr) {
    const neigh_filter_rec &f = neigh_filter;
    if (!f.pfx.family || !dst_attr)
        return true;
    if (r->ndm_family != f.pfx.family)
        return false;
    net_prefix dst{};
    dst.family = r->ndm_family;
    size_t len = RTA_PAYLOAD(dst_attr);
    if (len > sizeof(dst.data))
        len = sizeof(dst.data);
    memcpy(dst.data, RTA_DATA(dst_attr), len);
    dst.byte_len = (uint16_t)len;
    return inet_addr_match(&dst, &f.pfx, f.pfx.bit_len) == 0;
}

// Prints nothing for state 0. rest keeps the bits not yet printed, so a comma follows a name only
// while bits remain. For example, 0x0c (STALE|DELAY) prints " STALE,DELAY".
void print_state(uint16_t state) {
    if (!state)
        return;
    print_string(OUT_TEXT, nullptr, "%s", " ");
    open_json_array(OUT_JSON, "state");
    unsigned rest = state;
    for (const nud_name &s : nud_names) {
        if (!(rest & s.bit))
            continue;
        rest &= ~s.bit;
        print_string(OUT_JSON, nullptr, nullptr, s.name);
        print_string(OUT_TEXT, nullptr, "%s", s.name);
        if (rest)
            print_string(OUT_TEXT, nullptr, "%s", ",");
    }
    close_json_array(OUT_JSON, nullptr);
}

// The kernel's times are divided by get_user_hz() to give seconds: a used value of 2500 at 100 Hz
// prints " used 25". The reference count appears only when it is non-zero.
void print_cacheinfo(const rtattr *tb[]) {
    if (!attr_holds(tb[NDA_CACHEINFO], sizeof(nda_cacheinfo)))
        return;
    nda_cacheinfo ci;
    memcpy(&ci, RTA_DATA(tb[NDA_CACHEINFO]), sizeof(ci));
    const unsigned hz = (unsigned)get_user_hz();
    if (ci.ndm_refcnt)
        print_int(OUT_ANY, "refcnt", " ref %d", (int)ci.ndm_refcnt);
    print_int(OUT_ANY, "used", " used %d", (int)(ci.ndm_used / hz));
    print_int(OUT_ANY, "confirmed", "/%d", (int)(ci.ndm_confirmed / hz));
    print_int(OUT_ANY, "updated", "/%d", (int)(ci.ndm_updated / hz));
}

// A failed send ends the process with status 1, so any return is 0.
int send_dump(nlmsghdr *n) {
    if (rtnl_dump_request_n(&rth, n) < 0) {
        perror("Cannot send dump request");
        exit(1);
    }
    return 0;
}

// passes is 0 only when the first dump found nothing to delete. The messages appear only with
// statistics on, and the result is always 0.
int flush_done(int passes) {
    if (show_stats) {
        if (passes == 0)
            printf("Nothing to flush.\n");
        else
            printf("*** Flush is complete after %d round%s ***\n", passes, passes == 1 ? "" : "s");
    }
    fflush(stdout);
    return 0;
}

// Only failures come back from the deletions; once a pass has ended they are all that
// waits on the socket, and reading them keeps a long flush from filling its queue.
void drain_flush_errors() {
    // The loop ends as soon as recv() returns 0 or fails, which includes the non-blocking EAGAIN
    // of an empty socket.
    char buf[4096];
    while (recv(rth.fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
    }
}

// Each pass dumps again, print_neigh queues deletions and sends full batches, and the rest of the
// batch is sent here. A pass that queues nothing returns 0. After FLUSH_PASSES passes that each
// deleted something, the function returns 1.
int flush_passes(nlmsghdr *req) {
    neigh_filter_rec &f = neigh_filter;
    alignas(nlmsghdr) char batch[NEIGH_FLUSH_BATCH];
    flush_batch_guard guard(batch);
    int passes = 0;

    while (passes < FLUSH_PASSES) {
        send_dump(req);
        // The count is per pass. Its zero is the test for the end of the flush, and it is the
        // number shown in the round message.
        f.flushed = 0;
        // Deleting while dumping may mark the dump interrupted; that is expected here.
        if (rtnl_dump_filter_nc(&rth, print_neigh, stdout, NLM_F_DUMP_INTR) < 0) {
            fprintf(stderr, "Flush terminated\n");
            exit(1);
        }
        if (f.flushed == 0)
            return flush_done(passes);
        // Sends the final, partly filled batch left over from this pass.
        if (rtnl_send_check(&rth, f.flushb, f.flushp) < 0 && errno != ENOENT) {
            perror("Failed to send flush request");
            exit(1);
        }
        drain_flush_errors();
        f.flushp = 0;
        passes++;
        if (show_stats) {
            printf("\n*** Round %d, deleting %d entries ***\n", passes, f.flushed);
            fflush(stdout);
        }
        // An entry the kernel keeps in the failed state is tried once only.
        f.state &= ~NUD_FAILED;
    }
    printf("*** Flush not complete bailing out after %d rounds\n", FLUSH_PASSES);
    fflush(stdout);
    return 1;
}

} // namespace

// Value-initialisation zeroes every field, including flushb, so the printer starts in show mode. A
// state of ~0 accepts all states, NUD_NONE_BIT included.
void znneigh_reset_filter(int ifindex) {
    neigh_filter = neigh_filter_rec{};
    neigh_filter.state = ~0u;
    neigh_filter.index = ifindex;
}

int print_neigh(const sockaddr_nl *who, nlmsghdr *n, void *arg) {
    (void)who;
    // A null arg prints to standard output.
    FILE *fp = arg ? (FILE *)arg : stdout;
    neigh_filter_rec &f = neigh_filter;

    if (n->nlmsg_type != RTM_NEWNEIGH && n->nlmsg_type != RTM_DELNEIGH &&
        n->nlmsg_type != RTM_GETNEIGH) {
        fprintf(stderr, "Not RTM_NEWNEIGH: %08x %08x %08x\n", n->nlmsg_len, n->nlmsg_type,
                n->nlmsg_flags);
        return 0;
    }
    // len is the number of attribute bytes after the ndmsg header. A negative value means the
    // message cannot even hold that header.
    int len = (int)n->nlmsg_len - (int)NLMSG_LENGTH(sizeof(ndmsg));
    if (len < 0) {
        fprintf(stderr, "BUG: wrong nlmsg len %d\n", len);
        return -1;
    }
    // During a flush only RTM_NEWNEIGH messages are dump entries to delete, so other types are
    // skipped.
    if (f.flushb && n->nlmsg_type != RTM_NEWNEIGH)
        return 0;

    const auto *r = (const ndmsg *)NLMSG_DATA(n);
    if (f.family && r->ndm_family != f.family)
        return 0;
    if (f.index && r->ndm_ifindex != f.index)
        return 0;
    if (!state_selected(r))
        return 0;

    // Without NLM_F_DUMP_FILTERED the kernel ignored NDA_MASTER, so the dump holds entries of
    // every device and nothing here narrows them to the master.
    if (f.master && !(n->nlmsg_flags & NLM_F_DUMP_FILTERED) && !master_warning_printed) {
        // A JSON document keeps only JSON on standard output.
        FILE *out = is_json_context() ? stderr : fp;
        fprintf(out, "\nWARNING: Kernel does not support filtering by master device\n\n");
        master_warning_printed = true;
    }

    rtattr *tb[NDA_MAX + 1];
    parse_rtattr(tb, NDA_MAX, (rtattr *)((char *)r + NLMSG_ALIGN(sizeof(ndmsg))), len);
    if (!prefix_selected(r, tb[NDA_DST]))
        return 0;
    // Entries without a usable cache info attribute are kept even when "unused" is given.
    if (f.unused_only && attr_holds(tb[NDA_CACHEINFO], sizeof(nda_cacheinfo))) {
        nda_cacheinfo ci;
        memcpy(&ci, RTA_DATA(tb[NDA_CACHEINFO]), sizeof(ci));
        if (ci.ndm_refcnt)
            return 0;
    }

    // In a flush the entry is queued for deletion. It is printed as well only when show_stats is 2
    // or more.
    if (f.flushb) {
        if (queue_deletion(n))
            return -1;
        if (show_stats < 2)
            return 0;
    }

    open_json_object(nullptr);
    // The prefix shows the message type the monitor passes on: a request is a miss and a deletion
    // is a removed entry.
    if (n->nlmsg_type == RTM_GETNEIGH)
        print_bool(OUT_ANY, "miss", "miss ", true);
    else if (n->nlmsg_type == RTM_DELNEIGH)
        print_bool(OUT_ANY, "deleted", "Deleted ", true);

    if (tb[NDA_DST])
        print_color_string(
            OUT_ANY, ifa_family_color(r->ndm_family), "dst", "%s ",
            format_host(r->ndm_family, (int)RTA_PAYLOAD(tb[NDA_DST]), RTA_DATA(tb[NDA_DST])));
    // The device name is left out when a "dev" filter is set, since every printed entry then
    // belongs to that device.
    if (!f.index && r->ndm_ifindex)
        print_color_string(OUT_ANY, CLR_IFNAME, "dev", "dev %s ",
                           ll_index_to_name((uint32_t)r->ndm_ifindex));
    if (tb[NDA_LLADDR]) {
        char b1[128];
        // The hardware type of the entry's device chooses how the link-layer bytes are formatted.
        ll_addr_n2a((const unsigned char *)RTA_DATA(tb[NDA_LLADDR]),
                    (int)RTA_PAYLOAD(tb[NDA_LLADDR]), ll_index_to_type((uint32_t)r->ndm_ifindex),
                    b1, sizeof(b1));
        print_color_string(OUT_ANY, CLR_LLADDR, "lladdr", "lladdr %s", b1);
    }
    if (r->ndm_flags & NTF_ROUTER)
        print_bool(OUT_ANY, "router", " router", true);
    if (r->ndm_flags & NTF_PROXY)
        print_bool(OUT_ANY, "proxy", " proxy", true);
    if (show_stats) {
        print_cacheinfo((const rtattr **)tb);
        if (attr_holds(tb[NDA_PROBES], sizeof(uint32_t)))
            print_uint(OUT_ANY, "probes", " probes %u", rta_getattr_u32(tb[NDA_PROBES]));
    }
    print_state(r->ndm_state);
    print_string(OUT_TEXT, nullptr, "%s", "\n");
    close_json_object();
    end_record(fp);
    return 0;
}

int do_show_or_flush(int argc, char **argv, int flush) {
    struct {
        nlmsghdr n;
        ndmsg ndm;
        char buf[256];
    } req{};
    // addattr32 appends NDA_MASTER and NDA_IFINDEX to buf, and sizeof(req) bounds those appends.
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    req.n.nlmsg_type = RTM_GETNEIGH;

    neigh_filter_rec &f = neigh_filter;
    znneigh_reset_filter(0);
    f.family = preferred_family;
    // A flush defaults to every state but PERMANENT and NOARP. A show defaults to 0xbf, every
    // state bit up to 0x80 except NOARP (0x40), and it also leaves out NUD_NONE_BIT, so entries in
    // state 0 stay hidden unless asked for.
    f.state = flush ? ~0u & ~(NUD_PERMANENT | NUD_NOARP) : 0xbf;

    // The filter is already reset at this point, so a refused flush still leaves the previous
    // selectors cleared.
    if (flush && argc <= 0) {
        fprintf(stderr, "Flush requires arguments.\n");
        return -1;
    }

    const char *filter_dev = nullptr;
    bool state_given = false;
    while (argc > 0) {
        if (strcmp(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            if (filter_dev)
                duparg("dev", *argv);
            filter_dev = *argv;
        } else if (strcmp(*argv, "master") == 0) {
            take_next_arg(argc, argv);
            int ifindex = (int)ll_name_to_index(*argv);
            if (!ifindex)
                invarg("Device does not exist\n", *argv);
            addattr32(&req.n, sizeof(req), NDA_MASTER, (uint32_t)ifindex);
            f.master = ifindex;
        } else if (strcmp(*argv, "vrf") == 0) {
            take_next_arg(argc, argv);
            int ifindex = name_is_vrf(*argv);
            if (!ifindex)
                invarg("Not a valid VRF name\n", *argv);
            addattr32(&req.n, sizeof(req), NDA_MASTER, (uint32_t)ifindex);
            f.master = ifindex;
        } else if (strcmp(*argv, "unused") == 0) {
            f.unused_only = 1;
        } else if (strcmp(*argv, "nud") == 0) {
            take_next_arg(argc, argv);
            // The first "nud" replaces the default mask and each later one adds to it. For
            // example, "nud stale nud delay" gives 0x04 | 0x08 = 0x0c.
            if (!state_given) {
                state_given = true;
                f.state = 0;
            }
            unsigned state;
            if (nud_state_a2n(&state, *argv) == 0) {
                // State 0 has no bit, so it is turned into NUD_NONE_BIT; ORing in a plain 0 would
                // add nothing.
                if (state == 0)
                    state = NUD_NONE_BIT;
            } else if (strcmp(*argv, "all") == 0) {
                // In a flush, "all" still leaves NOARP out, but PERMANENT is included.
                state = ~0u;
                if (flush)
                    state &= ~NUD_NOARP;
            } else {
                invarg("nud state is bad", *argv);
            }
            f.state |= state;
        } else if (strcmp(*argv, "proxy") == 0) {
            req.ndm.ndm_flags = NTF_PROXY;
        } else {
            // Any other word is a prefix, with an optional "to" before it. When no family was
            // preferred, the prefix's family becomes the filter's family.
            if (strcmp(*argv, "to") == 0)
                take_next_arg(argc, argv);
            if (matches(*argv, "help") == 0)
                znneigh_usage();
            get_prefix(&f.pfx, *argv, f.family);
            if (f.family == AF_UNSPEC)
                f.family = f.pfx.family;
        }
        argc--;
        argv++;
    }

    ll_init_map(&rth);
    if (filter_dev) {
        f.index = (int)ll_name_to_index(filter_dev);
        if (!f.index) {
            fprintf(stderr, "Cannot find device \"%s\"\n", filter_dev);
            return -1;
        }
        // The kernel is asked to filter by device, and print_neigh still compares each entry's
        // index with f.index.
        addattr32(&req.n, sizeof(req), NDA_IFINDEX, (uint32_t)f.index);
    }
    // The family is set only after the words have been read, because a prefix may have supplied
    // it.
    req.ndm.ndm_family = (uint8_t)f.family;

    if (flush)
        return flush_passes(&req.n);

    new_json_obj(json);
    send_dump(&req.n);
    if (rtnl_dump_filter(&rth, print_neigh, stdout) < 0) {
        fprintf(stderr, "Dump terminated\n");
        exit(1);
    }
    delete_json_obj();
    flush_stdout();
    return 0;
}
