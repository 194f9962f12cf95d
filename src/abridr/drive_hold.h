// The drive the unpacking tool writes, held for the run alone
// (kelo_fs/drive_lock.h): started by hand it takes the drive's lock; started
// by the installer it works under the installer's, handed on to it.
#pragma once

#include "abridr/messages.h"

// Takes drive (its root open as root) for this run. *own_lock is the
// descriptor to close at the run's end, or -1 when the lock is the
// installer's. False after a message naming the run that holds the drive.
bool take_drive(const Reporter& reporter, char drive, int root, int* own_lock);
