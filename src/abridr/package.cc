// The unpacking tool's two passes over a package. The first reads every
// header and all data and checks each member against the archive and the
// drive, writing nothing. The second creates the missing directories,
// writes each file to a temporary beside its target, and renames them all
// into place once every one is written and flushed. Temporaries that a run
// cut short left in a directory go before the first is written there, so a
// run after a crash leaves the drive as one uncut run would.
//
// The package is not trusted: only regular files and directories inside the
// drive are accepted, no name may appear twice (without regard to case), and
// a symbolic link on the drive is refused wherever it stands. Each directory
// is opened once, by the confined walk from the drive's root, and every
// check and write in it is made through that descriptor, so another process
// changing the tree meanwhile cannot send a write outside the drive.
#include "abridr/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "abridr/member_path.h"
#include "kelo_fs/drive_map.h"
#include "kelo_fs/file_io.h"
#include "kelo_fs/kelo_walk.h"
#include "kelo_fs/placement.h"
#include "kelo_fs/temporary.h"
#include "text/ascii.h"

namespace {

constexpr std::size_t kPathSize = 4096;
constexpr std::size_t kBlockSize = 64 * 1024;
constexpr mode_t kFileMode = 0644;  // Kelo files carry no Linux permissions; a FAT volume may refuse any.
constexpr mode_t kDirectoryMode = 0755;

// Archive formats read: libarchive's own set and order, less mtree. An
// mtree "archive" is a listing that holds no data: its files come out
// empty, or (with libarchive's checkfs option) filled from the host paths
// it names. The order matters: with iso9660 ahead of tar, a tar cut short
// in a header reads as ended.
int (*const kFormats[])(struct archive*) = {
    archive_read_support_format_ar,   archive_read_support_format_cpio, archive_read_support_format_empty,
    archive_read_support_format_lha,  archive_read_support_format_tar,  archive_read_support_format_xar,
    archive_read_support_format_warc, archive_read_support_format_7zip, archive_read_support_format_cab,
    archive_read_support_format_rar,  archive_read_support_format_rar5, archive_read_support_format_iso9660,
    archive_read_support_format_zip,
};

// Compression filters tried, in libarchive's order. Only those built into
// libarchive are used: the others would run an outside program from PATH.
int (*const kFilters[])(struct archive*) = {
    archive_read_support_filter_bzip2, archive_read_support_filter_compress,
    archive_read_support_filter_gzip,  archive_read_support_filter_lzip,
    archive_read_support_filter_lzma,  archive_read_support_filter_xz,
    archive_read_support_filter_uu,    archive_read_support_filter_rpm,
    archive_read_support_filter_lrzip, archive_read_support_filter_lzop,
    archive_read_support_filter_grzip, archive_read_support_filter_lz4,
    archive_read_support_filter_zstd,
};

// One member as the first pass found it.
struct Member {
  std::string raw;     // the name as in the archive, for messages and the second pass
  std::string normal;  // "KLO\DLL\BASELIB.DLL"; empty for the drive's root
  bool directory = false;
};

// One file written by the second pass, waiting to be renamed into place.
struct Placed {
  int directory;       // the open directory it is written in (owned by the run's table)
  std::string temp;    // the temporary's name there
  std::string target;  // the name it replaces there, as on disk
  std::string kelo;    // "C:\KLO\DLL\BASELIB.DLL", printed once it is in place
};

// A directory this run created: its name in the open directory above it.
struct MadeDirectory {
  int parent;
  std::string name;
};

// The whole state of one run.
struct Unpack {
  const char* package = nullptr;
  char drive = 'C';
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
  int package_fd = -1;
  std::vector<Member> members;                 // every entry, in archive order
  std::unordered_map<std::string, bool> seen;  // upper-case normal form -> is a directory
  std::vector<std::string> directories;        // normal forms to exist, parents first
  std::unordered_map<std::string, int> open;   // upper-case normal form of a directory -> descriptor
  std::vector<MadeDirectory> made;             // directories this run created, in order
  std::vector<Placed> placed;                  // temporaries written so far
  std::set<std::pair<dev_t, ino_t>> swept;     // directories cleared of leftover temporaries
};

// Writes text with every byte outside printable ASCII as \xNN, so a hostile
// name cannot put control sequences on the console.
void put_escaped(std::FILE* stream, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c <= 0x7E) {
      std::fputc(c, stream);
    } else {
      std::fprintf(stream, "\\x%02X", c);
    }
  }
}

