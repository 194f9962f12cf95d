// The directories one run of the tool opens, each once, and locks.
#include "abridr/drive_directories.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "abridr/file_trace.h"
#include "abridr/member_path.h"
#include "kelo_fs/kelo_walk.h"

namespace {

// The drive's root, by the confined walk.
PathStatus open_root(DriveDirectories* directories, int* fd, int* error) {
  KeloPlace place;
  PathStatus status =
      walk_to(*directories->trace, directories->drives, kelo_path_of(directories->drive, "").c_str(), &place);
  *error = place.error;
  if (status == PathStatus::Ok) {
    *fd = openat(place.directory, place.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    *error = *fd < 0 ? errno : 0;
    if (*fd < 0) status = PathStatus::Failed;
  }
  release_kelo_place(&place);
  return status;
}

// Any other directory from the one above it, opened before: its name
// matched in that directory's index, so a folder is read once for all the
// directories and members below it.
PathStatus open_below(DriveDirectories* drive, const std::string& normal, int* fd, int* error) {
  std::string parent;
  std::string last;
  split_normal(normal, &parent, &last);
  int above = -1;
  PathStatus status = open_directory(drive, parent, &above, error);
  if (status != PathStatus::Ok) return status;
  char matched[NAME_MAX + 1];
  const StepListener lines = step_lines(drive->trace);
  const NameMatch found =
      find_name_in(above, &known_directory(drive, above)->names, last.c_str(), matched, &lines);
  *error = found.outcome.error;
  if (found.status != PathStatus::Ok) return found.status;
  if (const PathStatus wanted = directory_status(found.kind, true); wanted != PathStatus::Ok) return wanted;
  *fd = openat(above, matched, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int refused = *fd < 0 ? errno : 0;  // what stands there changed since the look-up
  if (refused == ELOOP) return PathStatus::LinkRefused;
  if (refused == ENOTDIR) return PathStatus::NotDirectory;
  *error = refused;
  return refused == 0 ? PathStatus::Ok : PathStatus::Failed;
}

}  // namespace

PathStatus open_directory(DriveDirectories* drive, const std::string& normal, int* fd, int* error) {
  *error = 0;
  const std::string key = upper_case(normal);
  if (auto known = drive->open.find(key); known != drive->open.end()) {
    *fd = known->second;
    return PathStatus::Ok;
  }
  PathStatus status = normal.empty() ? open_root(drive, fd, error) : open_below(drive, normal, fd, error);
  // Locked before anything in it is looked at, and after the folder above
  // it (open_below opens that first): one this run makes cannot then be
  // entered by another run that comes the same way.
  if (status == PathStatus::Ok && !hold_folder(&drive->hold, *drive->trace, drive->drive, normal, *fd)) {
    close(*fd);
    *fd = -1;
    *error = drive->hold.refusal.status == DriveLockStatus::InUse ? EWOULDBLOCK : drive->hold.refusal.error;
    status = PathStatus::Failed;
  }
  if (status == PathStatus::Ok) {
    drive->open.emplace(key, *fd);
    KnownDirectory& known = drive->known[*fd];
    known.normal = key;
    // Locked for the run, and every name the run adds or removes there
    // before its writes is indexed: a name that another hand makes
    // meanwhile is refused when a file would go in at it.
    known.names.misses_trusted = true;
  }
  return status;
}

void report_directory_refused(const DriveDirectories& drive, const Reporter& reporter, const char* member,
                              PathStatus status, int error) {
  if (drive.hold.refused)
    report_refused_hold(reporter, drive.drive, drive.hold);
  else
    report_refused_place(reporter, member, status, error);
}

KnownDirectory* known_directory(DriveDirectories* drive, int directory) { return &drive->known[directory]; }

void close_directories(DriveDirectories* drive) {
  for (const auto& directory : drive->open) close(directory.second);
  drive->open.clear();
  for (auto& directory : drive->known) forget_index(&directory.second.names);
  drive->known.clear();
}
