// The object "tcp_metrics": the kernel's per-destination TCP metrics cache.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/tcp_metrics.h>
#include <sys/socket.h>

#include "front/front.h"
#include "front/utils.h"
#include "genl/genl_objects.h"
#include "netlink/attr.h"
#include "netlink/genl.h"
#include "output/json_print.h"

// Generic netlink family id of the metrics service, -1 until genl_init_handle in tcpm_do_cmd fills
// it in; tcpm_print_msg rejects any message whose nlmsg_type differs from it.
int tcpm_genl_family = -1;

namespace {

// The one generic netlink socket that every request, dump and flush here goes through; its seq
// counter also numbers each queued delete.
netlink_handle genl_rth;

// Bit flags rather than plain values: tcpm_print_msg tests them with &, so DEL and FLUSH both
// print "Deleted".
constexpr int CMD_LIST = 0x0001;
constexpr int CMD_DEL = 0x0002;
constexpr int CMD_FLUSH = 0x0004;

// Size of the stack buffer run_flush lends to queue_delete; a delete that would overrun it makes
// queue_delete send what is already queued first.
constexpr int FLUSH_CAPACITY = 3584;

// flushb is non-null only while run_flush runs, and that switches tcpm_print_msg from printing
// entries to queuing their deletion. flushe counts entries queued this round, flushp is bytes used
// and flushl the capacity. A bit_len of -1 in daddr or saddr means that selector was not given.
struct tcpm_filter_t {
    int flushe;
    char *flushb;
    int flushp;
    int flushl;
    int cmd;
    net_prefix daddr;
    net_prefix saddr;
};
// Single global filter shared by the parser, the callback and the flush loop; reset_filter clears
// it at the start of every command.
tcpm_filter_t tcpm_filter;

// Indexed by metric number; only the default case of print_metrics reads it, and entries left
// unlisted are null.
const char *const metric_names[TCP_METRIC_MAX + 1] = {"rtt", "rttvar", "ssthresh", "cwnd",
                                                      "reordering"};

struct command_word {
    const char *word;
    int cmd;
};
// do_tcp_metrics walks this table in order and takes the first word that matches, so several
// spellings lead to the same command.
constexpr command_word command_words[] = {
    {"list", CMD_LIST},  {"lst", CMD_LIST},   {"show", CMD_LIST},
    {"delete", CMD_DEL}, {"remove", CMD_DEL}, {"flush", CMD_FLUSH},
};

[[noreturn]] void tcpm_usage() {
    fprintf(stderr, "Usage: zn tcp_metrics/tcpmetrics { COMMAND | help }\n"
                    "       zn tcp_metrics { show | flush } SELECTOR\n"
                    "       zn tcp_metrics delete [ address ] ADDRESS\n"
                    "SELECTOR := [ [ address ] PREFIX ]\n");
    exit(255);
}

// AF_UNSPEC as the family means any family is accepted. bit_len -1 marks a selector as absent,
// which drives both the duplicate-argument check and the skipping of prefix matching.
void reset_filter(int family) {
    memset(&tcpm_filter, 0, sizeof(tcpm_filter));
    tcpm_filter.daddr.family = (uint16_t)family;
    tcpm_filter.daddr.bit_len = -1;
    tcpm_filter.saddr.family = (uint16_t)family;
    tcpm_filter.saddr.bit_len = -1;
}

// The destination or source of an entry, when its attribute holds a whole address.
struct entry_addr {
    // atype stays -1 when no usable attribute was found; callers test atype >= 0 to see whether
    // the address exists.
    int family = AF_UNSPEC;
    int atype = -1;
    int len = 0;
    const void *bytes = nullptr;
};

// v4 first, then v6; an attribute too short for its family counts as absent.
entry_addr pick_addr(rtattr *const tb[], int v4, int v6) {
    // For example, an IPv4 attribute with 4 payload bytes gives AF_INET, len 4 and atype v4. If
    // neither attribute qualifies, the default with atype -1 is returned.
    entry_addr a;
    if (tb[v4] && RTA_PAYLOAD(tb[v4]) >= 4) {
        a = {AF_INET, v4, 4, RTA_DATA(tb[v4])};
    } else if (tb[v6] && RTA_PAYLOAD(tb[v6]) >= 16) {
        a = {AF_INET6, v6, 16, RTA_DATA(tb[v6])};
    }
    return a;
}

// Compares the first bits of a selector with an entry's address.
bool addr_matches(const net_prefix &sel, const entry_addr &a) {
    net_prefix p{};
    p.family = (uint16_t)a.family;
    p.byte_len = (uint16_t)a.len;
    p.bit_len = (int16_t)(a.len * 8);
    memcpy(p.data, a.bytes, (size_t)a.len);
    return inet_addr_match(&p, &sel, sel.bit_len) == 0;
}

// Queues the deletion of one entry into the flush buffer. 0, or -1 when a full buffer
// could not be sent.
int queue_delete(const entry_addr &dst, const entry_addr &src) {
    // Each delete carries the entry's own destination and, when the entry has one, its source, so
    // entries that differ only in source are deleted one by one.
    genl_request req;
    genl_request_init(req, tcpm_genl_family, TCP_METRICS_CMD_DEL, TCP_METRICS_GENL_VERSION,
                      NLM_F_REQUEST);
    addattr_l(&req.n, 168, dst.atype, dst.bytes, dst.len);
    if (src.atype >= 0)
        addattr_l(&req.n, 168, src.atype, src.bytes, src.len);

    // The aligned end of the queue plus the new message must fit in flushl; if not, the queued
    // batch is sent and the buffer restarts at 0. A failed send returns before this message is
    // queued.
    if ((int)NLMSG_ALIGN(tcpm_filter.flushp) + (int)req.n.nlmsg_len > tcpm_filter.flushl) {
        if (rtnl_send_check(&genl_rth, tcpm_filter.flushb, tcpm_filter.flushp) < 0) {
            perror("Failed to send flush request\n");
            return -1;
        }
        tcpm_filter.flushp = 0;
    }
    auto *fn = (nlmsghdr *)(tcpm_filter.flushb + NLMSG_ALIGN(tcpm_filter.flushp));
    memcpy(fn, &req.n, req.n.nlmsg_len);
    // Every queued message gets its own sequence number from the shared handle.
    fn->nlmsg_seq = ++genl_rth.seq;
    tcpm_filter.flushp = (int)((char *)fn - tcpm_filter.flushb) + (int)fn->nlmsg_len;
    tcpm_filter.flushe++;
    return 0;
}

// Milliseconds as "S.mmm".
void print_msec(const char *key, const char *fmt, unsigned long long ms) {
    char buf[64];
    // For example, 12345 ms becomes "12.345" in text, while JSON gets the raw 12345.
    snprintf(buf, sizeof(buf), "%llu.%03llu", ms / 1000, ms % 1000);
    print_string(OUT_TEXT, nullptr, fmt, buf);
    print_lluint(OUT_JSON, key, nullptr, ms);
}

void print_metrics(rtattr *vals) {
    // Sized +2 because metric i arrives as nested attribute type i+1 and is read from m[i+1]; m[0]
    // goes unused.
    rtattr *m[TCP_METRIC_MAX + 2];
    parse_rtattr_nested(m, TCP_METRIC_MAX + 1, vals);
    unsigned long rtt = 0, rttvar = 0;
    for (int i = 0; i <= TCP_METRIC_MAX; i++) {
        rtattr *a = m[i + 1];
        if (!a || RTA_PAYLOAD(a) < sizeof(uint32_t))
            continue;
        unsigned long val = rta_getattr_u32(a);
        switch (i) {
        // Legacy attributes fill rtt only while it is still empty, whereas the _US cases assign
        // unconditionally. Example: legacy 80 gives 80*1000/8 = 10000, and _US 80000 gives 80000/8
        // = 10000.
        case TCP_METRIC_RTT:
            if (!rtt)
                rtt = (unsigned long)((uint64_t)val * 1000 / 8);
            break;
        case TCP_METRIC_RTTVAR:
            if (!rttvar)
                rttvar = (unsigned long)((uint64_t)val * 1000 / 4);
            break;
        case TCP_METRIC_RTT_US:
            rtt = val / 8;
            break;
        case TCP_METRIC_RTTVAR_US:
            rttvar = val / 4;
            break;
        // Any other metric prints under its metric_names entry, which serves both as JSON key and
        // as text label.
        default: {
            char fmt[32];
            snprintf(fmt, sizeof(fmt), " %s %%lu", metric_names[i]);
            print_uint(OUT_ANY, metric_names[i], fmt, val);
            break;
        }
        }
    }
    // Zero doubles as "not received", so a zero rtt or rttvar is not printed.
    if (rtt)
        print_uint(OUT_ANY, "rtt_us", " rtt %luus", rtt);
    if (rttvar)
        print_uint(OUT_ANY, "rttvar_us", " rttvar %luus", rttvar);
}

} // namespace

