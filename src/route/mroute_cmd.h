// The object "mroute": listing the multicast forwarding cache.
#pragma once

int do_multiroute(int argc, char **argv);
// 0 when the listing ran; -1 for an unknown input device or a failed dump.
int mroute_list(int argc, char **argv);
