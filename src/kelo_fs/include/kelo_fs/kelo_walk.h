// Places on Kelo drives, found without leaving the drive. A Kelo path
// "L:\DIR\NAME.EXT" is walked from an open descriptor of drive L's root one
// name at a time; a symbolic link met anywhere below the root is refused,
// never followed, so no name in the tree can lead a read or a write outside
// the drive, even while another process changes the tree. What is found is
// an open directory and a name in it: every later operation is relative to
// that descriptor, so it acts on what the walk checked.
#pragma once

#include <climits>
#include <cstddef>

#include "kelo_fs/drive_map.h"
#include "kelo_fs/name_match.h"
#include "text/shown_text.h"

struct KeloPlace {
  int directory = -1;            // open on the directory holding name; owned
  char name[NAME_MAX + 1] = {};  // as on disk where a name matched, else as written; "." for a root
  PlaceKind kind = PlaceKind::Missing;
  int error = 0;  // where the walk failed (Failed, NoMedium): the system's error
  // Where a walk that failed stopped: the host path of the name it could
  // not pass, shown as text from outside is ("" for none; told only where
  // asked).
  ShownText stopped_at = {};
};

// Walks kelo_path to its place, its drive's root taken from drives. Each name is matched without regard to
// ASCII case: the exact name first, the directory read only on a miss, and
// several case variants with none exact are Ambiguous. ".." never climbs
// above the drive's root. Below the root, a symbolic link on the way gives
// LinkRefused; one at the last name is reported as PlaceKind::Link and left
// for the caller to refuse (every operation on a place takes the name
// itself, never what it points at). A directory on the way that is missing
// gives NoDirectory, something else in its place NotDirectory. Failed and
// NoMedium give the system's error in place->error. A path with no drive is a Linux path, relative to the
// current directory or to "/", and links in it are followed. Only on Ok
// does the place hold a descriptor. describe_stop: where the walk fails,
// place->stopped_at tells where, which asks the system (for a trace).
PathStatus find_kelo_place(DriveMap* drives, const char* kelo_path, KeloPlace* place,
                           bool describe_stop = false);

// Where a caller keeps indexes of directories' names (kelo_fs/name_match.h):
// for the open directory that holds a path's last name, the index to match
// that name through, or nullptr for none.
struct IndexSource {
  DirectoryIndex* (*index_of)(void* context, int directory);
  void* context;
};

// find_kelo_place, with the last name matched through the index that
// indexes gives for its directory (match_name_indexing): that directory is
// read at most once for all the walks that share the index.
PathStatus find_kelo_place_indexed(DriveMap* drives, const char* kelo_path, KeloPlace* place,
                                   const IndexSource* indexes, bool describe_stop = false);

// What a walk makes of kind standing where it wants a directory: Ok for a
// directory, or a link outside a drive (confined false), which is
// followed; else NoDirectory, LinkRefused or NotDirectory.
PathStatus directory_status(PlaceKind kind, bool confined);

// Closes the place's directory; harmless on an empty place.
void release_kelo_place(KeloPlace* place);

// A walk as the trace tells it, from its outcome: where it led
// ("C:\KLO -> /mnt/kelo/KLO"), or why it led nowhere and where it stopped
// ("C:\X -> [no such drive: KELO_DRIVE_C is unset]"). Made while the place
// still holds its descriptor; only while tracing (it asks the system).
struct WalkText {
  char text[2 * sizeof(ShownText) + 128];
};
const char* walk_text(const char* kelo_path, PathStatus status, const KeloPlace& place, WalkText* out);
