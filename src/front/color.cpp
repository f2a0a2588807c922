/*
 * Wraps printed text in ANSI colour escapes when colour is on. enable_color and disable_color set
 * the shared flag, and enable_color also picks the bold palette for a dark terminal background;
 * color_fprintf reads both on every call. The helpers at the end map an address family or link
 * state to a colour id, where CLR_NONE means plain text.
 */
#include "front/front.h"

#include <array>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <linux/if.h>
#include <sys/socket.h>

namespace {

bool color_enabled = false;
bool color_dark_bg = false;

// Indexed by color_id up to CLR_NONE.
constexpr std::array<const char *, CLR_NONE> light_palette{
    "\033[36m", "\033[33m", "\033[35m", "\033[34m", "\033[32m", "\033[31m",
};
// Bold variants of the same colours, chosen when the background is dark.
constexpr std::array<const char *, CLR_NONE> dark_palette{
    "\033[1;36m", "\033[1;33m", "\033[1;35m", "\033[1;34m", "\033[1;32m", "\033[1;31m",
};
constexpr const char *color_reset = "\033[0m";

// COLORFGBG is "fg;bg" (sometimes "fg;default;bg"); the background colours 0-6 and 8
// are the dark ones.
bool background_is_dark(const char *colorfgbg) {
    if (!colorfgbg)
        return false;
    const char *semi = strrchr(colorfgbg, ';');
    if (!semi)
        return false;
    const char *bg = semi + 1;
    // Only a one-character background counts: "15;0" is dark, while "0;15" and "15;default;12" are
    // not.
    if (bg[0] == '\0' || bg[1] != '\0')
        return false;
    return (bg[0] >= '0' && bg[0] <= '6') || bg[0] == '8';
}

} // namespace

void enable_color() {
    color_enabled = true;
    color_dark_bg = background_is_dark(getenv("COLORFGBG"));
}

void disable_color() {
    color_enabled = false;
}

void check_if_color_enabled() {
    // Colour cannot be combined with JSON output; the caller checks once every option is read.
    if (color_enabled) {
        fprintf(stderr, "Option \"-json\" conflicts with \"-color\".\n");
        exit(1);
    }
}

bool color_is_enabled() {
    return color_enabled;
}

int color_fprintf(FILE *fp, int color, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int ret;
    // Colour off, or an id outside the palette such as CLR_NONE, prints the text alone.
    if (!color_enabled || color < 0 || color >= CLR_NONE) {
        ret = vfprintf(fp, fmt, args);
    } else {
        const auto &palette = color_dark_bg ? dark_palette : light_palette;
        int a = fprintf(fp, "%s", palette[color]);
        int b = vfprintf(fp, fmt, args);
        int c = fprintf(fp, "%s", color_reset);
        // The count includes the escape codes; any failed write gives -1.
        ret = (a < 0 || b < 0 || c < 0) ? -1 : a + b + c;
    }
    va_end(args);
    return ret;
}

int ifa_family_color(int family) {
    // Only the low byte of the value is compared.
    switch (family & 0xff) {
    case AF_INET:
        return CLR_IPV4;
    case AF_INET6:
        return CLR_IPV6;
    default:
        return CLR_NONE;
    }
}

int oper_state_color(int state) {
    switch (state & 0xff) {
    case IF_OPER_UP:
        return CLR_UP;
    case IF_OPER_DOWN:
        return CLR_DOWN;
    default:
        return CLR_NONE;
    }
}
