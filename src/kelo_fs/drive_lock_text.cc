// The lock's words, written once for both programs.
#include "kelo_fs/drive_lock_text.h"

#include <cstdio>
#include <cstring>

const char* lock_outcome_text(const DriveLock& lock, char* out, std::size_t size) {
  if (lock.status == DriveLockStatus::Taken)
    std::snprintf(out, size, "taken");
  else if (lock.status == DriveLockStatus::Failed)
    std::snprintf(out, size, "failed: %s", std::strerror(lock.error));
  else if (lock.holder > 0)
    std::snprintf(out, size, "in use: another run holds the folder (process %d)", lock.holder);
  else
    std::snprintf(out, size, "in use: another run holds the folder (which process cannot be told)");
  return out;
}

const char* lock_refusal_text(const DriveLock& lock, char* out, std::size_t size) {
  if (lock.status != DriveLockStatus::InUse)
    std::snprintf(out, size, "cannot be locked for this run: %s", std::strerror(lock.error));
  else if (lock.holder > 0)
    std::snprintf(out, size, "another run is changing the drive (process %d)", lock.holder);
  else
    std::snprintf(out, size, "another run is changing the drive");
  return out;
}
