// Route encapsulations against the kernel: each is installed with zn, read back through
// zn's listing, and the kernel's refusal of what it lacks turns into a skip.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/bpf.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "link/bpf.h"
#include "route_support.h"

using namespace route_test;

namespace {

// Extends RouteVethKernel with a route add that tells a missing encapsulation apart from any other
// failure.
class LwtunnelKernel : public RouteVethKernel {
protected:
    // Adds a route; skips the test when the kernel does not know the encapsulation.
    std::string refusal;
    bool add_or_skip(const std::vector<std::string> &args) {
        run_result r = run_zn(args);
        // The full stderr is kept before it is checked, so the skip message in ADD_OR_SKIP can
        // quote it.
        refusal = r.err;
        const std::string answer = without_kernel_text(r.err);
        // Only exit status 2 with exactly one of these two answers counts as a missing feature.
        // Any other failure records failed expectations and also returns false, so the macro stops
        // the test there.
        if (r.status == 2 &&
            (answer == "RTNETLINK answers: Operation not supported\n" ||
             answer == "RTNETLINK answers: Address family not supported by protocol\n"))
            return false;
        EXPECT_EQ(r.status, 0) << joined(args) << r.err;
        EXPECT_EQ(r.err, "");
        return r.status == 0;
    }
};

// This has to be a macro because GTEST_SKIP returns from the function it is written in, which must
// be the test body. The do/while lets it stand as one statement.
#define ADD_OR_SKIP(...)                                                                           \
    do {                                                                                           \
        if (!add_or_skip(__VA_ARGS__))                                                             \
            GTEST_SKIP() << "this kernel lacks the encapsulation: " << refusal;                    \
    } while (0)

TEST_F(LwtunnelKernel, IpAndIp6) {
    // The listing prints tos in decimal (0x10 shows as 16) and reports the unset source as
    // 0.0.0.0.
    ADD_OR_SKIP({"route", "add", "10.60.0.0/16", "encap", "ip", "id", "7", "dst", "192.0.2.1",
                 "ttl", "64", "tos", "0x10", "dev", "v0"});
    EXPECT_EQ(
        zn_ok({"route", "show", "10.60.0.0/16"}),
        "10.60.0.0/16  encap ip id 7 src 0.0.0.0 dst 192.0.2.1 ttl 64 tos 16 dev v0 scope link \n");
    // For ip6 the unset source prints as "::" and tc 0x20 prints as 32.
    ADD_OR_SKIP({"route", "add", "10.61.0.0/16", "encap", "ip6", "id", "9", "dst", "2001:db8::9",
                 "hoplimit", "5", "tc", "0x20", "dev", "v2"});
    EXPECT_EQ(zn_ok({"route", "show", "10.61.0.0/16"}),
              "10.61.0.0/16  encap ip6 id 9 src :: dst 2001:db8::9 hoplimit 5 tc 32 dev v2 scope "
              "link \n");
    // JSON renders the same attributes as members of "encap".
    run_result j = run_zn({"-json", "route", "show", "root", "10.60.0.0/15"});
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_EQ(
        json_eval(j.out,
                  "print([(x['encap']['type'], x['encap']['id'], x['encap']['dst']) for x in d])"),
        "[('ip', 7, '192.0.2.1'), ('ip6', 9, '2001:db8::9')]\n");

    // An encapsulation on one nexthop of a multipath route.
    ADD_OR_SKIP({"route", "add", "10.62.0.0/16", "nexthop", "encap", "ip", "id", "3", "dst",
                 "192.0.2.3", "via", "10.1.0.2", "dev", "v0", "nexthop", "via", "10.2.0.2", "dev",
                 "v2"});
    // Only the first nexthop carries the encapsulation. Its unset ttl and tos print as 0, and each
    // nexthop shows weight 1.
    EXPECT_EQ(zn_ok({"route", "show", "10.62.0.0/16"}),
              "10.62.0.0/16 \n\tnexthop  encap ip id 3 src 0.0.0.0 dst 192.0.2.3 ttl 0 tos 0 via "
              "10.1.0.2 dev v0 weight 1 \n\tnexthop via 10.2.0.2 dev v2 weight 1 \n");
}

// glibc has no bpf() wrapper, so this calls the syscall directly and passes the full size of
// bpf_attr.
int sys_bpf(int cmd, bpf_attr *attr) {
    return (int)syscall(__NR_bpf, cmd, attr, sizeof(*attr));
}

// Loads two minimal LWT programs, pins them in a bpf filesystem mounted for the test, and lets zn
// find them by their pinned paths.
TEST_F(LwtunnelKernel, BpfFromPinnedPrograms) {
    // r0 = BPF_OK (0); exit
    bpf_insn insns[2] = {};
    // The zero-initialised array leaves dst_reg and imm at 0, so this instruction sets r0 to 0.
    insns[0].code = BPF_ALU64 | BPF_MOV | BPF_K;
    insns[1].code = BPF_JMP | BPF_EXIT;
    char log[1024] = {};
    int in = bpf_prog_load(BPF_PROG_TYPE_LWT_IN, insns, sizeof(insns), "GPL", log, sizeof(log));
    int xmit = bpf_prog_load(BPF_PROG_TYPE_LWT_XMIT, insns, sizeof(insns), "GPL", log, sizeof(log));
    // The test skips before it mounts anything if the kernel refuses either program type.
    if (in < 0 || xmit < 0)
        GTEST_SKIP() << "cannot load LWT programs: " << strerror(errno);
    const std::string mnt = "/mnt/run/bpf";
    // The mkdir result is ignored, so an existing directory from an earlier run is reused.
    mkdir(mnt.c_str(), 0700);
    ASSERT_EQ(mount("bpf", mnt.c_str(), "bpf", 0, "mode=0700"), 0) << strerror(errno);
    for (auto [fd, name] : {std::pair{in, "in"}, std::pair{xmit, "xmit"}}) {
        std::string path = mnt + "/" + name;
        bpf_attr attr{};
        // bpf_attr carries the path as a 64-bit integer. path stays alive until the syscall has
        // returned.
        attr.pathname = (uint64_t)(uintptr_t)path.c_str();
        attr.bpf_fd = (uint32_t)fd;
        ASSERT_EQ(sys_bpf(BPF_OBJ_PIN, &attr), 0) << strerror(errno);
        // Once pinned, the program is held by the pin, so the descriptor is no longer needed.
        close(fd);
    }
    // The kernel keeps the headroom but does not report it back.
    ADD_OR_SKIP({"route", "add", "10.70.0.0/16", "encap", "bpf", "in", "pinned", mnt + "/in",
                 "xmit", "pinned", mnt + "/xmit", "headroom", "14", "headroom", "99", "dev", "v0"});
    // Each pinned program is listed as its name followed by ":[*fsobj]". The two headroom words
    // were accepted.
    EXPECT_EQ(zn_ok({"route", "show", "10.70.0.0/16"}),
              "10.70.0.0/16  encap bpf in in:[*fsobj] xmit xmit:[*fsobj] dev v0 scope link \n");

    struct {
        std::vector<std::string> args;
        std::string err;
    } errors[] = {
        {{"encap", "bpf", "headroom", "0", "dev", "v0"},
         "Error: argument \"0\" is wrong: headroom is invalid\n\n"},
        {{"encap", "bpf", "in", "obj", "x.o", "dev", "v0"},
         "No ELF library support compiled in.\nFailed to parse eBPF program: Function not "
         "implemented\n"},
        {{"encap", "bpf", "out", "pinned", mnt + "/nosuch", "dev", "v0"},
         "Couldn't retrieve pinned program '" + mnt +
             "/nosuch': No such file or directory\nFailed to parse eBPF program: No such file or "
             "directory\n"},
    };
    // Each case is refused before any route is added and exits with status 255. A headroom of 0 is
    // invalid, an object file needs ELF support, and a missing pin cannot be opened.
    for (const auto &e : errors) {
        std::vector<std::string> args = {"route", "add", "10.71.0.0/16"};
        args.insert(args.end(), e.args.begin(), e.args.end());
        run_result r = run_zn(args);
        EXPECT_EQ(r.err, e.err) << joined(args);
        EXPECT_EQ(r.status, 255) << joined(args);
    }
    // A lazy unmount detaches the mount even if something still uses it.
    umount2(mnt.c_str(), MNT_DETACH);
}

// The rest need kernel parts this machine lacks; the full-kernel run has them.
TEST_F(LwtunnelKernel, Mpls) {
    // No dev is given; the listing shows v0, the interface that reaches 10.1.0.2.
    ADD_OR_SKIP({"route", "add", "10.80.0.0/16", "encap", "mpls", "100/200", "ttl", "9", "via",
                 "10.1.0.2"});
    EXPECT_EQ(zn_ok({"route", "show", "10.80.0.0/16"}),
              "10.80.0.0/16  encap mpls  100/200 ttl 9 via 10.1.0.2 dev v0 \n");
}

TEST_F(LwtunnelKernel, Seg6AndSeg6local) {
    ADD_OR_SKIP({"-6", "route", "add", "2001:db8:80::/48", "encap", "seg6", "mode", "encap", "segs",
                 "2001:db8::1,2001:db8::2", "dev", "v0"});
    std::string out = zn_ok({"-6", "route", "show", "2001:db8:80::/48"});
    // rfind(..., 0) == 0 tests only that the line starts with this text, so anything the kernel
    // appends after it does not matter.
    EXPECT_EQ(
        out.rfind(
            "2001:db8:80::/48  encap seg6 mode encap segs 2 [ 2001:db8::1 2001:db8::2 ] dev v0 ",
            0),
        0u)
        << out;
    ADD_OR_SKIP({"-6", "route", "add", "2001:db8:81::1", "encap", "seg6local", "action", "End.DX6",
                 "nh6", "2001:db8:1::2", "dev", "v0"});
    out = zn_ok({"-6", "route", "show", "2001:db8:81::1"});
    EXPECT_EQ(
        out.rfind("2001:db8:81::1  encap seg6local action End.DX6 nh6 2001:db8:1::2 dev v0 ", 0),
        0u)
        << out;
}

TEST_F(LwtunnelKernel, Ila) {
    // The kernel translates only ILA addresses: the identifier's type (its top three
    // bits) must not be 0, the plain interface identifier.
    ADD_OR_SKIP({"-6", "route", "add", "2001:db8:90:0:2000::1", "encap", "ila", "1:2:3:4",
                 "csum-mode", "no-action", "dev", "v0"});
    // The locator is printed back in the form it was given, with csum-mode spelled out.
    std::string out = zn_ok({"-6", "route", "show", "2001:db8:90:0:2000::1"});
    EXPECT_EQ(
        out.rfind("2001:db8:90:0:2000::1  encap ila  1:2:3:4  csum-mode no-action dev v0 ", 0), 0u)
        << out;
}

} // namespace

