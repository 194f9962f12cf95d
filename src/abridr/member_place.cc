// Members' places on the drive, through directories opened once.
#include "abridr/member_place.h"

#include <climits>

#include "abridr/file_trace.h"
#include "abridr/member_path.h"

// Splits the normal form, opens the parent directory and matches the last name in it: for
// "KLO\DLL\BASELIB.DLL", BASELIB.DLL is looked up in KLO\DLL. The outputs are first set as for a
// missing member, so the early return for a missing parent leaves them meaningful.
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
  const StepListener lines = step_lines(drive->trace);
  const NameMatch found = find_name_in(*directory, names, last.c_str(), matched, &lines);
  if (found.status != PathStatus::Ok) {
    report_refused_place(reporter, member.raw.c_str(), found.status, found.outcome.error);
    return false;
  }
  *kind = found.kind;
  *name = matched;
  return true;
}

// Records what stands at the place before judging it, so found is set even when the member is then
// refused.
bool check_member_place(DriveDirectories* drive, const Reporter& reporter, Member* checked) {
  const Member& member = *checked;
  if (member.normal.empty()) return true;  // the drive's root
  int directory = -1;
  std::string name;
  PlaceKind found = PlaceKind::Missing;
  if (!find_member_place(drive, reporter, member, &directory, &name, &found)) return false;
  checked->found = found;
  std::string parent;
  std::string last;
  split_normal(member.normal, &parent, &last);
  // Kept only where the disk's spelling differs: if member BASELIB.DLL matches baselib.dll,
  // on_disk becomes baselib.dll.
  if (name != last) checked->on_disk = name;
  const char* who = member.raw.c_str();
  // Links and special files stop file and directory members alike; the two tests after these
  // refuse only a mismatch of kinds, so Missing or the same kind passes.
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
