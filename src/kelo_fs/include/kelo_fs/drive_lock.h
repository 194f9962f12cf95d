// One run per folder: the installer and the unpacking tool each hold an
// exclusive lock on every folder they change anything in, and on every
// folder on the way to it from their drive's root, from before their first
// change until they end, so two runs never interleave their backups,
// restores and unpacking. The lock is flock on a descriptor of the folder
// itself, so it is the folder's, not the path's: two drive roots that reach
// one folder (a bind mount, a second mount of the same file system), two
// letters naming one directory and a link in a drive's value all meet the
// same lock. The folders on the way are locked too, so that a folder one run
// makes cannot be entered by another run that came the same way.
//
// The kernel keeps flock locks in its file layer, not in the file system:
// they work alike on the vfat and msdos drivers and on FUSE (whose daemons,
// fusefat among them, leave flock to the kernel), need no file of their own
// on the drive (no name to agree on, none left behind by a crash), and go
// with the last descriptor of their open file, so a run that dies, however
// it dies, releases its folders. A lock belongs to the open file
// description, not to the process: a child handed the locked descriptors
// works under its parent's locks, while any other run, whatever path or
// descriptor it reaches the folder by, is refused. Locks are taken without
// waiting, so two runs never wait on each other; the installer, which knows
// its folders beforehand, takes them in one order (by device, then inode),
// so two installers that want the same folders never both stop.
//
// One volume mounted twice through two loop devices is two file systems to
// the kernel, with their own inodes: no lock can see that, and the volume
// itself is corrupted by it.
#pragma once

// The environment variable through which the installer hands the unpacking
// tool it starts the numbers of its locked descriptors ("5,6,7,8").
constexpr char kDriveLockVariable[] = "TECLINS_DRIVE_LOCK";

// The environment variable that says which of the handed-on descriptors is
// the drive's root the installer holds ("C:5"): the tool it starts works
// on that very directory, whatever KELO_DRIVE_<L> names by then.
constexpr char kDriveRootVariable[] = "TECLINS_DRIVE_ROOT";

// The most descriptors a run hands on (the installer locks four folders).
constexpr int kMostHandedLocks = 8;

enum class DriveLockStatus {
  Taken,   // this run holds the folder
  InUse,   // another run holds it
  Failed,  // the lock cannot be had here (error says why)
};

struct DriveLock {
  DriveLockStatus status = DriveLockStatus::Failed;
  int fd = -1;     // Taken: the locked descriptor, kept open until the run ends
  int holder = 0;  // InUse: the other run's process id, 0 when it cannot be told
  int error = 0;   // Failed: an errno value
};

// The descriptors a parent run may have handed on, with the identity of
// the directory each is open on.
struct HandedLocks {
  int fd[kMostHandedLocks] = {};
  unsigned long device[kMostHandedLocks] = {};
  unsigned long inode[kMostHandedLocks] = {};
  int count = 0;
};

// Which descriptor a lock is taken on.
enum class LockedDescriptor {
  Itself,       // the folder's descriptor itself, which stays the caller's
  OwnCopy,      // one of the lock's own, closed when a program is started
  ForChildren,  // one of the lock's own, left open for the programs the run starts
};

// Locks the folder open as folder. A handed-on descriptor of the very same
// folder whose lock is the parent's is used in place of one of the run's
// own. Taken: fd is the handed one, folder itself, or a copy the caller
// closes at the run's end.
DriveLock lock_folder(int folder, const HandedLocks& handed, LockedDescriptor locked);

// Locks every one of count folders (open directories, at most
// kMostHandedLocks; one folder open twice counts once) in the order of
// their identity, each on a copy of its own (for_children: left open for
// the programs the run starts). Taken: locked[0..*kept) hold the copies.
// Otherwise the outcome of the first folder that was not taken, *which its
// index, and no lock is kept.
DriveLock lock_folders(const int* folders, int count, bool for_children, int* locked, int* kept, int* which);

// The descriptors named by kDriveLockVariable that are open on a
// directory: none when it is unset, and only what is a plain number.
HandedLocks handed_drive_locks();

// The handed-on descriptor kDriveRootVariable names as drive letter's
// root, or -1: none named, another drive's, or no descriptor of handed.
int handed_drive_root(char letter, const HandedLocks& handed);

// The process that holds an exclusive flock on the directory open as fd,
// as /proc/locks tells it, or 0 when it cannot be told.
int drive_lock_holder(int fd);
