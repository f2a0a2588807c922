/*
 * Unit tests for the name tables, at three levels: the line reader and the two file loaders on
 * temporary files, the fixed route-type, hardware-type and link-layer protocol tables, and the
 * loadable tables (protocols, scopes, realms, dsfield, route tables, groups). The loadable tables
 * are tested with no name files and with files under /etc/corvane set up by run_with_name_files.
 * The n2a and a2n helpers wrap each converter so that test tables can list plain ids and strings.
 * Inside ProtocolFilesAreReadLazilyAndOnce and LastMatchCacheKeepsEarlierName the order of lookups
 * is part of what is tested, so their calls must not be reordered.
 */
#include <arpa/inet.h>
#include <array>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "child_process.h"
#include "names/rt_names.h"

namespace {

using n2a_fn = const char *(*)(uint32_t, char *, int);
using a2n_fn = int (*)(uint32_t *, const char *);

// Copies the result into a std::string before returning, because a converter may return a pointer
// into buf, which dies when this function returns.
std::string n2a(n2a_fn fn, uint32_t id) {
    char buf[64];
    return fn(id, buf, sizeof(buf));
}

// -1 for a failure, else the parsed number.
int64_t a2n(a2n_fn fn, const char *arg) {
    // A marker value that no successful case expects, so a parse that fails but still writes its
    // output is caught below.
    uint32_t id = 0xdeadbeef;
    if (fn(&id, arg) != 0) {
        EXPECT_EQ(id, 0xdeadbeefu) << "a failed parse of \"" << arg << "\" wrote its result";
        return -1;
    }
    // Widening to int64_t keeps a valid 4294967295 apart from the -1 failure value.
    return id;
}

struct n2a_case {
    n2a_fn fn;
    uint32_t id;
    const char *name;
};

struct a2n_case {
    a2n_fn fn;
    const char *arg;
    // An expected id of -1 means the parse must fail; int64_t lets a full 32-bit id sit beside
    // that value.
    int64_t id; // -1: must fail
};

// The file is rewound so reads start at its first byte; the caller owns the FILE and must fclose
// it.
FILE *file_of(const std::string &text) {
    FILE *fp = tmpfile();
    fputs(text.c_str(), fp);
    rewind(fp);
    return fp;
}

} // namespace

// ---- the line reader and the two file loaders, on private tables

TEST(NameFiles, ReadsEntriesSkippingBlankAndCommentLines) {
    // Blank and comment-only lines yield no row. Leading blanks and trailing comments are dropped,
    // and a name may follow its number with no space, as in "7seven".
    FILE *fp = file_of("\n"
                       "   \t # only a comment\n"
                       "5 five # comment\n"
                       "0x05 hexfive\n"
                       "\t 0x1F\tthirtyone\n"
                       "-3 negative\n"
                       "7seven\n"
                       "0xffffffff all\n"
                       "4294967298 wrapped\n"
                       "0x100000005 hexwrapped\n"
                       "-4294967295 negwrapped\n"
                       "99999999999999999999999 huge\n"
                       "  foo 5\n"
                       "9 after\n");
    struct expect {
        int ret;
        int id;
        const char *name;
    };
    // ret is 1 for an entry, -1 for a bad line and 0 at end of file. Ids that do not fit a 32-bit
    // int come back as -1, including 0xffffffff. On a bad line the name holds the rest of the line
    // after its leading blanks, newline included.
    const expect rows[] = {
        {1, 5, "five"},
        {1, 5, "hexfive"},
        {1, 31, "thirtyone"},
        {1, -3, "negative"},
        {1, 7, "seven"},
        {1, -1, "all"},
        // Too wide for 32 bits: never wrapped round onto a small id.
        {1, -1, "wrapped"},
        {1, -1, "hexwrapped"},
        {1, -1, "negwrapped"},
        {1, -1, "huge"},
        {-1, 0, "foo 5\n"},
        {1, 9, "after"},
        {0, 0, nullptr},
    };
    // The reader does not stop at the bad line: the next call still returns "after". Stopping at
    // corruption is the loaders' job.
    for (const expect &r : rows) {
        int id = 0;
        char name[512] = "";
        int ret = fread_id_name(fp, &id, name, sizeof(name));
        // ASSERT, not EXPECT: once the count of rows is off, every later row would be compared
        // against the wrong line.
        ASSERT_EQ(ret, r.ret) << "expected " << (r.name ? r.name : "end of file");
        if (ret == 1) {
            EXPECT_EQ(id, r.id) << r.name;
        }
        if (r.name) {
            EXPECT_STREQ(name, r.name);
        }
    }
    fclose(fp);
}