// Prints "abridr: PACKAGE: [MEMBER: ]REASON" on the error stream.
void say(const Unpack* run, const char* member, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void say(const Unpack* run, const char* member, const char* format, ...) {
  std::fputs("abridr: ", run->err);
  put_escaped(run->err, run->package);
  std::fputs(": ", run->err);
  if (member != nullptr) {
    put_escaped(run->err, member);
    std::fputs(": ", run->err);
  }
  std::va_list args;
  va_start(args, format);
  std::vfprintf(run->err, format, args);
  va_end(args);
  std::fputc('\n', run->err);
  std::fflush(run->err);
}

std::string upper_case(const std::string& text) {
  std::string result = text;
  for (char& c : result) {
    c = ascii_upper(c);
  }
  return result;
}

std::string kelo_path_of(const Unpack* run, const std::string& normal) {
  return std::string(1, run->drive) + ":\\" + normal;
}

bool filter_built_in(int (*support)(struct archive*)) {
  struct archive* probe = archive_read_new();
  if (probe == nullptr) return false;
  bool built_in = support(probe) == ARCHIVE_OK;  // ARCHIVE_WARN: an outside program
  archive_read_free(probe);
  return built_in;
}

// Opens the package from its start for one pass. nullptr after a message.
struct archive* open_pass(const Unpack* run) {
  if (lseek(run->package_fd, 0, SEEK_SET) != 0) {
    say(run, nullptr, "cannot read: %s", std::strerror(errno));
    return nullptr;
  }
  struct archive* reader = archive_read_new();
  if (reader == nullptr) {
    say(run, nullptr, "cannot read: out of memory");
    return nullptr;
  }
  for (auto support : kFormats) support(reader);
  for (auto support : kFilters) {
    if (filter_built_in(support)) support(reader);
  }
  if (archive_read_open_fd(reader, run->package_fd, kBlockSize) != ARCHIVE_OK) {
    say(run, nullptr, "damaged or unknown package: %s", archive_error_string(reader));
    archive_read_free(reader);
    return nullptr;
  }
  return reader;
}

// The normal form of the directory that holds normal ("" for the root),
// and the last name.
void split_normal(const std::string& normal, std::string* directory, std::string* name) {
  const std::size_t cut = normal.rfind('\\');
  *directory = cut == std::string::npos ? "" : normal.substr(0, cut);
  *name = cut == std::string::npos ? normal : normal.substr(cut + 1);
}

// What a walk that did not succeed says about a member.
void say_refused(const Unpack* run, const Member& member, PathStatus status) {
  const char* who = member.raw.c_str();
  if (status == PathStatus::LinkRefused)
    say(run, who, "a directory on the drive is a symbolic link");
  else if (status == PathStatus::NotDirectory)
    say(run, who, "a file on the drive is in the way");
  else if (status == PathStatus::Failed)
    say(run, who, "cannot look at the drive: %s", std::strerror(errno));
  else
    say(run, who, "%s", path_status_text(status));
}

// The descriptor of directory normal (upper-case key), opened once by the
// confined walk and kept for the run. NoDirectory when it does not exist
// (yet).
PathStatus open_directory(Unpack* run, const std::string& normal, int* fd) {
  const std::string key = upper_case(normal);
  if (auto known = run->open.find(key); known != run->open.end()) {
    *fd = known->second;
    return PathStatus::Ok;
  }
  KeloPlace place;
  PathStatus status = find_kelo_place(kelo_path_of(run, normal).c_str(), &place);
  if (status != PathStatus::Ok) return status;
  if (place.kind == PlaceKind::Missing) status = PathStatus::NoDirectory;
  if (place.kind == PlaceKind::Link) status = PathStatus::LinkRefused;
  if (place.kind == PlaceKind::File || place.kind == PlaceKind::Special) status = PathStatus::NotDirectory;
  if (status == PathStatus::Ok) {
    *fd = openat(place.directory, place.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (*fd < 0) status = errno == ELOOP ? PathStatus::LinkRefused : PathStatus::Failed;
  }
  const int error = errno;
  release_kelo_place(&place);
  errno = error;
  if (status == PathStatus::Ok) run->open.emplace(key, *fd);
  return status;
}

// Where a member goes: its directory's descriptor (-1 while that directory
// is still to be made), its name there as on disk, and what stands there.
// False after a message.
bool find_member_place(Unpack* run, const Member& member, int* directory, std::string* name,
                       PlaceKind* kind) {
  std::string parent;
  std::string last;
  split_normal(member.normal, &parent, &last);
  *directory = -1;
  *name = last;
  *kind = PlaceKind::Missing;
  const PathStatus status = open_directory(run, parent, directory);
  if (status == PathStatus::NoDirectory) return true;  // So is everything below it.
  if (status != PathStatus::Ok) {
    say_refused(run, member, status);
    return false;
  }
  char matched[NAME_MAX + 1];
  const PathStatus found = find_name_in(*directory, last.c_str(), matched, kind);
  if (found != PathStatus::Ok) {
    say_refused(run, member, found);
    return false;
  }
  *name = matched;
  return true;
}

// Checks the disk at a member's place: a directory goes where there is
// nothing or a directory, a file where there is nothing or a file. A
// symbolic link is in the way of both, never followed nor replaced.
bool check_place(Unpack* run, const Member& member) {
  if (member.normal.empty()) return true;  // the drive's root
  int directory = -1;
  std::string name;
  PlaceKind found = PlaceKind::Missing;
  if (!find_member_place(run, member, &directory, &name, &found)) return false;
  const char* who = member.raw.c_str();
  if (found == PlaceKind::Link) {
    say(run, who, "a symbolic link on the drive is in the way");
    return false;
  }
  if (found == PlaceKind::Special) {
    say(run, who, "a special file on the drive is in the way");
    return false;
  }
  if (member.directory && found == PlaceKind::File) {
    say(run, who, "a file on the drive is in the way");
    return false;
  }
  if (!member.directory && found == PlaceKind::Directory) {
    say(run, who, "a directory on the drive is in the way");
    return false;
  }
  return true;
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
bool note_name(Unpack* run, const Member& member, const std::string& normal, bool directory) {
  std::string key = upper_case(normal);
  auto entry = run->seen.find(key);
  if (entry == run->seen.end()) {
    run->seen.emplace(key, directory);
    if (directory) run->directories.push_back(normal);
    return true;
  }
  if (entry->second && directory) return true;
  if (entry->second != directory) {
    say(run, member.raw.c_str(), "member and an earlier member make one name both a file and a directory");
  } else {
    say(run, member.raw.c_str(), "member names the same file as an earlier member");
  }
  return false;
}

// Checks one header of the first pass and records it as a member.
bool check_entry(Unpack* run, struct archive_entry* entry) {
  const char* raw = archive_entry_pathname(entry);
  const char* who = raw != nullptr ? raw : "(no name)";
  mode_t type = archive_entry_filetype(entry);
  if (archive_entry_hardlink(entry) != nullptr) {
    say(run, who, "member is a hard link");
    return false;
  }
  if (type != AE_IFREG && type != AE_IFDIR) {
    say(run, who, "%s", type_text(type));
    return false;
  }
  char normal[kPathSize];
  MemberName name = check_member_name(raw, normal, sizeof normal);
  if (name == MemberName::Ok && normal[0] == '\0' && type != AE_IFDIR) name = MemberName::Empty;
  if (name != MemberName::Ok) {
    say(run, who, "%s", member_name_text(name));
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
  if (!check_place(run, member)) return false;
  run->members.push_back(member);
  return true;
}

// Reads the rest of the current member's data, for a check or into fd.
// Returns 0, or -1 after a message.
int read_data(const Unpack* run, struct archive* reader, const Member& member, int fd) {
  static char block[kBlockSize];
  for (;;) {
    la_ssize_t count = archive_read_data(reader, block, sizeof block);
    if (count == 0) return 0;
    if (count < 0) {
      say(run, member.raw.c_str(), "damaged package: %s", archive_error_string(reader));
      return -1;
    }
    if (fd < 0) continue;
    const char* p = block;
    std::size_t left = static_cast<std::size_t>(count);
    while (left > 0) {
      ssize_t written = write(fd, p, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        say(run, member.raw.c_str(), "cannot write: %s",
            written < 0 ? std::strerror(errno) : "nothing written");
        return -1;
      }
      p += written;
      left -= static_cast<std::size_t>(written);
    }
  }
}

// The first pass: every header and all data, checked; nothing written.
bool check_package(Unpack* run) {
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
      say(run, nullptr, "damaged package: cut short (no end-of-archive mark)");
      good = false;
      break;
    }
    if (result == ARCHIVE_EOF) break;
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
      say(run, nullptr, "damaged or unknown package: %s", archive_error_string(reader));
      good = false;
      break;
    }
    std::string warning = result == ARCHIVE_WARN ? archive_error_string(reader) : "";
    if (!check_entry(run, entry)) {
      good = false;
      break;
    }
    if (result == ARCHIVE_WARN) {  // after the member's own checks, which say more
      say(run, run->members.back().raw.c_str(), "damaged package: %s", warning.c_str());
      good = false;
      break;
    }
    if (read_data(run, reader, run->members.back(), -1) != 0) {
      good = false;
      break;
    }
    data_end = archive_filter_bytes(reader, 0);
  }
  if (good && run->members.empty()) {
    say(run, nullptr, "package is empty");
    good = false;
  }
  archive_read_free(reader);
  return good;
}

// Removes every temporary from index first on and, newest first, every
// directory this run created.
void clean_up(Unpack* run, std::size_t first) {
  for (std::size_t i = first; i < run->placed.size(); ++i)
    unlinkat(run->placed[i].directory, run->placed[i].temp.c_str(), 0);
  for (auto dir = run->made.rbegin(); dir != run->made.rend(); ++dir)
    unlinkat(dir->parent, dir->name.c_str(), AT_REMOVEDIR);
}

// Makes the directories the package needs that are not there, each in the
// open directory above it, and opens each for the files to come.
bool make_directories(Unpack* run) {
  for (const std::string& normal : run->directories) {
    Member member;
    member.raw = normal;
    member.normal = normal;
    member.directory = true;
    int parent = -1;
    std::string name;
    PlaceKind found = PlaceKind::Missing;
    if (!find_member_place(run, member, &parent, &name, &found)) return false;
    if (found == PlaceKind::Directory) continue;
    if (parent < 0 || found != PlaceKind::Missing || mkdirat(parent, name.c_str(), kDirectoryMode) != 0) {
      say(run, normal.c_str(), "cannot create the directory: %s",
          found != PlaceKind::Missing ? "something is in the way"
                                      : std::strerror(parent < 0 ? ENOENT : errno));
      return false;
    }
    run->made.push_back({parent, name});
    int opened = -1;
    const PathStatus status = open_directory(run, normal, &opened);
    if (status != PathStatus::Ok) {
      say_refused(run, member, status);
      return false;
    }
  }
  return true;
}

// Before the run's first temporary in directory, removes the temporaries a
// run cut short left there. A directory is known by device and inode, not
// by name: on a case-blind volume several spellings reach it, and clearing
// it again would take this run's own temporaries.
void sweep_before_first_write(Unpack* run, int directory) {
  struct stat st;
  if (fstat(directory, &st) != 0 || !run->swept.emplace(st.st_dev, st.st_ino).second) return;
  remove_leftover_temporaries(directory);  // What cannot go stays: the unpacking does not depend on it.
}

// Writes one member's data to a new temporary beside its target, flushed.
bool write_temporary(Unpack* run, struct archive* reader, const Member& member) {
  int directory = -1;
  std::string name;
  PlaceKind found = PlaceKind::Missing;
  if (!find_member_place(run, member, &directory, &name, &found)) return false;
  if (directory < 0 || (found != PlaceKind::File && found != PlaceKind::Missing)) {
    say(run, member.raw.c_str(), "%s",
        directory < 0 ? "a directory on the way is missing" : "something on the drive is in the way");
    return false;
  }
  sweep_before_first_write(run, directory);
  char temp[NAME_MAX + 1];
  int fd = -1;
  if (const int error = create_temporary_in(directory, temp, sizeof temp, &fd)) {
    say(run, member.raw.c_str(), "cannot create a temporary file: %s", std::strerror(error));
    return false;
  }
  run->placed.push_back({directory, temp, name, upper_case(kelo_path_of(run, member.normal))});
  bool good = read_data(run, reader, member, fd) == 0;
  int error = good ? attribute_error(fchmod(fd, kFileMode)) : 0;
  if (good && error == 0 && fsync(fd) != 0) error = errno;
  if (error != 0) {
    say(run, member.raw.c_str(), "cannot write: %s", std::strerror(error));
    good = false;
  }
  if (close(fd) != 0 && good) {
    say(run, member.raw.c_str(), "cannot write: %s", std::strerror(errno));
    good = false;
  }
  return good;
}

// The second pass: directories, then every file to its temporary.
bool write_package(Unpack* run) {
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
      say(run, nullptr, "package changed while being read");
      good = false;
      break;
    }
    if (!run->members[index].directory && !write_temporary(run, reader, run->members[index])) {
      good = false;
      break;
    }
  }
  if (good && index != run->members.size()) {
    say(run, nullptr, "package changed while being read");
    good = false;
  }
  archive_read_free(reader);
  return good;
}

