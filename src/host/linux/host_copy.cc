// Copies and deletions on Linux, named by Kelo paths and reached by the
// confined walk: each acts relative to the directories the walk found, and
// a symbolic link below a drive's root is never gone through. Each
// operation ends with its one line of the trace, when one is asked for.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "host/linux/host_linux.h"
#include "host/linux/host_run.h"
#include "host/linux/operation_line.h"
#include "kelo_fs/kelo_walk.h"
#include "kelo_fs/name_match.h"
#include "kelo_fs/placement.h"
#include "kelo_fs/safe_file.h"
#include "kelo_fs/swept_directories.h"
#include "kelo_fs/temporary.h"
#include "trace/trace.h"

namespace {

// Where the walk to a copy's target on the held drive finds the index of
// the target's directory: in the run's set of the directories it writes in
// (kelo_fs/swept_directories.h), read at the first name not on disk as
// written there, or for the sweep before the first copy, and kept current
// with the names the copies and deletions add and remove, so that a
// directory written in is read once however many copies go there.
struct IndexWanted {
  SweptDirectories* known;
  DirectoryIndex* found;  // the index the walk took, for the copy that follows it
};

DirectoryIndex* index_for_walk(void* context, int directory) {
  auto* wanted = static_cast<IndexWanted*>(context);
  wanted->found = indexed_names_of(wanted->known, directory);
  return wanted->found;
}

// Before the copy's first write in the target's directory, what a run cut
// short left there goes (only on a drive this run holds: swept is nullptr
// otherwise), found in the directory's index, read now where the walk to
// the target has not read it. What cannot go stays: the copy does not
// depend on it; but it does on the removals being on disk before it writes
// (their clusters are free then), so a refused flush of them stops it.
int sweep_before_first_copy(SweptDirectories* swept, int directory, DirectoryIndex* names,
                            const StepListener* steps) {
  if (swept == nullptr || !first_sweep_of(swept, directory)) return 0;
  if (names != nullptr && (names->listed || index_directory(directory, names) == 0))
    return sweep_indexed_temporaries(directory, names, steps);
  return remove_leftover_temporaries(directory, steps);
}

// Whether a copy may go where the walk to its target led.
bool takes_copy(PathStatus walked, const KeloPlace& to, bool replace) {
  return walked == PathStatus::Ok &&
         (to.kind == PlaceKind::Missing || (replace && to.kind == PlaceKind::File));
}

// One copy as its line tells it: both walks, the copy's outcome and its
// first failed step.
struct CopyAttempt {
  bool replace = true;
  PathStatus from_status = PathStatus::Invalid;
  KeloPlace from;
  PathStatus to_status = PathStatus::Invalid;  // not walked where the source stops the copy
  KeloPlace to;
  CopyOutcome copied{-1, CopyEnd::NotCopied, ""};  // error -1 where no copy was tried
  const char* failed = "";                         // the first failed step in words, "" for none
};

// Why no copy was made, in words for the operation's line ("" where a walk
// that failed says it): what stands where a file was wanted, or else the
// copy's first failed step, or the system's error.
void refusal_text(const CopyAttempt& attempt, char* text, std::size_t size) {
  text[0] = '\0';
  if (attempt.from_status == PathStatus::Ok && attempt.from.kind != PlaceKind::File)
    std::snprintf(text, size, "the source is %s", not_a_file(attempt.from.kind));
  else if (attempt.from_status == PathStatus::Ok && attempt.to_status == PathStatus::Ok &&
           !takes_copy(attempt.to_status, attempt.to, attempt.replace))
    std::snprintf(text, size, "the target is %s", not_a_file(attempt.to.kind));
  else if (attempt.copied.error > 0)
    std::snprintf(text, size, "%s",
                  attempt.failed[0] != '\0' ? attempt.failed : std::strerror(attempt.copied.error));
}

// How a copy ended, in words for the operation's line: where it failed,
// whether the target is as it was or holds the new file.
void copy_end_text(const CopyOutcome& copied, char* text, std::size_t size) {
  switch (copied.end) {
    case CopyEnd::Copied:
      std::snprintf(text, size, "ok");
      return;
    case CopyEnd::NotCopied:
      std::snprintf(text, size, "not copied");
      return;
    case CopyEnd::Undone:
      std::snprintf(text, size, "not copied (undone)");
      return;
    case CopyEnd::UndoneNotOnDisk:
      std::snprintf(text, size,
                    "not copied (undone, but perhaps not on disk: the file may not be as before)");
      return;
    case CopyEnd::Kept:
      std::snprintf(text, size, "copied, but perhaps not on disk (the old file is gone)");
      return;
    case CopyEnd::NotUndone:
      if (copied.old_file[0] != '\0')
        std::snprintf(text, size, "not undone: the new file is in place, the old one is now %s",
                      copied.old_file);
      else
        std::snprintf(text, size, "not undone: the new file is in place");
      return;
  }
}

// The copy itself, once both walks led where it may go: the sweep first,
// then the copy, and the name it made known to the directory's index.
CopyOutcome copy_into(const KeloPlace& from, const KeloPlace& to, bool replace, SweptDirectories* swept,
                      DirectoryIndex* names, const StepListener* steps) {
  if (const int unswept = sweep_before_first_copy(swept, to.directory, names, steps))
    return {unswept, CopyEnd::NotCopied, ""};
  const CopyOutcome copied =
      replace ? replace_file_with_copy(from.directory, from.name, to.directory, to.name, steps)
              : copy_to_new_file(from.directory, from.name, to.directory, to.name, steps);
  // A new name stands there now, whether the copy went well or could not be taken back.
  const bool name_added = copied.end == CopyEnd::Copied || copied.end == CopyEnd::NotUndone;
  if (name_added && names != nullptr && to.kind == PlaceKind::Missing) index_name(names, to.name);
  return copied;
}

// A copy for operation ("copy"), whole or nothing, of source to target,
// over a file standing there where replace allows; it ends with the
// operation's line: both walks, and why no copy was made.
int copy_and_trace(HostRun& run, const char* name, const char* source, const char* target, bool replace) {
  host_flush_all();  // A copy may take long: whoever follows the output sees what it is.
  const Trace& trace = run.trace;
  HostOperation* operation = begin_operation(run, name);
  CopyAttempt attempt;
  attempt.replace = replace;
  attempt.from_status = walk_for(operation, source, &attempt.from);
  add_to_subject(operation, " to");
  const StepListener steps = steps_for_line(operation);
  attempt.failed = operation->failed.text;
  const bool source_is_file = attempt.from_status == PathStatus::Ok && attempt.from.kind == PlaceKind::File;
  if (source_is_file) {
    // Another run's temporaries are live while it holds the drive. On a
    // drive this run holds, the target's directory is read once, into its
    // index, for the sweep and every look-up there.
    SweptDirectories* swept = swept_directories_of(&run.held, target[0]);
    IndexWanted wanted{swept, nullptr};
    const IndexSource indexes{index_for_walk, &wanted};
    attempt.to_status = walk_for(operation, target, &attempt.to, swept != nullptr ? &indexes : nullptr);
    if (takes_copy(attempt.to_status, attempt.to, replace)) {
      attempt.copied = copy_into(attempt.from, attempt.to, replace, swept, wanted.found, &steps);
    }
  } else {
    // A target never walked is named as written.
    ShownText shown_target;
    if (tracing(trace)) add_to_subject(operation, " %s", as_shown(target, &shown_target));
  }
  char why_not[kTraceTextSize];
  refusal_text(attempt, why_not, sizeof why_not);
  char end[64 + kKeptCopyNameSize];
  copy_end_text(attempt.copied, end, sizeof end);
  end_operation(operation, end, why_not, operation->failed.leftover);
  return attempt.copied.end == CopyEnd::Copied ? 0 : -1;
}

}  // namespace

