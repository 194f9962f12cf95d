// End-to-end runs of the built program: a Kelo tree in a temporary
// directory, the program on drive A beside its package, a pseudo-terminal as
// the console keyboard and standard output on a pipe, so every byte the
// program writes is compared.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "console_text.h"
#include "package_writer.h"
#include "protected_names.h"
#include "release_record.h"
#include "scratch_tree.h"
#include "terminal_run.h"

namespace fs = std::filesystem;

namespace {

// A ustar package holding the new version of each protected file: its
// bytes are the marker and the file's name.
void write_package(const fs::path& path, const std::string& marker = "new ") {
  std::vector<PackageMember> members;
  for (const ProtectedName& name : kProtectedNames) members.push_back({name.target, marker + name.target});
  write_file(path, make_package(members));
}

class TeclinsEndToEnd : public ::testing::Test {
 protected:
  fs::path root;
  fs::path drive_a;
  fs::path drive_c;

  void SetUp() override {
    root = make_scratch_directory("teclins-e2e");
    ASSERT_NE(root, "");
    drive_a = root / "diskette";
    drive_c = root / "kelo";
    fs::create_directories(drive_a);
    fs::copy_file(TECLINS_PROGRAM, drive_a / "TECLINS");
    write_package(drive_a / "TECLINS.PAK");
    lay_out_drive_c();
  }

  void lay_out_drive_c() {
    remove_tree(drive_c);
    write_file(drive_c / "KLO/INSTALL/VERSINFO.KLO", release_record());
    for (const ProtectedName& name : kProtectedNames)
      write_file(drive_c / name.target, std::string("original ") + name.target);
    fs::copy_file(ABRIDR_PROGRAM, drive_c / "KLO/ABRIDR.EXE");
  }

  void TearDown() override { remove_tree(root); }

  TerminalResult run(const std::vector<std::string>& arguments, const std::string& keys) {
    return run_on_terminal(terminal_run(arguments, keys));
  }

  // Sets NAME=value in a run's environment, in place of an entry of that name.
  static void set_environment(TerminalRun* run, const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    for (std::string& e : run->environment)
      if (e.compare(0, name.size(), name) == 0) e = entry;
    if (std::find(run->environment.begin(), run->environment.end(), entry) == run->environment.end())
      run->environment.push_back(entry);
  }

  // A run as run() makes it, for a test to change first.
  TerminalRun terminal_run(const std::vector<std::string>& arguments, const std::string& keys) {
    TerminalRun run;
    run.program = (drive_a / "TECLINS").string();
    run.argv = {"teclins"};  // The host names it by its drive: A:\TECLINS.
    run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
    run.environment = {"KELO_DRIVE_A=" + drive_a.string(), "KELO_DRIVE_C=" + drive_c.string(),
                       "PATH=/usr/bin:/bin", "LANG=C.UTF-8", "LC_ALL="};
    run.keys = keys;
    return run;
  }
};

TEST_F(TeclinsEndToEnd, HelpRun) {
  const TerminalResult result = run({"-?"}, "");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, crlf(kBannerText + kHelpText));
  EXPECT_EQ(result.errors, "");
}

TEST_F(TeclinsEndToEnd, DeclinedRunTouchesNothing) {
  const TerminalResult result = run({}, "n");
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(result.output, crlf(kBannerText + kFoundOnDriveCText + kAskInstallText + "n\n\n" + kContactText));
  for (const ProtectedName& name : kProtectedNames)
    EXPECT_FALSE(fs::exists(drive_c / name.backup)) << name.target;
}

TEST_F(TeclinsEndToEnd, InstallThenInstallAgainThenRemove) {
  TerminalResult result = run({}, "s");
  EXPECT_EQ(result.exit_status, 0);
  std::string expected = crlf(kBannerText + kFoundOnDriveCText + kAskInstallText + "s\n\n");
  for (const ProtectedName& name : kProtectedNames)
    expected += crlf("Criando backup do arquivo " + std::string(name.kelo_target) + "...\n");
  expected += crlf(kUnpackingText);
  for (const ProtectedName& name : kProtectedNames)
    expected += std::string(name.kelo_target) + "\n";  // The unpacking tool's own lines.
  expected += crlf(kDoneInstallText);
  EXPECT_EQ(result.output, expected);
  EXPECT_EQ(result.errors, "");
  for (const ProtectedName& name : kProtectedNames) {
    EXPECT_EQ(read_file(drive_c / name.target), std::string("new ") + name.target);
    EXPECT_EQ(read_file(drive_c / name.backup), std::string("original ") + name.target);
  }

  // A second installation keeps the backups of the first.
  result = run({"c:"}, "S");
  EXPECT_EQ(result.exit_status, 0);
  for (const ProtectedName& name : kProtectedNames)
    EXPECT_EQ(read_file(drive_c / name.backup), std::string("original ") + name.target);

  result = run({"-r"}, "s");
  EXPECT_EQ(result.exit_status, 0);
  expected = crlf(kBannerText + kFoundOnDriveCText + kAskRemoveText + "s\n\n");
  for (const ProtectedName& name : kProtectedNames)
    expected += crlf("Restaurando o arquivo " + std::string(name.kelo_target) + "...\n");
  expected += crlf(kDoneRemoveText);
  EXPECT_EQ(result.output, expected);
  for (const ProtectedName& name : kProtectedNames) {
    EXPECT_EQ(read_file(drive_c / name.target), std::string("original ") + name.target);
    EXPECT_FALSE(fs::exists(drive_c / name.backup)) << name.target;
  }
}

