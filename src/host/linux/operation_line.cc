// The operation's line of the Linux host, and what it is made from.
#include "host/linux/operation_line.h"

#include <cstdio>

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