int host_copy_file(const char* source, const char* target) {
  return copy_and_trace(host_run(), "copy", source, target, true);
}

int host_copy_new_file(const char* source, const char* target) {
  return copy_and_trace(host_run(), "copy_new", source, target, false);
}

int host_delete_file(const char* path) {
  HostRun& run = host_run();
  HostOperation* operation = begin_operation(run, "delete");
  KeloPlace place;
  const PathStatus walked = walk_for(operation, path, &place);
  const bool is_file = walked == PathStatus::Ok && place.kind == PlaceKind::File;
  // Durably: a backup goes only after its restored file is on disk, and
  // its clusters must not be free on disk while its entry still names them.
  const FileOutcome removed =
      is_file ? remove_file_durably(place.directory, place.name) : failed_at(-1, "", -1, ".");
  // Gone from the directory, on the medium or not.
  const bool gone = is_file && (removed.on_disk || removed.in_place);
  SweptDirectories* swept = swept_directories_of(&run.held, path[0]);
  if (gone && swept != nullptr) {
    DirectoryIndex* names = indexed_names_of(swept, place.directory);
    if (names != nullptr) unindex_name(names, place.name);
  }
  const char* why_not = nullptr;  // what the system said, or what stands there
  if (is_file && removed.error != 0)
    why_not = std::strerror(removed.error);
  else if (!is_file && walked == PathStatus::Ok)
    why_not = not_a_file(place.kind);
  const char* end = removed.on_disk ? "ok" : gone ? "deleted, but perhaps not on disk" : "not deleted";
  end_operation(operation, end, why_not);
  return removed.error == 0 ? 0 : -1;
}

UnlockOutcome host_unlock_module(const char* path) {
  HostRun& run = host_run();
  HostOperation* operation = begin_operation(run, "unlock_module");
  ShownText shown;
  if (tracing(run.trace)) add_to_subject(operation, " %s", as_shown(path, &shown));
  end_operation(operation, "success (Linux keeps no hold on a loaded file)");
  return UnlockOutcome::Success;  // Linux keeps no hold on a loaded file that a rename cannot pass.
}
