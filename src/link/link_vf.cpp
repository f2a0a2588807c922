// "vf NUM ...": settings of an SR-IOV virtual function, nested in IFLA_VFINFO_LIST.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <linux/if_ether.h>
#include <linux/if_link.h>

#include "front/front.h"
#include "front/utils.h"
#include "link/link_cmd.h"
#include "link/link_list.h"
#include "names/rt_names.h"
#include "netlink/attr.h"

int znlink_parse_vf(int vf, int *argcp, char ***argvp, nlmsghdr *n, int dev_index);

namespace {

// True when at least one more word follows the current one, so argv[1] may be peeked.
inline bool next_arg_ok(int argc) {
    return argc - 1 > 0;
}

int parse_vf_setting(const char *key, const char *word, uint32_t *setting) {
    if (matches(word, "on") == 0)
        *setting = 1;
    else if (matches(word, "off") == 0)
        *setting = 0;
    else {
        // Words other than "on" and "off" go to parse_on_off only for its result, and setting is
        // not written in that branch.
        int v;
        return parse_on_off(key, word, &v);
    }
    return 0;
}

int parse_guid(int vf, int type, const char *word, nlmsghdr *n) {
    ifla_vf_guid ivg{};
    ivg.vf = (uint32_t)vf;
    uint64_t guid;
    // A GUID that get_guid rejects ends the command through invarg.
    if (get_guid(&guid, word))
        invarg("Invalid GUID format\n", word);
    ivg.guid = guid;
    return addattr_l(n, LINK_REQ_MAX, type, &ivg, sizeof(ivg));
}

} // namespace

// Entered with *argv on the "vlan" word; on return *argvp points at the last word consumed, which
// is how the caller's loop continues after it.
int znlink_parse_vf_vlan_info(int vf, int *argcp, char ***argvp, ifla_vf_vlan_info *ivvip) {
    int argc = *argcp;
    char **argv = *argvp;

    take_next_arg(argc, argv);
    unsigned vlan;
    if (get_unsigned(&vlan, *argv, 0))
        invarg("Invalid \"vlan\" value\n", *argv);
    ivvip->vf = (uint32_t)vf;
    ivvip->vlan = vlan;
    ivvip->qos = 0;
    // The protocol is stored in network byte order, the same order as the values it is compared
    // with below.
    ivvip->vlan_proto = htons(ETH_P_8021Q);

    // Optional words are found by peeking at argv[1]; "qos" is looked for only before "proto", so
    // "proto X qos Y" leaves "qos" for the caller.
    if (next_arg_ok(argc) && matches(argv[1], "qos") == 0) {
        argc--;
        argv++;
        take_next_arg(argc, argv);
        unsigned qos;
        if (get_unsigned(&qos, *argv, 0))
            invarg("Invalid \"qos\" value\n", *argv);
        ivvip->qos = qos;
    }
    if (next_arg_ok(argc) && matches(argv[1], "proto") == 0) {
        argc--;
        argv++;
        take_next_arg(argc, argv);
        uint16_t proto;
        if (ll_proto_a2n(&proto, *argv))
            invarg("protocol is invalid\n", *argv);
        // Only 802.1Q and 802.1ad are accepted; the message names both using their protocol names.
        if (proto != htons(ETH_P_8021AD) && proto != htons(ETH_P_8021Q)) {
            char b1[64], b2[64], msg[64 * 2 + 64];
            snprintf(msg, sizeof(msg), "Invalid \"vlan protocol\" value - supported %s, %s\n",
                     ll_proto_n2a(htons(ETH_P_8021Q), b1, sizeof(b1)),
                     ll_proto_n2a(htons(ETH_P_8021AD), b2, sizeof(b2)));
            invarg(msg, *argv);
        }
        ivvip->vlan_proto = proto;
    }
    *argcp = argc;
    *argvp = argv;
    return 0;
}

