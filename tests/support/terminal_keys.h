// What a person at a terminal does while a program waits for its key: the
// keys, as the terminal sends them, and the signals that end the wait. One
// table each, run in full against the host's keyboard on a
// pseudo-terminal; the whole installer, a job on a terminal with settings
// of the user's own, repeats only the rows marked whole_program: a key in
// two reads and a lone Escape, Ctrl-S and Ctrl-Q (which flow control would
// take) and Backspace, each one answer echoed, and the signals a user sends
// from the keyboard, which reach the job's whole process group.
#pragma once

#include <string>
#include <vector>

struct KeyCase {
  const char* name;
  std::vector<std::string> typed;  // written kKeyPauseMs apart
  int key;                         // the PC key code read; its low byte is what the installer echoes
  bool whole_program;
};

inline constexpr int kKeyPauseMs = 10;

extern const std::vector<KeyCase> kKeyCases;

struct WaitSignal {
  const char* name;
  int signal;
  const char* key;  // the key that sends it from the terminal, or nullptr
  bool whole_program;
};

extern const std::vector<WaitSignal> kWaitSignals;
