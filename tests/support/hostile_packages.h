// Packages the unpacking tool must refuse whole, writing nothing: hostile
// members after good ones, and damaged packages. One table each, run in
// full by the tool's own tests; the whole installer repeats the rows marked
// whole_program, those that reach for something outside the drives or for
// the diskette's own program, where a tool that wrote would harm more than
// the drive it was given.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "package_writer.h"

// In a name, a link or a reason, "@OUTSIDE@" stands for a directory outside
// every drive and "@LONG@" for a name long enough to need a pax header.
struct HostileMember {
  const char* name;
  char type;  // as PackageMember's
  const char* link;
};

struct HostileCase {
  const char* name;
  HostileMember members[2];  // after the good members; a null name ends the list
  const char* reason;        // in the tool's message
  int format;                // the package's format; 0: the usual one
  bool whole_program;
};

extern const std::vector<HostileCase> kHostileCases;

// The good members with the row's members after them, "@OUTSIDE@" and
// "@LONG@" expanded; each hostile file holds "hostile bytes\n".
std::vector<PackageMember> with_hostile_members(std::vector<PackageMember> good, const HostileCase& row,
                                                const std::string& outside);
PackageForm hostile_form(const HostileCase& row);
// The row's reason, expanded.
std::string hostile_reason(const HostileCase& row, const std::string& outside);

// The members every damaged package is made of: a few small files around a
// large one, so a cut or a flipped byte falls in a member's data or header.
std::vector<PackageMember> damaged_package_members();

struct DamagedCase {
  const char* name;
  PackageForm form;  // how the package is written before the damage
  // The bytes of the package written from members, damaged; outside_file:
  // a host file outside every drive.
  std::string (*damage)(const std::vector<PackageMember>& members, std::string bytes,
                        const std::string& outside_file);
  bool whole_program;
  // Seen only once the member's data is read, by the second pass: its
  // temporaries are then written and taken away again (Failed, not Refused).
  bool seen_in_the_data = false;
};

extern const std::vector<DamagedCase> kDamagedCases;

// The damaged package of a row.
std::string damaged_package(const DamagedCase& row, const std::string& outside_file);
