// An operation of the Linux host as its one line of the trace, made at its
// end from what the operation learnt: the walks it made, how it ended, and
// what the file library's steps told it on the way.
#pragma once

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
