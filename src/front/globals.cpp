#include "front/front.h"

int preferred_family = 0; // AF_UNSPEC
int human_readable = 0;
int use_iec = 0;
int show_stats = 0;
int show_details = 0;
int resolve_hosts = 0;
int oneline = 0;
// Printers may run before option parsing (unit tests); multi-line is the default.
const char *_SL_ = "\n";
int brief = 0;
int json = 0;
int timestamp = 0;
int timestamp_short = 0;
int batch_mode = 0;
bool do_all = false;
int force = 0;
int max_flush_loops = 10;
int rcvbuf = 1024 * 1024;
int cmdlineno = 0;
int listen_all_nsid = 0;
