// "neighbour add | change | replace | delete": one RTM_NEWNEIGH or RTM_DELNEIGH request.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/front.h"
#include "names/ll_map.h"
#include "neigh/neigh.h"
#include "netlink/attr.h"
#include "netlink/netlink.h"

namespace {

// Reports the missing arguments and ends the process with status -1; it is reached both when no
// words are given at all and after parsing when the device or the destination is still absent.
[[noreturn]] void required_arguments() {
    fprintf(stderr, "Device and destination are required arguments.\n");
    exit(-1);
}

} // namespace

// Turns the words into one neighbour request of type cmd, with flags ORed onto NLM_F_REQUEST. It
// returns -1 when an attribute does not fit or the device is unknown, exits with status 2 when the
// kernel exchange fails, and otherwise returns 0.
int znneigh_modify(int cmd, int flags, int argc, char **argv) {
    struct {
        nlmsghdr n;
        ndmsg ndm;
        // Room for the attributes appended after ndmsg: NDA_DST and an optional NDA_LLADDR.
        // addattr_l bounds each append by sizeof(req).
        char buf[256];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    req.n.nlmsg_flags = (uint16_t)(NLM_F_REQUEST | flags);
    req.n.nlmsg_type = (uint16_t)cmd;
    // Provisional family, replaced at the end by the family of the parsed destination.
    req.ndm.ndm_family = (uint8_t)preferred_family;
    // A neighbour is permanent unless a "nud" word names another state.
    req.ndm.ndm_state = NUD_PERMANENT;

    const char *dev = nullptr;
    const char *lla = nullptr;
    bool dst_ok = false;
    bool dev_ok = false;
    net_prefix dst{};

    if (argc <= 0)
        required_arguments();
    while (argc > 0) {
        if (matches(*argv, "lladdr") == 0) {
            take_next_arg(argc, argv);
            if (lla)
                duparg("lladdr", *argv);
            lla = *argv;
        } else if (strcmp(*argv, "nud") == 0) {
            take_next_arg(argc, argv);
            unsigned state;
            if (nud_state_a2n(&state, *argv))
                invarg("nud state is bad", *argv);
            // ndm_state is a 16-bit field, so the parsed state is narrowed to fit it.
            req.ndm.ndm_state = (uint16_t)state;
        } else if (matches(*argv, "proxy") == 0) {
            take_next_arg(argc, argv);
            if (matches(*argv, "help") == 0)
                znneigh_usage();
            if (dst_ok)
                duparg("address", *argv);
            get_addr(&dst, *argv, preferred_family);
            dst_ok = true;
            // A proxy entry supplies its own destination and also counts as naming the device, so
            // "dev" is optional with it.
            dev_ok = true;
            req.ndm.ndm_flags |= NTF_PROXY;
        } else if (strcmp(*argv, "router") == 0) {
            req.ndm.ndm_flags |= NTF_ROUTER;
        } else if (strcmp(*argv, "dev") == 0) {
            take_next_arg(argc, argv);
            dev = *argv;
            dev_ok = true;
        } else {
            if (strcmp(*argv, "to") == 0)
                take_next_arg(argc, argv);
            if (matches(*argv, "help") == 0)
                znneigh_usage();
            // Any other word, optionally after "to", is the destination, and only one destination
            // is accepted.
            if (dst_ok)
                duparg2("to", *argv);
            get_addr(&dst, *argv, preferred_family);
            dst_ok = true;
        }
        // Each branch leaves argv on the last word it consumed, and this step moves past that
        // word.
        argc--;
        argv++;
    }
    // AF_UNSPEC is also rejected, because the parsed family is copied into ndm_family next.
    if (!dev_ok || !dst_ok || dst.family == AF_UNSPEC)
        required_arguments();

    req.ndm.ndm_family = (uint8_t)dst.family;
    if (addattr_l(&req.n, sizeof(req), NDA_DST, dst.data, dst.byte_len) < 0)
        return -1;

    // The word "null" leaves NDA_LLADDR out of the request. Any other text is converted to at most
    // 20 bytes, and l is the count of bytes written.
    if (lla && strcmp(lla, "null") != 0) {
        char llabuf[20];
        int l = ll_addr_a2n(llabuf, sizeof(llabuf), lla);
        if (l < 0)
            return -1;
        if (addattr_l(&req.n, sizeof(req), NDA_LLADDR, llabuf, l) < 0)
            return -1;
    }

    // The name map must be loaded before ll_name_to_index is called. Index 0 means no such device;
    // a proxy entry without "dev" keeps ndm_ifindex at 0.
    ll_init_map(&rth);
    if (dev) {
        req.ndm.ndm_ifindex = (int)ll_name_to_index(dev);
        if (!req.ndm.ndm_ifindex) {
            fprintf(stderr, "Cannot find device \"%s\"\n", dev);
            return -1;
        }
    }

    if (rtnl_talk(&rth, &req.n, nullptr, 0) < 0)
        exit(2);
    return 0;
}
