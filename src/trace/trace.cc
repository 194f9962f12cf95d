// The trace: its channel, the way text from outside is shown, and the
// lines of the host's operations.
#include "trace/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text/shown_text.h"
#include "trace/write_all.h"

namespace {

constexpr std::size_t kLineSize = kTraceTextSize;

struct Trace {
  bool on;
  int fd;  // standard error, or the file, kept above the standard descriptors; -1: lines kept only
  char program[16];
};

Trace trace{};
TraceKeeper* keeper = nullptr;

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

void open_trace(const char* program) {
  if (trace.fd > STDERR_FILENO) close(trace.fd);
  trace = Trace{};
  const char* asked = trace_request();
  if (asked == nullptr && keeper == nullptr) return;
  std::snprintf(trace.program, sizeof trace.program, "%s", program);
  trace.on = true;
  if (asked == nullptr) {
    trace.fd = -1;
    return;
  }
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
}

}  // namespace

const char* trace_request() {
  const char* asked = std::getenv("KELO_TRACE");
  return asked != nullptr && asked[0] != '\0' && std::strcmp(asked, "0") != 0 ? asked : nullptr;
}

int trace_file_descriptor() { return trace.on && trace.fd > STDERR_FILENO ? trace.fd : -1; }

void keep_trace_lines(TraceKeeper* keep) { keeper = keep; }

void start_trace(const char* program) { open_trace(program); }

bool tracing() { return trace.on; }

const char* trace_shown(const char* raw, TraceShown* out) {
  shown_text(raw != nullptr ? raw : "(none)", kTraceShownColumns, out->text);
  return out->text;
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
  if (trace.fd < 0) {
    if (keeper != nullptr) keeper(line);
    return;
  }
  std::size_t length = std::strlen(line);
  line[length++] = '\n';
  // One write a line: lines of the installer and of the tool it runs, both
  // appending, never mix.
  write_all(trace.fd, line, length);  // A trace that cannot be written is dropped.
}

void trace_operation(const char* operation, const char* subject, const char* format, ...) {
  if (!trace.on) return;
  char result[kLineSize] = "";
  va_list arguments;
  va_start(arguments, format);
  append(result, sizeof result, format, arguments);
  va_end(arguments);
  // The result is what the line is for: where the line would be too long,
  // the subject gives way, in its middle.
  constexpr std::size_t kLeastSubject = 24;
  const std::size_t taken =
      utf8_columns(trace.program) + 2 + utf8_columns(operation) + 2 + utf8_columns(result);
  const std::size_t room =
      taken + kLeastSubject < kTraceLineColumns ? kTraceLineColumns - taken : kLeastSubject;
  char shortened[shown_text_size(kTraceLineColumns)];
  shown_text(subject, room, shortened);
  trace_line("%s%s: %s", operation, shortened, result);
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
