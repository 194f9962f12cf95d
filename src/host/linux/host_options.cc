// The command line as a Linux user types it. Kelo reads an argument by its
// first two characters, so "--remove" would be ignored and a host path such
// as /home/me/kelo read as the help option /h. The host keeps that reading
// and adds its own long options on top: --remove and --help reach the
// installer in Kelo's spelling, --version is answered here. Whatever looks
// meant for the host (a path, an unknown --word) earns a person at a
// terminal one note on how it was read.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "host/linux/host_linux.h"
#include "host/linux/host_run.h"
#include "io/write_all.h"
#include "text/ascii.h"
#include "text/kelo_argument.h"
#include "trace/trace.h"

namespace {

constexpr char kVersionText[] = "teclins " TECLINS_VERSION "\n";

constexpr char kDrivesAre[] = "drives are named by KELO_DRIVE_<L>, as KELO_DRIVE_C=";

// A host path, typed where a drive belongs: it holds a second '/', or it
// names something on this machine. Only what the installer ignores is
// looked up there: an option or a drive letter is no path to look for.
bool looks_like_host_path(const char* argument) {
  const char* slash = std::strchr(argument, '/');
  if (slash != nullptr && std::strchr(slash + 1, '/') != nullptr) return true;
  const KeloArgument reading = kelo_argument(argument);
  if (reading != KeloArgument::Ignored && reading != KeloArgument::IgnoredOption) return false;
  struct stat info;
  return argument[0] != '\0' && stat(argument, &info) == 0;
}

void note_host_path(PersonNotes* notes, const char* argument) {
  ShownText shown;
  const char* text = as_shown(argument, &shown);
  switch (kelo_argument(argument)) {
    case KeloArgument::Help:
      note_to_person(notes, "\"%s\" is read as the help option %.2s, not as a place; %s%s teclins", text,
                     argument, kDrivesAre, text);
      break;
    case KeloArgument::Remove:
      note_to_person(notes, "\"%s\" is read as the removal option %.2s, not as a place; %s%s teclins", text,
                     argument, kDrivesAre, text);
      break;
    case KeloArgument::Drive:
      note_to_person(notes, "\"%s\" is read as drive %c: and the rest of it ignored; %s/mnt/kelo teclins",
                     text, ascii_upper(argument[0]), kDrivesAre);
      break;
    case KeloArgument::IgnoredOption:
    case KeloArgument::Ignored:
      note_to_person(notes, "\"%s\" is ignored: no place is given on the command line; %s%s teclins", text,
                     kDrivesAre, text);
      break;
  }
}

}  // namespace

bool read_host_options(HostRun& run, int argc, char** argv) {
  PersonNotes* notes = &run.notes;
  const bool person = person_at_terminal(notes);  // Notes are for a person: no look-ups for anyone else.
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--version") == 0) {
      write_all(STDOUT_FILENO, kVersionText, sizeof kVersionText - 1);
      return false;
    }
    if (std::strcmp(argument, "--remove") == 0) {
      std::memcpy(run.spelling.remove, "-r", sizeof run.spelling.remove);
      argv[i] = run.spelling.remove;
    } else if (std::strcmp(argument, "--help") == 0) {
      std::memcpy(run.spelling.help, "-?", sizeof run.spelling.help);
      argv[i] = run.spelling.help;
    } else if (person && argument[0] == '-' && argument[1] == '-' && argument[2] != '\0') {
      ShownText shown;
      note_to_person(notes,
                     "%s is no option of teclins and is ignored (its options: -r or --remove, -h, -? or "
                     "--help, --version); %s/mnt/kelo teclins",
                     as_shown(argument, &shown), kDrivesAre);
    } else if (person && looks_like_host_path(argument)) {
      note_host_path(notes, argument);
    }
    if (kelo_argument(argv[i]) == KeloArgument::Help) break;  // The installer looks no further either.
  }
  return true;
}
