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

#include "abridr/member_path.h"
#include "abridr/member_place.h"
#include "abridr/messages.h"
#include "kelo_fs/file_attributes.h"
#include "kelo_fs/file_io.h"
#include "kelo_fs/placement.h"
#include "kelo_fs/swept_directories.h"
#include "kelo_fs/temporary.h"

namespace {

constexpr mode_t kFileMode = 0644;  // Kelo files carry no Linux permissions; a FAT volume may refuse any.
constexpr mode_t kDirectoryMode = 0755;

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
  if (known->names.listed || index_directory(directory, &known->names) == 0)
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

// Writes one member's data to a new temporary beside its target, flushed.
bool write_temporary(Extraction* run, struct archive* reader, const Member& member) {
  int directory = -1;
  std::string name;
  PlaceKind found = PlaceKind::Missing;
  if (!find_member_place(&run->drive, run->reporter, member, &directory, &name, &found)) return false;
  if (directory < 0 || (found != PlaceKind::File && found != PlaceKind::Missing)) {
    report_problem(
        run->reporter, member.raw.c_str(), "%s",
        directory < 0 ? "a directory on the way is missing" : "something on the drive is in the way");
    return false;
  }
  KnownDirectory* known = known_directory(&run->drive, directory);
  if (const int unswept = sweep_before_first_temporary(run, directory, known)) {
    report_problem(run->reporter, member.raw.c_str(), "cannot flush its directory: %s",
                   std::strerror(unswept));
    return false;
  }
  char placeholder[NAME_MAX + 1] = "";
  if (found == PlaceKind::Missing) make_placeholder(directory, placeholder, sizeof placeholder, &run->steps);
  if (placeholder[0] != '\0') index_name(&known->names, placeholder);
  char temp[NAME_MAX + 1];
  int fd = -1;
  if (const int error = create_temporary_in(directory, temp, sizeof temp, &fd, &run->steps)) {
    drop_placeholder(directory, placeholder, &run->steps);
    unindex_name(&known->names, placeholder);
    report_problem(run->reporter, member.raw.c_str(), "cannot create a temporary file: %s",
                   std::strerror(error));
    return false;
  }
  index_name(&known->names, temp);
  run->written.push_back({directory,
                          temp,
                          name,
                          upper_case(kelo_path_of(run->drive.drive, member.normal)),
                          placeholder,
                          {false, 0}});
  bool good = read_data(run, reader, member, fd);
  int error = good ? attribute_error(fchmod(fd, kFileMode) == 0 ? 0 : errno) : 0;
  if (good && error == 0 && found == PlaceKind::File)
    error = take_replaced_file_attributes(directory, name.c_str(), fd, &run->written.back().attributes);
  if (good && error == 0 && fsync(fd) != 0) error = errno;
  if (error != 0) {
    report_problem(run->reporter, member.raw.c_str(), "cannot write: %s", std::strerror(error));
    good = false;
  }
  if (close(fd) != 0 && good) {
    report_problem(run->reporter, member.raw.c_str(), "cannot write: %s", std::strerror(errno));
    good = false;
  }
  return good;
}

}  // namespace

bool write_package(Extraction* run) {
  if (!make_directories(run)) return false;
  struct archive* reader = open_pass(run);
  if (reader == nullptr) return false;
  bool good = true;
  std::size_t index = 0;
  for (;; ++index) {
    struct archive_entry* entry = nullptr;
    int result = archive_read_next_header(reader, &entry);
    if (result == ARCHIVE_EOF) break;
    const char* raw = result == ARCHIVE_OK ? archive_entry_pathname(entry) : nullptr;
    if (raw == nullptr || index >= run->members.size() || run->members[index].raw != raw ||
        run->members[index].directory != (archive_entry_filetype(entry) == AE_IFDIR)) {
      report_problem(run->reporter, nullptr, "package changed while being read");
      good = false;
      break;
    }
    if (!run->members[index].directory && !write_temporary(run, reader, run->members[index])) {
      good = false;
      break;
    }
  }
  if (good && index != run->members.size()) {
    report_problem(run->reporter, nullptr, "package changed while being read");
    good = false;
  }
  archive_read_free(reader);
  return good;
}

void remove_written(const Extraction* run) {
  for (const WrittenMember& file : run->written) {
    remove_leftover(file.directory, file.temp.c_str(), &run->steps);
    drop_placeholder(file.directory, file.placeholder.c_str(), &run->steps);
  }
  remove_made_directories(run);
}
