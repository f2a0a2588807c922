// Helpers of the listing tests: capturing what printers write, and setting up links
// and addresses with plain rtnetlink requests.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <net/if.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>

#include "support/capture.h"
#include "support/nlmsg.h"

namespace linklist_test {

using ::capture_output;
using ::captured;

// Sends one request on a fresh rtnetlink socket; the kernel's answer: 0 or -errno.
inline int rtnl_request(nl_builder &m) {
    m.raw("", 0); // whole attributes: nests end where the message ends
    // The flags are OR-ed in so that the caller's create and exclusive bits survive. Without ACK,
    // a successful request would get no reply and the recv would wait forever.
    m.hdr()->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -errno;
    // -EIO remains when the send is short, the reply is too small, or the reply is not an
    // NLMSG_ERROR message.
    int rc = -EIO;
    if (send(fd, m.data(), m.size(), 0) == (ssize_t)m.size()) {
        char buf[8192];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        auto *h = (nlmsghdr *)buf;
        // nlmsgerr.error is already 0 or a negative errno, so it is returned as it is.
        if (n >= (ssize_t)NLMSG_LENGTH(sizeof(nlmsgerr)) && h->nlmsg_type == NLMSG_ERROR)
            rc = ((nlmsgerr *)NLMSG_DATA(h))->error;
    }
    close(fd);
    return rc;
}

// Every link request starts with an ifinfomsg. Index 0 is used for creation. ifi_change selects
// which bits of ifi_flags the kernel applies, so bits outside it are left as they are.
inline nl_builder link_request(uint16_t type, uint16_t flags, int index = 0, unsigned ifi_flags = 0,
                               unsigned change = 0) {
    nl_builder m(type, flags);
    ifinfomsg ifi{};
    ifi.ifi_index = index;
    ifi.ifi_flags = ifi_flags;
    ifi.ifi_change = change;
    m.payload(ifi);
    return m;
}

// A new link of a kind without options (bridge, ifb ...).
inline int add_link(const std::string &name, const std::string &kind) {
    // With NLM_F_CREATE | NLM_F_EXCL, an existing name is refused rather than changed.
    nl_builder m = link_request(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
    m.attr_strz(IFLA_IFNAME, name);
    size_t li = m.nest(IFLA_LINKINFO);
    m.attr_str(IFLA_INFO_KIND, kind);
    m.nest_end(li);
    return rtnl_request(m);
}

inline int add_veth(const std::string &name, const std::string &peer) {
    nl_builder m = link_request(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
    m.attr_strz(IFLA_IFNAME, name);
    size_t li = m.nest(IFLA_LINKINFO);
    m.attr_str(IFLA_INFO_KIND, "veth");
    // The peer is described inside VETH_INFO_PEER as a link of its own: a zeroed ifinfomsg must
    // come first, then its attributes. The nests close innermost first.
    size_t data = m.nest(IFLA_INFO_DATA);
    size_t p = m.nest(VETH_INFO_PEER);
    ifinfomsg ifi{};
    m.raw(&ifi, sizeof(ifi));
    m.attr_strz(IFLA_IFNAME, peer);
    m.nest_end(p);
    m.nest_end(data);
    m.nest_end(li);
    return rtnl_request(m);
}

// A macvlan or macvtap device on lower.
inline int add_macvlan(const std::string &name, const std::string &lower,
                       const std::string &kind = "macvlan") {
    nl_builder m = link_request(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
    m.attr_strz(IFLA_IFNAME, name);
    // The lower device is looked up by name at call time, and if_nametoindex gives 0 for a name
    // that does not exist.
    m.attr_u32(IFLA_LINK, if_nametoindex(lower.c_str()));
    size_t li = m.nest(IFLA_LINKINFO);
    m.attr_str(IFLA_INFO_KIND, kind);
    m.nest_end(li);
    return rtnl_request(m);
}

// Changes one link; fill appends the attributes.
inline int set_link(const std::string &name, const std::function<void(nl_builder &)> &fill,
                    unsigned ifi_flags = 0, unsigned change = 0) {
    // Flags 0 means no create, so this only changes the existing link found by its current name.
    nl_builder m =
        link_request(RTM_NEWLINK, 0, (int)if_nametoindex(name.c_str()), ifi_flags, change);
    fill(m);
    return rtnl_request(m);
}

inline int link_up(const std::string &name) {
    // IFF_UP in both the flags and the change mask sets the UP bit alone and leaves the others
    // untouched.
    return set_link(
        name, [](nl_builder &) {}, IFF_UP, IFF_UP);
}

// Adds an address (text form) with prefix length, optional label, broadcast and flags.
inline int add_addr(const std::string &dev, const std::string &addr, int plen,
                    const std::string &label = "", const std::string &brd = "", uint32_t flags = 0,
                    const std::string &peer = "") {
    // Any ':' marks IPv6; otherwise the text is parsed as IPv4, and a parse failure gives -EINVAL
    // before anything is sent.
    int family = addr.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    unsigned char bytes[16], pbytes[16], bbytes[16];
    if (inet_pton(family, addr.c_str(), bytes) != 1)
        return -EINVAL;
    size_t alen = family == AF_INET ? 4 : 16;
    nl_builder m(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
    ifaddrmsg ifa{};
    ifa.ifa_family = (unsigned char)family;
    ifa.ifa_prefixlen = (unsigned char)plen;
    ifa.ifa_index = if_nametoindex(dev.c_str());
    m.payload(ifa);
    m.attr(IFA_LOCAL, bytes, alen);
    // IFA_ADDRESS holds the peer of a point-to-point address; without a peer it repeats the local
    // address.
    if (!peer.empty()) {
        if (inet_pton(family, peer.c_str(), pbytes) != 1)
            return -EINVAL;
        m.attr(IFA_ADDRESS, pbytes, alen);
    } else {
        m.attr(IFA_ADDRESS, bytes, alen);
    }
    if (!brd.empty()) {
        if (inet_pton(family, brd.c_str(), bbytes) != 1)
            return -EINVAL;
        m.attr(IFA_BROADCAST, bbytes, alen);
    }
    if (!label.empty())
        m.attr_strz(IFA_LABEL, label);
    if (flags)
        m.attr_u32(IFA_FLAGS, flags);
    return rtnl_request(m);
}

// Splits text into lines (without their newlines).
inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t pos = 0;
    // A trailing newline adds no empty last line, while inner blank lines are kept: "a\n\nb\n"
    // gives "a", "" and "b".
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

} // namespace linklist_test
