// VRF queries: one quiet link query on rth tells whether a device is a VRF and
// which routing table it uses. Kernel errors are not printed; failures give 0.
#pragma once

#include <cstdint>

// Interface index of the device when it is a VRF, else 0.
int name_is_vrf(const char *name);
// Routing table of a VRF device; 0 when the name is not a VRF or it has no table.
// A missing device called "default" gives the table number of "main".
uint32_t znvrf_get_table(const char *name);
