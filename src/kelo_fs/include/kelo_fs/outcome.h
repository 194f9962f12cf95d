// The one value the file library answers with: what a step attempted, where,
// the system's answer, and whether what the step made is on disk. Every
// function of the library that can fail returns one, or a handle that
// carries one; the caller decides what becomes of it (a trace line, a
// message, a stage's text), the library says nothing.
#pragma once

struct FileOutcome {
  int error = 0;           // 0: done; else the system's errno value
  const char* call = "";   // where it failed, the call: "fsync", "openat", "ioctl", ...
  int directory = -1;      // on what: a directory held open, or an open file itself (name ".")
  const char* name = ".";  // and the name in it ("." for the directory or file itself)
  bool on_disk = false;    // what the step made is flushed, not only in place
  bool in_place = false;   // a step that failed at its flush: what it made is in place all the same
};

// The outcome of a step that failed at call on name in directory.
FileOutcome failed_at(int error, const char* call, int directory, const char* name);

// As failed_at where error is not 0; done ({}) where it is.
FileOutcome outcome_at(int error, const char* call, int directory, const char* name);
