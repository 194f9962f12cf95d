// Runs one program inside the media tests' guest the way a person at a
// terminal would (tests/support/terminal_run.h) and leaves what happened
// beside the job for the host to judge:
//
//   media_guest_run RESULT KEYS PROGRAM [ARGUMENT...]
//
// writes RESULT.output and RESULT.errors (the bytes of standard output and
// error) and RESULT.status ("exit N", "signal N" or "timeout"). KEYS are
// typed once the program asks its question.
#include <cstdio>
#include <string>

#include "scratch_tree.h"
#include "terminal_run.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: media_guest_run RESULT KEYS PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  const std::string result_path = argv[1];
  TerminalRun run;
  run.keys = argv[2];
  run.argv.assign(argv + 3, argv + argc);
  run.timeout_ms = 120000;  // A guest runs every system call through its host: far slower.
  const TerminalResult result = run_on_terminal(run);
  const std::string status = result.timed_out     ? "timeout"
                             : result.signal != 0 ? "signal " + std::to_string(result.signal)
                                                  : "exit " + std::to_string(result.exit_status);
  const bool written = write_file(result_path + ".output", result.output) &&
                       write_file(result_path + ".errors", result.errors) &&
                       write_file(result_path + ".status", status + "\n");
  if (!written) {
    std::fprintf(stderr, "media_guest_run: cannot write %s.*\n", result_path.c_str());
    return 1;
  }
  return 0;
}
