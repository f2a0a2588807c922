// Netlink connections and exchanges. Every walk over received bytes stops at the
// bytes actually received; a kernel stream we cannot resynchronise with ends the process.
#include "netlink/netlink.h"

#include "front/front.h"
#include "netlink/attr.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <vector>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <linux/if_link.h>
#include <linux/sock_diag.h>
#include <unistd.h>

#ifndef SOL_NETLINK
#define SOL_NETLINK 270
#endif

netlink_handle rth;
unsigned rtnl_link_generation;

void rtnl_note_link_change() {
    rtnl_link_generation++;
}

namespace {

constexpr int sndbuf_size = 32768;
constexpr size_t talk_buf_size = 32768;
constexpr size_t listen_buf_size = 16384;
constexpr size_t peek_buf_size = 1024;
constexpr size_t cmsg_buf_size = 1024;

template <size_t N> struct msg_buffer {
    alignas(nlmsghdr) std::array<char, N> bytes;
    char *data() { return bytes.data(); }
};

sockaddr_nl kernel_address() {
    sockaddr_nl nladdr{};
    nladdr.nl_family = AF_NETLINK;
    return nladdr;
}

// A request built while an encoder ran out of room is incomplete: never send it. The
// encoder has already said what did not fit; that line is the command's message.
bool refuse_overflowed_request() {
    if (!nl_request_overflow)
        return false;
    nl_request_overflow = false;
    errno = EMSGSIZE;
    return true;
}

int send_to_kernel(netlink_handle *rth, const void *buf, size_t len) {
    sockaddr_nl nladdr = kernel_address();
    return (int)sendto(rth->fd, buf, len, 0, (sockaddr *)&nladdr, sizeof(nladdr));
}

// Distance to the next message, never beyond the bytes that remain.
size_t msg_step(const nlmsghdr *h, size_t remaining) {
    return std::min<size_t>(NLMSG_ALIGN(h->nlmsg_len), remaining);
}

bool msg_fits(const nlmsghdr *h, size_t remaining) {
    return remaining >= sizeof(nlmsghdr) && h->nlmsg_len >= sizeof(nlmsghdr) &&
           h->nlmsg_len <= remaining;
}

// A message whose length leaves the datagram: a datagram the socket cut short ends the
// exchange; anything else cannot be resynchronised and ends the process.
int reject_bad_length(const nlmsghdr *h, bool truncated) {
    if (truncated) {
        fprintf(stderr, "Truncated message\n");
        return -1;
    }
    fprintf(stderr, "!!!malformed message: len=%d\n", (int)h->nlmsg_len);
    exit(1);
}

// A receive buffer that grows to the largest datagram seen and is kept for the next
// receive of the same exchange. Its storage comes from operator new, aligned for nlmsghdr.
// Not cleared: only the bytes a receive wrote are ever read.
struct recv_buffer {
    std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(talk_buf_size);
    size_t length = talk_buf_size;
    char *data() { return bytes.get(); }
    size_t size() const { return length; }
    void grow(size_t want) {
        if (want <= length)
            return;
        bytes = std::make_unique_for_overwrite<char[]>(want);
        length = want;
    }
};

// Length of the datagram waiting on fd, read with a peek that the kernel answers with
// the datagram's whole length (MSG_TRUNC). -1 with errno on failure, 0 at end of file.
// The peek offers the whole buffer: the kernel sizes the next part of a dump by the
// largest receive it has seen, and a small peek would make it too small for a large
// message (which then fails the dump with EMSGSIZE).
ssize_t peek_datagram_length(int fd, recv_buffer &buf) {
    return recv(fd, buf.data(), buf.size(), MSG_PEEK | MSG_TRUNC);
}

// Receives one datagram whole: the buffer is first grown to the length waiting, so the
// kernel never cuts a message. Returns its length (> 0), or -1 after printing why;
// interrupted or would-block receives are retried.
//
// Unsized (sized false), the receive is a single call and a datagram longer than the
// buffer comes back cut: the result is then its whole length, larger than the buffer,
// and the caller must ask again for what it wanted.
ssize_t recv_datagram(int fd, msghdr *msg, recv_buffer &buf, bool sized = true) {
    for (;;) {
        ssize_t want = sized ? peek_datagram_length(fd, buf) : 0;
        if (want > 0)
            buf.grow((size_t)want);
        iovec iov{buf.data(), buf.size()};
        msg->msg_iov = &iov;
        msg->msg_iovlen = 1;
        ssize_t status = want < 0 ? want : recvmsg(fd, msg, sized ? 0 : MSG_TRUNC);
        msg->msg_iov = nullptr;
        msg->msg_iovlen = 0;
        if (status < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            fprintf(stderr, "netlink receive error %s (%d)\n", strerror(errno), errno);
            return -1;
        }
        if (status == 0) {
            fprintf(stderr, "EOF on netlink\n");
            return -1;
        }
        return status;
    }
}

// Copies a reply into the caller's answer buffer. A reply longer than the buffer is
// cut, and the copy's length field says so, so that nobody parses past the copy.
void copy_answer(nlmsghdr *answer, size_t maxlen, const nlmsghdr *h) {
    size_t len = h->nlmsg_len;
    if (len <= maxlen) {
        memcpy(answer, h, len);
        return;
    }
    fprintf(stderr, "Reply truncated to %zu of %u bytes\n", maxlen, h->nlmsg_len);
    memcpy(answer, h, maxlen);
    if (maxlen >= sizeof(answer->nlmsg_len)) {
        uint32_t copied = (uint32_t)maxlen;
        memcpy(&answer->nlmsg_len, &copied, sizeof(copied));
    }
}

} // namespace

