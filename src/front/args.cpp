/*
 * Shared command-line helpers of the front end: prefix matching of keywords, fatal argument
 * errors, the usage text and the mapping between address-family keywords and numbers. The error
 * helpers and usage print one message on standard error and end the process, so callers never see
 * them return. family_keywords is the single table behind both directions of the family mapping.
 */
#include "front/front.h"

#include <array>
#include <cstdlib>
#include <sys/socket.h>

int matches(std::string_view word, std::string_view keyword) {
    // A word longer than the keyword cannot be its prefix: "routes" fails against "route", while
    // "rou" matches.
    if (word.size() > keyword.size())
        return 1;
    return keyword.compare(0, word.size(), word) == 0 ? 0 : 1;
}

void incomplete_command() {
    fprintf(stderr, "Command line is not complete. Try option \"help\"\n");
    // exit(-1) reaches the parent as status 255.
    exit(-1);
}

void missarg(const char *key) {
    fprintf(stderr, "Error: argument \"%s\" is required\n", key);
    exit(-1);
}

void invarg(const char *msg, const char *arg) {
    fprintf(stderr, "Error: argument \"%s\" is wrong: %s\n", arg, msg);
    exit(-1);
}

void duparg(const char *key, const char *arg) {
    fprintf(stderr, "Error: duplicate \"%s\": \"%s\" is the second value.\n", key, arg);
    exit(-1);
}

void duparg2(const char *key, const char *arg) {
    fprintf(stderr, "Error: either \"%s\" is duplicate, or \"%s\" is a garbage.\n", key, arg);
    exit(-1);
}

// The character between "|" and "-c[olor]}" is a no-break space (UTF-8 C2 A0); saved
// outputs compare the text byte for byte.
static constexpr std::string_view usage_text =
    "Usage: zn [ OPTIONS ] OBJECT { COMMAND | help }\n"
    "       zn [ -force ] -batch filename\n"
    "where  OBJECT := { link | address | addrlabel | route | rule | neigh | ntable |\n"
    "                   tunnel | tuntap | maddress | mroute | mrule | monitor | xfrm |\n"
    "                   netns | l2tp | fou | macsec | tcp_metrics | token | netconf | ila |\n"
    "                   vrf | sr }\n"
    "       OPTIONS := { -V[ersion] | -s[tatistics] | -d[etails] | -r[esolve] |\n"
    "                    -h[uman-readable] | -iec |\n"
    "                    -f[amily] { inet | inet6 | ipx | dnet | mpls | bridge | link } |\n"
    "                    -4 | -6 | -I | -D | -B | -0 |\n"
    "                    -l[oops] { maximum-addr-flush-attempts } | -br[ief] |\n"
    "                    -o[neline] | -t[imestamp] | -ts[hort] | -b[atch] [filename] |\n"
    "                    -rc[vbuf] [size] | -n[etns] name | -a[ll] |\xc2\xa0-c[olor]}\n";
// Any edit to the text must keep this byte count or change it too.
static_assert(usage_text.size() == 852);

void usage() {
    fwrite(usage_text.data(), 1, usage_text.size(), stderr);
    exit(-1);
}

int do_help(int, char **) {
    // usage exits, so this handler never returns a status.
    usage();
}

namespace {

struct family_keyword {
    const char *name;
    int family;
};

// Tried in this order by read_family.
constexpr std::array<family_keyword, 7> family_keywords{{
    {"inet", AF_INET},
    {"inet6", AF_INET6},
    {"dnet", AF_DECnet},
    {"link", AF_PACKET},
    {"ipx", AF_IPX},
    {"mpls", AF_MPLS},
    {"bridge", AF_BRIDGE},
}};

} // namespace

// Names must match in full, unlike keywords given to matches; an unknown name gives AF_UNSPEC.
int read_family(const char *name) {
    std::string_view word(name);
    for (const auto &k : family_keywords)
        if (word == k.name)
            return k.family;
    return AF_UNSPEC;
}

const char *family_name(int family) {
    for (const auto &k : family_keywords)
        if (family == k.family)
            return k.name;
    return "???";
}

const char *family_name_verbose(int family) {
    if (family == AF_UNSPEC)
        return "any valid";
    return family_name(family);
}
