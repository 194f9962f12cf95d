// Reading a package for one pass, and taking back the directories a run
// made.
#include "abridr/extraction.h"

#include <archive.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "abridr/archive_reader.h"

// Turns each failed open or read into one message, so callers test only for nullptr or false; the
// reader stays theirs to free. Taking back directories works from run->made alone and reports
// nothing.
struct archive* open_pass(const Extraction* run) {
  struct archive* reader = nullptr;
  std::string reason;
  const PassOpening opening = open_archive_pass(run->package_fd, &reader, &reason);
  if (opening == PassOpening::CannotRead)
    report_problem(run->reporter, nullptr, "cannot read: %s", reason.c_str());
  else if (opening == PassOpening::Damaged)
    report_problem(run->reporter, nullptr, "damaged or unknown package: %s", reason.c_str());
  return reader;
}

bool read_data(const Extraction* run, struct archive* reader, const Member& member, int fd) {
  int error = 0;
  const MemberData data = read_member_data(reader, fd, &error);
  // The damage text lives in the reader, which must still be open here; error is set only by a
  // failed write.
  if (data == MemberData::Damaged)
    report_problem(run->reporter, member.raw.c_str(), "damaged package: %s", archive_error_string(reader));
  else if (data == MemberData::CannotWrite)
    report_problem(run->reporter, member.raw.c_str(), "cannot write: %s", std::strerror(error));
  return data == MemberData::Read;
}

// Newest first: by now they hold nothing of the run's.
void remove_made_directories(const Extraction* run) {
  // Three entries give i = 2, 1, 0; none skips the body. The parent descriptors must still be
  // open, and a directory that is not empty stays.
  for (std::size_t i = run->made.size(); i-- > 0;)
    unlinkat(run->made[i].parent, run->made[i].name.c_str(), AT_REMOVEDIR);
}
