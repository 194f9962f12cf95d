// The drive lock on Linux (kelo_fs/drive_lock.h). The locked descriptor is
// left open across the start of a program, and its number is in the
// environment, so the unpacking tool this run starts finds the lock it works
// under; whatever else it starts only holds the lock longer, never takes it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/linux/host_linux.h"
#include "kelo_fs/drive_lock.h"
#include "kelo_fs/kelo_walk.h"
#include "text/ascii.h"
#include "trace/trace.h"

namespace {

// The drive this run holds (0: none), and what of it the run has swept.
char held_drive = 0;
SweptDirectories held_drive_swept;

bool drive_held(char letter) { return held_drive != 0 && ascii_upper(letter) == held_drive; }

}  // namespace

SweptDirectories* swept_directories_of(char letter) {
  return drive_held(letter) ? &held_drive_swept : nullptr;
}

DriveLockOutcome host_lock_drive(char drive) {
  const char letter = ascii_upper(drive);
  const char root_path[] = {letter, ':', '\\', '\0'};
  WalkSubject walk{};
  // Where no walk is made, the letter is the line's subject.
  if (letter < 'A' || letter > 'Z' || held_drive != 0)
    std::snprintf(walk.text, sizeof walk.text, " %c:", letter);
  char result[kTraceTextSize];  // the line's end: how it went
  DriveLockOutcome outcome = DriveLockOutcome::Failed;
  if (letter < 'A' || letter > 'Z') {
    std::snprintf(result, sizeof result, "failed: no drive letter");
  } else if (drive_held(letter)) {
    outcome = DriveLockOutcome::Taken;
    std::snprintf(result, sizeof result, "taken (held already)");
  } else if (held_drive != 0) {
    // Only one drive is held: a second would leave the first's descriptor
    // to the commands with no name in the environment.
    std::snprintf(result, sizeof result, "failed: drive %c: is held already", held_drive);
  } else {
    KeloPlace root;
    const PathStatus walked = find_kelo_place(root_path, &root, tracing());
    walk_subject(root_path, walked, root, &walk);
    DriveLock lock{};
    if (walked == PathStatus::Ok) lock = lock_drive(root.directory, -1, true);
    release_kelo_place(&root);
    char number[16];
    std::snprintf(number, sizeof number, "%d", lock.fd);
    if (walked != PathStatus::Ok) {
      std::snprintf(result, sizeof result, "failed");  // The walk says why.
    } else if (lock.status == DriveLockStatus::InUse) {
      outcome = DriveLockOutcome::InUse;
      if (lock.holder > 0)
        std::snprintf(result, sizeof result, "in use: another run holds the drive (process %d)", lock.holder);
      else
        std::snprintf(result, sizeof result,
                      "in use: another run holds the drive (which process cannot be told)");
    } else if (lock.status == DriveLockStatus::Failed) {
      std::snprintf(result, sizeof result, "failed: %s", std::strerror(lock.error));
    } else if (setenv(kDriveLockVariable, number, 1) != 0) {
      std::snprintf(result, sizeof result, "failed: the descriptor cannot be handed on: %s",
                    std::strerror(errno));
      close(lock.fd);
    } else {
      held_drive = letter;
      outcome = DriveLockOutcome::Taken;
      std::snprintf(result, sizeof result, "taken (its descriptor handed on in %s)", kDriveLockVariable);
    }
  }
  trace_operation("lock_drive", walk.text, "%s", result);
  return outcome;
}
