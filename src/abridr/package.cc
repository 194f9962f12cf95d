// One run of the unpacking tool: the package opened and the drive taken,
// then its two passes (abridr/check_pass.h, abridr/write_pass.h) and the
// group put in place once every file is written and flushed
// (abridr/put_in_place.h).
#include "abridr/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "abridr/check_pass.h"
#include "abridr/drive_directories.h"
#include "abridr/drive_hold.h"
#include "abridr/extraction.h"
#include "abridr/file_trace.h"
#include "abridr/member_place.h"
#include "abridr/messages.h"
#include "abridr/protected_files.h"
#include "abridr/put_in_place.h"
#include "abridr/write_pass.h"
#include "kelo_fs/drive_map.h"
#include "kelo_fs/file_io.h"
#include "kelo_fs/kelo_walk.h"
#include "kelo_fs/swept_directories.h"

namespace {

// Opens the package, through the confined walk when it lies on a drive, and
// the drive's root. False after a message.
bool open_package(Extraction* run) {
  const char* package = run->reporter.package;
  KeloPlace place;
  PathStatus status = walk_to(*run->drive.trace, run->drive.drives, package, &place);
  if (status == PathStatus::Ok && place.kind == PlaceKind::Link) status = PathStatus::LinkRefused;
  if (status != PathStatus::Ok) {
    report_problem(run->reporter, nullptr, "%s",
                   status == PathStatus::Failed ? std::strerror(place.error) : path_status_text(status));
    release_kelo_place(&place);
    return false;
  }
  // On a drive, a link swapped in since the walk is refused.
  const bool on_drive = package[0] != '\0' && package[1] == ':';
  struct stat st;
  const int error = open_regular_at(place.directory, place.name, O_RDONLY | (on_drive ? O_NOFOLLOW : 0),
                                    &run->package_fd, &st, &run->steps)
                        .error;
  release_kelo_place(&place);
  if (error == EISDIR || error == EINVAL) {
    report_problem(run->reporter, nullptr, "not a regular file");
    return false;
  }
  if (error != 0) {
    report_problem(run->reporter, nullptr, "cannot open: %s", std::strerror(error));
    return false;
  }
  // The root is the first folder the run holds (abridr/drive_hold.h).
  int root = -1;
  int root_error = 0;
  status = open_directory(&run->drive, "", &root, &root_error);
  if (status != PathStatus::Ok && run->drive.hold.refused) {
    report_refused_hold(run->reporter, run->drive.drive, run->drive.hold);
    return false;
  }
  if (status != PathStatus::Ok) {
    report_drive_problem(run->reporter, run->drive.drive, status);
    return false;
  }
  return true;
}

}  // namespace

UnpackStatus extract_package(DriveMap* drives, Trace* trace, const char* package, char drive, std::FILE* out,
                             std::FILE* err) {
  Extraction run;
  run.drive.drives = drives;
  run.drive.trace = trace;
  run.reporter = {package, err};
  run.out = out;
  run.drive.drive = drive;
  listen_to_steps(&run);
  start_hold(&run.drive.hold);
  read_protected_files(drive, &run.protected_files);
  UnpackStatus status = UnpackStatus::Refused;
  if (open_package(&run) && check_package(&run)) {
    if (!write_package(&run)) {
      remove_written(&run);
      status = UnpackStatus::Failed;
    } else {
      status = put_in_place(&run) ? UnpackStatus::Unpacked : UnpackStatus::Failed;
    }
  }
  if (run.package_fd >= 0) close(run.package_fd);
  close_directories(&run.drive);
  forget_swept_directories(&run.swept);
  close_drive_roots(drives);
  return status;
}
