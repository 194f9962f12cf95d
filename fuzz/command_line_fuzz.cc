// The command line and the answer key, hostile. The input is
//   byte 0   the key typed at the question (0xFF: the keyboard cannot be read)
//   byte 1   the installation: bits 0-2 where a release-level file lies (none,
//            C, D, A, Z, E, C not Brasil, D cut short), 8 PATH unset,
//            16 the unpacking tool fails, 32 the four protected files exist,
//            64 their backups exist too, 128 the first one is held
//   rest     argv, its pieces split at zero bytes (nothing: no argv at all)
// read_command_line is checked against the rules for each argument; the
// whole run, on the fake host, against what a run may and may not do.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_host.h"
#include "fuzz_check.h"
#include "installer/run.h"
#include "installer/texts.h"
#include "protected_names.h"
#include "release_record.h"

namespace {

char upper_case(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

template <typename Texts>
std::string joined(const Texts& lines) {
  std::string text;
  for (const auto& line : lines) text += line.bytes;
  return text;
}

// The supported release's record, or that of another edition; size bytes of it.
std::string record_of(bool brasil, std::size_t size) {
  ReleaseFields fields;
  if (!brasil) fields.csd_level = "XRUS000";
  fields.size = size;
  return release_record(fields);
}

struct Expected {
  Request request = Request::Run;
  RunSettings settings;
};

// Each argument by its first two characters; a help option ends the
// reading, a later drive replaces an earlier one.
Expected expected_reading(const std::vector<std::string>& pieces) {
  Expected expected;
  if (!pieces.empty() && pieces[0].size() >= 2 && pieces[0][1] == ':') {
    expected.settings.source_location[0] = pieces[0][0];
    expected.settings.source_location[1] = ':';
    expected.settings.source_location[2] = '\0';
  }
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const char first = pieces[i].empty() ? '\0' : pieces[i][0];
    const char second = pieces[i].size() < 2 ? '\0' : pieces[i][1];
    if (first == '-' || first == '/') {
      if (second == '?' || upper_case(second) == 'H') {
        expected.request = Request::Help;
        return expected;
      }
      if (upper_case(second) == 'R') expected.settings.mode = Mode::Remove;
    } else if (upper_case(first) >= 'A' && upper_case(first) <= 'Z' && second == ':') {
      expected.settings.target_drive = upper_case(first);
      expected.settings.drive_given = true;
    }
  }
  return expected;
}

void set_up_installation(std::uint8_t setup, int key) {
  fake_host_reset();
  FakeHost& host = fake_host();
  static constexpr char kRecordDrives[] = {0, 'C', 'D', 'A', 'Z', 'E', 'C', 'D'};
  const char drive = kRecordDrives[setup & 7];
  if (drive != 0)
    host.files[std::string(1, drive) + ":\\KLO\\INSTALL\\VERSINFO.KLO"].content =
        record_of((setup & 7) != 6, (setup & 7) == 7 ? 100 : 200);
  if ((setup & 8) == 0) host.environment["PATH"] = "A:\\;C:\\KLO\\BIN";
  if ((setup & 16) != 0) host.command_status = 1;
  for (const ProtectedName& name : kProtectedNames) {
    if (drive == 0) break;
    const std::string target = on_drive(drive, name.kelo_target);
    if ((setup & 32) != 0) host.files[target].content = "old " + target;
    if ((setup & 64) != 0) host.files[on_drive(drive, name.kelo_backup)].content = "backup " + target;
  }
  if ((setup & 128) != 0 && drive != 0)
    host.files[std::string(1, drive) + ":\\KLO\\DLL\\BASELIB.DLL"].held = true;
  if (key >= 0) host.keys.push_back(key);
}

bool changes_anything(const std::string& operation) {
  return operation.rfind("copy ", 0) == 0 || operation.rfind("delete ", 0) == 0 ||
         operation.rfind("unlock ", 0) == 0 || operation.rfind("run ", 0) == 0;
}

void check_reading(std::vector<std::string>& pieces, std::vector<char*>& argv) {
  RunSettings settings;
  const Request request = read_command_line(static_cast<int>(pieces.size()), argv.data(), &settings);
  const Expected expected = expected_reading(pieces);
  FUZZ_CHECK(request == expected.request);
  if (request == Request::Help) return;  // Nothing read before the help option counts.
  read_source_location(pieces.empty() ? "" : argv[0], &settings);
  FUZZ_CHECK(settings.mode == expected.settings.mode);
  FUZZ_CHECK(settings.target_drive == expected.settings.target_drive);
  FUZZ_CHECK(settings.drive_given == expected.settings.drive_given);
  FUZZ_CHECK(std::strcmp(settings.source_location, expected.settings.source_location) == 0);
}

void check_run(std::vector<std::string>& pieces, std::vector<char*>& argv, std::uint8_t setup, int key) {
  set_up_installation(setup, key);
  FakeHost& host = fake_host();
  const auto files_before = host.files;
  const std::string path_before = (setup & 8) == 0 ? host.environment["PATH"] : "";
  host_start(static_cast<int>(pieces.size()), argv.data());  // As the entry does.
  const int status = run_installer(static_cast<int>(pieces.size()), argv.data());
  const Expected expected = expected_reading(pieces);
  const std::string banner =
      std::string(texts::kBannerTop.bytes) + texts::kBannerMiddle.bytes + texts::kBannerBottom.bytes;

  FUZZ_CHECK(host.open_handles == 0);
  FUZZ_CHECK(host.output.rfind(banner, 0) == 0);
  if (expected.request == Request::Help) {
    FUZZ_CHECK(status == kStatusDone);
    FUZZ_CHECK(host.output == banner + joined(texts::kHelp));
    FUZZ_CHECK(host.operations.empty());
    FUZZ_CHECK(host.program_path_asked == 0);
    return;
  }
  FUZZ_CHECK(status == kStatusDone || status == kStatusFailed);
  FUZZ_CHECK(
      ends_with(host.output, status == kStatusDone ? joined(texts::kDoneShutDown) : joined(texts::kContact)));

  const bool remove = expected.settings.mode == Mode::Remove;
  const bool asked =
      host.output.find(remove ? texts::kAskRemove.bytes : texts::kAskInstall.bytes) != std::string::npos;
  FUZZ_CHECK(host.output.find(remove ? texts::kAskInstall.bytes : texts::kAskRemove.bytes) ==
             std::string::npos);
  const bool confirmed = asked && upper_case(static_cast<char>(key & 0xFF)) == 'S';
  if (!confirmed) {  // Nothing on disk before a yes.
    for (const std::string& operation : host.operations) FUZZ_CHECK(!changes_anything(operation));
    FUZZ_CHECK(host.files.size() == files_before.size());
    for (const auto& [path, file] : files_before) FUZZ_CHECK(host.files.at(path).content == file.content);
    FUZZ_CHECK(!asked || status == kStatusFailed);
  }
  if (asked) {
    const std::string echo = std::string(1, static_cast<char>(key & 0xFF)) + "\n\n";
    FUZZ_CHECK(host.output.find(std::string(remove ? texts::kAskRemove.bytes : texts::kAskInstall.bytes) +
                                echo) != std::string::npos);
  }

  int commands = 0;
  for (const std::string& operation : host.operations) commands += operation.rfind("run ", 0) == 0 ? 1 : 0;
  FUZZ_CHECK(!remove || commands == 0);
  if (status == kStatusDone && !remove) {
    FUZZ_CHECK(commands == 1);
    const char drive = host.put_env_text != nullptr ? host.put_env_text[5] : '?';
    const std::string command = std::string("run ") + drive + ":\\KLO\\ABRIDR.EXE " +
                                expected.settings.source_location + "\\TECLINS.PAK " + drive + ":";
    FUZZ_CHECK(host.operations.back() == command);
    FUZZ_CHECK(host.path_at_command.size() == 1 &&
               host.path_at_command[0] == std::string(1, drive) + ":\\KLO;" + path_before);
    FUZZ_CHECK(!expected.settings.drive_given || drive == expected.settings.target_drive);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int key = data[0] == 0xFF ? -1 : data[0];
  const std::uint8_t setup = data[1];

  std::vector<std::string> pieces;
  if (size > 2) {
    std::string piece;
    for (std::size_t i = 2; i < size; ++i) {
      if (data[i] == 0) {
        pieces.push_back(piece);
        piece.clear();
      } else {
        piece += static_cast<char>(data[i]);
      }
    }
    pieces.push_back(piece);
  }
  std::vector<char*> argv;
  for (std::string& piece : pieces) argv.push_back(piece.data());
  argv.push_back(nullptr);

  check_reading(pieces, argv);
  check_run(pieces, argv, setup, key);
  // The environment refers to the assignment text until the process ends;
  // here each input is a run of its own, so its text goes with it.
  std::free(const_cast<char*>(fake_host().put_env_text));
  return 0;
}
