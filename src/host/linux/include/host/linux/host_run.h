// One run of the program on the Linux host: everything the host learns and
// holds between host_start and host_exit, its trace among them, in one
// value. Kelo's operations carry no run of their own, so each finds the
// value once (host_run) and hands the parts it needs down to the units it
// calls.
#pragma once

#include <termios.h>

#include <cstddef>

#include "host/linux/operation_line.h"
#include "kelo_fs/drive_map.h"
#include "kelo_fs/swept_directories.h"
#include "text/console_form.h"
#include "trace/trace.h"

// Standard output: one buffer, and what it is (host_console.cc).
struct ConsoleOutput {
  char buffer[4096];
  std::size_t used;
  bool terminal;     // Standard output is a terminal.
  ConsoleForm form;  // How our bytes are shown there.
};

// The terminal a key is read from, and its settings before and during the
// wait: what the signal handlers put back (host_keyboard.cc).
struct Keyboard {
  int fd;
  termios saved;
  termios single_key;
};

// The program as started, and where it lies once that is looked up
// (host_start.cc).
struct StartedProgram {
  int argc;
  char** argv;
  bool kit_looked_for;
  bool placed;
  const char* path;               // host_program_path's answer, once placed
  char kelo_path[kHostPathSize];  // the program's Kelo form, where a drive holds it
  char kit[kHostPathSize];        // drive A's directory, where the installed kit is drive A
};

// The host's long options in Kelo's spelling: argv points at these once
// --remove or --help is read (host_options.cc), which writes them then. The
// run is all zeros at the start, so that it takes no room in the program's
// file.
struct KeloSpelling {
  char remove[3];
  char help[3];
};

// The trace's lines that can tell why a run failed, without the
// program's name, each kept by what it was as its maker said it, never by
// its words (host_notes.cc).
struct KeptLines {
  bool failed;                  // the run failed: nothing is kept after it
  bool question_asked;          // failures after it come from the answer's work
  char latest[kTraceTextSize];  // the line just made, until its maker says what it was
  bool last_of_environment;     // the last is get_env's or put_env's
  char last[kTraceTextSize];
  char release_refused[kTraceTextSize];    // the last release passed over or refused
  char first_unset_drive[kTraceTextSize];  // a scan's first walk to an unset drive
};

// What a person at standard error may be told (host_notes.cc).
struct PersonNotes {
  int person_asked = 0;  // whether standard error is a terminal: 0 not asked yet, 1 yes, 2 no
  bool failure_noted = false;
  bool keeping = false;  // lines are made and kept for a person
  KeptLines kept{};
};

// The drive this run holds (host_lock.cc), what of it the run has swept,
// and the kernel's hold on its writes (host_confinement.cc).
struct HeldDrive {
  char letter = 0;  // 0: none
  SweptDirectories swept;
  bool hold_writes = false;  // the lock holds the run's writes to the drive
  bool writes_held = false;  // tried once: a second drive must stay out of reach
};

// An open of a drive that is not there, its line held back while the next
// opens only try the same path on other letters (a scan of C: to Z:), so
// that one line names them all (host_files.cc).
struct HeldNoDriveLine {
  bool held;
  char operation[16];
  char subject[kTraceTextSize];  // the first open's walk, as its own line gives it
  char rest[128];                // the path after its letter and colon (a longer one is not held)
  char letters[27];              // the letters tried after it, in order
};

// The run, part by part; host_start fills it.
struct HostRun {
  Trace trace{};
  ConsoleOutput console{};
  Keyboard keyboard{};
  StartedProgram started{};
  KeloSpelling spelling{};
  PersonNotes notes{};
  DriveMap drives{};
  HeldDrive held{};
  HeldNoDriveLine no_drive_line{};
  HostOperation operation{};  // the operation under way: its subject, failed step and walks
};

// The run of this process.
HostRun& host_run();
