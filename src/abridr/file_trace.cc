// The tool's trace lines of the file library's steps and walks.
#include "abridr/file_trace.h"

#include "trace/trace.h"

namespace {

void trace_step_line(void* /*context*/, const FileStep& step) {
  if (!tracing()) return;
  char text[kTraceTextSize];
  trace_line("%s", step_text(step, text, sizeof text));
}

}  // namespace

const StepListener kStepLines{trace_step_line, nullptr};

PathStatus walk_to(DriveMap* drives, const char* kelo_path, KeloPlace* place) {
  const PathStatus status = find_kelo_place(drives, kelo_path, place, tracing());
  if (!tracing()) return status;
  WalkText walk;
  if (status == PathStatus::Ok)
    trace_line("walk %s (%s)", walk_text(kelo_path, status, *place, &walk), place_kind_text(place->kind));
  else
    trace_line("walk %s", walk_text(kelo_path, status, *place, &walk));
  return status;
}
