// The operation's line of the Linux host, and what it is made from.
#include "host/linux/operation_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

bool said(const char* text) { return text != nullptr && text[0] != '\0'; }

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

StepListener first_failure_into(const Trace& trace, FailedStep* failed) {
  failed->trace = &trace;
  failed->text[0] = '\0';
  failed->leftover[0] = '\0';
  return {[](void* context, const FileStep& step) {
            auto* first = static_cast<FailedStep*>(context);
            if (!tracing(*first->trace)) return;
            if (step_failed(step) && first->text[0] == '\0') step_text(step, first->text, sizeof first->text);
            if (step.kind == FileStepKind::Leftover && first->leftover[0] == '\0')
              step_text(step, first->leftover, sizeof first->leftover);
          },
          failed};
}

void trace_operation_line(const Trace& trace, const OperationLine& line) {
  trace_operation(trace, line.operation, said(line.subject) ? line.subject : "", "%s%s%s%s%s",
                  said(line.outcome) ? line.outcome : "", said(line.reason) ? ": " : "",
                  said(line.reason) ? line.reason : "", said(line.leftover) ? "; " : "",
                  said(line.leftover) ? line.leftover : "");
}

void begin_operation(HostOperation* operation, const Trace& trace, const char* name) {
  operation->trace = &trace;
  operation->name = name;
  operation->subject[0] = '\0';
  operation->subject_size = sizeof operation->subject;
  operation->walked = 0;
  operation->failed.trace = &trace;
  operation->failed.text[0] = '\0';
  operation->failed.leftover[0] = '\0';
}

const OperationWalk& walk_for(HostOperation* operation, DriveMap* drives, const char* kelo_path,
                              const IndexSource* indexes) {
  const int at = operation->walked < kMostOperationWalks ? operation->walked++ : kMostOperationWalks - 1;
  OperationWalk& walk = operation->walks[at];
  release_kelo_place(&walk.place);  // Only where a caller walks more often than it may.
  const Trace& trace = *operation->trace;
  walk.status = indexes != nullptr
                    ? find_kelo_place_indexed(drives, kelo_path, &walk.place, indexes, tracing(trace))
                    : find_kelo_place(drives, kelo_path, &walk.place, tracing(trace));
  WalkSubject subject;
  add_to_subject(operation, "%s", walk_subject(trace, kelo_path, walk.status, walk.place, &subject));
  return walk;
}

void add_to_subject(HostOperation* operation, const char* format, ...) {
  if (!tracing(*operation->trace)) return;
  const std::size_t used = std::strlen(operation->subject);
  const std::size_t size = operation->subject_size < sizeof operation->subject ? operation->subject_size
                                                                               : sizeof operation->subject;
  if (used + 1 >= size) return;
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(operation->subject + used, size - used, format, arguments);
  va_end(arguments);
}

StepListener steps_for_line(HostOperation* operation) {
  return first_failure_into(*operation->trace, &operation->failed);
}

void release_walks(HostOperation* operation) {
  for (OperationWalk& walk : operation->walks) release_kelo_place(&walk.place);
}

void end_operation(HostOperation* operation, const char* outcome, const char* reason, const char* leftover) {
  release_walks(operation);
  const Trace& trace = *operation->trace;
  if (said(outcome))
    trace_operation_line(trace, {operation->name, operation->subject, outcome, reason, leftover});
  else
    trace_line(trace, "%s%s", operation->name, operation->subject);
}
