// Helpers of the tunnel and TUN/TAP tests.
#pragma once

#include <string>
#include <vector>

#include "support/run.h"

namespace tunnel_test {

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

// Mutable words for a parser (parsers may write into them).
struct words {
    std::vector<std::string> store;
    std::vector<char *> ptrs;
    words(std::initializer_list<const char *> w) : store(w.begin(), w.end()) {
        for (auto &s : store)
            ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return (int)store.size(); }
    char **argv() { return ptrs.data(); }
};

} // namespace tunnel_test
