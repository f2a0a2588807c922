// The object "address": command dispatch and usage.
#pragma once

int do_znaddr(int argc, char **argv);
// Prints the usage (the link usage after "zn link") and exits with status 255.
[[noreturn]] void znaddr_usage();
