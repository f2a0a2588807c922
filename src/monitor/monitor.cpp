// The rtnetlink event monitor: chooses the groups, then hands every event to the printer
// of its object, as text lines or as one JSON object per line.
#include "monitor/monitor.h"

#include <cstdlib>
#include <cstring>
#include <linux/rtnetlink.h>
#include <memory>
#include <string_view>
#include <sys/time.h>

#include "front/front.h"
#include "link/addrlabel.h"
#include "link/link_list.h"
#include "link/link_print.h"
#include "names/ll_map.h"
#include "neigh/neigh.h"
#include "netns/netns.h"
#include "output/json_print.h"
#include "output/json_writer.h"
#include "route/mroute_print.h"
#include "route/netconf_print.h"
#include "route/prefix_print.h"
#include "route/route.h"
#include "route/rule_print.h"

// Set by the "label" and "all" words; when nonzero, print_event writes the kind's label before
// each text event.
int prefix_banner = 0;

namespace {

// Set by finish_event when a flush or write fails, and cleared at the start of do_znmonitor.
// do_znmonitor and znmonitor_output_failed read it so that the front end can report the failure.
bool output_failed = false;

// Prints the usage text to stderr and exits with -1, which the process reports as status 255.
[[noreturn]] void monitor_usage() {
    fprintf(stderr,
            "Usage: zn monitor [ all | LISTofOBJECTS ] [ FILE ] [ label ] [all-nsid] [dev DEVICE]\n"
            "LISTofOBJECTS := link | address | route | mroute | prefix |\n"
            "                 neigh | netconf | rule | nsid\n"
            "FILE := file FILENAME\n");
    exit(-1);
}

using event_printer = int (*)(const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n, FILE *fp);

// One row per kind of object. It holds everything print_event needs: the text label, the JSON
// event word, the printer, and whether the monitor opens the JSON object for it.
struct event_kind {
    const char *label; // text prefix with "label"
    const char *word;  // JSON "event"
    event_printer print;
    bool wrap; // the printer leaves opening the JSON object to its caller
};

// Each adapter gives its printer the common event_printer signature. Only netconf passes ctrl on.
int link_event(const sockaddr_nl *who, listen_ctrl *, nlmsghdr *n, FILE *fp) {
    return print_linkinfo(who, n, fp);
}
int addr_event(const sockaddr_nl *who, listen_ctrl *, nlmsghdr *n, FILE *fp) {
    return print_addrinfo(who, n, fp);
}
int route_event(const sockaddr_nl *who, listen_ctrl *, nlmsghdr *n, FILE *fp) {
    return print_route(who, n, fp);
}
int mroute_event(const sockaddr_nl *who, listen_ctrl *, nlmsghdr *n, FILE *fp) {
    return print_mroute(who, n, fp);
}
int neigh_event(const sockaddr_nl *who, listen_ctrl *, nlmsghdr *n, FILE *fp) {
    return print_neigh(who, n, fp);
}
int rule_event(const sockaddr_nl *who, listen_ctrl *, nlmsghdr *n, FILE *fp) {
    return print_rule(who, n, fp);
}
int prefix_event(const sockaddr_nl *who, listen_ctrl *, nlmsghdr *n, FILE *fp) {
    return print_prefix(who, n, fp);
}
int addrlabel_event(const sockaddr_nl *who, listen_ctrl *, nlmsghdr *n, FILE *fp) {
    return print_addrlabel(who, n, fp);
}
int netconf_event(const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n, FILE *fp) {
    return print_netconf(who, ctrl, n, fp);
}
int nsid_event(const sockaddr_nl *who, listen_ctrl *, nlmsghdr *n, FILE *fp) {
    return print_nsid(who, n, fp);
}

// wrap is set only for link and address, whose printers write bare members in JSON.
constexpr event_kind link_kind{"[LINK]", "link", link_event, true};
constexpr event_kind addr_kind{"[ADDR]", "addr", addr_event, true};
constexpr event_kind route_kind{"[ROUTE]", "route", route_event, false};
constexpr event_kind mroute_kind{"[MROUTE]", "mroute", mroute_event, false};
constexpr event_kind neigh_kind{"[NEIGH]", "neigh", neigh_event, false};
constexpr event_kind rule_kind{"[RULE]", "rule", rule_event, false};
constexpr event_kind prefix_kind{"[PREFIX]", "prefix", prefix_event, false};
constexpr event_kind addrlabel_kind{"[ADDRLABEL]", "addrlabel", addrlabel_event, false};
constexpr event_kind netconf_kind{"[NETCONF]", "netconf", netconf_event, false};
constexpr event_kind nsid_kind{"[NSID]", "nsid", nsid_event, false};

// Everything written for one event reaches the reader now; a failed write ends the
// monitor rather than letting it print into nothing for ever.
int finish_event(FILE *fp) {
    // stdout goes through the front end's flush_stdout and any other stream through fflush. ferror
    // also catches a write error from earlier in the event that a successful flush would not
    // report.
    const int bad = fp == stdout ? flush_stdout() : fflush(fp);
    if (bad || ferror(fp)) {
        // The -1 is returned through accept_msg to the listen or replay loop.
        output_failed = true;
        return -1;
    }
    return 0;
}

// Members that open every JSON event line: the event word, then the time and the
// namespace of origin when asked for.
void json_event_head(FILE *fp, const char *word, listen_ctrl *ctrl) {
    // The object is left open. print_json_event appends the printer's members after a comma and
    // lets the printer's own closing brace end it.
    fprintf(fp, "{\"event\":\"%s\"", word);
    if (timestamp) {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        // Microseconds are zero-padded to six digits, so 12 s and 5 µs print as 12.000005.
        fprintf(fp, ",\"timestamp\":%lld.%06ld", static_cast<long long>(tv.tv_sec),
                static_cast<long>(tv.tv_usec));
    }
    if (listen_all_nsid) {
        // A negative nsid, or no ctrl at all, means the event came from the current namespace.
        if (ctrl && ctrl->nsid >= 0)
            fprintf(fp, ",\"source_nsid\":%d", ctrl->nsid);
        else
            fprintf(fp, ",\"source_nsid\":\"current\"");
    }
}

struct free_deleter {
    // open_memstream's buffer is allocated with malloc, so it is released with free.
    void operator()(char *p) const { free(p); }
};

// The printer writes its object into memory with a writer of its own; the line then
// is that object with the monitor's members in front. An event the printer's filter
// drops leaves no line.
void print_json_event(const event_kind &k, const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n,
                      FILE *fp) {
    // Worked example: the printer writes {"ifindex":2}\n into memory. Trailing newlines and spaces
    // are trimmed, the leading brace is dropped, and the head is put in front, which gives
    // {"event":"link","ifindex":2}.
    char *raw = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&raw, &len);
    if (!mem) {
        perror("open_memstream");
        return;
    }
    json_writer *w = jsonw_new(mem);
    if (!w) {
        fclose(mem);
        free(raw);
        perror("json object");
        return;
    }
    // Printers write through the global JSON writer. Swapping in w sends their output into mem,
    // and the previous writer is put back before any return that follows.
    json_writer *outer = swap_json_writer(w);
    // Printers of wrap kinds emit bare members, so the enclosing object is opened and closed
    // around them here.
    if (k.wrap)
        open_json_object(nullptr);
    k.print(who, ctrl, n, mem);
    if (k.wrap)
        close_json_object();
    swap_json_writer(outer);
    // raw and len are valid only after a flush or close of the memory stream, so the writer is
    // destroyed and the stream closed before they are read.
    jsonw_destroy(&w);
    fclose(mem);
    std::unique_ptr<char, free_deleter> owner(raw);

