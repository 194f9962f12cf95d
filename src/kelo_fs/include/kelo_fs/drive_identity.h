// Whether what a descriptor holds lies on a mapped drive, judged by the
// file system and the place in it, never by how a path was spelt: a link,
// "..", a second mount point of the same file system or a bind mount of a
// drive's folder elsewhere all lead to the same answer. For what must never
// be a drive file, such as the trace.
#pragma once

#include <cstddef>

#include "kelo_fs/drive_map.h"

// The letter of a drive of drives whose tree holds what is open as fd, or
// 0 when none does or it cannot be told (no /proc).
char drive_holding(const DriveMap& drives, int fd);

// For the trace (trace/trace.h): true when the file or directory open as fd
// lies on a drive of the DriveMap that drives points at, with why in words
// in why.
bool lies_on_a_drive(const void* drives, int fd, char* why, std::size_t size);
