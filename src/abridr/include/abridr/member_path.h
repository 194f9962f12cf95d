// Checks the name of one member of a package before anything is unpacked.
// A member names a path relative to the root of the target drive; any name
// that could reach outside that root, or that a Kelo tree cannot hold, is
// refused. A Kelo volume holds 8.3 names only: a longer name, or one with
// a character a Kelo name cannot hold, would reach the disk as another name
// (a shortened one, an alias, or one that a name already there shares), so
// each component must be a Kelo 8.3 name. And the forms a checked name
// takes in the run. Pure: looks at the text only, never at the disk.
#pragma once

#include <cstddef>
#include <string>

enum class MemberName {
  Ok,
  Empty,      // an empty name
  Absolute,   // begins with a separator
  Drive,      // begins with a drive letter and a colon
  ClimbsOut,  // has a ".." component
  NotPlain,   // a byte outside printable ASCII, or no readable name at all
  BadChar,    // a character a Kelo name cannot hold (":*?\"<>|", "+,;=[]", a space)
  LeadingDot,        // a component begins with a dot (".PROFILE", "...")
  TrailingDot,       // a component ends with a dot ("BR274.KBD.")
  SecondDot,         // a component has two dots ("A.B.C")
  NameTooLong,       // more than 8 characters before a component's dot
  ExtensionTooLong,  // more than 3 characters after it
  TooLong,           // the normal form does not fit the buffer
};

// True when c may stand in a Kelo 8.3 name, either side of its dot.
bool is_kelo_name_char(char c);

// Checks name (as it stands in the archive; nullptr when the archive gave
// none), each component an 8.3 name of letters (either case: Kelo shows
// them in upper case), digits and !#$%&'()-@^_`{}~, and writes its normal
// form to normal: the components as written,
// joined by '\', with "." and empty components dropped ("./KLO//DLL/" gives
// "KLO\DLL"). The normal form of "." or "./" is empty and the result Ok:
// such a member names the drive's root, which only a directory may do.
MemberName check_member_name(const char* name, char* normal, std::size_t normal_size);

// A short text saying why a name was refused, for messages.
const char* member_name_text(MemberName status);

// text with a-z in upper case, as Kelo compares and shows names.
std::string upper_case(const std::string& text);

// "C:\KLO\DLL\BASELIB.DLL" for normal form "KLO\DLL\BASELIB.DLL" on drive C.
std::string kelo_path_of(char drive, const std::string& normal);

// The normal form of the directory that holds normal ("" for the root),
// and the last name.
void split_normal(const std::string& normal, std::string* directory, std::string* name);