namespace {

// MPLS forwarding entries: labels swapped or popped towards an IPv4 nexthop.
TEST_F(LwtunnelKernel, MplsRoutes) {
    // An empty or unreadable platform_labels file means this kernel has no MPLS forwarding table.
    if (read_file("/proc/sys/net/mpls/platform_labels").empty())
        GTEST_SKIP() << "this kernel has no MPLS forwarding";
    int fd = open("/proc/sys/net/mpls/platform_labels", O_WRONLY);
    ASSERT_GE(fd, 0);
    // This sets the label table to 1000 entries, so labels 100 and 101 fall inside it. Before
    // this, no label route can be added.
    ASSERT_EQ(write(fd, "1000", 4), 4);
    close(fd);
    // Label 100 is swapped for the stack 200/300. Label 101 has no "as", so the listing shows only
    // its nexthop.
    zn_ok({"-M", "route", "add", "100", "as", "200/300", "via", "inet", "10.1.0.2", "dev", "v0"});
    zn_ok({"-M", "route", "add", "101", "via", "inet", "10.2.0.2", "dev", "v2"});
    EXPECT_EQ(zn_ok({"-M", "route", "show"}),
              "100 as to 200/300 via inet 10.1.0.2 dev v0 \n101 via inet 10.2.0.2 dev v2 \n");
    run_result j = run_zn({"-json", "-M", "route", "show"});
    ASSERT_EQ(j.status, 0) << j.err;
    // Route 101 has no newdst, so x.get returns None for it.
    EXPECT_EQ(
        json_eval(j.out, "print([(x['dst'], x.get('newdst'), x['via']['address']) for x in d])"),
        "[('100', '200/300', '10.1.0.2'), ('101', None, '10.2.0.2')]\n");
    // Deleting by label alone removes route 100 and leaves 101 untouched.
    zn_ok({"-M", "route", "del", "100"});
    EXPECT_EQ(zn_ok({"-M", "route", "show"}), "101 via inet 10.2.0.2 dev v2 \n");
}

} // namespace
