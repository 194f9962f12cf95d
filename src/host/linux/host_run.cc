// The one run value of the process.
#include "host/linux/host_run.h"

namespace {

// All zeros, so it is set up before main and takes no room in the
// program's file (a member with another default would put all of it there).
constinit HostRun the_run;

}  // namespace

HostRun& host_run() { return the_run; }
