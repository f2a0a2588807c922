// Handlers of objects that this build does not carry yet. Each is a weak definition: the
// object's own folder defines the real handler, which replaces it at link time. Until
// then the object answers as an unknown one would, with status 1.
#include <cstdio>

namespace {

int object_missing(const char *name) {
    fprintf(stderr, "Object \"%s\" is not supported by this build of zn.\n", name);
    return -1;
}

} // namespace

#define ZN_MISSING_OBJECT(handler, name)                                                           \
    __attribute__((weak)) int handler(int, char **) { return object_missing(name); }

ZN_MISSING_OBJECT(do_znaddrlabel, "addrlabel")
ZN_MISSING_OBJECT(do_multiaddr, "maddress")
ZN_MISSING_OBJECT(do_znroute, "route")
ZN_MISSING_OBJECT(do_znrule, "rule")
ZN_MISSING_OBJECT(do_znneigh, "neighbour")
ZN_MISSING_OBJECT(do_znntable, "ntable")
ZN_MISSING_OBJECT(do_znl2tp, "l2tp")
ZN_MISSING_OBJECT(do_znfou, "fou")
ZN_MISSING_OBJECT(do_znila, "ila")
ZN_MISSING_OBJECT(do_znmacsec, "macsec")
ZN_MISSING_OBJECT(do_zntoken, "token")
ZN_MISSING_OBJECT(do_tcp_metrics, "tcp_metrics")
ZN_MISSING_OBJECT(do_znmonitor, "monitor")
ZN_MISSING_OBJECT(do_xfrm, "xfrm")
ZN_MISSING_OBJECT(do_multiroute, "mroute")
ZN_MISSING_OBJECT(do_multirule, "mrule")
ZN_MISSING_OBJECT(do_netns, "netns")
ZN_MISSING_OBJECT(do_znnetconf, "netconf")
ZN_MISSING_OBJECT(do_znvrf, "vrf")
ZN_MISSING_OBJECT(do_seg6, "sr")
