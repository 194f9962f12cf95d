// The trace: its channel, the way text from outside is shown, and the one
// open operation of the host whose steps are gathered into its line.
#include "kelo_fs/trace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelo_fs/drive_map.h"
#include "kelo_fs/host_path.h"
#include "kelo_fs/write_all.h"
#include "text/ascii.h"
#include "text/shown_text.h"

namespace {

constexpr std::size_t kLineSize = kTraceLineColumns * 4 + 64;

struct Trace {
  bool on;
  int fd;  // standard error, or the file, kept above the standard descriptors
  char program[16];
  bool in_operation;
  char operation[32];
  char subject[kLineSize];
  char reason[kLineSize];  // the first failed step's text; "" while none failed
};

Trace trace{};

void append(char* buffer, std::size_t size, const char* format, va_list arguments) {
  const std::size_t used = std::strlen(buffer);
  if (used + 1 < size) std::vsnprintf(buffer + used, size - used, format, arguments);
}

// A descriptor above the standard ones, so that no later open of standard
// output or error can land in the trace file, nor the trace in them; -1
// with why in *error when there is none.
int open_trace_file(const char* name, int* error) {
  const int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0644);
  *error = fd < 0 ? errno : 0;
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  *error = moved < 0 ? errno : 0;
  close(fd);
  return moved;
}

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

void trace_drive_map() {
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

void open_trace(const char* program) {
  if (trace.fd > STDERR_FILENO) close(trace.fd);
  trace = Trace{};
  const char* asked = trace_request();
  if (asked == nullptr) return;
  std::snprintf(trace.program, sizeof trace.program, "%s", program);
  trace.on = true;
  trace.fd = STDERR_FILENO;
  if (std::strcmp(asked, "1") != 0) {
    int error = 0;
    const int fd = open_trace_file(asked, &error);
    TraceShown shown;
    if (fd >= 0)
      trace.fd = fd;
    else
      trace_line("trace: %s: %s; tracing to standard error", trace_shown(asked, &shown),
                 std::strerror(error));
  }
  trace_drive_map();
}

}  // namespace

const char* trace_request() {
  const char* asked = std::getenv("KELO_TRACE");
  return asked != nullptr && asked[0] != '\0' && std::strcmp(asked, "0") != 0 ? asked : nullptr;
}

int trace_file_descriptor() { return trace.on && trace.fd > STDERR_FILENO ? trace.fd : -1; }

void start_trace(const char* program) { open_trace(program); }

bool tracing() { return trace.on; }

const char* trace_shown(const char* raw, TraceShown* out) {
  shown_text(raw != nullptr ? raw : "(none)", kTraceShownColumns, out->text);
  return out->text;
}

const char* trace_shown_at(int directory, const char* name, TraceShown* out) {
  char host_path[kHostPathSize + NAME_MAX + 1];
  if (!host_path_of(directory, name, host_path, sizeof host_path)) {
    std::snprintf(host_path, sizeof host_path, "(descriptor %d)/%s", directory, name != nullptr ? name : "");
  }
  return trace_shown(host_path, out);
}

void trace_line(const char* format, ...) {
  if (!trace.on) return;
  char line[kLineSize];
  std::snprintf(line, sizeof line, "%s: ", trace.program);
  va_list arguments;
  va_start(arguments, format);
  append(line, sizeof line, format, arguments);
  va_end(arguments);
  cut_to_columns(line, sizeof line - 1, kTraceLineColumns);
  std::size_t length = std::strlen(line);
  line[length++] = '\n';
  // One write a line: lines of the installer and of the tool it runs, both
  // appending, never mix.
  write_all(trace.fd, line, length);  // A trace that cannot be written is dropped.
}

void trace_begin(const char* name) {
  if (!trace.on) return;
  trace.in_operation = true;
  std::snprintf(trace.operation, sizeof trace.operation, "%s", name);
  trace.subject[0] = '\0';
  trace.reason[0] = '\0';
}

void trace_subject(const char* format, ...) {
  if (!trace.on || !trace.in_operation) return;
  va_list arguments;
  va_start(arguments, format);
  append(trace.subject, sizeof trace.subject, format, arguments);
  va_end(arguments);
}

void trace_end(const char* format, ...) {
  if (!trace.on || !trace.in_operation) return;
  char result[kLineSize] = "";
  va_list arguments;
  va_start(arguments, format);
  append(result, sizeof result, format, arguments);
  va_end(arguments);
  trace.in_operation = false;
  // The result is what the line is for: where the line would be too long,
  // the subject gives way, in its middle.
  constexpr std::size_t kLeastSubject = 24;
  const std::size_t taken =
      utf8_columns(trace.program) + 2 + utf8_columns(trace.operation) + 2 + utf8_columns(result);
  const std::size_t room =
      taken + kLeastSubject < kTraceLineColumns ? kTraceLineColumns - taken : kLeastSubject;
  char subject[shown_text_size(kTraceLineColumns)];
  shown_text(trace.subject, room, subject);
  trace_line("%s%s: %s", trace.operation, subject, result);
}

const char* trace_reason(int error) { return trace.reason[0] != '\0' ? trace.reason : std::strerror(error); }

void trace_walk(const char* text, const char* kind) {
  if (!trace.on) return;
  if (trace.in_operation)
    trace_subject(" %s", text);
  else if (kind != nullptr)
    trace_line("walk %s (%s)", text, kind);
  else
    trace_line("walk %s", text);
}

void trace_step(bool failed, const char* format, ...) {
  if (!trace.on) return;
  char text[kLineSize] = "";
  va_list arguments;
  va_start(arguments, format);
  append(text, sizeof text, format, arguments);
  va_end(arguments);
  if (!trace.in_operation)
    trace_line("%s", text);
  else if (failed && trace.reason[0] == '\0')
    std::snprintf(trace.reason, sizeof trace.reason, "%s", text);
}

void trace_arguments(int argc, char** argv) {
  if (!trace.on) return;
  char line[kLineSize] = "arguments:";
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    TraceShown shown;
    const std::size_t used = std::strlen(line);
    std::snprintf(line + used, sizeof line - used, " %s", trace_shown(argv[i], &shown));
  }
  if (argc <= 1) std::snprintf(line, sizeof line, "arguments: none");
  trace_line("%s", line);
}
