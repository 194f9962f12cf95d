// An operation of the Linux host as its one line of the trace, made at its
// end from what the operation learnt: the walks it made, how it ended, and
// what the file library's steps told it on the way.
#pragma once

#include "kelo_fs/drive_map.h"
#include "kelo_fs/file_step.h"
#include "kelo_fs/kelo_walk.h"
#include "kelo_fs/place_kind.h"
#include "trace/trace.h"

// A walk as the subject of an operation's line (" C:\KLO -> /mnt/kelo/KLO"),
// made from its outcome while the place still holds its descriptor; ""
// when the trace is off.
struct WalkSubject {
  char text[sizeof(WalkText) + 1];
};
const char* walk_subject(const Trace& trace, const char* kelo_path, PathStatus status, const KeloPlace& place,
                         WalkSubject* out);

// What stands at a walk's place when it is no file an operation takes, in
// words for the line ("no such file").
const char* not_a_file(PlaceKind kind);

// The file library's steps for one operation (kelo_fs/file_step.h): none
// is a line of its own; the first that failed, in words while tracing, is
// the reason the operation's line gives ("" while none has), and the first
// leftover (a file that was to go but stayed) is said at the line's end.
struct FailedStep {
  const Trace* trace;
  char text[kTraceTextSize];
  char leftover[kTraceTextSize];
};
StepListener first_failure_into(const Trace& trace, FailedStep* failed);

// What the line says after the program's name, each part left out where
// it is "" (or nullptr):
//   <operation><subject>: <outcome>[: <reason>][; <leftover>]
//   delete C:\KLO\TCLD.ORG -> /mnt/kelo/KLO/TCLD.ORG: deleted, but perhaps not on disk: Input/output error
// The subject is the walks' texts, each led by a space, and whatever else
// the operation names; the reason is why it went as it did, where the walks
// have not said it (what stands there, the first failed step, the system's
// error).
struct OperationLine {
  const char* operation;
  const char* subject;
  const char* outcome;
  const char* reason = "";
  const char* leftover = "";
};
void trace_operation_line(const Trace& trace, const OperationLine& line);

// One operation of the host, from its first walk to its line: the places
// its walks found, the subject they and the operation name, the first
// failed step where the line tells it, and the line itself. Each place is
// released before the line is written.
struct OperationWalk {
  PathStatus status = PathStatus::Invalid;
  KeloPlace place;
};
constexpr int kMostOperationWalks = 2;  // a copy's source and target
struct HostOperation {
  const Trace* trace;
  const char* name;  // "open_read"
  char subject[2 * sizeof(WalkSubject) + 8];
  std::size_t subject_size;  // the bytes the subject may take, its end included: sizeof subject, or fewer
  OperationWalk walks[kMostOperationWalks];
  int walked;
  FailedStep failed;  // told only where the operation asked for its steps
};
void begin_operation(HostOperation* operation, const Trace& trace, const char* name);

// Walks kelo_path for the operation (through indexes where given) and adds
// the walk to its subject, made while the place still holds its
// descriptor.
const OperationWalk& walk_for(HostOperation* operation, DriveMap* drives, const char* kelo_path,
                              const IndexSource* indexes = nullptr);

// Adds to the subject, while tracing.
void add_to_subject(HostOperation* operation, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The listener for the file library's steps where the line says the first
// that failed (operation->failed); an operation whose line does not leaves
// its steps untold.
StepListener steps_for_line(HostOperation* operation);

// Lets go of the places the walks found; the line does so too.
void release_walks(HostOperation* operation);

// The operation's line (as trace_operation_line), after its places are
// released. Where it has no outcome, the line is its name and subject
// alone ("close C:\KLO\TCLD.ORG").
void end_operation(HostOperation* operation, const char* outcome, const char* reason = "",
                   const char* leftover = "");
