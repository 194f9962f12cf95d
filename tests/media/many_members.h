// A package of many small members for the power cut: the real five, most of
// the others in one new folder, and a few into folders that already hold
// files, some of them replacing one. Sizes from 0 bytes through a sector,
// a cluster and a few clusters, so the entries of new names and of their
// temporaries share sectors and a new folder spans clusters. Some names are
// in lower case, as a package made on Linux may give them: were vfat given
// them so, each would take a long name's entry beside its 8.3 one.
#pragma once

#include <string>
#include <vector>

#include "package_writer.h"

// The members, in the package's order: each directory's files are
// written, and put in place, in that order.
std::vector<PackageMember> many_member_package();

// The new folder most of them go to, from the drive's root.
inline constexpr const char* kManyMembersFolder = "KLO/MANY";
