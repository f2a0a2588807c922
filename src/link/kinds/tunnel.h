// Pieces every IP tunnel kind shares: the current settings of a link being changed,
// the encapsulation words and block, keys, and the common printed items.
#pragma once

#include <cstdint>
#include <cstdio>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <vector>

// The data nest of the link a change request names, split up to data_max.
struct tnl_current {
    std::vector<char> answer;
    std::vector<rtattr *> tb; // empty when the link is being created
    rtattr *get(int i) const { return tb.empty() ? nullptr : tb[(size_t)i]; }
};

// 0: a creation (nothing fetched) or the current settings in cur; -1 after
// "Failed to get existing tunnel info." when they cannot be read.
int tnl_get_current(nlmsghdr *n, int data_max, tnl_current &cur);

// Encapsulation settings; ports in host order.
struct tnl_encap {
    uint16_t type = 0;
    uint16_t flags = 0;
    uint16_t sport = 0;
    uint16_t dport = 0;
};

// Attribute numbers of one family's encapsulation settings.
struct tnl_encap_attrs {
    int type, flags, sport, dport;
};

// Takes the current encapsulation settings (those present and long enough).
void tnl_encap_from(const tnl_current &cur, const tnl_encap_attrs &at, tnl_encap &e);
// One encapsulation word (and its value); false when the word is none of them.
bool tnl_parse_encap(int &argc, char **&argv, tnl_encap &e);
void tnl_add_encap(nlmsghdr *n, const tnl_encap_attrs &at, const tnl_encap &e);
// The printed block ("encap" object in JSON), when the type is present and not 0.
void tnl_print_encap(rtattr *tb[], const tnl_encap_attrs &at);

// A KEY (dotted quad or number) in network order; false for an unparsable number.
bool tnl_parse_key(const char *word, uint32_t *key);

// An unknown word: the family's usage on stderr, then the process ends with status
// 255, or, inside a batch, the line fails (-1).
int tnl_unknown_word(void (*usage)(FILE *));

// Values of settings read from the current link, each only when long enough.
void tnl_take_u8(const tnl_current &cur, int attr, uint8_t &v);
void tnl_take_u16(const tnl_current &cur, int attr, uint16_t &v);
void tnl_take_u32(const tnl_current &cur, int attr, uint32_t &v);
void tnl_take_bytes(const tnl_current &cur, int attr, void *v, size_t len);

// "remote"/"local" IPv4 items: the address, or "any" when absent or 0.
void tnl_print_addr4(rtattr *tb[], int attr, const char *key, const char *fmt);
// The lower device when present and not 0.
void tnl_print_link(rtattr *tb[], int attr);
// Absent: plain "ttl inherit "; 0: JSON "ttl" 0 only; else "ttl %d ".
void tnl_print_ttl(rtattr *tb[], int attr);
// When present and not 0: "fwmark" "fwmark 0x%x ".
void tnl_print_fwmark(rtattr *tb[], int attr);

// IPv6 tunnel words shared by ip6gre and ip6tnl (flow information in network order,
// IP6_TNL_F_* flags): "tclass", "flowlabel", "fwmark" and "encaplimit" values.
void tnl_parse_ip6_tclass(const char *word, uint32_t &flowinfo, uint32_t &flags);
void tnl_parse_ip6_flowlabel(const char *word, uint32_t &flowinfo, uint32_t &flags);
void tnl_parse_ip6_fwmark(const char *word, uint32_t &fwmark, uint32_t &flags);
void tnl_parse_ip6_encaplimit(const char *word, uint8_t &limit, uint32_t &flags);
// "remote" or "local" (key) as an IPv6 address of preferred_family.
void tnl_parse_ip6_addr(const char *key, const char *word, in6_addr *addr);
