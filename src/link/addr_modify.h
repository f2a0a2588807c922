// "address add | change | replace | del": one RTM_NEWADDR/RTM_DELADDR request.
#pragma once

// Builds the request from the words and sends it: 0, -1 for a refusal found here
// (message printed), -2 when the kernel refused.
int znaddr_modify(int cmd, int flags, int argc, char **argv);
