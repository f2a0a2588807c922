// zn link add/set/delete against the kernel of a private namespace, read back through
// zn's listing and, independently, through /sys/class/net and /proc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link/kinds_support.h"
#include "link/link_cmd.h"
#include "support/netns.h"

using namespace linkcfg_test;

namespace {

// Tests in this fixture check the kernel's view of each device through /sys/class/net as well as
// zn's own output. So a value zn sent but the kernel did not apply fails even if zn reports it
// back; `shown` gives zn's own JSON reading of the same device for comparison.
class LinkModifyKernel : public KernelTest {
protected:
    // Runs zn and expects success.
    std::string ok(const std::vector<std::string> &args) {
        // A failing run is recorded with EXPECT, not ASSERT, so the test goes on with whatever
        // output came back. The message lists the argument words and zn's stderr.
        run_result r = run_zn(args);
        EXPECT_EQ(r.status, 0) << "zn " << testing::PrintToString(args) << ": " << r.err;
        return r.out;
    }
    void veth(const std::string &a, const std::string &b) {
        // Both ends of the pair are created by one add. Most tests start from such a pair, since
        // it needs no hardware.
        ok({"link", "add", a, "type", "veth", "peer", "name", b});
    }
    static std::string sys(const std::string &dev, const std::string &attr) {
        // Builds the path /sys/class/net/DEV/ATTR and returns read_sys's text for it, for
        // comparison with plain strings such as "1400".
        return read_sys("/sys/class/net/" + dev + "/" + attr);
    }
    // The kernel settles the operational state in deferred work after a change: wait
    // (boundedly) until it reads as expected, and give what was last read.
    static std::string operstate(const std::string &dev, const std::string &expected) {
        std::string now;
        // Polls up to 250 times with 20 ms between reads (usleep takes microseconds), so it waits
        // about 5 seconds at most. On timeout the last value read is returned, so the failing
        // EXPECT_EQ shows what the kernel actually reported.
        for (int i = 0; i < 250; i++) {
            now = sys(dev, "operstate");
            if (now == expected)
                break;
            usleep(20000);
        }
        return now;
    }
    static bool exists(const std::string &dev) {
        // A device belongs to this namespace exactly when its directory exists under
        // /sys/class/net. F_OK tests existence only, not permissions.
        return access(("/sys/class/net/" + dev).c_str(), F_OK) == 0;
    }
    static unsigned long flags(const std::string &dev) {
        // The sysfs flags file holds hexadecimal, hence base 16; std::stoul throws if it holds no
        // number. The bits tested later are the standard IFF_* values: 0x1 up, 0x80 noarp, 0x100
        // promisc, 0x200 allmulti, 0x1000 multicast.
        return std::stoul(sys(dev, "flags"), nullptr, 16);
    }
    // One value of the JSON record of dev (zn -json -d link show dev DEV).
    std::string shown(const std::string &dev, const std::string &expr) {
        // The expressions used throughout name the parsed JSON array d. d[0] is the only record
        // because the listing is limited to one device; several values separated by commas come
        // back joined by spaces.
        return json_eval(ok({"-json", "-d", "link", "show", "dev", dev}), expr);
    }
};

TEST_F(LinkModifyKernel, VethPeerTakesItsOwnOptions) {
    // Every word after "peer name v1" belongs to the peer, so mtu 1400, the address and arp off
    // land on v1, while v0 keeps mtu 1500 and its ARP. The leading "up" comes before "type", so it
    // applies to v0.
    ok({"link", "add", "v0", "up", "type", "veth", "peer", "name", "v1", "mtu", "1400", "address",
        "02:00:00:00:00:01", "arp", "off"});
    ASSERT_TRUE(exists("v0"));
    ASSERT_TRUE(exists("v1"));
    EXPECT_EQ(sys("v1", "mtu"), "1400");
    EXPECT_EQ(sys("v1", "address"), "02:00:00:00:00:01");
    EXPECT_EQ(sys("v0", "mtu"), "1500");
    EXPECT_TRUE(flags("v1") & 0x80);
    EXPECT_FALSE(flags("v0") & 0x80);
    // The device's own "up" stays with the device, not the peer.
    EXPECT_TRUE(flags("v0") & 0x1);
    EXPECT_FALSE(flags("v1") & 0x1);
    // Read back through zn, v1 names v0 as its link, which confirms the pairing. The membership
    // test prints Python's True.
    EXPECT_EQ(shown("v1", "d[0]['mtu'], d[0]['link'], 'NOARP' in d[0]['flags']"), "1400 v0 True");

    // The kernel cannot open a peer that is not yet paired: "up" among the peer's words
    // is sent inside the peer's part and refused.
    run_result r = run_zn({"link", "add", "v2", "type", "veth", "peer", "name", "v3", "up"});
    // Status 2 comes with the kernel's "RTNETLINK answers" text. The whole request is refused, so
    // not even v3 is left behind.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "RTNETLINK answers: Transport endpoint is not connected\n");
    EXPECT_FALSE(exists("v3"));
}

TEST_F(LinkModifyKernel, GenericPropertiesReadBack) {
    veth("v0", "v1");
    // One set carries every generic property in a single request, and each is then checked on its
    // own in sysfs.
    ok({"link",       "set",          "dev",
        "v0",         "up",           "mtu",
        "1300",       "address",      "02:11:22:33:44:55",
        "txqueuelen", "77",           "promisc",
        "on",         "allmulticast", "on",
        "arp",        "off",          "multicast",
        "off",        "group",        "7",
        "mode",       "dormant"});
    EXPECT_EQ(sys("v0", "mtu"), "1300");
    EXPECT_EQ(sys("v0", "address"), "02:11:22:33:44:55");
    EXPECT_EQ(sys("v0", "tx_queue_len"), "77");
    EXPECT_EQ(sys("v0", "netdev_group"), "7");
    // "mode dormant" reads back as link_mode 1, the kernel's number for the dormant link mode.
    EXPECT_EQ(sys("v0", "link_mode"), "1");
    unsigned long f = flags("v0");
    EXPECT_TRUE(f & 0x1);     // IFF_UP
    EXPECT_TRUE(f & 0x100);   // IFF_PROMISC
    EXPECT_TRUE(f & 0x200);   // IFF_ALLMULTI
    EXPECT_TRUE(f & 0x80);    // IFF_NOARP
    // "multicast off" clears a bit while the other options set theirs, so both directions of a
    // flag change are covered by one request.
    EXPECT_FALSE(f & 0x1000); // IFF_MULTICAST
    // The peer is down, so v0 has no carrier.
    EXPECT_EQ(operstate("v0", "lowerlayerdown"), "lowerlayerdown");
    // The flags are sorted so their order is not compared. BROADCAST was not asked for and comes
    // from the device itself; NO-CARRIER and the uppercase LOWERLAYERDOWN are how zn presents the
    // state seen in sysfs.
    EXPECT_EQ(shown("v0", "d[0]['mtu'], d[0]['address'], d[0]['txqlen'], d[0]['group'], "
                          "sorted(d[0]['flags']), d[0]['operstate']"),
              "1300 02:11:22:33:44:55 77 7 ['ALLMULTI', 'BROADCAST', 'NO-CARRIER', 'NOARP', "
              "'PROMISC', 'UP'] "
              "LOWERLAYERDOWN");

    ok({"link", "set", "v1", "up"});
    // With v0 already up, bringing v1 up gives the pair a carrier, so v1 settles at "up".
    EXPECT_EQ(operstate("v1", "up"), "up");

    ok({"link", "set", "v0", "alias", "the uplink", "down"}); // "down" is part of nothing
    // The alias is a single argument word containing a space, and it is stored as given.
    EXPECT_EQ(sys("v0", "ifalias"), "the uplink");
    EXPECT_TRUE(flags("v0") & 0x1);
    EXPECT_EQ(shown("v0", "d[0]['ifalias']"), "the uplink");

    // In one request, down clears IFF_UP, promisc off and arp on clear 0x100 and 0x80, multicast
    // on sets 0x1000 again, and addrgenmode none reaches the device's IPv6 settings.
    ok({"link", "set", "v0", "down", "promisc", "off", "arp", "on", "multicast", "on",
        "addrgenmode", "none"});
    f = flags("v0");
    EXPECT_FALSE(f & (0x1 | 0x100 | 0x80));
    EXPECT_TRUE(f & 0x1000);
    // /proc holds the IPv6 address generation mode as a number, where 1 means none; zn shows it by
    // name.
    EXPECT_EQ(read_sys("/proc/sys/net/ipv6/conf/v0/addr_gen_mode"), "1");
    EXPECT_EQ(shown("v0", "d[0]['inet6_addr_gen_mode']"), "none");

    // change is used like set here. After the rename, v0 no longer exists and later checks must
    // use w0.
    ok({"link", "change", "v0", "name", "w0", "broadcast", "ff:ff:ff:ff:ff:fe"});
    EXPECT_FALSE(exists("v0"));
    ASSERT_TRUE(exists("w0"));
    EXPECT_EQ(sys("w0", "broadcast"), "ff:ff:ff:ff:ff:fe");
}

TEST_F(LinkModifyKernel, CreationKeywords) {
    // These keywords only work at creation: index fixes the ifindex, and numtxqueues and
    // numrxqueues fix the queue counts. The peer takes its own index, 78.
    ok({"link", "add", "v0", "index", "77", "numtxqueues", "3", "numrxqueues", "2", "txqlen", "33",
        "type", "veth", "peer", "name", "v1", "index", "78"});
    EXPECT_EQ(sys("v0", "ifindex"), "77");
    EXPECT_EQ(sys("v1", "ifindex"), "78");
    EXPECT_EQ(sys("v0", "tx_queue_len"), "33");
    // Queues are numbered from zero. 3 tx queues give tx-0 to tx-2, so tx-2 exists and tx-3 does
    // not; 2 rx queues give rx-0 and rx-1.
    EXPECT_EQ(access("/sys/class/net/v0/queues/tx-2", F_OK), 0);
    EXPECT_NE(access("/sys/class/net/v0/queues/tx-3", F_OK), 0);
    EXPECT_EQ(access("/sys/class/net/v0/queues/rx-1", F_OK), 0);
    EXPECT_NE(access("/sys/class/net/v0/queues/rx-2", F_OK), 0);
    EXPECT_EQ(shown("v0", "d[0]['num_tx_queues'], d[0]['num_rx_queues']"), "3 2");

    // An existing name is refused by the kernel for add, and replaced for replace.
    run_result r = run_zn({"link", "add", "v0", "type", "veth"});
    // v0 exists from the add above, so the kernel refuses with "File exists" and zn exits with 2.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "RTNETLINK answers: File exists\n");
    // replace creates a missing device; the kernel does not replace an existing one.
    ok({"link", "replace", "br0", "mtu", "1450", "type", "bridge"});
    EXPECT_EQ(sys("br0", "mtu"), "1450");
    r = run_zn({"link", "replace", "br0", "mtu", "1400", "type", "bridge"});
    // The refusal of the second replace is the kernel's, with the same status 2 as other kernel
    // errors.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "RTNETLINK answers: Operation not supported\n");
}

TEST_F(LinkModifyKernel, MoveToAnotherNamespaceByPidAndByName) {
    veth("v0", "v1");
    veth("v2", "v3");
    // by_pid supplies a second namespace; its fd must be valid before it is used, and its pid
    // names that namespace on zn's command line.
    other_netns by_pid;
    ASSERT_GE(by_pid.fd(), 0);
    // A numeric netns argument is taken as a process id. v1 moves into by_pid's namespace and
    // disappears from this one's sysfs.
    ok({"link", "set", "v1", "netns", std::to_string(by_pid.pid())});
    EXPECT_FALSE(exists("v1"));
    // by_pid.zn runs zn inside that namespace, where v1 is still listed under the same name.
    run_result there = by_pid.zn({"-json", "link", "show", "dev", "v1"});
    ASSERT_EQ(there.status, 0) << there.err;
    EXPECT_EQ(json_eval(there.out, "d[0]['ifname']"), "v1");
    // v0 now sees its peer through a namespace id.
    EXPECT_EQ(shown("v0", "'link_netnsid' in d[0]"), "True");

    other_netns by_name;
    ASSERT_GE(by_name.fd(), 0);
    std::string path = std::string("/mnt/run/blue");
    // A bind mount onto a file needs the target file to exist first, so it is created empty and
    // closed before mounting.
    int fd = open(path.c_str(), O_CREAT | O_RDONLY, 0444);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string ns = "/proc/" + std::to_string(by_name.pid()) + "/ns/net";
    // Binding /proc/PID/ns/net onto /mnt/run/blue makes the namespace reachable by path. Only the
    // bare name "blue" is passed below, so this test depends on zn resolving named namespaces
    // under /mnt/run.
    ASSERT_EQ(mount(ns.c_str(), path.c_str(), "none", MS_BIND, nullptr), 0);
    ok({"link", "set", "v3", "netns", "blue"});
    EXPECT_FALSE(exists("v3"));
    EXPECT_EQ(by_name.zn({"link", "show", "v3"}).status, 0);
    // MNT_DETACH unmounts lazily, so the name goes away even while the namespace is still in use.
    umount2(path.c_str(), MNT_DETACH);
}

TEST_F(LinkModifyKernel, DeleteByNameAndByGroup) {
    veth("v0", "v1");
    veth("v2", "v3");
    veth("v4", "v5");
    // The group is set once with a bare name and once with "dev NAME" to cover both forms. Then
    // "set group 9" applies the mtu to every member only, leaving v4 at 1500.
    ok({"link", "set", "v0", "group", "9"});
    ok({"link", "set", "dev", "v2", "group", "9"});
    ok({"link", "set", "group", "9", "mtu", "1280"});
    EXPECT_EQ(sys("v0", "mtu"), "1280");
    EXPECT_EQ(sys("v2", "mtu"), "1280");
    EXPECT_EQ(sys("v4", "mtu"), "1500");
    EXPECT_EQ(
        json_eval(ok({"-json", "link", "show", "group", "9"}), "sorted(l['ifname'] for l in d)"),
        "['v0', 'v2']");

    // Deleting group 9 removes v0 and v2, and with them their peers v1 and v3, because removing
    // one end of a veth removes the pair.
    ok({"link", "delete", "group", "9"});
    EXPECT_FALSE(exists("v0"));
    EXPECT_FALSE(exists("v1"));
    EXPECT_FALSE(exists("v2"));
    EXPECT_TRUE(exists("v4"));

    ok({"link", "del", "dev", "v4"});
    EXPECT_FALSE(exists("v4"));
    EXPECT_FALSE(exists("v5"));
    // Once all pairs are gone, only loopback remains in the listing.
    EXPECT_EQ(json_eval(ok({"-json", "link", "show"}), "[l['ifname'] for l in d]"), "['lo']");
}

TEST_F(LinkModifyKernel, MasterAndNomaster) {
    veth("v0", "v1");
    ok({"link", "add", "br0", "type", "bridge"});
    ok({"link", "set", "v0", "master", "br0"});
    char target[256] = {};
    // master in sysfs is a symlink to the bridge's directory. readlink does not write a
    // terminating zero, so reading at most size-1 bytes into the zeroed buffer keeps the string
    // terminated.
    ASSERT_GT(readlink("/sys/class/net/v0/master", target, sizeof(target) - 1), 0);
    EXPECT_NE(std::string(target).find("br0"), std::string::npos);
    EXPECT_EQ(shown("v0", "d[0]['master']"), "br0");
    ok({"link", "set", "v0", "nomaster"});
    // nomaster detaches v0, so the master symlink disappears.
    EXPECT_NE(access("/sys/class/net/v0/master", F_OK), 0);
}

TEST_F(LinkModifyKernel, MacvlanMacvtapAndIfbOnThisKernel) {
    veth("v0", "v1");
    // macvlan and macvtap need a lower device given with "link", here v0; ifb below needs none.
    ok({"link", "add", "link", "v0", "name", "mv0", "type", "macvlan", "mode", "bridge"});
    ok({"link", "add", "link", "v0", "name", "mt0", "type", "macvtap", "mode", "vepa"});
    ok({"link", "add", "link", "v0", "name", "mv1", "type", "macvlan", "mode", "source", "macaddr",
        "add", "02:00:00:00:00:0a"});
    ok({"link", "add", "ifb0", "type", "ifb"});
    EXPECT_TRUE(exists("mv0"));
    EXPECT_TRUE(exists("mt0"));
    EXPECT_TRUE(exists("ifb0"));
    // An upper device's iflink is the ifindex of its lower device, so equal values prove mv0 sits
    // on v0.
    EXPECT_EQ(sys("mv0", "iflink"), sys("v0", "ifindex"));

    EXPECT_EQ(shown("mv0", "d[0]['linkinfo']['info_kind'], d[0]['linkinfo']['info_data']"),
              "macvlan {'mode': 'bridge'}");
    EXPECT_EQ(shown("mt0", "d[0]['linkinfo']['info_kind'], d[0]['linkinfo']['info_data']['mode']"),
              "macvtap vepa");
    EXPECT_EQ(shown("mv1", "d[0]['linkinfo']['info_data']"),
              "{'mode': 'source', 'macaddr_count': 1, 'macaddr_data': ['02:00:00:00:00:0a']}");
    std::string text = ok({"-d", "link", "show", "mv1"});
    // The text form lists source addresses as "remotes (N)" followed by each address.
    EXPECT_NE(text.find("macvlan mode source remotes (1) 02:00:00:00:00:0a "), std::string::npos)
        << text;

    // Mode and addresses change on an existing link.
    ok({"link", "set", "mv1", "type", "macvlan", "macaddr", "set", "02:00:00:00:00:0b",
        "02:00:00:00:00:0c"});
    // "macaddr set" replaces the whole list: the address added at creation is gone and the two new
    // ones remain. They are sorted so the kernel's order is not compared.
    EXPECT_EQ(shown("mv1", "sorted(d[0]['linkinfo']['info_data']['macaddr_data'])"),
              "['02:00:00:00:00:0b', '02:00:00:00:00:0c']");
    ok({"link", "set", "mv1", "type", "macvlan", "macaddr", "flush"});
    // flush empties the list, so the count drops to 0.
    EXPECT_EQ(shown("mv1", "d[0]['linkinfo']['info_data']['macaddr_count']"), "0");
}

TEST_F(LinkModifyKernel, EveryCreatableKindListsAsJson) {
    veth("v0", "v1");
    ok({"link", "add", "br0", "type", "bridge"});
    ok({"link", "add", "link", "v0", "name", "mv0", "type", "macvlan"});
    ok({"link", "add", "link", "v0", "name", "mt0", "type", "macvtap"});
    ok({"link", "add", "ifb0", "type", "ifb"});
    // Enslaving v1 to br0 puts a device with a master into the listing, so every output mode below
    // prints those fields too.
    ok({"link", "set", "v1", "master", "br0"});
    // TUN and TAP devices come from the driver's own interface, kept after we close it
    // (where the driver's node exists).
    std::string names = "['br0', 'ifb0', 'lo', 'mt0', 'mv0', 'v0', 'v1']";
    std::string kinds = "['bridge', 'ifb', 'macvlan', 'macvtap', 'veth', 'veth']";
    // This first open is a probe. tun0 and tap0 are created, and the expected lists widened, only
    // where the tun node can be opened.
    if (int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC); fd >= 0) {
        close(fd);
        for (auto [name, mode] : {std::pair{"tun0", IFF_TUN}, std::pair{"tap0", IFF_TAP}}) {
            fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
            ifreq ifr{};
            strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
            // The mode picks a TUN or TAP device, and IFF_NO_PI drops the packet-information
            // header. TUNSETPERSIST keeps the device after fd is closed.
            ifr.ifr_flags = (short)(mode | IFF_NO_PI);
            EXPECT_EQ(ioctl(fd, TUNSETIFF, &ifr), 0) << name;
            EXPECT_EQ(ioctl(fd, TUNSETPERSIST, 1), 0) << name;
            close(fd);
        }
        names = "['br0', 'ifb0', 'lo', 'mt0', 'mv0', 'tap0', 'tun0', 'v0', 'v1']";
        kinds = "['bridge', 'ifb', 'macvlan', 'macvtap', 'tun', 'tun', 'veth', 'veth']";
    }
    // Each option string is split at single spaces into separate words, so "-s -s -d" becomes
    // three arguments before "link show"; the empty string adds none. Every option set must list
    // the same device names.
    for (const char *opts : {"", "-d", "-s", "-s -s -d", "-brief"}) {
        std::vector<std::string> args{"-json"};
        if (*opts) {
            std::string o = opts;
            size_t pos;
            while ((pos = o.find(' ')) != std::string::npos) {
                args.push_back(o.substr(0, pos));
                o = o.substr(pos + 1);
            }
            args.push_back(o);
        }
        args.insert(args.end(), {"link", "show"});
        std::string doc = ok(args);
        EXPECT_EQ(json_eval(doc, "sorted(l['ifname'] for l in d)"), names) << opts << "\n" << doc;
    }
    // Only records with linkinfo count, and lo has none. So there is one kind per created device:
    // veth twice, for v0 and v1, and tun twice, for tun0 and tap0.
    EXPECT_EQ(json_eval(ok({"-json", "-d", "link", "show"}),
                        "sorted(l['linkinfo']['info_kind'] for l in d if 'linkinfo' in l)"),
              kinds);
}

