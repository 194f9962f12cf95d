// System call traces of one process, as `strace -qq -e signal=none -o FILE`
// writes them (no -f: one process per trace), and the injections that pick
// one call of such a trace by its name and occurrence number.
#pragma once

#include <string>
#include <vector>

// One system call: its name and the line strace wrote for it.
struct TracedCall {
  std::string name;
  std::string line;
};

// The calls of a trace file, in order. Empty when it cannot be read.
std::vector<TracedCall> read_trace(const std::string& path);

// A call picked by name and occurrence: the Nth call of that name in the
// process, counted from 1, the way strace's `when=N` counts.
struct CallPoint {
  std::string name;
  int occurrence = 0;
};

// Every call of the trace as a call point, in trace order.
std::vector<CallPoint> every_call(const std::vector<TracedCall>& calls);

// strace's options for the installer or the unpacking tool: no messages of
// its own, no signal lines, each descriptor shown with its path (the
// programs work relative to open directories), the trace to trace_file
// ("/dev/null" for none), then each -e inject=... given.
std::vector<std::string> strace_options(const std::string& trace_file,
                                        const std::vector<std::string>& injections);

// The same options as one line, for the traced unpacking tool's script.
std::string strace_option_line(const std::string& trace_file, const std::vector<std::string>& injections);

// "NAME:signal=KILL:when=N" and "NAME:error=ERRNO:when=N".
std::string kill_at(const CallPoint& point);
std::string fail_at(const CallPoint& point, const std::string& error);
