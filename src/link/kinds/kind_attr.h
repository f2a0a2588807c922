// Small helpers shared by the kind printers: attributes read only when long enough,
// the lower-device item and the on/off switches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <linux/rtnetlink.h>

// The attribute of type i when present and its payload holds at least len bytes.
inline const rtattr *kind_attr(rtattr *const tb[], int i, size_t len) {
    const rtattr *a = tb[i];
    return a && RTA_PAYLOAD(a) >= len ? a : nullptr;
}

// Copies len bytes of a checked attribute's payload.
inline void kind_attr_copy(const rtattr *a, void *dst, size_t len) {
    memcpy(dst, RTA_DATA(a), len);
}

// "link" "dev %s " with the name of the lower device, or "link_index" "dev %u ".
void print_kind_link_dev(uint32_t ifindex);

// JSON boolean under name; plain "name on " or "name off ".
void print_kind_on_off(const char *name, bool on);

// Ends a kind parser on its own fatal message: outside a batch the process ends with
// status 255; inside one only the line fails, so a -force batch goes on.
int kind_exit();
