// The program's own place. The install layout's relative paths come from
// the build (TECLINS_BIN_TO_KIT, TECLINS_KIT_TO_BIN); each candidate is
// checked by what stands there, never assumed.
#include "host/linux/program_place.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelo_fs/drive_map.h"

namespace {

bool is_directory(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_program(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

// directory + "/" + relative, made canonical; false if nothing stands there.
bool canonical_below(const char* directory, const char* relative, char* out, std::size_t size) {
  char joined[kHostPathSize];
  const int length = std::snprintf(joined, sizeof joined, "%s/%s", directory, relative);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof joined || size < kHostPathSize) return false;
  return canonical_host_path(joined, out, size);
}

// True when directory is the kit of an installed layout: its bin/ holds
// the way back to it.
bool is_installed_kit(const char* directory) {
  char bin[kHostPathSize];
  char kit[kHostPathSize];
  return canonical_below(directory, TECLINS_KIT_TO_BIN, bin, sizeof bin) &&
         canonical_below(bin, TECLINS_BIN_TO_KIT, kit, sizeof kit) && std::strcmp(kit, directory) == 0;
}

// A file that lies in a mapped drive's tree came with the drive: it is
// never taken as one of ours.
bool on_a_drive(const DriveMap& drives, const char* canonical) {
  char kelo_form[kHostPathSize];
  return kelo_form_of_canonical_path(drives, canonical, kelo_form, sizeof kelo_form);
}

}  // namespace

bool program_directory(char* out, std::size_t size) {
  if (size < kHostPathSize) return false;
  const ssize_t length = readlink("/proc/self/exe", out, size - 1);
  if (length <= 0) return false;
  out[length] = '\0';
  char* slash = std::strrchr(out, '/');
  if (slash == nullptr) return false;
  *(slash == out ? slash + 1 : slash) = '\0';
  return true;
}

bool installed_kit(char* out, std::size_t size) {
  char directory[kHostPathSize];
  if (!program_directory(directory, sizeof directory)) return false;
  if (canonical_below(directory, TECLINS_BIN_TO_KIT, out, size) && is_directory(out)) return true;
  if (!is_installed_kit(directory) || size <= std::strlen(directory)) return false;
  std::memcpy(out, directory, std::strlen(directory) + 1);
  return true;
}

bool companion_program(const DriveMap& drives, const char* name, char* out, std::size_t size, char* looked,
                       std::size_t looked_size) {
  char directory[kHostPathSize];
  looked[0] = '\0';
  if (!program_directory(directory, sizeof directory)) {
    std::snprintf(looked, looked_size, "nowhere: the program's own place is unknown");
    return false;
  }
  // Beside the program (a build tree's bin/, an installation's bin/); for
  // the installed kit's own copy, the bin/ of that installation; and for a
  // copy on a diskette, the bin/ of the prefix this program was built for.
  char bin[kHostPathSize];
  const bool from_kit =
      is_installed_kit(directory) && canonical_below(directory, TECLINS_KIT_TO_BIN, bin, sizeof bin);
  const char* places[] = {directory, from_kit ? bin : nullptr, TECLINS_INSTALLED_BINDIR};
  for (const char* place : places) {
    if (place == nullptr) continue;
    char candidate[kHostPathSize];
    const int length = std::snprintf(candidate, sizeof candidate, "%s/%s", place, name);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof candidate) continue;
    const std::size_t used = std::strlen(looked);
    std::snprintf(looked + used, looked_size - used, "%s%s", used == 0 ? "" : ", ", candidate);
    if (!canonical_host_path(candidate, out, size)) continue;
    if (is_program(out) && !on_a_drive(drives, out)) return true;
  }
  return false;
}
