// What the drive can take, checked before anything is written: no member
// larger than a file its file system holds (FAT: 4 GiB - 1 bytes), and no
// package larger than its free space. A member's size is the one its
// header declares (a sparse member's whole size, holes and all), or where
// its data ends when it declares none.
#pragma once

#include <cstdint>

#include "abridr/member_place.h"
#include "abridr/messages.h"

struct DriveRoom {
  bool measured = false;
  std::uint64_t largest_file = 0;  // 0: no limit known
  const char* file_system = "";    // the kind that sets largest_file, for the message
  std::uint64_t free_bytes = 0;
  std::uint64_t block = 1;   // files take whole blocks of this many bytes
  std::uint64_t needed = 0;  // by the members counted so far
};

// Measures the drive whose root is open as root: its file system's kind
// (statfs, and for FUSE the mount's type) and its free space (statvfs).
// Where it cannot be told, nothing is refused for it.
void measure_drive_room(int root, DriveRoom* room);

// Counts file member against the room left. False after a message naming
// the member, its size and the limit it goes past.
bool room_for_member(DriveRoom* room, const Reporter& reporter, const Member& member);
