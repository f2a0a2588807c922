/*
 * Maps the first word of a command to the handler of the object it names. find_object searches
 * object_table, and find_object_in searches any table laid out alike. Both walk the entries in
 * order and return the first one for which matches() returns 0, so the order of entries decides
 * which keyword a shared abbreviation selects. Several handlers appear under more than one keyword
 * as alternative spellings. The table ends with an entry whose keyword is null, and that entry
 * stops the walk.
 */
#include "front/batch.h"

// Object handlers are declared here rather than through their headers: the front end
// sits below the objects and must not include them.
int do_znaddr(int, char **);
int do_znaddrlabel(int, char **);
int do_multiaddr(int, char **);
int do_znroute(int, char **);
int do_znrule(int, char **);
int do_znneigh(int, char **);
int do_znntable(int, char **);
int do_znlink(int, char **);
int do_znl2tp(int, char **);
int do_znfou(int, char **);
int do_znila(int, char **);
int do_znmacsec(int, char **);
int do_zntunnel(int, char **);
int do_zntuntap(int, char **);
int do_zntoken(int, char **);
int do_tcp_metrics(int, char **);
int do_znmonitor(int, char **);
int do_xfrm(int, char **);
int do_multiroute(int, char **);
int do_multirule(int, char **);
int do_netns(int, char **);
int do_znnetconf(int, char **);
int do_znvrf(int, char **);
int do_seg6(int, char **);
int do_help(int, char **);

// Order decides abbreviations: the first keyword the word is a prefix of wins.
const object_entry object_table[] = {
    {"address", do_znaddr},
    {"addrlabel", do_znaddrlabel},
    {"maddress", do_multiaddr},
    {"route", do_znroute},
    {"rule", do_znrule},
    {"neighbor", do_znneigh},
    {"neighbour", do_znneigh},
    {"ntable", do_znntable},
    {"ntbl", do_znntable},
    {"link", do_znlink},
    {"l2tp", do_znl2tp},
    {"fou", do_znfou},
    {"ila", do_znila},
    {"macsec", do_znmacsec},
    {"tunnel", do_zntunnel},
    {"tunl", do_zntunnel},
    {"tuntap", do_zntuntap},
    {"tap", do_zntuntap},
    {"token", do_zntoken},
    {"tcpmetrics", do_tcp_metrics},
    {"tcp_metrics", do_tcp_metrics},
    {"monitor", do_znmonitor},
    {"xfrm", do_xfrm},
    {"mroute", do_multiroute},
    {"mrule", do_multirule},
    {"netns", do_netns},
    {"netconf", do_znnetconf},
    {"vrf", do_znvrf},
    {"sr", do_seg6},
    {"help", do_help},
    {nullptr, nullptr},
};

// Returns nullptr when no entry matches, including a table whose first entry is already the null
// terminator. The table must end with a null keyword, or the walk runs past its end.
const object_entry *find_object_in(const object_entry *table, std::string_view word) {
    for (const object_entry *o = table; o->keyword; o++)
        if (matches(word, o->keyword) == 0)
            return o;
    return nullptr;
}

const object_entry *find_object(std::string_view word) {
    return find_object_in(object_table, word);
}
