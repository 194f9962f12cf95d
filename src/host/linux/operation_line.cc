// The operation's line of the Linux host, and what it is made from.
#include "host/linux/operation_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/linux/host_linux.h"
#include "host/linux/host_run.h"

namespace {

// Gathers what one host operation learns and turns it into a single trace line. begin_operation
// resets the run's shared HostOperation, walk_for and add_to_subject extend its subject, the
// listener from steps_for_line keeps failures, and end_operation releases the places, writes the
// line and passes its kind to the notes. As a run has one such value, an operation must end before
// the next begins.
bool said(const char* text) { return text != nullptr && text[0] != '\0'; }

// Keeps the first failed step and the first leftover in words, while tracing.
void keep_first_failure(void* context, const FileStep& step) {
  auto* first = static_cast<FailedStep*>(context);
  if (!tracing(*first->trace)) return;
  // An empty text means that none is kept yet, so later failures leave the first standing.
  if (step_failed(step) && first->text[0] == '\0') step_text(step, first->text, sizeof first->text);
  if (step.kind == FileStepKind::Leftover && first->leftover[0] == '\0')
    step_text(step, first->leftover, sizeof first->leftover);
}

}  // namespace

const char* walk_subject(const Trace& trace, const char* kelo_path, PathStatus status, const KeloPlace& place,
                         WalkSubject* out) {
  out->text[0] = '\0';
  WalkText walk;
  if (tracing(trace))
    std::snprintf(out->text, sizeof out->text, " %s", walk_text(kelo_path, status, place, &walk));
  return out->text;
}

const char* not_a_file(PlaceKind kind) {
  return kind == PlaceKind::Missing ? "no such file"
         : kind == PlaceKind::Link  ? "a symbolic link, refused"
                                    : place_kind_text(kind);
}

// Parts that are empty or nullptr vanish with their separators: outcome "deleted" and leftover "x"
// without a reason give "deleted; x".
void trace_operation_line(const Trace& trace, const OperationLine& line) {
  trace_operation(trace, line.operation, said(line.subject) ? line.subject : "", "%s%s%s%s%s",
                  said(line.outcome) ? line.outcome : "", said(line.reason) ? ": " : "",
                  said(line.reason) ? line.reason : "", said(line.leftover) ? "; " : "",
                  said(line.leftover) ? line.leftover : "");
}

HostOperation* begin_operation(HostRun& run, const char* name, LineKind line_kind, std::size_t subject_size) {
  HostOperation* operation = &run.operation;
  // A caller may ask for less room than the array has; a larger size is cut to the array's.
  const std::size_t most = sizeof operation->subject;
  // Begun anew: no walk, no subject, no step told yet.
  *operation = {.trace = &run.trace,
                .drives = &run.drives,
                .notes = &run.notes,
                .name = name,
                .subject_size = subject_size < most ? subject_size : most,
                .line_kind = line_kind,
                .places = {},
                .subject = {},
                .walk = {},
                .failed = {.trace = &run.trace, .text = {}, .leftover = {}}};
  return operation;
}

PathStatus walk_for(HostOperation* operation, const char* kelo_path, KeloPlace* place,
                    const IndexSource* indexes) {
  const bool traced = tracing(*operation->trace);
  DriveMap* drives = operation->drives;
  const PathStatus status = indexes != nullptr
                                ? find_kelo_place_indexed(drives, kelo_path, place, indexes, traced)
                                : find_kelo_place(drives, kelo_path, place, traced);
  KeloPlace** places = operation->places;
  // The first walk takes slot 0, the next slot 1. A third would overwrite slot 1 and that place
  // would miss its release, so an operation makes two at most. The pointers are the caller's: each
  // place must live until the release.
  places[places[0] == nullptr ? 0 : 1] = place;
  if (status == PathStatus::NoDrive) operation->line_kind = LineKind::UnsetDriveWalk;
  if (traced) add_to_subject(operation, " %s", walk_text(kelo_path, status, *place, &operation->walk));
  return status;
}

void add_to_subject(HostOperation* operation, const char* format, ...) {
  if (!tracing(*operation->trace)) return;
  char* subject = operation->subject;
  const std::size_t size = operation->subject_size;
  const std::size_t used = std::strlen(subject);
  // With size 16 and 15 characters used, only the terminator fits and nothing is added; with 10
  // used, vsnprintf gets 6 bytes and cuts the text to 5 characters.
  if (used + 1 >= size) return;
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(subject + used, size - used, format, arguments);
  va_end(arguments);
}

StepListener steps_for_line(HostOperation* operation) { return {keep_first_failure, &operation->failed}; }

void release_walks(HostOperation* operation) {
  // Taken by reference so that clearing reaches the array: after an early release, the call from
  // end_operation finds nothing left to release.
  for (KeloPlace*& place : operation->places) {
    if (place != nullptr) release_kelo_place(place);
    place = nullptr;
  }
}

void end_operation(HostOperation* operation, const char* outcome, const char* reason, const char* leftover) {
  release_walks(operation);
  const Trace& trace = *operation->trace;
  const char* name = operation->name;
  const char* subject = operation->subject;
  // Failed steps are not added by themselves: a caller who wants them told passes the texts from
  // operation->failed. Without an outcome, reason and leftover are dropped.
  if (said(outcome))
    trace_operation_line(trace, {name, subject, outcome, reason, leftover});
  else
    trace_line(trace, "%s%s", name, subject);
  note_line(operation->notes, operation->line_kind);
}
