// Device-group names from private name files, through zn, against the kernel.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"
#include "support/netns.h"
#include "names/rt_names.h"
#include "support/run.h"

namespace {

class NameFilesKernel : public KernelTest {};

TEST_F(NameFilesKernel, GroupNamesFromFilesReachTheKernelAndListings) {
    run_with_name_files(
        {{"group", "# groups\n"
                   "7 blue # mine\n"
                   "0x8 green\n"
                   "0 zero\n"
                   "4294967303 wrapped\n"
                   "bad line\n"
                   "9 never\n"}},
        [] {
            struct step {
                const char *word;
                const char *sys; // netdev_group after the change
                const char *shown;
            };
            const step steps[] = {
                {"blue", "7", "blue"},    {"8", "8", "green"}, {"0x7", "7", "blue"},
                {"default", "0", "zero"}, // the built-in word still parses; the file names 0
                {"zero", "0", "zero"},
            };
            const std::string corrupt = "Database /etc/corvane/group is corrupted at bad line\n\n";
            for (const step &s : steps) {
                run_result r = run_zn({"link", "set", "dev", "lo", "group", s.word});
                EXPECT_EQ(r.status, 0) << s.word << ": " << r.err;
                EXPECT_EQ(r.err, corrupt) << s.word;
                EXPECT_EQ(read_sys("/sys/class/net/lo/netdev_group"), s.sys) << s.word;
                r = run_zn({"link", "show", "dev", "lo"});
                EXPECT_NE(r.out.find(std::string(" group ") + s.shown + " "), std::string::npos)
                    << s.word << ": " << r.out;
                r = run_zn({"-json", "link", "show", "dev", "lo"});
                EXPECT_NE(r.out.find(std::string("\"group\": \"") + s.shown + "\""),
                          std::string::npos)
                    << s.word << ": " << r.out;
            }

            // Names after the corrupted line, and numbers too wide for 32 bits, name nothing.
            for (const char *word : {"never", "wrapped"}) {
                const run_result r = run_zn({"link", "set", "dev", "lo", "group", word});
                EXPECT_EQ(r.status, 255) << word;
                EXPECT_EQ(r.err, corrupt + "Error: argument \"" + word +
                                     "\" is wrong: Invalid \"group\" value\n\n")
                    << word;
            }
            EXPECT_EQ(read_sys("/sys/class/net/lo/netdev_group"), "0");
        });
}

// Name files that are no regular files (a FIFO, a device, a link to one) are skipped
// as files that cannot be opened: zn neither blocks nor spins on them.
TEST_F(NameFilesKernel, FifosAndDevicesAreNotRead) {
    run_with_name_files({{"rt_tables", "300 big\n"}}, [] {
        ASSERT_EQ(mkfifo("/etc/corvane/group", 0644), 0);
        ASSERT_EQ(mkdir("/etc/corvane/rt_tables.d", 0755), 0);
        ASSERT_EQ(mkfifo("/etc/corvane/rt_tables.d/pipe.conf", 0644), 0);
        ASSERT_EQ(symlink("/dev/zero", "/etc/corvane/rt_protos"), 0);
        ASSERT_EQ(mkdir("/etc/corvane/rt_protos.d", 0755), 0);
        ASSERT_EQ(symlink("/dev/zero", "/etc/corvane/rt_protos.d/zero.conf"), 0);

        // A bounded run: a blocked or spinning zn is stopped and shows as status 124.
        run_result r = run_program(
            "/usr/bin/timeout", {"timeout", "20", zn_binary(), "-d", "link", "show", "dev", "lo"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(" group default "), std::string::npos) << r.out;

        // The regular file beside them is still read; the FIFO in the directory is not.
        uint32_t id = 0;
        EXPECT_EQ(rtnl_rttable_a2n(&id, "big"), 0);
        EXPECT_EQ(id, 300u);
        EXPECT_EQ(rtnl_rttable_a2n(&id, "main"), 0);
        EXPECT_EQ(id, 254u);
        char buf[64];
        EXPECT_STREQ(rtnl_rtprot_n2a(4, buf, sizeof(buf)), "static");
        int group = -1;
        EXPECT_EQ(rtnl_group_a2n(&group, "default"), 0);
        EXPECT_EQ(group, 0);
    });
}

} // namespace
