// abridr: unpacks a package archive onto a Kelo drive, all or nothing, the
// way the installer runs it: "C:\KLO\ABRIDR.EXE A:\TECLINS.PAK C:".
// Exit status 0 when every file is in place, 1 when the package is refused
// or unpacking fails (the drive left as it was, but for an old file that
// could not be put back, which a message names), 2 for a bad command line.
// The listing of placed files is a report, not part of the work: when it
// cannot be written (a reader that went away), the work still ends whole
// and the status says how the work went. With KELO_TRACE set, its walks,
// opens, temporaries and placements are traced as the installer's are.
// The listing's lines are plain Linux lines by hand; started by the
// installer (which names its console's form in TECLINS_CONSOLE), they are
// written as the installer writes its own on the output both share: CR LF,
// and code page 850 on a pipe or the user's charset on a terminal.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "abridr/drive_hold.h"
#include "abridr/package.h"
#include "kelo_fs/drive_identity.h"
#include "kelo_fs/drive_map.h"
#include "kelo_fs/drive_report.h"
#include "kelo_fs/write_confinement.h"
#include "text/ascii.h"
#include "text/console_form.h"
#include "trace/trace.h"

namespace {

// Reads a drive argument: one letter of either case and a colon, nothing
// more. Writes the letter in upper case to *drive. False for anything else.
bool parse_drive_argument(const char* text, char* drive) {
  const char letter = ascii_upper(text[0]);
  if (letter < 'A' || letter > 'Z' || text[1] != ':' || text[2] != '\0') return false;
  *drive = letter;
  return true;
}

// Every directory a package names stays open for the run, locked on that
// descriptor (abridr/drive_hold.h): a package of thousands of folders needs
// more descriptors than the usual soft limit, as many as the hard one
// allows.
void allow_every_descriptor() {
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);  // Where refused, a package that needs more fails with its reason.
}

// Writes text on standard output as the installer's console writes its
// own: a line end as it does, and each character in its charset.
void write_in_console_form(const char* text, std::size_t size, ConsoleForm form) {
  for (std::size_t i = 0; i < size; ++i) {
    char shown[kMostConsoleBytes];
    std::fwrite(shown, 1, console_bytes(form, static_cast<unsigned char>(text[i]), shown), stdout);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // A failed write then fails; it cannot end us halfway.
  allow_every_descriptor();
  DriveMap drives{};
  Trace trace{};
  start_trace(&trace, "abridr", {lies_on_a_drive, &drives});
  if (tracing(trace)) report_drive_map(drives, trace_text, &trace);
  trace_arguments(trace, argc, argv);
  char drive = 0;
  if (argc != 3 || !parse_drive_argument(argv[2], &drive)) {
    std::fputs("usage: abridr PACKAGE DRIVE:\n", stderr);
    return 2;
  }
  // The kernel holds the tool to the drive it unpacks to, beneath what an
  // installer that started it already allows: to the root the unpacking
  // walks from, the installer's own where it handed it on.
  take_handed_root(&drives, trace, drive);
  const DriveRoot root = open_drive_root(&drives, drive);
  if (root.status != PathStatus::NoDrive)
    confine_writes_to_drive(drive, root.status == PathStatus::Ok ? root.fd : -1, trace_file_descriptor(trace),
                            tracing(trace) ? trace_text : nullptr, &trace);
  // Started by the installer, the tool writes on the installer's console,
  // in its form; by hand, plain Linux lines.
  ConsoleForm form;
  if (!read_console_form(std::getenv(kConsoleFormVariable), &form))
    return extract_package(&drives, &trace, argv[1], drive, stdout, stderr) == UnpackStatus::Unpacked ? 0 : 1;
  char* listing = nullptr;
  std::size_t listing_size = 0;
  std::FILE* listed = open_memstream(&listing, &listing_size);
  const UnpackStatus status =
      extract_package(&drives, &trace, argv[1], drive, listed != nullptr ? listed : stdout, stderr);
  if (listed != nullptr && std::fclose(listed) == 0) write_in_console_form(listing, listing_size, form);
  std::free(listing);
  return status == UnpackStatus::Unpacked ? 0 : 1;
}
