// Members checked against the installer's protected files.
#include "abridr/protected_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <string>

#include "abridr/file_trace.h"
#include "abridr/member_path.h"
#include "kelo_fs/drive_map.h"
#include "kelo_fs/name_match.h"
#include "kelo_fs/protected_list.h"
#include "text/ascii.h"

namespace {

// The place of a handed Kelo path on drive, or false when it is none.
bool place_of(char drive, const char* kelo, const char* kept_for, ProtectedPlace* place) {
  if (ascii_upper(kelo[0]) != drive || kelo[1] != ':' || kelo[2] != '\\') return false;
  char normal[kHostPathSize];
  if (check_member_name(kelo + 3, normal, sizeof normal) != MemberName::Ok || normal[0] == '\0') return false;
  place->normal = normal;
  split_normal(place->normal, &place->directory, &place->name);
  place->kelo = kelo;
  place->kept_for = kept_for;
  return true;
}

// The identity of the open directory fd, or false.
bool identity_of(int fd, dev_t* device, ino_t* inode) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  *device = info.st_dev;
  *inode = info.st_ino;
  return true;
}

// The identity of the directory normal, found as a member's is, but the
// last name only looked at: opening and locking it here would lock the
// folder before a member that reaches it by another way could be looked at.
bool directory_identity(DriveDirectories* drive, const std::string& normal, dev_t* device, ino_t* inode) {
  std::string parent;
  std::string last;
  split_normal(normal, &parent, &last);
  int above = -1;
  int error = 0;
  if (open_directory(drive, parent, &above, &error) != PathStatus::Ok) return false;
  if (normal.empty()) return identity_of(above, device, inode);
  char matched[NAME_MAX + 1];
  const StepListener lines = step_lines(drive->trace);
  const NameMatch found =
      find_name_in(above, &known_directory(drive, above)->names, last.c_str(), matched, &lines);
  if (found.status != PathStatus::Ok || found.kind != PlaceKind::Directory) return false;
  struct stat info;
  if (fstatat(above, matched, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) return false;
  *device = info.st_dev;
  *inode = info.st_ino;
  return true;
}

// Whether the directory the member lands in, open as fd, is the place's.
bool same_directory(DriveDirectories* drive, ProtectedPlace* place, int fd) {
  if (!place->identity_known) {
    place->identity_known = true;
    place->directory_exists = directory_identity(drive, place->directory, &place->device, &place->inode);
  }
  dev_t device = 0;
  ino_t inode = 0;
  return place->directory_exists && identity_of(fd, &device, &inode) && device == place->device &&
         inode == place->inode;
}

// The protected place a file member lands on, or nullptr: by its normal
// form, or by the directory it reaches and its name there.
ProtectedPlace* place_of_file(DriveDirectories* drive, ProtectedFiles* files, const Member& member) {
  std::string directory;
  std::string name;
  split_normal(member.normal, &directory, &name);
  int fd = -1;
  bool looked = false;
  for (ProtectedPlace& place : files->places) {
    if (same_ignoring_case(place.normal.c_str(), member.normal.c_str())) return &place;
    if (!same_ignoring_case(place.name.c_str(), name.c_str())) continue;
    if (!looked) {
      looked = true;
      int error = 0;
      if (open_directory(drive, directory, &fd, &error) != PathStatus::Ok) fd = -1;
    }
    if (fd >= 0 && same_directory(drive, &place, fd)) return &place;
  }
  return nullptr;
}

}  // namespace

void read_protected_files(char drive, ProtectedFiles* files) {
  files->places.clear();
  const ProtectedList list = handed_protected_list();
  for (int i = 0; i < list.count; ++i) {
    ProtectedPlace target;
    ProtectedPlace backup;
    if (!place_of(drive, list.target[i], "", &target) ||
        !place_of(drive, list.backup[i], list.target[i], &backup))
      continue;
    files->places.push_back(target);
    files->places.push_back(backup);
  }
}

bool check_protected_member(DriveDirectories* drive, ProtectedFiles* files, const Reporter& reporter,
                            const Member& member) {
  if (files->places.empty()) return true;
  const std::string& normal = member.normal;
  // Every directory on the way, and the member itself where it is one.
  for (std::size_t at = 0; at <= normal.size(); ++at) {
    if (at < normal.size() && normal[at] != '\\') continue;
    if (at == normal.size() && !member.directory) break;
    const std::string directory = normal.substr(0, at);
    for (const ProtectedPlace& place : files->places) {
      if (!same_ignoring_case(place.normal.c_str(), directory.c_str())) continue;
      report_problem(reporter, member.raw.c_str(),
                     "member makes %s a directory: the installation protects it", place.kelo.c_str());
      return false;
    }
  }
  if (member.directory) return true;
  const ProtectedPlace* place = place_of_file(drive, files, member);
  if (place == nullptr || place->kept_for.empty()) return true;
  report_problem(reporter, member.raw.c_str(),
                 "member names %s, the installation's backup of %s: a package never writes it",
                 place->kelo.c_str(), place->kept_for.c_str());
  return false;
}
