// The steps of the file library, told as each ends to whoever made the
// call: which step, where, and what the system answered. The library
// writes nothing of its own; a caller's listener decides what becomes of a
// step (the unpacking tool traces each as a line of its own, a host
// operation keeps the first that failed as the reason its line gives).
#pragma once

#include <cstddef>

#include "kelo_fs/drive_map.h"
#include "kelo_fs/outcome.h"
#include "kelo_fs/place_kind.h"

enum class FileStepKind {
  Open,        // a regular file opened (for_update: for reading and writing)
  Flush,       // a file, or a directory (name "."), flushed to disk
  Temporary,   // a temporary made (name: its name), or none could be (name ".")
  Sweep,       // leftover temporaries removed (removed; error: the first that stayed)
  Write,       // a temporary's contents could not be written whole (name: the temporary)
  Place,       // a temporary put in place of name, or put back (label: "place", "place new", "undo")
  Keep,        // the old file of a kept placement removed (name: the old file)
  Name,        // a name matched in a directory (status, found)
  Attributes,  // a FAT attribute call refused (name: the file)
  Leftover,    // a file to be removed stayed (name: what the next run's sweep removes)
};

struct FileStep {
  FileStepKind kind = FileStepKind::Open;
  int directory = -1;                    // the directory the step acted in, held open
  const char* name = ".";                // the name in it ("." for the directory itself)
  int error = 0;                         // 0, or the system's errno value
  bool for_update = false;               // Open
  int removed = 0;                       // Sweep
  const char* label = "";                // Place
  const char* temp_name = "";            // Place
  const char* note = "";                 // Place, where it went well: what became of the old file
  PathStatus status = PathStatus::Ok;    // Name
  PlaceKind found = PlaceKind::Missing;  // Name, where it matched
};

// Whoever listens to the steps of a call: heard is called with each as it
// ends, while what it names is still open. nullptr: nobody listens.
struct StepListener {
  void (*heard)(void* context, const FileStep& step);
  void* context;
};

// Removes name from directory, something a step made and no longer needs.
// A failure does not fail the step: it is told as a leftover, with the
// name the next run's sweep removes, and returned (ENOENT, nothing there,
// counts as removed).
FileOutcome remove_leftover(int directory, const char* name, const StepListener* listener);

// Tells listener of step (nothing for nullptr).
void tell(const StepListener* listener, const FileStep& step);

// Whether step is one that failed, so that it can be the reason a whole
// operation failed (a sweep, a kept placement's removal and a leftover
// never are: the job does not depend on them).
bool step_failed(const FileStep& step);

// The step in words, for a trace: "temporary /mnt/kelo/KLO/TC~7Q2XZ.~TC:
// created". It asks the system where the directory now is.
const char* step_text(const FileStep& step, char* text, std::size_t size);
