// End-to-end runs of the built program: a Kelo tree in a temporary
// directory, the program on drive A beside its package, a pseudo-terminal as
// the console keyboard and standard output on a pipe, so every byte the
// program writes is compared.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console_text.h"
#include "e2e_fixture.h"
#include "plain_user.h"
#include "protected_names.h"
#include "scratch_tree.h"
#include "terminal_run.h"

namespace {

// The program starts as a plain C program does: it loads no C++ runtime
// (a function's static with a guard, an exception or a stream would pull
// it in).
TEST(TeclinsProgram, LoadsNoCxxRuntime) {
  if (E2E_SANITIZED) GTEST_SKIP() << "a sanitizer build: its runtimes bring their own libraries";
  std::FILE* pipe = popen("readelf -d '" TECLINS_PROGRAM "' 2>&1", "r");
  ASSERT_NE(pipe, nullptr);
  std::string needed;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr)
    if (std::strstr(line, "(NEEDED)") != nullptr) needed += line;
  ASSERT_EQ(pclose(pipe), 0) << "readelf could not read the program";
  EXPECT_NE(needed.find("libc.so"), std::string::npos) << needed;
  for (const char* runtime : {"libstdc++", "libgcc_s", "libm."})
    EXPECT_EQ(needed.find(runtime), std::string::npos) << needed;
}

TEST_F(TeclinsEndToEnd, HelpRun) {
  for (const char* option : {"-?", "--help"}) {
    SCOPED_TRACE(option);
    const TerminalResult result = run({option}, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, crlf(kBannerText + kHelpText));
    EXPECT_EQ(result.errors, "");
  }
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
  std::string expected = installation_output();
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
    run.environment = {"KELO_DRIVE_A=" + drive_a.string(),
                       "KELO_DRIVE_C=" + drive_c.string(),
                       "KELO_ABRIDR=" ABRIDR_PROGRAM,
                       "PATH=" + drive_a.string() + ":/usr/bin:/bin",
                       "LANG=C.UTF-8",
                       "LC_ALL="};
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

// A drive the user may not write is said before the question too: the
// backups would fail.
TEST_F(TeclinsEndToEnd, ADriveTheUserMayNotWriteIsSaidBeforeTheQuestion) {
  PlainUser user;
  const std::string no_plain_user = find_plain_user(&user);
  if (!no_plain_user.empty()) GTEST_SKIP() << no_plain_user;
  chmod(root.c_str(), 0755);  // The tree stays this process's: to the plain user it is another's.
  TerminalRun run = terminal_run({}, "n");
  run.errors_on_terminal = true;
  if (user.switch_needed) {
    run.user = static_cast<int>(user.uid);
    run.group = static_cast<int>(user.gid);
  }
  const TerminalResult result = run_on_terminal(run);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(result.output, crlf(kBannerText + kFoundOnDriveCText + kAskInstallText + "n\n\n" + kContactText));
  EXPECT_EQ(result.errors, "teclins: drive C: this user may not write in " + (drive_c / "KLO").string() +
                               " (Permission denied): the run would fail after the backups: answer N; run it "
                               "as the tree's owner, or mount the volume with uid=$(id -u)\n");
}

// Said before the question, to a person at a terminal: what would make the
// run fail after the backups. The run goes its own way (answered N here:
// nothing written); on a pipe nothing is said.
TEST_F(TeclinsEndToEnd, WhatWouldFailAfterTheBackupsIsSaidBeforeTheQuestion) {
  const std::string answer_no = ": the run would fail after the backups: answer N\n";
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    void (*arrange)(const fs::path& drive_c, TerminalRun*);
    std::string note;
  } cases[] = {
      {"no KLO\\ABRIDR.EXE",
       {},
       [](const fs::path& c, TerminalRun*) { fs::remove(c / kKeloUnpackingProgramName); },
       "teclins: drive C: holds no KLO\\ABRIDR.EXE (the installation's own unpacking tool, which must be "
       "there)" +
           answer_no},
      {"no stand-in",
       {},
       [](const fs::path&, TerminalRun* run) { set_environment(run, "KELO_ABRIDR=abridr"); },
       "teclins: no stand-in for KLO\\ABRIDR.EXE: KELO_ABRIDR names abridr: not an absolute path; "
       "KELO_ABRIDR "
       "names the stand-in (an absolute path)" +
           answer_no},
      {"a removal unpacks nothing",
       {"-r"},
       [](const fs::path& c, TerminalRun* run) {
         fs::remove(c / kKeloUnpackingProgramName);
         set_environment(run, "KELO_ABRIDR=abridr");
       },
       ""},
  };
  for (const auto& c : cases) {
    lay_out_drive_c();
    TerminalRun run = terminal_run(c.arguments, "n");
    c.arrange(drive_c, &run);
    for (const bool on_terminal : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (on_terminal ? ", errors on a terminal" : ", on pipes"));
      run.errors_on_terminal = on_terminal;
      const TerminalResult result = run_on_terminal(run);
      EXPECT_EQ(result.exit_status, 255);
      EXPECT_EQ(result.output,
                crlf(kBannerText + kFoundOnDriveCText +
                     (c.arguments.empty() ? kAskInstallText : kAskRemoveText) + "n\n\n" + kContactText));
      EXPECT_EQ(result.errors, on_terminal ? c.note : "");
      for (const ProtectedName& name : kProtectedNames) EXPECT_FALSE(fs::exists(drive_c / name.backup));
    }
  }
}

}  // namespace