// Every attribute is read only within h and only when its payload is as long as it
// claims.
std::string_view ext_ack_message(const nlmsghdr *h) {
    if (!(h->nlmsg_flags & NLM_F_ACK_TLVS))
        return {};
    const auto *err = (const nlmsgerr *)NLMSG_DATA(h);
    size_t offset = NLMSG_HDRLEN + sizeof(nlmsgerr);
    // Unless capped, the kernel echoes the request's payload before the attributes.
    if (!(h->nlmsg_flags & NLM_F_CAPPED) && err->msg.nlmsg_len > NLMSG_HDRLEN)
        offset += NLMSG_ALIGN(err->msg.nlmsg_len - NLMSG_HDRLEN);
    const char *base = (const char *)h;
    while (offset + sizeof(nlattr) <= h->nlmsg_len) {
        nlattr a;
        memcpy(&a, base + offset, sizeof(a));
        if (a.nla_len < sizeof(nlattr) || a.nla_len > h->nlmsg_len - offset)
            return {};
        if ((a.nla_type & NLA_TYPE_MASK) == NLMSGERR_ATTR_MSG) {
            std::string_view text(base + offset + sizeof(nlattr), a.nla_len - sizeof(nlattr));
            // A NUL-terminated string; without its NUL it is not trusted.
            size_t nul = text.find('\0');
            return nul == std::string_view::npos ? std::string_view{} : text.substr(0, nul);
        }
        offset += NLA_ALIGN(a.nla_len);
    }
    return {};
}

