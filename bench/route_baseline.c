/* Baselines of the route benchmark: the same kernel work as zn, done the leanest way.
 *
 *   route_baseline dump TABLE      raw IPv4 dump, one short line per route of TABLE
 *   route_baseline add TABLE N DEV one RTM_NEWROUTE per route, each acknowledged before
 *                                  the next (10.X.Y.Z/32 dev DEV, the benchmark's routes)
 *   route_baseline flush TABLE     dump, then every route of TABLE deleted in batches
 *                                  without acknowledgements, until a dump finds none
 *   route_baseline measure CMD...  runs CMD and prints its peak resident memory (kB) and
 *                                  CPU time on standard error; CMD starts from this small
 *                                  process, so the figures are CMD's own
 */
#include <arpa/inet.h>
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

/* Netlink route socket used by every mode except measure; open_nl sets it before any request is
   sent. */
static int nl;
/* Last sequence number handed out; each request pre-increments it, so the first request carries 2
   and no two requests share a number. */
static unsigned seq = 1;
/* Sequence number of the dump in progress; dump skips replies to every other request, such as
   failed deletes sent while the dump runs. */
static unsigned dump_seq;
/* Receive buffer for dumps and acknowledgements; the alignment lets netlink headers be read in
   place through casts. */
static char rbuf[1 << 16] __attribute__((aligned(8)));

static void die(const char *what) {
    perror(what);
    exit(1);
}

static void open_nl(void) {
    nl = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (nl < 0)
        die("socket");
    /* A 1 MiB receive buffer leaves room for large dump replies; a refused size is not treated as
       an error. */
    int sz = 1 << 20;
    setsockopt(nl, SOL_SOCKET, SO_RCVBUF, &sz, sizeof(sz));
    struct sockaddr_nl sa = {.nl_family = AF_NETLINK};
    if (bind(nl, (struct sockaddr *)&sa, sizeof(sa)) < 0)
        die("bind");
}

static void send_dump(void) {
    struct {
        struct nlmsghdr n;
        struct rtmsg r;
    } req = {0};
    req.n.nlmsg_len = sizeof(req);
    req.n.nlmsg_type = RTM_GETROUTE;
    req.n.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    /* Kept in dump_seq so that dump accepts only this request's replies. */
    req.n.nlmsg_seq = dump_seq = ++seq;
    /* An otherwise zeroed rtmsg asks for the IPv4 routes of every table; dump filters by table
       itself. */
    req.r.rtm_family = AF_INET;
    if (send(nl, &req, sizeof(req), 0) < 0)
        die("send");
}

/* Returns the route's table id and sets dst to its RTA_DST attribute, or null when there is none,
   as for a default route. */
static unsigned route_table(struct nlmsghdr *h, struct rtattr **dst) {
    struct rtmsg *r = NLMSG_DATA(h);
    /* rtm_table holds only 8 bits; an RTA_TABLE attribute, when present, overrides it with the
       full 32-bit id, copied because attribute data need not be aligned. */
    unsigned table = r->rtm_table;
    /* Attribute bytes after the rtmsg header, counted down by RTA_OK and RTA_NEXT. */
    int len = h->nlmsg_len - NLMSG_LENGTH(sizeof(*r));
    *dst = NULL;
    for (struct rtattr *a = RTM_RTA(r); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        if (a->rta_type == RTA_TABLE && RTA_PAYLOAD(a) >= 4)
            memcpy(&table, RTA_DATA(a), 4);
        else if (a->rta_type == RTA_DST)
            *dst = a;
    }
    return table;
}

/* Runs one dump; calls fn for each route of the table. */
static void dump(unsigned table, void (*fn)(struct nlmsghdr *)) {
    send_dump();
    for (;;) {
        /* A datagram may hold several messages; reading goes on until this dump's NLMSG_DONE. */
        ssize_t got = recv(nl, rbuf, sizeof(rbuf), 0);
        if (got < 0)
            die("recv");
        for (struct nlmsghdr *h = (struct nlmsghdr *)rbuf; NLMSG_OK(h, got); h = NLMSG_NEXT(h, got)) {
            if (h->nlmsg_seq != dump_seq)
                continue;
            if (h->nlmsg_type == NLMSG_DONE)
                return;
            if (h->nlmsg_type == NLMSG_ERROR) {
                fprintf(stderr, "dump error\n");
                exit(1);
            }
            struct rtattr *dst;
            /* The request covers all tables, so routes of other tables are dropped here. */
            if (h->nlmsg_type == RTM_NEWROUTE && route_table(h, &dst) == table)
                fn(h);
        }
    }
}

static void print_one(struct nlmsghdr *h) {
    struct rtmsg *r = NLMSG_DATA(h);
    struct rtattr *dst;
    route_table(h, &dst);
    char a[INET_ADDRSTRLEN] = "default";
    if (dst && RTA_PAYLOAD(dst) >= 4)
        inet_ntop(AF_INET, RTA_DATA(dst), a, sizeof(a));
    printf("%s/%u\n", a, r->rtm_dst_len);
}

/* Delete requests are packed back to back and sent together; used counts the bytes filled, queued
   the routes queued since main last reset it. */
static char batch[1 << 16] __attribute__((aligned(8)));
static size_t used;
static unsigned queued;

static void flush_batch(void) {
    if (used && send(nl, batch, used, 0) < 0)
        die("send");
    used = 0;
}

