// The drive's file size limit and free space.
#include "abridr/drive_room.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Records what a drive can take, then charges file members against it one at a time.
// measure_drive_room resets a DriveRoom and fills it from the open root; room_for_member has to
// come after it, because it compares sizes with the limits recorded there and adds to the running
// total in needed. A measurement that fails leaves values that refuse nothing.
constexpr std::uint64_t kLargestFatFile = 0xFFFFFFFFU;  // a FAT directory entry holds 32 bits of size
constexpr unsigned long kFuseMagic = 0x65735546;        // FUSE_SUPER_MAGIC

// Whether the FUSE mount of the device serves a FAT volume (fusefat): its
// type in the mount table names it.
bool fuse_serves_fat(dev_t device) {
  std::FILE* mounts = std::fopen("/proc/self/mountinfo", "re");
  if (mounts == nullptr) return false;
  bool fat = false;
  char line[4096];
  while (!fat && std::fgets(line, sizeof line, mounts) != nullptr) {
    unsigned major_number = 0;
    unsigned minor_number = 0;
    // The starred fields are read but not counted, so a result of 2 means both device numbers were
    // found.
    if (std::sscanf(line, "%*d %*d %u:%u", &major_number, &minor_number) != 2 ||
        major_number != major(device) || minor_number != minor(device))
      continue;
    // "... - fuse.fusefat /dev/loop0 rw,...": the type is the first word after the dash.
    const char* after_dash = std::strstr(line, " - ");
    // The number of optional fields before the dash varies between lines, so the separator is
    // searched for instead of counting words.
    char type[64] = "";
    if (after_dash == nullptr || std::sscanf(after_dash + 3, "%63s", type) != 1) continue;
    const std::size_t length = std::strlen(type);
    // The minimum of 7 keeps prefix and ending from overlapping: "fusefat" just passes, as does
    // "fuse.fusefat", while "fuse.sshfs" fails on its ending.
    fat = std::strncmp(type, "fuse", 4) == 0 && length >= 7 && std::strcmp(type + length - 3, "fat") == 0;
  }
  std::fclose(mounts);
  return fat;
}

std::uint64_t rounded_up(std::uint64_t size, std::uint64_t block) {
  // With a block of 4096, 5000 bytes make 1 + 1 blocks, so 8192. The block must not be 0.
  const std::uint64_t blocks = size / block + (size % block != 0 ? 1 : 0);
  return blocks > UINT64_MAX / block ? UINT64_MAX : blocks * block;
}

}  // namespace

void measure_drive_room(int root, DriveRoom* room) {
  *room = DriveRoom{};
  room->measured = true;
  // Stays at the maximum when fstatvfs fails, and no total can exceed that.
  room->free_bytes = UINT64_MAX;
  struct statfs kind;
  struct stat identity;
  if (fstatfs(root, &kind) == 0 && (kind.f_type == MSDOS_SUPER_MAGIC ||
                                    (static_cast<unsigned long>(kind.f_type) == kFuseMagic &&
                                     fstat(root, &identity) == 0 && fuse_serves_fat(identity.st_dev)))) {
    room->largest_file = kLargestFatFile;
    room->file_system = "FAT";
  }
  struct statvfs space;
  if (fstatvfs(root, &space) == 0 && space.f_frsize > 0) {
    room->block = space.f_frsize;
    room->free_bytes =
        space.f_bavail > UINT64_MAX / space.f_frsize ? UINT64_MAX : space.f_bavail * space.f_frsize;
  }
}

bool room_for_member(DriveRoom* room, const Reporter& reporter, const Member& member) {
  // The size must be known by now: -1 would turn into the largest 64-bit value.
  const auto size = static_cast<std::uint64_t>(member.size);
  if (room->largest_file != 0 && size > room->largest_file) {
    report_problem(reporter, member.raw.c_str(),
                   "member of %" PRIu64 " bytes is larger than a file on this drive can be (%s: %" PRIu64
                   " bytes)",
                   size, room->file_system, room->largest_file);
    return false;
  }
  const std::uint64_t taken = rounded_up(size, room->block);
  // Held at the maximum instead of wrapping, since a wrapped total would look small enough to fit.
  room->needed = taken > UINT64_MAX - room->needed ? UINT64_MAX : room->needed + taken;
  if (room->needed > room->free_bytes) {
    report_problem(reporter, member.raw.c_str(),
                   "member of %" PRIu64 " bytes does not fit: the package needs %" PRIu64
                   " bytes so far, and the drive has %" PRIu64 " free",
                   size, room->needed, room->free_bytes);
    return false;
  }
  return true;
}
