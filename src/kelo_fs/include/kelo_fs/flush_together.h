// Files written and still open, made durable together at the price of one
// flush of their file system instead of one each: a phase writes all its
// files first, then flushes them here, and only then switches any name.
// Each file's own refusal is still seen. Returns 0 or an errno value, and
// tells its steps to the listener given (kelo_fs/file_step.h).
#pragma once

#include <cstddef>

#include "kelo_fs/file_step.h"

// Makes the data of the count files open at fds durable, all of them in
// the directory_count directories given: one syncfs of each file system
// those lie on, which writes everything back and, since Linux 5.8, fails
// where the write-back of any file there failed since the directories were
// opened (one call for all, where fsync of each would cost one flush of
// the device each); on an older kernel, which kept those errors to itself,
// then each file's own, as the kernel recorded them for it
// (sync_file_range, which waits on nothing then); then one fsync of a
// directory on each file system, which flushes the device's cache where
// syncfs does not (FAT). Where the kernel has no syncfs or sync_file_range,
// or the files lie on a FUSE file system, whose server may never hear of a
// syncfs, each file is flushed by fsync. On a refusal *refused is the index of the
// file refused, or count where a file system's or a directory's flush
// was.
int flush_together(const int* fds, std::size_t count, const int* directories, std::size_t directory_count,
                   std::size_t* refused, const StepListener* listener = nullptr);
