// The program's start on Linux: the console set up, the host's own options
// read, and the trace, where one is asked for; and, once the run asks, argument 0 in the form Kelo
// gives it, so that the installer finds its package on the drive it was
// started from.
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/linux/host_linux.h"
#include "host/linux/host_run.h"
#include "host/linux/program_place.h"
#include "kelo_fs/drive_identity.h"
#include "kelo_fs/drive_map.h"
#include "kelo_fs/drive_report.h"
#include "trace/trace.h"

namespace {

constexpr char kKitProgram[] = "A:\\TECLINS";

// An installed program with no diskette named has its own: the kit of its
// installation is drive A, as the diskette would be. A drive A the user
// names always wins. Looked for once.
void look_for_installed_kit(HostRun& run) {
  StartedProgram& started = run.started;
  if (started.kit_looked_for) return;
  started.kit_looked_for = true;
  if (std::getenv("KELO_DRIVE_A") == nullptr && installed_kit(started.kit, sizeof started.kit))
    run.drives.drive_a_unnamed = started.kit;
}

// Where the program lies, in Kelo form where a drive holds it, traced.
void place_program(HostRun& run) {
  StartedProgram& started = run.started;
  if (started.placed) return;
  started.placed = true;
  look_for_installed_kit(run);
  const bool kit_is_drive_a = run.drives.drive_a_unnamed != nullptr;
  if (kit_is_drive_a)
    trace_line(run.trace, "drive A: is the installed kit of this program (KELO_DRIVE_A unset)");
  if (started.argc < 1 || started.argv == nullptr || started.argv[0] == nullptr) return;
  const char* argument0 = started.argv[0];
  started.path = argument0;
  // The program is where it was started from: a link on the diskette to an
  // installed program still starts from the diskette. Only a bare name,
  // found along PATH, leaves the kernel to say where the file lies.
  const char* file = argument0;
  char executable[kHostPathSize];
  if (std::strchr(argument0, '/') == nullptr) {
    if (!canonical_host_path("/proc/self/exe", executable, sizeof executable)) return;
    file = executable;
  }
  char* program = started.kelo_path;
  bool on_drive = kelo_form_of_host_path(run.drives, file, program, sizeof started.kelo_path);
  // Started from outside every drive, the installed program is the copy
  // on its kit, as if run from the diskette.
  if (!on_drive && kit_is_drive_a) {
    std::memcpy(program, kKitProgram, sizeof kKitProgram);
    on_drive = true;
  }
  trace_program_place(run.trace, argument0, file, on_drive ? program : nullptr);
  trace_arguments(run.trace, started.argc, started.argv);
  if (on_drive) started.path = program;
}

}  // namespace

bool host_start(int argc, char** argv) {
  HostRun& run = host_run();
  start_console(&run.console);
  run.held.hold_writes = true;
  run.started.argc = argc;
  run.started.argv = argv;
  run.started.kit_looked_for = false;
  run.started.placed = false;
  run.started.path = "";
  run.drives.drive_a_unnamed = nullptr;
  if (!read_host_options(run, argc, argv)) return false;
  // A trace shows, from its first lines, the drive map with the kit in it
  // and where the program lies. Without one nothing is looked up before
  // the run asks: a help run only prints.
  const bool traced = trace_request() != nullptr;
  if (traced) look_for_installed_kit(run);
  keep_lines_for_a_person(&run.trace, &run.notes);
  start_trace(&run.trace, "teclins", {lies_on_a_drive, &run.drives});
  if (traced && tracing(run.trace)) report_drive_map(run.drives, trace_text, &run.trace);
  if (traced) place_program(run);
  return true;
}

const char* host_program_path() {
  HostRun& run = host_run();
  place_program(run);
  return run.started.path;
}
