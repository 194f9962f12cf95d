/*
 * Forks a leader, which forks the program, and joins them to the caller by three pipes: output,
 * errors and a report channel. The leader sends the program's pid first, which pty_start reads
 * before it returns, and later its wait status. From then on bytes move only while a caller is
 * inside pump, so pty_wait and pty_finish both loop over it and collect into session->result. The
 * end of a run is the end of all three pipes, which is why each process closes the write ends it
 * does not need.
 */
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The pointers lead into texts, which must outlive them and stay unchanged until exec. The closing
// null is how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// A pipe or terminal may take only part of the bytes, so the rest is offered again. Any error
// other than an interruption ends the attempt without a report to the caller.
void write_fully(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, at, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    at += written;
    size -= static_cast<std::size_t>(written);
  }
}

// The program: its own process group, in the terminal's foreground, no core
// files (SIGQUIT is among the signals tested), then exec. Only
// async-signal-safe calls from here on.
[[noreturn]] void become_program(int terminal, int out, int err, const char* directory, char** argv,
                                 char** envp, const char* file) {
  setpgid(0, 0);
  signal(SIGTTOU, SIG_IGN);  // We are still in the background while we take the foreground.
  tcsetpgrp(terminal, getpid());
  // An ignored signal stays ignored across exec, so the default must be restored or the program
  // would start with SIGTTOU switched off.
  signal(SIGTTOU, SIG_DFL);
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  const int null_fd = open("/dev/null", O_RDONLY);
  // Descriptor 0 is /dev/null, so typed keys reach the program through the terminal and not
  // through standard input. The copies dup2 makes survive exec, while the close-on-exec pipe ends
  // they come from do not.
  dup2(null_fd, 0);
  dup2(out, 1);
  dup2(err, 2);
  // The exit codes tell the failures apart: 126 for the directory, 127 for the exec itself.
  if (directory[0] != '\0' && chdir(directory) != 0) _exit(126);
  execve(file, argv, envp);
  _exit(127);
}

// The leader: a new session with the terminal as its controlling terminal,
// the program as its child, and every orphan of the program adopted and
// waited for.
[[noreturn]] void become_leader(const char* slave_name, int master, int out, int err, int report,
                                const char* directory, char** argv, char** envp, const char* file) {
  close(master);
  // A new session has no controlling terminal, which TIOCSCTTY needs below. A freshly forked child
  // leads no process group, so setsid is allowed here.
  setsid();
  const int terminal = open(slave_name, O_RDWR);
  // No pid has been written yet, so pty_start reads the end of the report pipe and returns false.
  if (terminal < 0) _exit(125);
  ioctl(terminal, TIOCSCTTY, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t program = fork();
  if (program == 0) {
    close(report);
    become_program(terminal, out, err, directory, argv, envp, file);
  }
  // The program makes the same call. Whichever process runs first, the group exists before the pid
  // is reported, so pty_finish can signal it by number.
  setpgid(program, program);
  close(out);
  close(err);
  write_fully(report, &program, sizeof program);
  // Runs until waitpid finds no child left, adopted ones included. Only the program's own status
  // is reported; the others are just reaped.
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(-1, &status, 0);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) break;
    if (ended == program) write_fully(report, &status, sizeof status);
  }
  _exit(0);
}

// Reads what is there on the pipes and the terminal; false once nothing is
// left to read from the program's pipes and the leader.
bool pump(PtySession* session, int wait_ms) {
  pollfd fds[4] = {{session->out, POLLIN, 0},
                   {session->err, POLLIN, 0},
                   {session->report, POLLIN, 0},
                   {session->master, POLLIN, 0}};
  if (session->out < 0 && session->err < 0 && session->report < 0) return false;
  // A timeout or an interrupted poll counts as "still running"; the callers keep the deadline.
  // Descriptors already closed are -1, which poll skips.
  if (poll(fds, 4, wait_ms) <= 0) return true;
  char buffer[65536];
  int* const fd_of[3] = {&session->out, &session->err, &session->report};
  for (int i = 0; i < 3; ++i) {
    // Tests for any event, not just POLLIN, because a pipe whose writers are gone may show only
    // POLLHUP. The read then returns 0 and the descriptor is retired.
    if (*fd_of[i] < 0 || fds[i].revents == 0) continue;
    const ssize_t got = read(*fd_of[i], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(*fd_of[i]);
      *fd_of[i] = -1;
    } else if (i == 0) {
      session->result.output.append(buffer, static_cast<std::size_t>(got));
    } else if (i == 1) {
      session->result.errors.append(buffer, static_cast<std::size_t>(got));
    } else if (static_cast<std::size_t>(got) >= sizeof(int)) {
      std::memcpy(&session->wait_status, buffer, sizeof(int));  // The pid came before, read by pty_start.
      session->reported = true;
    }
  }
  if (fds[3].revents & POLLIN) (void)!read(session->master, buffer, sizeof buffer);  // Echo: keep it drained.
  return true;
}

}  // namespace

