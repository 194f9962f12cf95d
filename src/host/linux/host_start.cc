// The program's start on Linux: the console set up, and argument 0 in the
// form Kelo gives it, so that the installer finds its package on the drive
// it was started from; and the trace, where one is asked for.
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/linux/host_linux.h"
#include "host/linux/program_place.h"
#include "kelo_fs/drive_map.h"
#include "kelo_fs/trace.h"

namespace {

constexpr char kKitProgram[] = "A:\\TECLINS";

// An installed program with no diskette named has its own: the kit of its
// installation is drive A, as the diskette would be. A drive A the user
// names always wins. True when the kit became drive A.
bool map_installed_kit() {
  if (std::getenv("KELO_DRIVE_A") != nullptr) return false;
  char kit[kHostPathSize];
  return installed_kit(kit, sizeof kit) && setenv("KELO_DRIVE_A", kit, 0) == 0;
}

}  // namespace

void host_start(int argc, char** argv) {
  start_console();
  hold_writes_from_first_change(true);
  const bool kit_is_drive_a = map_installed_kit();
  start_trace("teclins");
  if (kit_is_drive_a) trace_line("drive A: is the installed kit of this program (KELO_DRIVE_A unset)");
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
  bool on_drive = kelo_form_of_host_path(started_as, program, sizeof program);
  // Started from outside every drive, the installed program is the copy
  // on its kit, as if run from the diskette.
  if (!on_drive && kit_is_drive_a) {
    std::memcpy(program, kKitProgram, sizeof kKitProgram);
    on_drive = true;
  }
  trace_program_place(argv[0], started_as, on_drive ? program : nullptr);
  trace_arguments(argc, argv);
  if (on_drive) argv[0] = program;
}
