// What a copy of a file on a Kelo drive keeps of the file besides its
// bytes: owner, permission bits and times as Linux shows them, and the FAT
// attribute byte (read-only, hidden, system, archive) a Kelo system reads.
// Functions return their outcome (kelo_fs/outcome.h): the call refused
// on the descriptor given. Only a file system that has no
// such call (not FAT, a FUSE driver that does not answer) counts as one
// without attributes; any other refusal, an I/O error above all, is an
// error, or a copy would drop a Kelo system file's hidden and system bits.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "kelo_fs/outcome.h"

constexpr std::uint8_t kFatReadOnly = 0x01;
constexpr std::uint8_t kFatHidden = 0x02;
constexpr std::uint8_t kFatSystem = 0x04;
constexpr std::uint8_t kFatArchive = 0x20;
// The bits a file that replaces another takes from it.
constexpr std::uint8_t kFatKeptByAReplacement = kFatHidden | kFatSystem;
// The bits a program may set (directory and volume label are the driver's).
constexpr std::uint8_t kFatSettable = kFatReadOnly | kFatHidden | kFatSystem | kFatArchive;

// A file's FAT attribute byte, where its file system has one.
struct FatAttributes {
  bool present;
  std::uint8_t bits;
};

// The attribute byte of the file open at fd into *attributes; not present
// where the file system has none.
FileOutcome read_fat_attributes(int fd, FatAttributes* attributes);

// Gives the file open at fd the settable bits of attributes; nothing where
// they are not present or the file system has no attributes. Read-only set
// takes the write permission bits away, as it does on FAT.
FileOutcome write_fat_attributes(int fd, FatAttributes attributes);

// After a rename: the msdos driver sets or clears the hidden bit by the new
// name's leading dot. Writes attributes again where the bits differ now.
FileOutcome settle_fat_attributes(int fd, FatAttributes attributes);

// Gives the copy open at to what the file open at from (described by
// from_info) has besides its bytes: owner and group where permitted (as
// root; as another user, the group where the user is in it), permission bits, times and the FAT attribute
// byte. The times last but the FAT byte, which also sets the permission bits on FAT.
FileOutcome copy_file_attributes(int from, const struct stat& from_info, int to);
