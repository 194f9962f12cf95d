// The plain file operations both programs make on a Kelo drive, each
// relative to a directory held open. All return their outcome
// (kelo_fs/outcome.h): done, or the call refused and the system's
// error; and tell their steps to the listener given (kelo_fs/file_step.h).
#pragma once

#include <sys/stat.h>

#include <cstddef>

#include "kelo_fs/file_step.h"

// Opens name in directory as a regular file and nothing else, with flags
// (O_RDONLY or O_RDWR, and O_NOFOLLOW on a drive). A FIFO cannot hang the
// open; a directory gives EISDIR, anything else that is no regular file
// EINVAL. On success *fd is open and *info describes it.
FileOutcome open_regular_at(int directory, const char* name, int flags, int* fd, struct stat* info,
                            const StepListener* listener = nullptr);

// Opens name as open_regular_at does and closes it at once: whether it
// opens, as a regular file, with flags. Nothing is read, so nothing is set
// up for reading.
FileOutcome probe_regular_at(int directory, const char* name, int flags,
                             const StepListener* listener = nullptr);

// As open_regular_at, with *fd left non-blocking until clear_nonblocking is
// called, before its first read or write: a handle that is opened and
// closed only costs no call for it.
FileOutcome open_regular_for_later_at(int directory, const char* name, int flags, int* fd, struct stat* info,
                                      const StepListener* listener = nullptr);
// Clears O_NONBLOCK (and every status flag but O_APPEND of flags) from fd,
// opened by open_regular_for_later_at: reads and writes then wait.
FileOutcome clear_nonblocking(int fd, int flags);

// Copies everything from descriptor from (at its start) to descriptor to,
// through the kernel's copy path where it can. size is from's size as fstat
// gave it: once that much is copied the copy path is asked no more unless
// the file has grown since (at FAT's largest file size, 4 GiB - 1, the vfat
// driver answers a call at the end with EFBIG, not 0). A file that has
// shrunk ends where its bytes end.
FileOutcome copy_file_contents(int from, int to, off_t size);

// What the error of fchmod, fchown or futimens (0 or an errno value) means
// for a copy: 0 also where the file system cannot hold the attribute asked
// for (ENOSYS, EOPNOTSUPP, EPERM: FAT keeps no owner and few modes), so the
// file goes on without it.
int attribute_error(int error);

// Calls visit with each name in directory ("." and ".." included) until it
// returns false. Reads the directory through a descriptor of its own, with
// no stream set up around it: one open and the listing calls, no more.
FileOutcome list_directory(int directory, bool (*visit)(void* context, const char* name), void* context);

// Flushes directory, so a rename in it is durable. A file system that
// cannot flush a directory counts as flushed (on_disk).
FileOutcome sync_directory(int directory, const StepListener* listener = nullptr);
