// The fixed table of Kelo programs the host stands in for.
#include "host/linux/stand_ins.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/linux/program_place.h"
#include "kelo_fs/drive_map.h"
#include "text/ascii.h"
#include "trace/trace.h"

namespace {

// Matches a Kelo path against a fixed table, then settles which host file runs in its place. A
// non-empty environment setting decides alone: if it fails a check, the search ends with a reason
// and does not fall back to the installation's own program. Without one, companion_program
// searches and its list of places becomes the reason on failure.
constexpr StandIn kStandIns[] = {
    {"KLO\\ABRIDR.EXE", "abridr", "KELO_ABRIDR"},
};

}  // namespace

const StandIn* stand_in_table(std::size_t* count) {
  *count = sizeof kStandIns / sizeof kStandIns[0];
  return kStandIns;
}

const StandIn* stand_in_for(const char* kelo_program) {
  const char letter = ascii_upper(kelo_program[0]);
  // The tests stop at the first mismatch, so a string as short as "C" is not read past its
  // terminator, and kelo_program + 3 below is valid.
  if (letter < 'A' || letter > 'Z' || kelo_program[1] != ':' || kelo_program[2] != '\\') return nullptr;
  for (const StandIn& stand_in : kStandIns)
    if (same_ignoring_case(kelo_program + 3, stand_in.kelo_program)) return &stand_in;
  return nullptr;
}

bool find_stand_in(const DriveMap& drives, const StandIn& stand_in, char* host_path, std::size_t host_size,
                   const char** chosen_by, char* why, std::size_t why_size) {
  const char* setting = std::getenv(stand_in.setting);
  if (setting == nullptr || setting[0] == '\0') {
    *chosen_by = "the one of this installation";
    char looked[kHostPathSize * 2];
    if (companion_program(drives, stand_in.host_program, host_path, host_size, looked, sizeof looked))
      return true;
    std::snprintf(why, why_size, "no stand-in %s found (looked at %s)", stand_in.host_program, looked);
    return false;
  }
  *chosen_by = stand_in.setting;
  struct stat info;
  char kelo_form[kHostPathSize];
  const char* wrong = setting[0] != '/'                                       ? "not an absolute path"
                      : !canonical_host_path(setting, host_path, host_size)   ? "nothing there"
                      : stat(host_path, &info) != 0 || !S_ISREG(info.st_mode) ? "not a regular file"
                      : (info.st_mode & 0111) == 0                            ? "not executable"
                      : kelo_form_of_canonical_path(drives, host_path, kelo_form, sizeof kelo_form)
                          ? "a file on a drive"
                          : nullptr;
  if (wrong == nullptr) return true;
  ShownText shown;  // The setting may hold any bytes: the trace shows them safely.
  std::snprintf(why, why_size, "%s names %s: %s", stand_in.setting, as_shown(setting, &shown), wrong);
  return false;
}
