// MACsec pieces shared by the "macsec" object and the link kind of the same name.
#pragma once

#include <cstdint>

// An SCI from "sci SCI" or "port PORT address LLADDR" words (each pair once). On return
// *argc/*argv are past the words used. port_alone: a port is a complete answer.
// optional: a word that is none of the three ends the list instead of failing.
// 1 when any of the words was read, 0 when none, -1 when a required SCI is missing.
// *sci (network byte order) is set only when an SCI was formed; *port when one was given.
struct macsec_sci {
    uint64_t sci;  // network byte order
    uint16_t port; // network byte order, 0 when none
    bool sci_set;
};
int get_sci_portaddr(macsec_sci *out, int *argc, char ***argv, bool port_alone, bool optional);

// "on"/"off", the validation mode and the cipher suite as texts.
const char *macsec_on_off(bool on);
const char *macsec_validate_str(unsigned mode);
const char *macsec_cipher_str(uint64_t id);