namespace {

// A link request that the kernel accepted may have renamed, made or removed a device.
void note_if_link_change(uint16_t type) {
    if (type == RTM_NEWLINK || type == RTM_DELLINK || type == RTM_SETLINK)
        rtnl_note_link_change();
}

int dump_request(netlink_handle *rth, nlmsghdr *n, size_t len) {
    n->nlmsg_flags = NLM_F_DUMP | NLM_F_REQUEST;
    n->nlmsg_pid = 0;
    n->nlmsg_seq = rth->dump = ++rth->seq;
    return send_to_kernel(rth, n, len);
}

// A reply goes into answer (at most maxlen bytes) or, with whole set, into *whole at
// its full length.
int talk(netlink_handle *rth, nlmsghdr *n, nlmsghdr *answer, size_t maxlen, bool show_errors,
         std::vector<char> *whole = nullptr) {
    if (refuse_overflowed_request())
        return -1;

    // A transaction never calls out while it receives, so one buffer serves them all
    // (a batch of a million requests allocates it once).
    static recv_buffer buf;
    const uint16_t type = n->nlmsg_type;
    uint32_t seq = n->nlmsg_seq = ++rth->seq;
    if (!answer && !whole)
        n->nlmsg_flags |= NLM_F_ACK;

    if (send_to_kernel(rth, n, n->nlmsg_len) < 0) {
        perror("Cannot talk to rtnetlink");
        return -1;
    }

    // An rtnetlink query is received in one call; the rare reply longer than the buffer
    // (a link with many virtual functions) is asked for again into a buffer that fits,
    // which a query allows. Anything else is sized with a peek before each receive.
    const bool quick = rth->proto == NETLINK_ROUTE;
    const bool repeatable = quick && (type & 3) == 2 && type >= RTM_BASE; // RTM_GET*
    int repeats = 0;
    sockaddr_nl nladdr{};
    for (;;) {
        msghdr msg{};
        msg.msg_name = &nladdr;
        msg.msg_namelen = sizeof(nladdr);
        ssize_t status = recv_datagram(rth->fd, &msg, buf, !quick);
        if (status < 0)
            return -1;
        if (msg.msg_namelen != sizeof(nladdr)) {
            fprintf(stderr, "sender address length == %d\n", (int)msg.msg_namelen);
            exit(1);
        }
        if ((size_t)status > buf.size()) {
            const auto *cut = (const nlmsghdr *)buf.data();
            const bool ours = nladdr.nl_pid == 0 && cut->nlmsg_pid == rth->local.nl_pid &&
                              cut->nlmsg_seq == seq;
            if (!ours)
                continue; // a stale datagram of an earlier exchange
            if (!repeatable || ++repeats > 3) {
                fprintf(stderr, "Message truncated\n");
                return -1;
            }
            buf.grow((size_t)status);
            seq = n->nlmsg_seq = ++rth->seq;
            if (send_to_kernel(rth, n, n->nlmsg_len) < 0) {
                perror("Cannot talk to rtnetlink");
                return -1;
            }
            continue;
        }
        bool truncated = msg.msg_flags & MSG_TRUNC;

        size_t remaining = (size_t)status;
        auto *h = (nlmsghdr *)buf.data();
        while (remaining >= sizeof(nlmsghdr)) {
            if (!msg_fits(h, remaining))
                return reject_bad_length(h, truncated);
            if (nladdr.nl_pid != 0 || h->nlmsg_pid != rth->local.nl_pid || h->nlmsg_seq != seq) {
                size_t step = msg_step(h, remaining);
                remaining -= step;
                h = (nlmsghdr *)((char *)h + step);
                continue;
            }

            if (h->nlmsg_type == NLMSG_ERROR) {
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    fprintf(stderr, "ERROR truncated\n");
                    return -1;
                }
                const auto *err = (const nlmsgerr *)NLMSG_DATA(h);
                std::string_view ext = ext_ack_message(h);
                if (err->error == 0) {
                    if (show_errors && !ext.empty())
                        fprintf(stderr, "Warning: %.*s.\n", (int)ext.size(), ext.data());
                    note_if_link_change(type);
                    if (answer)
                        copy_answer(answer, maxlen, h);
                    return 0;
                }
                int error = -err->error;
                if (show_errors && rth->proto != NETLINK_SOCK_DIAG) {
                    fprintf(stderr, "RTNETLINK answers: %s\n", strerror(error));
                    if (!ext.empty())
                        fprintf(stderr, "Error: %.*s.\n", (int)ext.size(), ext.data());
                }
                errno = error;
                return -1;
            }

            note_if_link_change(type);
            if (whole) {
                whole->assign((const char *)h, (const char *)h + h->nlmsg_len);
                return 0;
            }
            if (answer) {
                copy_answer(answer, maxlen, h);
                return 0;
            }
            fprintf(stderr, "Unexpected reply!!!\n");

            size_t step = msg_step(h, remaining);
            remaining -= step;
            h = (nlmsghdr *)((char *)h + step);
        }

        if (truncated) {
            fprintf(stderr, "Message truncated\n");
            continue;
        }
        if (remaining) {
            fprintf(stderr, "!!!Remnant of size %d\n", (int)remaining);
            exit(1);
        }
    }
}

} // namespace

int rtnl_open_byproto(netlink_handle *rth, unsigned subscriptions, int protocol) {
    *rth = netlink_handle{};
    rth->proto = protocol;
    rth->fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (rth->fd < 0) {
        perror("Cannot open netlink socket");
        return -1;
    }

    int sndbuf = sndbuf_size;
    if (setsockopt(rth->fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf)) < 0) {
        perror("SO_SNDBUF");
        return -1;
    }
    int rcv = rcvbuf;
    if (setsockopt(rth->fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof(rcv)) < 0) {
        perror("SO_RCVBUF");
        return -1;
    }

    // Older kernels lack extended acknowledgements; nothing here depends on them.
    int one = 1;
    setsockopt(rth->fd, SOL_NETLINK, NETLINK_EXT_ACK, &one, sizeof(one));

    rth->local.nl_family = AF_NETLINK;
    rth->local.nl_groups = subscriptions;
    if (bind(rth->fd, (sockaddr *)&rth->local, sizeof(rth->local)) < 0) {
        perror("Cannot bind netlink socket");
        return -1;
    }

    socklen_t addr_len = sizeof(rth->local);
    if (getsockname(rth->fd, (sockaddr *)&rth->local, &addr_len) < 0) {
        perror("Cannot getsockname");
        return -1;
    }
    if (addr_len != sizeof(rth->local)) {
        fprintf(stderr, "Wrong address length %d\n", (int)addr_len);
        return -1;
    }
    if (rth->local.nl_family != AF_NETLINK) {
        fprintf(stderr, "Wrong address family %d\n", rth->local.nl_family);
        return -1;
    }
    rth->seq = (uint32_t)time(nullptr);
    return 0;
}

