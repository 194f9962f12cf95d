// One pass, no loop back: every stage either goes on or has printed why it
// stopped, and the run then ends with the contact text. Nothing done before
// a failure is undone.

#include "installer/run.h"

#include "host/host.h"
#include "installer/protected_file.h"
#include "installer/release.h"
#include "installer/texts.h"
#include "installer/unpacking.h"
#include "text/ascii.h"
#include "text/kelo_argument.h"

namespace {

template <typename Texts>
void print_all(const Texts& lines) {
  for (const auto& line : lines) host_print("%s", line.bytes);
}

enum class Answer { Yes, No, NoKeyboard };

Answer ask_user(Mode mode) {
  host_print("%s", mode == Mode::Remove ? texts::kAskRemove.bytes : texts::kAskInstall.bytes);
  host_flush_all();
  const int key = host_read_key();
  const char answer = static_cast<char>(key & 0xFF);  // An unreadable keyboard gives 0xFF.
  host_print(texts::kAnswerEcho.bytes, answer);
  if (key < 0) return Answer::NoKeyboard;
  return ascii_upper(answer) == 'S' ? Answer::Yes : Answer::No;
}

// A declined question ends the run as a failure does on the console, but
// nothing on the system is at fault.
int decline_with_contact() {
  print_all(texts::kContact);
  return kStatusFailed;
}

}  // namespace

void read_source_location(const char* program, RunSettings* settings) {
  if (program[0] != '\0' && program[1] == ':') {
    settings->source_location[0] = program[0];
    settings->source_location[1] = ':';
    settings->source_location[2] = '\0';
  }
}

Request read_command_line(int argc, char** argv, RunSettings* settings) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    switch (kelo_argument(argument)) {
      case KeloArgument::Help:
        return Request::Help;
      case KeloArgument::Remove:
        settings->mode = Mode::Remove;
        break;
      case KeloArgument::Drive:
        settings->target_drive = ascii_upper(argument[0]);
        settings->drive_given = true;
        break;
      case KeloArgument::IgnoredOption:
      case KeloArgument::Ignored:
        break;
    }
  }
  return Request::Run;
}

int abort_with_contact() {
  host_note_failure();
  print_all(texts::kContact);
  return kStatusFailed;
}

int run_installer(int argc, char** argv) {
  RunSettings settings;
  // The host keeps no pointer into these once a call returns. (The search
  // path's text is sized to the value and stays with the environment.)
  ProtectedFile protected_files[kProtectedFileCount];
  char unpack_command[kUnpackCommandSize];

  host_print("%s", texts::kBannerTop.bytes);
  host_print("%s", texts::kBannerMiddle.bytes);
  host_print("%s", texts::kBannerBottom.bytes);

  if (read_command_line(argc, argv, &settings) == Request::Help) {
    print_all(texts::kHelp);
    return kStatusDone;
  }
  read_source_location(host_program_path(), &settings);
  if (!detect_release(&settings.target_drive, settings.drive_given)) return abort_with_contact();
  if (!prepend_system_path(settings.target_drive)) return abort_with_contact();
  form_protected_files(settings.target_drive, protected_files);
  host_note_question(settings.target_drive, settings.mode == Mode::Install);
  const Answer answer = ask_user(settings.mode);
  if (answer == Answer::NoKeyboard) return abort_with_contact();
  if (answer == Answer::No) return decline_with_contact();
  if (!lock_protected_folders(protected_files, settings.mode)) return abort_with_contact();

  for (const ProtectedFile& file : protected_files)
    if (!swap_protected_file(file.target, file.backup, settings.mode)) return abort_with_contact();

  if (settings.mode == Mode::Install &&
      !unpack_package(settings.target_drive, settings.source_location, unpack_command))
    return abort_with_contact();

  print_all(settings.mode == Mode::Remove ? texts::kDoneRemove : texts::kDoneInstall);
  print_all(texts::kDoneShutDown);
  return kStatusDone;
}
