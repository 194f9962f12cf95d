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

// What a line of the trace is, as whoever made it knows it: what a
// failure's note may give as its reason (host_notes.cc).
enum class LineKind {
  Operation,          // an operation's line
  EnvironmentAnswer,  // get_env's or put_env's
  UnsetDriveWalk,     // an operation's whose walk found a drive's variable unset
  Finding,            // the installer's
  ReleaseRefused,     // the installer's finding of a release passed over or refused
};

// One operation of the host, from its first walk to its line: the walks
// it makes on the run's drives (each place, the caller's, let go before
// the line), the subject they and the operation name, the first failed
// step where the line tells it, and the line itself. The run keeps the one
// operation under way (HostRun::operation), out of every operation's
// frame: operations never start one another, so one serves them all. All
// zeros until begun.
struct PersonNotes;
struct HostOperation {
  const Trace* trace;
  DriveMap* drives;
  PersonNotes* notes;        // told what its line was, for a failure's note
  const char* name;          // "open_read"
  std::size_t subject_size;  // the bytes the subject may take, its end included: sizeof subject, or fewer
  LineKind line_kind;        // an Operation's, unless a walk met an unset drive or it is the environment's
  KeloPlace* places[2];      // a copy's source and target at most; nullptr for none
  char subject[2 * sizeof(WalkSubject) + 8];
  WalkText walk;      // a walk's text on its way into the subject
  FailedStep failed;  // told only where the operation asked for its steps
};

// Begins the operation name of run, in its one operation; its line is of
// line_kind unless a walk meets an unset drive.
struct HostRun;
HostOperation* begin_operation(HostRun& run, const char* name, LineKind line_kind = LineKind::Operation,
                               std::size_t subject_size = sizeof HostOperation::subject);

// Walks kelo_path for the operation into *place (through indexes where
// given) and adds the walk to its subject, made while the place still
// holds its descriptor. The line lets the place go.
PathStatus walk_for(HostOperation* operation, const char* kelo_path, KeloPlace* place,
                    const IndexSource* indexes = nullptr);

// Adds to the subject, while tracing.
void add_to_subject(HostOperation* operation, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The listener for the file library's steps where the line says the first
// that failed and the first leftover (operation->failed); an operation
// whose line does not leaves its steps untold.
StepListener steps_for_line(HostOperation* operation);

// Lets go of the places the walks found; the line does so too.
void release_walks(HostOperation* operation);

// The operation's line (as trace_operation_line), after its places are
// released. Where it has no outcome, the line is its name and subject
// alone ("close C:\KLO\TCLD.ORG").
void end_operation(HostOperation* operation, const char* outcome = nullptr, const char* reason = nullptr,
                   const char* leftover = nullptr);
