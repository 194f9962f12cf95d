// The process environment on Linux, which child processes inherit.
#include <cstdlib>

#include "host/host.h"

const char* host_get_env(const char* name) { return std::getenv(name); }

int host_put_env(char* text) { return putenv(text); }
