/*
 * Runs a program as a terminal job with three processes: the test, a leader that owns the session,
 * and the program the leader forks. pty_start sets up a PtySession and returns once the leader has
 * reported the program's pid. From then on pump moves bytes from the pipes and the terminal into
 * the session's result, driven by pty_wait and pty_finish. The leader exits when it has no child
 * left, which closes the report pipe and lets pty_finish end. pty_close comes last, since the
 * terminal can still be examined until then.
 */
#include "terminal_run.h"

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

#include "plain_user.h"

extern char** environ;

namespace {

// The pointers lead into the strings of texts, so texts must outlive the result and stay
// unchanged; execve needs the closing nullptr as an end mark.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Goes on after a short or interrupted write and gives up silently on other failures, so the
// caller does not learn of lost bytes.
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

// What the leader's children need of the run, ready before the fork: after
// it only async-signal-safe calls are made.
struct ProgramStart {
  const char* file;
  char** argv;
  char** envp;
  const char* directory;
  bool output_on_terminal;
  bool errors_on_terminal;
  int user;
  int group;
};

// The program: its own process group, in the terminal's foreground, no core
// files (SIGQUIT is among the signals tested), then exec.
[[noreturn]] void become_program(int terminal, int out, int err, const ProgramStart& start) {
  // The leader makes the same call for this process: whichever runs first, the group exists before
  // it takes the foreground and before its pid is reported.
  setpgid(0, 0);
  if (terminal >= 0) {
    signal(SIGTTOU, SIG_IGN);  // We are still in the background while we take the foreground.
    tcsetpgrp(terminal, getpid());
    // An ignored signal stays ignored across execve, so the default must be back before the
    // program starts.
    signal(SIGTTOU, SIG_DFL);
  }
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  // The exit codes used before the program runs tell what failed: 125 the terminal, 126 the
  // directory, 124 the user, 127 execve. The test sees them as an ordinary exit status.
  if ((start.output_on_terminal || start.errors_on_terminal) && terminal < 0) _exit(125);
  const int null_fd = open("/dev/null", O_RDONLY);
  // Copies made by dup2 lose close-on-exec, so 0, 1 and 2 survive execve while the pipe ends and
  // the terminal handle behind them close.
  dup2(null_fd, 0);
  dup2(start.output_on_terminal ? terminal : out, 1);
  dup2(start.errors_on_terminal ? terminal : err, 2);
  if (start.directory[0] != '\0' && chdir(start.directory) != 0) _exit(126);
  // Last, once the terminal and the directory are reached with our own rights.
  if (start.user >= 0 && !switch_to_user(static_cast<uid_t>(start.user), static_cast<gid_t>(start.group)))
    _exit(124);
  execve(start.file, start.argv, start.envp);
  _exit(127);
}

// The leader: a new session with the terminal as its controlling terminal
// (none for a run without one), the program as its child, and every orphan
// of the program adopted and waited for.
[[noreturn]] void become_leader(const char* slave_name, int master, int out, int err, int report,
                                const ProgramStart& start) {
  // The leader does not exec, so close-on-exec has no effect in it; a master kept here would hold
  // the terminal open after the test closed its own.
  close(master);
  // TIOCSCTTY needs a session leader that has no controlling terminal yet, which setsid makes of
  // this process.
  setsid();
  int terminal = -1;
  if (slave_name != nullptr) {
    terminal = open(slave_name, O_RDWR | O_CLOEXEC);  // The program holds it only as its output, if at all.
    if (terminal < 0) _exit(125);
    ioctl(terminal, TIOCSCTTY, 0);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t program = fork();
  if (program == 0) {
    close(report);
    become_program(terminal, out, err, start);
  }
  setpgid(program, program);
  // With the leader's copies gone, the pipes reach their end as soon as the program and its
  // descendants have closed theirs.
  close(out);
  close(err);
  write_fully(report, &program, sizeof program);
  // Runs until waitpid finds no child left. An orphan's status is dropped; the program's is passed
  // on even while orphans still run.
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
  // poll skips negative descriptors, so an end already closed and set to -1 needs no special case.
  pollfd fds[4] = {{session->out, POLLIN, 0},
                   {session->err, POLLIN, 0},
                   {session->report, POLLIN, 0},
                   {session->master, POLLIN, 0}};
  // The master does not count: the test's own slave handle keeps the terminal open, so the master
  // shows no end.
  if (session->out < 0 && session->err < 0 && session->report < 0) return false;
  // A timeout or an interrupted poll counts as still running; the callers keep the deadline.
  if (poll(fds, 4, wait_ms) <= 0) return true;
  char buffer[65536];
  int* const fd_of[3] = {&session->out, &session->err, &session->report};
  for (int i = 0; i < 3; ++i) {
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
  if (fds[3].revents & POLLIN) {  // The program's output there, or the echo: kept drained either way.
    const ssize_t got = read(session->master, buffer, sizeof buffer);
    if (got > 0 && session->output_on_terminal)
      session->result.output.append(buffer, static_cast<std::size_t>(got));
    else if (got > 0 && session->errors_on_terminal)
      session->result.errors.append(buffer, static_cast<std::size_t>(got));
  }
  // The search covers the output gathered so far, so a text split between two reads is found too.
  if (session->out >= 0 && !session->close_output_after.empty() &&
      session->result.output.find(session->close_output_after) != std::string::npos) {
    close(session->out);  // The reader goes away: the program's next write finds no one.
    session->out = -1;
  }
  return true;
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
    // Whole names are compared: an override TERM=dumb drops TERM=xterm but keeps TERMINFO=/x.
    // KELO_TRACE is dropped here in any case, and an override of it comes back with the insert
    // below.
    bool replaced = name == "KELO_TRACE";
    for (const std::string& o : overrides) replaced = replaced || o.substr(0, o.find('=')) == name;
    if (!replaced) merged.push_back(text);
  }
  merged.insert(merged.end(), overrides.begin(), overrides.end());
  return merged;
}

bool pty_start(PtySession* session, const TerminalRun& run, const termios* settings) {
  session->output_on_terminal = run.output_on_terminal;
  session->errors_on_terminal = run.errors_on_terminal;
  session->close_output_after = run.close_output_after;
  // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal, which
  // would stop the leader from taking it.
  session->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (session->master < 0 || grantpt(session->master) != 0 || unlockpt(session->master) != 0) return false;
  const std::string slave_name = ptsname(session->master);
  session->slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (session->slave < 0) return false;
  if (settings != nullptr && tcsetattr(session->slave, TCSANOW, settings) != 0) return false;
  if (run.output_on_terminal ||
      run.errors_on_terminal) {  // The bytes as they are: no output processing, no echo.
    termios passing{};
    if (tcgetattr(session->slave, &passing) != 0) return false;
    if (run.output_processed)
      passing.c_oflag |= OPOST | ONLCR;
    else
      passing.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    passing.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    if (tcsetattr(session->slave, TCSANOW, &passing) != 0) return false;
  }
  // Taken after the caller's settings and the changes for passing output through, so a later
  // comparison shows just what happened since the start.
  if (tcgetattr(session->slave, &session->initial) != 0) return false;
  int out[2];
  int err[2];
  int report[2];
  // Close-on-exec: the program holds only its own ends, so a closed reading end is gone for it.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) return false;

  // execve wants writable char pointers, so the texts are copied; the copies live in this frame
  // until after the fork.
  std::vector<std::string> argv_text = run.argv;
  std::vector<std::string> env_text = environment_with(run.environment);
  std::vector<char*> argv = pointers(argv_text);
  std::vector<char*> envp = pointers(env_text);
  const std::string file = run.program.empty() ? run.argv[0] : run.program;
  const ProgramStart start{
      file.c_str(),           argv.data(), envp.data(), run.directory.c_str(), run.output_on_terminal,
      run.errors_on_terminal, run.user,    run.group};

  session->leader = fork();
  if (session->leader == 0) {
    close(out[0]);
    close(err[0]);
    close(report[0]);
    become_leader(run.no_terminal ? nullptr : slave_name.c_str(), session->master, out[1], err[1], report[1],
                  start);
  }
  // A writing end left open in the test would keep its pipe from ever reaching its end, and pump
  // would not return false.
  close(out[1]);
  close(err[1]);
  close(report[1]);
  session->out = out[0];
  session->err = err[0];
  session->report = report[0];
  pid_t program = -1;
  // Blocks until the leader reports, and reads exactly one pid so that a wait status already
  // behind it stays in the pipe for pump. A leader that exits early closes the pipe, and the short
  // read gives false.
  if (read(session->report, &program, sizeof program) != static_cast<ssize_t>(sizeof program)) return false;
  session->program = program;
  return true;
}

bool pty_wait(PtySession* session, const std::function<bool()>& done, int timeout_ms) {
  const long deadline = monotonic_ms() + timeout_ms;
  while (!done()) {
    // done() is asked once more on the way out, because the last pump may have brought the awaited
    // bytes. The 5 ms limit lets conditions other than output be checked often.
    if (monotonic_ms() >= deadline || !pump(session, 5)) return done();
  }
  return true;
}

bool pty_wait_for_output(PtySession* session, const std::string& text, int timeout_ms) {
  return pty_wait(
      session, [&] { return session->result.output.find(text) != std::string::npos; }, timeout_ms);
}

// Bytes written to the master arrive as keyboard input, so with signal keys enabled "\x03" becomes
// SIGINT for the foreground group.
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
  const char* after_name = std::strrchr(text, ')');  // The name may hold spaces and parentheses.
  // For "42 (a (b) c) S 1" the last parenthesis is the one before " S", so the letter stands two
  // characters after it.
  return got > 0 && after_name != nullptr && after_name[1] == ' ' ? after_name[2] : '?';
}

// Reads the children of the main thread, whose thread id equals the pid. A kernel that does not
// offer this file also gives -1.
pid_t pty_program_child(const PtySession* session) {
  char path[80];
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", static_cast<int>(session->program),
                static_cast<int>(session->program));
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return -1;
  int child = -1;
  if (std::fscanf(file, "%d", &child) != 1) child = -1;
  std::fclose(file);
  return child;
}

