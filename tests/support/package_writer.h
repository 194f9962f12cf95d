// Packages written in memory with libarchive, as the tests of the unpacking
// tool and of the whole installer lay them on drive A.
#pragma once

#include <archive.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One member of a package. Types: 'f' regular file, 'd' directory, 'l'
// symbolic link, 'h' hard link, 'c' character device, 'b' block device,
// 'p' fifo, 's' socket.
struct PackageMember {
  std::string name;
  std::string content{};  // a regular file's bytes
  char type = 'f';
  std::string link{};  // what a symbolic or hard link names
};

// How a package is written: libarchive's format, filter and options.
struct PackageForm {
  int format = ARCHIVE_FORMAT_TAR_PAX_RESTRICTED;  // ustar headers; pax only where a name needs it
  int filter = ARCHIVE_FILTER_NONE;
  const char* options = nullptr;  // for archive_write_set_options
};

// The package's bytes: the members in order, the last block not padded.
// When a step fails, error (if given) gets libarchive's message.
std::string make_package(const std::vector<PackageMember>& members, const PackageForm& form = {},
                         std::string* error = nullptr);

// Where ustar member index (0-based) begins in a package of plain files
// made by make_package: every member is one header and its padded data.
std::size_t ustar_member_offset(const std::vector<PackageMember>& members, std::size_t index);

// One stored piece of a sparse member: its bytes and where they lie in the
// file. What no piece covers is a hole.
struct SparsePiece {
  std::uint64_t offset;
  std::string bytes;
};

// A pax archive of one sparse member, as tar --sparse --format=pax writes
// it (GNU sparse 1.0: the map of pieces at the start of the member's data,
// the pieces after it), whose header declares real_size bytes in all.
std::string make_sparse_package(const std::string& name, std::uint64_t real_size,
                                const std::vector<SparsePiece>& pieces);
