// The trace's first lines of a program: the drive map, each KELO_DRIVE_<L>
// and what stands there, and environment names that look meant for a drive
// but name none. Both programs write it once their trace is started;
// untraced it does nothing.
#pragma once

void trace_drive_map();
