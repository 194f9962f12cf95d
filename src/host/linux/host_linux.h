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
