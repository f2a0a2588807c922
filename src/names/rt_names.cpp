// Name tables: built-in names, extended or overridden by the files under CONFDIR.
#include "names/rt_names.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>
#include <memory>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "front/front.h"
#include "front/utils.h"

namespace {

// Names read from files live until the process ends; a deque never moves its strings.
std::deque<std::string> &name_pool() {
    static std::deque<std::string> pool;
    return pool;
}

// Every file-loaded table slot and hash entry points into this pool. A name loaded twice is stored
// twice rather than shared.
const char *keep_name(const char *name) {
    return name_pool().emplace_back(name).c_str();
}

// Owns the hash entries that rtnl_hash_initialize creates. Their addresses are linked into bucket
// chains, and deque growth at the end leaves existing elements in place.
std::deque<name_hash_entry> &entry_pool() {
    static std::deque<name_hash_entry> pool;
    return pool;
}

struct file_closer {
    void operator()(FILE *fp) const { fclose(fp); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

struct dir_closer {
    void operator()(DIR *d) const { closedir(d); }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

// Whole text an unsigned number in the given base (0: automatic). No sign is taken, so a
// negative text can never wrap round into a large value.
bool parse_unsigned_word(const char *arg, int base, unsigned long *out) {
    // A null or empty text is rejected. Whitespace is skipped only to find a sign, because strtoul
    // itself accepts "-1" and returns the negated value, ULONG_MAX. Trailing characters and
    // overflow also fail.
    if (!arg || !*arg)
        return false;
    const char *p = arg;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        p++;
    if (*p == '-' || *p == '+')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long v = strtoul(arg, &end, base);
    if (end == arg || *end != '\0' || errno == ERANGE)
        return false;
    *out = v;
    return true;
}

// The last-match cache of one name-to-number operation.
struct last_match {
    // name points at the stored table string, so it stays valid for as long as the table does.
    const char *name = nullptr;
    uint32_t id = 0;
};

// An indexed table: 256 name slots, its loader, loaded flag and last-match cache.
struct indexed_table {
    // The slot index is the number itself, and a null slot has no name. loaded is set by load
    // before it reads any file.
    std::array<const char *, 256> tab;
    bool loaded;
    last_match cache;
    void (*load)();
};

// The two fallbacks differ only in signedness: 4294967295 prints as "4294967295" through
// fallback_u and as "-1" through fallback_d.
const char *fallback_u(char *buf, int len, uint32_t id) {
    snprintf(buf, len, "%u", id);
    return buf;
}

const char *fallback_d(char *buf, int len, int id) {
    snprintf(buf, len, "%d", id);
    return buf;
}

// Reads every "*.conf" file of a configuration directory, in listing order.
void read_conf_dir(const char *dirpath, void (*read_one)(const char *path, void *arg), void *arg) {
    dir_ptr dir(opendir(dirpath));
    if (!dir)
        return;
    // readdir's order is unspecified, so when two files name the same number, which one wins is
    // not fixed.
    while (dirent *de = readdir(dir.get())) {
        std::string_view name(de->d_name);
        if (name.empty() || name[0] == '.')
            continue;
        // The size test requires at least one character before ".conf"; for example, "a.conf" with
        // 6 characters passes.
        if (name.size() < 6 || !name.ends_with(".conf"))
            continue;
        char path[4096];
        int n = snprintf(path, sizeof(path), "%s/%s", dirpath, de->d_name);
        if (n < 0 || (size_t)n >= sizeof(path))
            continue; // never read a file under a cut-off name
        read_one(path, arg);
    }
}

void rtnl_rtprot_initialize();
void rtnl_rtscope_initialize();
void rtnl_rtrealm_initialize();
void rtnl_rtdsfield_initialize();

// ---- routing protocols

indexed_table rtprot = {
    .tab =
        [] {
            std::array<const char *, 256> t{};
            t[RTPROT_UNSPEC] = "unspec";
            t[RTPROT_REDIRECT] = "redirect";
            t[RTPROT_KERNEL] = "kernel";
            t[RTPROT_BOOT] = "boot";
            t[RTPROT_STATIC] = "static";
            t[RTPROT_GATED] = "gated";
            t[RTPROT_RA] = "ra";
            t[RTPROT_MRT] = "mrt";
            t[RTPROT_ZEBRA] = "zebra";
            t[RTPROT_BIRD] = "bird";
            t[RTPROT_DNROUTED] = "dnrouted";
            t[RTPROT_XORP] = "xorp";
            t[RTPROT_NTK] = "ntk";
            t[RTPROT_DHCP] = "dhcp";
            t[42] = "babel";
            return t;
        }(),
    .loaded = false,
    .cache = {},
    .load = rtnl_rtprot_initialize,
};

void rtnl_rtprot_initialize() {
    rtprot.loaded = true;
    std::string file = std::string(CONFDIR) + "/rt_protos";
    rtnl_tab_initialize(file.c_str(), rtprot.tab.data(), 256);
    read_conf_dir(
        (file + ".d").c_str(),
        [](const char *path, void *) { rtnl_tab_initialize(path, rtprot.tab.data(), 256); },
        nullptr);
}

// ---- scopes, realms, DS fields: one file each

indexed_table rtscope = {
    .tab =
        [] {
            std::array<const char *, 256> t{};
            t[RT_SCOPE_UNIVERSE] = "global";
            t[RT_SCOPE_SITE] = "site";
            t[RT_SCOPE_LINK] = "link";
            t[RT_SCOPE_HOST] = "host";
            t[RT_SCOPE_NOWHERE] = "nowhere";
            return t;
        }(),
    .loaded = false,
    .cache = {},
    .load = rtnl_rtscope_initialize,
};

indexed_table rtrealm = {
    .tab =
        [] {
            std::array<const char *, 256> t{};
            t[0] = "unknown";
            return t;
        }(),
    .loaded = false,
    .cache = {},
    .load = rtnl_rtrealm_initialize,
};

indexed_table dsfield = {
    .tab =
        [] {
            std::array<const char *, 256> t{};
            t[0] = "0";
            return t;
        }(),
    .loaded = false,
    .cache = {},
    .load = rtnl_rtdsfield_initialize,
};

// Scopes, realms and DS fields have a single file each and no .d directory.
void load_single(indexed_table &t, const char *base) {
    t.loaded = true;
    std::string file = std::string(CONFDIR) + "/" + base;
    rtnl_tab_initialize(file.c_str(), t.tab.data(), 256);
}

void rtnl_rtscope_initialize() {
    load_single(rtscope, "rt_scopes");
}
void rtnl_rtrealm_initialize() {
    load_single(rtrealm, "rt_realms");
}
void rtnl_rtdsfield_initialize() {
    load_single(dsfield, "rt_dsfield");
}

void ensure_loaded(indexed_table &t) {
    if (!t.loaded)
        t.load();
}

const char *indexed_lookup(indexed_table &t, uint32_t id) {
    // Numbers from 256 up have no slot. A built-in name is returned without reading the files; the
    // files are loaded only for an empty slot.
    if (id >= 256)
        return nullptr;
    if (!t.tab[id] && !t.loaded)
        ensure_loaded(t);
    return t.tab[id];
}

// Cache, then the table, then nothing: the caller applies its numeric fallback.
bool indexed_find(indexed_table &t, const char *arg, uint32_t *id) {
    // On a cache miss the table is loaded and searched from number 0 upward. A name listed under
    // two numbers therefore resolves to the smaller one, and that match becomes the new cache.
    if (t.cache.name && strcmp(t.cache.name, arg) == 0) {
        *id = t.cache.id;
        return true;
    }
    ensure_loaded(t);
    for (uint32_t i = 0; i < 256; i++) {
        if (t.tab[i] && strcmp(t.tab[i], arg) == 0) {
            t.cache.name = t.tab[i];
            t.cache.id = i;
            *id = i;
            return true;
        }
    }
    return false;
}

int indexed_a2n(indexed_table &t, uint32_t *id, const char *arg) {
    if (indexed_find(t, arg, id))
        return 0;
    unsigned long v;
    // Names come first, then a number in any base up to 255: "0x10" gives 16, while "256" or "-1"
    // gives -1.
    if (!parse_unsigned_word(arg, 0, &v) || v > 255)
        return -1;
    *id = (uint32_t)v;
    return 0;
}

// ---- hashed tables: routing tables and device groups

struct hashed_table {
    // An entry is in bucket id & 0xff and is chained through next. The loader is not stored here;
    // it is passed to hashed_find instead.
    std::array<name_hash_entry *, 256> hash;
    bool loaded;
    last_match cache;
};

name_hash_entry rttable_default = {nullptr, "default", RT_TABLE_DEFAULT};
name_hash_entry rttable_main = {nullptr, "main", RT_TABLE_MAIN};
name_hash_entry rttable_local = {nullptr, "local", RT_TABLE_LOCAL};

hashed_table rttable = {
    .hash =
        [] {
            std::array<name_hash_entry *, 256> h{};
            h[RT_TABLE_DEFAULT] = &rttable_default;
            h[RT_TABLE_MAIN] = &rttable_main;
            h[RT_TABLE_LOCAL] = &rttable_local;
            return h;
        }(),
    .loaded = false,
    .cache = {},
};

name_hash_entry group_default = {nullptr, "default", 0};

hashed_table group = {
    .hash =
        [] {
            std::array<name_hash_entry *, 256> h{};
            h[0] = &group_default;
            return h;
        }(),
    .loaded = false,
    .cache = {},
};

void rtnl_rttable_initialize() {
    rttable.loaded = true;
    // The built-in entries carry the number of their bucket.
    for (uint32_t i = 0; i < 256; i++)
        if (rttable.hash[i])
            rttable.hash[i]->id = i;
    std::string file = std::string(CONFDIR) + "/rt_tables";
    // File entries are pushed onto the front of their bucket, so rtnl_rttable_n2a finds them
    // before a built-in entry with the same number.
    rtnl_hash_initialize(file.c_str(), rttable.hash.data(), 256);
    read_conf_dir(
        (file + ".d").c_str(),
        [](const char *path, void *) { rtnl_hash_initialize(path, rttable.hash.data(), 256); },
        nullptr);
}

void rtnl_group_initialize() {
    group.loaded = true;
    std::string file = std::string(CONFDIR) + "/group";
    rtnl_hash_initialize(file.c_str(), group.hash.data(), 256);
}

bool hashed_find(hashed_table &t, void (*load)(), const char *arg, uint32_t *id) {
    if (t.cache.name && strcmp(t.cache.name, arg) == 0) {
        *id = t.cache.id;
        return true;
    }
    if (!t.loaded)
        load();
    // Buckets are scanned from 0 to 255, each chain from its newest entry.
    for (name_hash_entry *head : t.hash) {
        for (name_hash_entry *e = head; e; e = e->next) {
            if (strcmp(e->name, arg) == 0) {
                t.cache.name = e->name;
                t.cache.id = e->id;
                *id = e->id;
                return true;
            }
        }
    }
    return false;
}

// ---- fixed tables

constexpr std::array<const char *, RTN_XRESOLVE + 1> rtntype_names = {
    "none",      "unicast",     "local",    "broadcast", "anycast", "multicast",
    "blackhole", "unreachable", "prohibit", "throw",     "nat",     "xresolve",
};

struct type_row {
    uint32_t type;
    const char *name;
};

// ll_type_n2a takes the first row whose type matches.
constexpr type_row arphrd_names[] = {
    {ARPHRD_NETROM, "generic"},
    {ARPHRD_ETHER, "ether"},
    {ARPHRD_EETHER, "eether"},
    {ARPHRD_AX25, "ax25"},
    {ARPHRD_PRONET, "pronet"},
    {ARPHRD_CHAOS, "chaos"},
    {ARPHRD_IEEE802, "ieee802"},
    {ARPHRD_ARCNET, "arcnet"},
    {ARPHRD_APPLETLK, "atalk"},
    {ARPHRD_DLCI, "dlci"},
    {ARPHRD_ATM, "atm"},
    {ARPHRD_METRICOM, "metricom"},
    {ARPHRD_IEEE1394, "ieee1394"},
    {ARPHRD_INFINIBAND, "infiniband"},
    {ARPHRD_SLIP, "slip"},
    {ARPHRD_CSLIP, "cslip"},
    {ARPHRD_SLIP6, "slip6"},
    {ARPHRD_CSLIP6, "cslip6"},
    {ARPHRD_RSRVD, "rsrvd"},
    {ARPHRD_ADAPT, "adapt"},
    {ARPHRD_ROSE, "rose"},
    {ARPHRD_X25, "x25"},
    {ARPHRD_HWX25, "hwx25"},
    {ARPHRD_CAN, "can"},
    {ARPHRD_PPP, "ppp"},
    {ARPHRD_HDLC, "hdlc"},
    {ARPHRD_LAPB, "lapb"},
    {ARPHRD_DDCMP, "ddcmp"},
    {ARPHRD_RAWHDLC, "rawhdlc"},
    {ARPHRD_TUNNEL, "ipip"},
    {ARPHRD_TUNNEL6, "tunnel6"},
    {ARPHRD_FRAD, "frad"},
    {ARPHRD_SKIP, "skip"},
    {ARPHRD_LOOPBACK, "loopback"},
    {ARPHRD_LOCALTLK, "ltalk"},
    {ARPHRD_FDDI, "fddi"},
    {ARPHRD_BIF, "bif"},
    {ARPHRD_SIT, "sit"},
    {ARPHRD_IPDDP, "ip/ddp"},
    {ARPHRD_IPGRE, "gre"},
    {ARPHRD_PIMREG, "pimreg"},
    {ARPHRD_HIPPI, "hippi"},
    {ARPHRD_ASH, "ash"},
    {ARPHRD_ECONET, "econet"},
    {ARPHRD_IRDA, "irda"},
    {ARPHRD_FCPP, "fcpp"},
    {ARPHRD_FCAL, "fcal"},
    {ARPHRD_FCPL, "fcpl"},
    {787, "fcfb0"},
    {788, "fcfb1"},
    {789, "fcfb2"},
    {790, "fcfb3"},
    {791, "fcfb4"},
    {792, "fcfb5"},
    {793, "fcfb6"},
    {794, "fcfb7"},
    {795, "fcfb8"},
    {796, "fcfb9"},
    {797, "fcfb10"},
    {798, "fcfb11"},
    {799, "fcfb12"},
    {ARPHRD_IEEE802_TR, "tr"},
    {ARPHRD_IEEE80211, "ieee802.11"},
    {ARPHRD_IEEE80211_PRISM, "ieee802.11/prism"},
    {ARPHRD_IEEE80211_RADIOTAP, "ieee802.11/radiotap"},
    {ARPHRD_IEEE802154, "ieee802.15.4"},
    {ARPHRD_IEEE802154_MONITOR, "ieee802.15.4/monitor"},
    {ARPHRD_PHONET, "phonet"},
    {ARPHRD_PHONET_PIPE, "phonet_pipe"},
    {ARPHRD_CAIF, "caif"},
    {ARPHRD_IP6GRE, "gre6"},
    {ARPHRD_NETLINK, "netlink"},
    {ARPHRD_6LOWPAN, "6lowpan"},
    {ARPHRD_NONE, "none"},
    {ARPHRD_VOID, "void"},
};
// Fails the build whenever a row is added or removed without this count being updated.
static_assert(std::size(arphrd_names) == 75);

struct proto_row {
    uint16_t proto; // host byte order
    const char *name;
};

// 0x0800 appears twice: ll_proto_n2a returns the first name, "ip", and ll_proto_a2n accepts both
// names.
constexpr proto_row llproto_names[] = {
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

} // namespace

// ---- file reading

namespace {

// Name files past this size are read no further: a table has at most a few thousand
// lines, and a runaway file must not keep zn busy.
constexpr long name_file_limit = 16L << 20;

// Opens a name file only when it is a regular file: a FIFO would block the open or the
// first read for ever, and a device such as /dev/zero never ends. Anything else is
// treated as a file that cannot be opened.
file_ptr open_name_file(const char *path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. Anything that is not a
    // regular file is closed again, and so is the descriptor when fdopen fails.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE *fp = fdopen(fd, "r");
    if (!fp)
        close(fd);
    return file_ptr(fp);
}

bool past_name_file_limit(FILE *fp) {
    // The limit is 16 MiB (16777216 bytes). It is checked before each line, so reading stops at
    // the first line that starts past it.
    return ftell(fp) > name_file_limit;
}

} // namespace

// Returns 1 with an id and a name, 0 at end of file, or -1 with the offending line in name. Blank
// lines and lines starting with # are skipped. A line longer than 511 characters is split by
// fgets, and its remainder is read as a line of its own.
int fread_id_name(FILE *fp, int *id, char *name, size_t name_len) {
    char buf[512];
    for (;;) {
        if (!fgets(buf, sizeof(buf), fp))
            return 0;
        char *p = buf;
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p == '\0' || *p == '\n' || *p == '#')
            continue;

        // The name buffer is at least as large as a line, so %s cannot overrun it.
        // Numbers are read wider than 32 bits so that a longer one is not wrapped round
        // onto a small id: it comes back as -1, which every table ignores.
        char word[sizeof(buf)];
        unsigned long hex;
        long dec;
        // Worked example: "  0x1f foo # bar" gives id 31 and name "foo". "17 foo" gives 17, while
        // "5000000000 foo" and "-3 foo" yield ids that the tables skip.
        if (sscanf(p, "0x%lx %511s\n", &hex, word) == 2 ||
            sscanf(p, "0x%lx %511s #", &hex, word) == 2) {
            *id = hex <= UINT32_MAX ? (int)(uint32_t)hex : -1;
        } else if (sscanf(p, "%ld %511s\n", &dec, word) == 2 ||
                   sscanf(p, "%ld %511s #", &dec, word) == 2) {
            *id = dec >= INT32_MIN && dec <= INT32_MAX ? (int)dec : -1;
        } else {
            // The rejected line, with its newline, becomes the text of the caller's "corrupted"
            // message.
            snprintf(name, name_len, "%s", p);
            return -1;
        }
        snprintf(name, name_len, "%s", word);
        return 1;
    }
}

// A malformed line stops this file after the message, and entries read before it stay. Ids outside
// 0..size-1 are skipped, and a later line for the same id replaces the earlier name.
void rtnl_tab_initialize(const char *file, const char **tab, int size) {
    file_ptr fp = open_name_file(file);
    if (!fp)
        return;
    char name[512];
    int id;
    int ret;
    while (!past_name_file_limit(fp.get()) &&
           (ret = fread_id_name(fp.get(), &id, name, sizeof(name))) != 0) {
        if (ret < 0) {
            fprintf(stderr, "Database %s is corrupted at %s\n", file, name);
            return;
        }
        if (id < 0 || id >= size)
            continue;
        tab[id] = keep_name(name);
    }
}

// Any non-negative id is kept: for example 1000 goes into bucket 1000 & 255 = 232. The mask
// assumes size is a power of two.
void rtnl_hash_initialize(const char *file, name_hash_entry **hash, int size) {
    file_ptr fp = open_name_file(file);
    if (!fp)
        return;
    char name[512];
    int id;
    int ret;
    while (!past_name_file_limit(fp.get()) &&
           (ret = fread_id_name(fp.get(), &id, name, sizeof(name))) != 0) {
        if (ret < 0) {
            fprintf(stderr, "Database %s is corrupted at %s\n", file, name);
            return;
        }
        if (id < 0)
            continue;
        // New entries are linked at the head, so a later line for the same id shadows an earlier
        // one in lookups by number.
        name_hash_entry &e = entry_pool().emplace_back();
        e.id = (uint32_t)id;
        e.name = keep_name(name);
        int bucket = (int)(e.id & (uint32_t)(size - 1));
        e.next = hash[bucket];
        hash[bucket] = &e;
    }
}

// ---- routing protocols, scopes, realms, DS fields

const char *rtnl_rtprot_n2a(uint32_t id, char *buf, int len) {
    if (const char *n = indexed_lookup(rtprot, id))
        return n;
    return fallback_u(buf, len, id);
}

int rtnl_rtprot_a2n(uint32_t *id, const char *arg) {
    return indexed_a2n(rtprot, id, arg);
}

const char *rtnl_rtscope_n2a(uint32_t id, char *buf, int len) {
    if (const char *n = indexed_lookup(rtscope, id))
        return n;
    return fallback_d(buf, len, (int)id);
}

int rtnl_rtscope_a2n(uint32_t *id, const char *arg) {
    return indexed_a2n(rtscope, id, arg);
}

const char *rtnl_rtrealm_n2a(uint32_t id, char *buf, int len) {
    if (const char *n = indexed_lookup(rtrealm, id))
        return n;
    return fallback_d(buf, len, (int)id);
}

int rtnl_rtrealm_a2n(uint32_t *id, const char *arg) {
    return indexed_a2n(rtrealm, id, arg);
}

// Numbers from 256 up print in decimal; unnamed values below that print in hex, so 184 prints as
// "0xb8".
const char *rtnl_dsfield_n2a(uint32_t id, char *buf, int len) {
    if (id >= 256)
        return fallback_d(buf, len, (int)id);
    if (const char *n = indexed_lookup(dsfield, id))
        return n;
    snprintf(buf, len, "0x%02x", id);
    return buf;
}

int rtnl_dsfield_a2n(uint32_t *id, const char *arg) {
    if (indexed_find(dsfield, arg, id))
        return 0;
    unsigned long v;
    // Numbers are always read in base 16: "10" means 16, and "0x10" is also 16.
    if (!parse_unsigned_word(arg, 16, &v) || v > 0xff)
        return -1;
    *id = (uint32_t)v;
    return 0;
}

// ---- routing tables and device groups

const char *rtnl_rttable_n2a(uint32_t id, char *buf, int len) {
    if (!rttable.loaded)
        rtnl_rttable_initialize();
    // Only bucket id & 0xff is searched, comparing the full id: table 1000 is looked for in bucket
    // 232.
    for (name_hash_entry *e = rttable.hash[id & 0xff]; e; e = e->next)
        if (e->id == id)
            return e->name;
    return fallback_u(buf, len, id);
}

int rtnl_rttable_a2n(uint32_t *id, const char *arg) {
    if (hashed_find(rttable, rtnl_rttable_initialize, arg, id))
        return 0;
    unsigned long v;
    // Any table number up to UINT32_MAX is accepted when no name matches.
    if (!parse_unsigned_word(arg, 0, &v) || v > UINT32_MAX)
        return -1;
    *id = (uint32_t)v;
    return 0;
}

const char *rtnl_group_n2a(int id, char *buf, int len) {
    if (!group.loaded)
        rtnl_group_initialize();
    // Every bucket is scanned, comparing the id as unsigned.
    for (name_hash_entry *head : group.hash)
        for (name_hash_entry *e = head; e; e = e->next)
            if (e->id == (uint32_t)id)
                return e->name;
    return fallback_d(buf, len, id);
}

int rtnl_group_a2n(int *id, const char *arg) {
    uint32_t found;
    if (hashed_find(group, rtnl_group_initialize, arg, &found)) {
        *id = (int)found;
        return 0;
    }
    if (!arg || !*arg)
        return -1;
    char *end = nullptr;
    errno = 0;
    long v = strtol(arg, &end, 0);
    // Range-checked as a whole rather than cut to 32 bits, so 4294967297 is not group 1.
    if (end == arg || *end != '\0' || errno == ERANGE || v < 0 || v > INT32_MAX)
        return -1;
    *id = (int)v;
    return 0;
}

// ---- route types

const char *rtnl_rtntype_n2a(int id, char *buf, int len) {
    if (id >= 0 && id < (int)rtntype_names.size())
        return rtntype_names[id];
    return fallback_d(buf, len, id);
}

int rtnl_rtntype_a2n(uint32_t *id, const char *arg) {
    uint32_t res;
    // "local", "nat", "brd" and "throw" must be spelled out in full; the other words go through
    // matches. Anything else must be a number from 0 to 255.
    if (strcmp(arg, "local") == 0)
        res = RTN_LOCAL;
    else if (strcmp(arg, "nat") == 0)
        res = RTN_NAT;
    else if (matches(arg, "broadcast") == 0 || strcmp(arg, "brd") == 0)
        res = RTN_BROADCAST;
    else if (matches(arg, "anycast") == 0)
        res = RTN_ANYCAST;
    else if (matches(arg, "multicast") == 0)
        res = RTN_MULTICAST;
    else if (matches(arg, "prohibit") == 0)
        res = RTN_PROHIBIT;
    else if (matches(arg, "unreachable") == 0)
        res = RTN_UNREACHABLE;
    else if (matches(arg, "blackhole") == 0)
        res = RTN_BLACKHOLE;
    else if (matches(arg, "xresolve") == 0)
        res = RTN_XRESOLVE;
    else if (matches(arg, "unicast") == 0)
        res = RTN_UNICAST;
    else if (strcmp(arg, "throw") == 0)
        res = RTN_THROW;
    else {
        unsigned long v;
        if (!parse_unsigned_word(arg, 0, &v) || v > 255)
            return -1;
        res = (uint32_t)v;
    }
    *id = res;
    return 0;
}

// ---- realm pairs

int get_rt_realms_or_raw(uint32_t *realms, char *arg) {
    *realms = 0;
    char *to = arg;
    // The form is FROM/TO or just TO, with FROM in the high 16 bits: "1/2" gives 0x00010002. The
    // slash is put back so that, when either realm is not found, the whole text can be retried as
    // a raw number.
    if (char *slash = strchr(arg, '/')) {
        *slash = '\0';
        int ret = rtnl_rtrealm_a2n(realms, arg);
        *slash = '/';
        if (ret < 0)
            return get_unsigned(realms, arg, 0);
        *realms <<= 16;
        to = slash + 1;
    }
    if (*to) {
        uint32_t realm;
        if (rtnl_rtrealm_a2n(&realm, to) < 0)
            return get_unsigned(realms, arg, 0);
        *realms |= realm;
    }
    return 0;
}

// ---- hardware types and link-layer protocols

const char *ll_type_n2a(uint32_t type, char *buf, int len) {
    // An unknown type prints as "[N]", for example "[9999]".
    for (const type_row &r : arphrd_names)
        if (r.type == type)
            return r.name;
    snprintf(buf, len, "[%d]", (int)type);
    return buf;
}

const char *ll_proto_n2a(uint16_t id, char *buf, int len) {
    // id is in network order and is compared in host order: htons(0x86dd) gives "ipv6". An unknown
    // value prints its host-order number in brackets.
    uint16_t host = ntohs(id);
    for (const proto_row &r : llproto_names)
        if (r.proto == host)
            return r.name;
    snprintf(buf, len, "[%d]", host);
    return buf;
}

int ll_proto_a2n(uint16_t *id, const char *arg) {
    // Names are compared without regard to case, and the first matching row wins. Otherwise the
    // text is parsed by get_be16.
    for (const proto_row &r : llproto_names) {
        if (strcasecmp(r.name, arg) == 0) {
            *id = htons(r.proto);
            return 0;
        }
    }
    if (get_be16(id, arg, 0))
        return -1;
    return 0;
}
