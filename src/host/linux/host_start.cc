// The program's start on Linux: the console set up, and argument 0 in the
// form Kelo gives it, so that the installer finds its package on the drive
// it was started from; and the trace, where one is asked for.
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/linux/host_linux.h"
#include "kelo_fs/drive_map.h"
#include "kelo_fs/trace.h"

void host_start(int argc, char** argv) {
  start_console();
  start_trace("teclins");
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return;
  // The program is where it was started from: a link on the diskette to an
  // installed program still starts from the diskette. Only a bare name,
  // found along PATH, leaves the kernel to say where the file lies.
  const char* started_as = argv[0];
  char executable[kHostPathSize];
  if (std::strchr(argv[0], '/') == nullptr) {
    if (realpath("/proc/self/exe", executable) == nullptr) return;
    started_as = executable;
  }
  static char program[kHostPathSize];
  const bool on_drive = kelo_form_of_host_path(started_as, program, sizeof program);
  trace_program_place(argv[0], started_as, on_drive ? program : nullptr);
  trace_arguments(argc, argv);
  if (on_drive) argv[0] = program;
}
