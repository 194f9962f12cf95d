// The unpacking tool's messages: one line on the error stream per problem,
// naming the package and, where there is one, the member. Names come from
// the package, which is not trusted: they are printed escaped.
#pragma once

#include <cstdio>

#include "kelo_fs/drive_lock.h"
#include "kelo_fs/drive_map.h"

// Where one run's problems are told.
struct Reporter {
  const char* package;  // as given on the command line
  std::FILE* err;
};

// Prints "abridr: PACKAGE: [MEMBER: ]REASON" on the error stream.
void report_problem(const Reporter& reporter, const char* member, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// What a walk on the drive that did not succeed says about a member (error:
// the system's, where it refused a step).
void report_refused_place(const Reporter& reporter, const char* member, PathStatus status, int error);

// Prints "abridr: drive D: REASON" when the drive itself cannot be had.
void report_drive_problem(const Reporter& reporter, char drive, PathStatus status);

// Prints "abridr: drive D: REASON" when another run holds the drive or the
// drive cannot be locked, as refusal, the lock that was not taken, says.
void report_drive_held(const Reporter& reporter, char drive, const DriveLock& refusal);
