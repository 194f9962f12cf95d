// What the installer tells the host apart from the console: its findings,
// which go to the trace, and that the run failed, which earns a person at a
// terminal one line saying where to look. The console's texts are the
// system's own and fixed: they cannot name the Linux help.
#include <unistd.h>

#include "host/host.h"
#include "host/linux/host_linux.h"
#include "kelo_fs/file_io.h"
#include "trace/trace.h"

namespace {

bool failure_noted = false;

constexpr char kPointer[] =
    "teclins: to see why, run it again with KELO_TRACE=1; what to do is under TROUBLESHOOTING in man teclins\n";

}  // namespace

void host_note_finding(const char* text) { trace_line("%s", text); }

void host_note_failure() { failure_noted = true; }

void point_at_help(int status) {
  constexpr int kFailureStatus = 0xFF;  // Kelo's -1
  // A pipe or a file is read by a program or kept for later: the line is
  // for a person, and standard error stays empty for everyone else.
  if (!failure_noted || (status & 0xFF) != kFailureStatus || tracing() || isatty(STDERR_FILENO) == 0) return;
  write_all(STDERR_FILENO, kPointer, sizeof kPointer - 1);
}