TerminalResult pty_finish(PtySession* session, int timeout_ms) {
  const long deadline = monotonic_ms() + timeout_ms;
  // A timeout_ms of 0 still allows one pump of up to 20 ms before the kill.
  while (pump(session, 20)) {
    if (monotonic_ms() < deadline) continue;
    session->result.timed_out = true;
    kill(-session->program, SIGKILL);
    kill(session->program, SIGCONT);
    // Pumping goes on after the kill so that the last output and the wait status still arrive.
    while (pump(session, 20)) {
    }
    break;
  }
  int leader_status = 0;
  waitpid(session->leader, &leader_status, 0);
  if (session->output_on_terminal ||
      session->errors_on_terminal) {  // What is still on its way once the program has ended.
    // As in pump, bytes from the terminal count as output when both streams go there.
    std::string& got_there = session->output_on_terminal ? session->result.output : session->result.errors;
    char buffer[4096];
    pollfd ready{session->master, POLLIN, 0};
    // No end shows on the master while the slave is open here, so 200 ms of silence ends the loop;
    // got starts at 1 just to enter it.
    for (ssize_t got = 1; got > 0 && poll(&ready, 1, 200) == 1;) {
      got = read(session->master, buffer, sizeof buffer);
      if (got > 0) got_there.append(buffer, static_cast<std::size_t>(got));
    }
  }
  // Without a reported exit, exit_status stays -1: a program killed at the timeout gives signal 9
  // and exit_status -1.
  if (session->reported && WIFEXITED(session->wait_status))
    session->result.exit_status = WEXITSTATUS(session->wait_status);
  if (session->reported && WIFSIGNALED(session->wait_status))
    session->result.signal = WTERMSIG(session->wait_status);
  return session->result;
}

