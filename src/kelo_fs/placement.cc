// Placements: the one step that swaps a whole new file in, and its undoing
// (a group of them all or none is placement_group.cc's).
//
// The order of the flushes is what keeps a file whole old or whole new on
// a FAT volume that loses power. Linux's FAT drivers keep a file's start
// cluster and size in its directory entry, and write them there only when
// the file itself is written back: a rename gives the new name an entry of
// size 0 (or leaves the old file's data in a replaced entry, or, for a
// swap, leaves both entries as they were) until then, and flushing the
// directory writes that entry as it stands. A flush of any file or
// directory also writes the table of clusters, where a removed file's
// clusters are free. So:
// - a file that takes a new name is flushed there right after its rename,
//   before the next rename in its directory, so its entry is whole on disk
//   before the temporary's goes, and no other new entry of size 0 shares a
//   sector the flush writes. Until the directory is flushed, both entries
//   name the same clusters on disk if they lie in different sectors, and a
//   disk check keeps the first entry of such a pair and empties the
//   second: so the new name must come first. A new entry takes the first
//   free one (a Kelo name in upper case needs one entry, as the caller
//   gives it on the kernel's FAT; and the rename adds the new one before
//   it frees the temporary's). One placeholder made before the
//   first temporary in a directory and dropped before the first rename
//   leaves a free entry ahead of every temporary; each file renamed to a
//   new name takes the first free entry, which lies ahead of its own
//   temporary, and frees its temporary's, which lies ahead of every later
//   one: so, put in place in the order their temporaries were made, every
//   new name comes before its temporary's (a swap adds and frees none, a
//   kept copy takes one and its rename frees one);
// - a file that replaces another one: the old file is held open while its
//   entry is removed and the directory flushed (until its last descriptor
//   closes, its clusters stay taken, so the target's entry on disk still
//   names them), and only then the new file is flushed into the target's
//   entry; the old clusters are free on disk with the next flush;
// - a removed file's directory is flushed at once, so its entry is gone on
//   disk before its clusters are free there: an undo too, which is only
//   done once that flush is (a refused one fails the undo, the old file in
//   place all the same).
// Where names cannot be swapped, the old file's whole copy is written under
// a name of its own and flushed there (no rename: one entry names it), and
// a kept copy put back is a file that replaces another one. A flush of a
// directory carries every rename made in it before, so several files put
// in place in one directory (placement_group.cc) share one flush after the last of
// them: each file's own order above holds all the same.
#include "kelo_fs/placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kelo_fs/file_attributes.h"
#include "kelo_fs/file_io.h"
#include "kelo_fs/temporary.h"

