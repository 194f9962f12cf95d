// Reading a package for one pass, and taking back the directories a run
// made.
#include "abridr/extraction.h"

#include <archive.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "abridr/archive_reader.h"
#include "abridr/file_trace.h"
#include "abridr/member_path.h"

// Reads the package for a pass and words the run's problems, with every message going through
// run->reporter. open_pass yields the reader that read_data then takes one member's data from.
// Names in messages are built from run->drive.known, and made directories are removed through
// their parents' descriptors, so both need the run's directories still open. listen_to_steps has
// to be called before the file library's steps can reach hear_step.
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

bool read_data(const Extraction* run, struct archive* reader, const Member& member, int fd,
               std::int64_t* end) {
  int error = 0;
  la_int64_t data_end = 0;
  MemberData data = read_member_data(reader, fd, &data_end, &error);
  // A size of -1 means none is known, so nothing is compared. With a size of 100, data ending at
  // 120 is damage, found only after the data has been read and any fd written.
  if (data == MemberData::Read && member.size >= 0 && data_end > member.size) {
    // Stored on the reader so that the damage message below, which asks libarchive for its error
    // text, gives this reason.
    archive_set_error(reader, EINVAL, "data past the member's size");
    data = MemberData::Damaged;
  }
  if (data == MemberData::Damaged)
    report_problem(run->reporter, member.raw.c_str(), "damaged package: %s", archive_error_string(reader));
  else if (data == MemberData::CannotWrite)
    report_problem(run->reporter, member.raw.c_str(), "cannot write: %s", std::strerror(error));
  // Set on failure too, so the value counts only when the result is true.
  if (end != nullptr) *end = data_end;
  return data == MemberData::Read;
}

std::string kelo_name_in(const Extraction* run, int directory, const char* name) {
  const auto known = run->drive.known.find(directory);
  // A descriptor the run does not know gives the bare name, without drive or directory.
  if (known == run->drive.known.end()) return name;
  const std::string& normal = known->second.normal;
  return kelo_path_of(run->drive.drive, normal.empty() ? name : normal + "\\" + name);
}

std::string kelo_of_written(const Extraction* run, std::size_t index) {
  const PendingFile& file = run->written[index];
  // The target keeps its case on disk, so the whole path is put in upper case for display.
  return upper_case(kelo_name_in(run, file.directory, file.target));
}

namespace {

void hear_step(void* context, const FileStep& step) {
  const auto* run = static_cast<const Extraction*>(context);
  const StepListener lines = step_lines(run->drive.trace);
  lines.heard(lines.context, step);
  if (step.kind == FileStepKind::Leftover)
    report_problem(run->reporter, nullptr, "%s: could not be removed: %s; the next run removes it",
                   kelo_name_in(run, step.directory, step.name).c_str(), std::strerror(step.error));
}

}  // namespace

// The listener keeps the run's address, so the run must not move or end while steps may still be
// told.
void listen_to_steps(Extraction* run) { run->steps = {hear_step, run}; }

// Newest first: by now they hold nothing of the run's. One that cannot go
// is said, not a reason to fail what is done.
void remove_made_directories(const Extraction* run) {
  // Parents are made before what they hold, so going backwards empties each one first. Three
  // entries are visited as 2, 1, 0, and an empty list not at all.
  for (std::size_t i = run->made.size(); i-- > 0;) {
    const MadeDirectory& made = run->made[i];
    if (unlinkat(made.parent, made.name.c_str(), AT_REMOVEDIR) == 0) continue;
    report_problem(run->reporter, nullptr, "%s: the new directory could not be removed: %s",
                   kelo_name_in(run, made.parent, made.name.c_str()).c_str(), std::strerror(errno));
  }
}
