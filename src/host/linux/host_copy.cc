// Copies and deletions on Linux, named by Kelo paths and reached by the
// confined walk: each acts relative to the directories the walk found, and
// a symbolic link below a drive's root is never gone through. Each
// operation is one line of the trace, when one is asked for.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "host/host.h"
#include "host/linux/host_linux.h"
#include "kelo_fs/kelo_walk.h"
#include "kelo_fs/placement.h"
#include "kelo_fs/safe_file.h"
#include "kelo_fs/swept_directories.h"
#include "kelo_fs/temporary.h"
#include "trace/trace.h"

namespace {

// Before the first write in directory, removes what a run cut short left
// there, unless the walk to the target has just done so on its way through
// the directory's listing (swept_on_the_way). What cannot go stays: the
// copy does not depend on it.
void sweep_before_first_write(SweptDirectories* swept, int directory, bool swept_on_the_way) {
  if (first_sweep_of(swept, directory) && !swept_on_the_way) remove_leftover_temporaries(directory);
}

int copy_walked_file(const char* source, const char* target, bool replace) {
  KeloPlace from;
  KeloPlace to;
  int error = 0;
  if (find_kelo_place(source, &from) != PathStatus::Ok || from.kind != PlaceKind::File) {
    TraceShown shown;
    trace_subject(" to %s", trace_shown(target, &shown));
    if (from.directory >= 0)
      trace_end("not copied: the source is %s", not_a_file(from.kind));
    else
      trace_end("not copied");
    release_kelo_place(&from);
    return -1;
  }
  trace_subject(" to");
  // Another run's temporaries are live while it holds the drive. A target
  // not on disk as written has its directory read whole by the walk: the
  // sweep goes through that same listing.
  SweptDirectories* swept_before = swept_directories_of(target[0]);
  const bool sweep = swept_before != nullptr;
  LeftoverSweep swept{0, 0};
  ListingVisitor sweep_on_the_way{sweep_listed_name, &swept, false};
  if (find_kelo_place_listing(target, &to, sweep ? &sweep_on_the_way : nullptr) == PathStatus::Ok &&
      (to.kind == PlaceKind::Missing || (replace && to.kind == PlaceKind::File))) {
    if (sweep_on_the_way.listed) end_sweep(swept, to.directory);
    if (sweep) sweep_before_first_write(swept_before, to.directory, sweep_on_the_way.listed);
    error = replace ? replace_file_with_copy(from.directory, from.name, to.directory, to.name)
                    : copy_to_new_file(from.directory, from.name, to.directory, to.name);
    if (error == 0)
      trace_end("ok");
    else
      trace_end("not copied: %s", trace_reason(error));
  } else {
    error = -1;
    if (to.directory >= 0)
      trace_end("not copied: the target is %s", not_a_file(to.kind));
    else
      trace_end("not copied");
  }
  release_kelo_place(&from);
  release_kelo_place(&to);
  return error == 0 ? 0 : -1;
}

}  // namespace

int host_copy_file(const char* source, const char* target) {
  host_flush_all();  // A copy may take long: whoever follows the output sees what it is.
  hold_writes_to_drive_of(target);
  trace_begin("copy");
  return copy_walked_file(source, target, true);
}

int host_copy_new_file(const char* source, const char* target) {
  host_flush_all();
  hold_writes_to_drive_of(target);
  trace_begin("copy_new");
  return copy_walked_file(source, target, false);
}

int host_delete_file(const char* path) {
  hold_writes_to_drive_of(path);
  trace_begin("delete");
  KeloPlace place;
  int result = -1;
  if (find_kelo_place(path, &place) == PathStatus::Ok && place.kind == PlaceKind::File) {
    // Durably: a backup goes only after its restored file is on disk, and
    // its clusters must not be free on disk while its entry still names them.
    const int error = remove_file_durably(place.directory, place.name);
    result = error == 0 ? 0 : -1;
    if (result == 0)
      trace_end("ok");
    else
      trace_end("not deleted: %s", std::strerror(error));
  } else {
    if (place.directory >= 0)
      trace_end("not deleted: %s", not_a_file(place.kind));
    else
      trace_end("not deleted");
  }
  release_kelo_place(&place);
  return result;
}

UnlockOutcome host_unlock_module(const char* path) {
  if (tracing()) {
    TraceShown shown;
    trace_line("unlock_module %s: success (Linux keeps no hold on a loaded file)", trace_shown(path, &shown));
  }
  return UnlockOutcome::Success;  // Linux keeps no hold on a loaded file that a rename cannot pass.
}
