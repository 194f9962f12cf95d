// The tool's hold on its drive, and the trace of it.
#include "abridr/drive_hold.h"

#include <cerrno>
#include <cstring>

#include "kelo_fs/drive_lock.h"
#include "trace/trace.h"

namespace {

// One lock attempt decides the outcome: on success the caller gets either a descriptor to close or
// -1 for a borrowed lock, and on refusal the trace line comes first, then the user's message.
void trace_refusal(char drive, const DriveLock& lock) {
  if (!tracing()) return;
  if (lock.status == DriveLockStatus::Failed)
    trace_line("lock_drive %c: failed: %s", drive, std::strerror(lock.error));
  else if (lock.holder > 0)
    trace_line("lock_drive %c: in use: another run holds the drive (process %d)", drive, lock.holder);
  else
    trace_line("lock_drive %c: in use: another run holds the drive (which process cannot be told)", drive);
}

}  // namespace

bool take_drive(const Reporter& reporter, char drive, int root, int* own_lock) {
  *own_lock = -1;
  const int inherited = inherited_drive_lock();
  const DriveLock lock = lock_drive(root, inherited, false);
  if (lock.status == DriveLockStatus::Taken) {
    // Getting the inherited descriptor back means the lock belongs to the run that started this
    // one, so *own_lock stays -1.
    if (lock.fd != inherited) *own_lock = lock.fd;
    if (tracing())
      trace_line("lock_drive %c: taken%s", drive,
                 lock.fd == inherited ? " (under the lock of the run that started this one)" : "");
    return true;
  }
  trace_refusal(drive, lock);
  // InUse is passed on as EWOULDBLOCK, whatever lock.error holds.
  report_drive_held(reporter, drive, lock.holder,
                    lock.status == DriveLockStatus::InUse ? EWOULDBLOCK : lock.error);
  return false;
}
