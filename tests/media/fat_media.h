// The FAT volumes the media tests put drive C on: a driver of the guest and
// a geometry, named as the tests that run on them are.
#pragma once

#include <ostream>

#include "fat_volume.h"

struct FatMedium {
  const char* name;
  const char* driver;  // vfat, msdos or fusefat (uml_guest.h)
  // fusefat gives every entry it makes a "~N" short name beside its long
  // one: the names it writes are not the ones a Kelo system reads.
  bool writes_8_3_entries;
  // The kernel's drivers answer the FAT attribute ioctls; fusefat does not.
  bool has_attribute_ioctls;
  FatGeometry volume;
};

inline void PrintTo(const FatMedium& medium, std::ostream* out) { *out << medium.name; }

// fusefat also breaks a directory whose entry's long-name slots cross a
// cluster boundary: its volumes get 32 KiB clusters, so no directory here
// grows past its first (FAT32 then needs 65525 clusters: a 2 GiB image, all
// but its tables left sparse). The kernel's volumes get small clusters, 512
// bytes on FAT32, where KLO spans several.
inline constexpr FatMedium kVfatFat16{"VfatFat16", "vfat", true, true, {16, 4, 32}};
inline constexpr FatMedium kVfatFat32{"VfatFat32", "vfat", true, true, {32, 1, 64}};
inline constexpr FatMedium kMsdosFat16{"MsdosFat16", "msdos", true, true, {16, 4, 32}};
inline constexpr FatMedium kMsdosFat32{"MsdosFat32", "msdos", true, true, {32, 1, 64}};
inline constexpr FatMedium kFusefatFat16{"FusefatFat16", "fusefat", false, false, {16, 64, 160}};
inline constexpr FatMedium kFusefatFat32{"FusefatFat32", "fusefat", false, false, {32, 64, 2100}};

inline constexpr FatMedium kFatMedia[] = {kVfatFat16,  kVfatFat32,    kMsdosFat16,
                                          kMsdosFat32, kFusefatFat16, kFusefatFat32};
