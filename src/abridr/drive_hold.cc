// The tool's hold on the folders it looks at and writes in, and the trace
// of it.
#include "abridr/drive_hold.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "kelo_fs/drive_lock_text.h"
#include "trace/trace.h"

// Gives the drive map a root descriptor taken from the run that started this one. Nothing is
// returned: with no root handed on, or one that cannot be reopened, the map is left as it was and
// only the trace tells.
void take_handed_root(DriveMap* drives, const Trace& trace, char drive) {
  const int handed = handed_drive_root(drive, handed_drive_locks());
  if (handed < 0) {
    if (tracing(trace)) trace_line(trace, "root %c:\\: none handed on: the drive is walked to, once", drive);
    return;
  }
  // A descriptor of its own, on the same directory: its lock is still the installer's.
  const int own = openat(handed, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Saved at once, since the calls that follow may change errno before the trace reads it.
  const int error = own < 0 ? errno : 0;
  const PathStatus kept = own >= 0 ? keep_drive_root(drives, drive, own) : PathStatus::Failed;
  if (!tracing(trace)) return;
  if (kept == PathStatus::Ok)
    trace_line(trace, "root %c:\\: the one the run that started this one holds (descriptor %d)", drive,
               handed);
  else
    trace_line(trace, "root %c:\\: the one handed on (descriptor %d) not kept: %s", drive, handed,
               kept == PathStatus::Failed ? std::strerror(error) : path_status_text(kept));
}

// Must run before the first hold_folder, which passes the handed locks on to lock_folder; it also
// clears an earlier refusal.
void start_hold(DriveHold* hold) {
  *hold = DriveHold{};
  hold->handed = handed_drive_locks();
}

// On false, fd stays open and the caller closes it, as open_directory does.
bool hold_folder(DriveHold* hold, const Trace& trace, char drive, const std::string& normal, int fd) {
  const DriveLock lock = lock_folder(fd, hold->handed, LockedDescriptor::Itself);
  const bool taken = lock.status == DriveLockStatus::Taken;
  if (tracing(trace)) {
    ShownText shown;
    char result[kLockTextSize];
    trace_line(trace, "lock_drive %c:\\%s: %s%s", drive, as_shown(normal.c_str(), &shown),
               lock_outcome_text(lock, result, sizeof result),
               taken && lock.fd != fd ? " (under the lock of the run that started this one)" : "");
  }
  if (taken) return true;
  // Kept for later: open_directory derives its error from the refusal, and
  // report_directory_refused chooses its message by the flag.
  hold->refused = true;
  hold->refusal = lock;
  return false;
}

void report_refused_hold(const Reporter& reporter, char drive, const DriveHold& hold) {
  report_drive_held(reporter, drive, hold.refusal);
}
