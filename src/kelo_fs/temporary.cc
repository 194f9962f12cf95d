// Temporaries' names, their exclusive creation, and the sweep of those a
// run cut short left behind.
#include "kelo_fs/temporary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "kelo_fs/file_io.h"
#include "kelo_fs/name_match.h"
#include "text/ascii.h"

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

// The next number of the run's generator, seeded at its first: the clock
// and the process id stand in where the kernel's generator cannot be had.
std::uint64_t next_random(NameSeed* names) {
  if (!names->seeded) {
    names->seeded = true;
    if (getrandom(&names->state, sizeof names->state, GRND_NONBLOCK) !=
        static_cast<ssize_t>(sizeof names->state)) {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      names->state = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 32) ^
                     static_cast<std::uint64_t>(now.tv_sec);
    }
  }
  names->state += 0x9E3779B97F4A7C15U;  // splitmix64
  std::uint64_t mix = names->state;
  mix = (mix ^ (mix >> 30U)) * 0xBF58476D1CE4E5B9U;
  mix = (mix ^ (mix >> 27U)) * 0x94D049BB133111EBU;
  return mix ^ (mix >> 31U);
}

// Random letters and digits for a temporary name.
void fill_random_part(NameSeed* names, char* out) {
  std::uint64_t bits = next_random(names);
  constexpr std::uint64_t kLetters = sizeof kRandomAlphabet - 1;
  for (std::size_t i = 0; i < kRandomLength; ++i, bits /= kLetters) out[i] = kRandomAlphabet[bits % kLetters];
}

}  // namespace

bool is_temporary_name(const char* name) {
  if (std::strlen(name) != kTemporaryNameLength || !starts_ignoring_case(name, kTemporaryPrefix))
    return false;
  const char* random_part = name + sizeof kTemporaryPrefix - 1;
  for (std::size_t i = 0; i < kRandomLength; ++i)
    if (std::strchr(kRandomAlphabet, ascii_upper(random_part[i])) == nullptr) return false;
  return starts_ignoring_case(random_part + kRandomLength, kTemporaryExtension);
}

namespace {

int create_temporary(int directory, NameSeed* names, char* temp_name, std::size_t temp_size, int* fd) {
  if (kTemporaryNameLength >= temp_size) return ENAMETOOLONG;
  std::memcpy(temp_name, kTemporaryPrefix, sizeof kTemporaryPrefix - 1);
  std::memcpy(temp_name + sizeof kTemporaryPrefix - 1 + kRandomLength, kTemporaryExtension,
              sizeof kTemporaryExtension);
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    fill_random_part(names, temp_name + sizeof kTemporaryPrefix - 1);
    *fd = openat(directory, temp_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (*fd >= 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// A sweep is no step a write depends on: never the reason a write failed.
void tell_sweep(int directory, int removed, int error, const StepListener* listener) {
  tell(
      listener,
      {.kind = FileStepKind::Sweep, .directory = directory, .name = ".", .error = error, .removed = removed});
}

}  // namespace

int create_temporary_in(int directory, NameSeed* names, char* temp_name, std::size_t temp_size, int* fd,
                        const StepListener* listener) {
  const int error = create_temporary(directory, names, temp_name, temp_size, fd);
  tell(listener, {.kind = FileStepKind::Temporary,
                  .directory = directory,
                  .name = error == 0 ? temp_name : ".",
                  .error = error});
  return error;
}

namespace {

struct LeftoverSweep {
  int removed;
  int error;  // the first name that could not go
};

// unlinkat never follows a name, but a link or a special file with a
// temporary's name is not ours to remove.
void sweep_listed_name(LeftoverSweep* sweep, int directory, const char* name) {
  struct stat info;
  if (!is_temporary_name(name) || fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(info.st_mode))
    return;
  if (unlinkat(directory, name, 0) == 0)
    ++sweep->removed;
  else if (sweep->error == 0)
    sweep->error = errno;
}

int end_sweep(const LeftoverSweep& sweep, int directory, const StepListener* listener) {
  // The removals on disk before the run writes anew: their clusters, free
  // with the next flush, would otherwise be named by entries still there.
  const int unflushed = sweep.removed > 0 ? sync_directory(directory, listener).error : 0;
  tell_sweep(directory, sweep.removed, sweep.error, listener);
  return unflushed;
}

struct SweepListing {
  int directory;
  LeftoverSweep sweep;
};

}  // namespace

int remove_leftover_temporaries(int directory, const StepListener* listener) {
  SweepListing listing{directory, {0, 0}};
  const int listed = list_directory(
                         directory,
                         [](void* context, const char* name) {
                           auto* state = static_cast<SweepListing*>(context);
                           sweep_listed_name(&state->sweep, state->directory, name);
                           return true;
                         },
                         &listing)
                         .error;
  const int error = end_sweep(listing.sweep, directory, listener);
  return listed != 0 ? listed : error;
}

namespace {

struct IndexSweep {
  int directory;
  LeftoverSweep sweep;
};

}  // namespace

int sweep_indexed_temporaries(int directory, DirectoryIndex* index, const StepListener* listener) {
  IndexSweep state{directory, {0, 0}};
  unindex_names_if(
      index,
      [](void* context, const char* name) {
        auto* sweeping = static_cast<IndexSweep*>(context);
        const int removed = sweeping->sweep.removed;
        sweep_listed_name(&sweeping->sweep, sweeping->directory, name);
        return sweeping->sweep.removed > removed;
      },
      &state);
  return end_sweep(state.sweep, directory, listener);
}
