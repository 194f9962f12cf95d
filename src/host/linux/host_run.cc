// The one run value of the process.
#include "host/linux/host_run.h"

namespace {

HostRun the_run;

}  // namespace

HostRun& host_run() { return the_run; }