    std::string_view body(raw, len);
    while (!body.empty() && (body.back() == '\n' || body.back() == ' '))
        body.remove_suffix(1);
    // Empty output, output that is not an object, and "{}" are what a printer leaves when its
    // filter drops the event. None of them produces a line.
    if (body.size() < 2 || body.front() != '{' || body == "{}")
        return;
    json_event_head(fp, k.word, ctrl);
    fputc(',', fp);
    // Skips only the opening brace, so the printer's closing brace ends the combined object.
    fwrite(body.data() + 1, 1, body.size() - 1, fp);
    fputc('\n', fp);
}

// The printer's own return value is ignored: the event's result is whether its output could be
// flushed.
int print_event(const event_kind &k, const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n,
                FILE *fp) {
    if (json) {
        print_json_event(k, who, ctrl, n, fp);
        return finish_event(fp);
    }
    // Text events start with the optional time, then "[nsid N]" or "[nsid current]", then the
    // optional label, and then the printer's text.
    if (timestamp)
        print_timestamp(fp);
    if (listen_all_nsid) {
        if (ctrl && ctrl->nsid >= 0)
            fprintf(fp, "[nsid %d]", ctrl->nsid);
        else
            fprintf(fp, "[nsid current]");
    }
    if (prefix_banner)
        fprintf(fp, "%s", k.label);
    k.print(who, ctrl, n, fp);
    return finish_event(fp);
}

