// Commands on Linux: the first word of a command line names the program,
// found through the drive map and PATH, and the other words go to it as its
// arguments exactly as written. No shell sees the line.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/kelo_path.h"
#include "host/linux/host_linux.h"

extern char** environ;

namespace {

constexpr int kAbnormalEnd = 99;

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

bool starts_with_drive(const char* text, std::size_t length) {
  return length >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// The host path of a Kelo path that names a regular file we may execute.
bool find_runnable(const char* kelo_path, char* host_path) {
  struct stat info;
  return resolve_kelo_path(kelo_path, host_path, PATH_MAX) == PathStatus::Ok && stat(host_path, &info) == 0 &&
         S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0 && access(host_path, X_OK) == 0;
}

bool find_in_directory(const char* directory, std::size_t length, const char* name, char* host_path) {
  char candidate[PATH_MAX];
  if (length == 0) return false;  // An empty entry: the current directory, already tried.
  const int written =
      std::snprintf(candidate, sizeof candidate, "%.*s\\%s", static_cast<int>(length), directory, name);
  return written > 0 && static_cast<std::size_t>(written) < sizeof candidate &&
         find_runnable(candidate, host_path);
}

// PATH entries are split at ';' as Kelo writes them; an entry with no
// drive is a Linux list, split again at ':'.
bool find_along_path(const char* name, char* host_path) {
  const char* path = std::getenv("PATH");
  for (const char* entry = path; entry != nullptr && *entry != '\0';) {
    const char* end = std::strchr(entry, ';');
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
    if (starts_with_drive(entry, length)) {
      if (find_in_directory(entry, length, name, host_path)) return true;
    } else {
      for (const char* part = entry; part < entry + length;) {
        const char* colon =
            static_cast<const char*>(std::memchr(part, ':', static_cast<std::size_t>(entry + length - part)));
        const char* part_end = colon != nullptr ? colon : entry + length;
        if (find_in_directory(part, static_cast<std::size_t>(part_end - part), name, host_path)) return true;
        part = part_end + 1;
      }
    }
    entry = end != nullptr ? end + 1 : nullptr;
  }
  return false;
}

// A word with a drive or a separator names the program's file; a bare name
// is looked for in the current directory, then along PATH.
bool find_program(const char* word, char* host_path) {
  if (starts_with_drive(word, std::strlen(word)) || std::strpbrk(word, "\\/") != nullptr)
    return find_runnable(word, host_path);
  return find_runnable(word, host_path) || find_along_path(word, host_path);
}

}  // namespace

int host_run_command(const char* command_line) {
  char line[kLongestCommandLine];
  char* words[kMostWords];
  char program[PATH_MAX];
  if (command_line == nullptr || std::strlen(command_line) >= sizeof line) return -1;
  std::strcpy(line, command_line);
  if (split_words(line, words, kMostWords) == 0 || !find_program(words[0], program)) return -1;
  host_flush_all();
  // We ignore SIGPIPE so that a closed output cannot stop us halfway; the
  // command gets it back at its default, as every program expects.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return -1;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  pid_t child = 0;
  const bool started = posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
                       posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF) == 0 &&
                       posix_spawn(&child, program, nullptr, &attributes, words, environ) == 0;
  posix_spawnattr_destroy(&attributes);
  if (!started) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : kAbnormalEnd;
}
