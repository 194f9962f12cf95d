// Matching one name in a directory held open without regard to ASCII case,
// the way every step of the walk (kelo_fs/kelo_walk.h) does: the exact name
// first, the directory read only on a miss. A link is reported, never
// followed.
#pragma once

#include <sys/types.h>

#include "kelo_fs/drive_map.h"

// What stands at a place's name.
enum class PlaceKind { Missing, File, Directory, Link, Special };

// What stands at a name of this mode.
PlaceKind kind_of(mode_t mode);

// What stands at a place, in words ("a symbolic link"), for traces.
const char* place_kind_text(PlaceKind kind);

// What a walk hands on of a listing: where the last name of a path is not
// on disk as written, the walk reads its directory whole to match it in
// another case, and a caller that would read that directory anyway (the
// sweep of leftover temporaries) is given each of its names on the way.
// listed is true once the walk has read the directory whole.
struct ListingVisitor {
  void (*visit)(void* context, int directory, const char* name);
  void* context;
  bool listed;
};

// The name in directory as on disk, in matched (NAME_MAX + 1 bytes): exact
// first, else its one case variant, with several and none exact Ambiguous.
// Ok with kind Missing (name as written) when neither stands there. Failed
// with the system's error in *error (0 otherwise). visitor, where not
// nullptr, is given every name of the directory when it is read.
PathStatus match_name(int directory, const char* name, char* matched, PlaceKind* kind,
                      ListingVisitor* visitor, int* error);

// match_name for one name of a path the caller walks itself (a name too
// long for the host is TooLong), told to listener as a step of the file
// library (kelo_fs/file_step.h).
struct StepListener;
PathStatus find_name_in(int directory, const char* name, char* matched, PlaceKind* kind, int* error,
                        const StepListener* listener);