// Setting -1 makes a second call harmless and lets a session whose start failed halfway be closed
// the same way.
void pty_close(PtySession* session) {
  for (int* fd : {&session->master, &session->slave, &session->out, &session->err, &session->report}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

TerminalResult run_on_terminal(const TerminalRun& run) {
  PtySession session;
  if (!pty_start(&session, run, nullptr)) {
    pty_close(&session);
    return session.result;
  }
  const long deadline = monotonic_ms() + run.timeout_ms;
  if (!run.keys.empty()) {
    if (run.type_after.empty()) {
      pty_type(&session, run.keys);
    } else if (pty_wait_for_output(&session, run.type_after, run.timeout_ms)) {
      usleep(20000);  // Let it reach the read; keys typed earlier are fine too, just less like a person.
      pty_type(&session, run.keys);
    }
  }
  // Waiting for type_after and finishing share one limit: if the text took 3000 of 20000 ms, about
  // 17000 remain. If it does not appear, no keys are typed and pty_finish gets what is left, at
  // least 0.
  const long left = deadline - monotonic_ms();
  const TerminalResult result = pty_finish(&session, left > 0 ? static_cast<int>(left) : 0);
  pty_close(&session);
  return result;
}

// Compares member by member, since padding inside the structure may differ between equal settings.
bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}
