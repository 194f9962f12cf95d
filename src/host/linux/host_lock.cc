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

DriveLockOutcome lock_walked_drive(char letter) {
  const char root_path[] = {letter, ':', '\\', '\0'};
  KeloPlace root;
  if (find_kelo_place(root_path, &root) != PathStatus::Ok) {
    release_kelo_place(&root);
    trace_end("failed: %s", trace_reason(0));
    return DriveLockOutcome::Failed;
  }
  const DriveLock lock = lock_drive(root.directory, -1, true);
  release_kelo_place(&root);
  if (lock.status == DriveLockStatus::InUse) {
    if (lock.holder > 0)
      trace_end("in use: another run holds the drive (process %d)", lock.holder);
    else
      trace_end("in use: another run holds the drive (which process cannot be told)");
    return DriveLockOutcome::InUse;
  }
  if (lock.status == DriveLockStatus::Failed) {
    trace_end("failed: %s", std::strerror(lock.error));
    return DriveLockOutcome::Failed;
  }
  char number[16];
  std::snprintf(number, sizeof number, "%d", lock.fd);
  if (setenv(kDriveLockVariable, number, 1) != 0) {
    trace_end("failed: the descriptor cannot be handed on: %s", std::strerror(errno));
    close(lock.fd);
    return DriveLockOutcome::Failed;
  }
  held_drive = letter;
  trace_end("taken (its descriptor handed on in %s)", kDriveLockVariable);
  return DriveLockOutcome::Taken;
}

bool drive_held(char letter) { return held_drive != 0 && ascii_upper(letter) == held_drive; }

}  // namespace

SweptDirectories* swept_directories_of(char letter) {
  return drive_held(letter) ? &held_drive_swept : nullptr;
}

DriveLockOutcome host_lock_drive(char drive) {
  trace_begin("lock_drive");
  const char letter = ascii_upper(drive);
  if (letter < 'A' || letter > 'Z') {
    trace_end(" %c: failed: no drive letter", letter);
    return DriveLockOutcome::Failed;
  }
  if (drive_held(letter)) {
    trace_end(" %c: taken (held already)", letter);
    return DriveLockOutcome::Taken;
  }
  // Only one drive is held: a second would leave the first's descriptor to
  // the commands with no name in the environment.
  if (held_drive != 0) {
    trace_end(" %c: failed: drive %c: is held already", letter, held_drive);
    return DriveLockOutcome::Failed;
  }
  return lock_walked_drive(letter);
}
