// The drive map as the trace reports it: what a set-up that reaches no
// file is most often wrong about, said before the first walk.
#include "host/linux/drive_report.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelo_fs/drive_map.h"
#include "text/ascii.h"
#include "trace/trace.h"

namespace {

bool ends_in_system_directory(const char* root) {
  std::size_t length = std::strlen(root);
  while (length > 1 && root[length - 1] == '/') --length;
  return length >= 4 && root[length - 4] == '/' && ascii_upper(root[length - 3]) == 'K' &&
         ascii_upper(root[length - 2]) == 'L' && ascii_upper(root[length - 1]) == 'O';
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

void trace_drive(char letter) {
  char name[] = "KELO_DRIVE_?";
  name[sizeof name - 2] = letter;
  const char* root = kelo_drive_root(letter);
  if (root == nullptr) {
    if (std::getenv(name) != nullptr) trace_line("drive %c: %s is set empty: no such drive", letter, name);
    return;
  }
  TraceShown shown;
  struct stat info;
  const char* state = stat(root, &info) != 0   ? std::strerror(errno)
                      : !S_ISDIR(info.st_mode) ? "not a directory"
                                               : nullptr;
  if (state != nullptr)
    trace_line("drive %c: %s (no medium: %s)", letter, trace_shown(root, &shown), state);
  else if (ends_in_system_directory(root))
    trace_line("drive %c: %s (named KLO: a drive is the directory that holds KLO, not KLO itself)", letter,
               trace_shown(root, &shown));
  else if (empty_directory(root))
    trace_line("drive %c: %s (empty: a volume not mounted there?)", letter, trace_shown(root, &shown));
  else
    trace_line("drive %c: %s", letter, trace_shown(root, &shown));
}

// A name that someone meant for a drive, misspelt: "KELO_DRIVEC", "KELO_DRIVE_c".
bool misspelt_drive_name(const char* entry) {
  if (std::strncmp(entry, "KELO_", 5) != 0 || std::strncmp(entry, "KELO_TRACE=", 11) == 0 ||
      std::strncmp(entry, "KELO_ABRIDR=", 12) == 0)
    return false;
  return !(std::strncmp(entry, "KELO_DRIVE_", 11) == 0 && entry[11] >= 'A' && entry[11] <= 'Z' &&
           entry[12] == '=');
}

}  // namespace

void trace_drive_map() {
  if (!tracing()) return;  // Untraced, no drive is looked at.
  int mapped = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (kelo_drive_root(letter) != nullptr) ++mapped;
    trace_drive(letter);
  }
  if (mapped == 0) trace_line("drives: none (KELO_DRIVE_A to KELO_DRIVE_Z are unset)");
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!misspelt_drive_name(*entry)) continue;
    char name[64];
    std::snprintf(name, sizeof name, "%.*s", static_cast<int>(std::strcspn(*entry, "=")), *entry);
    TraceShown shown;
    trace_line("%s names no drive (drives are KELO_DRIVE_A to KELO_DRIVE_Z)", trace_shown(name, &shown));
  }
}
