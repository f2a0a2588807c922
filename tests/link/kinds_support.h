// Helpers of the link-configuration tests: decoding the request a parser built,
// capturing what printers write, and reading JSON documents through python3.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "link/link_cmd.h"
#include "support/capture.h"
#include "support/run.h"

namespace linkcfg_test {

// A fresh link request as znlink_modify starts it.
struct request {
    link_request r{};
    explicit request(uint16_t type = RTM_NEWLINK) {
        r.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
        r.n.nlmsg_type = type;
        r.n.nlmsg_flags = NLM_F_REQUEST;
    }
    nlmsghdr *n() { return &r.n; }
    const char *attrs() const { return (const char *)&r + NLMSG_LENGTH(sizeof(ifinfomsg)); }
    int attrs_len() const { return (int)r.n.nlmsg_len - (int)NLMSG_LENGTH(sizeof(ifinfomsg)); }
};

// Every attribute of an area, in order.
inline std::vector<const rtattr *> attrs_in(const void *data, int len) {
    std::vector<const rtattr *> v;
    for (auto *a = (const rtattr *)data; RTA_OK(a, len); a = RTA_NEXT(a, len))
        v.push_back(a);
    return v;
}
inline std::vector<const rtattr *> attrs_in(const request &q) {
    return attrs_in(q.attrs(), q.attrs_len());
}
inline std::vector<const rtattr *> children(const rtattr *nest, size_t skip = 0) {
    return attrs_in((const char *)RTA_DATA(nest) + skip, (int)(RTA_PAYLOAD(nest) - skip));
}
inline const rtattr *find(const std::vector<const rtattr *> &v, int type) {
    for (auto *a : v)
        if ((a->rta_type & NLA_TYPE_MASK) == type)
            return a;
    return nullptr;
}
inline std::string bytes(const rtattr *a) {
    return std::string((const char *)RTA_DATA(a), RTA_PAYLOAD(a));
}
template <typename T> T value(const rtattr *a) {
    T v{};
    memcpy(&v, RTA_DATA(a), std::min(sizeof(T), (size_t)RTA_PAYLOAD(a)));
    return v;
}

// Mutable words for a parser (parsers may write into them).
struct words {
    std::vector<std::string> store;
    std::vector<char *> ptrs;
    explicit words(std::initializer_list<const char *> w) : store(w.begin(), w.end()) {
        for (auto &s : store)
            ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return (int)store.size(); }
    char **argv() { return ptrs.data(); }
};

using ::captured;

inline captured capture(const std::function<void()> &fn) {
    return capture_output(fn);
}

// Evaluates a python expression over the JSON document d; its printed value, or
// "INVALID: ..." when the text is no JSON.
inline std::string json_eval(const std::string &doc, const std::string &expr) {
    std::string code = "import json,sys\n"
                       "try:\n    d=json.loads(sys.stdin.read())\n"
                       "except Exception as e:\n    print('INVALID:', e); sys.exit(0)\n"
                       "print(" +
                       expr + ")\n";
    run_result r = run_program("/usr/bin/python3", {"python3", "-c", code}, doc);
    std::string out = r.out;
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return r.status == 0 ? out : "PYTHON FAILED: " + r.err;
}

} // namespace linkcfg_test
