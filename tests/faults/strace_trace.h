// System call traces, as `strace -qq -e signal=none -o FILE` writes them:
// of one process (no -f), or of a whole run with every process it starts
// (-f, each line led by the process id); and the injections that pick one
// call of a process by its name and occurrence number.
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
// A trace_file other than "/dev/null" is written through descriptor 9,
// which installer_terminal_run opens on InstallerRun::unpacking_log.
std::string strace_option_line(const std::string& trace_file, const std::vector<std::string>& injections);

// "NAME:signal=KILL:when=N" and "NAME:error=ERRNO:when=N".
std::string kill_at(const CallPoint& point);
std::string fail_at(const CallPoint& point, const std::string& error);

// A whole run traced with -f, in the order things happened. A call strace
// cut in two (another process ran between its start and its end) is joined
// again.
struct ProcessCall {
  int pid = 0;
  std::string name;       // empty for a line that is no call ("--- stopped by SIGSTOP ---")
  std::string arguments;  // what stands between the call's parentheses
  std::string result;     // after " = ": "3</drive/KLO>", "-1 ENOENT (No such file or directory)"
  std::string line;       // the call as one line, without the process id
};
std::vector<ProcessCall> read_followed_trace(const std::string& path);

// The call at index as a call point of its own process, whose count strace
// keeps from the process's first call (a child's from its fork).
CallPoint point_in_process(const std::vector<ProcessCall>& calls, std::size_t index);

// strace's options for a whole run: every process followed (-f), each
// descriptor with its path, no signal lines but the stops an injection
// causes, then each -e inject=... given.
std::vector<std::string> followed_strace_options(const std::string& trace_file,
                                                 const std::vector<std::string>& injections);

// "NAME:signal=STOP:when=N": the process stops as the call returns, until
// it is sent SIGCONT. The trace shows "--- stopped by SIGSTOP ---" for it.
std::string stop_at(const CallPoint& point);

// Whether the line is such a stop.
bool is_stop(const ProcessCall& call);

// The processes stopped so far, from the trace as strace is writing it.
std::vector<int> stopped_processes(const std::string& trace_file);
