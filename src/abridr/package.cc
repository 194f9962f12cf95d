// The unpacking tool's two passes over a package. The first reads every
// header and all data and checks each member against the archive and the
// drive, writing nothing. The second creates the missing directories,
// writes each file to a temporary beside its target, and puts them all in
// place once every one is written and flushed. Temporaries that a run cut
// short left in a directory go before the first is written there, so a run
// after a crash leaves the drive as one uncut run would.
//
// The package is not trusted: only regular files and directories inside the
// drive are accepted, no name may appear twice (without regard to case), and
// a symbolic link on the drive is refused wherever it stands
// (abridr/member_place.h).
#include "abridr/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ranges>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "abridr/archive_reader.h"
#include "abridr/drive_hold.h"
#include "abridr/member_path.h"
#include "abridr/member_place.h"
#include "abridr/messages.h"
#include "kelo_fs/file_io.h"
#include "kelo_fs/kelo_walk.h"
#include "kelo_fs/placement.h"
#include "kelo_fs/temporary.h"

namespace {

constexpr mode_t kFileMode = 0644;  // Kelo files carry no Linux permissions; a FAT volume may refuse any.
constexpr mode_t kDirectoryMode = 0755;

// One member written by the second pass to a temporary, waiting to be put
// in place.
struct WrittenMember {
  int directory;             // the open directory it is written in (owned by the run's directories)
  std::string temp;          // the temporary's name there
  std::string target;        // the name it replaces there, as on disk
  std::string kelo;          // "C:\KLO\DLL\BASELIB.DLL", printed once it is in place
  std::string placeholder;   // for a member that takes a new name (kelo_fs/placement.h), or empty
  FatAttributes attributes;  // the FAT attributes it was given, where it replaces a file on FAT
};

// A directory this run created: its name in the open directory above it.
struct MadeDirectory {
  int parent;
  std::string name;
};

// The whole state of one run.
struct Extraction {
  Reporter reporter{};
  std::FILE* out = nullptr;
  int package_fd = -1;
  int lock_fd = -1;  // the drive's lock, when it is this run's own descriptor
  DriveDirectories drive;
  std::vector<Member> members;                 // every entry, in archive order
  std::unordered_map<std::string, bool> seen;  // upper-case normal form -> is a directory
  std::vector<std::string> directories;        // normal forms to exist, parents first
  std::vector<MadeDirectory> made;             // directories this run created, in order
  std::vector<WrittenMember> written;          // temporaries written so far
  std::set<std::pair<dev_t, ino_t>> swept;     // directories cleared of leftover temporaries
};

// Opens the package from its start for one pass. nullptr after a message.
struct archive* open_pass(const Extraction* run) {
  struct archive* reader = nullptr;
  std::string reason;
  const PassOpening opening = open_archive_pass(run->package_fd, &reader, &reason);
  if (opening == PassOpening::CannotRead)
    report_problem(run->reporter, nullptr, "cannot read: %s", reason.c_str());
  else if (opening == PassOpening::Damaged)
    report_problem(run->reporter, nullptr, "damaged or unknown package: %s", reason.c_str());
  return reader;
}

// Reads the rest of the current member's data, for a check or into fd.
// False after a message.
bool read_data(const Extraction* run, struct archive* reader, const Member& member, int fd) {
  int error = 0;
  const MemberData data = read_member_data(reader, fd, &error);
  if (data == MemberData::Damaged)
    report_problem(run->reporter, member.raw.c_str(), "damaged package: %s", archive_error_string(reader));
  else if (data == MemberData::CannotWrite)
    report_problem(run->reporter, member.raw.c_str(), "cannot write: %s", std::strerror(error));
  return data == MemberData::Read;
}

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
  std::string key = upper_case(normal);
  auto entry = run->seen.find(key);
  if (entry == run->seen.end()) {
    run->seen.emplace(key, directory);
    if (directory) run->directories.push_back(normal);
    return true;
  }
  if (entry->second && directory) return true;
  if (entry->second != directory) {
    report_problem(run->reporter, member.raw.c_str(),
                   "member and an earlier member make one name both a file and a directory");
  } else {
    report_problem(run->reporter, member.raw.c_str(), "member names the same file as an earlier member");
  }
  return false;
}

