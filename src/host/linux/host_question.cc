// Before the question: what the host can already tell will make the
// answer's work fail after the backups are taken, said to a person at a
// terminal so that the question can be declined. The run itself goes on
// as it would; nothing is written here.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "host/linux/host_linux.h"
#include "host/linux/host_run.h"
#include "host/linux/stand_ins.h"
#include "kelo_fs/host_path.h"
#include "kelo_fs/kelo_walk.h"

namespace {

constexpr char kAnswerNo[] = "the run would fail after the backups: answer N";

// The drive's system directory, where every backup is written, must take
// this user's writes.
void note_unwritable_drive(HostRun& run, char drive) {
  const char system_directory[] = {drive, ':', '\\', 'K', 'L', 'O', '\0'};
  KeloPlace place;
  if (find_kelo_place(&run.drives, system_directory, &place) != PathStatus::Ok) return;
  if (place.kind == PlaceKind::Directory && faccessat(place.directory, place.name, W_OK, AT_EACCESS) != 0) {
    const int error = errno;
    ShownText shown;
    note_to_person(&run.notes,
                   "drive %c: this user may not write in %s (%s): %s; run it as the tree's owner, or mount "
                   "the volume with uid=$(id -u)",
                   drive, shown_host_path(place.directory, place.name, &shown), std::strerror(error),
                   kAnswerNo);
  }
  release_kelo_place(&place);
}

// Each Kelo program the unpacking runs must stand on the drive, and have a
// stand-in here.
void note_missing_programs(HostRun& run, char drive) {
  std::size_t count = 0;
  const StandIn* table = stand_in_table(&count);
  for (std::size_t i = 0; i < count; ++i) {
    char program[64];
    std::snprintf(program, sizeof program, "%c:\\%s", drive, table[i].kelo_program);
    KeloPlace place;
    const bool on_drive =
        find_kelo_place(&run.drives, program, &place) == PathStatus::Ok && place.kind == PlaceKind::File;
    release_kelo_place(&place);
    if (!on_drive)
      note_to_person(&run.notes,
                     "drive %c: holds no %s (the installation's own unpacking tool, which must be there): %s",
                     drive, table[i].kelo_program, kAnswerNo);
    char host_program[kHostPathSize];
    const char* chosen_by = "";
    char why[kHostPathSize * 2];
    if (!find_stand_in(run.drives, table[i], host_program, sizeof host_program, &chosen_by, why, sizeof why))
      note_to_person(&run.notes, "no stand-in for %s: %s; %s names the stand-in (an absolute path): %s",
                     table[i].kelo_program, why, table[i].setting, kAnswerNo);
  }
}

}  // namespace

void host_note_question(char drive, bool unpacks) {
  HostRun& run = host_run();
  note_question_asked(&run.notes);
  if (!person_at_terminal(&run.notes)) return;
  note_unwritable_drive(run, drive);
  if (unpacks) note_missing_programs(run, drive);
}
