// A large file's data handed to the disk while the file is still being
// written, a stretch at a time: the disk writes one stretch while the next
// is copied, so the flush that ends the file finds little left to write,
// and the copy and the disk's work overlap instead of following each
// other. Nothing here makes the file durable: its writer's flush still
// does, and still fails where the disk refuses. Returns 0 or an errno value.
#pragma once

#include <sys/types.h>

// Where a file's write-back stands. Zero-initialised for a file written
// from its start.
struct WriteBack {
  off_t started;  // everything before it handed to the disk
  bool refused;   // the kernel or the file system offers no such call: the flush alone writes back
};

// The stretch handed to the disk at a time: large enough that its call
// costs nothing beside its data, small enough that the disk starts early.
constexpr off_t kWriteBackStretch = off_t{8} << 20;

// Tells the write-back of fd that its data are written up to end (in order,
// holes left as they are): each stretch written since the last is handed
// to the disk. An error of the disk's (EIO, ENOSPC) is returned at once,
// and fails the file: the kernel may tell it only once.
int write_back_written(int fd, WriteBack* back, off_t end);
