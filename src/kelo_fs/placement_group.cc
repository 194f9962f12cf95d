// A group of placements made all or none: every file put in place and made
// durable before any old file goes, the flushes in the order placement.cc
// explains, and every old file put back where one step fails.
#include "kelo_fs/placement_group.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "kelo_fs/file_io.h"

namespace {

// Undoes the first placed files, newest first, each flushed as it is
// undone, and removes the temporaries of the files from placed on, which
// never moved, flushing each of their directories once after: a removed
// entry is gone on disk before its clusters are free there. Gives back the
// failure.
int undo_group(PendingFile* files, std::size_t count, std::size_t placed, GroupFailure* failure,
               GroupStep step, std::size_t index, int error, const StepListener* listener) {
  for (std::size_t i = 0; i < count; ++i) {
    files[i].undo_error = 0;
    files[i].undone_in_place = false;
  }
  for (std::size_t i = placed; i-- > 0;) {
    const FileOutcome undone = undo_placement(files[i].directory, files[i].temp_name, files[i].target,
                                              &files[i].placement, listener);
    files[i].undo_error = undone.error;
    files[i].undone_in_place = undone.in_place;
  }
  for (std::size_t i = placed; i < count; ++i)
    remove_leftover(files[i].directory, files[i].temp_name, listener);
  // A refused flush here is told as a step: these were only temporaries.
  for (std::size_t i = placed; i < count; ++i) {
    bool flushed = false;
    for (std::size_t j = placed; j < i; ++j) flushed = flushed || files[j].directory == files[i].directory;
    if (!flushed) sync_directory(files[i].directory, listener);
  }
  *failure = {step, index, error};
  return error;
}

// One flush of a directory carries every rename made in it before: files
// put in place in one directory (one descriptor) share its flush.
bool flushed_before(const PendingFile* files, std::size_t index) {
  for (std::size_t i = 0; i < index; ++i)
    if (files[i].directory == files[index].directory) return true;
  return false;
}

// Gives a file in place its attributes back through a descriptor of its
// own, never through a link.
int settle_placed_attributes(const PendingFile& file, const StepListener* listener) {
  if (!file.attributes.present) return 0;
  const int placed =
      openat(file.directory, file.target, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  int error = placed < 0 ? errno : settle_fat_attributes(placed, file.attributes).error;
  if (placed >= 0) close(placed);
  if (error != 0)
    tell(
        listener,
        {.kind = FileStepKind::Attributes, .directory = file.directory, .name = file.target, .error = error});
  return error;
}

}  // namespace

int place_all(PendingFile* files, std::size_t count, const int* new_directory_parents,
              std::size_t parent_count, GroupFailure* failure, NameSeed* names,
              const StepListener* listener) {
  for (std::size_t i = 0; i < count; ++i) {
    PendingFile& file = files[i];
    const int error =
        file.to_new_name
            ? place_new_temporary(file.directory, file.temp_name, file.target, &file.placement, listener)
            : place_temporary(file.directory, file.temp_name, file.target, &file.placement, names, listener);
    if (error != 0) return undo_group(files, count, i, failure, GroupStep::PutInPlace, i, error, listener);
    // The msdos driver sets the hidden bit anew by the name: given back
    // before the flushes, so that they carry it.
    if (const int refused = settle_placed_attributes(file, listener))
      return undo_group(files, count, i + 1, failure, GroupStep::Attributes, i, refused, listener);
    // A file under a new name is flushed there before the next rename in
    // its directory, so its entry is whole on disk before a flush of the
    // directory writes it (see the top of placement.cc).
    if (file.flush_in_place && !file.placement.replaced) {
      const int unflushed = flush_placed_file(file.directory, file.target, file.fd, listener);
      if (unflushed != 0)
        return undo_group(files, count, i + 1, failure, GroupStep::FlushFile, i, unflushed, listener);
    }
  }
  // Every rename and every new directory is made durable before any old
  // file goes, so until then a failure can still put each old file back.
  for (std::size_t i = 0; i < count; ++i) {
    if (flushed_before(files, i)) continue;
    const int error = sync_directory(files[i].directory, listener).error;
    if (error != 0)
      return undo_group(files, count, count, failure, GroupStep::FlushDirectory, i, error, listener);
  }
  for (std::size_t i = 0; i < parent_count; ++i) {
    const int error = sync_directory(new_directory_parents[i], listener).error;
    if (error != 0)
      return undo_group(files, count, count, failure, GroupStep::FlushNewDirectory, i, error, listener);
  }
  // Past the first removal nothing can be undone: each file is kept all
  // the same, so the targets are all new, and the first that failed is said.
  int kept_error = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const FileOutcome kept = keep_placement(files[i].directory, files[i].temp_name, files[i].target,
                                            files[i].fd, &files[i].placement, listener);
    if (kept.error != 0 && kept_error == 0) {
      kept_error = kept.error;
      *failure = {GroupStep::Keep, i, kept.error};
    }
  }
  return kept_error;
}
