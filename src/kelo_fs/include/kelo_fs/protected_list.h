// The files an installation protects, as the installer hands them to the
// unpacking tool it starts: each target with the backup the run keeps of
// it beside it ("C:\KLO\TCLD.COM" and "C:\KLO\TCLD.ORG"). The package may
// replace a target, never a backup: a backup is the run's only copy of the
// original, which a later removal puts back.
#pragma once

#include <cstddef>

// The environment variable that carries the list:
// "C:\KLO\DLL\BASELIB.DLL=C:\KLO\DLL\BASELIB.ORG;C:\KLO\TCLD.COM=...".
// A Kelo name holds neither '=' nor ';'.
constexpr char kProtectedFilesVariable[] = "TECLINS_PROTECTED_FILES";

constexpr int kMostProtectedFiles = 8;
constexpr std::size_t kProtectedPathSize = 64;  // a Kelo path of the installer's table, with room

struct ProtectedList {
  char target[kMostProtectedFiles][kProtectedPathSize] = {};
  char backup[kMostProtectedFiles][kProtectedPathSize] = {};
  int count = 0;
};

// The list's text for count targets and their backups, in out. False, out
// empty, when they are more than kMostProtectedFiles, a path is too long,
// holds '=' or ';', or the text does not fit.
bool format_protected_list(const char* const targets[], const char* const backups[], int count, char* out,
                           std::size_t out_size);

// The list in text (format_protected_list's form). The pairs before the
// first that is malformed or does not fit.
ProtectedList parse_protected_list(const char* text);

// The list the environment hands on: empty where kProtectedFilesVariable
// is unset, as for a tool started by hand.
ProtectedList handed_protected_list();
