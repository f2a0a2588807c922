// The object "address": command dispatch and usage.
#include "link/addr_cmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include "front/front.h"
#include "link/addr_modify.h"
#include "link/addr_save.h"
#include "link/link_cmd.h"
#include "link/link_list.h"

// Prints the address usage and calls exit(-1), which the shell sees as status 255. When
// link_listing is set, znlink_usage is called before the address text.
void znaddr_usage() {
    // Reached through "zn link": the words were link words.
    if (link_listing)
        znlink_usage();
    fprintf(stderr,
            "Usage: zn address {add|change|replace} IFADDR dev IFNAME [ LIFETIME ]\n"
            "                                                      [ CONFFLAG-LIST ]\n"
            "       zn address del IFADDR dev IFNAME [mngtmpaddr]\n"
            "       zn address {save|flush} [ dev IFNAME ] [ scope SCOPE-ID ]\n"
            "                            [ to PREFIX ] [ FLAG-LIST ] [ label LABEL ] [up]\n"
            "       zn address [ show [ dev IFNAME ] [ scope SCOPE-ID ] [ master DEVICE ]\n"
            "                         [ type TYPE ] [ to PREFIX ] [ FLAG-LIST ]\n"
            "                         [ label LABEL ] [up] [ vrf NAME ] ]\n"
            "       zn address {showdump|restore}\n"
            "IFADDR := PREFIX | ADDR peer PREFIX\n"
            "          [ broadcast ADDR ] [ anycast ADDR ]\n"
            "          [ label IFNAME ] [ scope SCOPE-ID ]\n"
            "SCOPE-ID := [ host | link | global | NUMBER ]\n"
            "FLAG-LIST := [ FLAG-LIST ] FLAG\n"
            "FLAG  := [ permanent | dynamic | secondary | primary |\n"
            "           [-]tentative | [-]deprecated | [-]dadfailed | temporary |\n"
            "           CONFFLAG-LIST ]\n"
            "CONFFLAG-LIST := [ CONFFLAG-LIST ] CONFFLAG\n"
            "CONFFLAG  := [ home | nodad | mngtmpaddr | noprefixroute | autojoin ]\n"
            "LIFETIME := [ valid_lft LFT ] [ preferred_lft LFT ]\n"
            "LFT := forever | SECONDS\n"
            "TYPE := { vlan | veth | vcan | dummy | ifb | macvlan | macvtap |\n"
            "          bridge | bond | ipoib | ip6tnl | ipip | sit | vxlan | lowpan |\n"
            "          gre | gretap | erspan | ip6gre | ip6gretap | vti | nlmon | can |\n"
            "          bond_slave | ipvlan | geneve | bridge_slave | vrf | hsr | macsec }\n");
    exit(-1);
}

// With no words it lists all addresses. list/show, flush and save share znaddr_list_flush_or_save
// with a third argument of 0, 1 or 2, and words are tried in the order written.
int do_znaddr(int argc, char **argv) {
    if (argc < 1)
        return znaddr_list_flush_or_save(0, nullptr, 0);
    if (matches(*argv, "add") == 0)
        return znaddr_modify(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, argc - 1, argv + 1);
    // The short form "chg" is accepted only as an exact word.
    if (matches(*argv, "change") == 0 || strcmp(*argv, "chg") == 0)
        return znaddr_modify(RTM_NEWADDR, NLM_F_REPLACE, argc - 1, argv + 1);
    if (matches(*argv, "replace") == 0)
        return znaddr_modify(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE, argc - 1, argv + 1);
    // Delete carries no extra flags; znaddr_modify decides which attributes identify the address.
    if (matches(*argv, "delete") == 0)
        return znaddr_modify(RTM_DELADDR, 0, argc - 1, argv + 1);
    if (matches(*argv, "list") == 0 || matches(*argv, "show") == 0 || matches(*argv, "lst") == 0)
        return znaddr_list_flush_or_save(argc - 1, argv + 1, 0);
    if (matches(*argv, "flush") == 0)
        return znaddr_list_flush_or_save(argc - 1, argv + 1, 1);
    if (matches(*argv, "save") == 0)
        return znaddr_list_flush_or_save(argc - 1, argv + 1, 2);
    // showdump and restore ignore any words after the command.
    if (matches(*argv, "showdump") == 0)
        return znaddr_showdump();
    if (matches(*argv, "restore") == 0)
        return znaddr_restore();
    if (matches(*argv, "help") == 0)
        znaddr_usage();
    // An unknown command word exits with status 255 after the hint.
    fprintf(stderr, "Command \"%s\" is unknown, try \"zn address help\".\n", *argv);
    exit(-1);
}
