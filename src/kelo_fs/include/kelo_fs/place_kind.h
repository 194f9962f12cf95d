// What stands at a name on a drive, as the walk, the name matching and
// the file library's steps all tell it.
#pragma once

#include <sys/types.h>

// What stands at a place's name.
enum class PlaceKind { Missing, File, Directory, Link, Special };

// What stands at a name of this mode.
PlaceKind kind_of(mode_t mode);

// What stands at a place, in words ("a symbolic link"), for traces.
const char* place_kind_text(PlaceKind kind);