int rtnl_open(netlink_handle *rth, unsigned subscriptions) {
    return rtnl_open_byproto(rth, subscriptions, NETLINK_ROUTE);
}

void rtnl_close(netlink_handle *rth) {
    if (rth->fd >= 0) {
        close(rth->fd);
        rth->fd = -1;
    }
}

int rtnl_wilddump_request(netlink_handle *rth, int family, int type) {
    struct {
        nlmsghdr nlh;
        ifinfomsg ifm;
        rtattr ext_req;
        uint32_t ext_filter_mask;
    } req{};
    static_assert(sizeof(req) == 40);
    req.nlh.nlmsg_len = sizeof(req);
    req.nlh.nlmsg_type = type;
    req.ifm.ifi_family = family;
    req.ext_req.rta_type = IFLA_EXT_MASK;
    req.ext_req.rta_len = RTA_LENGTH(sizeof(uint32_t));
    req.ext_filter_mask = RTEXT_FILTER_VF;
    return dump_request(rth, &req.nlh, sizeof(req));
}

int rtnl_wilddump_req_filter_fn(netlink_handle *rth, int family, int type, req_filter_fn_t fn) {
    struct {
        nlmsghdr nlh;
        ifinfomsg ifm;
        char buf[1024];
    } req{};
    static_assert(sizeof(req) == 1056);
    if (!fn)
        return -EINVAL;
    req.nlh.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    req.nlh.nlmsg_type = type;
    req.ifm.ifi_family = family;
    int err = fn(&req.nlh, sizeof(req));
    if (err)
        return err;
    if (refuse_overflowed_request())
        return -1;
    return dump_request(rth, &req.nlh, req.nlh.nlmsg_len);
}

int rtnl_wilddump_stats_req_filter(netlink_handle *rth, int family, int type, uint32_t filt_mask) {
    struct {
        nlmsghdr nlh;
        if_stats_msg ifsm;
    } req{};
    static_assert(sizeof(req) == 28);
    req.nlh.nlmsg_len = sizeof(req);
    req.nlh.nlmsg_type = type;
    req.ifsm.family = family;
    req.ifsm.filter_mask = filt_mask;
    return dump_request(rth, &req.nlh, sizeof(req));
}

int rtnl_dump_request_n(netlink_handle *rth, nlmsghdr *n) {
    if (refuse_overflowed_request())
        return -1;
    return dump_request(rth, n, n->nlmsg_len);
}

int rtnl_send(netlink_handle *rth, const void *buf, int len) {
    if (refuse_overflowed_request())
        return -1;
    return send_to_kernel(rth, buf, len);
}

int rtnl_send_check(netlink_handle *rth, const void *buf, int len) {
    if (refuse_overflowed_request())
        return -1;
    int status = send_to_kernel(rth, buf, len);
    if (status < 0)
        return status;

    msg_buffer<peek_buf_size> resp{};
    ssize_t got = recv(rth->fd, resp.data(), peek_buf_size, MSG_DONTWAIT | MSG_PEEK);
    if (got < 0)
        return errno == EAGAIN ? 0 : -1;

    size_t remaining = (size_t)got;
    for (auto *h = (nlmsghdr *)resp.data(); msg_fits(h, remaining);) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                fprintf(stderr, "ERROR truncated\n");
                return -1;
            }
            const auto *err = (const nlmsgerr *)NLMSG_DATA(h);
            // An acknowledgement is no failure.
            if (err->error) {
                errno = -err->error;
                return -1;
            }
        }
        size_t step = msg_step(h, remaining);
        remaining -= step;
        h = (nlmsghdr *)((char *)h + step);
    }
    return 0;
}

