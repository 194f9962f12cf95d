// The tool's hold on the folders it looks at and writes in, and the trace
// of it.
#include "abridr/drive_hold.h"

#include <cerrno>
#include <cstring>

#include "trace/trace.h"

void start_hold(DriveHold* hold) {
  *hold = DriveHold{};
  hold->handed = handed_drive_locks();
}

bool hold_folder(DriveHold* hold, char drive, const std::string& normal, int fd) {
  const DriveLock lock = lock_folder(fd, hold->handed, LockedDescriptor::Itself);
  ShownText shown;
  const char* folder = tracing() ? as_shown(normal.c_str(), &shown) : "";
  if (lock.status == DriveLockStatus::Taken) {
    if (tracing())
      trace_line("lock_drive %c:\\%s: taken%s", drive, folder,
                 lock.fd != fd ? " (under the lock of the run that started this one)" : "");
    return true;
  }
  hold->refused = true;
  hold->refusal = lock;
  if (!tracing()) return false;
  if (lock.status == DriveLockStatus::Failed)
    trace_line("lock_drive %c:\\%s: failed: %s", drive, folder, std::strerror(lock.error));
  else if (lock.holder > 0)
    trace_line("lock_drive %c:\\%s: in use: another run holds the folder (process %d)", drive, folder,
               lock.holder);
  else
    trace_line("lock_drive %c:\\%s: in use: another run holds the folder (which process cannot be told)",
               drive, folder);
  return false;
}

void report_refused_hold(const Reporter& reporter, char drive, const DriveHold& hold) {
  report_drive_held(reporter, drive, hold.refusal.holder,
                    hold.refusal.status == DriveLockStatus::InUse ? EWOULDBLOCK : hold.refusal.error);
}
