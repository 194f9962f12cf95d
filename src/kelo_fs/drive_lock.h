// One run per drive: the installer and the unpacking tool each hold an
// exclusive lock on the drive they change, from before their first change
// until they end, so two runs never interleave their backups, restores and
// unpacking. The lock is flock on a descriptor of the drive's root
// directory. The kernel keeps flock locks in its file layer, not in the
// file system: they work alike on the vfat and msdos drivers and on FUSE
// (whose daemons, fusefat among them, leave flock to the kernel), need no
// file of their own on the drive (no name to agree on, none left behind by
// a crash), and go with the last descriptor of their open file, so a run
// that dies, however it dies, releases its drive. A lock belongs to the
// open file description, not to the process: a child handed the locked
// descriptor works under its parent's lock, while any other run, whatever
// path or descriptor it reaches the root by, is refused.
#pragma once

// The environment variable through which the installer hands the unpacking
// tool it starts the number of its locked descriptor.
constexpr char kDriveLockVariable[] = "TECLINS_DRIVE_LOCK";

enum class DriveLockStatus {
  Taken,   // this run holds the drive
  InUse,   // another run holds it
  Failed,  // the lock cannot be had here (error says why)
};

struct DriveLock {
  DriveLockStatus status = DriveLockStatus::Failed;
  int fd = -1;     // Taken: the locked descriptor, kept open until the run ends
  int holder = 0;  // InUse: the other run's process id, 0 when it cannot be told
  int error = 0;   // Failed: an errno value
};

// Locks the drive whose root is open as root. inherited (or -1) is a
// descriptor a parent run may have handed on: it is used when it is the
// very root's directory and its lock is the parent's, else a descriptor of
// the run's own is locked. With for_children, that own descriptor stays
// open across the start of a program. root stays the caller's.
DriveLock lock_drive(int root, int inherited, bool for_children);

// The descriptor named by kDriveLockVariable, or -1 when it is unset or no
// plain number.
int inherited_drive_lock();

// The process that holds an exclusive flock on the directory open as fd,
// as /proc/locks tells it, or 0 when it cannot be told.
int drive_lock_holder(int fd);