// Undoes the placements made so far, newest first, then removes what is
// left of the run. False after a message if a file could not be put back.
bool undo_all(Unpack* run, const std::vector<Placement>& placements) {
  bool good = true;
  for (std::size_t i = placements.size(); i-- > 0;) {
    const Placed& file = run->placed[i];
    int error = undo_placement(file.directory, file.temp.c_str(), file.target.c_str(), placements[i]);
    if (error != 0) {
      say(run, nullptr, "%s: cannot put the old file back: %s", file.kelo.c_str(), std::strerror(error));
      good = false;
    }
  }
  clean_up(run, placements.size());
  return good;
}

// Puts every temporary in place of its target, keeping the old files, and
// flushes the directories; only then are the old files dropped and each new
// one printed. A failure on the way (rare: the directories were checked and
// written in) puts every old file back, so the drive is as it was.
bool put_in_place(Unpack* run) {
  std::vector<Placement> placements;
  for (const Placed& file : run->placed) {
    Placement placement{};
    int error = place_temporary(file.directory, file.temp.c_str(), file.target.c_str(), &placement);
    if (error != 0) {
      say(run, nullptr, "%s: cannot put in place: %s", file.kelo.c_str(), std::strerror(error));
      undo_all(run, placements);
      return false;
    }
    placements.push_back(placement);
  }
  for (const Placed& file : run->placed) {
    int error = sync_directory(file.directory);
    if (error != 0) {
      say(run, nullptr, "%s: cannot flush its directory: %s", file.kelo.c_str(), std::strerror(error));
      undo_all(run, placements);
      return false;
    }
  }
  for (const MadeDirectory& dir : run->made) {
    int error = sync_directory(dir.parent);
    if (error != 0) {
      say(run, nullptr, "cannot flush a new directory: %s", std::strerror(error));
      undo_all(run, placements);
      return false;
    }
  }
  for (std::size_t i = 0; i < run->placed.size(); ++i)
    keep_placement(run->placed[i].directory, run->placed[i].temp.c_str(), placements[i]);
  // The listing comes after the work, which a slow, closed or failing output
  // can then neither hold up nor cut short.
  for (const Placed& file : run->placed) std::fprintf(run->out, "%s\n", file.kelo.c_str());
  std::fflush(run->out);
  return true;
}

