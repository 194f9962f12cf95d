// What the installer tells the host apart from the console: its findings,
// which go to the trace, and that the run failed, which earns a person at a
// terminal the reason the host learnt and where to look further. The
// console's texts are the system's own and fixed: they cannot name the
// Linux set-up. With the trace off and standard error a terminal, the
// trace's lines are made all the same and kept here, unwritten, so that
// the reason can be told.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/linux/host_linux.h"
#include "host/linux/host_run.h"
#include "io/write_all.h"
#include "kelo_fs/drive_report.h"
#include "text/console_form.h"
#include "trace/trace.h"

namespace {

constexpr char kProgram[] = "teclins: ";

bool led_by(const char* line, const char* start) {
  return std::strncmp(line, start, std::strlen(start)) == 0;
}

// Every line the trace makes begins with the program's name; what follows
// is held until its maker says what the line was (note_line).
void keep_line(void* notes, const char* line) {
  KeptLines& kept = static_cast<PersonNotes*>(notes)->kept;
  const std::size_t name = sizeof kProgram - 1;
  std::snprintf(kept.latest, sizeof kept.latest, "%s", std::strlen(line) >= name ? line + name : line);
}

// The one reason a failed run is told, from what the host learnt. Before
// the question: the environment's answer where that failed, else a release
// passed over or refused (the drives scanned after it only had none), else
// a drive map set up wrong. After it, and where nothing else tells: the last
// step that went wrong.
const char* failure_reason(const KeptLines& kept, const DriveMap& drives, char* out, std::size_t size) {
  if (!kept.question_asked && !kept.last_of_environment) {
    const char* refused = kept.release_refused;
    if (refused[0] != '\0') return refused;
    if (drive_map_problem(drives, out, size)) return out;
  }
  const char* last = kept.last;
  const char* first_unset_drive = kept.first_unset_drive;
  return last[0] != '\0' ? last : first_unset_drive[0] != '\0' ? first_unset_drive : nullptr;
}

// Under sudo with no drive reaching the program: sudo dropped what was exported.
bool drives_dropped_by_sudo(const DriveMap& drives) {
  const char* user = std::getenv("SUDO_USER");
  if (user == nullptr || user[0] == '\0' || drives.drive_a_unnamed != nullptr) return false;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (led_by(*entry, "KELO_DRIVE_") && (*entry)[12] == '=' && (*entry)[13] != '\0') return false;
  return true;
}

}  // namespace

bool person_at_terminal(PersonNotes* notes) {
  // Asked once: standard error stays what it was.
  if (notes->person_asked == 0) notes->person_asked = isatty(STDERR_FILENO) != 0 ? 1 : 2;
  return notes->person_asked == 1;
}

void note_to_person(PersonNotes* notes, const char* format, ...) {
  if (!person_at_terminal(notes)) return;
  char line[kTraceTextSize + 64];
  std::snprintf(line, sizeof line, "%s", kProgram);
  const std::size_t used = std::strlen(line);
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line + used, sizeof line - used - 1, format, arguments);
  va_end(arguments);
  std::size_t length = std::strlen(line);
  line[length++] = '\n';  // The room for it was kept.
  write_all(STDERR_FILENO, line, length);
}

void keep_lines_for_a_person(Trace* trace, PersonNotes* notes) {
  if (trace_request() != nullptr || !person_at_terminal(notes)) return;
  keep_trace_lines(trace, keep_line, notes);
  notes->keeping = true;
}

void note_question_asked(PersonNotes* notes) { notes->kept.question_asked = true; }

void note_line(PersonNotes* notes, LineKind kind) {
  KeptLines& kept = notes->kept;
  if (!notes->keeping || kept.failed) return;
  const char* latest = kept.latest;
  if (kind == LineKind::UnsetDriveWalk) {
    char* first = kept.first_unset_drive;
    if (first[0] == '\0') std::snprintf(first, sizeof kept.first_unset_drive, "%s", latest);
    return;
  }
  if (kind == LineKind::ReleaseRefused)
    std::snprintf(kept.release_refused, sizeof kept.release_refused, "%s", latest);
  std::snprintf(kept.last, sizeof kept.last, "%s", latest);
  kept.last_of_environment = kind == LineKind::EnvironmentAnswer;
}

void host_note_finding(FindingKind kind, const char* text) {
  HostRun& run = host_run();
  trace_line(run.trace, "%s", text);
  note_line(&run.notes, kind == FindingKind::ReleaseRefused ? LineKind::ReleaseRefused : LineKind::Finding);
}

void host_note_failure() {
  write_held_lines(host_run().trace);  // A held line is one of what the failure came from.
  PersonNotes& notes = host_run().notes;
  notes.failure_noted = true;
  notes.kept.failed = true;
}

void point_at_help(HostRun& run, int status) {
  PersonNotes* notes = &run.notes;
  constexpr int kFailureStatus = 0xFF;  // Kelo's -1
  // A pipe or a file is read by a program or kept for later: the lines are
  // for a person, and standard error stays empty for everyone else.
  if (!notes->failure_noted || (status & 0xFF) != kFailureStatus || trace_request() != nullptr ||
      !person_at_terminal(notes))
    return;
  char reason[kTraceTextSize];
  const char* why = failure_reason(notes->kept, run.drives, reason, sizeof reason);
  if (why != nullptr) note_to_person(notes, "why: %s", why);
  if (drives_dropped_by_sudo(run.drives))
    note_to_person(notes,
                   "sudo drops the variables you exported: put them on its command line, as sudo "
                   "KELO_DRIVE_C=/mnt/kelo KELO_TRACE=1 teclins");
  note_to_person(notes,
                 "every step: run it again with KELO_TRACE=1; what to do: TROUBLESHOOTING in man teclins (%s "
                 "in man -L pt_BR teclins)",
                 charset_of_environment() == ConsoleCharset::Utf8 ? "SOLU\xC3\x87\xC3\x83O DE PROBLEMAS"
                                                                  : "SOLUCAO DE PROBLEMAS");
}
