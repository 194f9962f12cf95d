// Where this program lies on Linux, and what belongs to it there: the
// stand-ins for Kelo's own programs and, once installed, its diskette as a
// folder. Everything is found relative to the running executable, so that
// an installation under any prefix, moved or not, finds its own files, and
// a build tree finds the programs built beside it.
#pragma once

#include <cstddef>

#include "kelo_fs/drive_map.h"

// The directory of the running executable, as the kernel names it.
bool program_directory(char* out, std::size_t size);

// The installed kit (the diskette's files) that belongs to this program:
// share/teclins/kit of the same installation, when the program runs from
// its bin/ or from that kit itself. False outside an installed layout.
bool installed_kit(char* out, std::size_t size);

// The host program named name that belongs to this one: beside it, in the
// bin/ of the installation whose kit it runs from, or in the bin/ of the
// prefix it was built for (a copy on a diskette). Never a file on a mapped
// drive of drives. False, with where it looked in *looked, when none is there.
bool companion_program(const DriveMap& drives, const char* name, char* out, std::size_t size, char* looked,
                       std::size_t looked_size);
