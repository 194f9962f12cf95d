// The ways a Linux set-up goes wrong: the program's own text for each, the
// trace lines that name what to fix, and the reason the failure note gives.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "console_text.h"
#include "e2e_fixture.h"
#include "plain_user.h"
#include "release_record.h"
#include "scratch_tree.h"
#include "terminal_run.h"

namespace {

// The ways a Linux set-up goes wrong, each ending in one of the program's
// own texts, and the trace lines that name what to fix: the rows of the
// troubleshooting table the user reads. In a trace line '*' stands for any
// text and $ROOT for the scratch directory.
struct SetUpScene {
  fs::path root;
  fs::path drive_a;
  fs::path drive_c;
  TerminalRun* run;
};

struct SetUpFault {
  const char* name;
  void (*arrange)(const SetUpScene&);
  std::string output_ends;  // how standard output ends, before the contact text
  std::vector<std::string> trace_lines;
  bool needs_another_user = false;
};

void drive_c_at(const SetUpScene& s, const std::string& relative) {
  s.run->environment.push_back("KELO_DRIVE_C=" + (s.root / relative).string());
}

void release_on_c(const SetUpScene& s, void (*change)(ReleaseFields&)) {
  ReleaseFields fields;
  change(fields);
  write_file(s.drive_c / "KLO/INSTALL/VERSINFO.KLO", release_record(fields));
  drive_c_at(s, "kelo");
}

const std::string kNotFoundOnC = "Kelo nao encontrado no drive C:\n\a";
const std::string kBackupError = "Erro ao fazer backup do arquivo C:\\KLO\\DLL\\BASELIB.DLL\n\a";

// Built when the test runs: the expected texts are globals of another unit.
std::vector<SetUpFault> set_up_faults() {
  return {
      {"DriveCForgotten",
       [](const SetUpScene&) {},
       kNotFoundText,
       // One line for the scan of every drive that is not there.
       {"teclins: open_read C:\\KLO\\INSTALL\\VERSINFO.KLO -> [no such drive: KELO_DRIVE_C is unset]: not "
        "opened; so too on D: to Z:"}},
      {"DriveCMisspelt",
       [](const SetUpScene& s) { s.run->environment.emplace_back("KELO_DRIVEC=kelo"); },
       kNotFoundText,
       {"teclins: KELO_DRIVEC names no drive (drives are KELO_DRIVE_A to KELO_DRIVE_Z)"}},
      {"DriveCAtItsSystemDirectory",
       [](const SetUpScene& s) { drive_c_at(s, "kelo/KLO"); },
       kNotFoundText,
       {"teclins: drive C: $ROOT/kelo/KLO (named KLO: a drive is the directory that holds KLO, not KLO "
        "itself)",
        "teclins: open_read C:\\KLO\\INSTALL\\VERSINFO.KLO -> [a directory on the way is missing: "
        "$ROOT/kelo/KLO/KLO]: not opened"}},
      {"VolumeNotMounted",
       [](const SetUpScene& s) {
         fs::create_directories(s.root / "mnt");
         drive_c_at(s, "mnt");
       },
       kNotFoundText,
       {"teclins: drive C: $ROOT/mnt (empty: a volume not mounted there?)",
        "teclins: open_read C:\\KLO\\INSTALL\\VERSINFO.KLO -> [a directory on the way is missing: "
        "$ROOT/mnt/KLO]: "
        "not opened"}},
      {"MountPointMissing",
       [](const SetUpScene& s) {
         drive_c_at(s, "gone");
         s.run->argv.emplace_back("c:");
       },
       kNotFoundOnC,
       {"teclins: drive C: $ROOT/gone (no medium: No such file or directory)",
        "teclins: open_read C:\\KLO\\INSTALL\\VERSINFO.KLO -> [drive has no medium: $ROOT/gone: No such file "
        "or "
        "directory]: not opened"}},
      {"DriveCAnImageFile",
       [](const SetUpScene& s) {
         write_file(s.root / "kelo-c.img", std::string(4096, '\0'));
         drive_c_at(s, "kelo-c.img");
       },
       kNotFoundText,
       {"teclins: drive C: $ROOT/kelo-c.img (no medium: a file: an image is mounted first, or given to "
        "teclins-on-image)"}},
      {"DriveHeldByAnotherRun",
       [](const SetUpScene& s) {
         drive_c_at(s, "kelo");
         // flock(1) holds the drive's root while the run it starts goes on.
         s.run->argv = {"flock", "-n", s.drive_c.string(), s.run->program};
         s.run->program = "/usr/bin/flock";
       },
       kBackupError,
       {"teclins: lock_drive C:\\ -> $ROOT/kelo: in use: another run holds the folder (process *)"}},
      {"SystemDirectoryALink",
       [](const SetUpScene& s) {
         fs::rename(s.drive_c / "KLO", s.root / "KLO.copy");
         fs::create_directory_symlink(s.root / "KLO.copy", s.drive_c / "KLO");
         drive_c_at(s, "kelo");
       },
       kNotFoundText,
       {"teclins: open_read C:\\KLO\\INSTALL\\VERSINFO.KLO -> [a symbolic link on the drive is refused: "
        "$ROOT/kelo/KLO]: not opened"}},
      {"AnotherReleaseScanned",
       [](const SetUpScene& s) { release_on_c(s, [](ReleaseFields& f) { f.version = 0x21; }); },
       kNotFoundText,
       {"teclins: release C: passed over: version 2.1 (0x21), 3.0 wanted"}},
      {"AnotherReleaseNamed",
       [](const SetUpScene& s) {
         release_on_c(s, [](ReleaseFields& f) { f.sub_level = 2; });
         s.run->argv.emplace_back("c:");
       },
       "\nID: 470815293\n\a",
       {"teclins: release C: not the supported one: sub-level 2, 0 wanted"}},
      {"ShortReleaseRecord",
       [](const SetUpScene& s) { release_on_c(s, [](ReleaseFields& f) { f.size = 120; }); },
       "Erro ao ler arquivo C:\\KLO\\INSTALL\\VERSINFO.KLO.\n\a",
       {"teclins: read C:\\KLO\\INSTALL\\VERSINFO.KLO: 120 of 150 bytes (the end of the file)",
        "teclins: release C: the record holds 120 bytes, not 150: the run ends here, the drives after it are "
        "not "
        "looked at"}},
      {"PathUnset",
       [](const SetUpScene& s) {
         drive_c_at(s, "kelo");
         s.run->program = "/usr/bin/env";
         s.run->argv = {"env", "-u", "PATH", (s.drive_a / "TECLINS").string()};
       },
       "Erro ao obter o PATH do sistema.\n\a",
       {"teclins: get_env PATH: unset"}},
      {"PathTooLong",
       [](const SetUpScene& s) {
         drive_c_at(s, "kelo");
         std::string path = "PATH=/usr/bin:/bin:";
         path += std::string(131071 - path.size(), 'x');  // Fits a program, not with C:\\KLO; in front.
         s.run->environment[1] = path;
       },
       "Erro ao modificar o PATH do sistema.\n\a",
       {"teclins: put_env PATH=C:\\KLO;*: refused: too long for a child: *"}},
      {"NoUnpackingTool",
       [](const SetUpScene& s) {
         drive_c_at(s, "kelo");
         fs::remove(s.drive_c / "KLO/ABRIDR.EXE");
       },
       kUnpackErrorText,
       {"teclins: run_command C:\\KLO\\ABRIDR.EXE -> *: not started: no such file"}},
      {"StartedOffTheDrives",
       [](const SetUpScene& s) {
         drive_c_at(s, "kelo");
         fs::create_directories(s.root / "work");
         s.run->program = TECLINS_PROGRAM;
         s.run->argv = {TECLINS_PROGRAM};
         s.run->directory = (s.root / "work").string();
       },
       kUnpackErrorText,
       {"teclins: start: * lies on no drive; the current directory is $ROOT/work",
        "abridr: walk .\\TECLINS.PAK -> $ROOT/work/TECLINS.PAK (missing)"}},
      {"NoTerminal",
       [](const SetUpScene& s) {
         drive_c_at(s, "kelo");
         s.run->no_terminal = true;
       },
       "\xFF\n\n",
       {"teclins: read_key: no key: no terminal to read it from (/dev/tty): No such device or address"}},
      {"EmptyBackupBesideTheFile",
       [](const SetUpScene& s) {
         drive_c_at(s, "kelo");
         write_file(s.drive_c / "KLO/DLL/BASELIB.ORG", "");
       },
       kBackupError,
       {"teclins: backup C:\\KLO\\DLL\\BASELIB.ORG: empty beside a target that is not: nothing changed; if "
        "C:\\KLO\\DLL\\BASELIB.DLL was empty before the keyboard support was installed, empty it again, "
        "else delete this backup; then run again"}},
      {"TreeOfAnotherUser",
       [](const SetUpScene& s) {
         drive_c_at(s, "kelo");
         chmod(s.root.c_str(), 0755);
         chmod((s.drive_c / "KLO/DLL").c_str(),
               0555);  // Root's tree is that to anyone else, whatever its modes.
       },
       kBackupError,
       {"teclins: copy_new C:\\KLO\\DLL\\BASELIB.DLL -> *: not copied: temporary in $ROOT/kelo/KLO/DLL: "
        "Permission "
        "denied"},
       true},
  };
}

// A trace line matched by a pattern in which each '*' stands for any text.
bool matches(const std::string& line, const std::string& pattern) {
  std::size_t at = 0;
  std::size_t piece_start = 0;
  for (std::size_t star = pattern.find('*');; star = pattern.find('*', piece_start)) {
    const std::string piece =
        pattern.substr(piece_start, star == std::string::npos ? star : star - piece_start);
    if (piece_start == 0 && star == std::string::npos) return line == pattern;
    if (piece_start == 0 && line.compare(0, piece.size(), piece) != 0) return false;
    if (star == std::string::npos)
      return line.size() >= at + piece.size() &&
             line.compare(line.size() - piece.size(), piece.size(), piece) == 0;
    const std::size_t found = line.find(piece, at);
    if (found == std::string::npos) return false;
    at = found + piece.size();
    piece_start = star + 1;
  }
}

bool has_matching_line(const std::string& text, const std::string& pattern) {
  const std::vector<std::string> lines = lines_led_by(text, "");
  return std::any_of(lines.begin(), lines.end(),
                     [&pattern](const std::string& line) { return matches(line, pattern); });
}

std::string with_root(std::string text, const std::string& root) {
  for (std::size_t at = text.find("$ROOT"); at != std::string::npos;
       at = text.find("$ROOT", at + root.size()))
    text.replace(at, 5, root);
  return text;
}

class SetUpMistake : public TeclinsEndToEnd {
 protected:
  // A row that needs another user than root runs only where there is one.
  static bool runs_here(const SetUpFault& f, const std::string& no_plain_user) {
    if (!f.needs_another_user || no_plain_user.empty()) return true;
    std::cout << "skipped " << f.name << ": " << no_plain_user << "\n";
    return false;
  }