void tcpm_reset_filter() {
    reset_filter(AF_UNSPEC);
}

// Serves rtnl_dump_filter and also a single talk reply. It returns -1 for a foreign family or a
// message without genl attributes, which ends a dump, and 0 for each entry it skips or prints.
int tcpm_print_msg(const sockaddr_nl *, nlmsghdr *n, void *arg) {
    FILE *fp = (FILE *)arg;
    if (n->nlmsg_type != tcpm_genl_family)
        return -1;
    int len = 0;
    rtattr *attrs = genl_attrs(n, &len);
    if (!attrs)
        return -1;
    auto *ghdr = (const genlmsghdr *)NLMSG_DATA(n);
    // Only GET replies describe entries; anything else is passed over with 0.
    if (ghdr->cmd != TCP_METRICS_CMD_GET)
        return 0;

    rtattr *tb[TCP_METRICS_ATTR_MAX + 1];
    parse_rtattr(tb, TCP_METRICS_ATTR_MAX, attrs, len);

    entry_addr dst = pick_addr(tb, TCP_METRICS_ATTR_ADDR_IPV4, TCP_METRICS_ATTR_ADDR_IPV6);
    // An entry without a usable destination address cannot be matched or deleted, so it is
    // skipped.
    if (dst.atype < 0)
        return 0;
    if (tcpm_filter.daddr.family && tcpm_filter.daddr.family != dst.family)
        return 0;
    entry_addr src = pick_addr(tb, TCP_METRICS_ATTR_SADDR_IPV4, TCP_METRICS_ATTR_SADDR_IPV6);
    // The source family is checked only when the entry has a source, so entries without one pass a
    // source selector.
    if (src.atype >= 0 && tcpm_filter.saddr.family && tcpm_filter.saddr.family != src.family)
        return 0;

    // Prefix matching runs only for selectors that were given (bit_len >= 0).
    if (tcpm_filter.daddr.family && tcpm_filter.daddr.bit_len >= 0 &&
        !addr_matches(tcpm_filter.daddr, dst))
        return 0;
    if (tcpm_filter.saddr.family && src.atype >= 0 && tcpm_filter.saddr.bit_len >= 0 &&
        !addr_matches(tcpm_filter.saddr, src))
        return 0;

    // In flush mode a matching entry is queued for deletion; it is also printed only when
    // show_stats is 2 or more.
    if (tcpm_filter.flushb) {
        if (queue_delete(dst, src) < 0)
            return -1;
        if (show_stats < 2)
            return 0;
    }

    open_json_object(nullptr);
    // Both a delete and a flush mark each printed entry as deleted.
    if (tcpm_filter.cmd & (CMD_DEL | CMD_FLUSH)) {
        print_string(OUT_TEXT, nullptr, "%s", "Deleted ");
        print_bool(OUT_JSON, "deleted", nullptr, true);
    }
    print_string(OUT_ANY, "dst", "%s", format_host(dst.family, dst.len, dst.bytes));

    if (tb[TCP_METRICS_ATTR_AGE] && RTA_PAYLOAD(tb[TCP_METRICS_ATTR_AGE]) >= sizeof(uint64_t))
        print_msec("age_ms", " age %ssec", rta_getattr_u64(tb[TCP_METRICS_ATTR_AGE]));

    rtattr *stamp = tb[TCP_METRICS_ATTR_TW_TS_STAMP];
    if (stamp && RTA_PAYLOAD(stamp) >= sizeof(int32_t)) {
        rtattr *tsval = tb[TCP_METRICS_ATTR_TW_TSVAL];
        // The TIME_WAIT value falls back to 0 when missing or short; the pair is printed only if
        // the stamp is present.
        uint32_t val = tsval && RTA_PAYLOAD(tsval) >= sizeof(uint32_t) ? rta_getattr_u32(tsval) : 0;
        print_uint(OUT_ANY, "tw_tsval", " tw_ts %u", val);
        print_int(OUT_ANY, "tw_ts_age_sec", "/%dsec ago", rta_getattr_s32(stamp));
    }

    if (tb[TCP_METRICS_ATTR_VALS])
        print_metrics(tb[TCP_METRICS_ATTR_VALS]);

    rtattr *a = tb[TCP_METRICS_ATTR_FOPEN_MSS];
    if (a && RTA_PAYLOAD(a) >= sizeof(uint16_t))
        print_uint(OUT_ANY, "fopen_mss", " fo_mss %u", rta_getattr_u16(a));

    a = tb[TCP_METRICS_ATTR_FOPEN_SYN_DROPS];
    if (a && RTA_PAYLOAD(a) >= sizeof(uint16_t)) {
        rtattr *ts = tb[TCP_METRICS_ATTR_FOPEN_SYN_DROP_TS];
        // The drop age falls back to 0 ms when its timestamp is missing or short.
        unsigned long long ms = ts && RTA_PAYLOAD(ts) >= sizeof(uint64_t) ? rta_getattr_u64(ts) : 0;
        print_uint(OUT_ANY, "fopen_syn_drops", " fo_syn_drops %u", rta_getattr_u16(a));
        print_msec("fopen_syn_drop_age_ms", "/%ssec ago", ms);
    }

    a = tb[TCP_METRICS_ATTR_FOPEN_COOKIE];
    if (a) {
        // Holds at most 16 bytes as two hex digits each plus a NUL. A longer payload is cut to 16
        // bytes, and an empty one prints as an empty string.
        char cookie[32 + 1] = "";
        int clen = (int)RTA_PAYLOAD(a);
        if (clen > 16)
            clen = 16;
        const auto *b = (const unsigned char *)RTA_DATA(a);
        for (int i = 0; i < clen; i++)
            snprintf(cookie + i * 2, 3, "%02x", b[i]);
        print_string(OUT_ANY, "fopen_cookie", " fo_cookie %s", cookie);
    }

    if (src.atype >= 0)
        print_string(OUT_ANY, "source", " source %s", format_host(dst.family, src.len, src.bytes));

    print_string(OUT_TEXT, nullptr, "%s", "\n");
    close_json_object();
    end_record(fp);
    return 0;
}

