// Documents that zn writes about real links parse as JSON, whatever bytes the kernel
// lets into a link's name or alias.
#include <gtest/gtest.h>
#include <string>

#include "support/netns.h"
#include "support/run.h"

namespace {

class JsonDocumentKernel : public KernelTest {};

std::string hex_of(const std::string &s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string r;
    for (unsigned char c : s) {
        r += hex[c >> 4];
        r += hex[c & 0xf];
    }
    return r;
}

// Parses the document with python's json module and prints, per record, the hex bytes of
// its "ifname" and of its "ifalias" (or "-").
run_result names_in(const std::string &doc) {
    return run_program("/usr/bin/python3",
                       {"python3", "-c",
                        "import json,sys\n"
                        "for o in json.load(open(sys.argv[1],encoding='latin-1')):\n"
                        "  a=o.get('ifalias')\n"
                        "  print(o['ifname'].encode('latin-1').hex(),"
                        " a.encode('latin-1').hex() if a is not None else '-')\n",
                        write_temp_file(doc, ".json")});
}

TEST_F(JsonDocumentKernel, QuotesBackslashesAndControlCharactersInNamesAndAliases) {
    // The kernel refuses white space and "/" in names, but not these.
    const std::string name = "a\"b\\c";
    const std::string peer = std::string("p\x01q\x1f") + "'";
    const std::string alias = std::string("tab\there\x02\x7f\"q\\ \x1b[0m");
    run_result r = run_zn({"link", "add", name, "type", "veth", "peer", "name", peer});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_zn({"link", "set", "dev", name, "alias", alias});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_sys("/sys/class/net/" + name + "/ifalias"), alias);
    EXPECT_FALSE(read_sys("/sys/class/net/" + peer + "/ifindex").empty());

    for (const char *object : {"link", "address"}) {
        r = run_zn({"-json", object, "show", "dev", name});
        ASSERT_EQ(r.status, 0) << object << ": " << r.err;
        run_result parsed = names_in(r.out);
        EXPECT_EQ(parsed.status, 0) << object << ": " << parsed.err << r.out;
        // Address records carry no alias.
        EXPECT_EQ(parsed.out,
                  hex_of(name) + " " + (object == std::string("link") ? hex_of(alias) : "-") + "\n")
            << object;

        r = run_zn({"-json", object, "show", "dev", peer});
        ASSERT_EQ(r.status, 0) << object << ": " << r.err;
        parsed = names_in(r.out);
        EXPECT_EQ(parsed.status, 0) << object << ": " << parsed.err << r.out;
        EXPECT_EQ(parsed.out, hex_of(peer) + " -\n") << object;
    }

    // The whole listing, lo included, is one document.
    r = run_zn({"-json", "-details", "link", "show"});
    ASSERT_EQ(r.status, 0) << r.err;
    const run_result parsed = names_in(r.out);
    EXPECT_EQ(parsed.status, 0) << parsed.err << r.out;
    EXPECT_NE(parsed.out.find(hex_of(name) + " " + hex_of(alias) + "\n"), std::string::npos)
        << parsed.out;
    EXPECT_NE(parsed.out.find(hex_of(peer) + " -\n"), std::string::npos) << parsed.out;
    EXPECT_NE(parsed.out.find(hex_of("lo") + " -\n"), std::string::npos) << parsed.out;
}

} // namespace