// Timestamp records occur in saved streams. In JSON a record shorter than two 32-bit words
// (seconds, then microseconds) is skipped with result 0. For example, words 12 and 5 print as
// 12.000005.
int print_timestamp_record(nlmsghdr *n, FILE *fp) {
    if (!json) {
        print_nlmsg_timestamp(fp, n);
        return finish_event(fp);
    }
    if (n->nlmsg_len < NLMSG_LENGTH(2 * sizeof(uint32_t)))
        return 0;
    uint32_t words[2];
    memcpy(words, NLMSG_DATA(n), sizeof(words));
    fprintf(fp, "{\"event\":\"timestamp\",\"timestamp\":%u.%06u}\n", words[0], words[1]);
    return finish_event(fp);
}

// Any unrecognised type is still reported. In text each field is shown in hexadecimal and then in
// decimal.
int print_unknown(const nlmsghdr *n, FILE *fp) {
    if (json)
        fprintf(fp, "{\"event\":\"unknown\",\"type\":%u,\"flags\":%u,\"len\":%u}\n", n->nlmsg_type,
                n->nlmsg_flags, n->nlmsg_len);
    else
        fprintf(fp, "Unknown message: type=0x%08x(%d) flags=0x%08x(%d)len=0x%08x(%d)\n",
                n->nlmsg_type, n->nlmsg_type, n->nlmsg_flags, n->nlmsg_flags, n->nlmsg_len,
                n->nlmsg_len);
    return finish_event(fp);
}

// Groups of the wanted objects under the preferred family.
unsigned object_groups(bool link, bool addr, bool route, bool mroute, bool prefix, bool neigh,
                       bool netconf, bool rule, bool nsid) {
    // AF_UNSPEC selects every family. A group without a legacy RTMGRP_ mask uses bit (group-1):
    // for example group 1, RTNLGRP_LINK, is bit 0, which is exactly RTMGRP_LINK. Prefix events are
    // subscribed only for IPv6.
    const bool v4 = preferred_family == AF_UNSPEC || preferred_family == AF_INET;
    const bool v6 = preferred_family == AF_UNSPEC || preferred_family == AF_INET6;
    const bool mpls = preferred_family == AF_UNSPEC || preferred_family == AF_MPLS;
    unsigned groups = 0;
    if (link)
        groups |= RTMGRP_LINK;
    if (addr) {
        if (v4)
            groups |= RTMGRP_IPV4_IFADDR;
        if (v6)
            groups |= RTMGRP_IPV6_IFADDR;
    }
    if (route) {
        if (v4)
            groups |= RTMGRP_IPV4_ROUTE;
        if (v6)
            groups |= RTMGRP_IPV6_ROUTE;
        if (mpls)
            groups |= 1u << (RTNLGRP_MPLS_ROUTE - 1);
    }
    if (mroute) {
        if (v4)
            groups |= RTMGRP_IPV4_MROUTE;
        if (v6)
            groups |= RTMGRP_IPV6_MROUTE;
    }
    if (prefix && v6)
        groups |= RTMGRP_IPV6_PREFIX;
    if (neigh)
        groups |= RTMGRP_NEIGH;
    if (netconf) {
        if (v4)
            groups |= 1u << (RTNLGRP_IPV4_NETCONF - 1);
        if (v6)
            groups |= 1u << (RTNLGRP_IPV6_NETCONF - 1);
        if (mpls)
            groups |= 1u << (RTNLGRP_MPLS_NETCONF - 1);
    }
    if (rule) {
        if (v4)
            groups |= RTMGRP_IPV4_RULE;
        if (v6)
            groups |= 1u << (RTNLGRP_IPV6_RULE - 1);
    }
    if (nsid)
        groups |= 1u << (RTNLGRP_NSID - 1);
    return groups;
}

} // namespace