TEST(NameFiles, LongLineIsReadInPieces) {
    // 511 characters make one piece; the rest of the line is read as the next one.
    std::string line = "1 " + std::string(509, 'a') + "2 tail\n";
    FILE *fp = file_of(line);
    int id;
    char name[512];
    ASSERT_EQ(fread_id_name(fp, &id, name, sizeof(name)), 1);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(std::string(name), std::string(509, 'a'));
    ASSERT_EQ(fread_id_name(fp, &id, name, sizeof(name)), 1);
    EXPECT_EQ(id, 2);
    EXPECT_STREQ(name, "tail");
    // 0 marks end of file after the second piece.
    EXPECT_EQ(fread_id_name(fp, &id, name, sizeof(name)), 0);
    fclose(fp);
}

TEST(NameFiles, BadLineIsReportedAndCutIntoSmallBuffer) {
    FILE *fp = file_of("not-a-number name\n");
    int id;
    char name[8];
    // An 8-byte buffer keeps 7 characters of the bad line plus the terminator.
    EXPECT_EQ(fread_id_name(fp, &id, name, sizeof(name)), -1);
    EXPECT_STREQ(name, "not-a-n");
    fclose(fp);
}

TEST(NameFiles, IndexedTableTakesInRangeNumbersAndStopsAtCorruption) {
    std::string path = testing::TempDir() + "zn_names_indexed";
    FILE *fp = fopen(path.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    // 256 and -1 are outside a 256-slot table and are skipped. "1 uno" overwrites "1 one" because
    // later lines win. Loading stops at "foo 5", so "3 three" is never stored.
    fputs("1 one\n256 foo\n-1 minus\n0x02 two\n1 uno\nfoo 5\n3 three\n", fp);
    fclose(fp);

    std::array<const char *, 256> tab{};
    // A slot the file does not name keeps whatever the caller put there.
    tab[4] = "builtin";
    // capture_stderr collects the corruption message printed while the file loads.
    std::string err = capture_stderr([&] { rtnl_tab_initialize(path.c_str(), tab.data(), 256); });
    EXPECT_EQ(err, "Database " + path + " is corrupted at foo 5\n\n");
    ASSERT_NE(tab[1], nullptr);
    EXPECT_STREQ(tab[1], "uno");
    ASSERT_NE(tab[2], nullptr);
    EXPECT_STREQ(tab[2], "two");
    EXPECT_EQ(tab[3], nullptr) << "the line after the corrupted one was read";
    EXPECT_STREQ(tab[4], "builtin");
    EXPECT_EQ(tab[255], nullptr);
    remove(path.c_str());

    // A missing file is no error.
    err =
        capture_stderr([&] { rtnl_tab_initialize("/nonexistent/zn/rt_protos", tab.data(), 256); });
    EXPECT_EQ(err, "");
}

TEST(NameFiles, HashedTablePushesAtHeadAndIgnoresNegativeNumbers) {
    std::string path = testing::TempDir() + "zn_names_hashed";
    FILE *fp = fopen(path.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    // The reader gives 0x80000000 as a negative int, and the hashed loader drops negative ids. 510
    // shares slot 254 with the two 254 entries, and 0x7fffffff lands in slot 255.
    fputs("254 first\n0x80000000 negative\n510 other\n254 second\n0x7fffffff big\n", fp);
    fclose(fp);

    // Value-initialised, so every bucket starts as an empty chain.
    std::array<name_hash_entry *, 256> hash{};
    std::string err = capture_stderr([&] { rtnl_hash_initialize(path.c_str(), hash.data(), 256); });
    EXPECT_EQ(err, "");
    std::vector<std::pair<uint32_t, std::string>> chain;
    for (name_hash_entry *e = hash[254]; e; e = e->next)
        chain.emplace_back(e->id, e->name);
    // Each entry is pushed at the head of its chain, so the chain runs in reverse file order:
    // second, other, first.
    const std::vector<std::pair<uint32_t, std::string>> want = {
        {254, "second"}, {510, "other"}, {254, "first"}};
    EXPECT_EQ(chain, want);
    ASSERT_NE(hash[255], nullptr);
    EXPECT_EQ(hash[255]->id, 0x7fffffffu);
    EXPECT_EQ(hash[255]->next, nullptr);
    EXPECT_EQ(hash[0], nullptr) << "0x80000000 must be ignored";
    remove(path.c_str());
}

// ---- fixed tables

TEST(NameTables, RouteTypes) {
    const std::pair<int, const char *> names[] = {
        {0, "none"},      {1, "unicast"},   {2, "local"},       {3, "broadcast"}, {4, "anycast"},
        {5, "multicast"}, {6, "blackhole"}, {7, "unreachable"}, {8, "prohibit"},  {9, "throw"},
        {10, "nat"},      {11, "xresolve"}, {12, "12"},         {-1, "-1"},       {255, "255"},
    };
    // Ids without a name, including -1, 12 and 255, come back as decimal text.
    for (auto [id, name] : names) {
        char buf[64];
        EXPECT_STREQ(rtnl_rtntype_n2a(id, buf, sizeof(buf)), name) << id;
    }

    // Each type accepts its own set of short forms rather than any prefix: "b", "brd" and even ""
    // give broadcast, while "loc", "na" and "thr" fail. Numbers may be decimal, hex or octal
    // ("010" is 8) and must be at most 255. Matching is case-sensitive, and "none" is accepted
    // only as printed output, never as input.
    const std::pair<const char *, int64_t> words[] = {
        {"local", 2}, {"loc", -1},  {"l", -1},   {"nat", 10},  {"na", -1},       {"broadcast", 3},
        {"b", 3},     {"brd", 3},   {"", 3},     {"any", 4},   {"multicast", 5}, {"m", 5},
        {"p", 8},     {"u", 7},     {"unr", 7},  {"uni", 1},   {"unicast", 1},   {"bl", 6},
        {"x", 11},    {"throw", 9}, {"thr", -1}, {"none", -1}, {"255", 255},     {"256", -1},
        {"0x0b", 11}, {"010", 8},   {"-1", -1},  {"5x", -1},   {"Local", -1},
    };
    for (auto [word, id] : words)
        EXPECT_EQ(a2n(rtnl_rtntype_a2n, word), id) << "\"" << word << "\"";
}

// Unnamed types are shown in brackets. 0xffffffff is printed as signed, so it appears as "[-1]".
TEST(NameTables, HardwareTypes) {
    const std::pair<uint32_t, const char *> rows[] = {
        {0, "generic"},
        {1, "ether"},
        {32, "infiniband"},
        {280, "can"},
        {772, "loopback"},
        {777, "ip/ddp"},
        {787, "fcfb0"},
        {792, "fcfb5"},
        {799, "fcfb12"},
        {801, "ieee802.11"},
        {805, "ieee802.15.4/monitor"},
        {825, "6lowpan"},
        {65534, "none"},
        {65535, "void"},
        {999, "[999]"},
        {786, "fcpl"},
        {0xffffffff, "[-1]"},
    };
    for (auto [type, name] : rows) {
        char buf[64];
        EXPECT_STREQ(ll_type_n2a(type, buf, sizeof(buf)), name) << type;
    }
}

// Every row, as the kernel numbers them; each name is the first row with its number.
TEST(NameTables, EveryHardwareTypeRow) {
    std::vector<std::pair<uint32_t, std::string>> rows = {
        {0, "generic"},
        {1, "ether"},
        {2, "eether"},
        {3, "ax25"},
        {4, "pronet"},
        {5, "chaos"},
        {6, "ieee802"},
        {7, "arcnet"},
        {8, "atalk"},
        {15, "dlci"},
        {19, "atm"},
        {23, "metricom"},
        {24, "ieee1394"},
        {32, "infiniband"},
        {256, "slip"},
        {257, "cslip"},
        {258, "slip6"},
        {259, "cslip6"},
        {260, "rsrvd"},
        {264, "adapt"},
        {270, "rose"},
        {271, "x25"},
        {272, "hwx25"},
        {280, "can"},
        {512, "ppp"},
        {513, "hdlc"},
        {516, "lapb"},
        {517, "ddcmp"},
        {518, "rawhdlc"},
        {768, "ipip"},
        {769, "tunnel6"},
        {770, "frad"},
        {771, "skip"},
        {772, "loopback"},
        {773, "ltalk"},
        {774, "fddi"},
        {775, "bif"},
        {776, "sit"},
        {777, "ip/ddp"},
        {778, "gre"},
        {779, "pimreg"},
        {780, "hippi"},
        {781, "ash"},
        {782, "econet"},
        {783, "irda"},
        {784, "fcpp"},
        {785, "fcal"},
        {786, "fcpl"},
        {800, "tr"},
        {801, "ieee802.11"},
        {802, "ieee802.11/prism"},
        {803, "ieee802.11/radiotap"},
        {804, "ieee802.15.4"},
        {805, "ieee802.15.4/monitor"},
        {820, "phonet"},
        {821, "phonet_pipe"},
        {822, "caif"},
        {823, "gre6"},
        {824, "netlink"},
        {825, "6lowpan"},
        {65534, "none"},
        {65535, "void"},
    };
    // The thirteen fcfb rows cover 787 to 799; with the 62 listed rows that makes 75.
    for (uint32_t n = 0; n <= 12; n++)
        rows.emplace_back(787 + n, "fcfb" + std::to_string(n));
    ASSERT_EQ(rows.size(), 75u);
    for (const auto &[type, name] : rows) {
        char buf[64] = "";
        EXPECT_EQ(ll_type_n2a(type, buf, sizeof(buf)), name) << type;
        // A named type is returned straight from the table, so buf must stay untouched.
        EXPECT_STREQ(buf, "") << "a named type was formatted into the buffer: " << type;
    }
    // Numbers between the rows have no name.
    for (uint32_t type : {9u, 255u, 261u, 281u, 514u, 519u, 806u, 819u, 826u, 65533u, 65536u}) {
        char buf[64];
        EXPECT_EQ(std::string(ll_type_n2a(type, buf, sizeof(buf))),
                  "[" + std::to_string(type) + "]");
    }
}

TEST(NameTables, EveryLinkLayerProtocolRow) {
    // The protocol table works in network byte order, hence the htons on every id below. 0x0800
    // appears twice, and output always uses its first row, "ip".
    const std::pair<uint16_t, const char *> rows[] = {
        {0x0060, "loop"},      {0x0200, "pup"},      {0x0201, "pupat"},     {0x0800, "ip"},
        {0x0805, "x25"},       {0x0806, "arp"},      {0x08ff, "bpq"},       {0x0a00, "ieeepup"},
        {0x0a01, "ieeepupat"}, {0x6000, "dec"},      {0x6001, "dna_dl"},    {0x6002, "dna_rc"},
        {0x6003, "dna_rt"},    {0x6004, "lat"},      {0x6005, "diag"},      {0x6006, "cust"},
        {0x6007, "sca"},       {0x8035, "rarp"},     {0x809b, "atalk"},     {0x80f3, "aarp"},
        {0x8137, "ipx"},       {0x86dd, "ipv6"},     {0x8863, "ppp_disc"},  {0x8864, "ppp_ses"},
        {0x884c, "atmmpoa"},   {0x8884, "atmfate"},  {0x0001, "802_3"},     {0x0002, "ax25"},
        {0x0003, "all"},       {0x0004, "802_2"},    {0x0005, "snap"},      {0x0006, "ddcmp"},
        {0x0007, "wan_ppp"},   {0x0008, "ppp_mp"},   {0x0009, "localtalk"}, {0x000c, "can"},
        {0x0010, "ppptalk"},   {0x0011, "tr_802_2"}, {0x0015, "mobitex"},   {0x0016, "control"},
        {0x0017, "irda"},      {0x0018, "econet"},   {0x88ca, "tipc"},      {0x88a2, "aoe"},
        {0x8100, "802.1Q"},    {0x88a8, "802.1ad"},  {0x88cc, "LLDP"},      {0x0800, "ipv4"},
    };
    for (auto [proto, name] : rows) {
        char buf[64];
        // The second row for 0x0800 is only a word to parse.
        if (strcmp(name, "ipv4") != 0) {
            EXPECT_STREQ(ll_proto_n2a(htons(proto), buf, sizeof(buf)), name) << proto;
        }
        uint16_t id = 0;
        EXPECT_EQ(ll_proto_a2n(&id, name), 0) << name;
        EXPECT_EQ(id, htons(proto)) << name;
    }
}

// Unnamed protocols are shown as bracketed decimal after the byte-order swap: 0x1234 prints as
// "[4660]".
TEST(NameTables, LinkLayerProtocols) {
    const std::pair<uint16_t, const char *> rows[] = {
        {0x8100, "802.1Q"}, {0x0800, "ip"},     {0x86dd, "ipv6"},
        {0x0003, "all"},    {0x88cc, "LLDP"},   {0x88a8, "802.1ad"},
        {0x0060, "loop"},   {0x1234, "[4660]"}, {0xffff, "[65535]"},
    };
    for (auto [proto, name] : rows) {
        char buf[64];
        EXPECT_STREQ(ll_proto_n2a(htons(proto), buf, sizeof(buf)), name) << proto;
    }

    // Names match without regard to case ("IPV6", "lldp", "802.1q") but must match in full: "ipv"
    // and "arp " fail. Numbers must fit in 16 bits, so 65536 fails.
    const std::pair<const char *, int> words[] = {
        {"ip", 0x0800},    {"ipv4", 0x0800},   {"IPv6", 0x86dd},   {"IPV6", 0x86dd},
        {"lldp", 0x88cc},  {"802.1q", 0x8100}, {"0x1234", 0x1234}, {"4660", 0x1234},
        {"65535", 0xffff}, {"65536", -1},      {"ipv", -1},        {"", -1},
        {"arp ", -1},
    };
    for (auto [word, proto] : words) {
        // The marker is only compared against on success; the failure branch checks just the
        // return value.
        uint16_t id = 0xbeef;
        int ret = ll_proto_a2n(&id, word);
        if (proto < 0) {
            EXPECT_EQ(ret, -1) << "\"" << word << "\"";
        } else {
            EXPECT_EQ(ret, 0) << "\"" << word << "\"";
            EXPECT_EQ(id, htons((uint16_t)proto)) << "\"" << word << "\"";
        }
    }
}

// ---- loadable tables with no name files

TEST(NameTables, BuiltInNamesAndNumericFallbacks) {
    // No files are given, so every answer comes from the built-in names or the numeric fallback.
    run_with_name_files({}, [] {
        // The fallbacks differ by table. Protocol and table ids print unsigned, so 0xffffffff is
        // 4294967295, while the scope fallback prints it as -1. dsfield prints 0 as "0", names 4
        // "0x04" and 0x10 "0x10", and gives 300 in decimal.
        const n2a_case names[] = {
            {rtnl_rtprot_n2a, 0, "unspec"},
            {rtnl_rtprot_n2a, 2, "kernel"},
            {rtnl_rtprot_n2a, 16, "dhcp"},
            {rtnl_rtprot_n2a, 42, "babel"},
            {rtnl_rtprot_n2a, 99, "99"},
            {rtnl_rtprot_n2a, 300, "300"},
            {rtnl_rtprot_n2a, 0xffffffff, "4294967295"},
            {rtnl_rtscope_n2a, 0, "global"},
            {rtnl_rtscope_n2a, 200, "site"},
            {rtnl_rtscope_n2a, 253, "link"},
            {rtnl_rtscope_n2a, 254, "host"},
            {rtnl_rtscope_n2a, 255, "nowhere"},
            {rtnl_rtscope_n2a, 100, "100"},
            {rtnl_rtscope_n2a, 0xffffffff, "-1"},
            {rtnl_rtrealm_n2a, 0, "unknown"},
            {rtnl_rtrealm_n2a, 7, "7"},
            {rtnl_rtrealm_n2a, 70000, "70000"},
            {rtnl_dsfield_n2a, 0, "0"},
            {rtnl_dsfield_n2a, 0x10, "0x10"},
            {rtnl_dsfield_n2a, 4, "0x04"},
            {rtnl_dsfield_n2a, 300, "300"},
            {rtnl_rttable_n2a, 253, "default"},
            {rtnl_rttable_n2a, 254, "main"},
            {rtnl_rttable_n2a, 255, "local"},
            {rtnl_rttable_n2a, 0, "0"},
            {rtnl_rttable_n2a, 510, "510"},
            {rtnl_rttable_n2a, 0xffffffff, "4294967295"},
        };
        for (const n2a_case &c : names)
            EXPECT_EQ(n2a(c.fn, c.id), c.name) << c.id;

        char buf[64];
        EXPECT_STREQ(rtnl_group_n2a(0, buf, sizeof(buf)), "default");
        EXPECT_STREQ(rtnl_group_n2a(5, buf, sizeof(buf)), "5");
        EXPECT_STREQ(rtnl_group_n2a(-1, buf, sizeof(buf)), "-1");

        // Protocol, scope and realm ids must be at most 255, while table ids take the full 32-bit
        // range and reject anything negative. dsfield words are read as hex even without 0x, so
        // "10" is 16 and "100" (256) fails.
        const a2n_case words[] = {
            {rtnl_rtprot_a2n, "kernel", 2},
            {rtnl_rtprot_a2n, "babel", 42},
            {rtnl_rtprot_a2n, "42", 42},
            {rtnl_rtprot_a2n, "0x10", 16},
            {rtnl_rtprot_a2n, "010", 8},
            {rtnl_rtprot_a2n, "255", 255},
            {rtnl_rtprot_a2n, "256", -1},
            {rtnl_rtprot_a2n, "-1", -1},
            {rtnl_rtprot_a2n, "", -1},
            {rtnl_rtprot_a2n, "Kernel", -1},
            {rtnl_rtprot_a2n, "kern", -1},
            {rtnl_rtprot_a2n, "12x", -1},
            {rtnl_rtscope_a2n, "global", 0},
            {rtnl_rtscope_a2n, "host", 254},
            {rtnl_rtscope_a2n, "nowhere", 255},
            {rtnl_rtscope_a2n, "0xc8", 200},
            {rtnl_rtscope_a2n, "256", -1},
            {rtnl_rtrealm_a2n, "unknown", 0},
            {rtnl_rtrealm_a2n, "17", 17},
            {rtnl_rtrealm_a2n, "256", -1},
            {rtnl_dsfield_a2n, "0", 0},
            {rtnl_dsfield_a2n, "10", 16},
            {rtnl_dsfield_a2n, "0x1f", 31},
            {rtnl_dsfield_a2n, "ff", 255},
            {rtnl_dsfield_a2n, "100", -1},
            {rtnl_dsfield_a2n, "0x100", -1},
            {rtnl_dsfield_a2n, "g", -1},
            {rtnl_dsfield_a2n, "", -1},
            {rtnl_rttable_a2n, "main", 254},
            {rtnl_rttable_a2n, "local", 255},
            {rtnl_rttable_a2n, "default", 253},
            {rtnl_rttable_a2n, "4294967295", 4294967295},
            {rtnl_rttable_a2n, "0xffffffff", 4294967295},
            {rtnl_rttable_a2n, "4294967296", -1},
            {rtnl_rttable_a2n, "-1", -1},
            {rtnl_rttable_a2n, "-18446744073709551615", -1},
            {rtnl_rttable_a2n, "100", 100},
            {rtnl_rttable_a2n, "", -1},
            {rtnl_rttable_a2n, "mai", -1},
        };
        for (const a2n_case &c : words)
            EXPECT_EQ(a2n(c.fn, c.arg), c.id) << "\"" << c.arg << "\"";

        // Groups are bounded by a signed int: 2147483647 parses, 2147483648 and larger fail.
        const std::pair<const char *, int64_t> groups[] = {
            {"default", 0},
            {"0", 0},
            {"12", 12},
            {"0x10", 16},
            {"2147483647", 2147483647},
            {"2147483648", -1},
            {"-1", -1},
            {"4294967297", -1},
            {"", -1},
            {"x", -1},
        };
        for (auto [word, want] : groups) {
            // The marker -77 must survive every failed parse untouched.
            int id = -77;
            int ret = rtnl_group_a2n(&id, word);
            if (want < 0) {
                EXPECT_EQ(ret, -1) << "\"" << word << "\"";
                EXPECT_EQ(id, -77) << "\"" << word << "\"";
            } else {
                EXPECT_EQ(ret, 0) << "\"" << word << "\"";
                EXPECT_EQ(id, want) << "\"" << word << "\"";
            }
        }
    });
}

TEST(NameTables, RealmPairs) {
    run_with_name_files({{"rt_realms", "5 isp\n"}}, [] {
        // FROM goes into the high 16 bits and TO into the low 16, so "1/2" is 65538. An empty TO
        // stands for 0, but an empty FROM fails. Each half must be at most 255, as "256/1" shows.
        // Text without a slash is read as TO alone, or as a raw 32-bit number when above 255, as
        // 70000 shows.
        const std::pair<const char *, int64_t> rows[] = {
            {"1/2", (1 << 16) | 2},
            {"2", 2},
            {"unknown/", 0},
            {"isp/unknown", 5 << 16},
            {"/isp", -1}, // an empty FROM is no realm
            {"isp", 5},
            {"0x10/0x20", (16 << 16) | 32},
            {"70000", 70000}, // not a realm: taken as a raw number
            {"4294967295", 4294967295},
            {"foo/bar", -1},
            {"1/bar", -1},
            {"256/1", -1},
        };
        for (auto [text, want] : rows) {
            std::string arg = text;
            uint32_t realms = 0xdeadbeef;
            // A writable buffer is passed because the function takes char*; the next check makes
            // sure the text is unchanged afterwards.
            int ret = get_rt_realms_or_raw(&realms, arg.data());
            EXPECT_EQ(arg, text) << "the text was not restored";
            if (want < 0) {
                EXPECT_EQ(ret, -1) << text;
            } else {
                EXPECT_EQ(ret, 0) << text;
                EXPECT_EQ(realms, (uint32_t)want) << text;
            }
        }
    });
}

// ---- loadable tables with name files in a private /etc/corvane

TEST(NameTables, FilesOverrideAndExtendBuiltIns) {
    run_with_name_files(
        {
            {"rt_protos", "# routing daemons\n"
                          "\n"
                          "4 mystatic # overrides static\n"
                          "0x63 ninetynine\n"
                          "256 toolarge\n"
                          "0x100000007 wrapseven\n"},
            {"rt_protos.d/a.conf", "100 hundred\n"},
            {"rt_protos.d/.conf", "101 hidden\n"},
            {"rt_protos.d/.x.conf", "102 hiddenx\n"},
            {"rt_protos.d/b.txt", "103 notconf\n"},
            {"rt_protos.d/conf", "104 bare\n"},
            {"rt_scopes", "1 one\nfoo 5\n2 two\n"},
            {"rt_realms", "0x0a ten\n"},
            {"rt_dsfield", "0x10 af\n0xb8 ef\n"},
            {"rt_tables", "254 mymain\n100 hundred\n0x80000000 negative\n4294967550 wraps\n"},
            {"rt_tables.d/x.conf", "1000 big\n100 newhundred\n"},
            {"rt_tables.d/y.txt", "1001 notconf\n"},
            {"group", "5 five\n"},
        },
        [] {
            std::string err;
            char buf[64];
            // The scope file is first read on this lookup, so the corruption message appears here.
            err = capture_stderr([&] { EXPECT_STREQ(rtnl_rtscope_n2a(1, buf, 64), "one"); });
            EXPECT_EQ(err, "Database /etc/corvane/rt_scopes is corrupted at foo 5\n\n");

            // Order matters: the lookup of 99 must come before that of 4, or 4 would still show
            // "static".
            const n2a_case names[] = {
                // 99 has no built-in name, so it loads the files; 4 would not have.
                {rtnl_rtprot_n2a, 99, "ninetynine"},
                {rtnl_rtprot_n2a, 4, "mystatic"},
                {rtnl_rtprot_n2a, 100, "hundred"},
                {rtnl_rtprot_n2a, 101, "101"},
                {rtnl_rtprot_n2a, 102, "102"},
                {rtnl_rtprot_n2a, 103, "103"},
                {rtnl_rtprot_n2a, 104, "104"},
                {rtnl_rtprot_n2a, 2, "kernel"},
                {rtnl_rtprot_n2a, 7, "7"},
                {rtnl_rtscope_n2a, 2, "2"},
                {rtnl_rtscope_n2a, 254, "host"},
                {rtnl_rtrealm_n2a, 10, "ten"},
                {rtnl_dsfield_n2a, 0x10, "af"},
                {rtnl_dsfield_n2a, 0xb8, "ef"},
                {rtnl_dsfield_n2a, 0x20, "0x20"},
                {rtnl_rttable_n2a, 254, "mymain"},
                {rtnl_rttable_n2a, 255, "local"},
                {rtnl_rttable_n2a, 100, "newhundred"},
                {rtnl_rttable_n2a, 1000, "big"},
                {rtnl_rttable_n2a, 1001, "1001"},
                {rtnl_rttable_n2a, 0x80000000, "2147483648"},
            };
            for (const n2a_case &c : names)
                EXPECT_EQ(n2a(c.fn, c.id), c.name) << c.id;
            // The group file names only 5, so group 0 keeps its built-in name.
            EXPECT_STREQ(rtnl_group_n2a(5, buf, sizeof(buf)), "five");
            EXPECT_STREQ(rtnl_group_n2a(0, buf, sizeof(buf)), "default");

            // Once the file has renamed protocol 4, "static" no longer parses, but "main" still
            // parses even though the table file renamed 254. Both "hundred" and "newhundred" give
            // 100, while output shows "newhundred" from the .d file.
            const a2n_case words[] = {
                {rtnl_rtprot_a2n, "mystatic", 4},      {rtnl_rtprot_a2n, "static", -1},
                {rtnl_rtprot_a2n, "hundred", 100},     {rtnl_rtprot_a2n, "hidden", -1},
                {rtnl_rtprot_a2n, "toolarge", -1},     {rtnl_rtscope_a2n, "one", 1},
                {rtnl_rtscope_a2n, "two", -1},         {rtnl_rtrealm_a2n, "ten", 10},
                {rtnl_dsfield_a2n, "af", 0x10},        {rtnl_dsfield_a2n, "ef", 0xb8},
                {rtnl_rttable_a2n, "main", 254},       {rtnl_rttable_a2n, "mymain", 254},
                {rtnl_rttable_a2n, "big", 1000},       {rtnl_rttable_a2n, "hundred", 100},
                {rtnl_rttable_a2n, "newhundred", 100}, {rtnl_rttable_a2n, "negative", -1},
                {rtnl_rttable_a2n, "notconf", -1},     {rtnl_rttable_a2n, "wraps", -1},
                {rtnl_rtprot_a2n, "wrapseven", -1},
            };
            for (const a2n_case &c : words)
                EXPECT_EQ(a2n(c.fn, c.arg), c.id) << "\"" << c.arg << "\"";
            int g = -1;
            EXPECT_EQ(rtnl_group_a2n(&g, "five"), 0);
            EXPECT_EQ(g, 5);
        });
}

TEST(NameTables, ProtocolFilesAreReadLazilyAndOnce) {
    run_with_name_files({{"rt_protos", "42 other\n"}}, [] {
        // Numbers above 255 and names already built in need no file.
        EXPECT_EQ(n2a(rtnl_rtprot_n2a, 300), "300");
        // The 42 lookup returns the built-in name because the files have not been read yet; after
        // the 99 lookup loads them, the file's "other" takes over slot 42.
        EXPECT_EQ(n2a(rtnl_rtprot_n2a, 42), "babel");
        // An unnamed number reads the files.
        EXPECT_EQ(n2a(rtnl_rtprot_n2a, 99), "99");
        EXPECT_EQ(n2a(rtnl_rtprot_n2a, 42), "other");

        // Files are never read twice, even when they change or the first read found nothing.
        FILE *fp = fopen("/etc/corvane/rt_protos", "a");
        ASSERT_NE(fp, nullptr);
        fputs("99 ninetynine\n", fp);
        fclose(fp);
        // The appended line is never seen, because the file was already read once.
        EXPECT_EQ(n2a(rtnl_rtprot_n2a, 99), "99");
        EXPECT_EQ(a2n(rtnl_rtprot_a2n, "ninetynine"), -1);

        // A file that was missing at the first read is not looked for again either.
        EXPECT_EQ(n2a(rtnl_rtrealm_n2a, 7), "7");
        fp = fopen("/etc/corvane/rt_realms", "w");
        ASSERT_NE(fp, nullptr);
        fputs("7 seven\n", fp);
        fclose(fp);
        EXPECT_EQ(n2a(rtnl_rtrealm_n2a, 7), "7");
        EXPECT_EQ(a2n(rtnl_rtrealm_a2n, "seven"), -1);
    });
}

TEST(NameTables, LastMatchCacheKeepsEarlierName) {
    run_with_name_files({{"rt_protos", "7 kernel\n"}}, [] {
        // Slot 2 comes first, so the built-in name wins over the file's duplicate.
        EXPECT_EQ(a2n(rtnl_rtprot_a2n, "kernel"), 2);
        // The words alternate so that a remembered last match for "42" or "babel" cannot make
        // "kernel" resolve to anything other than 2.
        EXPECT_EQ(a2n(rtnl_rtprot_a2n, "42"), 42);
        EXPECT_EQ(a2n(rtnl_rtprot_a2n, "kernel"), 2);
        EXPECT_EQ(a2n(rtnl_rtprot_a2n, "babel"), 42);
        EXPECT_EQ(a2n(rtnl_rtprot_a2n, "kernel"), 2);
        // The file's name is still stored in slot 7, so output shows it even though parsing
        // "kernel" never returns 7.
        EXPECT_EQ(n2a(rtnl_rtprot_n2a, 7), "kernel");
    });
}
