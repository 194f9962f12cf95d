// The end-to-end tests' fixture: a Kelo tree in a temporary directory, the
// program on drive A beside its package, a pseudo-terminal as the console
// keyboard and standard output on a pipe, so every byte the program writes
// is compared.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "console_text.h"
#include "package_writer.h"
#include "protected_names.h"
#include "release_record.h"
#include "scratch_tree.h"
#include "terminal_run.h"

namespace fs = std::filesystem;

// A ustar package holding the new version of each protected file: its
// bytes are the marker and the file's name.
void write_package(const fs::path& path, const std::string& marker = "new ");

// The whole output of an installation answered S, in code page 850: one
// code page and one line end, the unpacking tool's lines included.
std::string installation_output();

// The lines of text led by prefix ("teclins: ").
std::vector<std::string> lines_led_by(const std::string& text, const std::string& prefix);

// The lines that end a failed run for a person at a terminal (LANG=C.UTF-8),
// after the one that says why.
extern const std::string kPointer;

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
    write_file(drive_c / kKeloUnpackingProgramName, kKeloUnpackingProgram);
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
    run.environment = {"KELO_DRIVE_A=" + drive_a.string(),
                       "KELO_DRIVE_C=" + drive_c.string(),
                       "KELO_ABRIDR=" ABRIDR_PROGRAM,
                       "PATH=/usr/bin:/bin",
                       "LANG=C.UTF-8",
                       "LC_ALL="};
    run.keys = keys;
    return run;
  }
};
