// Release-level files (KLO\INSTALL\VERSINFO.KLO) as the tests lay them out,
// built field by field at the offsets the installer reads.
#pragma once

#include <cstddef>
#include <string>

// The fields of a release record; the defaults make the supported release.
struct ReleaseFields {
  unsigned char version = 0x30;
  unsigned char modification_level = 0;
  std::string csd_level = "XRB3000";  // third character B: the Brasil edition
  std::string component_name = "Kelo Sorn for Palvane Base Operating System";
  std::string component_id = "470815293";
  unsigned char sub_level = 0;
  std::size_t size = 200;
};

// The record's bytes: each field at its offset, zeros between and after.
std::string release_record(const ReleaseFields& fields = {});
