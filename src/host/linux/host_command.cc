// Commands on Linux: the first word of a command line names a Kelo program
// by its Kelo path, and the other words go to it as its arguments exactly
// as written. No shell sees the line. The drive must hold the program, as
// Kelo would need it to, but what runs is always the host's stand-in for
// it (stand_ins.h), with the same arguments, working directory and
// environment: nothing on a drive is ever executed. The trace shows the
// Kelo program, the stand-in and why that one, the arguments and how it
// ended.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/linux/host_linux.h"
#include "host/linux/host_run.h"
#include "host/linux/operation_line.h"
#include "host/linux/stand_ins.h"
#include "kelo_fs/kelo_walk.h"
#include "text/console_form.h"
#include "trace/trace.h"

namespace {

constexpr int kAbnormalEnd = 99;
constexpr int kNotStarted = -1;

// Cuts line at spaces, in place; a run of spaces is one separator. The
// word list ends with nullptr. Returns the number of words, 0 when there
// are none or more than fit.
std::size_t split_words(char* line, char** words, std::size_t most) {
  std::size_t count = 0;
  for (char* at = line; *at != '\0';) {
    if (*at == ' ') {
      *at++ = '\0';
      continue;
    }
    if (count + 1 >= most) return 0;
    words[count++] = at;
    while (*at != '\0' && *at != ' ') ++at;
  }
  words[count] = nullptr;
  return count;
}

// What the operation's line says of a command: the Kelo program (its walk),
// the stand-in and why that one, the arguments; and why it was not started
// ("" where nothing said).
struct CommandTrace {
  HostOperation* operation;  // the run's, for the run_command line: its walk and subject
  char why_not[kTraceTextSize];
};

// Why the command is not started, as the line will say it.
void say_why_not(CommandTrace* trace, const char* why) {
  const std::size_t length = std::min(std::strlen(why), sizeof trace->why_not - 1);  // Cut as a line is.
  std::memcpy(trace->why_not, why, length);
  trace->why_not[length] = '\0';
}

// True when the drive holds the Kelo program the word names: a regular
// file reached by the confined walk. It is only looked at, never opened.
bool drive_holds_program(const char* word, CommandTrace* trace) {
  KeloPlace place;
  if (walk_for(trace->operation, word, &place) != PathStatus::Ok) {
    release_walks(trace->operation);
    say_why_not(trace, "not found");
    return false;
  }
  // The walk's own look at the name (never through a link) told its kind.
  const bool regular = place.kind == PlaceKind::File;
  if (!regular)
    say_why_not(trace, place.kind == PlaceKind::Missing ? "no such file" : place_kind_text(place.kind));
  release_walks(trace->operation);
  return regular;
}

// A descriptor of the host program that stands in for the Kelo program
// the word names, or -1. It stays open across the start of the program (a
// script's interpreter reads the script through it) and is closed by the
// caller. No file of a drive is ever run: a Kelo program without a
// stand-in is not started at all.
int open_stand_in(DriveMap* drives, const char* word, CommandTrace* trace) {
  const StandIn* stand_in = stand_in_for(word);
  if (stand_in == nullptr) {
    ShownText shown;
    add_to_subject(trace->operation, " %s", as_shown(word, &shown));
    say_why_not(trace, "no stand-in for that Kelo program; nothing on a drive is run");
    return -1;
  }
  if (!drive_holds_program(word, trace)) return -1;
  char program[kHostPathSize];
  const char* chosen_by = "";
  char why[kHostPathSize * 2];
  if (!find_stand_in(*drives, *stand_in, program, sizeof program, &chosen_by, why, sizeof why)) {
    say_why_not(trace, why);
    return -1;
  }
  ShownText shown;
  add_to_subject(trace->operation, ", run by the stand-in %s (%s)", as_shown(program, &shown), chosen_by);
  const int fd = open(program, O_PATH);
  if (fd < 0) say_why_not(trace, std::strerror(errno));
  return fd;
}

// Starts the program of fd with words as its arguments. We ignore SIGPIPE
// so that a closed output cannot stop us halfway; the child gets the
// default action back, as any program expects, the drive A this run found
// for itself where the environment names none, and the form of our
// console, which it writes on too (text/console_form.h). Returns the
// child's id, or -1 when it could not be started (then no child is left).
pid_t start_program(const DriveMap& drives, const char* console_form, int fd, char** words,
                    CommandTrace* trace) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    say_why_not(trace, std::strerror(errno));
    return -1;
  }
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    int error = 0;
    if (drives.drive_a_unnamed != nullptr && setenv("KELO_DRIVE_A", drives.drive_a_unnamed, 0) != 0)
      error = errno;
    if (error == 0 && setenv(kConsoleFormVariable, console_form, 1) != 0) error = errno;
    if (error == 0) fexecve(fd, words, environ);
    if (error == 0) error = errno;
    const ssize_t reported = write(report[1], &error, sizeof error);  // A pipe this small takes it whole.
    static_cast<void>(reported);
    _exit(127);
  }
  if (child < 0) say_why_not(trace, std::strerror(errno));
  close(report[1]);
  int error = 0;
  ssize_t got = -1;
  if (child > 0) {
    do got = read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
  }
  close(report[0]);
  if (child > 0 && got > 0) {  // The program did not start: the child is gone, reap it.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    say_why_not(trace, std::strerror(error));
    return -1;
  }
  return child;
}

