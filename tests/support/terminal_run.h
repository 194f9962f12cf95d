// Runs a built program the way a person at a terminal would: a fresh
// pseudo-terminal is its controlling terminal (where it reads its key),
// standard input is empty, and standard output and error are pipes whose
// bytes the test gets back unchanged (or standard output is the terminal).
#pragma once

#include <string>
#include <vector>

struct TerminalRun {
  std::vector<std::string> argv;         // argv[0] is what the program sees as its name
  std::string program;                   // file to execute; argv[0] when empty
  std::vector<std::string> environment;  // NAME=value entries added to (or replacing) ours
  std::string directory;                 // working directory; ours when empty
  std::string keys;                      // typed once the output shows `type_after`
  std::string type_after = "? ";         // a text the program prints when it waits for the key
  bool no_terminal = false;              // run with no controlling terminal at all
  int user = -1;                         // >= 0: runs as this user and group (see plain_user.h)
  int group = -1;
  // Standard output on the terminal too, which passes the bytes through as
  // they are (no output processing, no echo); output is what it got.
  bool output_on_terminal = false;
  // Once the output shows this text, the reading end of standard output is
  // closed, as `| head` does; empty: never.
  std::string close_output_after;
  int timeout_ms = 20000;  // then the program is killed
};

struct TerminalResult {
  int exit_status = -1;  // 0..255 when it exited
  int signal = 0;        // the signal that ended it, or 0
  bool timed_out = false;
  std::string output;  // standard output, byte for byte
  std::string errors;  // standard error
};

TerminalResult run_on_terminal(const TerminalRun& run);

// Milliseconds of a monotonic clock, for deadlines.
long monotonic_ms();

// This process's environment with the NAME=value entries of overrides added,
// each replacing an entry of the same name. KELO_TRACE is left out unless an
// override sets it: a trace the developer asked for must not change what a
// test sees.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);
