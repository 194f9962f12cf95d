// The tool's trace lines of the file library's steps and walks.
#include "abridr/file_trace.h"

namespace {

// Writes the file library's steps and walks to the trace, formatting a step's text only when
// tracing is on. The listener from step_lines carries the trace's address, so the trace must
// outlive it.
void trace_step_line(void* context, const FileStep& step) {
  const Trace& trace = *static_cast<const Trace*>(context);
  if (!tracing(trace)) return;
  char text[kTraceTextSize];
  trace_line(trace, "%s", step_text(step, text, sizeof text));
}

}  // namespace

StepListener step_lines(Trace* trace) { return {trace_step_line, trace}; }

PathStatus walk_to(const Trace& trace, DriveMap* drives, const char* kelo_path, KeloPlace* place) {
  const PathStatus status = find_kelo_place(drives, kelo_path, place, tracing(trace));
  if (!tracing(trace)) return status;
  WalkText walk;
  // The kind of place is printed only for a walk that succeeded.
  if (status == PathStatus::Ok)
    trace_line(trace, "walk %s (%s)", walk_text(kelo_path, status, *place, &walk),
               place_kind_text(place->kind));
  else
    trace_line(trace, "walk %s", walk_text(kelo_path, status, *place, &walk));
  return status;
}
