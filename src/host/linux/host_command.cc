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

#include <cerrno>
#include <csignal>
#include <cstring>

#include "host/host.h"
#include "host/linux/host_linux.h"
#include "host/linux/stand_ins.h"
#include "kelo_fs/kelo_walk.h"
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

// True when the drive holds the Kelo program the word names: a regular
// file reached by the confined walk. It is only looked at, never opened.
// The trace's step says why not.
bool drive_holds_program(const char* word) {
  KeloPlace place;
  if (find_kelo_place(word, &place) != PathStatus::Ok) {
    trace_step(true, "not found");
    return false;
  }
  // The walk's own look at the name (never through a link) told its kind.
  const bool regular = place.kind == PlaceKind::File;
  if (!regular)
    trace_step(true, "%s", place.kind == PlaceKind::Missing ? "no such file" : place_kind_text(place.kind));
  release_kelo_place(&place);
  return regular;
}

// A descriptor of the host program that stands in for the Kelo program
// the word names, or -1. It stays open across the start of the program (a
// script's interpreter reads the script through it) and is closed by the
// caller. No file of a drive is ever run: a Kelo program without a
// stand-in is not started at all. The trace's step says why not.
int open_stand_in(const char* word) {
  const StandIn* stand_in = stand_in_for(word);
  if (stand_in == nullptr) {
    TraceShown shown;
    trace_subject(" %s", trace_shown(word, &shown));
    trace_step(true, "no stand-in for that Kelo program; nothing on a drive is run");
    return -1;
  }
  if (!drive_holds_program(word)) return -1;
  char program[kHostPathSize];
  const char* chosen_by = "";
  char why[kHostPathSize * 2];
  if (!find_stand_in(*stand_in, program, sizeof program, &chosen_by, why, sizeof why)) {
    trace_step(true, "%s", why);
    return -1;
  }
  TraceShown shown;
  trace_subject(", run by the stand-in %s (%s)", trace_shown(program, &shown), chosen_by);
  const int fd = open(program, O_PATH);
  if (fd < 0) trace_step(true, "%s", std::strerror(errno));
  return fd;
}

// The arguments after the program's word, for the trace.
void trace_arguments_of(char** words) {
  if (!tracing() || words[1] == nullptr) return;
  trace_subject(" with arguments");
  for (char** word = words + 1; *word != nullptr; ++word) {
    TraceShown shown;
    trace_subject(" %s", trace_shown(*word, &shown));
  }
}

// How a started program ended, for the trace.
void trace_ending(int status) {
  if (WIFEXITED(status))
    trace_end("exited with status %d", WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    trace_end("ended by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
  else
    trace_end("ended abnormally");
}

// Starts the program of fd with words as its arguments. We ignore SIGPIPE
// so that a closed output cannot stop us halfway; the child gets the
// default action back, as any program expects. Returns the
// child's id, or -1 when it could not be started (then no child is left).
pid_t start_program(int fd, char** words) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    fexecve(fd, words, environ);
    const int error = errno;
    const ssize_t reported = write(report[1], &error, sizeof error);  // A pipe this small takes it whole.
    static_cast<void>(reported);
    _exit(127);
  }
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
    trace_step(true, "%s", std::strerror(error));
    return -1;
  }
  if (child < 0) trace_step(true, "%s", std::strerror(errno));
  return child;
}

}  // namespace

int host_run_command(const char* command_line) {
  char line[kLongestCommandLine];
  char* words[kMostWords];
  trace_begin("run_command");
  if (command_line == nullptr || std::strlen(command_line) >= sizeof line) {
    trace_end("not started: no command line, or one of %zu bytes or more", sizeof line);
    return kNotStarted;
  }
  std::memcpy(line, command_line, std::strlen(command_line) + 1);
  if (split_words(line, words, kMostWords) == 0) {
    trace_end("not started: no words, or more than %zu", kMostWords - 1);
    return kNotStarted;
  }
  const int program = open_stand_in(words[0]);
  trace_arguments_of(words);
  if (program < 0) {
    trace_end("not started: %s", trace_reason(0));
    return kNotStarted;
  }
  host_flush_all();
  const pid_t child = start_program(program, words);
  close(program);
  if (child < 0) {
    trace_end("not started: %s", trace_reason(0));
    return kNotStarted;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      trace_end("not waited for: %s", std::strerror(errno));
      return kNotStarted;
    }
  }
  trace_ending(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : kAbnormalEnd;
}
