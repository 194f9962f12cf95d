// The run sequence of the installer, from the banner to the exit status.
#pragma once

#include "installer/run_settings.h"

constexpr int kStatusDone = 0;
constexpr int kStatusFailed = -1;

// What the command line asks for.
enum class Request { Run, Help };

// Fills settings from the arguments after argv[0]. Help as soon as a help
// option is read; later arguments are not looked at.
Request read_command_line(int argc, char** argv, RunSettings* settings);

// Fills the source location from the program's own path (host_program_path):
// its drive ("A:") where it has one; else the current directory stays.
void read_source_location(const char* program, RunSettings* settings);

// The whole run: banner, command line, detection, search path, confirmation,
// swaps, unpacking and closing texts. Returns the process exit status.
int run_installer(int argc, char** argv);

// Tells the host the run failed, prints the contact text that closes every
// failed run and returns the failure status, which the entry then exits with.
int abort_with_contact();
