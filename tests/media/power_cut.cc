#include "power_cut.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "kelo_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void pause_a_moment() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

// Starts argv in a session of its own (so its whole process group can be
// killed), output to log. The process id, or -1.
pid_t start(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<std::string> copies = argv;  // execv takes writable strings
  std::vector<char*> args;
  args.reserve(copies.size() + 1);
  for (std::string& arg : copies) args.push_back(arg.data());
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  const int null = open("/dev/null", O_RDONLY);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(null, 0);
  dup2(out, 1);
  dup2(out, 2);
  execv(args[0], args.data());
  _exit(127);
}

// A file of /proc/PID, read with plain calls: the process may go meanwhile
// (the stream library throws then). Empty when it is gone.
std::string read_proc(pid_t pid, const char* name) {
  const int fd = open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buffer[4096];
  for (ssize_t got = 0; (got = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  close(fd);
  return text;
}

// A line of /proc/PID/status ("TracerPid:"), its value; -1 when gone.
long status_value(pid_t pid, const std::string& key) {
  std::istringstream in(read_proc(pid, "status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return -1;
}

// The process's state letter, 'X' when it is gone.
char state_of(pid_t pid) {
  const std::string stat = read_proc(pid, "stat");
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 'X' : stat[paren + 2];
}

pid_t parent_of(pid_t pid) {
  const std::string stat = read_proc(pid, "stat");
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(stat.substr(paren + 2));
  char state = 0;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

// The guest's helper processes: its children that it does not trace (those
// it traces run the guest's own programs). One of them writes the disks.
std::vector<pid_t> helpers_of(pid_t guest) {
  std::vector<pid_t> helpers;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return helpers;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    if (parent_of(static_cast<pid_t>(pid)) == guest && status_value(static_cast<pid_t>(pid), "TracerPid:") == 0)
      helpers.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return helpers;
}

// Kills a session's whole process group and reaps its leader.
void end_group(pid_t leader) {
  kill(-leader, SIGKILL);
  waitpid(leader, nullptr, 0);
}

int hex_digit(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

struct LoggedWrite {
  long long offset;
  std::string data;
};

// The completed pwrite64 calls of an strace -xx log, in order. False with
// error set for a line that cannot be read whole.
bool read_write_log(const std::string& path, std::vector<LoggedWrite>* writes, std::string* error) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const std::size_t call = line.find("pwrite64(");
    if (call == std::string::npos) continue;
    const std::size_t result = line.rfind(") = ");
    if (result == std::string::npos || line.compare(result + 4, 1, "?") == 0) continue;  // the cut
    const std::size_t open_quote = line.find('"', call);
    const std::size_t close_quote = line.find('"', open_quote + 1);
    if (open_quote == std::string::npos || close_quote == std::string::npos ||
        line.compare(close_quote + 1, 3, "...") == 0) {
      *error = "a write the log does not hold whole: " + line.substr(0, 120);
      return false;
    }
    LoggedWrite write;
    for (std::size_t at = open_quote + 1; at + 3 < close_quote + 1; at += 4)
      write.data += static_cast<char>(hex_digit(line[at + 2]) * 16 + hex_digit(line[at + 3]));
    // ..., SIZE, OFFSET) = WRITTEN
    std::istringstream tail(line.substr(close_quote + 2));
    long long size = 0;
    char comma = 0;
    tail >> size >> comma >> write.offset;
    const long long written = std::strtoll(line.c_str() + result + 4, nullptr, 10);
    if (written != size || static_cast<long long>(write.data.size()) != size) {
      *error = "a short or unreadable write: " + line.substr(0, 120);
      return false;
    }
    writes->push_back(write);
  }
  return true;
}

// Waits for the guest to be ready (its volumes mounted) or to end. False
// when it did not get ready; then it has ended.
bool wait_until_ready(pid_t guest, const std::string& job, Clock::time_point deadline) {
  while (!exists(job + "/ready") && Clock::now() < deadline) {
    if (waitpid(guest, nullptr, WNOHANG) == guest) {
      kill(-guest, SIGKILL);  // its helpers
      return false;
    }
    pause_a_moment();
  }
  if (exists(job + "/ready")) return true;
  end_group(guest);
  return false;
}

// Starts strace on the helpers, logging every write to the volume and
// killing the writer at the cut_at-th (0: never). Its pid once it holds
// every helper, else -1.
pid_t attach_tracer(const GuestBoot& boot, const std::vector<pid_t>& helpers, int cut_at,
                    const std::string& write_log, Clock::time_point deadline) {
  std::vector<std::string> strace = {STRACE_PROGRAM, "-qq", "-xx", "-s", "65536", "-e", "signal=none",
                                     "-e", "trace=pwrite64", "-P", boot.volume_image, "-o", write_log};
  if (cut_at > 0) {
    strace.emplace_back("-e");
    strace.emplace_back("inject=pwrite64:signal=KILL:when=" + std::to_string(cut_at));
  }
  for (const pid_t helper : helpers) {
    strace.emplace_back("-p");
    strace.emplace_back(std::to_string(helper));
  }
  const pid_t tracer = start(strace, boot.job_directory + "/strace.log");
  auto holds_all = [&] {
    for (const pid_t helper : helpers)
      if (status_value(helper, "TracerPid:") != tracer) return false;
    return !helpers.empty();
  };
  while (Clock::now() < deadline && waitpid(tracer, nullptr, WNOHANG) == 0) {
    if (holds_all()) return tracer;
    pause_a_moment();
  }
  end_group(tracer);
  return -1;
}

// Waits for the cut (a helper killed by the tracer) or the guest's end;
// the guest is gone after either. True for a cut.
bool wait_for_cut(pid_t guest, const std::vector<pid_t>& helpers, bool cutting, Clock::time_point deadline,
                  bool* ended) {
  *ended = false;
  while (Clock::now() < deadline) {
    if (waitpid(guest, nullptr, WNOHANG) == guest) {
      *ended = true;
      return false;
    }
    for (const pid_t helper : helpers) {
      if (!cutting || (state_of(helper) != 'Z' && state_of(helper) != 'X')) continue;
      end_group(guest);
      return true;
    }
    pause_a_moment();
  }
  end_group(guest);
  return false;
}

std::string guest_notes(const std::string& job) {
  return "guest notes:\n" + read_file(job + "/guest.log") + "job output:\n" + read_file(job + "/job.log");
}

}  // namespace

CutOutcome boot_guest_with_cut(const GuestBoot& boot, int cut_at, const std::string& write_log) {
  CutOutcome outcome;
  const std::string& job = boot.job_directory;
  for (const char* name : {"/guest.log", "/ready", "/go", "/job.log"}) unlink((job + name).c_str());
  write_file(job + "/job.sh", boot.job);
  const pid_t guest =
      start({UML_PROGRAM, "mem=256M", "root=/dev/root", "rootfstype=hostfs", "rootflags=/", "rw",
             "ubd0r=" + boot.diskette_image, "ubd1=" + boot.volume_image, std::string("init=") + GUEST_INIT,
             "MEDIA_JOB=" + job, "MEDIA_DRIVER=" + boot.driver, "MEDIA_WAIT=1", "con=null", "con0=null,fd:2"},
            job + "/console.log");
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(240);
  if (!wait_until_ready(guest, job, deadline)) {
    const std::string log = read_file(job + "/guest.log");
    if (log.find("skip: ") != std::string::npos)
      outcome.skip = log;
    else
      outcome.failure = "the guest did not get ready\n" + guest_notes(job);
    return outcome;
  }
  outcome.ready_image = write_log + ".ready.img";
  write_file(outcome.ready_image, read_file(boot.volume_image));
  const std::vector<pid_t> helpers = helpers_of(guest);
  const pid_t tracer = attach_tracer(boot, helpers, cut_at, write_log, deadline);
  if (tracer < 0) {
    end_group(guest);
    outcome.failure = "strace could not attach to the guest's helpers: " + read_file(job + "/strace.log");
    return outcome;
  }
  write_file(job + "/go", "go\n");
  bool ended = false;
  outcome.cut = wait_for_cut(guest, helpers, cut_at > 0, deadline, &ended);
  waitpid(tracer, nullptr, 0);
  if (!outcome.cut && !ended) outcome.failure = "the guest neither ended nor was cut in time\n";
  std::vector<LoggedWrite> writes;
  std::string error;
  if (!read_write_log(write_log, &writes, &error)) outcome.failure += error + "\n";
  outcome.writes = static_cast<int>(writes.size());
  outcome.log = guest_notes(job);
  if (!outcome.cut && read_file(job + "/guest.log").find("unmounted\n") == std::string::npos)
    outcome.failure += "the guest did not unmount the volumes cleanly\n";
  return outcome;
}

std::string check_write_log(const std::string& start_image, const std::string& write_log,
                            const std::string& image) {
  std::vector<LoggedWrite> writes;
  std::string error;
  if (!read_write_log(write_log, &writes, &error)) return error;
  std::string expected = read_file(start_image);
  for (const LoggedWrite& write : writes) {
    if (write.offset < 0 || static_cast<std::size_t>(write.offset) + write.data.size() > expected.size())
      return "a write past the image's end at " + std::to_string(write.offset);
    expected.replace(static_cast<std::size_t>(write.offset), write.data.size(), write.data);
  }
  const std::string actual = read_file(image);
  if (actual == expected) return "";
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return "the image differs from the start image with the " + std::to_string(writes.size()) +
         " logged writes, first at byte " + std::to_string(at);
}
