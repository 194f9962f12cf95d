// Test helper: probes each Kelo path given for reading and writes its state,
// one per line ("readable", "absent" or "unreadable"), so that a test can
// run the probe under strace with a failure injected.
#include <cstdio>

#include "host/host.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const FileState state = host_probe_read(argv[i]);
    std::puts(state == FileState::Readable ? "readable"
              : state == FileState::Absent ? "absent"
                                           : "unreadable");
  }
  return 0;
}
