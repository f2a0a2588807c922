// hsr: High-availability Seamless Redundancy over two slave devices.
#include <cstdio>
#include <linux/if_ether.h>
#include <linux/if_link.h>

#include "front/front.h"
#include "front/utils.h"
#include "link/link_kind.h"
#include "names/ll_map.h"
#include "netlink/attr.h"
#include "output/json_print.h"

namespace {

// Prints the usage text to the stream it is given: stderr when the parser meets "help" or an
// unknown word, and the caller's stream from hsr_print_help.
void print_explain(FILE *f) {
    fprintf(f, "Usage:\tzn link add name NAME type hsr slave1 SLAVE1-IF slave2 SLAVE2-IF\n"
               "\t[ supervision ADDR-BYTE ] [version VERSION]\n"
               "\n"
               "NAME\n"
               "\tname of new hsr device (e.g. hsr0)\n"
               "SLAVE1-IF, SLAVE2-IF\n"
               "\tthe two slave devices bound to the HSR device\n"
               "ADDR-BYTE\n"
               "\t0-255; the last byte of the multicast address used for HSR supervision\n"
               "\tframes (default = 0)\n"
               "VERSION\n"
               "\t0,1; the protocol version to be used. (default = 0)\n");
}

// Turns each recognized word and the value after it into one IFLA_HSR attribute appended to n. It
// returns 0 when the words run out, and -1 after printing usage for "help" or an unknown word. A
// bad value goes to invarg instead.
int hsr_parse_opt(link_util *, int argc, char **argv, nlmsghdr *n) {
    while (argc > 0) {
        if (matches(*argv, "supervision") == 0) {
            uint8_t addr_byte;
            take_next_arg(argc, argv);
            if (get_u8(&addr_byte, *argv, 0))
                invarg("ADDR-BYTE is invalid", *argv);
            // The supervision value is sent as a single byte, so "supervision 45" sends the byte
            // 45.
            addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_HSR_MULTICAST_SPEC, &addr_byte, 1);
        } else if (matches(*argv, "version") == 0) {
            uint8_t version;
            take_next_arg(argc, argv);
            // get_u8 already limits the value to one byte; the extra test keeps only versions 0
            // and 1.
            if (get_u8(&version, *argv, 0) || version > 1)
                invarg("version is invalid", *argv);
            addattr_l(n, LINK_KIND_ATTR_MAX, IFLA_HSR_VERSION, &version, 1);
        } else if (matches(*argv, "slave1") == 0 || matches(*argv, "slave2") == 0) {
            // A word matching slave1 selects IFLA_HSR_SLAVE1; any other word reaching this branch
            // selects IFLA_HSR_SLAVE2.
            int type = matches(*argv, "slave1") == 0 ? IFLA_HSR_SLAVE1 : IFLA_HSR_SLAVE2;
            take_next_arg(argc, argv);
            uint32_t ifindex = ll_name_to_index(*argv);
            // An unknown interface name gives index 0, which is rejected here so that no zero
            // index is sent.
            if (ifindex == 0)
                invarg("No such interface", *argv);
            addattr_l(n, LINK_KIND_ATTR_MAX, type, &ifindex, 4);
        } else if (matches(*argv, "help") == 0) {
            print_explain(stderr);
            return -1;
        } else {
            fprintf(stderr, "hsr: what is \"%s\"?\n", *argv);
            print_explain(stderr);
            return -1;
        }
        // Each branch leaves argv on the last word it used, so this step moves past that value to
        // the next option.
        argc--;
        argv++;
    }
    return 0;
}

// True only for an attribute that is present but shorter than len. An absent attribute returns
// false, so absence alone never stops the printing.
bool short_attr(const rtattr *a, size_t len) {
    return a && RTA_PAYLOAD(a) < len;
}

void print_slave(rtattr *a, const char *key) {
    if (a)
        print_string(OUT_ANY, key, key[5] == '1' ? "slave1 %s " : "slave2 %s ",
                     ll_index_to_name(rta_getattr_u32(a)));
    else
        print_null(OUT_ANY, key, key[5] == '1' ? "slave1 %s " : "slave2 %s ", "<none>");
}

void hsr_print_opt(link_util *, FILE *, rtattr *tb[]) {
    if (!tb)
        return;
    // If any present attribute is too short to read, nothing is printed for the device, rather
    // than a partial line.
    if (short_attr(tb[IFLA_HSR_SLAVE1], 4) || short_attr(tb[IFLA_HSR_SLAVE2], 4) ||
        short_attr(tb[IFLA_HSR_SEQ_NR], 2) || short_attr(tb[IFLA_HSR_SUPERVISION_ADDR], ETH_ALEN))
        return;

    print_slave(tb[IFLA_HSR_SLAVE1], "slave1");
    print_slave(tb[IFLA_HSR_SLAVE2], "slave2");
    if (tb[IFLA_HSR_SEQ_NR])
        print_int(OUT_ANY, "seq_nr", "sequence %d ", rta_getattr_u16(tb[IFLA_HSR_SEQ_NR]));
    if (tb[IFLA_HSR_SUPERVISION_ADDR]) {
        char b[64];
        // The address is formatted from the attribute's own payload length into the local buffer
        // b.
        print_string(OUT_ANY, "supervision_addr", "supervision %s ",
                     ll_addr_n2a((const unsigned char *)RTA_DATA(tb[IFLA_HSR_SUPERVISION_ADDR]),
                                 (int)RTA_PAYLOAD(tb[IFLA_HSR_SUPERVISION_ADDR]), 0xFFFF, b,
                                 sizeof(b)));
    }
}

void hsr_print_help(link_util *, int, char **, FILE *f) {
    print_explain(f);
}

} // namespace

link_util hsr_link_util = {
    .next = nullptr,
    .kind_name = "hsr",
    .data_max = 6,
    .parse_opt = hsr_parse_opt,
    .print_opt = hsr_print_opt,
    .print_info_xstats = nullptr,
    .print_help = hsr_print_help,
    .parse_xstats = nullptr,
    .print_xstats = nullptr,
};
