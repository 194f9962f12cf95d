// A program on a pseudo-terminal the way a shell runs a job: a leader
// process owns the session and the terminal, and the program runs in its own
// process group in the foreground. So the terminal's keys reach the program
// as signals (Ctrl-C, Ctrl-Z), its process group is not orphaned (a Ctrl-Z
// really stops it), and the program's end does not hang up the terminal on
// a child it leaves running: the leader adopts such children and waits for
// them, the way a user's shell would stay.
//
// Step by step, for tests that act while the program waits: start, wait for
// something (pumping the output meanwhile), type or signal, look at the
// terminal's settings or the program's state, finish.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>

#include "terminal_run.h"

struct PtySession {
  int master = -1;
  int slave = -1;  // our own handle on the terminal, to read its settings
  int out = -1;
  int err = -1;
  int report = -1;  // the leader writes the program's pid, then its wait status
  pid_t leader = -1;
  pid_t program = -1;
  bool reported = false;
  int wait_status = 0;
  termios initial{};  // the terminal's settings as the program found them
  TerminalResult result;
};

// Starts run.argv (run.program when given) with run.environment added to
// ours, in run.directory. run.keys and type_after are not used here; see
// pty_type and pty_run. settings, when given, are put on the terminal first;
// session->initial holds the settings the program starts with.
bool pty_start(PtySession* session, const TerminalRun& run, const termios* settings = nullptr);

// Pumps the program's output until done() holds or timeout_ms passes.
bool pty_wait(PtySession* session, const std::function<bool()>& done, int timeout_ms);
bool pty_wait_for_output(PtySession* session, const std::string& text, int timeout_ms);

// Types bytes on the terminal's keyboard.
void pty_type(PtySession* session, const std::string& bytes);

// The terminal's settings as they stand.
bool pty_settings(const PtySession* session, termios* settings);

// The program's state letter from /proc (R, S, T, ...), or '?' once it is gone.
char pty_program_state(const PtySession* session);

// The same for any process ('t': stopped by its tracer).
char process_state(pid_t process);

// The program's first child, or -1: the traced program when the program is
// strace.
pid_t pty_program_child(const PtySession* session);

// Waits until the program and everything it left running have ended, then
// gives the output, the errors and how the program ended. A program still
// running at timeout_ms is killed with its process group. The terminal
// stays open, for a look at its settings.
TerminalResult pty_finish(PtySession* session, int timeout_ms);

// Closes the terminal.
void pty_close(PtySession* session);

// A whole run: start, type run.keys once the output shows run.type_after
// (at once when that is empty), finish.
TerminalResult pty_run(const TerminalRun& run);

// True when both settings are the same in every field a program can change.
bool same_settings(const termios& a, const termios& b);
