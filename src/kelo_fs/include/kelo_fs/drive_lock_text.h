// A folder's lock in words, as both programs say it: the installer and the
// unpacking tool each write the trace's text into their own line, and the
// tool tells a person why it cannot change the drive.
#pragma once

#include <cstddef>

#include "kelo_fs/drive_lock.h"

// Room for either text.
constexpr std::size_t kLockTextSize = 128;

// How the lock on one folder went, for the trace: "taken", "failed:
// REASON", "in use: another run holds the folder (process 1234)", or
// "... (which process cannot be told)" where /proc/locks does not say.
const char* lock_outcome_text(const DriveLock& lock, char* out, std::size_t size);

// Why the run cannot change the drive, for a person, after a lock that was
// not taken: "another run is changing the drive (process 1234)", the same
// without the process where it cannot be told, or "cannot be locked for
// this run: REASON".
const char* lock_refusal_text(const DriveLock& lock, char* out, std::size_t size);
