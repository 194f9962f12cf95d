// The process environment on Linux, which child processes inherit. The
// kernel hands a new program its arguments and environment only while each
// string fits in 32 pages and all of them, with their pointers, fit in the
// argument space; a change that breaks either is refused here, where it can
// still be told, not when a command fails to start. The trace says which.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/linux/host_linux.h"
#include "host/linux/host_run.h"
#include "host/linux/operation_line.h"
#include "kelo_fs/drive_map.h"
#include "trace/trace.h"

namespace {

constexpr std::size_t kPagesPerString = 32;
constexpr std::size_t kLeastArgumentSpace = std::size_t{128} * 1024;
constexpr std::size_t kMostArgumentSpace =
    std::size_t{6} * 1024 * 1024;  // Three quarters of the kernel's 8 MiB stack.

// The space a new program gets for its strings and pointers, as the kernel
// reckons it from the stack limit.
std::size_t argument_space() {
  const long reported = sysconf(_SC_ARG_MAX);
  std::size_t space = reported > 0 ? static_cast<std::size_t>(reported) : kLeastArgumentSpace;
  if (space > kMostArgumentSpace) space = kMostArgumentSpace;
  return space < kLeastArgumentSpace ? kLeastArgumentSpace : space;
}

// Room kept for what host_run_command adds: the longest command line's
// words, their pointers, and the program's path.
constexpr std::size_t kCommandRoom = kLongestCommandLine + kMostWords * sizeof(char*) + kHostPathSize;

bool same_name(const char* entry, const char* text, std::size_t name_length) {
  return std::strncmp(entry, text, name_length) == 0 && entry[name_length] == '=';
}

// True when text, put in the environment, still lets a command be started;
// else false, with why not in why.
bool can_be_handed_on(const char* text, char* why, std::size_t why_size) {
  const char* equals = std::strchr(text, '=');
  if (equals == nullptr) return true;  // Not an assignment: putenv removes the name.
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t longest_string = kPagesPerString * static_cast<std::size_t>(page > 0 ? page : 4096);
  const std::size_t text_size = std::strlen(text) + 1;
  if (text_size > longest_string) {
    std::snprintf(why, why_size,
                  "too long for a child: %zu bytes, where a child takes strings of %zu at most", text_size,
                  longest_string);
    return false;
  }
  const auto name_length = static_cast<std::size_t>(equals - text);
  std::size_t used = text_size + sizeof(char*) + kCommandRoom;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (same_name(*entry, text, name_length)) continue;  // Replaced by text.
    used += std::strlen(*entry) + 1 + sizeof(char*);
  }
  if (used <= argument_space()) return true;
  std::snprintf(
      why, why_size,
      "too long for a child: the environment and a command would take %zu bytes of the %zu a child gets",
      used, argument_space());
  return false;
}

}  // namespace

const char* host_get_env(const char* name) {
  const char* value = std::getenv(name);
  HostRun& run = host_run();
  HostOperation* operation = begin_operation(run, "get_env", LineKind::EnvironmentAnswer);
  ShownText shown_name;
  ShownText shown_value;
  const bool traced = tracing(run.trace);
  if (traced) add_to_subject(operation, " %s", as_shown(name, &shown_name));
  end_operation(operation, value == nullptr   ? "unset"
                           : value[0] == '\0' ? "set empty"
                           : traced           ? as_shown(value, &shown_value)
                                              : "set");
  return value;
}

int host_put_env(char* text) {
  char why_not[kTraceTextSize] = "";
  int result = -1;
  if (can_be_handed_on(text, why_not, sizeof why_not)) {
    result = putenv(text);
    if (result != 0) std::snprintf(why_not, sizeof why_not, "%s", std::strerror(errno));
  }
  HostRun& run = host_run();
  HostOperation* operation = begin_operation(run, "put_env", LineKind::EnvironmentAnswer);
  ShownText shown;
  if (tracing(run.trace)) add_to_subject(operation, " %s", as_shown(text, &shown));
  end_operation(operation, result == 0 ? "ok" : "refused", result == 0 ? "" : why_not);
  return result;
}
