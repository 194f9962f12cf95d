// Reading a package with libarchive: which formats and filters it may be
// in, and one pass over it from its start.
#pragma once

#include <archive.h>

#include <string>

enum class PassOpening {
  Opened,
  CannotRead,  // the package could not be read from its start, or no memory
  Damaged,     // libarchive found no format it reads, or a broken start
};

// Opens the package held open at package_fd, from its start, for one pass.
// On Opened, *reader is the pass (free it with archive_read_free); else it
// is nullptr and reason says why.
PassOpening open_archive_pass(int package_fd, struct archive** reader, std::string* reason);

enum class MemberData {
  Read,         // to its end
  Damaged,      // the archive is broken: archive_error_string(reader) says how
  CannotWrite,  // writing to fd failed: *write_error says why
};

// Reads the rest of the current member's data into fd, or with fd < 0 only
// to see that it can be read whole; *end is where the member ends: its
// last stored bytes, or the end of a hole after them. Each stored block
// goes to its own offset: the holes of a sparse member are never read nor
// written, so the time is that of the bytes the archive holds, whatever
// size it claims; the file is then set to its size, holes as zeros.
MemberData read_member_data(struct archive* reader, int fd, la_int64_t* end, int* write_error);
