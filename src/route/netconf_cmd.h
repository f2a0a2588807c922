// The object "netconf": per-device and per-family IP configuration flags.
#pragma once

int do_znnetconf(int argc, char **argv);