static void queue_delete(struct nlmsghdr *h) {
    /* Padded to netlink alignment so that the next message in the batch starts aligned. */
    size_t len = NLMSG_ALIGN(h->nlmsg_len);
    if (used + len > sizeof(batch))
        flush_batch();
    struct nlmsghdr *d = (struct nlmsghdr *)(batch + used);
    /* The dumped route message becomes the request: its rtmsg and attributes already name the
       route to delete. */
    memcpy(d, h, h->nlmsg_len);
    d->nlmsg_type = RTM_DELROUTE;
    /* Replacing the flags drops the dump's multipart flag; without NLM_F_ACK the kernel replies
       only to a failed delete. */
    d->nlmsg_flags = NLM_F_REQUEST;
    d->nlmsg_seq = ++seq;
    used += len;
    queued++;
}

static void add_routes(unsigned table, long n, const char *dev) {
    unsigned ifindex = if_nametoindex(dev);
    if (!ifindex)
        die(dev);
    for (long i = 0; i < n; i++) {
        struct {
            struct nlmsghdr n;
            struct rtmsg r;
            char attrs[64];
        } req = {0};
        req.n.nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg));
        req.n.nlmsg_type = RTM_NEWROUTE;
        /* NLM_F_EXCL makes an existing route fail instead of being replaced; NLM_F_ACK asks for a
           reply to every request. */
        req.n.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
        req.n.nlmsg_seq = ++seq;
        req.r.rtm_family = AF_INET;
        req.r.rtm_dst_len = 32;
        /* Tables from 256 up do not fit here, so they go as RT_TABLE_UNSPEC and are carried in
           full by RTA_TABLE. */
        req.r.rtm_table = table < 256 ? table : RT_TABLE_UNSPEC;
        req.r.rtm_protocol = RTPROT_BOOT;
        req.r.rtm_scope = RT_SCOPE_LINK;
        req.r.rtm_type = RTN_UNICAST;
        uint32_t addr = htonl((10u << 24) | (uint32_t)(i + 1));
        uint32_t values[3] = {addr, ifindex, table};
        unsigned short types[3] = {RTA_DST, RTA_OIF, RTA_TABLE};
        for (int k = 0; k < 3; k++) {
            /* Each attribute starts at the aligned end of the message so far; the length grows
               from 28 bytes to 52 after three 8-byte attributes. */
            struct rtattr *a = (struct rtattr *)((char *)&req + NLMSG_ALIGN(req.n.nlmsg_len));
            a->rta_type = types[k];
            a->rta_len = RTA_LENGTH(4);
            memcpy(RTA_DATA(a), &values[k], 4);
            req.n.nlmsg_len = NLMSG_ALIGN(req.n.nlmsg_len) + RTA_ALIGN(a->rta_len);
        }
        if (send(nl, &req, req.n.nlmsg_len, 0) < 0)
            die("send");
        /* The next route is sent only after this reply, so each route costs one round trip. */
        ssize_t got = recv(nl, rbuf, sizeof(rbuf), 0);
        struct nlmsghdr *h = (struct nlmsghdr *)rbuf;
        if (got < (ssize_t)NLMSG_LENGTH(sizeof(struct nlmsgerr)) || h->nlmsg_type != NLMSG_ERROR)
            die("ack");
        /* Zero on success, else a negated errno, which perror then explains. */
        int err = ((struct nlmsgerr *)NLMSG_DATA(h))->error;
        if (err) {
            errno = -err;
            die("RTM_NEWROUTE");
        }
    }
}

/* execv does not search PATH, so CMD must be given as a path. */
static int measure(char **cmd) {
    pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        execv(cmd[0], cmd);
        die(cmd[0]);
    }
    int status;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0)
        die("wait4");
    double cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
                 (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    fprintf(stderr, "maxrss_kb %ld cpu_s %.6f\n", ru.ru_maxrss, cpu);
    /* As a shell reports it: the exit status, or 128 plus the signal number for a killed command. */
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int main(int argc, char **argv) {
    /* Checked first because measure's arguments do not follow TABLE [N DEV]. */
    if (argc >= 3 && strcmp(argv[1], "measure") == 0)
        return measure(argv + 2);
    if (argc < 3) {
        fprintf(stderr, "usage: route_baseline dump|add|flush TABLE [N DEV]\n");
        return 2;
    }
    /* Base 0 also accepts a hexadecimal table such as 0xfe. */
    unsigned table = (unsigned)strtoul(argv[2], NULL, 0);
    open_nl();
    if (strcmp(argv[1], "dump") == 0) {
        dump(table, print_one);
    } else if (strcmp(argv[1], "add") == 0 && argc == 5) {
        add_routes(table, strtol(argv[3], NULL, 0), argv[4]);
    } else if (strcmp(argv[1], "flush") == 0) {
        /* Each pass queues a delete for every route the dump finds; passes repeat until one finds
           nothing, catching deletes that failed. */
        do {
            queued = 0;
            dump(table, queue_delete);
            flush_batch();
            /* Only failures come back; drop them so the queue never fills. */
            while (recv(nl, rbuf, sizeof(rbuf), MSG_DONTWAIT) > 0)
                ;
        } while (queued);
    } else {
        /* Also reached for add without both N and DEV. */
        fprintf(stderr, "route_baseline: unknown mode\n");
        return 2;
    }
    /* A failed write of buffered output becomes exit status 1. */
    return fflush(stdout) ? 1 : 0;
}
