// Order matters here: on installation the copy is taken before the hold is
// released; on removal the hold is released before the copy is put back, and
// the backup goes only once the copy is back in place.

#include "protected_file.h"

#include <cstdio>

#include "host/host.h"
#include "texts.h"

namespace {

struct ProtectedFileTemplate {
  const char* target;
  const char* backup;
};

constexpr ProtectedFileTemplate kProtectedFileTemplates[kProtectedFileCount] = {
    {"%c:\\KLO\\DLL\\BASELIB.DLL", "%c:\\KLO\\DLL\\BASELIB.ORG"},
    {"%c:\\KLO\\LAYTABLE.KTB", "%c:\\KLO\\LAYTABLE.ORG"},
    {"%c:\\KLO\\TCLD.COM", "%c:\\KLO\\TCLD.ORG"},
    {"%c:\\KLO\\INSTALL\\SETUPGM.EXE", "%c:\\KLO\\INSTALL\\SETUPGM.ORG"},
};

// Absent, read-only and held files all fail this probe and need the unlock.
bool needs_unlock(const char* path) {
  HostFile* file = host_open_update(path);
  if (file == nullptr) return true;
  host_close(file);
  return false;
}

bool unlock_done(const char* path) {
  const UnlockOutcome outcome = host_unlock_module(path);
  return outcome == UnlockOutcome::Success || outcome == UnlockOutcome::FileNotFound ||
         outcome == UnlockOutcome::ModuleInUse;
}

// The trace's note of what became of a backup.
void note_about(const char* backup, const char* what) {
  char note[kProtectedPathSize + 96];
  std::snprintf(note, sizeof note, "backup %s: %s", backup, what);
  host_note_finding(note);
}

// True when the file opens and gives at least one byte. (A first byte that
// cannot be read looks the same as none.)
bool holds_bytes(const char* path) {
  HostFile* file = host_open_read(path);
  if (file == nullptr) return false;
  char byte = 0;
  const bool any = host_read(&byte, 1, 1, file) == 1;
  host_close(file);
  return any;
}

// An empty backup beside a target that holds bytes is no copy of it (a disk
// check, another tool's crash or a stray touch leaves such a file): it
// would put an empty file back on removal.
bool empty_beside_content(const char* target, const char* backup) {
  return !holds_bytes(backup) && holds_bytes(target);
}

// A readable backup is never overwritten: a second installation must keep
// the copy taken before the first. One that is there but cannot be read may
// be that copy, so it is neither overwritten nor passed over. An empty one
// beside a target with content is no backup: a whole copy replaces it, put
// in place at once, so no empty or partial backup stands in between.
bool backup_in_place(const char* target, const char* backup) {
  switch (host_probe_read(backup)) {
    case FileState::Readable:
      if (!empty_beside_content(target, backup)) return true;
      // NOLINTNEXTLINE(readability-suspicious-call-argument)
      if (host_copy_file(target, backup) != 0) {
        note_about(backup, "empty beside a target that is not: not replaced, the copy failed");
        return false;
      }
      note_about(backup, "empty beside a target that is not: replaced by a whole copy of the target");
      return true;
    case FileState::Absent:
      // The backup is a copy of the target; one that appeared since the
      // probe is kept as it is.
      // NOLINTNEXTLINE(readability-suspicious-call-argument)
      return host_copy_new_file(target, backup) == 0;
    case FileState::Unreadable:
      return false;
  }
  return false;
}

bool install_one(const char* target, const char* backup, bool unlock_needed) {
  const FileState target_state = host_probe_read(target);
  if (target_state == FileState::Absent) return true;  // Nothing to back up.
  host_print(texts::kCreatingBackup.bytes, target);
  // A target that cannot be read cannot be backed up, and the package would
  // then replace the only copy of it.
  if (target_state == FileState::Unreadable || !backup_in_place(target, backup)) {
    host_print(texts::kBackupError.bytes, target);
    return false;
  }
  if (unlock_needed && !unlock_done(target)) {
    host_print(texts::kUnlockError.bytes, target);
    return false;
  }
  return true;
}

bool remove_one(const char* target, const char* backup, bool unlock_needed) {
  const FileState backup_state = host_probe_read(backup);
  if (backup_state == FileState::Absent) return true;  // Not installed by us: leave it.
  host_print(texts::kRestoring.bytes, target);
  // A backup that is there but cannot be read leaves the package's file in
  // place: the removal has not been done.
  if (backup_state == FileState::Unreadable) {
    host_print(texts::kRestoreError.bytes, backup);
    return false;
  }
  // An empty backup is no copy of a target that holds bytes: the target stays.
  if (empty_beside_content(target, backup)) {
    note_about(backup, "empty beside a target that is not: not put back, the target stays");
    host_print(texts::kRestoreError.bytes, backup);
    return false;
  }
  if (unlock_needed && !unlock_done(target)) {
    host_print(texts::kUnlockError.bytes, target);
    return false;
  }
  if (host_copy_file(backup, target) != 0) {
    host_print(texts::kRestoreError.bytes, backup);
    return false;
  }
  if (host_delete_file(backup) != 0) {
    host_print(texts::kDeleteBackupError.bytes, backup);
    return false;
  }
  return true;
}

}  // namespace

void form_protected_files(char drive, ProtectedFile (&files)[kProtectedFileCount]) {
  for (int i = 0; i < kProtectedFileCount; ++i) {
    std::snprintf(files[i].target, sizeof files[i].target, kProtectedFileTemplates[i].target, drive);
    std::snprintf(files[i].backup, sizeof files[i].backup, kProtectedFileTemplates[i].backup, drive);
  }
}

bool lock_protected_folders(const ProtectedFile (&files)[kProtectedFileCount], Mode mode) {
  const char* targets[kProtectedFileCount];
  const char* backups[kProtectedFileCount];
  for (int i = 0; i < kProtectedFileCount; ++i) {
    targets[i] = files[i].target;
    backups[i] = files[i].backup;
  }
  if (host_lock_drive(targets, backups, kProtectedFileCount) == DriveLockOutcome::Taken) return true;
  if (mode == Mode::Install)
    host_print(texts::kBackupError.bytes, files[0].target);
  else
    host_print(texts::kRestoreError.bytes, files[0].backup);
  return false;
}

bool swap_protected_file(const char* target, const char* backup, Mode mode) {
  const bool unlock_needed = needs_unlock(target);
  return mode == Mode::Install ? install_one(target, backup, unlock_needed)
                               : remove_one(target, backup, unlock_needed);
}