int accept_msg(const sockaddr_nl *who, listen_ctrl *ctrl, nlmsghdr *n, void *arg) {
    FILE *fp = static_cast<FILE *>(arg);

    // Netlink control messages print nothing.
    switch (n->nlmsg_type) {
    case NLMSG_NOOP:
    case NLMSG_ERROR:
    case NLMSG_DONE:
        return 0;
    case NLMSG_TSTAMP:
        return print_timestamp_record(n, fp);
    case RTM_NEWLINK:
    case RTM_DELLINK:
        // Link messages update the interface cache before they are printed, so names in this event
        // and in later ones resolve to the current names.
        ll_remember_index(who, n, nullptr);
        return print_event(link_kind, who, ctrl, n, fp);
    case RTM_NEWADDR:
    case RTM_DELADDR:
        return print_event(addr_kind, who, ctrl, n, fp);
    case RTM_NEWROUTE:
    case RTM_DELROUTE: {
        // The route header is read only after this check; a message too short for it ends the loop
        // with -1.
        const int len = (int)n->nlmsg_len - (int)NLMSG_LENGTH(sizeof(rtmsg));
        if (len < 0) {
            fprintf(stderr, "BUG: wrong nlmsg len %d\n", len);
            return -1;
        }
        const auto *r = static_cast<const rtmsg *>(NLMSG_DATA(n));
        // Cloned (cached) route entries are dropped silently.
        if (r->rtm_flags & RTM_F_CLONED)
            return 0;
        // Multicast routing families go to the mroute printer under the "mroute" label; all other
        // families go to the route printer.
        if (r->rtm_family == RTNL_FAMILY_IPMR || r->rtm_family == RTNL_FAMILY_IP6MR)
            return print_event(mroute_kind, who, ctrl, n, fp);
        return print_event(route_kind, who, ctrl, n, fp);
    }
    case RTM_NEWNEIGH:
    case RTM_DELNEIGH:
    case RTM_GETNEIGH:
        // With a preferred family set, neighbour messages of other families are dropped here. A
        // message too short to hold the family still reaches the printer.
        if (preferred_family && n->nlmsg_len >= NLMSG_LENGTH(sizeof(ndmsg)) &&
            static_cast<const ndmsg *>(NLMSG_DATA(n))->ndm_family != preferred_family)
            return 0;
        return print_event(neigh_kind, who, ctrl, n, fp);
    case RTM_NEWRULE:
    case RTM_DELRULE:
        return print_event(rule_kind, who, ctrl, n, fp);
    case RTM_NEWPREFIX:
        return print_event(prefix_kind, who, ctrl, n, fp);
    case RTM_NEWADDRLABEL:
    case RTM_DELADDRLABEL:
        return print_event(addrlabel_kind, who, ctrl, n, fp);
    case RTM_NEWNETCONF:
        return print_event(netconf_kind, who, ctrl, n, fp);
    case RTM_NEWNSID:
    case RTM_DELNSID:
        return print_event(nsid_kind, who, ctrl, n, fp);
    default:
        return print_unknown(n, fp);
    }
}

int znmonitor_replay(FILE *in, FILE *out) {
    // rtnl_from_file calls accept_msg for each saved message, with out as its argument.
    return rtnl_from_file(in, accept_msg, out);
}

bool znmonitor_output_failed() {
    return output_failed;
}

