// Whole-or-nothing copies: written under a temporary name beside the
// target, made durable, and swapped in.
#include "kelo_fs/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "kelo_fs/file_attributes.h"
#include "kelo_fs/file_io.h"
#include "kelo_fs/placement.h"
#include "kelo_fs/temporary.h"

namespace {

int copy_file(int source_directory, const char* source_name, int target_directory, const char* target,
              bool replace, const StepListener* listener) {
  // O_NOFOLLOW: a link swapped in since the walk is refused, never read through.
  int source = -1;
  struct stat info;
  if (const int refused =
          open_regular_at(source_directory, source_name, O_RDONLY | O_NOFOLLOW, &source, &info, listener))
    return refused;
  // Nothing at the target: the copy takes a new name, and a placeholder
  // keeps an entry ahead of its temporary for it.
  char placeholder[NAME_MAX + 1] = "";
  struct stat existing;
  if (fstatat(target_directory, target, &existing, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
    make_placeholder(target_directory, placeholder, sizeof placeholder, listener);
  char temp_name[NAME_MAX + 1];
  int temp = -1;
  if (const int refused =
          create_temporary_in(target_directory, temp_name, sizeof temp_name, &temp, listener)) {
    drop_placeholder(target_directory, placeholder);
    close(source);
    return refused;
  }
  int error = copy_file_contents(source, temp);
  if (error == 0) error = copy_file_attributes(source, info, temp);
  const FatAttributes attributes = read_fat_attributes(temp);
  if (error == 0 && fsync(temp) != 0) error = errno;
  close(source);
  if (error != 0)
    tell(listener,
         {.kind = FileStepKind::Write, .directory = target_directory, .name = temp_name, .error = error});
  // The temporary stays open: once in place it is flushed again through
  // this descriptor (placement.cc says why).
  drop_placeholder(target_directory, placeholder);
  Placement placement{};
  if (error == 0)
    error = replace ? place_temporary(target_directory, temp_name, target, &placement, listener)
                    : place_new_temporary(target_directory, temp_name, target, &placement, listener);
  if (error != 0) {
    close(temp);
    unlinkat(target_directory, temp_name, 0);
    return error;
  }
  // The msdos driver sets the hidden bit by the new name: the copy's are
  // given back through the descriptor, which a rename does not change, and
  // reach the entry with the flush to come. That is no reason to undo a
  // whole copy: a failure is let pass.
  settle_fat_attributes(temp, attributes);
  // A change that cannot be made durable is undone, so a failure leaves the
  // target as it was. If even that fails, the whole new file stands there,
  // but the caller still learns that it may not survive a crash.
  if (!placement.replaced) {
    // A new name: the file's entry whole on disk, then the temporary's gone.
    error = flush_placed_file(target_directory, target, temp, listener);
    if (close(temp) != 0 && error == 0) error = errno;
    if (error == 0) error = sync_directory(target_directory, listener);
    if (error != 0 && undo_placement(target_directory, temp_name, target, &placement, listener) == 0)
      return error;
    return error;
  }
  error = sync_directory(target_directory, listener);
  if (error != 0 && undo_placement(target_directory, temp_name, target, &placement, listener) == 0) {
    close(temp);
    return error;
  }
  keep_placement(target_directory, temp_name, target, temp, &placement, listener);
  close(temp);
  return error;
}

}  // namespace

int replace_file_with_copy(int source_directory, const char* source, int target_directory, const char* target,
                           const StepListener* listener) {
  return copy_file(source_directory, source, target_directory, target, true, listener);
}

int copy_to_new_file(int source_directory, const char* source, int target_directory, const char* target,
                     const StepListener* listener) {
  return copy_file(source_directory, source, target_directory, target, false, listener);
}
