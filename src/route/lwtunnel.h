// Lightweight-tunnel encapsulation of routes and nexthops: the words after "encap"
// parsed into RTA_ENCAP / RTA_ENCAP_TYPE, and those attributes printed back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <linux/rtnetlink.h>
#include <linux/seg6.h>
#include <memory>

// Parses "encap TYPE ..." (argv on "encap") into rta, a buffer of len bytes whose
// rta_len counts what is used. On return argv is on the last word of the encapsulation.
// 0; every syntax error ends the process; a buffer overflow marks the request refused.
int lwt_parse_encap(rtattr *rta, size_t len, int *argcp, char ***argvp);

// Prints the encapsulation (nothing without the type attribute).
void lwt_print_encap(FILE *fp, const rtattr *encap_type, const rtattr *encap);

struct srh_free {
    void operator()(ipv6_sr_hdr *p) const;
};
using srh_ptr = std::unique_ptr<ipv6_sr_hdr, srh_free>;
// Builds a segment routing header from "ADDR,ADDR,..."; null after printing why when
// the list is not a list of IPv6 addresses or is too long for a header. size gets the
// header's length in bytes.
srh_ptr parse_srh(const char *segbuf, uint32_t hmac, bool encap, size_t *size);
// Prints a header of len bytes; a header claiming more than len holds prints nothing more.
void print_srh(FILE *fp, const ipv6_sr_hdr *srh, size_t len);

// Closes the BPF program descriptors handed to requests built since the last call.
void lwt_release_programs();

[[noreturn]] void encap_type_usage();