int znlink_parse_vf(int vf, int *argcp, char ***argvp, nlmsghdr *n, int dev_index) {
    int argc = *argcp;
    char **argv = *argvp;
    bool new_rate_api = false, override_legacy_rate = false;
    // The min/max rate pair is collected over all words and sent once after the loop.
    ifla_vf_rate tivt{};
    tivt.vf = (uint32_t)vf;
    // UINT32_MAX marks a limit the user did not give; it is replaced after the loop with the
    // device's current value.
    tivt.min_tx_rate = UINT32_MAX; // not given
    tivt.max_tx_rate = UINT32_MAX;

    // Every VF setting in this call is placed inside this one IFLA_VF_INFO nest, which is closed
    // at the end.
    rtattr *vfinfo = addattr_nest(n, LINK_REQ_MAX, IFLA_VF_INFO);

    // The rate interface is used when any later word asks for a min or max rate.
    for (int i = 1; i < argc; i++) {
        // A "max_tx_rate" anywhere in the words makes a legacy "rate" ignored; "min_tx_rate" alone
        // makes "rate" serve as the maximum. For example "rate 100 min_tx_rate 10" sends
        // IFLA_VF_RATE with min 10 and max 100, and no IFLA_VF_TX_RATE.
        if (matches(argv[i], "max_tx_rate") == 0) {
            new_rate_api = true;
            override_legacy_rate = true;
        } else if (matches(argv[i], "min_tx_rate") == 0) {
            new_rate_api = true;
        }
    }

    while (next_arg_ok(argc)) {
        argc--;
        argv++;
        if (matches(*argv, "mac") == 0) {
            ifla_vf_mac ivm{};
            // With no device index the length check is skipped (halen -1); otherwise the address
            // must be exactly the device's address length.
            int halen = dev_index ? znlink_get_addr_len(dev_index) : -1;
            take_next_arg(argc, argv);
            ivm.vf = (uint32_t)vf;
            int len = ll_addr_a2n((char *)ivm.mac, sizeof(ivm.mac), *argv);
            if (len < 0)
                return -1;
            if (halen > 0 && len != halen) {
                fprintf(stderr, "Invalid address length %d - must be %d bytes\n", len, halen);
                return -1;
            }
            addattr_l(n, LINK_REQ_MAX, IFLA_VF_MAC, &ivm, sizeof(ivm));
        } else if (matches(*argv, "vlan") == 0) {
            ifla_vf_vlan_info vi{};
            znlink_parse_vf_vlan_info(vf, &argc, &argv, &vi);
            // A plain 802.1Q VLAN is sent in the single-VLAN IFLA_VF_VLAN form; an 802.1ad one
            // starts an IFLA_VF_VLAN_LIST.
            if (vi.vlan_proto == htons(ETH_P_8021Q)) {
                ifla_vf_vlan ivv{};
                ivv.vf = vi.vf;
                ivv.vlan = vi.vlan;
                ivv.qos = vi.qos;
                addattr_l(n, LINK_REQ_MAX, IFLA_VF_VLAN, &ivv, sizeof(ivv));
            } else {
                rtattr *list = addattr_nest(n, LINK_REQ_MAX, IFLA_VF_VLAN_LIST);
                addattr_l(n, LINK_REQ_MAX, IFLA_VF_VLAN_INFO, &vi, sizeof(vi));
                // In list form, each directly following "vlan" word adds another entry to the same
                // list; vi is reused, its fields rewritten by each parse.
                while (next_arg_ok(argc) && matches(argv[1], "vlan") == 0) {
                    argc--;
                    argv++;
                    znlink_parse_vf_vlan_info(vf, &argc, &argv, &vi);
                    addattr_l(n, LINK_REQ_MAX, IFLA_VF_VLAN_INFO, &vi, sizeof(vi));
                }
                addattr_nest_end(n, list);
            }
        } else if (matches(*argv, "rate") == 0) {
            ifla_vf_tx_rate ivt{};
            take_next_arg(argc, argv);
            if (get_unsigned(&ivt.rate, *argv, 0))
                invarg("Invalid \"rate\" value\n", *argv);
            ivt.vf = (uint32_t)vf;
            // Without the min/max words the legacy attribute is sent at once; with them, "rate"
            // only fills the maximum unless "max_tx_rate" was also given.
            if (!new_rate_api)
                addattr_l(n, LINK_REQ_MAX, IFLA_VF_TX_RATE, &ivt, sizeof(ivt));
            else if (!override_legacy_rate)
                tivt.max_tx_rate = ivt.rate;
        } else if (matches(*argv, "max_tx_rate") == 0) {
            take_next_arg(argc, argv);
            if (get_unsigned(&tivt.max_tx_rate, *argv, 0))
                invarg("Invalid \"max tx rate\" value\n", *argv);
        } else if (matches(*argv, "min_tx_rate") == 0) {
            take_next_arg(argc, argv);
            if (get_unsigned(&tivt.min_tx_rate, *argv, 0))
                invarg("Invalid \"min tx rate\" value\n", *argv);
        } else if (matches(*argv, "spoofchk") == 0) {
            ifla_vf_spoofchk ivs{};
            take_next_arg(argc, argv);
            if (parse_vf_setting("spoofchk", *argv, &ivs.setting))
                return -1;
            ivs.vf = (uint32_t)vf;
            addattr_l(n, LINK_REQ_MAX, IFLA_VF_SPOOFCHK, &ivs, sizeof(ivs));
        } else if (matches(*argv, "query_rss") == 0) {
            ifla_vf_rss_query_en q{};
            take_next_arg(argc, argv);
            if (parse_vf_setting("query_rss", *argv, &q.setting))
                return -1;
            q.vf = (uint32_t)vf;
            addattr_l(n, LINK_REQ_MAX, IFLA_VF_RSS_QUERY_EN, &q, sizeof(q));
        } else if (matches(*argv, "trust") == 0) {
            ifla_vf_trust t{};
            take_next_arg(argc, argv);
            if (matches(*argv, "on") == 0)
                t.setting = 1;
            else if (matches(*argv, "off") == 0)
                t.setting = 0;
            else
                invarg("Invalid \"trust\" value\n", *argv);
            t.vf = (uint32_t)vf;
            addattr_l(n, LINK_REQ_MAX, IFLA_VF_TRUST, &t, sizeof(t));
        } else if (matches(*argv, "state") == 0) {
            ifla_vf_link_state ls{};
            take_next_arg(argc, argv);
            if (matches(*argv, "auto") == 0)
                ls.link_state = IFLA_VF_LINK_STATE_AUTO;
            else if (matches(*argv, "enable") == 0)
                ls.link_state = IFLA_VF_LINK_STATE_ENABLE;
            else if (matches(*argv, "disable") == 0)
                ls.link_state = IFLA_VF_LINK_STATE_DISABLE;
            else
                invarg("Invalid \"state\" value\n", *argv);
            ls.vf = (uint32_t)vf;
            addattr_l(n, LINK_REQ_MAX, IFLA_VF_LINK_STATE, &ls, sizeof(ls));
        } else if (matches(*argv, "node_guid") == 0) {
            take_next_arg(argc, argv);
            // The GUID words share one helper that differs only in the attribute type it writes.
            parse_guid(vf, IFLA_VF_IB_NODE_GUID, *argv, n);
        } else if (matches(*argv, "port_guid") == 0) {
            take_next_arg(argc, argv);
            parse_guid(vf, IFLA_VF_IB_PORT_GUID, *argv, n);
        } else {
            // Not a VF word: the generic loop reads it again.
            argc++;
            argv--;
            break;
        }
    }

    if (new_rate_api) {
        // Only limits left at UINT32_MAX are taken from the device, so "min_tx_rate 10" alone
        // keeps the current maximum; the values read are used as returned.
        if (tivt.min_tx_rate == UINT32_MAX || tivt.max_tx_rate == UINT32_MAX) {
            int tmin = 0, tmax = 0;
            znaddr_get_vf_rate(vf, &tmin, &tmax, dev_index);
            if (tivt.min_tx_rate == UINT32_MAX)
                tivt.min_tx_rate = (uint32_t)tmin;
            if (tivt.max_tx_rate == UINT32_MAX)
                tivt.max_tx_rate = (uint32_t)tmax;
        }
        addattr_l(n, LINK_REQ_MAX, IFLA_VF_RATE, &tivt, sizeof(tivt));
    }

    // argc unchanged means the first word after the VF number was not a VF setting, so the command
    // is reported as incomplete.
    if (argc == *argcp)
        incomplete_command();

    // The nest is closed only on success; early -1 returns leave it open in the message.
    addattr_nest_end(n, vfinfo);
    *argcp = argc;
    *argvp = argv;
    return 0;
}
