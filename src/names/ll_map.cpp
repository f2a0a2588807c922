// Interface cache: links by index and by name, each entry in one chain of either table.
#include "names/ll_map.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/if_link.h>
#include <memory>
#include <net/if.h>
#include <new>
#include <string_view>

#include "netlink/attr.h"

namespace {

// Chains keep the address of whatever points at a node (bucket head or previous node's
// forward link), so a node leaves its chain without the bucket being known.
struct link_cache_entry {
    link_cache_entry *idx_next;
    link_cache_entry **idx_pprev;
    link_cache_entry *name_next;
    link_cache_entry **name_pprev;
    uint32_t flags;
    int index;
    uint16_t type;
    char name[IFNAMSIZ];
};

constexpr unsigned CACHE_BUCKETS = 1024;

std::array<link_cache_entry *, CACHE_BUCKETS> link_cache_by_index;
std::array<link_cache_entry *, CACHE_BUCKETS> link_cache_by_name;
bool link_cache_filled;
unsigned link_cache_generation;

void chain_add(link_cache_entry *e, link_cache_entry *link_cache_entry::*next,
               link_cache_entry **link_cache_entry::*pprev, link_cache_entry **head) {
    e->*next = *head;
    if (*head)
        (*head)->*pprev = &(e->*next);
    *head = e;
    e->*pprev = head;
}

void chain_del(link_cache_entry *e, link_cache_entry *link_cache_entry::*next,
               link_cache_entry **link_cache_entry::*pprev) {
    *(e->*pprev) = e->*next;
    if (e->*next)
        (e->*next)->*pprev = e->*pprev;
    e->*next = nullptr;
    e->*pprev = nullptr;
}

link_cache_entry **name_bucket(const char *name) {
    return &link_cache_by_name[namehash(name) & (CACHE_BUCKETS - 1)];
}

void forget(link_cache_entry *e) {
    chain_del(e, &link_cache_entry::idx_next, &link_cache_entry::idx_pprev);
    chain_del(e, &link_cache_entry::name_next, &link_cache_entry::name_pprev);
    std::unique_ptr<link_cache_entry> gone(e);
}

// A name belongs to one link at a time, so another entry holding the name that a link
// message now carries is stale (deleted or renamed while no message passed here);
// dropping it sends lookups of its index back to the kernel. name is below IFNAMSIZ.
void forget_others_named(std::string_view name, const link_cache_entry *keep) {
    char key[IFNAMSIZ] = {};
    memcpy(key, name.data(), name.size());
    link_cache_entry *e = *name_bucket(key);
    while (e) {
        link_cache_entry *next = e->name_next;
        if (e != keep && name == e->name)
            forget(e);
        e = next;
    }
}

// After this process renamed, made or removed a link, nothing in the cache can be
// trusted any more: forget it all, so that lookups ask the kernel and the next
// ll_init_map dumps again. Within a batch, "dev NAME" then means the device that holds
// NAME when the line runs.
void drop_stale_cache() {
    if (link_cache_generation == rtnl_link_generation)
        return;
    link_cache_generation = rtnl_link_generation;
    for (link_cache_entry *&head : link_cache_by_index)
        while (head)
            forget(head);
    link_cache_filled = false;
}

link_cache_entry *lookup_by_index(uint32_t idx) {
    drop_stale_cache();
    for (link_cache_entry *e = link_cache_by_index[idx & (CACHE_BUCKETS - 1)]; e; e = e->idx_next)
        if ((uint32_t)e->index == idx)
            return e;
    return nullptr;
}

// The name of a link message, or empty when it has none that fits an interface name:
// the kernel never sends a longer one, and a cut-off name would name another device.
std::string_view message_name(rtattr *const tb[]) {
    if (!tb[IFLA_IFNAME])
        return {};
    std::string_view name = rta_getattr_sv(tb[IFLA_IFNAME]);
    if (name.size() >= IFNAMSIZ)
        return {};
    return name;
}

} // namespace

uint32_t namehash(const char *str) {
    uint32_t hash = 5381;
    for (const char *p = str; *p; p++)
        hash = hash * 33 + (uint32_t)(int32_t)(signed char)*p;
    return hash;
}

