// Checks the name of one member of a package before anything is unpacked.
// A member names a path relative to the root of the target drive; any name
// that could reach outside that root, or that a Kelo tree cannot hold, is
// refused. Pure: looks at the text only, never at the disk.
#pragma once

#include <cstddef>

enum class MemberName {
  Ok,
  Empty,      // an empty name
  Absolute,   // begins with a separator
  Drive,      // begins with a drive letter and a colon
  ClimbsOut,  // has a ".." component
  NotPlain,   // a byte outside printable ASCII, or no readable name at all
  BadChar,    // a character Kelo does not allow in names (":*?\"<>|")
  TooLong,    // the normal form does not fit the buffer
};

// Checks name (as it stands in the archive; nullptr when the archive gave
// none) and writes its normal form to normal: the components as written,
// joined by '\', with "." and empty components dropped ("./KLO//DLL/" gives
// "KLO\DLL"). The normal form of "." or "./" is empty and the result Ok:
// such a member names the drive's root, which only a directory may do.
MemberName check_member_name(const char* name, char* normal, std::size_t normal_size);

// A short text saying why a name was refused, for messages.
const char* member_name_text(MemberName status);