// Waits for the started child; its exit status (kAbnormalEnd where it did
// not exit, kNotStarted where it cannot be waited for), and how it ended
// in words for the line, in text.
int wait_for(pid_t child, char* text, std::size_t size) {
  int ended = 0;
  while (waitpid(child, &ended, 0) < 0) {
    if (errno != EINTR) {
      std::snprintf(text, size, "not waited for: %s", std::strerror(errno));
      return kNotStarted;
    }
  }
  if (WIFEXITED(ended))
    std::snprintf(text, size, "exited with status %d", WEXITSTATUS(ended));
  else if (WIFSIGNALED(ended))
    std::snprintf(text, size, "ended by signal %d (%s)", WTERMSIG(ended), strsignal(WTERMSIG(ended)));
  else
    std::snprintf(text, size, "ended abnormally");
  return WIFEXITED(ended) ? WEXITSTATUS(ended) : kAbnormalEnd;
}

}  // namespace

int host_run_command(const char* command_line) {
  HostRun& run = host_run();
  DriveMap* drives = &run.drives;
  char line[kLongestCommandLine];
  char* words[kMostWords];
  CommandTrace trace{};
  // A command's subject is cut where a line's text is.
  trace.operation = begin_operation(run, "run_command", LineKind::Operation, kTraceTextSize);
  const char* outcome = "not started";  // until the command has run
  char ended[kTraceTextSize];           // how a started command ended
  int status = kNotStarted;
  const bool fits = command_line != nullptr && std::strlen(command_line) < sizeof line;
  if (fits) std::memcpy(line, command_line, std::strlen(command_line) + 1);
  if (!fits) {
    std::snprintf(trace.why_not, sizeof trace.why_not, "no command line, or one of %zu bytes or more",
                  sizeof line);
  } else if (split_words(line, words, kMostWords) == 0) {
    std::snprintf(trace.why_not, sizeof trace.why_not, "no words, or more than %zu", kMostWords - 1);
  } else {
    const int program = open_stand_in(drives, words[0], &trace);
    if (words[1] != nullptr) add_to_subject(trace.operation, " with arguments");
    for (char** word = words + 1; tracing(run.trace) && *word != nullptr; ++word) {
      ShownText shown;
      add_to_subject(trace.operation, " %s", as_shown(*word, &shown));
    }
    pid_t child = -1;
    if (program >= 0) {
      host_flush_all();
      write_held_lines(run.trace);  // The program's own lines come after ours.
      char console_form[kConsoleFormTextSize];
      console_form_text(run.console.form, console_form, sizeof console_form);
      child = start_program(*drives, console_form, program, words, &trace);
      close(program);
    }
    if (child >= 0) {
      status = wait_for(child, ended, sizeof ended);
      outcome = ended;
    }
  }
  end_operation(trace.operation, outcome, trace.why_not);
  return status;
}