TEST_F(TeclinsEndToEnd, CursorKeyEchoesItsFirstCodeAndAborts) {
  const TerminalResult result = run({}, "\x1b[A");
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(result.output,
            crlf(kBannerText + kFoundOnDriveCText + kAskInstallText + "\xE0\n\n" + kContactText));
}

TEST_F(TeclinsEndToEnd, WithoutAKeyboardTheRunEndsLikeADeclinedAnswer) {
  TerminalRun run;
  run.program = (drive_a / "TECLINS").string();
  run.argv = {"teclins"};
  run.environment = {"KELO_DRIVE_A=" + drive_a.string(), "KELO_DRIVE_C=" + drive_c.string()};
  run.no_terminal = true;
  const TerminalResult result = run_on_terminal(run);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(result.output,
            crlf(kBannerText + kFoundOnDriveCText + kAskInstallText + "\xFF\n\n" + kContactText));
}

TEST_F(TeclinsEndToEnd, FailedUnpackIsReportedAfterTheBackups) {
  write_file(drive_a / "TECLINS.PAK", "not an archive");
  const TerminalResult result = run({}, "s");
  EXPECT_EQ(result.exit_status, 255);
  const std::string tail = crlf(kUnpackingText + kUnpackErrorText + kContactText);
  ASSERT_GE(result.output.size(), tail.size());
  EXPECT_EQ(result.output.substr(result.output.size() - tail.size()), tail);
  EXPECT_NE(result.errors.find("TECLINS.PAK"), std::string::npos) << result.errors;
  for (const ProtectedName& name : kProtectedNames)
    EXPECT_EQ(read_file(drive_c / name.target), std::string("original ") + name.target);
}

// The package is looked for on the drive the program was started from, as
// the command that started it names it: a TECLINS on the diskette that is a
// link to an installed teclins still starts from the diskette, and one
// started by a path off every drive looks in the current directory, wherever
// its file lies. Only a bare name found along PATH is placed by the file
// the system ran. The current directory holds a package of its own, so the
// installed files tell which package was unpacked.
struct StartCase {
  const char* name;
  bool diskette_link;  // A:\TECLINS a link to the installed teclins, else a copy of it
  const char* start;   // the path started, relative to the scratch directory; nullptr: "TECLINS" along PATH
  const char* installed;  // the marker of the package expected on drive C
};

constexpr StartCase kStartCases[] = {
    {"LinkOnTheDiskette", true, "diskette/TECLINS", "new "},
    {"LinkOnTheDisketteReachedThroughALink", true, "media/TECLINS", "new "},
    {"BareNameAlongPath", false, nullptr, "new "},
    {"InstalledProgramByItsPath", true, "installed/bin/teclins", "here "},
    {"LinkOffTheDrivesToTheDiskette", false, "elsewhere/teclins", "here "},
};

TEST_F(TeclinsEndToEnd, PackageIsLookedForWhereTheProgramWasStartedFrom) {
  fs::create_directories(root / "installed/bin");
  fs::copy_file(TECLINS_PROGRAM, root / "installed/bin/teclins");
  fs::create_directories(root / "elsewhere");
  fs::create_symlink(drive_a / "TECLINS", root / "elsewhere/teclins");
  fs::create_directory_symlink(drive_a, root / "media");
  fs::create_directories(root / "work");
  write_package(root / "work/TECLINS.PAK", "here ");

  for (const StartCase& c : kStartCases) {
    SCOPED_TRACE(c.name);
    lay_out_drive_c();
    fs::remove(drive_a / "TECLINS");
    if (c.diskette_link)
      fs::create_symlink(root / "installed/bin/teclins", drive_a / "TECLINS");
    else
      fs::copy_file(TECLINS_PROGRAM, drive_a / "TECLINS");
    TerminalRun run;
    if (c.start != nullptr) {
      run.argv = {(root / c.start).string()};
    } else {
      run.program = "/bin/sh";
      run.argv = {"sh", "-c", "exec TECLINS"};
    }
    run.environment = {"KELO_DRIVE_A=" + drive_a.string(), "KELO_DRIVE_C=" + drive_c.string(),
                       "PATH=" + drive_a.string() + ":/usr/bin:/bin", "LANG=C.UTF-8", "LC_ALL="};
    run.directory = (root / "work").string();
    run.keys = "s";
    const TerminalResult result = run_on_terminal(run);
    EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
    for (const ProtectedName& name : kProtectedNames)
      EXPECT_EQ(read_file(drive_c / name.target), c.installed + std::string(name.target));
  }
}

