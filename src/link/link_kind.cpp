#include "link/link_kind.h"

#include <cstdio>
#include <cstring>

// Kinds whose files may not be linked in: a weak reference resolves to null then,
// and the kind is simply absent from the registry.
extern link_util macsec_link_util __attribute__((weak));

namespace {

struct registry_entry {
    const char *symbol;
    link_util *lu;
};

// Compared in this order; bond and bond_slave have no descriptor.
const registry_entry builtin_kinds[] = {
    {"ipvlan_link_util", &ipvlan_link_util},   {"can_link_util", &can_link_util},
    {"team_link_util", &team_link_util},       {"team_slave_link_util", &team_slave_link_util},
    {"macvlan_link_util", &macvlan_link_util}, {"macvtap_link_util", &macvtap_link_util},
    {"vti_link_util", &vti_link_util},         {"vcan_link_util", &vcan_link_util},
    {"ifb_link_util", &ifb_link_util},         {"ipoib_link_util", &ipoib_link_util},
    {"bond_slave_link_util", nullptr},         {"vxlan_link_util", &vxlan_link_util},
    {"ip6gre_link_util", &ip6gre_link_util},   {"ip6gretap_link_util", &ip6gretap_link_util},
    {"nlmon_link_util", &nlmon_link_util},     {"geneve_link_util", &geneve_link_util},
    {"vrf_link_util", &vrf_link_util},         {"vrf_slave_link_util", &vrf_slave_link_util},
    {"vlan_link_util", &vlan_link_util},       {"dummy_link_util", &dummy_link_util},
    {"hsr_link_util", &hsr_link_util},         {"veth_link_util", &veth_link_util},
    {"macsec_link_util", &macsec_link_util},   {"ipip_link_util", &ipip_link_util},
    {"sit_link_util", &sit_link_util},         {"bond_link_util", nullptr},
    {"vti6_link_util", &vti6_link_util},       {"bridge_link_util", &bridge_link_util},
    {"gre_link_util", &gre_link_util},         {"gretap_link_util", &gretap_link_util},
    {"erspan_link_util", &erspan_link_util},   {"ip6tnl_link_util", &ip6tnl_link_util},
    {"vxcan_link_util", &vxcan_link_util},     {"bridge_slave_link_util", &bridge_slave_link_util},
};

link_util *looked_up;

} // namespace

link_util *get_link_kind(const char *kind) {
    if (!kind)
        return nullptr;
    for (link_util *l = looked_up; l; l = l->next)
        if (strcmp(l->kind_name, kind) == 0)
            return l;

    // A name too long for the key is cut and then matches nothing.
    char key[256];
    snprintf(key, sizeof(key), "%s_link_util", kind);
    for (const registry_entry &e : builtin_kinds) {
        if (strcmp(e.symbol, key) != 0)
            continue;
        if (!e.lu)
            return nullptr;
        e.lu->next = looked_up;
        looked_up = e.lu;
        return e.lu;
    }
    return nullptr;
}
