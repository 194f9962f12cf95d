/*
 * Reads strace's text output back into calls, and builds the options that make strace record a run
 * or disturb it at one chosen call. Data goes round in a loop: a recorded trace becomes a list of
 * calls, a call becomes a name with its occurrence number, and that pair becomes an injection for
 * the options of a later run. Single-process traces and followed ones have separate readers, since
 * followed lines start with a process id and may hold half a call. The functions share no state,
 * and each read starts again from the top of the file.
 */
#include "strace_trace.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>

std::vector<TracedCall> read_trace(const std::string& path) {
  std::vector<TracedCall> calls;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Signal and exit lines start with "---" or "+++"; a call's line starts
    // with its name, then its arguments in parentheses.
    const std::size_t open = line.find('(');
    if (open == std::string::npos || open == 0) continue;
    const std::string name = line.substr(0, open);
    // A line led by a process id would give a name with a space in it, such as "812 openat", and
    // is dropped here.
    if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) continue;
    calls.push_back({name, line});
  }
  return calls;
}

std::vector<CallPoint> every_call(const std::vector<TracedCall>& calls) {
  std::vector<CallPoint> points;
  std::map<std::string, int> seen;
  // The count is raised before it is stored, so numbering starts at 1: openat, write, openat gives
  // openat 1, write 1, openat 2.
  for (const TracedCall& call : calls) points.push_back({call.name, ++seen[call.name]});
  return points;
}

std::vector<std::string> strace_options(const std::string& trace_file,
                                        const std::vector<std::string>& injections) {
  std::vector<std::string> options = {"-qq", "-y", "-e", "signal=none", "-o", trace_file};
  for (const std::string& injection : injections) {
    options.push_back("-e");
    options.push_back("inject=" + injection);
  }
  return options;
}

std::string strace_option_line(const std::string& trace_file, const std::vector<std::string>& injections) {
  // The tool runs where the kernel lets it write on its drive only: its
  // trace goes through a descriptor opened before the installer started.
  std::string line = trace_file == "/dev/null" ? "-y -o /dev/null" : "-y -o |cat>&9";
  // strace takes an -o value that starts with "|" as a command to pipe the trace into.
  for (const std::string& injection : injections) line += " -e inject=" + injection;
  return line;
}

// For {"openat", 3} this gives "openat:signal=KILL:when=3".
std::string kill_at(const CallPoint& point) {
  return point.name + ":signal=KILL:when=" + std::to_string(point.occurrence);
}

std::string fail_at(const CallPoint& point, const std::string& error) {
  return point.name + ":error=" + error + ":when=" + std::to_string(point.occurrence);
}

namespace {

// Where the parenthesis that opens at text[open] closes, or npos. Strings
// and the paths strace shows after descriptors ("3</a (deleted)>") may hold
// parentheses of their own.
std::size_t closing_parenthesis(const std::string& text, std::size_t open) {
  int depth = 0;
  for (std::size_t at = open; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      // Stepping over the character after a backslash keeps an escaped quote from ending the
      // string early.
      for (++at; at < text.size() && text[at] != '"'; ++at)
        if (text[at] == '\\') ++at;
    } else if (c == '<' && at > 0 &&
               (std::isdigit(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == 'D')) {
      // A path follows a descriptor number or the D of AT_FDCWD; jumping to its ">" leaves
      // parentheses in the path uncounted.
      at = text.find('>', at);
      if (at == std::string::npos) return at;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return at;
    }
  }
  return std::string::npos;
}

// Fills in as much as the text allows: signal and exit lines keep an empty name, and a call whose
// parenthesis never closes has a name but no arguments or result.
ProcessCall parse_call(int pid, const std::string& text) {
  ProcessCall call;
  call.pid = pid;
  call.line = text;
  const std::size_t open = text.find('(');
  if (text.rfind("---", 0) == 0 || text.rfind("+++", 0) == 0 || open == std::string::npos) return call;
  call.name = text.substr(0, open);
  const std::size_t close = closing_parenthesis(text, open);
  if (close == std::string::npos) return call;
  call.arguments = text.substr(open + 1, close - open - 1);
  // Searching from the closing parenthesis skips any "= " inside the arguments.
  const std::size_t equals = text.find("= ", close);
  if (equals != std::string::npos) call.result = text.substr(equals + 2);
  return call;
}

}  // namespace

std::vector<ProcessCall> read_followed_trace(const std::string& path) {
  static const std::string kUnfinished = " <unfinished ...>";
  static const std::string kResumed = " resumed>";
  std::vector<ProcessCall> calls;
  std::map<int, std::string> started;  // a call's first half, by process
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const int pid = std::atoi(line.c_str());
    std::string text = line.substr(space + 1);
    while (!text.empty() && text[0] == ' ') text.erase(0, 1);
    if (text.size() > kUnfinished.size() && text.ends_with(kUnfinished)) {
      // The first half waits here under its process id, so the joined call takes its place in the
      // list where it ended, not where it began. A half that is never resumed is left out.
      started[pid] = text.substr(0, text.size() - kUnfinished.size());
      continue;
    }
    if (text.rfind("<... ", 0) == 0) {
      const std::size_t resumed = text.find(kResumed);
      if (resumed == std::string::npos) continue;
      // "read(3, " and "<... read resumed>"ab", 2) = 2" join as "read(3, "ab", 2) = 2".
      text = started[pid] + text.substr(resumed + kResumed.size());
      started.erase(pid);
    }
    calls.push_back(parse_call(pid, text));
  }
  return calls;
}

// index must lie within calls. The call at index counts itself, so the occurrence is at least 1.
CallPoint point_in_process(const std::vector<ProcessCall>& calls, std::size_t index) {
  CallPoint point{calls[index].name, 0};
  for (std::size_t i = 0; i <= index; ++i)
    if (calls[i].pid == calls[index].pid && calls[i].name == point.name) ++point.occurrence;
  return point;
}

std::vector<std::string> followed_strace_options(const std::string& trace_file,
                                                 const std::vector<std::string>& injections) {
  std::vector<std::string> options = {"-f", "-e", "signal=SIGSTOP"};
  const std::vector<std::string> rest = strace_options(trace_file, injections);
  // The shared options go between -f and the last -e, so signal=SIGSTOP comes after their
  // signal=none and replaces it.
  options.insert(options.begin() + 1, rest.begin(), rest.end());
  return options;
}

std::string stop_at(const CallPoint& point) {
  return point.name + ":signal=STOP:when=" + std::to_string(point.occurrence);
}

bool is_stop(const ProcessCall& call) {
  return call.name.empty() && call.line.rfind("--- stopped by SIGSTOP", 0) == 0;
}

// A process is listed once for each stop, and stays listed after it has been continued.
std::vector<int> stopped_processes(const std::string& trace_file) {
  std::vector<int> pids;
  for (const ProcessCall& call : read_followed_trace(trace_file))
    if (is_stop(call)) pids.push_back(call.pid);
  return pids;
}
