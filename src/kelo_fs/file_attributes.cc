// A copy's owner, permissions, times and FAT attribute byte.
#include "kelo_fs/file_attributes.h"

#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "kelo_fs/file_io.h"

namespace {

// The kernel's own code for an ioctl no driver answered, which a FUSE
// driver may pass on as it is.
constexpr int kNoIoctlCommand = 515;

// The answers of a file system that has no FAT attribute call: any other
// FAT ioctl failure is a real one.
bool keeps_no_fat_byte(int error) {
  return error == ENOTTY || error == kNoIoctlCommand || error == EINVAL || error == ENOSYS ||
         error == EOPNOTSUPP;
}

}  // namespace

FileOutcome read_fat_attributes(int fd, FatAttributes* attributes) {
  *attributes = {false, 0};
  std::uint32_t bits = 0;
  if (ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &bits) != 0)
    return keeps_no_fat_byte(errno) ? FileOutcome{} : failed_at(errno, "ioctl");
  *attributes = {true, static_cast<std::uint8_t>(bits)};
  return {};
}

FileOutcome write_fat_attributes(int fd, FatAttributes attributes) {
  if (!attributes.present) return {};
  std::uint32_t bits = attributes.bits & kFatSettable;
  if (ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &bits) == 0 || keeps_no_fat_byte(errno)) return {};
  return failed_at(errno, "ioctl");
}

FileOutcome settle_fat_attributes(int fd, FatAttributes attributes) {
  if (!attributes.present) return {};
  FatAttributes now;
  const FileOutcome read = read_fat_attributes(fd, &now);
  if (read.error != 0) return read;
  if (!now.present || (now.bits & kFatSettable) == (attributes.bits & kFatSettable)) return {};
  return write_fat_attributes(fd, attributes);
}

FileOutcome copy_file_attributes(int from, const struct stat& from_info, int to) {
  const timespec times[2] = {from_info.st_atim, from_info.st_mtim};
  // The owner first: a change of owner may clear mode bits. Only root may
  // give a file away; others keep the group where they are in it, as cp -p,
  // and go on without it where they are not.
  int error = fchown(to, from_info.st_uid, from_info.st_gid) == 0 ? 0 : errno;
  if (error == EPERM) error = fchown(to, static_cast<uid_t>(-1), from_info.st_gid) == 0 ? 0 : errno;
  if (const int refused = attribute_error(error)) return failed_at(refused, "fchown");
  if (const int refused = attribute_error(fchmod(to, from_info.st_mode & 0777) == 0 ? 0 : errno))
    return failed_at(refused, "fchmod");
  if (const int refused = attribute_error(futimens(to, times) == 0 ? 0 : errno))
    return failed_at(refused, "futimens");
  FatAttributes attributes{false, 0};
  const FileOutcome read = read_fat_attributes(from, &attributes);
  return read.error != 0 ? read : write_fat_attributes(to, attributes);
}
