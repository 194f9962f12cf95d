// The search path of the run and the unpacking of the package archive.
#pragma once

#include <cstddef>

constexpr std::size_t kUnpackCommandSize = 40;

// Puts drive's system directory at the front of this process's PATH. The
// assignment text is allocated to fit, and the environment refers to it, so
// it lives (unfreed) for the rest of the run. False when it printed a
// failure.
bool prepend_system_path(char drive);

// Runs the installation's unpacking tool on the package found at
// source_location, onto drive, forming its command line in command. False
// when it printed a failure.
bool unpack_package(char drive, const char* source_location, char (&command)[kUnpackCommandSize]);
