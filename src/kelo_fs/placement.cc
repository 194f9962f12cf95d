// Placements: the one step that swaps a whole new file in, its undoing, and
// a group of them made all or none.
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
// - a file that takes a new name is flushed before its directory, so its
//   entry is whole on disk before the temporary's goes. Until the
//   directory is flushed, both entries name the same clusters on disk if
//   they lie in different sectors, and a disk check keeps the first entry
//   of such a pair and empties the second: so the new name must come first.
//   A new entry takes the first free one (a Kelo name needs one entry),
//   and a placeholder made just before the temporary and dropped just
//   before the rename leaves one ahead of the temporary's;
// - a file that replaces another one: the old file is held open while its
//   entry is removed and the directory flushed (until its last descriptor
//   closes, its clusters stay taken, so the target's entry on disk still
//   names them), and only then the new file is flushed into the target's
//   entry; the old clusters are free on disk with the next flush;
// - a removed file's directory is flushed at once, so its entry is gone on
//   disk before its clusters are free there;
// - a flush of a directory carries every change made in it before, so
//   several files put in place in one directory (place_all) share one
//   flush after the last of them, and so do the old files they replaced:
//   each file's own order above holds all the same.
#include "kelo_fs/placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kelo_fs/file_io.h"
#include "kelo_fs/temporary.h"
#include "kelo_fs/trace.h"

