// The first pass. The package is not trusted: only regular files and
// directories inside the drive are accepted, no name may appear twice
// (without regard to case), and a symbolic link on the drive is refused
// wherever it stands (abridr/member_place.h).
#include "abridr/check_pass.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <string>

#include "abridr/drive_room.h"
#include "abridr/member_path.h"
#include "abridr/member_place.h"
#include "abridr/messages.h"
#include "abridr/protected_files.h"
#include "kelo_fs/drive_map.h"

namespace {

const char* type_text(mode_t type) {
  switch (type) {
    case AE_IFLNK:
      return "member is a symbolic link";
    case AE_IFCHR:
      return "member is a character device";
    case AE_IFBLK:
      return "member is a block device";
    case AE_IFIFO:
      return "member is a fifo";
    case AE_IFSOCK:
      return "member is a socket";
  }
  return "member is not a regular file or a directory";
}

// Records name (upper case) as a file or a directory. False after a message
// when it clashes with an earlier member; a directory may recur.
bool note_name(Extraction* run, const Member& member, const std::string& normal, bool directory) {
  const NameAdded added = add_name(&run->seen, upper_case(normal), directory);
  if (added == NameAdded::New) {
    if (directory) run->directories.push_back(normal);
    return true;
  }
  if (added == NameAdded::Directory && directory) return true;
  if ((added == NameAdded::Directory) != directory) {
    report_problem(run->reporter, member.raw.c_str(),
                   "member and an earlier member make one name both a file and a directory");
  } else {
    report_problem(run->reporter, member.raw.c_str(), "member names the same file as an earlier member");
  }
  return false;
}

// Keeps what the second pass needs of a checked member: its name as in the
// archive, what stood at its place, and for a file the room its target's
// name takes.
void keep_member(Extraction* run, const Member& member) {
  KeptMember kept{static_cast<std::uint32_t>(run->member_names.size()), 0, member.size, member.directory,
                  member.found};
  run->member_names.append(member.raw);
  run->member_names.push_back('\0');
  if (!member.on_disk.empty()) {
    kept.on_disk = static_cast<std::uint32_t>(run->member_names.size() + 1);
    run->member_names.append(member.on_disk);
    run->member_names.push_back('\0');
  }
  if (!member.directory) {
    ++run->file_count;
    std::string parent;
    std::string last;
    split_normal(member.normal, &parent, &last);
    run->names_needed += (member.on_disk.empty() ? last.size() : member.on_disk.size()) + 1;
  }
  run->members.push_back(kept);
}

// Checks one header of the first pass: the member it makes to *checked.
bool check_entry(Extraction* run, struct archive_entry* entry, Member* checked) {
  const char* raw = archive_entry_pathname(entry);
  const char* who = raw != nullptr ? raw : "(no name)";
  mode_t type = archive_entry_filetype(entry);
  if (archive_entry_hardlink(entry) != nullptr) {
    report_problem(run->reporter, who, "member is a hard link");
    return false;
  }
  if (type != AE_IFREG && type != AE_IFDIR) {
    report_problem(run->reporter, who, "%s", type_text(type));
    return false;
  }
  char normal[kHostPathSize];
  MemberName name = check_member_name(raw, normal, sizeof normal);
  if (name == MemberName::Ok && normal[0] == '\0' && type != AE_IFDIR) name = MemberName::Empty;
  if (name != MemberName::Ok) {
    report_problem(run->reporter, who, "%s", member_name_text(name));
    return false;
  }
  Member member;
  member.raw = raw;
  member.normal = normal;
  member.directory = type == AE_IFDIR;
  if (!member.directory && archive_entry_size_is_set(entry) != 0) member.size = archive_entry_size(entry);
  if (member.size < -1) {
    report_problem(run->reporter, who, "damaged package: a negative size");
    return false;
  }
  for (std::size_t i = 0; i < member.normal.size(); ++i) {
    if (member.normal[i] == '\\' && !note_name(run, member, member.normal.substr(0, i), true)) {
      return false;
    }
  }
  if (!member.normal.empty() && !note_name(run, member, member.normal, member.directory)) {
    return false;
  }
  if (!check_protected_member(&run->drive, &run->protected_files, run->reporter, member)) return false;
  if (!check_member_place(&run->drive, run->reporter, &member)) return false;
  *checked = member;
  return true;
}

// Passes over a member's data, each file counted against the drive's room
// by the size its header declares: the data is read once, by the second
// pass, which still writes nothing in place where it turns out damaged.
// Only a file whose header declares no size is read through here, to learn
// it. False after a message.
bool check_member_data(Extraction* run, struct archive* reader, Member* member) {
  if (!member->directory && !run->room.measured) {
    int root = -1;
    int error = 0;
    if (open_directory(&run->drive, "", &root, &error) == PathStatus::Ok)
      measure_drive_room(root, &run->room);
  }
  if (member->directory || member->size >= 0) {
    if (!member->directory && !room_for_member(&run->room, run->reporter, *member)) return false;
    if (archive_read_data_skip(reader) == ARCHIVE_OK) return true;
    report_problem(run->reporter, member->raw.c_str(), "damaged package: %s", archive_error_string(reader));
    return false;
  }
  std::int64_t end = 0;
  if (!read_data(run, reader, *member, -1, &end)) return false;
  member->size = end;  // what the data makes of it: the write pass writes no more
  return room_for_member(&run->room, run->reporter, *member);
}

}  // namespace

bool check_package(Extraction* run) {
  struct archive* reader = open_pass(run);
  if (reader == nullptr) return false;
  bool good = true;
  la_int64_t data_end = 0;  // where the last member's data ended, in the unpacked stream
  for (;;) {
    struct archive_entry* entry = nullptr;
    int result = archive_read_next_header(reader, &entry);
    // A tar ends with zero blocks; one cut short where a header would
    // begin has none, and would otherwise pass for a smaller package.
    if (result == ARCHIVE_EOF && (archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR &&
        archive_filter_bytes(reader, 0) <= data_end) {
      report_problem(run->reporter, nullptr, "damaged package: cut short (no end-of-archive mark)");
      good = false;
      break;
    }
    if (result == ARCHIVE_EOF) break;
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
      report_problem(run->reporter, nullptr, "damaged or unknown package: %s", archive_error_string(reader));
      good = false;
      break;
    }
    // A warning may come without a text: said as printf shows a missing one.
    const char* why = result == ARCHIVE_WARN ? archive_error_string(reader) : "";
    std::string warning = why != nullptr ? why : "(null)";
    Member member;
    if (!check_entry(run, entry, &member)) {
      good = false;
      break;
    }
    if (result == ARCHIVE_WARN) {  // after the member's own checks, which say more
      report_problem(run->reporter, member.raw.c_str(), "damaged package: %s", warning.c_str());
      good = false;
      break;
    }
    if (!check_member_data(run, reader, &member)) {
      good = false;
      break;
    }
    keep_member(run, member);
    data_end = archive_filter_bytes(reader, 0);
  }
  if (good && run->members.empty()) {
    report_problem(run->reporter, nullptr, "package is empty");
    good = false;
  }
  archive_read_free(reader);
  forget_names(&run->seen);  // the second pass needs none of it
  return good;
}
