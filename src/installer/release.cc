// The release-level file of a Kelo installation starts with a fixed record;
// its version, levels and component ID tell the supported release apart.

#include "release.h"

#include <cstring>

#include "host/host.h"
#include "texts.h"

namespace {

constexpr std::size_t kRecordSize = 150;
constexpr std::size_t kVersionAt = 40;
constexpr std::size_t kModificationLevelAt = 41;
constexpr std::size_t kCsdLevelAt = 44;
constexpr std::size_t kCsdLevelWidth = 7;
constexpr std::size_t kEditionLetterAt = 46;
constexpr std::size_t kComponentNameAt = 60;
constexpr std::size_t kComponentNameWidth = 80;
constexpr std::size_t kComponentIdAt = 140;
constexpr std::size_t kComponentIdWidth = 9;
constexpr std::size_t kSubLevelAt = 149;

constexpr unsigned char kSupportedVersion = 0x30;
constexpr char kSupportedComponentId[] = "470815293";
constexpr char kBrasilEdition = 'B';

constexpr char kReleaseFilePath[] = "?:\\KLO\\INSTALL\\VERSINFO.KLO";

bool record_matches(const unsigned char* record) {
  return record[kVersionAt] == kSupportedVersion && record[kModificationLevelAt] == 0 &&
         record[kSubLevelAt] == 0 &&
         std::memcmp(record + kComponentIdAt, kSupportedComponentId, sizeof kSupportedComponentId - 1) == 0;
}

void print_wrong_release(const unsigned char* record) {
  // The name may fill its field with no terminator; print the field and no more.
  char component_name[kComponentNameWidth + 1] = {};
  std::memcpy(component_name, record + kComponentNameAt, kComponentNameWidth);
  const int version = record[kVersionAt];
  host_print("%s", texts::kWrongRelease.bytes);
  host_print(texts::kWrongReleaseVersion.bytes, component_name, version >> 4, version & 0x0F,
             record[kModificationLevelAt]);
  if (record[kSubLevelAt] != 0) host_print(texts::kWrongReleaseSubLevel.bytes, record[kSubLevelAt]);
  char csd_level[kCsdLevelWidth + 1] = {};
  char component_id[kComponentIdWidth + 1] = {};
  std::memcpy(csd_level, record + kCsdLevelAt, kCsdLevelWidth);
  std::memcpy(component_id, record + kComponentIdAt, kComponentIdWidth);
  host_print(texts::kWrongReleaseCsdAndId.bytes, csd_level, component_id);
}

}  // namespace

bool detect_release(char* target_drive, bool drive_given) {
  char path[sizeof kReleaseFilePath];
  std::memcpy(path, kReleaseFilePath, sizeof path);
  unsigned char record[kRecordSize];

  if (!drive_given) *target_drive = 'C';
  for (; static_cast<unsigned char>(*target_drive) <= 'Z'; ++*target_drive) {
    path[0] = *target_drive;
    HostFile* file = host_open_read(path);
    if (file == nullptr) {
      if (!drive_given) continue;
      host_print(texts::kNotFoundOnDrive.bytes, *target_drive);
      return false;
    }
    const std::size_t got = host_read(record, 1, kRecordSize, file);
    host_close(file);
    if (got < kRecordSize) {  // A short file ends the run, even while scanning.
      host_print(texts::kReadError.bytes, path);
      return false;
    }
    if (record_matches(record)) {
      if (record[kEditionLetterAt] == kBrasilEdition)
        host_print(texts::kFoundBrasil.bytes, *target_drive);
      else
        host_print(texts::kFoundNotBrasil.bytes, *target_drive);
      return true;
    }
    if (drive_given) {
      print_wrong_release(record);
      return false;
    }
  }
  host_print("%s", texts::kNotFound.bytes);
  return false;
}
