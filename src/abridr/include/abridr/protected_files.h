// The files the installer that started this run protects
// (kelo_fs/protected_list.h): no member of the package may replace, remove
// or create one of its backups, nor put a directory where one of them or
// of its targets stands; a target only the unpacking's own replacement of
// it may write. A member is matched without regard to case (text/ascii.h),
// by its normal form, and by the directory it lands in and its name there,
// however the package spells the way there. Started by hand, the tool is
// handed nothing and protects nothing of its own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "abridr/drive_directories.h"
#include "abridr/member_place.h"
#include "abridr/messages.h"

struct ProtectedPlace {
  std::string normal;           // "KLO\DLL\BASELIB.ORG"
  std::string directory;        // its directory's normal form, "KLO\DLL"
  std::string name;             // "BASELIB.ORG"
  std::string kelo;             // "C:\KLO\DLL\BASELIB.ORG", as handed on
  std::string kept_for;         // a backup: the target it keeps ("C:\KLO\DLL\BASELIB.DLL"); a target: empty
  bool identity_known = false;  // the directory's identity, once looked up
  bool directory_exists = false;
  dev_t device = 0;
  ino_t inode = 0;
};

struct ProtectedFiles {
  std::vector<ProtectedPlace> places;
};

// The places handed on for drive (the tool's drive letter); the others,
// and names that are no Kelo path on it, are not this run's.
void read_protected_files(char drive, ProtectedFiles* files);

// Checks member against the protected places: a file member may stand at
// a target, nowhere else that is protected; no directory, named or on the
// way to a member, at any protected place. False after a message.
bool check_protected_member(DriveDirectories* drive, ProtectedFiles* files, const Reporter& reporter,
                            const Member& member);
