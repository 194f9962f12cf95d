// Whole-or-nothing copies: the new file is written under a fresh name beside
// its target, made durable, and renamed over the target in one step.
#include "host/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The temporaries' names: valid 8.3 names in upper case that no Kelo file
// plausibly has. The short alias of a long name ("TECLIN~1.TXT") keeps the
// long name's extension, so none ends in ".~TC".
constexpr char kTemporaryPrefix[] = "TC~";
constexpr std::size_t kRandomLength = 5;
constexpr char kTemporaryExtension[] = ".~TC";
constexpr char kRandomAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kTemporaryNameLength =
    sizeof kTemporaryPrefix - 1 + kRandomLength + sizeof kTemporaryExtension - 1;
constexpr int kCreateAttempts = 100;

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when text begins with fixed (upper case), in any case.
bool starts_case_blind(const char* text, const char* fixed) {
  for (; *fixed != '\0'; ++text, ++fixed)
    if (ascii_upper(*text) != *fixed) return false;
  return true;
}

// Random letters and digits for a temporary name. The kernel's generator
// first; the clock and the process id only if it cannot be had.
void fill_random_part(char* out) {
  unsigned char bytes[kRandomLength];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static std::uint64_t counter = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t mix =
        static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 32) ^ ++counter;
    for (unsigned char& byte : bytes) {
      mix = mix * 6364136223846793005u + 1442695040888963407u;
      byte = static_cast<unsigned char>(mix >> 56);
    }
  }
  for (std::size_t i = 0; i < kRandomLength; ++i)
    out[i] = kRandomAlphabet[bytes[i] % (sizeof kRandomAlphabet - 1)];
}

// Writes all of data, going on after short writes and interruptions.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace

bool is_temporary_name(const char* name) {
  if (std::strlen(name) != kTemporaryNameLength || !starts_case_blind(name, kTemporaryPrefix)) return false;
  const char* random_part = name + sizeof kTemporaryPrefix - 1;
  for (std::size_t i = 0; i < kRandomLength; ++i)
    if (std::strchr(kRandomAlphabet, ascii_upper(random_part[i])) == nullptr) return false;
  return starts_case_blind(random_part + kRandomLength, kTemporaryExtension);
}

int create_temporary_in(int directory, char* temp_name, std::size_t temp_size) {
  if (kTemporaryNameLength >= temp_size) return -ENAMETOOLONG;
  std::memcpy(temp_name, kTemporaryPrefix, sizeof kTemporaryPrefix - 1);
  std::memcpy(temp_name + sizeof kTemporaryPrefix - 1 + kRandomLength, kTemporaryExtension,
              sizeof kTemporaryExtension);
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    fill_random_part(temp_name + sizeof kTemporaryPrefix - 1);
    const int fd = openat(directory, temp_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -errno;
  }
  return -EEXIST;
}

int remove_leftover_temporaries(int directory) {
  const int reader = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = reader >= 0 ? fdopendir(reader) : nullptr;
  if (listing == nullptr) {
    const int error = errno;
    if (reader >= 0) close(reader);
    return error;
  }
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing);
    if (entry == nullptr) {
      if (errno != 0 && error == 0) error = errno;
      break;
    }
    if (!is_temporary_name(entry->d_name)) continue;
    // unlinkat never follows a name, but a link or a special file with
    // such a name is not ours to remove.
    struct stat info;
    if (fstatat(directory, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
      continue;
    if (unlinkat(directory, entry->d_name, 0) != 0 && error == 0) error = errno;
  }
  closedir(listing);
  return error;
}

int attribute_error(int result) {
  if (result == 0 || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM) return 0;
  return errno;
}

int copy_file_contents(int from, int to) {
  off_t offset = 0;
  for (;;) {
    const ssize_t copied = copy_file_range(from, &offset, to, nullptr, std::size_t{1} << 30, 0);
    if (copied > 0) continue;
    if (copied == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    return errno;
  }
  // The plain loop takes over where the kernel refuses its copy path, and
  // confirms the end: some files report no size to copy_file_range.
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = pread(from, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    offset += got;
    if (const int error = write_all(to, buffer, static_cast<std::size_t>(got))) return error;
  }
}

int sync_directory(int directory) {
  // EINVAL, ENOSYS, EOPNOTSUPP: a file system that cannot flush a directory.
  return fsync(directory) == 0 || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ? 0 : errno;
}

int place_temporary(int directory, const char* temp_name, const char* target, Placement* placement) {
  struct stat info;
  if (fstatat(directory, target, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) return EISDIR;
  *placement = {true, true};
  if (renameat2(directory, temp_name, directory, target, RENAME_EXCHANGE) == 0) return 0;
  if (errno == ENOENT)
    placement->replaced = false;  // Nothing stood there: a plain rename, undone by removing the new file.
  else if (errno == EINVAL || errno == ENOSYS)
    placement->undoable = false;  // A file system that cannot swap names.
  else
    return errno;
  return renameat(directory, temp_name, directory, target) == 0 ? 0 : errno;
}

void keep_placement(int directory, const char* temp_name, const Placement& placement) {
  if (placement.replaced && placement.undoable) unlinkat(directory, temp_name, 0);
}

int undo_placement(int directory, const char* temp_name, const char* target, const Placement& placement) {
  if (!placement.replaced) return unlinkat(directory, target, 0) == 0 ? 0 : errno;
  if (!placement.undoable) return EXDEV;
  if (renameat2(directory, temp_name, directory, target, RENAME_EXCHANGE) != 0) return errno;
  unlinkat(directory, temp_name, 0);
  return 0;
}

int replace_file_with_copy(int source_directory, const char* source_name, int target_directory,
                           const char* target) {
  // O_NONBLOCK: a FIFO must not hang us. O_NOFOLLOW: a link swapped in
  // since the walk is refused, never read through.
  const int source = openat(source_directory, source_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (source < 0) return errno;
  struct stat info;
  const int refused = fstat(source, &info) != 0 ? errno
                      : S_ISREG(info.st_mode)   ? 0
                      : S_ISDIR(info.st_mode)   ? EISDIR
                                                : EINVAL;
  if (refused != 0) {
    close(source);
    return refused;
  }
  char temp_name[NAME_MAX + 1];
  const int temp = create_temporary_in(target_directory, temp_name, sizeof temp_name);
  if (temp < 0) {
    close(source);
    return -temp;
  }
  int error = copy_file_contents(source, temp);
  const timespec times[2] = {info.st_atim, info.st_mtim};
  // The owner first: a change of owner may clear mode bits. Only root may
  // give a file away; others keep the group where they are in it, as cp -p.
  if (error == 0) error = attribute_error(fchown(temp, info.st_uid, info.st_gid));
  if (error == 0) error = attribute_error(fchmod(temp, info.st_mode & 0777));
  if (error == 0) error = attribute_error(futimens(temp, times));
  if (error == 0 && fsync(temp) != 0) error = errno;
  if (close(temp) != 0 && error == 0) error = errno;
  close(source);
  Placement placement{};
  if (error == 0) error = place_temporary(target_directory, temp_name, target, &placement);
  if (error != 0) {
    unlinkat(target_directory, temp_name, 0);
    return error;
  }
  // A change that cannot be made durable is undone, so a failure leaves the
  // target as it was. If even that fails, the whole new file stands there,
  // but the caller still learns that it may not survive a crash.
  error = sync_directory(target_directory);
  if (error != 0 && undo_placement(target_directory, temp_name, target, placement) == 0) return error;
  keep_placement(target_directory, temp_name, placement);
  return error;
}
