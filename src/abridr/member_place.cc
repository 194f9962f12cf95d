// Members' places on the drive, through directories opened once.
#include "abridr/member_place.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "text/ascii.h"
#include "trace/trace.h"

namespace {

// The normal form of the directory that holds normal ("" for the root),
// and the last name.
void split_normal(const std::string& normal, std::string* directory, std::string* name) {
  const std::size_t cut = normal.rfind('\\');
  *directory = cut == std::string::npos ? "" : normal.substr(0, cut);
  *name = cut == std::string::npos ? normal : normal.substr(cut + 1);
}

}  // namespace

std::string upper_case(const std::string& text) {
  std::string result = text;
  for (char& c : result) {
    c = ascii_upper(c);
  }
  return result;
}

namespace {

void trace_step_line(void* /*context*/, const FileStep& step) {
  if (!tracing()) return;
  char text[kTraceTextSize];
  trace_line("%s", step_text(step, text, sizeof text));
}

}  // namespace

const StepListener kStepLines{trace_step_line, nullptr};

PathStatus walk_to(const char* kelo_path, KeloPlace* place) {
  const PathStatus status = find_kelo_place(kelo_path, place, tracing());
  if (!tracing()) return status;
  WalkText walk;
  if (status == PathStatus::Ok)
    trace_line("walk %s (%s)", walk_text(kelo_path, status, *place, &walk), place_kind_text(place->kind));
  else
    trace_line("walk %s", walk_text(kelo_path, status, *place, &walk));
  return status;
}

std::string kelo_path_of(char drive, const std::string& normal) {
  return std::string(1, drive) + ":\\" + normal;
}

namespace {

// The drive's root, by the confined walk.
PathStatus open_root(char drive, int* fd, int* error) {
  KeloPlace place;
  PathStatus status = walk_to(kelo_path_of(drive, "").c_str(), &place);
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
  PlaceKind kind = PlaceKind::Missing;
  status = find_name_in(above, &known_directory(drive, above)->names, last.c_str(), matched, &kind, error,
                        &kStepLines);
  if (status != PathStatus::Ok) return status;
  if (kind == PlaceKind::Missing) return PathStatus::NoDirectory;
  if (kind == PlaceKind::Link) return PathStatus::LinkRefused;
  if (kind == PlaceKind::File || kind == PlaceKind::Special) return PathStatus::NotDirectory;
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
  PathStatus status =
      normal.empty() ? open_root(drive->drive, fd, error) : open_below(drive, normal, fd, error);
  // Locked before anything in it is looked at, and after the folder above
  // it (open_below opens that first): one this run makes cannot then be
  // entered by another run that comes the same way.
  if (status == PathStatus::Ok && !hold_folder(&drive->hold, drive->drive, normal, *fd)) {
    close(*fd);
    *fd = -1;
    *error = drive->hold.refusal.status == DriveLockStatus::InUse ? EWOULDBLOCK : drive->hold.refusal.error;
    status = PathStatus::Failed;
  }
  if (status == PathStatus::Ok) drive->open.emplace(key, *fd);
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

bool find_member_place(DriveDirectories* drive, const Reporter& reporter, const Member& member,
                       int* directory, std::string* name, PlaceKind* kind) {
  std::string parent;
  std::string last;
  split_normal(member.normal, &parent, &last);
  *directory = -1;
  *name = last;
  *kind = PlaceKind::Missing;
  int error = 0;
  const PathStatus status = open_directory(drive, parent, directory, &error);
  if (status == PathStatus::NoDirectory) return true;  // So is everything below it.
  if (status != PathStatus::Ok) {
    report_directory_refused(*drive, reporter, member.raw.c_str(), status, error);
    return false;
  }
  char matched[NAME_MAX + 1];
  DirectoryIndex* names = &known_directory(drive, *directory)->names;
  const PathStatus found = find_name_in(*directory, names, last.c_str(), matched, kind, &error, &kStepLines);
  if (found != PathStatus::Ok) {
    report_refused_place(reporter, member.raw.c_str(), found, error);
    return false;
  }
  *name = matched;
  return true;
}

bool check_member_place(DriveDirectories* drive, const Reporter& reporter, const Member& member) {
  if (member.normal.empty()) return true;  // the drive's root
  int directory = -1;
  std::string name;
  PlaceKind found = PlaceKind::Missing;
  if (!find_member_place(drive, reporter, member, &directory, &name, &found)) return false;
  const char* who = member.raw.c_str();
  if (found == PlaceKind::Link) {
    report_problem(reporter, who, "a symbolic link on the drive is in the way");
    return false;
  }
  if (found == PlaceKind::Special) {
    report_problem(reporter, who, "a special file on the drive is in the way");
    return false;
  }
  if (member.directory && found == PlaceKind::File) {
    report_problem(reporter, who, "a file on the drive is in the way");
    return false;
  }
  if (!member.directory && found == PlaceKind::Directory) {
    report_problem(reporter, who, "a directory on the drive is in the way");
    return false;
  }
  return true;
}

namespace {

// Opens what stands at name to read or set its attributes; never through a
// link, and a FIFO cannot hang the open.
int open_for_attributes(int directory, const char* name) {
  return openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

int take_replaced_file_attributes(int directory, const char* target, int fd, FatAttributes* given) {
  *given = {false, 0};
  const int old_file = open_for_attributes(directory, target);
  if (old_file < 0) return 0;
  FatAttributes old_attributes{false, 0};
  const int refused = read_fat_attributes(old_file, &old_attributes);
  close(old_file);
  if (refused != 0) return refused;
  FatAttributes own{false, 0};
  if (const int error = read_fat_attributes(fd, &own)) return error;
  if (!old_attributes.present || !own.present) return 0;
  own.bits = static_cast<std::uint8_t>((own.bits & ~kFatKeptByAReplacement) |
                                       (old_attributes.bits & kFatKeptByAReplacement));
  *given = own;
  return write_fat_attributes(fd, own);
}

void close_directories(DriveDirectories* drive) {
  for (const auto& directory : drive->open) close(directory.second);
  drive->open.clear();
  for (auto& directory : drive->known) forget_index(&directory.second.names);
  drive->known.clear();
}
