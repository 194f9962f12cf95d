#include "terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "plain_user.h"

extern char** environ;

namespace {

[[noreturn]] void exec_child(const TerminalRun& run, const char* slave_name, int out_fd, int err_fd) {
  setsid();
  int slave = -1;
  if (!run.no_terminal) {
    slave = open(slave_name, O_RDWR);
    if (slave < 0) _exit(125);
    ioctl(slave, TIOCSCTTY, 0);
  }
  if (run.output_on_terminal) {
    termios settings{};
    if (slave < 0 || tcgetattr(slave, &settings) != 0) _exit(125);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    if (tcsetattr(slave, TCSANOW, &settings) != 0) _exit(125);
  }
  const int null_fd = open("/dev/null", O_RDONLY);
  dup2(null_fd, 0);
  dup2(run.output_on_terminal ? slave : out_fd, 1);
  dup2(err_fd, 2);
  if (slave > 2) close(slave);
  if (run.output_on_terminal) close(out_fd);
  if (!run.directory.empty() && chdir(run.directory.c_str()) != 0) _exit(126);
  std::vector<std::string> env_text = environment_with(run.environment);
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text = run.argv;
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string& program = run.program.empty() ? run.argv[0] : run.program;
  // Last, once the terminal and the directory are reached with our own rights.
  if (run.user >= 0 && !switch_to_user(static_cast<uid_t>(run.user), static_cast<gid_t>(run.group)))
    _exit(124);
  execve(program.c_str(), argv.data(), env.data());
  _exit(127);
}

}  // namespace

long monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = name == "KELO_TRACE";
    for (const std::string& o : overrides) replaced = replaced || o.substr(0, o.find('=')) == name;
    if (!replaced) merged.push_back(text);
  }
  merged.insert(merged.end(), overrides.begin(), overrides.end());
  return merged;
}

TerminalResult run_on_terminal(const TerminalRun& run) {
  TerminalResult result;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
  const std::string slave_name = ptsname(master);
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec: the program holds only its own ends, so a closed reading end is gone for it.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;

  const pid_t child = fork();
  if (child == 0) exec_child(run, slave_name.c_str(), out_pipe[1], err_pipe[1]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  bool typed = run.keys.empty();
  bool out_open = true;
  bool err_open = true;
  const long deadline = monotonic_ms() + run.timeout_ms;
  while (out_open || err_open) {
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {master, POLLIN, 0}};
    const long left = deadline - monotonic_ms();
    if (left <= 0) {
      kill(child, SIGKILL);
      result.timed_out = true;
      break;
    }
    if (poll(fds, 3, static_cast<int>(left)) < 0) continue;
    char buffer[4096];
    if (fds[0].revents != 0) {
      const ssize_t got = read(out_pipe[0], buffer, sizeof buffer);
      if (got > 0)
        result.output.append(buffer, static_cast<std::size_t>(got));
      else
        out_open = false;
    }
    if (fds[1].revents != 0) {
      const ssize_t got = read(err_pipe[0], buffer, sizeof buffer);
      if (got > 0)
        result.errors.append(buffer, static_cast<std::size_t>(got));
      else
        err_open = false;
    }
    if (fds[2].revents & POLLIN) {  // Keep the terminal drained.
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0 && run.output_on_terminal) result.output.append(buffer, static_cast<std::size_t>(got));
    }
    if (out_open && !run.close_output_after.empty() &&
        result.output.find(run.close_output_after) != std::string::npos) {
      close(out_pipe[0]);
      out_pipe[0] = -1;
      out_open = false;
    }
    if (!typed && result.output.find(run.type_after) != std::string::npos) {
      usleep(20000);  // Let it reach the read; keys typed earlier are fine too, just less like a person.
      (void)!write(master, run.keys.data(), run.keys.size());
      typed = true;
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (run.output_on_terminal) {  // What is still on its way once the program has ended.
    char buffer[4096];
    pollfd ready{master, POLLIN, 0};
    for (ssize_t got = 1; got > 0 && poll(&ready, 1, 200) == 1;) {  // Ends at the hang-up once drained.
      got = read(master, buffer, sizeof buffer);
      if (got > 0) result.output.append(buffer, static_cast<std::size_t>(got));
    }
  }
  if (out_pipe[0] >= 0) close(out_pipe[0]);
  close(err_pipe[0]);
  close(master);
  return result;
}