int rtnl_dump_filter_l(netlink_handle *rth, const dump_filter_entry *arg) {
    recv_buffer buf;
    sockaddr_nl nladdr{};
    bool dump_intr = false;

    for (;;) {
        msghdr msg{};
        msg.msg_name = &nladdr;
        msg.msg_namelen = sizeof(nladdr);
        ssize_t status = recv_datagram(rth->fd, &msg, buf);
        if (status < 0)
            return -1;

        if (rth->copy_stream) {
            size_t padded = std::min(NLMSG_ALIGN((size_t)status), buf.size());
            memset(buf.data() + status, 0, padded - status);
            fwrite(buf.data(), 1, padded, rth->copy_stream);
        }

        bool done = false;
        size_t remaining = 0;
        for (const dump_filter_entry *a = arg; a->filter; a++) {
            remaining = (size_t)status;
            for (auto *h = (nlmsghdr *)buf.data(); msg_fits(h, remaining);) {
                h->nlmsg_flags &= ~a->nc_flags;

                if (nladdr.nl_pid != 0 || h->nlmsg_pid != rth->local.nl_pid ||
                    h->nlmsg_seq != rth->dump)
                    goto skip_it;

                if (h->nlmsg_flags & NLM_F_DUMP_INTR)
                    dump_intr = true;

                if (h->nlmsg_type == NLMSG_DONE) {
                    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(int))) {
                        fprintf(stderr, "DONE truncated\n");
                        return -1;
                    }
                    int len;
                    memcpy(&len, NLMSG_DATA(h), sizeof(len));
                    if (len < 0) {
                        errno = -len;
                        switch (errno) {
                        case ENOENT:
                        case EOPNOTSUPP:
                            return -1;
                        case EMSGSIZE:
                            fprintf(stderr, "Error: Buffer too small for object.\n");
                            break;
                        default:
                            perror("RTNETLINK answers");
                        }
                        return -1;
                    }
                    done = true;
                    break;
                }

                if (h->nlmsg_type == NLMSG_ERROR) {
                    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                        fprintf(stderr, "ERROR truncated\n");
                        return -1;
                    }
                    const auto *err = (const nlmsgerr *)NLMSG_DATA(h);
                    errno = -err->error;
                    if (rth->proto == NETLINK_SOCK_DIAG && (errno == ENOENT || errno == EOPNOTSUPP))
                        return -1;
                    if (!(rth->flags & HANDLE_SUPPRESS_ERRORS))
                        perror("RTNETLINK answers");
                    return -1;
                }

                if (!rth->copy_stream) {
                    int err = a->filter(&nladdr, h, a->arg);
                    if (err < 0)
                        return err;
                }

            skip_it : {
                size_t step = msg_step(h, remaining);
                remaining -= step;
                h = (nlmsghdr *)((char *)h + step);
            }
            }
        }

        if (done) {
            if (dump_intr)
                fprintf(stderr, "Dump was interrupted and may be inconsistent.\n");
            return 0;
        }
        if (msg.msg_flags & MSG_TRUNC) {
            fprintf(stderr, "Message truncated\n");
            continue;
        }
        if (remaining) {
            fprintf(stderr, "!!!Remnant of size %d\n", (int)remaining);
            exit(1);
        }
    }
}

int rtnl_dump_filter_nc(netlink_handle *rth, rtnl_filter_t filter, void *arg, uint16_t nc_flags) {
    const dump_filter_entry a[2] = {
        {filter, arg, nc_flags},
        {nullptr, nullptr, 0},
    };
    return rtnl_dump_filter_l(rth, a);
}

int rtnl_talk(netlink_handle *rth, nlmsghdr *n, nlmsghdr *answer, size_t maxlen) {
    return talk(rth, n, answer, maxlen, true);
}

int rtnl_talk_whole(netlink_handle *rth, nlmsghdr *n, std::vector<char> &reply) {
    return talk(rth, n, nullptr, 0, true, &reply);
}

int rtnl_talk_suppress_rtnl_errmsg(netlink_handle *rth, nlmsghdr *n, nlmsghdr *answer,
                                   size_t maxlen) {
    return talk(rth, n, answer, maxlen, false);
}

int rtnl_listen_all_nsid(netlink_handle *rth) {
    int on = 1;
    if (setsockopt(rth->fd, SOL_NETLINK, NETLINK_LISTEN_ALL_NSID, &on, sizeof(on)) < 0) {
        perror("NETLINK_LISTEN_ALL_NSID");
        return -1;
    }
    rth->flags |= HANDLE_LISTEN_ALL_NSID;
    return 0;
}

