// Whole-or-nothing copies: written under a temporary name beside the
// target, made durable, and swapped in.
#include "kelo_fs/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "kelo_fs/file_attributes.h"
#include "kelo_fs/file_io.h"
#include "kelo_fs/placement.h"
#include "kelo_fs/temporary.h"

namespace {

CopyOutcome ended(CopyEnd end, int error) { return {error, end, ""}; }

// A copy put in place whose change could not be made durable is taken back,
// so a failure leaves the target as it was; where even that fails, the
// whole new file stands there and the caller learns where the old one is.
CopyOutcome take_back(int directory, const char* temp_name, const char* target, Placement* placement,
                      int error, const StepListener* listener) {
  const bool replaced = placement->replaced;
  const FileOutcome undone = undo_placement(directory, temp_name, target, placement, listener);
  if (undone.error == 0) return ended(CopyEnd::Undone, error);
  if (undone.in_place) return ended(CopyEnd::UndoneNotOnDisk, error);
  CopyOutcome outcome = ended(CopyEnd::NotUndone, error);
  if (replaced)
    std::snprintf(outcome.old_file, sizeof outcome.old_file, "%s", old_file_name(temp_name, *placement));
  return outcome;
}

// The source's bytes and attributes into the temporary, flushed; the
// temporary's own FAT attributes into *attributes, to give back once it is
// in place.
int write_copy(int source, const struct stat& info, int temp, FatAttributes* attributes) {
  int error = copy_file_contents(source, temp, info.st_size).error;
  if (error == 0) error = copy_file_attributes(source, info, temp).error;
  if (error == 0) error = read_fat_attributes(temp, attributes).error;
  if (error == 0 && fsync(temp) != 0) error = errno;
  return error;
}

// The copy in place at target, its temporary open at temp, made durable in
// the order placement.cc explains; what cannot be made durable is taken
// back. Closes temp.
CopyOutcome make_durable(int directory, const char* temp_name, const char* target, int temp,
                         FatAttributes attributes, Placement* placement, const StepListener* listener) {
  // The msdos driver sets the hidden bit by the new name: the copy's are
  // given back through the descriptor, which a rename does not change, and
  // reach the entry with the flush to come.
  int error = settle_fat_attributes(temp, attributes).error;
  if (error != 0)
    tell(listener,
         {.kind = FileStepKind::Attributes, .directory = directory, .name = target, .error = error});
  if (!placement->replaced) {
    // A new name: the file's entry whole on disk, then the temporary's gone.
    if (error == 0) error = flush_placed_file(directory, target, temp, listener);
    if (close(temp) != 0 && error == 0) error = errno;
    if (error == 0) error = sync_directory(directory, listener).error;
    if (error != 0) return take_back(directory, temp_name, target, placement, error, listener);
    return ended(CopyEnd::Copied, 0);
  }
  if (error == 0) error = sync_directory(directory, listener).error;
  if (error != 0) {
    close(temp);
    return take_back(directory, temp_name, target, placement, error, listener);
  }
  const FileOutcome kept = keep_placement(directory, temp_name, target, temp, placement, listener);
  error = kept.error;
  if (close(temp) != 0 && error == 0) error = errno;
  return ended(error == 0 ? CopyEnd::Copied : CopyEnd::Kept, error);
}

// Both copies: replace says whether a file standing at target gives way.
CopyOutcome copy_whole_or_nothing(int source_directory, const char* source_name, int target_directory,
                                  const char* target, bool replace, NameSeed* names,
                                  const StepListener* listener) {
  // O_NOFOLLOW: a link swapped in since the walk is refused, never read through.
  int source = -1;
  struct stat info;
  if (const int refused =
          open_regular_at(source_directory, source_name, O_RDONLY | O_NOFOLLOW, &source, &info, listener)
              .error)
    return ended(CopyEnd::NotCopied, refused);
  // Nothing at the target: the copy takes a new name, and a placeholder
  // keeps an entry ahead of its temporary for it.
  char placeholder[NAME_MAX + 1] = "";
  struct stat existing;
  if (fstatat(target_directory, target, &existing, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
    make_placeholder(target_directory, names, placeholder, sizeof placeholder, listener);
  char temp_name[NAME_MAX + 1];
  int temp = -1;
  if (const int refused =
          create_temporary_in(target_directory, names, temp_name, sizeof temp_name, &temp, listener)) {
    drop_placeholder(target_directory, placeholder, listener);
    close(source);
    return ended(CopyEnd::NotCopied, refused);
  }
  FatAttributes attributes{false, 0};
  int error = write_copy(source, info, temp, &attributes);
  close(source);
  if (error != 0)
    tell(listener,
         {.kind = FileStepKind::Write, .directory = target_directory, .name = temp_name, .error = error});
  // The temporary stays open: once in place it is flushed again through
  // this descriptor (placement.cc says why).
  drop_placeholder(target_directory, placeholder, listener);
  Placement placement{};
  if (error == 0)
    error = replace ? place_temporary(target_directory, temp_name, target, &placement, names, listener)
                    : place_new_temporary(target_directory, temp_name, target, &placement, listener);
  if (error != 0) {
    close(temp);
    remove_leftover(target_directory, temp_name, listener);
    return ended(CopyEnd::NotCopied, error);
  }
  return make_durable(target_directory, temp_name, target, temp, attributes, &placement, listener);
}

}  // namespace

CopyOutcome replace_file_with_copy(int source_directory, const char* source, int target_directory,
                                   const char* target, NameSeed* names, const StepListener* listener) {
  return copy_whole_or_nothing(source_directory, source, target_directory, target, true, names, listener);
}

CopyOutcome copy_to_new_file(int source_directory, const char* source, int target_directory,
                             const char* target, NameSeed* names, const StepListener* listener) {
  return copy_whole_or_nothing(source_directory, source, target_directory, target, false, names, listener);
}