namespace {

void trace_placement(const char* step, int directory, const char* temp_name, const char* target, int error,
                     const char* note) {
  if (!tracing()) return;
  TraceShown where;
  TraceShown temp;
  trace_step(error != 0, "%s %s (temporary %s): %s%s", step, trace_shown_at(directory, target, &where),
             trace_shown(temp_name, &temp), error == 0 ? "ok" : std::strerror(error), error == 0 ? note : "");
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

int swap_in(int directory, const char* temp_name, const char* target, Placement* placement) {
  struct stat info;
  if (fstatat(directory, target, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) return EISDIR;
  *placement = {true, true, -1};
  if (renameat2(directory, temp_name, directory, target, RENAME_EXCHANGE) == 0) return 0;
  if (errno == ENOENT)
    placement->replaced = false;  // Nothing stood there: a plain rename, undone by removing the new file.
  else if (errno == EINVAL || errno == ENOSYS)
    placement->undoable = false;  // A file system that cannot swap names.
  else
    return errno;
  // The rename drops the old file at once: held, its clusters stay taken
  // until keep_placement has the new file's entry on disk.
  if (placement->replaced) placement->held_old = open_to_hold(directory, target);
  if (renameat(directory, temp_name, directory, target) == 0) return 0;
  const int error = errno;
  release_held(placement);
  return error;
}

// Where the file system has no RENAME_NOREPLACE (EINVAL, as some FUSE file
// systems answer), a hard link is as sure: it fails on any name there. FAT
// has no hard links either (EPERM); there the name is checked first and a
// name that appears between check and rename would be replaced, which the
// drive lock rules out for our own runs.
int rename_no_replace(int directory, const char* temp_name, const char* target) {
  if (renameat2(directory, temp_name, directory, target, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (linkat(directory, temp_name, directory, target, 0) == 0) {
    unlinkat(directory, temp_name, 0);
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  struct stat info;
  if (fstatat(directory, target, &info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return renameat(directory, temp_name, directory, target) == 0 ? 0 : errno;
}

int swap_back(int directory, const char* temp_name, const char* target, Placement* placement) {
  if (!placement->replaced) return unlinkat(directory, target, 0) == 0 ? 0 : errno;
  if (!placement->undoable) return EXDEV;
  if (renameat2(directory, temp_name, directory, target, RENAME_EXCHANGE) != 0) return errno;
  unlinkat(directory, temp_name, 0);
  return 0;
}

}  // namespace

void make_placeholder(int directory, char* placeholder, std::size_t size) {
  int fd = -1;
  if (create_temporary_in(directory, placeholder, size, &fd) == 0)
    close(fd);
  else if (size > 0)
    placeholder[0] = '\0';
}

void drop_placeholder(int directory, const char* placeholder) {
  if (placeholder[0] != '\0') unlinkat(directory, placeholder, 0);
}

int place_temporary(int directory, const char* temp_name, const char* target, Placement* placement) {
  const int error = swap_in(directory, temp_name, target, placement);
  trace_placement("place", directory, temp_name, target, error,
                  !placement->replaced   ? " (nothing stood there)"
                  : !placement->undoable ? " (the old file is gone: the file system cannot swap two names)"
                                         : " (the old file kept under the temporary's name)");
  return error;
}

int place_new_temporary(int directory, const char* temp_name, const char* target, Placement* placement) {
  *placement = {false, true, -1};
  const int error = rename_no_replace(directory, temp_name, target);
  trace_placement("place new", directory, temp_name, target, error, " (nothing stood there)");
  return error;
}

int flush_placed_file(int directory, const char* target, int new_fd) {
  const int fd = new_fd >= 0 ? new_fd : open_to_hold(directory, target);
  // As for a directory: a file system that cannot flush counts as flushed.
  int error = fd < 0 ? errno : fsync(fd) == 0 ? 0 : errno;
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) error = 0;
  if (fd >= 0 && new_fd < 0) close(fd);
  if (tracing()) {
    TraceShown where;
    trace_step(error != 0, "flush %s: %s", trace_shown_at(directory, target, &where),
               error == 0 ? "ok" : std::strerror(error));
  }
  return error;
}

namespace {

// The first half of keeping a placement: the replaced file's entry goes,
// the file itself held (see the top of this file).
void drop_replaced_file(int directory, const char* temp_name, Placement* placement) {
  if (!placement->replaced || !placement->undoable) return;
  // The old file, swapped to the temporary's name, is held like one a
  // plain rename dropped.
  placement->held_old = open_to_hold(directory, temp_name);
  const int error = unlinkat(directory, temp_name, 0) == 0 ? 0 : errno;
  if (tracing()) {
    TraceShown where;
    trace_step(false, "keep: the old file %s removed: %s", trace_shown_at(directory, temp_name, &where),
               error == 0 ? "ok" : std::strerror(error));
  }
}

// The second half, once the directory is flushed: the new file's cluster
// and size into the target's entry, and the old file let go.
void flush_into_entry(int directory, const char* target, int new_fd, Placement* placement) {
  if (!placement->replaced) return;
  flush_placed_file(directory, target, new_fd);
  release_held(placement);
}

}  // namespace

void keep_placement(int directory, const char* temp_name, const char* target, int new_fd,
                    Placement* placement) {
  if (!placement->replaced) return;
  drop_replaced_file(directory, temp_name, placement);
  // First the old entry's removal, with the old clusters still taken; then
  // the new file's cluster and size into the target's entry.
  sync_directory(directory);
  flush_into_entry(directory, target, new_fd, placement);
}

int undo_placement(int directory, const char* temp_name, const char* target, Placement* placement) {
  const int error = swap_back(directory, temp_name, target, placement);
  release_held(placement);
  trace_placement("undo", directory, temp_name, target, error, "");
  return error;
}

int remove_file_durably(int directory, const char* name) {
  if (unlinkat(directory, name, 0) != 0) return errno;
  sync_directory(directory);
  return 0;
}

namespace {

// Undoes the first placed files, newest first, and removes the temporaries
// of the files from placed on, which never moved. Gives back the failure.
int undo_group(PendingFile* files, std::size_t count, std::size_t placed, GroupFailure* failure,
               GroupStep step, std::size_t index, int error) {
  for (std::size_t i = 0; i < count; ++i) files[i].undo_error = 0;
  for (std::size_t i = placed; i-- > 0;)
    files[i].undo_error =
        undo_placement(files[i].directory, files[i].temp_name, files[i].target, &files[i].placement);
  for (std::size_t i = placed; i < count; ++i) unlinkat(files[i].directory, files[i].temp_name, 0);
  *failure = {step, index, error};
  return error;
}

// One flush of a directory carries every change made in it before: files
// put in place in one directory (one descriptor) share its flush, as do
// the files replaced there. Only files[0..index) count, those for which
// only_replaced holds when it is set.
bool flushed_before(const PendingFile* files, std::size_t index, bool only_replaced = false) {
  for (std::size_t i = 0; i < index; ++i)
    if (files[i].directory == files[index].directory && (!only_replaced || files[i].placement.replaced))
      return true;
  return false;
}


}  // namespace

int place_all(PendingFile* files, std::size_t count, const int* new_directory_parents,
              std::size_t parent_count, GroupFailure* failure) {
  for (std::size_t i = 0; i < count; ++i) {
    const int error =
        place_temporary(files[i].directory, files[i].temp_name, files[i].target, &files[i].placement);
    if (error != 0) return undo_group(files, count, i, failure, GroupStep::PutInPlace, i, error);
  }
  // Every rename and every new directory is made durable before any old
  // file goes, so until then a failure can still put each old file back. A
  // file under a new name first, so its entry is whole before its
  // directory is flushed (see the top of this file).
  for (std::size_t i = 0; i < count; ++i) {
    if (files[i].placement.replaced) continue;
    const int error = flush_placed_file(files[i].directory, files[i].target, -1);
    if (error != 0) return undo_group(files, count, count, failure, GroupStep::FlushFile, i, error);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (flushed_before(files, i)) continue;
    const int error = sync_directory(files[i].directory);
    if (error != 0) return undo_group(files, count, count, failure, GroupStep::FlushDirectory, i, error);
  }
  for (std::size_t i = 0; i < parent_count; ++i) {
    const int error = sync_directory(new_directory_parents[i]);
    if (error != 0) return undo_group(files, count, count, failure, GroupStep::FlushNewDirectory, i, error);
  }
  // The old files go as keep_placement lets each one go, but in three
  // passes, so that a directory is flushed once after the last entry
  // removed from it and not once per file: every old entry goes, each
  // directory that lost one is flushed, and only then each new file is
  // flushed into its target's entry. Each file's own order (see the top of
  // this file) stays as it was.
  for (std::size_t i = 0; i < count; ++i)
    drop_replaced_file(files[i].directory, files[i].temp_name, &files[i].placement);
  for (std::size_t i = 0; i < count; ++i)
    if (files[i].placement.replaced && !flushed_before(files, i, true)) sync_directory(files[i].directory);
  for (std::size_t i = 0; i < count; ++i)
    flush_into_entry(files[i].directory, files[i].target, -1, &files[i].placement);
  return 0;
}
