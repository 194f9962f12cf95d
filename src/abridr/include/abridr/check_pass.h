// The unpacking tool's first pass: every header of the package read and
// checked, against the archive and against the drive, with nothing
// written; the members' data is passed over, for the second pass to read.
#pragma once

#include "abridr/extraction.h"

// Checks the package whole and records its members in run->members, the
// directories they need in run->directories. False after a message.
bool check_package(Extraction* run);
