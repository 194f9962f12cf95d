// The drive map in words, a line for each drive set up and each name that
// misses one.
#include "kelo_fs/drive_report.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelo_fs/drive_map.h"
#include "text/ascii.h"
#include "text/shown_text.h"

namespace {

// Room for one line: a drive's root shown, and the words around it.
constexpr std::size_t kReportLineSize = 1024;

bool ends_in_system_directory(const char* root) {
  std::size_t length = std::strlen(root);
  while (length > 1 && root[length - 1] == '/') --length;
  return length >= 4 && root[length - 4] == '/' && starts_ignoring_case(root + length - 3, "KLO");
}

// A mount point with nothing mounted on it is an empty directory; so is a
// drive whose volume is there but holds nothing, which is as little use.
bool empty_directory(const char* root) {
  DIR* directory = opendir(root);
  if (directory == nullptr) return false;
  bool empty = true;
  for (const dirent* entry = readdir(directory); entry != nullptr && empty; entry = readdir(directory))
    empty = std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0;
  closedir(directory);
  return empty;
}

// What the report says of one drive, in out ("" for an unset drive, which
// needs no line); true when it is set up wrong.
bool describe_drive(const DriveMap& drives, char letter, char* out, std::size_t size) {
  char name[] = "KELO_DRIVE_?";
  name[sizeof name - 2] = letter;
  out[0] = '\0';
  const char* root = kelo_drive_root(drives, letter);
  if (root == nullptr) {
    if (std::getenv(name) == nullptr) return false;
    std::snprintf(out, size, "drive %c: %s is set empty: no such drive", letter, name);
    return true;
  }
  ShownText shown;
  struct stat info;
  const char* state = stat(root, &info) != 0 ? std::strerror(errno)
                      : S_ISREG(info.st_mode)
                          ? "a file: an image is mounted first, or given to teclins-on-image"
                      : !S_ISDIR(info.st_mode) ? "not a directory"
                                               : nullptr;
  if (state != nullptr) {
    std::snprintf(out, size, "drive %c: %s (no medium: %s)", letter, as_shown(root, &shown), state);
  } else if (ends_in_system_directory(root)) {
    std::snprintf(out, size,
                  "drive %c: %s (named KLO: a drive is the directory that holds KLO, not KLO itself)", letter,
                  as_shown(root, &shown));
  } else if (empty_directory(root)) {
    std::snprintf(out, size, "drive %c: %s (empty: a volume not mounted there?)", letter,
                  as_shown(root, &shown));
  } else {
    std::snprintf(out, size, "drive %c: %s", letter, as_shown(root, &shown));
    return false;
  }
  return true;
}

// A name that someone meant for a drive, misspelt: "KELO_DRIVEC", "KELO_DRIVE_c".
bool misspelt_drive_name(const char* entry) {
  if (std::strncmp(entry, "KELO_", 5) != 0 || std::strncmp(entry, "KELO_TRACE=", 11) == 0 ||
      std::strncmp(entry, "KELO_ABRIDR=", 12) == 0)
    return false;
  return !(std::strncmp(entry, "KELO_DRIVE_", 11) == 0 && entry[11] >= 'A' && entry[11] <= 'Z' &&
           entry[12] == '=');
}

// Calls tell with each line of the report and whether it says something
// is wrong; tell returns false to stop.
template <typename Tell>
void each_report_line(const DriveMap& drives, Tell tell) {
  int mapped = 0;
  char line[kReportLineSize];
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (kelo_drive_root(drives, letter) != nullptr) ++mapped;
    const bool wrong = describe_drive(drives, letter, line, sizeof line);
    if (line[0] != '\0' && !tell(line, wrong)) return;
  }
  if (mapped == 0 && !tell("drives: none (KELO_DRIVE_A to KELO_DRIVE_Z are unset)", true)) return;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!misspelt_drive_name(*entry)) continue;
    char name[64];
    std::snprintf(name, sizeof name, "%.*s", static_cast<int>(std::strcspn(*entry, "=")), *entry);
    ShownText shown;
    std::snprintf(line, sizeof line, "%s names no drive (drives are KELO_DRIVE_A to KELO_DRIVE_Z)",
                  as_shown(name, &shown));
    if (!tell(line, true)) return;
  }
}

}  // namespace

void report_drive_map(const DriveMap& drives, void (*told)(void* context, const char* line), void* context) {
  each_report_line(drives, [told, context](const char* line, bool) {
    told(context, line);
    return true;
  });
}

bool drive_map_problem(const DriveMap& drives, char* out, std::size_t size) {
  // A name meant for a drive says more than the drive it left unset.
  bool found = false;
  bool misspelt = false;
  each_report_line(drives, [&](const char* line, bool wrong) {
    const bool names_none = std::strstr(line, " names no drive ") != nullptr;
    if (wrong && (!found || (names_none && !misspelt))) {
      std::snprintf(out, size, "%s", line);
      found = true;
      misspelt = names_none;
    }
    return !misspelt;
  });
  return found;
}
