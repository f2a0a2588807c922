// Helpers of the rule, multicast-route, netconf and token tests: running zn, reading
// JSON through an independent parser, and setting kernel state up with raw netlink.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "support/netns.h"
#include "support/run.h"

namespace rule_test {

inline std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::string joined(const std::vector<std::string> &args) {
    std::string cmd;
    for (const std::string &a : args)
        cmd += a + " ";
    return cmd;
}

// Runs zn and expects it to succeed silently on standard error; gives standard output.
inline std::string zn_ok(const std::vector<std::string> &args, std::string_view input = {}) {
    run_result r = run_zn(args, input);
    EXPECT_EQ(r.status, 0) << joined(args) << "\n" << r.err;
    EXPECT_EQ(r.err, "") << joined(args);
    return r.out;
}

// The document read by python3's json module and written back with sorted keys, one
// array element a line (or the whole value on one line when it is no array). A
// document the module refuses gives "invalid: " and its complaint.
inline std::string canonical_json(const std::string &doc) {
    static const char *script = "import json,sys\n"
                                "try:\n"
                                "    d=json.loads(sys.stdin.read())\n"
                                "except Exception as e:\n"
                                "    print('invalid:',e); sys.exit(0)\n"
                                "if isinstance(d,list):\n"
                                "    for x in d: print(json.dumps(x,sort_keys=True))\n"
                                "else: print(json.dumps(d,sort_keys=True))\n";
    run_result r = run_program("/usr/bin/python3", {"python3", "-c", script}, doc);
    return r.status == 0 ? r.out : "python3 failed: " + r.err;
}

// One netlink request on a socket of its own; 0 or the kernel's negative errno.
inline int netlink_request(nlmsghdr *n) {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -errno;
    n->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
    int ret = -EIO;
    if (send(fd, n, n->nlmsg_len, 0) == (ssize_t)n->nlmsg_len) {
        alignas(nlmsghdr) char buf[8192];
        ssize_t got = recv(fd, buf, sizeof(buf), 0);
        auto *h = (nlmsghdr *)buf;
        if (got >= (ssize_t)NLMSG_LENGTH(sizeof(nlmsgerr)) && h->nlmsg_type == NLMSG_ERROR)
            ret = ((nlmsgerr *)NLMSG_DATA(h))->error;
    }
    close(fd);
    return ret;
}

// An IPv4 unicast route added with a raw request (the route object is not used here):
// dst/plen in table, through gateway gw (may be null) on interface oif.
inline int add_ipv4_route(uint32_t table, const char *dst, int plen, const char *gw, int oif) {
    struct {
        nlmsghdr n;
        rtmsg r;
        char buf[256];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.n.nlmsg_type = RTM_NEWROUTE;
    req.n.nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
    req.r.rtm_family = AF_INET;
    req.r.rtm_dst_len = (unsigned char)plen;
    req.r.rtm_table = RT_TABLE_UNSPEC;
    req.r.rtm_protocol = RTPROT_STATIC;
    req.r.rtm_scope = gw ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    req.r.rtm_type = RTN_UNICAST;
    auto add = [&](unsigned short type, const void *data, size_t len) {
        auto *rta = (rtattr *)((char *)&req + NLMSG_ALIGN(req.n.nlmsg_len));
        rta->rta_type = type;
        rta->rta_len = (unsigned short)RTA_LENGTH(len);
        memcpy(RTA_DATA(rta), data, len);
        req.n.nlmsg_len = NLMSG_ALIGN(req.n.nlmsg_len) + RTA_ALIGN(rta->rta_len);
    };
    in_addr a{};
    inet_pton(AF_INET, dst, &a);
    add(RTA_DST, &a, 4);
    if (gw) {
        inet_pton(AF_INET, gw, &a);
        add(RTA_GATEWAY, &a, 4);
    }
    add(RTA_OIF, &oif, 4);
    add(RTA_TABLE, &table, 4);
    return netlink_request(&req.n);
}

} // namespace rule_test
