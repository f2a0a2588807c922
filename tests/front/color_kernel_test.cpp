// -color end to end: an interface name in a real listing, in both palettes.
#include <gtest/gtest.h>

#include <string>

#include "support/netns.h"
#include "support/run.h"

namespace {

class ColorKernel : public KernelTest {};

TEST_F(ColorKernel, ListingIsColouredWithoutATerminal) {
    struct {
        const char *colorfgbg;
        std::string ifname;
    } cases[] = {
        {"COLORFGBG=0;15", "\033[36mlo\033[0m"},
        {"COLORFGBG=15;0", "\033[1;36mlo\033[0m"},
    };
    for (const auto &c : cases) {
        run_result r = run_program(zn_binary(), {"zn", "-c", "address", "show", "dev", "lo"}, {},
                                   {c.colorfgbg});
        EXPECT_EQ(r.status, 0) << c.colorfgbg;
        EXPECT_EQ(r.err, "") << c.colorfgbg;
        EXPECT_EQ(r.out.rfind("1: " + c.ifname + ": <LOOPBACK>", 0), 0u) << c.colorfgbg << "\n"
                                                                         << r.out;
    }
    run_result plain = run_zn({"address", "show", "dev", "lo"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out.find('\033'), std::string::npos);
    EXPECT_EQ(plain.out.rfind("1: lo: <LOOPBACK>", 0), 0u);
}

} // namespace
