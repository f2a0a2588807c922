/*
 * Implements the printing and exit helpers declared for the kind printers.
 */
#include "link/kinds/kind_attr.h"

#include <cstdlib>
#include <net/if.h>

#include "output/json_print.h"

void print_kind_link_dev(uint32_t ifindex) {
    char name[IF_NAMESIZE];
    // When the index has no name, the number is printed under "link_index" instead.
    if (if_indextoname(ifindex, name))
        print_string(OUT_ANY, "link", "dev %s ", name);
    else
        print_uint(OUT_ANY, "link_index", "dev %u ", ifindex);
}

void print_kind_on_off(const char *name, bool on) {
    if (is_json_context()) {
        print_bool(OUT_JSON, name, nullptr, on);
        return;
    }
    print_string(OUT_TEXT, nullptr, "%s ", name);
    print_string(OUT_TEXT, nullptr, "%s ", on ? "on" : "off");
}

int kind_exit() {
    if (batch_mode)
        return -1;
    // Flushes first so buffered output is not lost when exit ends the process.
    flush_stdout();
    exit(-1);
}
