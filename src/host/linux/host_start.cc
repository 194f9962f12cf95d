// The program's start on Linux: the console set up, and argument 0 in the
// form Kelo gives it, so that the installer finds its package on the drive
// it was started from.
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/linux/host_linux.h"
#include "kelo_fs/drive_map.h"

void host_start(int argc, char** argv) {
  start_console();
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
  if (kelo_form_of_host_path(started_as, program, sizeof program)) argv[0] = program;
}
