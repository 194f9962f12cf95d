// Putting a written package in place: one group of placements
// (kelo_fs/placement.h), its failure told step by step.
#include "abridr/put_in_place.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "abridr/messages.h"
#include "abridr/write_pass.h"
#include "kelo_fs/placement_group.h"

namespace {

// Where an undo failed: the new file stands at the target, and the old one,
// if there was one, lies beside it under a temporary's name, which the next
// run's sweep would remove. The user must learn where, to save it first.
void report_not_undone(const Extraction* run, std::size_t index) {
  const PendingFile& pending = run->written[index];
  const std::string kelo = kelo_of_written(run, index);
  if (pending.undone_in_place) {
    report_problem(run->reporter, nullptr, "%s: %s as before, but may not be on disk: %s", kelo.c_str(),
                   pending.placement.replaced ? "the old file is back" : "the new file is gone",
                   std::strerror(pending.undo_error));
    return;
  }
  if (!pending.placement.replaced) {
    report_problem(run->reporter, nullptr, "%s: the new file could not be taken away again", kelo.c_str());
    return;
  }
  const std::string directory = kelo.substr(0, kelo.rfind('\\') + 1);
  report_problem(run->reporter, nullptr,
                 "%s: the old file could not be put back: it is now %s%s, which the next run removes",
                 kelo.c_str(), directory.c_str(), old_file_name(pending.temp_name, pending.placement));
}

}  // namespace

bool put_in_place(Extraction* run) {
  drop_placeholders(run);  // their entries free for the first new names
  std::vector<PendingFile>& files = run->written;
  std::vector<int> new_directory_parents;
  for (const MadeDirectory& dir : run->made) new_directory_parents.push_back(dir.parent);
  GroupFailure failure{};
  const int placed = place_all(files.data(), files.size(), new_directory_parents.data(),
                               new_directory_parents.size(), &failure, &run->temporary_names, &run->steps);
  close_written(run);
  if (placed != 0) {
    const char* why = std::strerror(failure.error);
    if (failure.step == GroupStep::Keep) {
      // Every new file stands and some old ones are gone: nothing to undo.
      report_problem(run->reporter, nullptr,
                     "%s: cannot flush: %s: the new files are in place, but may not be on disk, and the old "
                     "ones could not be put back",
                     kelo_of_written(run, failure.index).c_str(), why);
      return false;
    }
    if (failure.step == GroupStep::PutInPlace)
      report_problem(run->reporter, nullptr, "%s: cannot put in place: %s",
                     kelo_of_written(run, failure.index).c_str(), why);
    else if (failure.step == GroupStep::Attributes)
      report_problem(run->reporter, nullptr, "%s: cannot keep its attributes: %s",
                     kelo_of_written(run, failure.index).c_str(), why);
    else if (failure.step == GroupStep::FlushFile)
      report_problem(run->reporter, nullptr, "%s: cannot flush: %s",
                     kelo_of_written(run, failure.index).c_str(), why);
    else if (failure.step == GroupStep::FlushDirectory)
      report_problem(run->reporter, nullptr, "%s: cannot flush its directory: %s",
                     kelo_of_written(run, failure.index).c_str(), why);
    else
      report_problem(run->reporter, nullptr, "cannot flush a new directory: %s", why);
    for (std::size_t i = files.size(); i-- > 0;)
      if (files[i].undo_error != 0) report_not_undone(run, i);
    // place_all removed the temporaries, all but any that still holds an old
    // file it could not put back; the new directories go now.
    remove_made_directories(run);
    return false;
  }
  // The listing comes after the work, which a slow, closed or failing output
  // can then neither hold up nor cut short.
  for (std::size_t i = 0; i < run->written.size(); ++i)
    std::fprintf(run->out, "%s\n", kelo_of_written(run, i).c_str());
  std::fflush(run->out);
  return true;
}
