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

#include "io/write_all.h"
#include "text/shown_text.h"

namespace {

constexpr std::size_t kLineSize = kTraceTextSize;

void append(char* buffer, std::size_t size, const char* format, va_list arguments) {
  const std::size_t used = std::strlen(buffer);
  if (used + 1 < size) std::vsnprintf(buffer + used, size - used, format, arguments);
}

// A descriptor above the standard ones, so that no later open of standard
// output or error can land in the trace file, nor the trace in them.
int above_standard_descriptors(int fd, int* error) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  *error = moved < 0 ? errno : 0;
  close(fd);
  return moved;
}

// Opens the trace file without blocking (a FIFO no process reads is
// refused, not waited on) and, where refused is given, never a drive's
// file: a new file's directory is judged before anything is created in it,
// a file that is there once it is open, so neither a spelling nor a link
// can lead the trace onto a drive. -1 with why in *error, or with the
// refusal's words in why.
int open_trace_file(const char* name, TraceFileCheck refused, int* error, char* why, std::size_t why_size) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  *error = 0;
  why[0] = '\0';
  int fd = open(name, kFlags);
  if (fd < 0 && errno == ENOENT) {
    char directory[kLineSize];
    std::snprintf(directory, sizeof directory, "%s", name);
    char* slash = std::strrchr(directory, '/');
    const char* base = slash != nullptr ? slash + 1 : name;
    if (slash == directory)
      slash[1] = '\0';  // "/NAME": the root
    else if (slash != nullptr)
      *slash = '\0';
    else
      std::snprintf(directory, sizeof directory, ".");
    const int parent = open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
      *error = ENOENT;
      return -1;
    }
    if (refused.refused != nullptr && refused.refused(refused.context, parent, why, why_size)) {
      close(parent);
      return -1;
    }
    fd = openat(parent, base, kFlags | O_CREAT | O_EXCL, 0644);
    if (fd < 0 && errno == EEXIST) fd = openat(parent, base, kFlags);
    close(parent);
  }
  if (fd < 0) {
    *error = errno;
    if (*error == ENXIO) std::snprintf(why, why_size, "a FIFO no process reads");
    return -1;
  }
  if (refused.refused != nullptr && refused.refused(refused.context, fd, why, why_size)) {
    close(fd);
    return -1;
  }
  // Written as any file from here on: a slow reader of a pipe is waited for.
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    *error = errno;
    close(fd);
    return -1;
  }
  return above_standard_descriptors(fd, error);
}

void open_trace(Trace* trace, const char* program, TraceFileCheck refused) {
  if (trace->fd > STDERR_FILENO) close(trace->fd);
  trace->on = false;
  trace->fd = 0;
  trace->program[0] = '\0';
  const char* asked = trace_request();
  if (asked == nullptr && trace->keeper == nullptr) return;
  std::snprintf(trace->program, sizeof trace->program, "%s", program);
  trace->on = true;
  if (asked == nullptr) {
    trace->fd = -1;
    return;
  }
  trace->fd = STDERR_FILENO;
  if (std::strcmp(asked, "1") != 0) {
    int error = 0;
    char why[128];
    const int fd = open_trace_file(asked, refused, &error, why, sizeof why);
    ShownText shown;
    if (fd >= 0) {
      trace->fd = fd;
    } else if (why[0] != '\0') {
      // A trace that would take a drive file's place, or hang the run, is
      // none: the run goes on untraced, and says so once.
      trace_line(*trace, "trace: %s: refused: %s; the run goes on without a trace", as_shown(asked, &shown),
                 why);
      trace->fd = -1;
      trace->on = trace->keeper != nullptr;  // what a person is told after a failure is still kept
      unsetenv("KELO_TRACE");                // and so do the programs it starts
    } else {
      trace_line(*trace, "trace: %s: %s; tracing to standard error", as_shown(asked, &shown),
                 std::strerror(error));
    }
  }
}

}  // namespace

const char* trace_request() {
  const char* asked = std::getenv("KELO_TRACE");
  return asked != nullptr && asked[0] != '\0' && std::strcmp(asked, "0") != 0 ? asked : nullptr;
}

int trace_file_descriptor(const Trace& trace) { return trace.on && trace.fd > STDERR_FILENO ? trace.fd : -1; }

void keep_trace_lines(Trace* trace, TraceKeeper* keep, void* context) {
  trace->keeper = keep;
  trace->keeper_context = context;
}

void start_trace(Trace* trace, const char* program, TraceFileCheck refused) {
  open_trace(trace, program, refused);
}

bool tracing(const Trace& trace) { return trace.on; }

void write_held_lines_with(Trace* trace, HeldLineWriter* write_held, void* context) {
  trace->write_held = write_held;
  trace->held_context = context;
}

void write_held_lines(const Trace& trace) {
  if (trace.on && trace.write_held != nullptr) trace.write_held(trace.held_context);
}

void trace_line(const Trace& trace, const char* format, ...) {
  if (!trace.on) return;
  write_held_lines(trace);  // It writes through here too, after it let go of its line.
  char line[kLineSize];
  std::snprintf(line, sizeof line, "%s: ", trace.program);
  va_list arguments;
  va_start(arguments, format);
  append(line, sizeof line, format, arguments);
  va_end(arguments);
  cut_to_columns(line, sizeof line - 1, kTraceLineColumns);
  if (trace.fd < 0) {
    if (trace.keeper != nullptr) trace.keeper(trace.keeper_context, line);
    return;
  }
  std::size_t length = std::strlen(line);
  line[length++] = '\n';
  // One write a line: lines of the installer and of the tool it runs, both
  // appending, never mix.
  write_all(trace.fd, line, length);  // A trace that cannot be written is dropped.
}

void trace_text(void* trace, const char* text) { trace_line(*static_cast<const Trace*>(trace), "%s", text); }

void trace_operation(const Trace& trace, const char* operation, const char* subject, const char* format,
                     ...) {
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
  trace_line(trace, "%s%s: %s", operation, shortened, result);
}

void trace_arguments(const Trace& trace, int argc, char** argv) {
  if (!trace.on) return;
  char line[kLineSize] = "arguments:";
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    ShownText shown;
    const std::size_t used = std::strlen(line);
    std::snprintf(line + used, sizeof line - used, " %s", as_shown(argv[i], &shown));
  }
  if (argc <= 1) std::snprintf(line, sizeof line, "arguments: none");
  trace_line(trace, "%s", line);
}
