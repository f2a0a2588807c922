// "address showdump" and the stream checks of showdump and restore, fed with streams
// built here byte for byte; nothing in them reaches the kernel.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <string>

#include "support/nlmsg.h"
#include "support/run.h"

namespace {

constexpr uint32_t addr_magic = 0x47361222;

// The message looks like a kernel dump entry. flags goes both into ifa_flags and into IFA_FLAGS,
// and both lifetimes are 0xFFFFFFFF, which showdump prints as "forever".
nl_builder ipv4_addr(uint32_t ifindex, const char *local, int plen, const char *label,
                     uint8_t flags = IFA_F_PERMANENT) {
    nl_builder m(RTM_NEWADDR, NLM_F_MULTI);
    ifaddrmsg ifa{};
    ifa.ifa_family = AF_INET;
    ifa.ifa_prefixlen = (unsigned char)plen;
    ifa.ifa_flags = flags;
    ifa.ifa_scope = RT_SCOPE_UNIVERSE;
    ifa.ifa_index = ifindex;
    m.payload(ifa);
    in_addr a;
    inet_pton(AF_INET, local, &a);
    m.attr(IFA_ADDRESS, &a, 4).attr(IFA_LOCAL, &a, 4);
    m.attr_strz(IFA_LABEL, label);
    m.attr_u32(IFA_FLAGS, flags);
    ifa_cacheinfo ci{};
    ci.ifa_prefered = 0xFFFFFFFFu;
    ci.ifa_valid = 0xFFFFFFFFu;
    m.attr(IFA_CACHEINFO, &ci, sizeof(ci));
    return m;
}

// Only IFA_ADDRESS is set, with no IFA_LOCAL. ifa_flags stays 0, so the address is not permanent
// and prints as "dynamic" with its lifetimes in seconds.
nl_builder ipv6_addr(uint32_t ifindex, const char *local, int plen, uint32_t valid,
                     uint32_t preferred) {
    nl_builder m(RTM_NEWADDR, NLM_F_MULTI);
    ifaddrmsg ifa{};
    ifa.ifa_family = AF_INET6;
    ifa.ifa_prefixlen = (unsigned char)plen;
    ifa.ifa_scope = RT_SCOPE_UNIVERSE;
    ifa.ifa_index = ifindex;
    m.payload(ifa);
    in6_addr a;
    inet_pton(AF_INET6, local, &a);
    m.attr(IFA_ADDRESS, &a, 16);
    m.attr_u32(IFA_FLAGS, IFA_F_NODAD | IFA_F_NOPREFIXROUTE);
    ifa_cacheinfo ci{};
    ci.ifa_prefered = preferred;
    ci.ifa_valid = valid;
    m.attr(IFA_CACHEINFO, &ci, sizeof(ci));
    return m;
}

} // namespace

TEST(AddrSaveStream, ShowdumpPrintsEachAddressAfterItsIndex) {
    saved_stream s(addr_magic);
    s.add(ipv4_addr(7, "192.0.2.1", 24, "eth7"));
    s.add(ipv4_addr(7, "192.0.2.2", 24, "eth7:x", IFA_F_PERMANENT | IFA_F_SECONDARY));
    s.add(ipv6_addr(9, "2001:db8::9", 64, 300, 200));
    run_result r = run_zn({"address", "showdump"}, s.bytes());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Every address gets its own "ifN:" line, even two in a row on index 7. No link line appears,
    // since the stream holds only address messages.
    EXPECT_EQ(r.out, "if7:\n"
                     "    inet 192.0.2.1/24 scope global eth7\n"
                     "       valid_lft forever preferred_lft forever\n"
                     "if7:\n"
                     "    inet 192.0.2.2/24 scope global secondary eth7:x\n"
                     "       valid_lft forever preferred_lft forever\n"
                     "if9:\n"
                     "    inet6 2001:db8::9/64 scope global nodad dynamic noprefixroute \n"
                     "       valid_lft 300sec preferred_lft 200sec\n");

    // -j turns the same stream into JSON; the address without IFA_LOCAL still shows a local.
    r = run_zn({"-j", "address", "showdump"}, s.bytes());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"addr_info\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"index\": 9"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"local\": \"2001:db8::9\""), std::string::npos) << r.out;

    // A stream with no message after the magic shows nothing.
    r = run_zn({"address", "showdump"}, saved_stream(addr_magic).bytes());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST(AddrSaveStream, ShowdumpStopsAtABadMessage) {
    // A message too short for its address header: reported, and nothing after it read.
    nl_builder shortmsg(RTM_NEWADDR);
    uint32_t four = 0;
    // The four bytes make nlmsg_len 20; 20 minus NLMSG_LENGTH(sizeof(ifaddrmsg)), which is 24,
    // gives the -4 in the message.
    shortmsg.raw(&four, 4);
    saved_stream s(addr_magic);
    s.add(ipv4_addr(7, "192.0.2.1", 24, "eth7"))
        .add(shortmsg)
        .add(ipv4_addr(7, "192.0.2.3", 24, "eth7"));
    run_result r = run_zn({"address", "showdump"}, s.bytes());
    EXPECT_EQ(r.err, "BUG: wrong nlmsg len -4\n");
    EXPECT_EQ(r.status, 255);
    // Only the address before the bad message is printed; the third is never reached.
    EXPECT_EQ(r.out, "if7:\n"
                     "    inet 192.0.2.1/24 scope global eth7\n"
                     "       valid_lft forever preferred_lft forever\n");

    // A message cut off by the end of the stream.
    saved_stream cut(addr_magic);
    cut.add(ipv4_addr(7, "192.0.2.1", 24, "eth7"));
    // Thirty bytes keep the 16-byte header but not the length it claims, so the stream ends inside
    // the message.
    cut.add_raw(ipv4_addr(7, "192.0.2.3", 24, "eth7").bytes().substr(0, 30));
    r = run_zn({"address", "showdump"}, cut.bytes());
    EXPECT_EQ(r.err, "rtnl-from_file: truncated message\n");
    EXPECT_EQ(r.status, 255);
    // The first address is printed before the cut is found.
    EXPECT_NE(r.out.find("192.0.2.1/24"), std::string::npos);
}

TEST(AddrSaveStream, WrongMagicIsRefused) {
    struct bad_start {
        std::string bytes, err;
    };
    // The error gives how many 4-byte magic items were read and the value read, in hex. "abcd"
    // read as a host-order uint32 on a little-endian machine gives 64636261, while an empty or
    // two-byte stream reads no whole item and shows 0.
    const bad_start cases[] = {
        {"abcd", "Magic mismatch (1 elems, 64636261 magic)\n"},
        {"", "Magic mismatch (0 elems, 0 magic)\n"},
        {"\x22\x12", "Magic mismatch (0 elems, 0 magic)\n"},
        // The route save magic is not an address save.
        {saved_stream(0x45311224).bytes(), "Magic mismatch (1 elems, 45311224 magic)\n"},
    };
    for (const bad_start &c : cases) {
        // showdump and restore share the check: the same message, status 255, and nothing on
        // stdout.
        for (const char *cmd : {"showdump", "restore"}) {
            run_result r = run_zn({"address", cmd}, c.bytes);
            EXPECT_EQ(r.err, c.err) << cmd;
            EXPECT_EQ(r.status, 255) << cmd;
            EXPECT_EQ(r.out, "") << cmd;
        }
    }
}
