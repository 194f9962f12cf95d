// The folder locks on Linux (kelo_fs/drive_lock.h). The locked descriptors
// are left open across the start of a program, and their numbers are in the
// environment, so the unpacking tool this run starts finds the locks it
// works under, and which of them is the drive's root it works on; whatever
// else it starts only holds them longer, never takes them. The files the
// run protects go with them (kelo_fs/protected_list.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/linux/host_linux.h"
#include "host/linux/host_run.h"
#include "host/linux/operation_line.h"
#include "kelo_fs/drive_lock.h"
#include "kelo_fs/drive_lock_text.h"
#include "kelo_fs/kelo_walk.h"
#include "kelo_fs/protected_list.h"
#include "text/ascii.h"
#include "trace/trace.h"

namespace {

bool drive_held(const HeldDrive& held, char letter) {
  return held.letter != 0 && ascii_upper(letter) == held.letter;
}

constexpr std::size_t kFolderPathSize = 128;

// The folders to lock: every directory that holds one of the files, and
// every one on the way to it from the drive's root ("C:\", "C:\KLO",
// "C:\KLO\DLL"), each once. False when there are more than a run hands on,
// or a path does not fit.
bool folders_of(const char* const files[], int count, char (*folders)[kFolderPathSize], int* found) {
  *found = 0;
  for (int f = 0; f < count; ++f) {
    const char* file = files[f];
    for (std::size_t at = 2; file[at] != '\0'; ++at) {
      if (file[at] != '\\') continue;
      const std::size_t length = at == 2 ? 3 : at;  // the root keeps its backslash
      if (length >= kFolderPathSize) return false;
      char folder[kFolderPathSize];
      std::memcpy(folder, file, length);
      folder[length] = '\0';
      bool again = false;
      for (int i = 0; i < *found && !again; ++i) again = std::strcmp(folders[i], folder) == 0;
      if (again) continue;
      if (*found == kMostHandedLocks) return false;
      std::memcpy(folders[(*found)++], folder, length + 1);
    }
  }
  return true;
}

// The outcome of a walk to a folder: Ok with its descriptor in *fd; Ok with
// -1 where no directory stands there (nothing in it to change); else the
// walk's failure.
PathStatus open_folder(HostRun& run, const char* folder, int* fd, int* error, WalkSubject* walk) {
  *fd = -1;
  *error = 0;
  KeloPlace place;
  PathStatus walked = find_kelo_place(&run.drives, folder, &place, tracing(run.trace));
  walk_subject(run.trace, folder, walked, place, walk);
  if (walked == PathStatus::NoDirectory) walked = PathStatus::Ok;
  if (walked == PathStatus::Ok && place.directory >= 0 && place.kind == PlaceKind::Directory) {
    *fd = openat(place.directory, place.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (*fd < 0 && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
      walked = PathStatus::Failed;
      *error = errno;
    }
  }
  *error = walked == PathStatus::Failed && *error == 0 ? place.error : *error;
  release_kelo_place(&place);
  return walked;
}

// The numbers of count descriptors, as the environment hands them on.
void descriptor_list(const int* fds, int count, char* out, std::size_t size) {
  out[0] = '\0';
  for (int i = 0; i < count; ++i) {
    const std::size_t used = std::strlen(out);
    std::snprintf(out + used, size - used, "%s%d", i == 0 ? "" : ",", fds[i]);
  }
}

// The line's subject and end, as host_lock_drive writes them.
struct LockLine {
  char subject[kTraceTextSize];  // the drive, or the walk to the folder that decided
  char result[kTraceTextSize];   // how it went
  bool unset_drive;              // the walk that decided found the drive's variable unset
};

// The folders, walked to and opened: the ones that are there.
struct OpenFolders {
  int fds[kMostHandedLocks];
  const char* names[kMostHandedLocks];
  WalkSubject walks[kMostHandedLocks];
  int count = 0;
};

// Opens every folder that is there. False, the line said, when a walk fails.
bool open_folders(HostRun& run, char (*folders)[kFolderPathSize], int found, OpenFolders* open,
                  LockLine* line) {
  for (int i = 0; i < found; ++i) {
    int fd = -1;
    int error = 0;
    const PathStatus walked = open_folder(run, folders[i], &fd, &error, &open->walks[open->count]);
    if (walked != PathStatus::Ok) {
      std::snprintf(line->subject, sizeof line->subject, "%s", open->walks[open->count].text);
      line->unset_drive = walked == PathStatus::NoDrive;
      if (error != 0)
        std::snprintf(line->result, sizeof line->result, "failed: %s", std::strerror(error));
      else
        std::snprintf(line->result, sizeof line->result, "failed");  // The walk says why.
      return false;
    }
    if (fd < 0) continue;  // Nothing there to change.
    open->names[open->count] = folders[i];
    open->fds[open->count++] = fd;
  }
  return true;
}

// The locked copy of the drive's root among locked, or -1 where the root
// was not there to lock.
int locked_root(const OpenFolders& open, const int* locked, int kept) {
  for (int i = 0; i < open.count; ++i) {
    if (std::strlen(open.names[i]) != 3) continue;  // "C:\"
    struct stat root;
    if (fstat(open.fds[i], &root) != 0) return -1;
    for (int j = 0; j < kept; ++j) {
      struct stat copy;
      if (fstat(locked[j], &copy) == 0 && copy.st_dev == root.st_dev && copy.st_ino == root.st_ino)
        return locked[j];
    }
  }
  return -1;
}

// Locks the open folders all or none and hands the locks on to the
// programs this run starts, and with them the root they work on.
DriveLockOutcome hold_folders(const OpenFolders& open, char letter, LockLine* line) {
  int locked[kMostHandedLocks];
  int kept = 0;
  int which = 0;
  const DriveLock lock = lock_folders(open.fds, open.count, true, locked, &kept, &which);
  if (lock.status != DriveLockStatus::Taken) {
    std::snprintf(line->subject, sizeof line->subject, "%s", open.walks[which].text);
    lock_outcome_text(lock, line->result, sizeof line->result);
    return lock.status == DriveLockStatus::InUse ? DriveLockOutcome::InUse : DriveLockOutcome::Failed;
  }
  char numbers[kMostHandedLocks * 12];
  descriptor_list(locked, kept, numbers, sizeof numbers);
  char root[16] = "";
  const int root_fd = locked_root(open, locked, kept);
  if (root_fd >= 0) std::snprintf(root, sizeof root, "%c:%d", letter, root_fd);
  if (setenv(kDriveLockVariable, numbers, 1) != 0 ||
      (root_fd >= 0 ? setenv(kDriveRootVariable, root, 1) : unsetenv(kDriveRootVariable)) != 0) {
    std::snprintf(line->result, sizeof line->result, "failed: the descriptors cannot be handed on: %s",
                  std::strerror(errno));
    for (int i = 0; i < kept; ++i) close(locked[i]);
    return DriveLockOutcome::Failed;
  }
  if (open.count > 0) line->subject[0] = '\0';  // the folders taken, in place of the drive
  for (int i = 0; i < open.count; ++i) {
    const std::size_t used = std::strlen(line->subject);
    std::snprintf(line->subject + used, sizeof line->subject - used, " %s", open.names[i]);
  }
  std::snprintf(line->result, sizeof line->result, "taken (descriptors handed on in %s)", kDriveLockVariable);
  return DriveLockOutcome::Taken;
}

// Tells the programs this run starts which files are its own: the targets
// and their backups (kelo_fs/protected_list.h). False, the line said, when
// they cannot be told.
bool hand_on_protected_files(const char* const files[], const char* const backups[], int count,
                             LockLine* line) {
  char list[(kProtectedPathSize * 2 + 2) * kMostProtectedFiles];  // each pair, its '=' and its ';'
  if (!format_protected_list(files, backups, count, list, sizeof list)) {
    std::snprintf(line->result, sizeof line->result, "failed: the protected files cannot be handed on");
    return false;
  }
  if (setenv(kProtectedFilesVariable, list, 1) != 0) {
    std::snprintf(line->result, sizeof line->result, "failed: the protected files cannot be handed on: %s",
                  std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

SweptDirectories* swept_directories_of(HeldDrive* held, char letter) {
  return drive_held(*held, letter) ? &held->swept : nullptr;
}

DriveLockOutcome host_lock_drive(const char* const files[], const char* const backups[], int count) {
  HostRun& run = host_run();
  HeldDrive& held = run.held;
  const char letter = count > 0 ? ascii_upper(files[0][0]) : '\0';
  bool one_drive = letter >= 'A' && letter <= 'Z';
  for (int f = 0; f < count && one_drive; ++f)
    one_drive = ascii_upper(files[f][0]) == letter && files[f][1] == ':' && files[f][2] == '\\';
  LockLine line;
  line.unset_drive = false;
  std::snprintf(line.subject, sizeof line.subject, " %c:", one_drive ? letter : '?');
  DriveLockOutcome outcome = DriveLockOutcome::Failed;
  char folders[kMostHandedLocks][kFolderPathSize];
  int found = 0;
  OpenFolders open;
  if (!one_drive) {
    std::snprintf(line.result, sizeof line.result, "failed: no files on one drive");
  } else if (drive_held(held, letter)) {
    outcome = DriveLockOutcome::Taken;
    std::snprintf(line.result, sizeof line.result, "taken (held already)");
  } else if (held.letter != 0) {
    // Only one drive is held: a second would leave the first's descriptors
    // to the commands with no name in the environment.
    std::snprintf(line.result, sizeof line.result, "failed: drive %c: is held already", held.letter);
  } else if (!folders_of(files, count, folders, &found)) {
    std::snprintf(line.result, sizeof line.result, "failed: more folders than a run hands on");
  } else if (!hand_on_protected_files(files, backups, count, &line)) {
    // Nothing is locked yet: a tool that could not tell a backup would write it.
  } else if (open_folders(run, folders, found, &open, &line)) {
    outcome = hold_folders(open, letter, &line);
    if (outcome == DriveLockOutcome::Taken) held.letter = letter;
  }
  for (int i = 0; i < open.count; ++i) close(open.fds[i]);
  // Its walks are the folders': the line names the one that decided.
  HostOperation* operation =
      begin_operation(run, "lock_drive", line.unset_drive ? LineKind::UnsetDriveWalk : LineKind::Operation);
  add_to_subject(operation, "%s", line.subject);
  end_operation(operation, line.result);
  // From the lock on, the kernel keeps the run's writes on the drive it holds.
  if (outcome == DriveLockOutcome::Taken) hold_writes_to_held_drive(&held, &run.drives, &run.trace);
  return outcome;
}
