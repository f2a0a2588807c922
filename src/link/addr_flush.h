// "address flush": repeated dump-and-delete rounds over the selected addresses.
#pragma once

// Runs the flush with the selectors already read into the listing filter. 0 when
// nothing selected is left; 1 after a failed batch or when max_flush_loops rounds
// did not finish (message printed). A failed dump ends the process with status 1.
int znaddr_flush();