// `teclins | head`: the reader of the output goes away at the question.
// The installation goes on to its end all the same, the unpacking tool's
// listing lost with the rest of the output.
TEST_F(TeclinsEndToEnd, AReaderOfTheOutputThatGoesAwayStopsNothing) {
  TerminalRun run = terminal_run({}, "s");
  run.close_output_after = "? ";
  const TerminalResult result = run_on_terminal(run);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, crlf(kBannerText + kFoundOnDriveCText + kAskInstallText));
  for (const ProtectedName& name : kProtectedNames) {
    EXPECT_EQ(read_file(drive_c / name.target), std::string("new ") + name.target);
    EXPECT_EQ(read_file(drive_c / name.backup), std::string("original ") + name.target);
  }
}

// Esc as the answer: its echo reaches the terminal as a glyph or a caret
// form, so the contact text after it is shown rather than swallowed by a
// control string the terminal thinks has begun.
TEST_F(TeclinsEndToEnd, OnATerminalAnEscapeAnswerIsShownNotCarriedOut) {
  const struct {
    const char* locale;
    std::string shown_echo;
  } cases[] = {{"C.UTF-8", "\xE2\x86\x90\r\n\r\n"}, {"C", "^[\r\n\r\n"}};
  for (const auto& c : cases) {
    TerminalRun run = terminal_run({}, "\x1b");
    run.output_on_terminal = true;
    set_environment(&run, std::string("LC_ALL=") + c.locale);
    const TerminalResult result = run_on_terminal(run);
    EXPECT_EQ(result.exit_status, 255) << c.locale;
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << c.locale;
    if (std::string(c.locale) == "C") {  // Code page 850 as it is: the bytes a pipe gets, but for the echo.
      EXPECT_EQ(result.output,
                crlf(kBannerText + kFoundOnDriveCText + kAskInstallText) + c.shown_echo + crlf(kContactText));
    } else {
      const std::string tail = c.shown_echo + "\r\nPara maiores informa\xC3\xA7oes entre em contado";
      EXPECT_NE(result.output.find("(S/N) ? " + tail), std::string::npos) << result.output;
    }
  }
}

// A release record whose fields hold escape sequences (clear the screen,
// set the title, colours, a C1 control sequence, a device-control string)
// is shown on a terminal as text; the bell in it still rings.
TEST_F(TeclinsEndToEnd, OnATerminalEscapesInTheReleaseRecordAreShownNotCarriedOut) {
  ReleaseFields fields;
  fields.version = 0x31;  // Version 3.1: the record's fields are printed.
  fields.component_name = "Kelo\x1b[2J\x1b]0;owned\a";
  fields.csd_level = "\x1b[31mX\x9b";
  fields.component_id =
      "\x9b"
      "2J\x1bP1;2|";
  write_file(drive_c / "KLO/INSTALL/VERSINFO.KLO", release_record(fields));
  TerminalRun run = terminal_run({"c:"}, "");
  run.output_on_terminal = true;
  set_environment(&run, "LC_ALL=C");
  const TerminalResult result = run_on_terminal(run);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(result.output, crlf(kBannerText +
                                "Versao incorreta do Kelo:\n\n"
                                "\nKelo^[[2J^[]0;owned\a\nVersao 3.10"
                                "\nCSD: ^[[31mXM-^[\nID: M-^[2J^[P1;2|\n\a" +
                                kContactText));
}

// A PATH so long that, with the system directory in front, no command could
// be started with it: refused before the question, nothing touched.
TEST_F(TeclinsEndToEnd, APathNoCommandCouldGetIsRefusedBeforeTheQuestion) {
  TerminalRun run = terminal_run({}, "s");
  std::string path = "/usr/bin:/bin:";
  path += std::string(131066 - path.size(), 'x');  // The longest a program takes: "PATH=" and 32 pages.
  set_environment(&run, "PATH=" + path);
  const TerminalResult result = run_on_terminal(run);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(result.output, crlf(kBannerText + kFoundOnDriveCText +
                                "Erro ao modificar o PATH do sistema.\n\a" + kContactText));
  for (const ProtectedName& name : kProtectedNames) {
    EXPECT_EQ(read_file(drive_c / name.target), std::string("original ") + name.target);
    EXPECT_FALSE(fs::exists(drive_c / name.backup)) << name.target;
  }
}

}  // namespace
