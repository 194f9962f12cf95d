// What the units of the Linux host share among themselves; nothing here is
// seen by the installer.
#pragma once

#include <cstddef>

// Learns what standard output is (a terminal or not, and its charset), and
// makes sure that a reader of it that goes away ends no write with a
// signal. Called once by host_start, before anything is printed.
void start_console();

// The longest command line host_run_command takes, its terminator
// included, and the most words it is cut into, the list's end included.
constexpr std::size_t kLongestCommandLine = 4096;
constexpr std::size_t kMostWords = 256;

// The trace's line for the program's start: the name it was started as,
// the file that is, and its Kelo form (nullptr: on no drive).
void trace_program_place(const char* started_as, const char* file, const char* kelo_form);

// The trace's line for a key read by host_read_key, or, for key -1, why
// none could be (error: the system's errno, 0 for none). Returns key.
int trace_key(int key, const char* why_none, int error);

// At the program's end: after a failure the installer noted (status 255),
// one line on standard error that tells where the cause is explained, when
// standard error is a terminal and the trace is off. Nothing otherwise.
void point_at_help(int status);
