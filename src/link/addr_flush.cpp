// "address flush": dumps the selected addresses and deletes them in batches, round
// after round, until a dump finds nothing left or the round limit is reached.
#include "link/addr_flush.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "front/front.h"
#include "link/link_list.h"
#include "netlink/netlink.h"

namespace {

constexpr int FLUSH_BATCH_SIZE = 3584;

// Points the listing filter at the batch for the life of one flush; the printer
// queues deletions only while the pointer is set, so it must not outlive the batch.
struct flush_batch_guard {
    explicit flush_batch_guard(char *buf) {
        listing_filter &f = link_addr_filter;
        f.flushb = buf;
        f.flushp = 0;
        f.flushe = FLUSH_BATCH_SIZE;
    }
    ~flush_batch_guard() {
        listing_filter &f = link_addr_filter;
        f.flushb = nullptr;
        f.flushp = 0;
        f.flushe = 0;
    }
    flush_batch_guard(const flush_batch_guard &) = delete;
    flush_batch_guard &operator=(const flush_batch_guard &) = delete;
};

// Deletions are sent without acknowledgement; only failures come back. Once the dump
// has ended they are the only messages waiting, and reading them keeps a long flush
// from filling the socket's receive queue.
void drain_flush_errors() {
    char buf[4096];
    while (recv(rth.fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
    }
}

int flush_complete(int round) {
    if (show_stats) {
        if (round == 0)
            printf("Nothing to flush.\n");
        else
            printf("*** Flush is complete after %d round%s ***\n", round, round > 1 ? "s" : "");
    }
    fflush(stdout);
    return 0;
}

} // namespace

int znaddr_flush() {
    listing_filter &f = link_addr_filter;
    alignas(nlmsghdr) char batch[FLUSH_BATCH_SIZE];
    flush_batch_guard guard(batch);
    int round = 0;

    if (max_flush_loops >= 0) {
        for (;;) {
            if (rtnl_wilddump_request(&rth, f.family, RTM_GETADDR) < 0) {
                perror("Cannot send dump request");
                exit(1);
            }
            f.flushed = 0;
            // Deleting while dumping interrupts the dump; that is expected here.
            if (rtnl_dump_filter_nc(&rth, print_addrinfo, stdout, NLM_F_DUMP_INTR) < 0) {
                fprintf(stderr, "Flush terminated\n");
                exit(1);
            }
            if (f.flushed == 0)
                return flush_complete(round);

            int rc = rtnl_send_check(&rth, f.flushb, f.flushp);
            // Deleting a primary address takes its secondaries with it; their own
            // deletions then fail with EADDRNOTAVAIL and the next round finds the rest.
            if (rc < 0 && errno != EADDRNOTAVAIL) {
                perror("Failed to send flush request");
                return 1;
            }
            drain_flush_errors();
            f.flushp = 0;
            round++;
            if (show_stats) {
                printf("\n*** Round %d, deleting %d addresses ***\n", round, f.flushed);
                fflush(stdout);
            }
            // Primary addresses only: their deletion cannot bring new primaries back.
            if ((f.flagmask & IFA_F_SECONDARY) && !(f.flags & IFA_F_SECONDARY))
                return flush_complete(round);
            if (max_flush_loops != 0 && round >= max_flush_loops)
                break;
        }
    }
    fprintf(stderr, "*** Flush remains incomplete after %d rounds. ***\n", max_flush_loops);
    fflush(stderr);
    return 1;
}
