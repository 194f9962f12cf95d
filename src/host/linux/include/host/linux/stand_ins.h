// Kelo's own programs are never run on Linux: each one the installer names
// is stood in for by a host program of this installation, as compatibility
// layers run their own builtin versions of a system's programs. The drive
// must still hold the program, so a volume without it fails as Kelo would,
// but its file is neither executed, nor read, nor changed.
#pragma once

#include <cstddef>

#include "kelo_fs/drive_map.h"

struct StandIn {
  const char* kelo_program;  // below any drive's root, as Kelo spells it
  const char* host_program;  // the file name of ours that stands in for it
  const char* setting;       // the environment variable that names another
};

// Every Kelo program the host stands in for: count entries.
const StandIn* stand_in_table(std::size_t* count);

// The stand-in for the program a command's first word names
// ("C:\KLO\ABRIDR.EXE", on any drive, in any case), or nullptr.
const StandIn* stand_in_for(const char* kelo_program);

// The host program that stands in: the one the setting names (an absolute
// path, never a file on one of drives), else the one that belongs to this
// program. False, with why in
// *why (where it looked, or what is wrong with the setting), when there is
// none to run. *chosen_by says how it was chosen, for the trace.
bool find_stand_in(const DriveMap& drives, const StandIn& stand_in, char* host_path, std::size_t host_size,
                   const char** chosen_by, char* why, std::size_t why_size);
