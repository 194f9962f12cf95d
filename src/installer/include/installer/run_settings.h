// The one record of a run: what to do, and where.
#pragma once

enum class Mode { Install, Remove };

struct RunSettings {
  Mode mode = Mode::Install;
  char target_drive = 'C';        // upper-case drive letter of the Kelo installation
  bool drive_given = false;       // a drive argument was read
  char source_location[3] = ".";  // "L:" of the program's own path, or "." (current directory)
};