// Checks one header of the first pass and records it as a member.
bool check_entry(Extraction* run, struct archive_entry* entry) {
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
  for (std::size_t i = 0; i < member.normal.size(); ++i) {
    if (member.normal[i] == '\\' && !note_name(run, member, member.normal.substr(0, i), true)) {
      return false;
    }
  }
  if (!member.normal.empty() && !note_name(run, member, member.normal, member.directory)) {
    return false;
  }
  if (!check_member_place(&run->drive, run->reporter, member)) return false;
  run->members.push_back(member);
  return true;
}

// The first pass: every header and all data, checked; nothing written.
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
    std::string warning = result == ARCHIVE_WARN ? archive_error_string(reader) : "";
    if (!check_entry(run, entry)) {
      good = false;
      break;
    }
    if (result == ARCHIVE_WARN) {  // after the member's own checks, which say more
      report_problem(run->reporter, run->members.back().raw.c_str(), "damaged package: %s", warning.c_str());
      good = false;
      break;
    }
    if (!read_data(run, reader, run->members.back(), -1)) {
      good = false;
      break;
    }
    data_end = archive_filter_bytes(reader, 0);
  }
  if (good && run->members.empty()) {
    report_problem(run->reporter, nullptr, "package is empty");
    good = false;
  }
  archive_read_free(reader);
  return good;
}

// Removes, newest first, every directory this run created: by now they
// hold nothing of the run's.
void remove_made_directories(const Extraction* run) {
  for (std::size_t i = run->made.size(); i-- > 0;)
    unlinkat(run->made[i].parent, run->made[i].name.c_str(), AT_REMOVEDIR);
}

// Removes every temporary written, then the directories made for them.
void remove_written(const Extraction* run) {
  for (const WrittenMember& file : run->written) {
    unlinkat(file.directory, file.temp.c_str(), 0);
    drop_placeholder(file.directory, file.placeholder.c_str());
  }
  remove_made_directories(run);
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
    if (parent < 0 || found != PlaceKind::Missing || mkdirat(parent, name.c_str(), kDirectoryMode) != 0) {
      report_problem(run->reporter, normal.c_str(), "cannot create the directory: %s",
                     found != PlaceKind::Missing ? "something is in the way"
                                                 : std::strerror(parent < 0 ? ENOENT : errno));
      return false;
    }
    run->made.push_back({parent, name});
    int opened = -1;
    const PathStatus status = open_directory(&run->drive, normal, &opened);
    if (status != PathStatus::Ok) {
      report_refused_place(run->reporter, member.raw.c_str(), status);
      return false;
    }
  }
  return true;
}