  // The run of a row, traced, on a tree laid out anew and changed as the row says.
  TerminalRun set_up(const SetUpFault& f, const PlainUser& user) {
    remove_tree(root / "KLO.copy");
    lay_out_drive_c();
    TerminalRun traced = terminal_run({}, "s");
    traced.environment = {"KELO_DRIVE_A=" + drive_a.string(), "KELO_ABRIDR=" ABRIDR_PROGRAM,
                          "PATH=/usr/bin:/bin", "KELO_TRACE=1"};
    f.arrange(SetUpScene{root, drive_a, drive_c, &traced});
    if (f.needs_another_user && user.switch_needed) {
      traced.user = static_cast<int>(user.uid);
      traced.group = static_cast<int>(user.gid);
    }
    return traced;
  }
};

TEST_F(SetUpMistake, TheTraceNamesWhatToFix) {
  PlainUser user;
  const std::string no_plain_user = find_plain_user(&user);
  for (const SetUpFault& f : set_up_faults()) {
    SCOPED_TRACE(f.name);
    if (!runs_here(f, no_plain_user)) continue;
    const TerminalResult result = run_on_terminal(set_up(f, user));
    chmod((drive_c / "KLO/DLL").c_str(), 0755);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_TRUE(result.output.ends_with(crlf(f.output_ends + kContactText))) << result.output;
    for (const std::string& pattern : f.trace_lines) {
      const std::string wanted = with_root(pattern, root.string());
      EXPECT_TRUE(has_matching_line(result.errors, wanted)) << wanted << "\nin:\n" << result.errors;
    }
  }
}

// The same mistakes untraced, at a terminal: the failure's note gives the
// one reason, one of the lines the trace would show. (Started off the
// drives, the reason is the unpacking tool's own message; with no terminal
// there is no person to tell.)
TEST_F(SetUpMistake, UntracedTheFailureNoteGivesTheReason) {
  PlainUser user;
  const std::string no_plain_user = find_plain_user(&user);
  for (const SetUpFault& f : set_up_faults()) {
    SCOPED_TRACE(f.name);
    if (!runs_here(f, no_plain_user) || std::string(f.name) == "StartedOffTheDrives" ||
        std::string(f.name) == "NoTerminal")
      continue;
    TerminalRun run = set_up(f, user);
    set_environment(&run, "KELO_TRACE=");
    set_environment(&run, "LANG=C.UTF-8");
    run.errors_on_terminal = true;
    const TerminalResult result = run_on_terminal(run);
    chmod((drive_c / "KLO/DLL").c_str(), 0755);
    EXPECT_EQ(result.exit_status, 255);
    std::string why;
    for (const std::string& line : lines_led_by(result.errors, "teclins: why: "))
      why = "teclins: " + line.substr(std::string("teclins: why: ").size());
    const bool one_of_them =
        std::any_of(f.trace_lines.begin(), f.trace_lines.end(),
                    [&](const std::string& p) { return matches(why, with_root(p, root.string())); });
    EXPECT_TRUE(one_of_them) << result.errors;
    EXPECT_TRUE(result.errors.ends_with(kPointer)) << result.errors;
  }
}

}  // namespace
