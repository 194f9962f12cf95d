// Runs a built program the way a person at a terminal would, as a shell
// runs a job: a leader process owns the session and a fresh pseudo-terminal,
// and the program runs in its own process group in the foreground, where it
// reads its key. Standard input is empty; standard output and error are
// pipes whose bytes the test gets back unchanged (or standard output is the
// terminal). So the terminal's keys reach the program as signals (Ctrl-C,
// Ctrl-Z), its process group is not orphaned (a Ctrl-Z really stops it), and
// the program's end does not hang up the terminal on a child it leaves
// running: the leader adopts such children and waits for them, the way a
// user's shell would stay.
//
// A whole run at once (run_on_terminal), or step by step for tests that act
// while the program waits: start, wait for something (pumping the output
// meanwhile), type or signal, look at the terminal's settings or the
// program's state, finish.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

struct TerminalRun {
  std::vector<std::string> argv;         // argv[0] is what the program sees as its name
  std::string program;                   // file to execute; argv[0] when empty
  std::vector<std::string> environment;  // NAME=value entries added to (or replacing) ours
  std::string directory;                 // working directory; ours when empty
  std::string keys;                      // typed once the output shows `type_after`
  // A text the program prints when it waits for the key; the keys follow a
  // moment after it, as a person's would. Empty: typed at once.
  std::string type_after = "? ";
  bool no_terminal = false;  // run with no controlling terminal at all
  int user = -1;             // >= 0: runs as this user and group (see plain_user.h)
  int group = -1;
  // Standard output on the terminal too, which passes the bytes through as
  // they are (no output processing, no echo); output is what it got.
  bool output_on_terminal = false;
  // ... but with the output processing a user's terminal has (OPOST and
  // ONLCR: a line feed shown as CR LF).
  bool output_processed = false;
  // Standard error on the terminal, the same way, its output a pipe still;
  // errors is then what the terminal got.
  bool errors_on_terminal = false;
  // Once the output shows this text, the reading end of standard output is
  // closed, as `| head` does; empty: never.
  std::string close_output_after;
  int timeout_ms = 20000;  // then the program is killed with its process group
};

struct TerminalResult {
  int exit_status = -1;  // 0..255 when it exited
  int signal = 0;        // the signal that ended it, or 0
  bool timed_out = false;
  std::string output;  // standard output, byte for byte
  std::string errors;  // standard error
};

// A whole run: start, type run.keys once the output shows run.type_after,
// finish.
TerminalResult run_on_terminal(const TerminalRun& run);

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
  bool output_on_terminal = false;
  // ... but with the output processing a user's terminal has (OPOST and
  // ONLCR: a line feed shown as CR LF).
  bool output_processed = false;
  bool errors_on_terminal = false;
  std::string close_output_after;
  termios initial{};  // the terminal's settings as the program found them
  TerminalResult result;
};

// Starts run.argv (run.program when given) with run.environment added to
// ours, in run.directory. run.keys and type_after are not used here; see
// pty_type and run_on_terminal. settings, when given, are put on the
// terminal first; session->initial holds the settings the program starts
// with.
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

// True when both settings are the same in every field a program can change.
bool same_settings(const termios& a, const termios& b);

// Milliseconds of a monotonic clock, for deadlines.
long monotonic_ms();

// This process's environment with the NAME=value entries of overrides added,
// each replacing an entry of the same name. KELO_TRACE is left out unless an
// override sets it: a trace the developer asked for must not change what a
// test sees.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);
