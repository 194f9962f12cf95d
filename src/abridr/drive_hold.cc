// The tool's hold on the folders it looks at and writes in, and the trace
// of it.
#include "abridr/drive_hold.h"

#include "kelo_fs/drive_lock_text.h"
#include "trace/trace.h"

void start_hold(DriveHold* hold) {
  *hold = DriveHold{};
  hold->handed = handed_drive_locks();
}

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
  hold->refused = true;
  hold->refusal = lock;
  return false;
}

void report_refused_hold(const Reporter& reporter, char drive, const DriveHold& hold) {
  report_drive_held(reporter, drive, hold.refusal);
}
