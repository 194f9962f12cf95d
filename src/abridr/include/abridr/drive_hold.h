// The folders the unpacking tool looks at and writes in, held for the run
// alone (kelo_fs/drive_lock.h): each is locked as the run first opens it,
// before anything in it is looked at, so that what the check finds stays so
// until the last file is in place. Started by hand the tool takes the locks
// itself; started by the installer it works under the installer's, handed
// on to it, and takes its own only for the folders the installer did not
// hold.
#pragma once

#include <string>

#include "abridr/messages.h"
#include "kelo_fs/drive_lock.h"
#include "kelo_fs/drive_map.h"
#include "trace/trace.h"

struct DriveHold {
  HandedLocks handed;  // the installer's locks, when it started this run
  bool refused = false;
  DriveLock refusal;  // where refused: the lock another run holds, or why none could be had
};

// Where the installer that started this run handed on the drive's root it
// holds (kDriveRootVariable), keeps that very directory as the drive's
// root for the run (keep_drive_root): every walk of the drive starts there,
// so a KELO_DRIVE_<L> re-pointed since cannot lead the unpacking to
// another tree. Started by hand, the run's first walk opens the root, once.
// Its trace line either way.
void take_handed_root(DriveMap* drives, const Trace& trace, char drive);

// The locks the run was handed, read from the environment.
void start_hold(DriveHold* hold);

// Locks the directory open as fd (normal: its normal form, "" for the
// root, for the trace) for this run, on fd itself or on a handed-on
// descriptor of it; its trace line either way. False when another run
// holds it or it cannot be locked: hold->refusal says which.
bool hold_folder(DriveHold* hold, const Trace& trace, char drive, const std::string& normal, int fd);

// The message for the refusal hold_folder met, naming the run that holds
// the folder where it can be told.
void report_refused_hold(const Reporter& reporter, char drive, const DriveHold& hold);
