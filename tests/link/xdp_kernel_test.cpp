// XDP programs of our own, loaded with the bpf system call and pinned on a BPF file
// system the test mounts, attached to and detached from a veth with zn.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/bpf.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "link/bpf.h"
#include "link/kinds_support.h"
#include "support/netns.h"

using namespace linkcfg_test;

namespace {

// Calls the bpf system call directly with the full size of the attribute union; it returns -1 with
// errno set on failure.
int sys_bpf(int cmd, bpf_attr *attr) {
    return (int)syscall(__NR_bpf, cmd, attr, sizeof(*attr));
}

// Loads a two-instruction XDP program, records its kernel ID, mounts a BPF file system at mnt,
// pins the program there as "pass", and creates v0/v1 so that tests can attach it by path.
class XdpKernel : public KernelTest {
protected:
    // Stays open for the whole test so that tag() can query the same program later.
    int prog = -1;
    // Kernel ID compared against zn's output; it stays 0 until BPF_OBJ_GET_INFO_BY_FD succeeds.
    uint32_t prog_id = 0;
    const std::string mnt = "/mnt/run/bpf";

    void SetUp() override {
        KernelTest::SetUp();
        if (IsSkipped())
            return;
        // r0 = XDP_PASS; exit
        bpf_insn insns[2] = {};
        // A 64-bit move of the immediate into r0, which holds the XDP verdict, so every packet
        // passes.
        insns[0].code = BPF_ALU64 | BPF_MOV | BPF_K;
        insns[0].dst_reg = 0;
        insns[0].imm = XDP_PASS;
        insns[1].code = BPF_JMP | BPF_EXIT;
        // Verifier log; its text goes into the skip message when loading fails.
        char log[4096] = {};
        prog = bpf_prog_load(BPF_PROG_TYPE_XDP, insns, sizeof(insns), "GPL", log, sizeof(log));
        // A kernel that refuses the program skips the test instead of failing it.
        if (prog < 0)
            GTEST_SKIP() << "cannot load an XDP program: " << strerror(errno) << " " << log;
        bpf_prog_info info{};
        bpf_attr attr{};
        attr.info.bpf_fd = (uint32_t)prog;
        // info_len limits how much the kernel writes into info; the pointer travels as a 64-bit
        // integer, as the bpf interface requires.
        attr.info.info_len = sizeof(info);
        attr.info.info = (uint64_t)(uintptr_t)&info;
        ASSERT_EQ(sys_bpf(BPF_OBJ_GET_INFO_BY_FD, &attr), 0);
        prog_id = info.id;

        // The mkdir result is ignored because the directory may already exist; the mount assertion
        // catches a real failure.
        mkdir(mnt.c_str(), 0700);
        // Every test gets a fresh bpf mount; TearDown detaches it, and the pins made under it go
        // with it.
        ASSERT_EQ(mount("bpf", mnt.c_str(), "bpf", 0, "mode=0700"), 0) << strerror(errno);
        pin(mnt + "/pass");
        ASSERT_EQ(run_zn({"link", "add", "v0", "type", "veth", "peer", "name", "v1"}).status, 0);
    }
    void TearDown() override {
        if (prog >= 0)
            close(prog);
        // MNT_DETACH unmounts even while the mount is still busy.
        umount2(mnt.c_str(), MNT_DETACH);
    }
    // The path must lie inside a mounted bpf file system and must not exist yet.
    void pin(const std::string &path) {
        bpf_attr attr{};
        attr.pathname = (uint64_t)(uintptr_t)path.c_str();
        attr.bpf_fd = (uint32_t)prog;
        ASSERT_EQ(sys_bpf(BPF_OBJ_PIN, &attr), 0) << path << ": " << strerror(errno);
    }
    // Returns Python's repr of the link's "xdp" object, or "None" when zn prints none.
    std::string xdp_json(const std::string &dev) {
        run_result r = run_zn({"-json", "link", "show", "dev", dev});
        EXPECT_EQ(r.status, 0) << r.err;
        return json_eval(r.out, "d[0].get('xdp')");
    }
    // t is computed in its own statement because the operands of a + chain have no fixed
    // evaluation order, and jited() is only correct once tag() has set jited_.
    std::string expected(int mode) {
        std::string t = tag(); // also learns whether the program was compiled
        return "{'mode': " + std::to_string(mode) + ", 'prog': {'id': " + std::to_string(prog_id) +
               ", 'tag': '" + t + "', 'jited': " + jited() + "}}";
    }
    std::string tag() {
        bpf_prog_info info{};
        bpf_attr attr{};
        attr.info.bpf_fd = (uint32_t)prog;
        attr.info.info_len = sizeof(info);
        attr.info.info = (uint64_t)(uintptr_t)&info;
        sys_bpf(BPF_OBJ_GET_INFO_BY_FD, &attr);
        // Eight tag bytes give sixteen hex digits plus a NUL, 17 chars; each snprintf writes two
        // digits and a NUL that the next call overwrites.
        char hex[17];
        for (int i = 0; i < 8; i++)
            snprintf(hex + 2 * i, 3, "%02x", info.tag[i]);
        // A nonzero JIT image length means the program was compiled; expected() writes it as 1 or
        // 0.
        jited_ = info.jited_prog_len != 0;
        return hex;
    }
    std::string jited() { return jited_ ? "1" : "0"; }
    bool jited_ = false;
};

TEST_F(XdpKernel, GenericAttachShowAndDetach) {
    // xdpgeneric attaches in generic mode, which the JSON reports as mode 2; v1 must stay
    // untouched.
    run_result r = run_zn({"link", "set", "dev", "v0", "xdpgeneric", "pinned", mnt + "/pass"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(xdp_json("v0"), expected(2));
    EXPECT_EQ(xdp_json("v1"), "None");

    std::string line = run_zn({"link", "show", "v0"}).out;
    // The plain listing names the mode after the mtu and adds a prog/xdp line with the ID and the
    // tag.
    EXPECT_NE(line.find("mtu 1500 xdpgeneric qdisc"), std::string::npos) << line;
    EXPECT_NE(line.find("\n    prog/xdp id " + std::to_string(prog_id) + " tag " + tag() + " "),
              std::string::npos)
        << line;

    // A second attach does not replace the program unless forced.
    r = run_zn({"link", "set", "dev", "v0", "xdpgeneric", "pinned", mnt + "/pass"});
    // The stderr text is compared only after without_kernel_text has been applied to it.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(without_kernel_text(r.err), "RTNETLINK answers: Device or resource busy\n");
    r = run_zn({"-force", "link", "set", "dev", "v0", "xdpgeneric", "pinned", mnt + "/pass"});
    EXPECT_EQ(r.status, 0) << r.err;

    // "off" detaches; afterwards neither the JSON nor the plain listing may mention xdp.
    r = run_zn({"link", "set", "dev", "v0", "xdpgeneric", "off"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(xdp_json("v0"), "None");
    EXPECT_EQ(run_zn({"link", "show", "v0"}).out.find("xdp"), std::string::npos);
}

TEST_F(XdpKernel, DriverModeAndWordsAfterTheProgram) {
    // The words after the ones naming the program go on to the generic keywords.
    run_result r = run_zn({"link", "set", "dev", "v0", "xdp", "pinned", mnt + "/pass", "section",
                           "prog", "verbose", "mtu", "1400"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_sys("/sys/class/net/v0/mtu"), "1400");
    // The "xdp" keyword gives mode 1 here, against 2 for xdpgeneric.
    EXPECT_EQ(xdp_json("v0"), expected(1));
    EXPECT_NE(run_zn({"link", "show", "v0"}).out.find("mtu 1400 xdp qdisc"), std::string::npos);

    r = run_zn({"link", "set", "dev", "v0", "xdp", "off"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(xdp_json("v0"), "None");
}

TEST_F(XdpKernel, ProgramDescriptorIsClosedOnceTheRequestIsAnswered) {
    // One batch, few descriptors: a program descriptor kept after each attach would
    // run the process out of them long before the last line.
    std::string batch;
    // 40 pairs make 80 requests, far more than the 24 descriptors allowed, stdio included.
    for (int i = 0; i < 40; i++)
        batch +=
            "link set dev v0 xdpgeneric pinned " + mnt + "/pass\nlink set dev v0 xdpgeneric off\n";
    std::string file = write_temp_file(batch);
    // The shell lowers its limit and then execs zn so that zn inherits it; $0 is the zn binary and
    // $1 the batch file.
    run_result r = run_program(
        "/bin/sh", {"sh", "-c", "ulimit -n 24 && exec \"$0\" -batch \"$1\"", zn_binary(), file});
    EXPECT_EQ(r.status, 0) << r.err;
    // Stderr must stay empty, so even a single "too many open files" message fails the test.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(xdp_json("v0"), "None");
}

TEST_F(XdpKernel, WorkAreaIsSetUpOnFirstUse) {
    const std::string area = "/mnt/run/area";
    // QV_BPF_MNT names the root of the area in which zn resolves "m:pass".
    const std::vector<std::string> env{"QV_BPF_MNT=" + area};
    const std::vector<std::string> cmd{"zn", "link", "set", "v0", "xdpgeneric", "pinned", "m:pass"};

    // Nothing is mounted there yet: zn mounts a BPF file system and lays out the area.
    run_result r = run_program(zn_binary(), cmd, {}, env);
    // The first run fails because nothing is pinned yet, but it must still leave behind the mount
    // and the layout checked below.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Couldn't retrieve pinned program 'm:pass': No such file or directory\n");
    struct statfs st {};
    ASSERT_EQ(statfs(area.c_str(), &st), 0);
    // The cast to unsigned long gives f_type the type of BPF_FS_MAGIC_VALUE for the comparison.
    EXPECT_EQ((unsigned long)st.f_type, BPF_FS_MAGIC_VALUE);
    struct stat sb {};
    ASSERT_EQ(lstat((area + "/qv/globals").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
    for (const char *sub : {"/xdp", "/zn"}) {
        ASSERT_EQ(lstat((area + sub).c_str(), &sb), 0) << sub;
        EXPECT_TRUE(S_ISLNK(sb.st_mode)) << sub;
    }

    // A program pinned in the shared directory is found through the XDP name.
    pin(area + "/qv/pass");
    r = run_program(zn_binary(), cmd, {}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(xdp_json("v0"), expected(2));
    // This mount lies outside mnt, so the test detaches it itself; TearDown unmounts only mnt.
    umount2(area.c_str(), MNT_DETACH);
}

TEST_F(XdpKernel, RelativeWorkAreaLinksLeadToItsSharedDirectory) {
    // QV_BPF_MNT relative to the working directory; links left pointing elsewhere by an
    // earlier run are made anew.
    const std::string area = "/mnt/run/rel";
    // Runs zn from /mnt/run with QV_BPF_MNT=rel, so the area resolves to /mnt/run/rel; the "sh"
    // argument becomes $0, and "$@" is zn with its words.
    auto zn_in_mnt_run = [](const std::vector<std::string> &words) {
        std::vector<std::string> argv{"sh", "-c", "cd /mnt/run && exec \"$@\"", "sh", zn_binary()};
        argv.insert(argv.end(), words.begin(), words.end());
        return run_program("/bin/sh", argv, {}, {"QV_BPF_MNT=rel"});
    };
    // Compares the inode and device of what the link resolves to with those of qv, so it holds for
    // a relative or absolute link as long as both reach the same directory.
    auto leads_to_shared = [&](const char *sub) {
        struct stat a {
        }, b{};
        return stat((area + sub).c_str(), &a) == 0 && stat((area + "/qv").c_str(), &b) == 0 &&
               a.st_ino == b.st_ino && a.st_dev == b.st_dev;
    };
    const std::vector<std::string> set{"link", "set", "v0", "xdpgeneric", "pinned", "m:pass"};

    run_result r = zn_in_mnt_run(set);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Couldn't retrieve pinned program 'm:pass': No such file or directory\n");
    for (const char *sub : {"/xdp", "/zn"})
        EXPECT_TRUE(leads_to_shared(sub)) << sub;

    pin(area + "/qv/pass");
    r = zn_in_mnt_run(set);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(xdp_json("v0"), expected(2));
    ASSERT_EQ(zn_in_mnt_run({"link", "set", "v0", "xdpgeneric", "off"}).status, 0);

    // A dangling link of an earlier run is repaired.
    ASSERT_EQ(unlink((area + "/xdp").c_str()), 0);
    // "rel/qv/" resolves against the link's own directory /mnt/run/rel, giving
    // /mnt/run/rel/rel/qv, which does not exist.
    ASSERT_EQ(symlink("rel/qv/", (area + "/xdp").c_str()), 0);
    ASSERT_FALSE(leads_to_shared("/xdp"));
    r = zn_in_mnt_run(set);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(leads_to_shared("/xdp"));
    EXPECT_EQ(xdp_json("v0"), expected(2));
    umount2(area.c_str(), MNT_DETACH);
}

TEST_F(XdpKernel, OverlongPinnedPathFailsClearly) {
    const std::vector<std::string> env{"QV_BPF_MNT=" + mnt};
    // 4202 characters exceed Linux's PATH_MAX of 4096, so building the pinned path fails with
    // ENAMETOOLONG.
    std::string name = "m:" + std::string(4200, 'p');
    run_result r =
        run_program(zn_binary(), {"zn", "link", "set", "v0", "xdp", "pinned", name}, {}, env);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Couldn't retrieve pinned program '" + name + "': File name too long\n");
    // After the failure no program may be attached.
    EXPECT_EQ(xdp_json("v0"), "None");
}

} // namespace
