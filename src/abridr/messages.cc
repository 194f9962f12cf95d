// The unpacking tool's messages, printed as soon as a problem is found and
// flushed, so that they come out in order with whatever else is printed.
#include "abridr/messages.h"

#include <cstdarg>
#include <cstring>

#include "kelo_fs/drive_lock_text.h"
#include "text/shown_text.h"

namespace {

// Writes text with every byte outside printable ASCII as \xNN, so a hostile
// name cannot put control sequences on the console, whatever its charset.
void put_escaped(std::FILE* stream, const char* text) {
  const std::size_t length = std::strlen(text);
  for (std::size_t at = 0; at < length;) {
    const ShownUnit unit = shown_unit(text + at, length - at, KeptBytes::PrintableAscii);
    std::fwrite(unit.shown, 1, unit.shown_length, stream);
    at += unit.raw_length;
  }
}

}  // namespace

void report_problem(const Reporter& reporter, const char* member, const char* format, ...) {
  std::fputs("abridr: ", reporter.err);
  put_escaped(reporter.err, reporter.package);
  std::fputs(": ", reporter.err);
  if (member != nullptr) {
    put_escaped(reporter.err, member);
    std::fputs(": ", reporter.err);
  }
  std::va_list args;
  va_start(args, format);
  std::vfprintf(reporter.err, format, args);
  va_end(args);
  std::fputc('\n', reporter.err);
  std::fflush(reporter.err);
}

void report_refused_place(const Reporter& reporter, const char* member, PathStatus status, int error) {
  if (status == PathStatus::LinkRefused)
    report_problem(reporter, member, "a directory on the drive is a symbolic link");
  else if (status == PathStatus::NotDirectory)
    report_problem(reporter, member, "a file on the drive is in the way");
  else if (status == PathStatus::Failed)
    report_problem(reporter, member, "cannot look at the drive: %s", std::strerror(error));
  else
    report_problem(reporter, member, "%s", path_status_text(status));
}

void report_drive_problem(const Reporter& reporter, char drive, PathStatus status) {
  std::fprintf(reporter.err, "abridr: drive %c: %s\n", drive, path_status_text(status));
}

void report_drive_held(const Reporter& reporter, char drive, const DriveLock& refusal) {
  char reason[kLockTextSize];
  std::fprintf(reporter.err, "abridr: drive %c: %s\n", drive,
               lock_refusal_text(refusal, reason, sizeof reason));
  std::fflush(reporter.err);
}