int rtnl_listen(netlink_handle *rth, rtnl_listen_filter_t handler, void *jarg) {
    recv_buffer buf;
    alignas(cmsghdr) std::array<char, cmsg_buf_size> cmsgbuf{};
    sockaddr_nl nladdr{};

    for (;;) {
        msghdr msg{};
        msg.msg_name = &nladdr;
        msg.msg_namelen = sizeof(nladdr);
        if (rth->flags & HANDLE_LISTEN_ALL_NSID) {
            msg.msg_control = cmsgbuf.data();
            msg.msg_controllen = cmsgbuf.size();
        }

        ssize_t want = peek_datagram_length(rth->fd, buf);
        if (want > 0)
            buf.grow((size_t)want);
        iovec iov{buf.data(), buf.size()};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        ssize_t status = want < 0 ? want : recvmsg(rth->fd, &msg, 0);
        if (status < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            fprintf(stderr, "netlink receive error %s (%d)\n", strerror(errno), errno);
            // An overrun loses events but the socket stays usable.
            if (errno == ENOBUFS)
                continue;
            return -1;
        }
        if (status == 0) {
            fprintf(stderr, "EOF on netlink\n");
            return -1;
        }
        if (msg.msg_namelen != sizeof(nladdr)) {
            fprintf(stderr, "Sender address length == %d\n", (int)msg.msg_namelen);
            exit(1);
        }

        listen_ctrl ctrl{-1};
        if (rth->flags & HANDLE_LISTEN_ALL_NSID) {
            for (cmsghdr *cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
                if (cmsg->cmsg_level == SOL_NETLINK && cmsg->cmsg_type == NETLINK_LISTEN_ALL_NSID &&
                    cmsg->cmsg_len == CMSG_LEN(sizeof(int))) {
                    memcpy(&ctrl.nsid, CMSG_DATA(cmsg), sizeof(int));
                }
            }
        }

        bool truncated = msg.msg_flags & MSG_TRUNC;
        size_t remaining = (size_t)status;
        auto *h = (nlmsghdr *)buf.data();
        while (remaining >= sizeof(nlmsghdr)) {
            if (!msg_fits(h, remaining))
                return reject_bad_length(h, truncated);
            int err = handler(&nladdr, &ctrl, h, jarg);
            if (err < 0)
                return err;
            size_t step = msg_step(h, remaining);
            remaining -= step;
            h = (nlmsghdr *)((char *)h + step);
        }
        if (truncated) {
            fprintf(stderr, "Message truncated\n");
            continue;
        }
        if (remaining) {
            fprintf(stderr, "!!!Remnant of size %d\n", (int)remaining);
            exit(1);
        }
    }
}

int rtnl_from_file(FILE *rtnl, rtnl_listen_filter_t handler, void *jarg) {
    msg_buffer<listen_buf_size> buf{};
    sockaddr_nl nladdr = kernel_address();
    auto *h = (nlmsghdr *)buf.data();
    // Counted here rather than asked of the stream at each step: on a pipe ftell fails,
    // and the count then starts where this reader started.
    long start = ftell(rtnl);
    unsigned long pos = start > 0 ? (unsigned long)start : 0;

    for (;;) {
        size_t got = fread(h, 1, sizeof(nlmsghdr), rtnl);
        pos += got;
        if (got == 0)
            return 0;
        if (got < sizeof(nlmsghdr)) {
            fprintf(stderr, "rtnl-from_file: truncated message\n");
            return -1;
        }

        uint32_t len = h->nlmsg_len;
        if (len > listen_buf_size || len < sizeof(nlmsghdr)) {
            // The length is shown as the signed number the header field holds.
            fprintf(stderr, "!!!malformed message: len=%d @%lu\n", (int)len, pos);
            return -1;
        }

        size_t l = len - sizeof(nlmsghdr);
        size_t rl = NLMSG_ALIGN(len) - sizeof(nlmsghdr);
        got = fread(buf.data() + sizeof(nlmsghdr), 1, rl, rtnl);
        pos += got;
        if (got < l) {
            fprintf(stderr, "rtnl-from_file: truncated message\n");
            return -1;
        }

        int err = handler(&nladdr, nullptr, h, jarg);
        if (err < 0)
            return err;
    }
}
