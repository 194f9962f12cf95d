// The second pass, directory by directory and file by file, each relative
// to a directory the run holds open.
#include "abridr/write_pass.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "abridr/member_path.h"
#include "abridr/member_place.h"
#include "abridr/messages.h"
#include "kelo_fs/file_attributes.h"
#include "kelo_fs/file_io.h"
#include "kelo_fs/flush_together.h"
#include "kelo_fs/placement.h"
#include "kelo_fs/swept_directories.h"
#include "kelo_fs/temporary.h"

namespace {

constexpr mode_t kFileMode = 0644;  // Kelo files carry no Linux permissions; a FAT volume may refuse any.
// mkdirat still takes the umask away from this mode, while fchmod gives a file exactly kFileMode.
constexpr mode_t kDirectoryMode = 0755;

// The name the run gives a file or directory it makes in directory: on the
// kernel's FAT drivers the 8.3 name in upper case, as Kelo writes its names,
// which is one directory entry. vfat gives a name in any other case a long
// name's entry too, which may lie in the sector before the 8.3 one (a cut
// between their writes leaves the 8.3 entry alone) and needs two free
// entries side by side, which may lie behind its temporary's (placement.cc).
std::string name_to_make(int directory, const std::string& name) {
  return modes_set_by_mount(directory) ? upper_case(name) : name;
}

// A directory the run made has nothing to sweep. Where entries hold sizes
// it gets its placeholder now (write_temporary says why it needs one); on
// the kernel's FAT that placeholder, given a new time and flushed, writes
// the directory's first sector (".", "..", the placeholder, the end) and
// its cluster's table entry, and nothing of the directory above: the new
// entry there may otherwise reach the disk first, and a cut then leaves a
// directory of a deleted file's old bytes, which a disk check reads as
// entries.
int settle_made_directory(Extraction* run, int directory) {
  KnownDirectory* known = known_directory(&run->drive, directory);
  known->swept = true;
  first_sweep_of(&run->swept, directory);
  known->entries_hold_sizes = entries_hold_file_sizes(directory);
  known->modes_set_by_mount = modes_set_by_mount(directory);
  if (!known->entries_hold_sizes) return 0;
  char placeholder[NAME_MAX + 1] = "";
  int fd = -1;
  if (const int error = create_temporary_in(directory, &run->temporary_names, placeholder, sizeof placeholder,
                                            &fd, &run->steps))
    return error;
  known->placeholder = placeholder;
  index_name(&known->names, placeholder);
  // A new file's entry is written at its create; only a changed one is
  // written again by its flush.
  int error = 0;
  if (known->modes_set_by_mount) {
    error = futimens(fd, nullptr) == 0 ? 0 : errno;
    if (error == 0) error = flush_placed_file(directory, placeholder, fd, &run->steps);
  }
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

// Makes the directories the package needs that are not there, each in the
// open directory above it, and opens each for the files to come.
bool make_directories(Extraction* run) {
  for (const std::string& normal : run->directories) {
    Member member;
    member.raw = normal;
    member.normal = normal;
    member.directory = true;
    int parent = -1;
    std::string name;
    PlaceKind found = PlaceKind::Missing;
    if (!find_member_place(&run->drive, run->reporter, member, &parent, &name, &found)) return false;
    if (found == PlaceKind::Directory) continue;
    if (parent >= 0) name = name_to_make(parent, name);
    if (parent < 0 || found != PlaceKind::Missing || mkdirat(parent, name.c_str(), kDirectoryMode) != 0) {
      report_problem(run->reporter, normal.c_str(), "cannot create the directory: %s",
                     found != PlaceKind::Missing ? "something is in the way"
                                                 : std::strerror(parent < 0 ? ENOENT : errno));
      return false;
    }
    run->made.push_back({parent, name});
    index_name(&known_directory(&run->drive, parent)->names, name.c_str());
    int opened = -1;
    int error = 0;
    const PathStatus status = open_directory(&run->drive, normal, &opened, &error);
    if (status != PathStatus::Ok) {
      report_directory_refused(run->drive, run->reporter, member.raw.c_str(), status, error);
      return false;
    }
    start_empty_index(&known_directory(&run->drive, opened)->names);  // Just made: nothing to read.
    if (const int unsettled = settle_made_directory(run, opened)) {
      report_problem(run->reporter, normal.c_str(), "cannot flush the new directory: %s",
                     std::strerror(unsettled));
      return false;
    }
  }
  return true;
}

// Before the run's first temporary in directory, removes the temporaries a
// run cut short left there, found in the directory's one listing (made now
// where no look-up has read it yet). What cannot go stays: the unpacking
// does not depend on it, but it does on the removals being on disk before
// it writes.
int sweep_before_first_temporary(Extraction* run, int directory, KnownDirectory* known) {
  if (known->swept) return 0;
  known->swept = true;
  if (!first_sweep_of(&run->swept, directory)) return 0;  // reached before under another spelling
  if (known->names.listed || index_directory(directory, &known->names).error == 0)
    return sweep_indexed_temporaries(directory, &known->names, &run->steps);
  return remove_leftover_temporaries(directory, &run->steps);
}

// Opens what stands at name to read or set its attributes; never through a
// link, and a FIFO cannot hang the open.
int open_for_attributes(int directory, const char* name) {
  return openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// A member that replaces a file keeps that file's hidden and system bits
// (a Kelo system hides some of its own files): they go to the new file
// written at fd, whose whole byte is then in *given (not present where the
// volume has no FAT attributes, or target is gone since the check: the
// placement finds that out). A target that is there but cannot be opened
// fails the write: its bits would be lost unseen.
int take_replaced_file_attributes(int directory, const char* target, int fd, FatAttributes* given) {
  *given = {false, 0};
  const int old_file = open_for_attributes(directory, target);
  if (old_file < 0) return errno == ENOENT ? 0 : errno;
  FatAttributes old_attributes{false, 0};
  const int refused = read_fat_attributes(old_file, &old_attributes).error;
  close(old_file);
  if (refused != 0) return refused;
  FatAttributes own{false, 0};
  if (const int error = read_fat_attributes(fd, &own).error) return error;
  if (!old_attributes.present || !own.present) return 0;
  own.bits = static_cast<std::uint8_t>((own.bits & ~kFatKeptByAReplacement) |
                                       (old_attributes.bits & kFatKeptByAReplacement));
  *given = own;
  return write_fat_attributes(fd, own).error;
}

// The open directory a member's file goes in, and its name there as on
// disk, from what the first pass found: no look-up again. False after a
// message.
bool member_directory(Extraction* run, const Member& member, int* directory, std::string* name) {
  std::string parent;
  split_normal(member.normal, &parent, name);
  if (!member.on_disk.empty()) *name = member.on_disk;
  int error = 0;
  const PathStatus status = open_directory(&run->drive, parent, directory, &error);
  if (status == PathStatus::NoDirectory) {
    report_problem(run->reporter, member.raw.c_str(), "a directory on the way is missing");
    return false;
  }
  if (status != PathStatus::Ok) {
    report_directory_refused(run->drive, run->reporter, member.raw.c_str(), status, error);
    return false;
  }
  return true;
}

// A temporary beside the member's target. Where the run holds as many
// descriptors as it may, the temporaries written so far are flushed and
// closed first.
int create_member_temporary(Extraction* run, int directory, char* temp, std::size_t size, int* fd) {
  int error = create_temporary_in(directory, &run->temporary_names, temp, size, fd, &run->steps);
  if ((error == EMFILE || error == ENFILE) && flush_written(run, true) && !run->written.empty())
    error = create_temporary_in(directory, &run->temporary_names, temp, size, fd, &run->steps);
  return error;
}

// Writes one member's data to a new temporary beside its target; its data
// is made durable later, with the others' (flush_written).
bool write_temporary(Extraction* run, struct archive* reader, const Member& member) {
  int directory = -1;
  std::string name;
  if (!member_directory(run, member, &directory, &name)) return false;
  KnownDirectory* known = known_directory(&run->drive, directory);
  if (!known->swept) {
    if (const int unswept = sweep_before_first_temporary(run, directory, known)) {
      report_problem(run->reporter, member.raw.c_str(), "cannot flush its directory: %s",
                     std::strerror(unswept));
      return false;
    }
    // One free entry ahead of the first temporary: each new name after it
    // takes the entry its temporary's rename freed before (placement.cc).
    known->entries_hold_sizes = entries_hold_file_sizes(directory);
    known->modes_set_by_mount = modes_set_by_mount(directory);
    if (known->entries_hold_sizes) {
      char placeholder[NAME_MAX + 1] = "";
      make_placeholder(directory, &run->temporary_names, placeholder, sizeof placeholder, &run->steps);
      known->placeholder = placeholder;
      if (placeholder[0] != '\0') index_name(&known->names, placeholder);
    }
  }
  // Room for every file was made before the first (write_package): these
  // never move, so the pointers to them hold.
  if (run->written.size() >= run->file_count || run->names.size() + name.size() + 1 > run->names.capacity()) {
    report_problem(run->reporter, member.raw.c_str(), "package changed while being read");
    return false;
  }
  TemporaryName& temp = run->temp_names.emplace_back();
  int fd = -1;
  if (const int error = create_member_temporary(run, directory, temp.data(), temp.size(), &fd)) {
    run->temp_names.pop_back();
    report_problem(run->reporter, member.raw.c_str(), "cannot create a temporary file: %s",
                   std::strerror(error));
    return false;
  }
  // No look-up in the directory follows its temporaries: they stay out of
  // its index.
  const bool replaces = member.found == PlaceKind::File;
  if (!replaces && known->modes_set_by_mount) name = upper_case(name);  // as name_to_make
  const char* target = run->names.data() + run->names.size();
  run->names.append(name);
  run->names.push_back('\0');
  run->written.push_back(
      {directory, temp.data(), target, {false, 0}, {}, 0, fd, !replaces, known->entries_hold_sizes});
  bool good = read_data(run, reader, member, fd);
  int error =
      good && !known->modes_set_by_mount ? attribute_error(fchmod(fd, kFileMode) == 0 ? 0 : errno) : 0;
  FatAttributes given{false, 0};
  if (good && error == 0 && replaces) error = take_replaced_file_attributes(directory, target, fd, &given);
  // Only a hidden bit can be lost in place: the msdos driver sets it by the
  // name, and the group gives it back.
  if (given.present && (given.bits & kFatHidden) != 0) run->written.back().attributes = given;
  if (error != 0) {
    report_problem(run->reporter, member.raw.c_str(), "cannot write: %s", std::strerror(error));
    good = false;
  }
  return good;
}

// The member the header at index of the second pass is, checked against
// what the first pass kept of it: the same name, the same kind. False when
// the package changed since.
bool same_member(const Extraction* run, std::size_t index, struct archive_entry* entry, Member* member) {
  const char* raw = archive_entry_pathname(entry);
  if (raw == nullptr || index >= run->members.size()) return false;
  const KeptMember& kept = run->members[index];
  if (std::strcmp(run->member_names.c_str() + kept.raw, raw) != 0 ||
      kept.directory != (archive_entry_filetype(entry) == AE_IFDIR))
    return false;
  char normal[kHostPathSize];
  if (check_member_name(raw, normal, sizeof normal) != MemberName::Ok) return false;
  member->raw = raw;
  member->normal = normal;
  member->directory = kept.directory;
  member->size = kept.size;
  member->found = kept.found;
  member->on_disk = kept.on_disk != 0 ? run->member_names.c_str() + kept.on_disk - 1 : "";
  return true;
}

}  // namespace

bool write_package(Extraction* run) {
  if (!make_directories(run)) return false;
  run->written.reserve(run->file_count);
  run->temp_names.reserve(run->file_count);
  run->names.reserve(run->names_needed);
  struct archive* reader = open_pass(run);
  if (reader == nullptr) return false;
  bool good = true;
  std::size_t index = 0;
  Member member;
  for (;; ++index) {
    struct archive_entry* entry = nullptr;
    int result = archive_read_next_header(reader, &entry);
    if (result == ARCHIVE_EOF) break;
    if (result != ARCHIVE_OK || !same_member(run, index, entry, &member)) {
      report_problem(run->reporter, nullptr, "package changed while being read");
      good = false;
      break;
    }
    if (!member.directory && !write_temporary(run, reader, member)) {
      good = false;
      break;
    }
  }
  if (good && index != run->members.size()) {
    report_problem(run->reporter, nullptr, "package changed while being read");
    good = false;
  }
  archive_read_free(reader);
  return good && flush_written(run, false);
}

bool flush_written(Extraction* run, bool close_all) {
  const std::size_t first = run->flushed;
  std::vector<int> fds;
  fds.reserve(run->written.size() - first);
  for (std::size_t i = first; i < run->written.size(); ++i) fds.push_back(run->written[i].fd);
  std::vector<int> directories;
  for (const auto& known : run->drive.known) directories.push_back(known.first);
  std::size_t refused = 0;
  const int error =
      flush_together(fds.data(), fds.size(), directories.data(), directories.size(), &refused, &run->steps);
  if (error != 0) {
    // The file refused, or for a flush of the file system the first.
    const std::size_t named = first + (refused < fds.size() ? refused : 0);
    report_problem(run->reporter, nullptr, "%s: cannot write: %s", kelo_of_written(run, named).c_str(),
                   std::strerror(error));
  }
  bool good = error == 0;
  if (good) run->flushed = run->written.size();
  // A file flushed in place later keeps its descriptor for that flush.
  for (std::size_t i = first; i < run->written.size(); ++i) {
    PendingFile& file = run->written[i];
    if (file.fd < 0 || (!close_all && file.flush_in_place && good)) continue;
    if (close(file.fd) != 0 && good) {
      report_problem(run->reporter, nullptr, "%s: cannot write: %s", kelo_of_written(run, i).c_str(),
                     std::strerror(errno));
      good = false;
    }
    file.fd = -1;
  }
  return good;
}

void close_written(Extraction* run) {
  for (PendingFile& file : run->written) {
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
  }
}

void remove_written(Extraction* run) {
  close_written(run);
  for (const PendingFile& file : run->written) remove_leftover(file.directory, file.temp_name, &run->steps);
  drop_placeholders(run);
  remove_made_directories(run);
}

void drop_placeholders(Extraction* run) {
  for (auto& [directory, known] : run->drive.known) {
    drop_placeholder(directory, known.placeholder.c_str(), &run->steps);
    unindex_name(&known.names, known.placeholder.c_str());
    known.placeholder.clear();
  }
}
