#include "strace_trace.h"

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
    if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) continue;
    calls.push_back({name, line});
  }
  return calls;
}

std::vector<CallPoint> every_call(const std::vector<TracedCall>& calls) {
  std::vector<CallPoint> points;
  std::map<std::string, int> seen;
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
  std::string line = "-y -o " + trace_file;
  for (const std::string& injection : injections) line += " -e inject=" + injection;
  return line;
}

std::string kill_at(const CallPoint& point) {
  return point.name + ":signal=KILL:when=" + std::to_string(point.occurrence);
}

std::string fail_at(const CallPoint& point, const std::string& error) {
  return point.name + ":error=" + error + ":when=" + std::to_string(point.occurrence);
}
