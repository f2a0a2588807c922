// The argument grammars as a user meets them: words given to zn reach the kernel as the
// addresses, prefixes and link-layer addresses they denote, and bad words are refused.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "support/netns.h"
#include "support/run.h"

namespace {

class ParseKernel : public KernelTest {
protected:
    // If the base SetUp skipped the test, this returns before creating links. Otherwise every test
    // starts with the pv0/pv1 veth pair up.
    void SetUp() override {
        KernelTest::SetUp();
        if (IsSkipped())
            return;
        expect_ok({"link", "add", "pv0", "type", "veth", "peer", "name", "pv1"});
        expect_ok({"link", "set", "pv0", "up"});
        expect_ok({"link", "set", "pv1", "up"});
    }

    static void expect_ok(const std::vector<std::string> &args) {
        const run_result r = run_zn(args);
        std::string cmd;
        for (const auto &a : args)
            cmd += a + " ";
        // An ASSERT in this static helper returns only from the helper, so a failed step does not
        // stop the calling test. A command also fails if it writes anything to stderr.
        ASSERT_EQ(r.status, 0) << cmd << r.err;
        ASSERT_EQ(r.err, "") << cmd;
    }
};

// The /proc/net/route line of a prefix on a device ("" when there is none): destination
// and mask as the kernel prints them, in host order hexadecimal.
std::string route_line(const std::string &dev, const char *dest_hex, const char *mask_hex) {
    std::istringstream in(read_file("/proc/net/route"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string iface, dest, gw, flags, refcnt, use, metric, mask;
        words >> iface >> dest >> gw >> flags >> refcnt >> use >> metric >> mask;
        if (iface == dev && dest == dest_hex && mask == mask_hex)
            return line;
    }
    return "";
}

// Whether the kernel's FIB holds a "/32 host LOCAL" entry for the address.
bool is_local_ipv4(const std::string &addr) {
    // A "|-- ADDR" line starts that address's block, and the following '/' lines are its entries.
    // Any other line ends the block. A match in any table counts.
    std::istringstream in(read_file("/proc/net/fib_trie"));
    bool at_addr = false;
    for (std::string line; std::getline(in, line);) {
        const size_t b = line.find_first_not_of(' ');
        const std::string text = b == std::string::npos ? "" : line.substr(b);
        if (text.rfind("|-- ", 0) == 0)
            at_addr = text.substr(4) == addr;
        else if (at_addr && text == "/32 host LOCAL")
            return true;
        else if (text.empty() || text[0] != '/')
            at_addr = false;
    }
    return false;
}

TEST_F(ParseKernel, Ipv4AddressWithHexComponentsAndNetmask) {
    expect_ok({"address", "add", "0x0a.1.0.07/255.255.255.0", "dev", "pv0"});

    const run_result shown = run_zn({"-4", "address", "show", "dev", "pv0"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("inet 10.1.0.7/24 "), std::string::npos) << shown.out;
    // Independently: the address is local, and its /24 prefix route is on the device.
    EXPECT_TRUE(is_local_ipv4("10.1.0.7"));
    EXPECT_NE(route_line("pv0", "0000010A", "00FFFFFF"), "") << read_file("/proc/net/route");
}

TEST_F(ParseKernel, ShortIpv4FormAndOctalLength) {
    expect_ok({"address", "add", "10.2/020", "dev", "pv0"});
    const run_result shown = run_zn({"-4", "address", "show", "dev", "pv0"});
    EXPECT_NE(shown.out.find("inet 10.2.0.0/16 "), std::string::npos) << shown.out;
    EXPECT_TRUE(is_local_ipv4("10.2.0.0"));
    EXPECT_NE(route_line("pv0", "0000020A", "0000FFFF"), "") << read_file("/proc/net/route");
}

TEST_F(ParseKernel, Ipv6PrefixWithHexLength) {
    // 0x40 is 64, and /proc/net/if_inet6 prints the prefix length in hex, hence the "40" checked
    // below.
    expect_ok({"address", "add", "2001:db8::7/0x40", "dev", "pv0"});
    const std::string if_inet6 = read_file("/proc/net/if_inet6");
    std::istringstream in(if_inet6);
    bool found = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string addr, index, plen, scope, flags, dev;
        words >> addr >> index >> plen >> scope >> flags >> dev;
        if (addr == "20010db8000000000000000000000007" && dev == "pv0") {
            found = true;
            EXPECT_EQ(plen, "40"); // 64, in hexadecimal
        }
    }
    EXPECT_TRUE(found) << if_inet6;
}

TEST_F(ParseKernel, BadPrefixesAreRefusedWithTheirText) {
    const std::string before = read_file("/proc/net/route");
    // Each word is wrong in its own way: a non-contiguous mask, a length over 32, five components,
    // an empty length and a component of 256. Each gets status 1 and an error message quoting the
    // word.
    for (const char *word :
         {"10.3.0.1/255.0.255.0", "10.3.0.1/33", "10.3.0.1.5/8", "10.3.0.1/", "10.3.0.256/24"}) {
        const run_result r = run_zn({"address", "add", word, "dev", "pv0"});
        EXPECT_EQ(r.status, 1) << word;
        EXPECT_FALSE(is_local_ipv4("10.3.0.1")) << word;
        EXPECT_EQ(r.err, std::string("Error: any valid prefix is expected rather than \"") + word +
                             "\".\n");
    }
    // With -6 an IPv4 prefix is refused with a message that names the family.
    const run_result r = run_zn({"-6", "address", "add", "10.3.0.1/24", "dev", "pv0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: inet6 prefix is expected rather than \"10.3.0.1/24\".\n");

    const run_result shown = run_zn({"-4", "address", "show", "dev", "pv0"});
    EXPECT_EQ(shown.out.find("10.3."), std::string::npos) << shown.out;
    EXPECT_FALSE(is_local_ipv4("10.3.0.1"));
    // The route table must be exactly as it was before the refused words, not merely free of 10.3
    // routes.
    EXPECT_EQ(read_file("/proc/net/route"), before);
}

TEST_F(ParseKernel, LinkLayerAddressForms) {
    // Link-layer components are hex, may carry 0x, may be one digit and may mix case; sysfs prints
    // each as two lower-case digits.
    expect_ok({"link", "add", "pv2", "address", "0x2:0:0:AB:0:0xc", "type", "veth", "peer", "name",
               "pv3"});
    EXPECT_EQ(read_sys("/sys/class/net/pv2/address"), "02:00:00:ab:00:0c");

    const run_result r =
        run_zn({"link", "add", "pv4", "address", "02:00:zz:00:00:01", "type", "veth"});
    EXPECT_NE(r.status, 0);
    // rfind at position 0 is a starts-with test, so only the beginning of stderr is pinned; the
    // missing sysfs entry shows no link was made.
    EXPECT_EQ(r.err.rfind("\"zz\" is invalid lladdr.\n", 0), 0u) << r.err;
    EXPECT_EQ(access("/sys/class/net/pv4", F_OK), -1);
}

} // namespace

TEST_F(ParseKernel, LargeReceiveBufferSizesAreTakenAsTheLargestTheSocketCarries) {
    // The sizes are INT_MAX, INT_MAX+1 and UINT32_MAX. Each must be accepted, and lo must still be
    // listed.
    for (const char *size : {"2147483647", "2147483648", "4294967295"}) {
        run_result r = run_zn({"-rcvbuf", size, "link", "show", "dev", "lo"});
        EXPECT_EQ(r.status, 0) << size << ": " << r.err;
        EXPECT_NE(r.out.find(": lo: "), std::string::npos) << size;
    }
}