namespace {

// A selector value must be one whole address of a family that can carry it.
int host_attr_type(const net_prefix &p, int v4, int v6) {
    if (p.family == AF_INET && p.bit_len == 32)
        return v4;
    if (p.family == AF_INET6 && p.bit_len == 128)
        return v6;
    return -1;
}

[[noreturn]] void transport_exit(const char *what) {
    fprintf(stderr, "%s\n", what);
    exit(1);
}

// Sends a dump of all entries and prints each match through tcpm_print_msg; a failed send or an
// aborted dump exits with status 1.
int run_dump(genl_request &req) {
    if (rtnl_dump_request_n(&genl_rth, &req.n) < 0) {
        perror("Failed to send dump request");
        exit(1);
    }
    new_json_obj(json);
    if (rtnl_dump_filter(&genl_rth, tcpm_print_msg, stdout) < 0) {
        delete_json_obj();
        transport_exit("Dump terminated");
    }
    delete_json_obj();
    return 0;
}

// Each round dumps with flushb set, so the callback queues deletions, then sends any remainder. It
// stops when a dump queues nothing; for example, 5 entries in round 1 and 0 in round 2 reports
// completion after 1 round. flushb points into this stack frame and is cleared before returning.
int run_flush(genl_request &req) {
    char flushb[FLUSH_CAPACITY];
    tcpm_filter.flushb = flushb;
    tcpm_filter.flushp = 0;
    tcpm_filter.flushl = FLUSH_CAPACITY;

    int round = 0;
    for (;;) {
        if (rtnl_dump_request_n(&genl_rth, &req.n) < 0) {
            perror("Failed to send flush request");
            exit(1);
        }
        // Reset before each dump so flushe counts only this round's entries.
        tcpm_filter.flushe = 0;
        if (rtnl_dump_filter(&genl_rth, tcpm_print_msg, stdout) < 0)
            transport_exit("Flush terminated");
        if (tcpm_filter.flushe == 0) {
            if (round == 0) {
                fprintf(stderr, "Nothing to flush.\n");
            } else if (show_stats) {
                printf("*** Flush is complete after %d round%s ***\n", round, round > 1 ? "s" : "");
            }
            fflush(stdout);
            tcpm_filter.flushb = nullptr;
            return 0;
        }
        if (tcpm_filter.flushp > 0 &&
            rtnl_send_check(&genl_rth, tcpm_filter.flushb, tcpm_filter.flushp) < 0) {
            perror("Failed to send flush request\n");
            exit(1);
        }
        tcpm_filter.flushp = 0;
        round++;
        if (show_stats) {
            printf("\n*** Round %d, deleting %d entries ***\n", round, tcpm_filter.flushe);
            fflush(stdout);
        }
    }
}

// Parses selectors into tcpm_filter, picks the kernel command, resolves the family, then deletes,
// flushes, dumps or fetches one entry. It returns -1 on bad arguments and -2 when the kernel
// refuses a request.
int tcpm_do_cmd(int cmd, int argc, char **argv) {
    genl_request req;
    genl_request_init(req, tcpm_genl_family, TCP_METRICS_CMD_GET, TCP_METRICS_GENL_VERSION,
                      NLM_F_REQUEST);
    reset_filter(preferred_family);
    // Attribute types for destination and source when each is a single host; -1 otherwise.
    int atype = -1, stype = -1;

    if (preferred_family != AF_UNSPEC && preferred_family != AF_INET &&
        preferred_family != AF_INET6) {
        fprintf(stderr, "Unsupported protocol family: %d\n", preferred_family);
        return -1;
    }

    // "src"/"source" takes the next word as the source. Any other word is the destination, with
    // "addr"/"address" optional before it.
    for (; argc > 0; argc--, argv++) {
        if (strcmp(*argv, "src") == 0 || strcmp(*argv, "source") == 0) {
            char *who = *argv;
            take_next_arg(argc, argv);
            if (matches(*argv, "help") == 0)
                tcpm_usage();
            if (tcpm_filter.saddr.bit_len >= 0)
                duparg2(who, *argv);
            get_prefix(&tcpm_filter.saddr, *argv, preferred_family);
            stype = host_attr_type(tcpm_filter.saddr, TCP_METRICS_ATTR_SADDR_IPV4,
                                   TCP_METRICS_ATTR_SADDR_IPV6);
            if (stype < 0) {
                fprintf(stderr, "Error: a specific IP address is expected rather than \"%s\"\n",
                        *argv);
                return -1;
            }
        } else {
            const char *who = "address";
            if (strcmp(*argv, "addr") == 0 || strcmp(*argv, "address") == 0) {
                who = *argv;
                take_next_arg(argc, argv);
            }
            if (matches(*argv, "help") == 0)
                tcpm_usage();
            if (tcpm_filter.daddr.bit_len >= 0)
                duparg2(who, *argv);
            get_prefix(&tcpm_filter.daddr, *argv, preferred_family);
            atype = host_attr_type(tcpm_filter.daddr, TCP_METRICS_ATTR_ADDR_IPV4,
                                   TCP_METRICS_ATTR_ADDR_IPV6);
            // A destination prefix is allowed for listing and flushing; only delete insists on a
            // host.
            if (atype < 0 && (cmd & CMD_DEL)) {
                fprintf(stderr, "Error: a specific IP address is expected rather than \"%s\"\n",
                        *argv);
                return -1;
            }
        }
    }

    if (cmd == CMD_DEL && atype < 0)
        missarg("address");

    // A flush of one address is a delete of that entry.
    if (cmd == CMD_FLUSH && atype >= 0)
        cmd = CMD_DEL;

    // A flush that selects nothing deletes everything at once.
    if (cmd == CMD_FLUSH && tcpm_filter.daddr.bit_len <= 0 && tcpm_filter.saddr.bit_len <= 0 &&
        preferred_family == AF_UNSPEC) {
        cmd = CMD_DEL;
        req.g.cmd = TCP_METRICS_CMD_DEL;
    } else if (cmd == CMD_DEL) {
        req.g.cmd = TCP_METRICS_CMD_DEL;
    }

    // The request was built while the family id could still be -1; it is resolved only after
    // parsing, and the message type is set from it next.
    if (genl_init_handle(&genl_rth, TCP_METRICS_GENL_NAME, &tcpm_genl_family) < 0)
        exit(1);
    req.n.nlmsg_type = (uint16_t)tcpm_genl_family;
    tcpm_filter.cmd = cmd;

    if (cmd == CMD_FLUSH)
        return run_flush(req);

    // Address attributes go into the request only for a single destination host, and the source
    // only together with it.
    if (atype >= 0) {
        addattr_l(&req.n, GENL_REQUEST_SIZE, atype, tcpm_filter.daddr.data,
                  tcpm_filter.daddr.byte_len);
        if (stype >= 0)
            addattr_l(&req.n, GENL_REQUEST_SIZE, stype, tcpm_filter.saddr.data,
                      tcpm_filter.saddr.byte_len);
    }

    if (cmd == CMD_DEL) {
        // The ACK makes rtnl_talk report a kernel refusal, which becomes -2.
        req.n.nlmsg_flags |= NLM_F_ACK;
        if (rtnl_talk(&genl_rth, &req.n, nullptr, 0) < 0)
            return -2;
        return 0;
    }

    // With a prefix or no destination, every entry is dumped and filtered locally.
    if (atype < 0)
        return run_dump(req);

    // One host: the kernel answers with that entry alone.
    struct {
        // alignas lets the buffer be read as an nlmsghdr.
        alignas(nlmsghdr) char bytes[8192];
    } answer;
    auto *reply = (nlmsghdr *)answer.bytes;
    if (rtnl_talk(&genl_rth, &req.n, reply, sizeof(answer.bytes)) < 0)
        return -2;
    new_json_obj(json);
    // The single reply is printed by the same callback; a negative result exits with status 1.
    int rc = tcpm_print_msg(nullptr, reply, stdout);
    delete_json_obj();
    if (rc < 0)
        transport_exit("Dump terminated");
    return 0;
}

} // namespace

// With no words it lists every entry. A command word hands the rest to tcpm_do_cmd; "help" and
// unknown words exit with status 255.
int do_tcp_metrics(int argc, char **argv) {
    if (argc < 1)
        return tcpm_do_cmd(CMD_LIST, 0, nullptr);
    for (const command_word &c : command_words)
        if (matches(argv[0], c.word) == 0)
            return tcpm_do_cmd(c.cmd, argc - 1, argv + 1);
    if (matches(argv[0], "help") == 0)
        tcpm_usage();
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn tcp_metrics help\".\n", argv[0]);
    exit(255);
}
