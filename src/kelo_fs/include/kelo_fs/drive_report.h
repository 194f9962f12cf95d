// The drive map as both programs' traces start with it: each
// KELO_DRIVE_<L> and what stands there, and environment names that look
// meant for a drive but name none. What a set-up that reaches no file is
// most often wrong about, said before the first walk; the library only
// words it, its caller writes it.
#pragma once

#include <cstddef>

#include "kelo_fs/drive_map.h"

// Tells told each line of the report, in order, with context. It looks at every drive:
// a caller that traces nothing does not call it.
void report_drive_map(const DriveMap& drives, void (*told)(void* context, const char* line), void* context);

// The first thing the report would say is wrong with the drive map, as its
// line says it, in out; false when nothing is.
bool drive_map_problem(const DriveMap& drives, char* out, std::size_t size);
