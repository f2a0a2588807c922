// Kinds without options: only a usage text.
#include <cstdio>

#include "link/link_kind.h"

namespace {

// Kind is a non-type template argument, so each instantiation is a separate function with its own
// kind name built in; the link_util, argc and argv parameters are ignored.
template <const char *Kind> void print_help(link_util *, int, char **, FILE *f) {
    fprintf(f, "Usage: ... %s\n", Kind);
}

// Named constexpr arrays are needed because a string literal cannot be used as a template argument
// for print_help.
constexpr char dummy[] = "dummy";
constexpr char ifb[] = "ifb";
constexpr char nlmon[] = "nlmon";
constexpr char team[] = "team";
constexpr char team_slave[] = "team_slave";
constexpr char vcan[] = "vcan";

// Fills only kind_name and print_help. With data_max 0 and every parser and printer null, the kind
// accepts no options and prints no data.
constexpr link_util help_only(const char *kind, void (*help)(link_util *, int, char **, FILE *)) {
    return link_util{
        .next = nullptr,
        .kind_name = kind,
        .data_max = 0,
        .parse_opt = nullptr,
        .print_opt = nullptr,
        .print_info_xstats = nullptr,
        .print_help = help,
        .parse_xstats = nullptr,
        .print_xstats = nullptr,
    };
}

} // namespace

link_util dummy_link_util = help_only(dummy, print_help<dummy>);
link_util ifb_link_util = help_only(ifb, print_help<ifb>);
link_util nlmon_link_util = help_only(nlmon, print_help<nlmon>);
link_util team_link_util = help_only(team, print_help<team>);
link_util team_slave_link_util = help_only(team_slave, print_help<team_slave>);
link_util vcan_link_util = help_only(vcan, print_help<vcan>);
