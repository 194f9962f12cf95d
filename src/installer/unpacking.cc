// The search path of the run, which the unpacking tool inherits, and the
// command that runs the tool: named by its full path in the target
// installation's system directory, with the package and the target drive.

#include "installer/unpacking.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "installer/texts.h"

namespace {

constexpr char kAssignmentFormat[] = "PATH=%c:\\KLO;%s";
constexpr char kUnpackCommandFormat[] = "%c:\\KLO\\ABRIDR.EXE %s\\TECLINS.PAK %c:";

}  // namespace

bool prepend_system_path(char drive) {
  const char* current = host_get_env("PATH");
  if (current == nullptr) {
    host_print("%s", texts::kPathMissing.bytes);
    return false;
  }
  // Sized to the value, since a PATH may be of any length. Once taken, never
  // freed: the environment keeps pointing at it.
  const int length = std::snprintf(nullptr, 0, kAssignmentFormat, drive, current);
  char* text = length < 0 ? nullptr : static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
  if (text == nullptr) {
    host_print("%s", texts::kPathRefused.bytes);
    return false;
  }
  std::snprintf(text, static_cast<std::size_t>(length) + 1, kAssignmentFormat, drive, current);
  if (host_put_env(text) != 0) {
    std::free(text);  // Refused: the environment does not refer to it.
    host_print("%s", texts::kPathRefused.bytes);
    return false;
  }
  return true;
}

bool unpack_package(char drive, const char* source_location, char (&command)[kUnpackCommandSize]) {
  host_print("%s", texts::kUnpacking.bytes);
  std::snprintf(command, sizeof command, kUnpackCommandFormat, drive, source_location, drive);
  host_flush_all();  // The tool's own lines must follow ours.
  if (host_run_command(command) != 0) {
    host_print("%s", texts::kUnpackError.bytes);
    return false;
  }
  return true;
}