// Holds the expected stderr, exit status and stdout of one failing zn run. out defaults to empty
// because most errors print nothing on stdout.
struct error_case {
    std::vector<std::string> args;
    std::string err;
    int status;
    std::string out = "";
};

TEST_F(LinkModifyKernel, ErrorsAsTheUserMeetsThem) {
    veth("v0", "v1");
    const std::string address_before = sys("v0", "address");
    // "02" followed by 32 groups of ":11" makes a 33-byte address, 98 characters long.
    std::string long_lladdr = "02";
    for (int i = 0; i < 32; i++)
        long_lladdr += ":11";
    // The shared message quotes "foo", the word left unparsed in the cases that use it.
    const std::string garbage = "Garbage instead of arguments \"foo ...\". Try \"zn link help\".\n";
    // In this table, status 2 appears only with a "RTNETLINK answers" text; 1 and 255 come with
    // messages zn words itself.
    const error_case cases[] = {
        {{"link", "set", "nosuch0", "up"}, "Cannot find device \"nosuch0\"\n", 1},
        {{"link", "delete", "nosuch0"}, "Cannot find device \"nosuch0\"\n", 1},
        {{"link", "add", "link", "nosuch0", "name", "m0", "type", "macvlan"},
         "Cannot find device \"nosuch0\"\n",
         1},
        {{"link", "add", "x0", "type", "nosuchkind", "foo"}, garbage, 1},
        {{"link", "add", "x0", "type", "bond", "foo"}, garbage, 1},
        {{"link", "add", "group", "5", "type", "veth"},
         "group cannot be used when creating devices.\n",
         1},
        {{"link", "set", "group", "5", "type", "veth", "foo"}, garbage, 1},
        {{"link", "add", "x1"}, "Not enough information: \"type\" argument is required\n", 1},
        {{"link", "set", "up"}, "Not enough information: \"dev\" argument is required.\n", 255},
        {{"link", "set", "v0", "index", "3"},
         "index can be used only when creating devices.\n",
         255},
        {{"link", "set", "v0", "mtu", "1400", "mtu", "1500"},
         "Error: duplicate \"mtu\": \"1500\" is the second value.\n",
         255},
        {{"link", "set", "v0", "arp", "yes"},
         "Error: argument of \"arp\" must be \"on\" or \"off\", not \"yes\"\n",
         1},
        {{"link", "set", "v0", "mtu", "100000"}, "RTNETLINK answers: Invalid argument\n", 2},
        {{"link", "set", "dev", "v0", "address", "00:11:22:33:44"},
         "Invalid address length 5 - must be 6 bytes\n",
         1},
        // Longer than any link-layer address, or a dotted address that is no IPv4 one: told,
        // not a silent failure.
        {{"link", "set", "v0", "address", long_lladdr},
         "\"" + long_lladdr + "\" is invalid lladdr.\n",
         1},
        {{"link", "set", "v0", "broadcast", "1.2.3.4.5"}, "\"1.2.3.4.5\" is invalid lladdr.\n", 1},
        {{"link", "set", "v0", "netns", "../../proc/1/ns/net"},
         "Error: argument \"../../proc/1/ns/net\" is wrong: Invalid \"netns\" value\n\n",
         255},
        {{"link", "set", "v0", "master", "nosuch0"},
         "Error: argument \"nosuch0\" is wrong: Device does not exist\n\n",
         255},
        {{"link", "add", "link", "v0", "name", "m0", "type", "macvlan", "bogus"},
         "macvlan: unknown option \"bogus\"?\nUsage: ... macvlan mode MODE [flag MODE_FLAG] "
         "MODE_OPTS\n\nMODE: private | vepa | bridge | passthru | source\nMODE_FLAG: null | "
         "nopromisc\nMODE_OPTS: for mode \"source\":\n\tmacaddr { { add | del } <macaddr> | set "
         "[ <macaddr> [ <macaddr>  ... ] ] | flush }\n",
         1},
        {{"link", "add", "x2", "type", "veth", "foo"},
         "",
         1,
         "Usage: zn link <options> type veth [peer <options>]\nTo get <options> type 'zn link "
         "add help'\n"},
        {{"link", "frob"}, "Command \"frob\" is unknown, try \"zn link help\".\n", 255},
        {{"link", "xstats"}, "xstats: missing argument\n", 1},
        {{"link", "xstats", "type", "veth"}, "xstats: link type veth doesn't support xstats\n", 1},
        {{"link", "xstats", "type", "nosuch"},
         "Error: argument \"nosuch\" is wrong: invalid type\n",
         255},
        {{"link", "xstats", "bogus"},
         "Error: argument \"bogus\" is wrong: unknown argument\n",
         255},
        {{"link", "afstats", "dev", "nosuch0"}, "Device \"nosuch0\" does not exist.\n", 1},
        {{"link", "afstats", "bogus"},
         "Command \"bogus\" is unknown, try \"zn link help\".\n",
         255},
        {{"link", "afstats", "dev", "v0", "dev", "v1"},
         "Error: either \"dev\" is duplicate, or \"v1\" is a garbage.\n",
         255},
    };
    for (const auto &c : cases) {
        // Every case runs in one loop, so SCOPED_TRACE tags each failure with its argument list.
        SCOPED_TRACE(testing::PrintToString(c.args));
        run_result r = run_zn(c.args);
        // Stderr goes through without_kernel_text before it is compared; stdout and status are
        // compared as they are.
        EXPECT_EQ(without_kernel_text(r.err), c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
    // Nothing of that was created or changed.
    EXPECT_EQ(json_eval(ok({"-json", "link", "show"}), "[l['ifname'] for l in d]"),
              "['lo', 'v1', 'v0']");
    // The unchanged mtu and address confirm that the refused sets, including mtu 100000 and the
    // bad addresses, left v0 as it was.
    EXPECT_EQ(sys("v0", "mtu"), "1500");
    EXPECT_EQ(sys("v0", "address"), address_before);
}

TEST_F(LinkModifyKernel, HelpTexts) {
    run_result r = run_zn({"link", "help", "veth"});
    // Help for a kind zn knows goes to stdout with status 0. The general help, unknown kinds and
    // bond instead give the general add usage on stderr with status 255.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Usage: zn link <options> type veth [peer <options>]\n"
                     "To get <options> type 'zn link add help'\n");
    r = run_zn({"link", "help", "macvtap"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: ... macvtap mode MODE", 0), 0u);
    r = run_zn({"link", "xstats", "help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Usage: ... xstats type TYPE [ ARGS ]\n");
    for (auto args : {std::vector<std::string>{"link", "help"},
                      {"link", "help", "nosuchkind"},
                      {"link", "help", "bond"},
                      {"link", "add", "x", "type", "nosuchkind", "help"}}) {
        r = run_zn(args);
        EXPECT_EQ(r.status, 255);
        // rfind(text, 0) == 0 tests that err starts with the text. The find checks that the list
        // of kinds reaches its last line.
        EXPECT_EQ(r.err.rfind("Usage: zn link add [link DEV] [ name ] NAME\n", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("          vrf | macsec }\n"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(LinkModifyKernel, AfstatsListsWhatTheKernelReports) {
    veth("v0", "v1");
    // afstats over all devices exits 0 and writes nothing on stderr, whichever families the kernel
    // has.
    run_result r = run_zn({"link", "afstats"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    r = run_zn({"link", "afstats", "dev", "v0"});
    EXPECT_EQ(r.status, 0);
    // Only MPLS keeps per-family link statistics; without it nothing is shown.
    if (access("/proc/sys/net/mpls", F_OK) != 0) {
        // Without /proc/sys/net/mpls no device has family statistics, so not even the device line
        // is printed.
        EXPECT_EQ(r.out, "");
    }
}

// The ioctl path is what "set" uses on kernels without RTM_NEWLINK; run it here directly.
TEST_F(LinkModifyKernel, IoctlFallbackSetsTheSameProperties) {
    veth("v0", "v1");
    // words supplies argc and argv built from the list, so znlink_ioctl_set is called in-process
    // rather than through the zn binary.
    words w({"dev", "v0", "name", "w0", "mtu", "1280", "txqueuelen", "12", "address",
             "02:00:00:00:00:42", "up", "promisc", "on", "arp", "off"});
    captured io;
    int ret = 0;
    // ret is assigned inside the lambda by reference, so it is read only after capture returns;
    // io.err then holds what the call wrote to stderr.
    io = capture([&] { ret = znlink_ioctl_set(w.argc(), w.argv()); });
    EXPECT_EQ(ret, 0) << io.err;
    ASSERT_TRUE(exists("w0"));
    EXPECT_EQ(sys("w0", "mtu"), "1280");
    EXPECT_EQ(sys("w0", "tx_queue_len"), "12");
    EXPECT_EQ(sys("w0", "address"), "02:00:00:00:00:42");
    unsigned long f = flags("w0");
    // Up, promisc and noarp are checked on the new name w0, so the rename in the same call took
    // effect as well.
    EXPECT_TRUE(f & 0x1);
    EXPECT_TRUE(f & 0x100);
    EXPECT_TRUE(f & 0x80);

    words bad({"dev", "nosuch0", "mtu", "1280"});
    io = capture([&] { ret = znlink_ioctl_set(bad.argc(), bad.argv()); });
    EXPECT_EQ(ret, -1);
    // For a device that does not exist, the failing ioctl is named in the message with the
    // system's error text, and the call returns -1.
    EXPECT_EQ(io.err, "SIOCSIFMTU: No such device\n");

    words short_addr({"dev", "w0", "address", "02:00:00:00:00"});
    io = capture([&] { ret = znlink_ioctl_set(short_addr.argc(), short_addr.argv()); });
    EXPECT_EQ(ret, -1);
    // Five bytes are given where a 6-byte address is required; the message quotes the address and
    // the expected length.
    EXPECT_EQ(io.err, "Wrong address (02:00:00:00:00) length: expected 6 bytes\n");
}

// Kinds this machine may lack: they run where the kernel has them.
TEST_F(LinkModifyKernel, Vlan) {
    SKIP_UNLESS_LINK_KIND("vlan");
    veth("v0", "v1");
    // Each "from:to" word after egress-qos-map becomes one entry of egress_qos; protocol and
    // reorder_hdr off are sent with it.
    ok({"link", "add", "link", "v0", "name", "v0.5", "type", "vlan", "id", "5", "protocol",
        "802.1ad", "reorder_hdr", "off", "egress-qos-map", "1:2", "3:4"});
    EXPECT_EQ(sys("v0.5", "iflink"), sys("v0", "ifindex"));
    EXPECT_EQ(shown("v0.5", "d[0]['linkinfo']['info_data']['id'], "
                            "d[0]['linkinfo']['info_data']['protocol'], "
                            "d[0]['linkinfo']['info_data']['egress_qos']"),
              "5 802.1ad [{'from': 1, 'to': 2}, {'from': 3, 'to': 4}]");
    ok({"link", "add", "link", "v0", "name", "v0.6", "type", "vlan", "id", "6"});
    // With only an id given, the vlan defaults to 802.1Q with REORDER_HDR set, as the detailed
    // text shows.
    EXPECT_NE(ok({"-d", "link", "show", "v0.6"}).find("vlan protocol 802.1Q id 6 <REORDER_HDR> "),
              std::string::npos);
}

TEST_F(LinkModifyKernel, Ipvlan) {
    SKIP_UNLESS_LINK_KIND("ipvlan");
    veth("v0", "v1");
    ok({"link", "add", "link", "v0", "name", "ipv0", "type", "ipvlan", "mode", "l3"});
    EXPECT_TRUE(exists("ipv0"));
    EXPECT_EQ(shown("ipv0", "d[0]['linkinfo']['info_data']['mode']"), "l3");
}

TEST_F(LinkModifyKernel, VrfAndItsPorts) {
    SKIP_UNLESS_LINK_KIND("vrf");
    veth("v0", "v1");
    ok({"link", "add", "vrf0", "type", "vrf", "table", "10"});
    EXPECT_EQ(shown("vrf0", "d[0]['linkinfo']['info_data']['table']"), "10");
    // "vrf NAME" enslaves the device like master does. So sysfs master points at vrf0, and v0
    // reports vrf as its slave kind with the vrf's table, 10.
    ok({"link", "set", "v0", "vrf", "vrf0"});
    char target[256] = {};
    ASSERT_GT(readlink("/sys/class/net/v0/master", target, sizeof(target) - 1), 0);
    EXPECT_NE(std::string(target).find("vrf0"), std::string::npos);
    EXPECT_EQ(shown("v0", "d[0]['linkinfo']['info_slave_kind'], "
                          "d[0]['linkinfo']['info_slave_data']['table']"),
              "vrf 10");
    run_result r = run_zn({"link", "set", "v1", "vrf", "v0"});
    EXPECT_EQ(r.status, 255);
    // v0 is a veth, not a VRF, so naming it is refused with status 255 and zn's own message.
    EXPECT_EQ(r.err, "Error: argument \"v0\" is wrong: Not a valid VRF name\n\n");
}

TEST_F(LinkModifyKernel, Hsr) {
    SKIP_UNLESS_LINK_KIND("hsr");
    veth("v0", "v1");
    veth("v2", "v3");
    // The supervision value becomes the last byte of the supervision multicast address: 45 is
    // 0x2d, which gives 01:15:4e:00:01:2d.
    ok({"link", "add", "name", "hsr0", "type", "hsr", "slave1", "v0", "slave2", "v2", "supervision",
        "45", "version", "1"});
    EXPECT_EQ(shown("hsr0", "d[0]['linkinfo']['info_data']['slave1'], "
                            "d[0]['linkinfo']['info_data']['slave2'], "
                            "d[0]['linkinfo']['info_data']['supervision_addr']"),
              "v0 v2 01:15:4e:00:01:2d");
}

TEST_F(LinkModifyKernel, VxcanPair) {
    SKIP_UNLESS_LINK_KIND("vxcan");
    // CAN devices start without ARP; "arp on" among the peer's words reaches only the peer.
    ok({"link", "add", "vx0", "type", "vxcan", "peer", "name", "vx1", "arp", "on"});
    ASSERT_TRUE(exists("vx0"));
    ASSERT_TRUE(exists("vx1"));
    EXPECT_TRUE(flags("vx0") & 0x80);
    EXPECT_FALSE(flags("vx1") & 0x80);
    EXPECT_EQ(shown("vx1", "d[0]['link'], d[0]['linkinfo']['info_kind']"), "vx0 vxcan");

    // Each end comes up on its own; the carrier follows once both are up.
    ok({"link", "set", "vx0", "up"});
    ok({"link", "set", "vx1", "up"});
    // Each end settles at "up" only after both have been brought up.
    EXPECT_EQ(operstate("vx0", "up"), "up");
    EXPECT_EQ(operstate("vx1", "up"), "up");

    // As with veth, a peer cannot be opened before it is paired.
    run_result r = run_zn({"link", "add", "vx2", "type", "vxcan", "peer", "name", "vx3", "up"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "RTNETLINK answers: Transport endpoint is not connected\n");
    EXPECT_FALSE(exists("vx3"));
}

TEST_F(LinkModifyKernel, DummyAndIpoib) {
    SKIP_UNLESS_LINK_KIND("dummy");
    ok({"link", "add", "d0", "type", "dummy"});
    EXPECT_TRUE(exists("d0"));
    ok({"link", "delete", "d0", "type", "dummy"});
    EXPECT_FALSE(exists("d0"));
    // The dummy checks above have already run by this point. The ipoib part needs both an existing
    // InfiniBand device ib0 and the kernel kind, and is skipped otherwise.
    if (!exists("ib0") || !kernel_has_link_kind("ipoib"))
        GTEST_SKIP() << "no InfiniBand device for an ipoib child";
    ok({"link", "add", "link", "ib0", "name", "ib0.8001", "type", "ipoib", "pkey", "0x8001"});
    // The pkey given in hex comes back as the same hex string under the key field.
    EXPECT_EQ(shown("ib0.8001", "d[0]['linkinfo']['info_data']['key']"), "0x8001");
}

} // namespace