// False means no usable session, but descriptors may already be open, so the caller still needs
// pty_close.
bool pty_start(PtySession* session, const TerminalRun& run, const termios* settings) {
  session->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (session->master < 0 || grantpt(session->master) != 0 || unlockpt(session->master) != 0) return false;
  const std::string slave_name = ptsname(session->master);
  session->slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (session->slave < 0) return false;
  if (settings != nullptr && tcsetattr(session->slave, TCSANOW, settings) != 0) return false;
  // Read back from the terminal rather than copied from settings, so that it also holds the
  // defaults when none were given.
  if (tcgetattr(session->slave, &session->initial) != 0) return false;
  int out[2];
  int err[2];
  int report[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) return false;

  // Everything that allocates is built before the fork, leaving the children with ready pointers
  // only.
  std::vector<std::string> argv_text = run.argv;
  std::vector<std::string> env_text = environment_with(run.environment);
  std::vector<char*> argv = pointers(argv_text);
  std::vector<char*> envp = pointers(env_text);
  const std::string file = run.program.empty() ? run.argv[0] : run.program;

  session->leader = fork();
  if (session->leader == 0) {
    close(out[0]);
    close(err[0]);
    close(report[0]);
    become_leader(slave_name.c_str(), session->master, out[1], err[1], report[1], run.directory.c_str(),
                  argv.data(), envp.data(), file.c_str());
  }
  // With a write end still open here, the pipes would never reach their end and pump would never
  // return false.
  close(out[1]);
  close(err[1]);
  close(report[1]);
  session->out = out[0];
  session->err = err[0];
  session->report = report[0];
  pid_t program = -1;
  // Blocks until the leader has forked the program and written its pid.
  if (read(session->report, &program, sizeof program) != static_cast<ssize_t>(sizeof program)) return false;
  session->program = program;
  return true;
}

bool pty_wait(PtySession* session, const std::function<bool()>& done, int timeout_ms) {
  const long deadline = monotonic_ms() + timeout_ms;
  while (!done()) {
    // Pumps at most 5 ms at a time, so a condition outside the output, such as a process state, is
    // looked at often. The final done() decides the result even when time has run out or the pipes
    // have ended.
    if (monotonic_ms() >= deadline || !pump(session, 5)) return done();
  }
  return true;
}

// Searches all output since the start, so text printed before this call matches at once.
bool pty_wait_for_output(PtySession* session, const std::string& text, int timeout_ms) {
  return pty_wait(
      session, [&] { return session->result.output.find(text) != std::string::npos; }, timeout_ms);
}

void pty_type(PtySession* session, const std::string& bytes) {
  write_fully(session->master, bytes.data(), bytes.size());
}

bool pty_settings(const PtySession* session, termios* settings) {
  return tcgetattr(session->slave, settings) == 0;
}

char pty_program_state(const PtySession* session) { return process_state(session->program); }

char process_state(pid_t process) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(process));
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return '?';
  char text[512] = {};
  const std::size_t got = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  // In "12 (a) b) S 1" the last parenthesis is the one after b, and the state two characters on is
  // S.
  const char* after_name = std::strrchr(text, ')');  // The name may hold spaces and parentheses.
  return got > 0 && after_name != nullptr && after_name[1] == ' ' ? after_name[2] : '?';
}

pid_t pty_program_child(const PtySession* session) {
  char path[80];
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", static_cast<int>(session->program),
                static_cast<int>(session->program));
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return -1;
  int child = -1;
  // A process without children has an empty list, so nothing is converted.
  if (std::fscanf(file, "%d", &child) != 1) child = -1;
  std::fclose(file);
  return child;
}

TerminalResult pty_finish(PtySession* session, int timeout_ms) {
  const long deadline = monotonic_ms() + timeout_ms;
  while (pump(session, 20)) {
    if (monotonic_ms() < deadline) continue;
    session->result.timed_out = true;
    // The negative number addresses the whole process group, not just the program.
    kill(-session->program, SIGKILL);
    kill(session->program, SIGCONT);
    while (pump(session, 20)) {
    }
    break;
  }
  int leader_status = 0;
  // The report pipe has ended by now, so the leader is exiting and this wait only collects it.
  waitpid(session->leader, &leader_status, 0);
  // Exit status and signal exclude each other. Without a report both keep their initial values.
  if (session->reported && WIFEXITED(session->wait_status))
    session->result.exit_status = WEXITSTATUS(session->wait_status);
  if (session->reported && WIFSIGNALED(session->wait_status))
    session->result.signal = WTERMSIG(session->wait_status);
  return session->result;
}

// The handles are reset to -1, so a second call does nothing.
void pty_close(PtySession* session) {
  if (session->master >= 0) close(session->master);
  if (session->slave >= 0) close(session->slave);
  session->master = session->slave = -1;
}

TerminalResult pty_run(const TerminalRun& run) {
  PtySession session;
  if (!pty_start(&session, run, nullptr)) {
    pty_close(&session);
    return session.result;
  }
  if (!run.keys.empty()) {
    // If the awaited text never shows, nothing is typed. pty_finish then starts its own deadline,
    // so with a timeout of 1000 ms a run can take about 2000 ms.
    if (run.type_after.empty() || pty_wait_for_output(&session, run.type_after, run.timeout_ms))
      pty_type(&session, run.keys);
  }
  const TerminalResult result = pty_finish(&session, run.timeout_ms);
  pty_close(&session);
  return result;
}

// Compares field by field, since padding inside the structure could differ between equal settings.
bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}