// Opens the package, through the confined walk when it lies on a drive, and
// the drive's root. False after a message.
bool open_package(Unpack* run) {
  KeloPlace place;
  PathStatus status = find_kelo_place(run->package, &place);
  if (status == PathStatus::Ok && place.kind == PlaceKind::Link) status = PathStatus::LinkRefused;
  if (status != PathStatus::Ok) {
    say(run, nullptr, "%s", status == PathStatus::Failed ? std::strerror(errno) : path_status_text(status));
    release_kelo_place(&place);
    return false;
  }
  // On a drive, a link swapped in since the walk is refused.
  const bool on_drive = run->package[0] != '\0' && run->package[1] == ':';
  struct stat st;
  const int error = open_regular_at(place.directory, place.name, O_RDONLY | (on_drive ? O_NOFOLLOW : 0),
                                    &run->package_fd, &st);
  release_kelo_place(&place);
  if (error == EISDIR || error == EINVAL) {
    say(run, nullptr, "not a regular file");
    return false;
  }
  if (error != 0) {
    say(run, nullptr, "cannot open: %s", std::strerror(error));
    return false;
  }
  int root = -1;
  status = open_directory(run, "", &root);
  if (status != PathStatus::Ok) {
    std::fprintf(run->err, "abridr: drive %c: %s\n", run->drive, path_status_text(status));
    return false;
  }
  return true;
}

}  // namespace

UnpackStatus unpack_package(const char* package, char drive, std::FILE* out, std::FILE* err) {
  Unpack run;
  run.package = package;
  run.drive = drive;
  run.out = out;
  run.err = err;
  UnpackStatus status = UnpackStatus::Refused;
  if (open_package(&run) && check_package(&run)) {
    if (!write_package(&run)) {
      clean_up(&run, 0);
      status = UnpackStatus::Failed;
    } else {
      status = put_in_place(&run) ? UnpackStatus::Unpacked : UnpackStatus::Failed;
    }
  }
  if (run.package_fd >= 0) close(run.package_fd);
  for (const auto& directory : run.open) close(directory.second);
  return status;
}

bool parse_drive_argument(const char* text, char* drive) {
  char letter = text[0];
  letter = ascii_upper(letter);
  if (letter < 'A' || letter > 'Z' || text[1] != ':' || text[2] != '\0') return false;
  *drive = letter;
  return true;
}
