// Matching one name in a directory held open without regard to ASCII case,
// the way every step of the walk (kelo_fs/kelo_walk.h) does: the exact name
// first, the directory read only on a miss. A link is reported, never
// followed. A caller that looks up many names in one directory reads it
// once instead, into an index of its names (DirectoryIndex), and keeps that
// index current with the names it adds and removes there.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "kelo_fs/drive_map.h"
#include "kelo_fs/outcome.h"
#include "kelo_fs/place_kind.h"

// What the look-up of one name found: Ok with what stands there (Missing
// where nothing does), or why it could not tell; Failed with the call the
// system refused in outcome (whose error is 0 otherwise).
struct NameMatch {
  PathStatus status = PathStatus::Ok;
  PlaceKind kind = PlaceKind::Missing;
  FileOutcome outcome{};
};

// The name in directory as on disk, in matched (NAME_MAX + 1 bytes): exact
// first, else its one case variant, with several and none exact Ambiguous.
// Ok with kind Missing (name as written) when neither stands there.
NameMatch match_name(int directory, const char* name, char* matched);

// match_name for one name of a path the caller walks itself (a name too
// long for the host is TooLong), told to listener as a step of the file
// library (kelo_fs/file_step.h).
struct StepListener;
// With index, where not nullptr, the directory is read into the index at
// the first miss (match_name_indexing) instead of for this look-up alone.
struct DirectoryIndex;
NameMatch find_name_in(int directory, DirectoryIndex* index, const char* name, char* matched,
                       const StepListener* listener);

// The names of one directory, read in one listing, hashed on the name in
// upper case: a look-up costs no further listing however many names the
// directory holds. Plain allocation (the installer keeps the C++ runtime
// out). An index that cannot grow is given up (listed false): its caller
// then matches each name by match_name, as without one.
struct IndexedName {
  char* name;          // nullptr: no name in the slot
  std::uint32_t hash;  // of the name in upper case
  bool removed;        // with no name: one was taken out, and look-ups go on past it
};
struct DirectoryIndex {
  IndexedName* slots = nullptr;
  std::size_t room = 0;   // slots, a power of two (0 before the first name)
  std::size_t taken = 0;  // slots not free, names taken out included
  bool listed = false;    // the index holds the directory's names
  // Set by a caller that holds the directory for its run and keeps the index
  // current with every name it adds or removes before it looks up names
  // there: a name the index does not hold is then missing, with no look on
  // disk. Kept across the index's listings.
  bool misses_trusted = false;
};

// Reads directory once into index, anything in it before dropped. Done, or
// what kept it from being read (then nothing is indexed).
FileOutcome index_directory(int directory, DirectoryIndex* index);

// An index of a directory known to be empty (one this run just made): no
// listing needed.
void start_empty_index(DirectoryIndex* index);

// Keeps index current: name added to its directory, or taken out of it.
// Nothing for an index not listed.
void index_name(DirectoryIndex* index, const char* name);
void unindex_name(DirectoryIndex* index, const char* name);

// Takes out of index every name for which drop (given context) says true.
void unindex_names_if(DirectoryIndex* index, bool (*drop)(void* context, const char* name), void* context);

// Frees the index; it is then empty and not listed.
void forget_index(DirectoryIndex* index);

// match_name through index, with no listing: the name as written where the
// index holds it or holds none of its case variants, else its one variant
// (several, none exact: Ambiguous). What it names is then looked at on disk
// through directory, so a change since the listing shows: a name the index
// holds that is gone from the disk is Failed with ENOENT, and a name it
// does not know that stands there as written is found all the same (but
// where the index's misses are trusted: Missing then, no look on disk).
NameMatch match_indexed_name(int directory, const DirectoryIndex& index, const char* name, char* matched);

// match_name for a caller that looks up many names in directory: the exact
// name first while index is not listed, and at the first miss the
// directory read once into index; from then on every name is matched in
// index (match_indexed_name). Where the directory cannot be read into
// index, Failed with that error, as match_name's own listing.
NameMatch match_name_indexing(int directory, DirectoryIndex* index, const char* name, char* matched);
