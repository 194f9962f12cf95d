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
#include "io/write_all.h"
#include "kelo_fs/drive_report.h"
#include "trace/trace.h"

namespace {

constexpr char kProgram[] = "teclins: ";

// The kept lines that can tell why a run failed, without the program's name.
struct KeptLines {
  bool failed;          // the run failed: nothing is kept after it
  bool question_asked;  // failures after it come from the answer's work
  char last[kTraceTextSize];
  char release_refused[kTraceTextSize];    // the last release passed over or refused
  char first_unset_drive[kTraceTextSize];  // a scan's first "no such drive" walk
};

KeptLines kept{};
bool failure_noted = false;
int person_asked = -1;  // whether standard error is a terminal: -1 not asked yet

bool led_by(const char* line, const char* start) {
  return std::strncmp(line, start, std::strlen(start)) == 0;
}

// A drive scan passes over every letter: a walk to an unset drive is only a
// reason where nothing else is.
void keep_line(const char* line) {
  if (kept.failed) return;
  if (led_by(line, kProgram)) line += sizeof kProgram - 1;
  if (std::strstr(line, "[no such drive: KELO_DRIVE_") != nullptr) {
    if (kept.first_unset_drive[0] == '\0')
      std::snprintf(kept.first_unset_drive, sizeof kept.first_unset_drive, "%s", line);
    return;
  }
  if (led_by(line, "start: ") || led_by(line, "arguments: ") || led_by(line, "drive A: is the installed kit"))
    return;
  if (led_by(line, "release ") && std::strstr(line, "taken") == nullptr)
    std::snprintf(kept.release_refused, sizeof kept.release_refused, "%s", line);
  std::snprintf(kept.last, sizeof kept.last, "%s", line);
}

// The one reason a failed run is told, from what the host learnt. Before
// the question: the environment's answer where that failed, else a release
// passed over or refused (the drives scanned after it only had none), else
// a drive map set up wrong. After it, and where nothing else tells: the last
// step that went wrong.
const char* failure_reason(char* out, std::size_t size) {
  if (!kept.question_asked && !led_by(kept.last, "get_env ") && !led_by(kept.last, "put_env ")) {
    if (kept.release_refused[0] != '\0') return kept.release_refused;
    if (drive_map_problem(out, size)) return out;
  }
  if (kept.last[0] != '\0') return kept.last;
  return kept.first_unset_drive[0] != '\0' ? kept.first_unset_drive : nullptr;
}

// Under sudo with no drive reaching the program: sudo dropped what was exported.
bool drives_dropped_by_sudo() {
  const char* user = std::getenv("SUDO_USER");
  if (user == nullptr || user[0] == '\0') return false;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (led_by(*entry, "KELO_DRIVE_") && (*entry)[12] == '=' && (*entry)[13] != '\0') return false;
  return true;
}

}  // namespace

bool person_at_terminal() {
  // Asked once: standard error stays what it was. (A plain flag, not a
  // function's static, whose guard would need the C++ runtime.)
  if (person_asked < 0) person_asked = isatty(STDERR_FILENO) != 0 ? 1 : 0;
  return person_asked == 1;
}

void note_to_person(const char* format, ...) {
  if (!person_at_terminal()) return;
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

void keep_lines_for_a_person() {
  if (trace_request() == nullptr && person_at_terminal()) keep_trace_lines(keep_line);
}

void note_question_asked() { kept.question_asked = true; }

void host_note_finding(const char* text) { trace_line("%s", text); }

void host_note_failure() {
  failure_noted = true;
  kept.failed = true;
}

void point_at_help(int status) {
  constexpr int kFailureStatus = 0xFF;  // Kelo's -1
  // A pipe or a file is read by a program or kept for later: the lines are
  // for a person, and standard error stays empty for everyone else.
  if (!failure_noted || (status & 0xFF) != kFailureStatus || trace_request() != nullptr ||
      !person_at_terminal())
    return;
  char reason[kTraceTextSize];
  const char* why = failure_reason(reason, sizeof reason);
  if (why != nullptr) note_to_person("why: %s", why);
  if (drives_dropped_by_sudo())
    note_to_person(
        "sudo drops the variables you exported: put them on its command line, as sudo "
        "KELO_DRIVE_C=/mnt/kelo KELO_TRACE=1 teclins");
  note_to_person(
      "every step: run it again with KELO_TRACE=1; what to do: TROUBLESHOOTING in man teclins (%s "
      "in man -L pt_BR teclins)",
      locale_speaks_utf8() ? "SOLU\xC3\x87\xC3\x83O DE PROBLEMAS" : "SOLUCAO DE PROBLEMAS");
}
