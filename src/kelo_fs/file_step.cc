// The file library's steps, told and put in words.
#include "kelo_fs/file_step.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kelo_fs/host_path.h"
#include "text/shown_text.h"

namespace {

// An open's or a flush's outcome: "ok", or why not (EINVAL is ours: no regular file).
const char* outcome(int error) {
  // plain_open_regular_at turns a directory into EISDIR, which falls through to strerror here,
  // while a FIFO or device becomes EINVAL and takes the fixed phrase.
  return error == 0 ? "ok" : error == EINVAL ? "not a regular file" : std::strerror(error);
}

}  // namespace

// A name already gone counts as removed, so ENOENT gives the same empty outcome as a successful
// unlink and the listener hears nothing. Flags of 0 make unlinkat refuse a directory.
FileOutcome remove_leftover(int directory, const char* name, const StepListener* listener) {
  if (unlinkat(directory, name, 0) == 0) return {};
  // Saved before tell, since the listener's own calls may overwrite errno.
  const int error = errno;
  if (error == ENOENT) return {};
  tell(listener, {.kind = FileStepKind::Leftover, .directory = directory, .name = name, .error = error});
  return failed_at(error, "unlinkat");
}

// A null listener means nobody is listening. Callers here pass a temporary step, so a listener
// must copy what it wants to keep after heard returns.
void tell(const StepListener* listener, const FileStep& step) {
  if (listener != nullptr) listener->heard(listener->context, step);
}

// Sweep, Keep and Leftover do not count as failures even when they carry an error; Write counts as
// one whatever its error holds.
bool step_failed(const FileStep& step) {
  switch (step.kind) {
    case FileStepKind::Sweep:
    case FileStepKind::Keep:
    case FileStepKind::Leftover:
      return false;
    case FileStepKind::Write:
      return true;
    // Judged by status, because a refusal such as Ambiguous need not come with an errno value.
    case FileStepKind::Name:
      return step.status != PathStatus::Ok;
    case FileStepKind::Open:
    case FileStepKind::Flush:
    case FileStepKind::Temporary:
    case FileStepKind::Place:
    case FileStepKind::Attributes:
      return step.error != 0;
  }
  return step.error != 0;
}

// Writes one line into the caller's text and returns that same pointer; snprintf cuts a line
// longer than size - 1 characters.
const char* step_text(const FileStep& step, char* text, std::size_t size) {
  // Two holders, because a Place line shows two names in a single snprintf.
  ShownText where;
  ShownText temp;
  const char* error_text = step.error == 0 ? "ok" : std::strerror(step.error);
  switch (step.kind) {
    case FileStepKind::Open:
      std::snprintf(text, size, "open %s%s: %s", shown_host_path(step.directory, step.name, &where),
                    step.for_update ? " for update" : "", outcome(step.error));
      break;
    case FileStepKind::Flush:
      std::snprintf(text, size, "flush %s: %s", shown_host_path(step.directory, step.name, &where),
                    outcome(step.error));
      break;
    // On failure no temporary exists to be named, so the line shows the directory instead.
    case FileStepKind::Temporary:
      if (step.error == 0)
        std::snprintf(text, size, "temporary %s: created",
                      shown_host_path(step.directory, step.name, &where));
      else
        std::snprintf(text, size, "temporary in %s: %s", shown_host_path(step.directory, ".", &where),
                      std::strerror(step.error));
      break;
    case FileStepKind::Sweep:
      // The count is given even when the sweep met an error: removed 3 with EACCES ends in "3
      // leftover temporaries removed; Permission denied".
      std::snprintf(text, size, "sweep %s: %d leftover temporaries removed%s%s",
                    shown_host_path(step.directory, ".", &where), step.removed, step.error != 0 ? "; " : "",
                    step.error != 0 ? std::strerror(step.error) : "");
      break;
    case FileStepKind::Write:
      std::snprintf(text, size, "write %s: %s", shown_host_path(step.directory, step.name, &where),
                    std::strerror(step.error));
      break;
    case FileStepKind::Place:
      // The note is added only after "ok"; a failed placing ends with the error's words.
      std::snprintf(text, size, "%s %s (temporary %s): %s%s", step.label,
                    shown_host_path(step.directory, step.name, &where), as_shown(step.temp_name, &temp),
                    error_text, step.error == 0 ? step.note : "");
      break;
    case FileStepKind::Keep:
      std::snprintf(text, size, "keep: the old file %s removed: %s",
                    shown_host_path(step.directory, step.name, &where), error_text);
      break;
    case FileStepKind::Attributes:
      std::snprintf(text, size, "attributes %s: %s", shown_host_path(step.directory, step.name, &where),
                    error_text);
      break;
    case FileStepKind::Leftover:
      std::snprintf(text, size, "leftover %s: not removed: %s (the next run's sweep removes it)",
                    shown_host_path(step.directory, step.name, &where), error_text);
      break;
    case FileStepKind::Name:
      // Ok tells what was found, Failed gives the errno text, and the remaining statuses have
      // their own words in path_status_text.
      std::snprintf(text, size, "name %s: %s", shown_host_path(step.directory, step.name, &where),
                    step.status == PathStatus::Ok       ? place_kind_text(step.found)
                    : step.status == PathStatus::Failed ? std::strerror(step.error)
                                                        : path_status_text(step.status));
      break;
  }
  return text;
}
