// Every kind the kernel can create, listed with details as JSON: one valid document
// whose records carry each kind's own data.
#include <algorithm>
#include <gtest/gtest.h>

#include "link/kinds_traffic.h"

using namespace linkcfg_test;
using kinds_test::KindKernel;

namespace {

class KindsJsonKernel : public KindKernel {};

// Creates a veth pair and a bridge, then every tunnel and CAN kind listed below that the running
// kernel supports, and checks the JSON and text listings of all links against the kinds that were
// made.
TEST_F(KindsJsonKernel, DetailsOfEveryKindAreOneDocument) {
    ok({"link", "add", "u0", "type", "veth", "peer", "name", "u1"});
    ok({"link", "add", "br0", "type", "bridge", "mcast_stats_enabled", "1"});
    // Making u1 a port of br0 gives the listing a link with bridge port data, which is why the
    // second expected list below is ['bridge'].
    ok({"link", "set", "u1", "master", "br0"});
    // One kind to try: the name asked of kernel_has_link_kind and the full command that creates a
    // link of that kind.
    struct made {
        const char *kind;
        std::vector<std::string> words;
    };
    const made kinds[] = {
        {"vxlan",
         {"link", "add", "k-vxlan", "type", "vxlan", "id", "1", "remote", "10.0.0.2", "srcport",
          "1", "2", "dstport", "4789"}},
        {"geneve",
         {"link", "add", "k-geneve", "type", "geneve", "id", "2", "remote", "10.0.0.2", "tos",
          "inherit"}},
        {"gre",
         {"link", "add", "k-gre", "type", "gre", "remote", "10.0.0.2", "local", "10.0.0.1", "key",
          "3"}},
        {"gretap", {"link", "add", "k-gretap", "type", "gretap", "external"}},
        {"erspan",
         {"link", "add", "k-erspan", "type", "erspan", "remote", "10.0.0.2", "local", "10.0.0.1",
          "key", "4", "seq", "erspan", "9"}},
        {"ip6gre",
         {"link", "add", "k-ip6gre", "type", "ip6gre", "remote", "2001:db8::2", "tclass",
          "inherit"}},
        {"ip6gretap",
         {"link", "add", "k-ip6gretap", "type", "ip6gretap", "remote", "2001:db8::2", "encaplimit",
          "none"}},
        {"ip6tnl",
         {"link", "add", "k-ip6tnl", "type", "ip6tnl", "remote", "2001:db8::3", "flowlabel",
          "inherit", "fwmark", "inherit"}},
        {"ipip", {"link", "add", "k-ipip", "type", "ipip", "remote", "10.0.0.3", "tos", "0x10"}},
        {"sit",
         {"link", "add", "k-sit", "type", "sit", "remote", "10.0.0.4", "6rd-prefix",
          "2001:db8::/32", "6rd-relay_prefix", "10.0.0.0/8", "isatap"}},
        {"vti", {"link", "add", "k-vti", "type", "vti", "remote", "10.0.0.5", "key", "5"}},
        {"vti6", {"link", "add", "k-vti6", "type", "vti6", "remote", "2001:db8::5", "key", "6"}},
        {"vcan", {"link", "add", "k-vcan", "type", "vcan"}},
    };
    // Holds the kinds whose links are expected to carry info_data; bridge starts the list because
    // br0 is created above without any check.
    std::vector<std::string> present{"bridge"};
    for (const made &m : kinds) {
        // A kind the kernel lacks is neither created nor added to present, so the expectation
        // always matches what was actually made.
        if (!kernel_has_link_kind(m.kind))
            continue;
        ok(m.words);
        // vcan has no data of its own to show.
        if (std::string(m.kind) != "vcan")
            present.push_back(m.kind);
    }

    // The listing is checked once with -d alone and once with -s added; each run must give a
    // parseable document with the same kinds.
    for (const char *opt : {"-d", "-s"}) {
        std::string doc = ok({"-j", opt, "-d", "link", "show"});
        // One evaluation per document: the kinds that show data, then the port kinds.
        std::string got = json_eval(doc, "sorted(set(l['linkinfo']['info_kind'] for l in d if "
                                         "l.get('linkinfo', {}).get('info_data') is not None)), "
                                         "[l['linkinfo']['info_slave_kind'] for l in d if "
                                         "'info_slave_data' in l.get('linkinfo', {})]");
        // The expected text is built as a Python list repr. For present {bridge, vxlan, gre} it
        // gives "['bridge', 'gre', 'vxlan']". The size test is 1 only right after "[", so only the
        // first name has no leading comma.
        std::vector<std::string> sorted = present;
        std::sort(sorted.begin(), sorted.end());
        std::string want = "[";
        for (const std::string &k : sorted)
            want += (want.size() > 1 ? ", '" : "'") + k + "'";
        // json_eval prints its two results separated by a space: the sorted kinds with data, then
        // the port kinds of every link that has port data.
        EXPECT_EQ(got, want + "] ['bridge']") << opt;
    }
    // The text form of the same listing names every kind on its details line.
    std::string text = ok({"-d", "link", "show"});
    // In the text form each kind's details line starts at a four-space indent, so the kind must
    // follow a newline and those spaces, and be followed by a space.
    for (const std::string &kind : present)
        EXPECT_NE(text.find("\n    " + kind + " "), std::string::npos) << kind;
}

} // namespace