namespace {

void tell_placement(const char* label, int directory, const char* temp_name, const char* target, int error,
                    const char* note, const StepListener* listener) {
  tell(listener, {.kind = FileStepKind::Place,
                  .directory = directory,
                  .name = target,
                  .error = error,
                  .label = label,
                  .temp_name = temp_name,
                  .note = note});
}

// Opens what stands at name to flush it or to hold it; -1 when it cannot.
// Never through a link, and a FIFO cannot hang the open.
int open_to_hold(int directory, const char* name) {
  return openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

void release_held(Placement* placement) {
  if (placement->held_old >= 0) close(placement->held_old);
  placement->held_old = -1;
}

// Where names cannot be swapped, the old file is copied whole beside its
// target under a temporary's name of its own, with its attributes, and
// flushed, before the new file is renamed over it: the target is whole old
// or whole new throughout, and the copy can go back. A crash leaves only a
// temporary, which the next run's sweep removes.
int keep_old_copy(int directory, const char* target, NameSeed* names, char* kept, std::size_t kept_size,
                  const StepListener* listener) {
  int old_file = -1;
  struct stat info;
  if (const int refused =
          open_regular_at(directory, target, O_RDONLY | O_NOFOLLOW, &old_file, &info, listener).error)
    return refused;
  int copy = -1;
  int error = create_temporary_in(directory, names, kept, kept_size, &copy, listener);
  if (error == 0) {
    error = copy_file_contents(old_file, copy, info.st_size).error;
    if (error == 0) error = copy_file_attributes(old_file, info, copy).error;
    if (error == 0 && fsync(copy) != 0) error = errno;
    if (close(copy) != 0 && error == 0) error = errno;
    if (error != 0) remove_leftover(directory, kept, listener);
  }
  close(old_file);
  return error;
}

int swap_in(int directory, const char* temp_name, const char* target, Placement* placement, NameSeed* names,
            const StepListener* listener) {
  struct stat info;
  if (fstatat(directory, target, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) return EISDIR;
  *placement = {true, "", -1};
  if (renameat2(directory, temp_name, directory, target, RENAME_EXCHANGE) == 0) return 0;
  if (errno == ENOENT) {
    placement->replaced = false;  // Nothing stood there: a plain rename, undone by removing the new file.
  } else if (errno == EINVAL || errno == ENOSYS) {
    // A file system that cannot swap names, which says so before it looks
    // whether anything stands at the target.
    const int error =
        keep_old_copy(directory, target, names, placement->kept_copy, sizeof placement->kept_copy, listener);
    if (error == ENOENT)
      placement->replaced = false;
    else if (error != 0)
      return error;
  } else {
    return errno;
  }
  // The rename drops the old file at once: held, its clusters stay taken
  // until keep_placement has the new file's entry on disk.
  if (placement->replaced) placement->held_old = open_to_hold(directory, target);
  if (renameat(directory, temp_name, directory, target) == 0) return 0;
  const int error = errno;
  release_held(placement);
  if (placement->kept_copy[0] != '\0') remove_leftover(directory, placement->kept_copy, listener);
  return error;
}

// Where the file system has no RENAME_NOREPLACE (EINVAL, as some FUSE file
// systems answer), a hard link is as sure: it fails on any name there. FAT
// has no hard links either (EPERM); there the name is checked first and a
// name that appears between check and rename would be replaced, which the
// drive lock rules out for our own runs.
int rename_no_replace(int directory, const char* temp_name, const char* target,
                      const StepListener* listener) {
  if (renameat2(directory, temp_name, directory, target, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (linkat(directory, temp_name, directory, target, 0) == 0) {
    remove_leftover(directory, temp_name, listener);  // the file stands at target all the same
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  struct stat info;
  if (fstatat(directory, target, &info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return renameat(directory, temp_name, directory, target) == 0 ? 0 : errno;
}

// The kept copy goes back by a plain rename over the new file; its FAT
// attributes go with it, but the msdos driver sets the hidden bit anew by
// the name, so they are given back through a descriptor held across. On
// FAT the target's entry on disk names the new file's clusters until the
// copy is written back: the new file is held open (its clusters taken)
// while the copy's old entry goes and the copy is flushed into the target's.
FileOutcome put_copy_back(int directory, const char* kept, const char* target, const StepListener* listener) {
  const int copy = openat(directory, kept, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (copy < 0) return failed_at(errno, "openat");
  const int new_file = open_to_hold(directory, target);
  FatAttributes attributes{false, 0};
  FileOutcome outcome{};
  if (const int error = read_fat_attributes(copy, &attributes).error)
    outcome = failed_at(error, "ioctl");
  else if (renameat(directory, kept, directory, target) != 0)
    outcome = failed_at(errno, "renameat");
  if (outcome.error == 0) {
    // The old file is back whatever these give, but the undo fails where
    // they do: a crash then may leave the drive as it stood before it.
    if (const int error = settle_fat_attributes(copy, attributes).error) {
      tell(listener,
           {.kind = FileStepKind::Attributes, .directory = directory, .name = target, .error = error});
      outcome = failed_at(error, "ioctl");
    } else if (const int unsynced = sync_directory(directory, listener).error) {
      outcome = failed_at(unsynced, "fsync");
    } else if (const int unflushed = flush_placed_file(directory, target, copy, listener)) {
      outcome = failed_at(unflushed, "fsync");
    } else {
      outcome.on_disk = true;
    }
    outcome.in_place = outcome.error != 0;
  }
  if (new_file >= 0) close(new_file);
  close(copy);
  return outcome;
}

// An undo that removed a name, done once its directory is flushed: else the
// target is as it was in place, but perhaps not on disk.
FileOutcome flush_undo(int directory, const StepListener* listener) {
  if (const int unsynced = sync_directory(directory, listener).error) {
    FileOutcome outcome = failed_at(unsynced, "fsync");
    outcome.in_place = outcome.error != 0;
    return outcome;
  }
  return {.on_disk = true};
}

FileOutcome swap_back(int directory, const char* temp_name, const char* target, const Placement& placement,
                      const StepListener* listener) {
  if (!placement.replaced) {
    if (unlinkat(directory, target, 0) != 0) return failed_at(errno, "unlinkat");
    return flush_undo(directory, listener);
  }
  if (placement.kept_copy[0] != '\0') return put_copy_back(directory, placement.kept_copy, target, listener);
  if (renameat2(directory, temp_name, directory, target, RENAME_EXCHANGE) != 0)
    return failed_at(errno, "renameat2");
  remove_leftover(directory, temp_name, listener);  // the new file, now under the temporary's name
  return flush_undo(directory, listener);
}

}  // namespace

namespace {

constexpr long kFatMagic = 0x4d44;       // MSDOS_SUPER_MAGIC: the vfat and msdos drivers
constexpr long kFuseMagic = 0x65735546;  // FUSE_SUPER_MAGIC

}  // namespace

bool entries_hold_file_sizes(int directory) {
  struct statfs info;
  if (fstatfs(directory, &info) != 0) return true;  // Not known: the order that holds everywhere.
  return info.f_type == kFatMagic || info.f_type == kFuseMagic;
}

bool modes_set_by_mount(int directory) {
  struct statfs info;
  return fstatfs(directory, &info) == 0 && info.f_type == kFatMagic;
}

void make_placeholder(int directory, NameSeed* names, char* placeholder, std::size_t size,
                      const StepListener* listener) {
  int fd = -1;
  if (create_temporary_in(directory, names, placeholder, size, &fd, listener) == 0)
    close(fd);
  else if (size > 0)
    placeholder[0] = '\0';
}

void drop_placeholder(int directory, const char* placeholder, const StepListener* listener) {
  if (placeholder[0] != '\0') remove_leftover(directory, placeholder, listener);
}

int place_temporary(int directory, const char* temp_name, const char* target, Placement* placement,
                    NameSeed* names, const StepListener* listener) {
  const int error = swap_in(directory, temp_name, target, placement, names, listener);
  tell_placement("place", directory, temp_name, target, error,
                 !placement->replaced ? " (nothing stood there)"
                 : placement->kept_copy[0] != '\0'
                     ? " (the old file kept as a copy: the file system cannot swap two names)"
                     : " (the old file kept under the temporary's name)",
                 listener);
  return error;
}

int place_new_temporary(int directory, const char* temp_name, const char* target, Placement* placement,
                        const StepListener* listener) {
  *placement = {false, "", -1};
  const int error = rename_no_replace(directory, temp_name, target, listener);
  tell_placement("place new", directory, temp_name, target, error, " (nothing stood there)", listener);
  return error;
}

int flush_placed_file(int directory, const char* target, int new_fd, const StepListener* listener) {
  const int fd = new_fd >= 0 ? new_fd : open_to_hold(directory, target);
  // As for a directory: a file system that cannot flush counts as flushed.
  int error = fd < 0 ? errno : fsync(fd) == 0 ? 0 : errno;
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) error = 0;
  if (fd >= 0 && new_fd < 0 && close(fd) != 0 && error == 0) error = errno;
  tell(listener, {.kind = FileStepKind::Flush, .directory = directory, .name = target, .error = error});
  return error;
}

const char* old_file_name(const char* temp_name, const Placement& placement) {
  return placement.kept_copy[0] != '\0' ? placement.kept_copy : temp_name;
}

FileOutcome keep_placement(int directory, const char* temp_name, const char* target, int new_fd,
                           Placement* placement, const StepListener* listener) {
  if (!placement->replaced) return {.on_disk = true};
  // The old file, swapped to the temporary's name, or its kept copy, is held
  // like one a plain rename dropped (see the top of this file).
  const char* old_file = old_file_name(temp_name, *placement);
  const int held_name = open_to_hold(directory, old_file);
  if (unlinkat(directory, old_file, 0) == 0)
    tell(listener, {.kind = FileStepKind::Keep, .directory = directory, .name = old_file});
  else
    tell(listener,
         {.kind = FileStepKind::Leftover, .directory = directory, .name = old_file, .error = errno});
  // First the old entry's removal, with the old clusters still taken; then
  // the new file's cluster and size into the target's entry.
  FileOutcome outcome{.on_disk = true};
  if (const int unsynced = sync_directory(directory, listener).error)
    outcome = failed_at(unsynced, "fsync");
  else if (const int unflushed = flush_placed_file(directory, target, new_fd, listener))
    outcome = failed_at(unflushed, "fsync");
  if (held_name >= 0) close(held_name);
  release_held(placement);
  return outcome;
}

FileOutcome undo_placement(int directory, const char* temp_name, const char* target, Placement* placement,
                           const StepListener* listener) {
  const FileOutcome outcome = swap_back(directory, temp_name, target, *placement, listener);
  release_held(placement);
  tell_placement("undo", directory, temp_name, target, outcome.error, "", listener);
  return outcome;
}

FileOutcome remove_file_durably(int directory, const char* name, const StepListener* listener) {
  if (unlinkat(directory, name, 0) != 0) return failed_at(errno, "unlinkat");
  FileOutcome flushed = sync_directory(directory, listener);
  flushed.in_place = flushed.error != 0;  // gone from the directory all the same
  return flushed;
}
