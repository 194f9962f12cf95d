// The one value the file library answers with: what a step attempted, the
// system's answer, and whether what the step made is on disk. Every
// function of the library that can fail returns one, or a handle that
// carries one; the caller, which knows the place it named, decides what
// becomes of it (a trace line, a message, a stage's text), and the library
// says nothing. Two words, so that it comes back in registers: the
// sanitizer build's program has to fit on a diskette.
#pragma once

struct FileOutcome {
  const char* call = "";  // where it failed, the call refused: "fsync", "openat", "ioctl", ...
  int error = 0;          // 0: done; else the system's errno value
  bool on_disk = false;   // what the step made is flushed, not only in place
  bool in_place = false;  // a step that failed at its flush: what it made is in place all the same
};

// The outcome of a step that failed at call.
FileOutcome failed_at(int error, const char* call);

// As failed_at where error is not 0; done ({}) where it is.
FileOutcome outcome_at(int error, const char* call);
