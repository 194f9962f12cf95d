// Order matters here: on installation the copy is taken before the hold is
// released; on removal the hold is released before the copy is put back, and
// the backup goes only once the copy is back in place.

#include "installer/protected_file.h"

#include <cstdio>

#include "host/host.h"
#include "installer/texts.h"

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

// The trace's note of what became of a backup; at a terminal, the note of
// a failed run that tells a person why.
void note_about(const char* backup, const char* what) {
  char note[2 * kProtectedPathSize + 256];
  std::snprintf(note, sizeof note, "backup %s: %s", backup, what);
  host_note_finding(FindingKind::Backup, note);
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

// An empty backup beside a target that holds bytes is either the backup of
// an empty original, whose place the package's file has taken since, or no
// backup at all (a disk check, another tool's crash or a stray touch leaves
// such a file) beside the original itself. Nothing on the drive tells the
// two apart: taking the target for the original loses an empty one, and
// putting the backup back empties a system file. So the swap stops before
// any change, and the note says how a person who knows can settle it. A
// target that cannot be read may hold bytes too. True when it stops.
bool undecidable_empty_backup(const char* target, const char* backup) {
  if (holds_bytes(backup)) return false;
  const FileState target_state = host_probe_read(target);
  if (target_state == FileState::Absent || (target_state == FileState::Readable && !holds_bytes(target)))
    return false;
  char what[2 * kProtectedPathSize + 192];
  if (target_state == FileState::Unreadable)
    std::snprintf(what, sizeof what,
                  "empty beside a target that cannot be read: nothing changed; make %s readable, then run "
                  "again",
                  target);
  else
    std::snprintf(what, sizeof what,
                  "empty beside a target that is not: nothing changed; if %s was empty before the keyboard "
                  "support was installed, empty it again, else delete this backup; then run again",
                  target);
  note_about(backup, what);
  return true;
}

// A readable backup is never overwritten: a second installation must keep
// the copy taken before the first. One that is there but cannot be read may
// be that copy, so it is neither overwritten nor passed over, and an empty
// one beside a target with content is no proof of either.
bool backup_in_place(const char* target, const char* backup) {
  switch (host_probe_read(backup)) {
    case FileState::Readable:
      return !undecidable_empty_backup(target, backup);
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
  // Never an empty file put back over one with content on a guess.
  if (undecidable_empty_backup(target, backup)) {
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