// Before the run's first temporary in directory, removes the temporaries a
// run cut short left there. A directory is known by device and inode, not
// by name: on a case-blind volume several spellings reach it, and clearing
// it again would take this run's own temporaries.
void sweep_before_first_write(Extraction* run, int directory) {
  struct stat st;
  if (fstat(directory, &st) != 0 || !run->swept.emplace(st.st_dev, st.st_ino).second) return;
  remove_leftover_temporaries(directory);  // What cannot go stays: the unpacking does not depend on it.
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
  sweep_before_first_write(run, directory);
  char placeholder[NAME_MAX + 1] = "";
  if (found == PlaceKind::Missing) make_placeholder(directory, placeholder, sizeof placeholder);
  char temp[NAME_MAX + 1];
  int fd = -1;
  if (const int error = create_temporary_in(directory, temp, sizeof temp, &fd)) {
    drop_placeholder(directory, placeholder);
    report_problem(run->reporter, member.raw.c_str(), "cannot create a temporary file: %s",
                   std::strerror(error));
    return false;
  }
  run->written.push_back({directory,
                          temp,
                          name,
                          upper_case(kelo_path_of(run->drive.drive, member.normal)),
                          placeholder,
                          {false, 0}});
  bool good = read_data(run, reader, member, fd);
  int error = good ? attribute_error(fchmod(fd, kFileMode)) : 0;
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

// The second pass: directories, then every file to its temporary.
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

// Where an undo failed: the new file stands at the target, and the old one,
// if there was one, lies beside it under a temporary's name, which the next
// run's sweep would remove. The user must learn where, to save it first.
void report_not_undone(const Extraction* run, const WrittenMember& file, const PendingFile& pending) {
  if (!pending.placement.replaced) {
    report_problem(run->reporter, nullptr, "%s: the new file could not be taken away again",
                   file.kelo.c_str());
    return;
  }
  const std::string directory = file.kelo.substr(0, file.kelo.rfind('\\') + 1);
  report_problem(run->reporter, nullptr,
                 "%s: the old file could not be put back: it is now %s%s, which the next run removes",
                 file.kelo.c_str(), directory.c_str(), old_file_name(pending.temp_name, pending.placement));
}

// Puts every temporary in place of its target, all or none, and only then
// prints each new file. A failure on the way (rare: the directories were
// checked and written in) puts every old file back, so the drive is as it
// was; each one that could not be put back is named.
bool put_in_place(Extraction* run) {
  std::vector<PendingFile> files;
  for (WrittenMember& file : run->written) {
    files.push_back({file.directory, file.temp.c_str(), file.target.c_str(), {}, 0});
    drop_placeholder(file.directory, file.placeholder.c_str());  // its entry free for the new name
    file.placeholder.clear();
  }
  std::vector<int> new_directory_parents;
  for (const MadeDirectory& dir : run->made) new_directory_parents.push_back(dir.parent);
  GroupFailure failure{};
  if (place_all(files.data(), files.size(), new_directory_parents.data(), new_directory_parents.size(),
                &failure) != 0) {
    const char* why = std::strerror(failure.error);
    if (failure.step == GroupStep::PutInPlace)
      report_problem(run->reporter, nullptr, "%s: cannot put in place: %s",
                     run->written[failure.index].kelo.c_str(), why);
    else if (failure.step == GroupStep::FlushFile)
      report_problem(run->reporter, nullptr, "%s: cannot flush: %s", run->written[failure.index].kelo.c_str(),
                     why);
    else if (failure.step == GroupStep::FlushDirectory)
      report_problem(run->reporter, nullptr, "%s: cannot flush its directory: %s",
                     run->written[failure.index].kelo.c_str(), why);
    else
      report_problem(run->reporter, nullptr, "cannot flush a new directory: %s", why);
    for (std::size_t i = files.size(); i-- > 0;)
      if (files[i].undo_error != 0) report_not_undone(run, run->written[i], files[i]);
    // place_all removed the temporaries, all but any that still holds an old
    // file it could not put back; the new directories go now.
    remove_made_directories(run);
    return false;
  }
  for (const WrittenMember& file : run->written)
    settle_member_attributes(file.directory, file.target.c_str(), file.attributes);
  // The listing comes after the work, which a slow, closed or failing output
  // can then neither hold up nor cut short.
  for (const WrittenMember& file : run->written) std::fprintf(run->out, "%s\n", file.kelo.c_str());
  std::fflush(run->out);
  return true;
}

// Opens the package, through the confined walk when it lies on a drive, and
// the drive's root. False after a message.
bool open_package(Extraction* run) {
  const char* package = run->reporter.package;
  KeloPlace place;
  PathStatus status = find_kelo_place(package, &place);
  if (status == PathStatus::Ok && place.kind == PlaceKind::Link) status = PathStatus::LinkRefused;
  if (status != PathStatus::Ok) {
    report_problem(run->reporter, nullptr, "%s",
                   status == PathStatus::Failed ? std::strerror(errno) : path_status_text(status));
    release_kelo_place(&place);
    return false;
  }
  // On a drive, a link swapped in since the walk is refused.
  const bool on_drive = package[0] != '\0' && package[1] == ':';
  struct stat st;
  const int error = open_regular_at(place.directory, place.name, O_RDONLY | (on_drive ? O_NOFOLLOW : 0),
                                    &run->package_fd, &st);
  release_kelo_place(&place);
  if (error == EISDIR || error == EINVAL) {
    report_problem(run->reporter, nullptr, "not a regular file");
    return false;
  }
  if (error != 0) {
    report_problem(run->reporter, nullptr, "cannot open: %s", std::strerror(error));
    return false;
  }
  int root = -1;
  status = open_directory(&run->drive, "", &root);
  if (status != PathStatus::Ok) {
    report_drive_problem(run->reporter, run->drive.drive, status);
    return false;
  }
  // Taken before the first pass looks at the drive, so that what the check
  // finds stays so until the last file is in place.
  return take_drive(run->reporter, run->drive.drive, root, &run->lock_fd);
}

}  // namespace

UnpackStatus extract_package(const char* package, char drive, std::FILE* out, std::FILE* err) {
  Extraction run;
  run.reporter = {package, err};
  run.out = out;
  run.drive.drive = drive;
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
  if (run.lock_fd >= 0) close(run.lock_fd);
  close_directories(&run.drive);
  return status;
}