int do_znmonitor(int argc, char **argv) {
    const char *file = nullptr;
    unsigned groups = MONITOR_DEFAULT_GROUPS;
    bool llink = false, laddr = false, lroute = false, lmroute = false, lprefix = false;
    bool lneigh = false, lnetconf = false, lrule = false, lnsid = false;
    int ifindex = 0;

    // Naming any object clears the default set, so only the named objects' groups are used. "all"
    // only turns the labels on. It is compared exactly and tested before "all-nsid".
    while (argc > 0) {
        if (matches(*argv, "file") == 0) {
            take_next_arg(argc, argv);
            file = *argv;
        } else if (matches(*argv, "label") == 0) {
            prefix_banner = 1;
        } else if (matches(*argv, "link") == 0) {
            llink = true;
            groups = 0;
        } else if (matches(*argv, "address") == 0) {
            laddr = true;
            groups = 0;
        } else if (matches(*argv, "route") == 0) {
            lroute = true;
            groups = 0;
        } else if (matches(*argv, "mroute") == 0) {
            lmroute = true;
            groups = 0;
        } else if (matches(*argv, "prefix") == 0) {
            lprefix = true;
            groups = 0;
        } else if (matches(*argv, "neigh") == 0) {
            lneigh = true;
            groups = 0;
        } else if (matches(*argv, "netconf") == 0) {
            lnetconf = true;
            groups = 0;
        } else if (matches(*argv, "rule") == 0) {
            lrule = true;
            groups = 0;
        } else if (matches(*argv, "nsid") == 0) {
            lnsid = true;
            groups = 0;
        } else if (strcmp(*argv, "all") == 0) {
            prefix_banner = 1;
        } else if (matches(*argv, "all-nsid") == 0) {
            listen_all_nsid = 1;
        } else if (matches(*argv, "help") == 0) {
            monitor_usage();
        } else if (strcmp(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            // An unknown device ends the command through invarg; a nonzero index is then given to
            // the printers' filters.
            ifindex = (int)ll_name_to_index(*argv);
            if (!ifindex)
                invarg("Device does not exist\n", *argv);
        } else {
            fprintf(stderr, "Argument \"%s\" is unknown, try \"zn monitor help\".\n", *argv);
            exit(-1);
        }
        argc--;
        argv++;
    }

    // Each printer's filter is reset with the chosen device, which is 0 when "dev" was not given.
    znaddr_reset_filter(1, ifindex);
    znroute_reset_filter(ifindex);
    znmroute_reset_filter(ifindex);
    znneigh_reset_filter(ifindex);
    znnetconf_reset_filter(ifindex);
    znrule_reset_filter();

    // With no object named, groups stays the default mask and object_groups adds nothing, because
    // every flag is false.
    groups |= object_groups(llink, laddr, lroute, lmroute, lprefix, lneigh, lnetconf, lrule, lnsid);
    flush_records = true;
    output_failed = false;

    if (file) {
        FILE *fp = fopen(file, "r");
        if (!fp) {
            perror("Cannot fopen");
            exit(-1);
        }
        // A saved stream is replayed to stdout instead of opening a socket; the group selection
        // does not apply to it.
        int err = znmonitor_replay(fp, stdout);
        fclose(fp);
        // A failed write is reported by the front end, which then exits with status 1.
        return output_failed ? 0 : err;
    }

    // Events arrive on a connection of their own: the interface cache and the nsid
    // queries below talk on others, so no reply of theirs is mistaken for an event and
    // no event is swallowed by their exchanges.
    netlink_handle mon;
    if (rtnl_open(&mon, groups) < 0)
        exit(1);
    // Listening in all namespaces is switched on for the event socket before any event is read.
    if (listen_all_nsid && rtnl_listen_all_nsid(&mon) < 0)
        exit(1);
    // The cache is filled over the shared handle before listening starts, so the first events
    // already find their interface names.
    ll_init_map(&rth);
    netns_nsid_socket_init();
    netns_map_init();

    const int err = rtnl_listen(&mon, accept_msg, stdout);
    rtnl_close(&mon);
    // A failed write returns 0 so that the front end can report it. Any other listen error exits
    // with status 2.
    if (output_failed)
        return 0;
    if (err < 0)
        exit(2);
    return 0;
}
