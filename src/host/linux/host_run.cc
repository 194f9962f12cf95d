// The one run value of the process.
#include "host/linux/host_run.h"

namespace {

constinit HostRun the_run;  // All zeros: set up before main, at no cost.

}  // namespace

HostRun& host_run() { return the_run; }