int ll_remember_index(const sockaddr_nl *, nlmsghdr *n, void *) {
    if (n->nlmsg_type != RTM_NEWLINK && n->nlmsg_type != RTM_DELLINK)
        return 0;
    if (n->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
        return -1;

    auto *ifi = (ifinfomsg *)NLMSG_DATA(n);
    link_cache_entry *e = lookup_by_index((uint32_t)ifi->ifi_index);

    if (n->nlmsg_type == RTM_DELLINK) {
        if (e)
            forget(e);
        return 0;
    }

    rtattr *tb[IFLA_MAX + 1];
    parse_rtattr(tb, IFLA_MAX, IFLA_RTA(ifi), (int)(n->nlmsg_len - NLMSG_LENGTH(sizeof(*ifi))));
    std::string_view name = message_name(tb);

    if (!name.empty())
        forget_others_named(name, e);

    if (e) {
        if (!name.empty() && std::string_view(e->name) != name) {
            chain_del(e, &link_cache_entry::name_next, &link_cache_entry::name_pprev);
            memcpy(e->name, name.data(), name.size());
            e->name[name.size()] = '\0';
            chain_add(e, &link_cache_entry::name_next, &link_cache_entry::name_pprev,
                      name_bucket(e->name));
        }
        e->flags = ifi->ifi_flags;
        return 0;
    }

    // Without a usable name there is nothing to look the link up by; name and index
    // translation fall back to the kernel for it.
    if (name.empty())
        return 0;

    std::unique_ptr<link_cache_entry> fresh(new (std::nothrow) link_cache_entry{});
    if (!fresh)
        return 0;
    fresh->index = ifi->ifi_index;
    fresh->type = ifi->ifi_type;
    fresh->flags = ifi->ifi_flags;
    memcpy(fresh->name, name.data(), name.size());
    fresh->name[name.size()] = '\0';

    e = fresh.release(); // owned by the chains from now on
    chain_add(e, &link_cache_entry::idx_next, &link_cache_entry::idx_pprev,
              &link_cache_by_index[(uint32_t)e->index & (CACHE_BUCKETS - 1)]);
    chain_add(e, &link_cache_entry::name_next, &link_cache_entry::name_pprev, name_bucket(e->name));
    return 0;
}

int ll_init_map(netlink_handle *rth) {
    drop_stale_cache();
    if (link_cache_filled)
        return 0;
    if (rtnl_wilddump_request(rth, AF_UNSPEC, RTM_GETLINK) < 0) {
        perror("Cannot send dump request");
        exit(1);
    }
    if (rtnl_dump_filter_nc(rth, ll_remember_index, nullptr, 0) < 0) {
        fprintf(stderr, "Dump terminated\n");
        exit(1);
    }
    link_cache_filled = true;
    return 0;
}

const char *ll_idx_n2a(uint32_t idx, char *buf) {
    if (idx == 0)
        return "*";
    if (const link_cache_entry *e = lookup_by_index(idx))
        return e->name;
    if (if_indextoname(idx, buf))
        return buf;
    snprintf(buf, IFNAMSIZ, "if%d", (int)idx);
    return buf;
}

const char *ll_index_to_name(uint32_t idx) {
    static char buf[IFNAMSIZ];
    return ll_idx_n2a(idx, buf);
}

int ll_index_to_type(uint32_t idx) {
    if (idx == 0)
        return -1;
    if (const link_cache_entry *e = lookup_by_index(idx))
        return e->type;
    return -1;
}

uint32_t ll_index_to_flags(uint32_t idx) {
    if (idx == 0)
        return 0;
    if (const link_cache_entry *e = lookup_by_index(idx))
        return e->flags;
    return ~0U;
}

uint32_t ll_name_to_index(const char *name) {
    if (!name)
        return 0;
    drop_stale_cache();
    for (const link_cache_entry *e = *name_bucket(name); e; e = e->name_next)
        if (strncmp(e->name, name, IFNAMSIZ) == 0)
            return (uint32_t)e->index;
    if (unsigned idx = if_nametoindex(name))
        return idx;
    // Read wider than an index so that "if4294967297" is not wrapped round onto lo.
    unsigned long idx;
    if (sscanf(name, "if%lu", &idx) == 1 && idx <= UINT32_MAX)
        return (uint32_t)idx;
    return 0;
}
