// abridr: unpacks a package archive onto a Kelo drive, all or nothing, the
// way the installer runs it: "C:\KLO\ABRIDR.EXE A:\TECLINS.PAK C:".
// Exit status 0 when every file is in place, 1 when the package is refused
// or unpacking fails (the drive left as it was, but for an old file that
// could not be put back, which a message names), 2 for a bad command line.
// The listing of placed files is a report, not part of the work: when it
// cannot be written (a reader that went away), the work still ends whole
// and the status says how the work went. With KELO_TRACE set, its walks,
// opens, temporaries and placements are traced as the installer's are.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>

#include "abridr/drive_hold.h"
#include "abridr/package.h"
#include "kelo_fs/drive_identity.h"
#include "kelo_fs/drive_map.h"
#include "kelo_fs/drive_report.h"
#include "kelo_fs/write_confinement.h"
#include "text/ascii.h"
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
  int root_fd = -1;
  int error = 0;
  const PathStatus root = open_drive_root(&drives, drive, &root_fd, &error);
  if (root != PathStatus::NoDrive)
    confine_writes_to_drive(drive, root == PathStatus::Ok ? root_fd : -1, trace_file_descriptor(trace),
                            tracing(trace) ? trace_text : nullptr, &trace);
  return extract_package(&drives, &trace, argv[1], drive, stdout, stderr) == UnpackStatus::Unpacked ? 0 : 1;
}
