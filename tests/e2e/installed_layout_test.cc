// The program as a user gets it from `cmake --install` or the Debian
// package: installed under a prefix, started by its bare name from a
// directory that has nothing to do with Kelo, with only the Kelo volume
// named. It finds its own diskette (the installed kit is drive A) and its
// own unpacking tool, and never runs the volume's KLO\ABRIDR.EXE. The image
// tool is installed beside it, with its manual pages, and finds that kit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "console_text.h"
#include "protected_names.h"
#include "release_record.h"
#include "scratch_tree.h"
#include "terminal_run.h"

namespace {

class InstalledLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_scratch_directory("teclins-installed");
    ASSERT_NE(root_, "");
    prefix_ = root_ + "/prefix";
    const std::string install = std::string("'") + CMAKE_COMMAND + "' --install '" + BUILD_DIR +
                                "' --prefix '" + prefix_ + "' >'" + root_ + "/install.log' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << read_file(root_ + "/install.log");
    drive_c_ = root_ + "/kelo";
    write_file(drive_c_ + "/KLO/INSTALL/VERSINFO.KLO", release_record());
    for (const ProtectedName& name : kProtectedNames)
      write_file(drive_c_ + "/" + name.target, std::string("original ") + name.target);
    write_file(drive_c_ + "/" + kKeloUnpackingProgramName, kKeloUnpackingProgram);
    make_directories(root_ + "/elsewhere");
    // Only KELO_DRIVE_C, as after installing the package: none of ours leaks in.
    for (const char* name : {"KELO_DRIVE_A", "KELO_ABRIDR", "KELO_TRACE", "TECLINS_PROGRAM", "TECLINS_KIT"})
      unsetenv(name);
  }
  void TearDown() override { remove_tree(root_); }

  TerminalResult run(const std::vector<std::string>& arguments) const {
    TerminalRun run;
    run.program = prefix_ + "/bin/teclins";
    run.argv = {"teclins"};
    run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
    run.environment = {"KELO_DRIVE_C=" + drive_c_, "PATH=" + prefix_ + "/bin:/usr/bin:/bin", "LC_ALL=C"};
    run.directory = root_ + "/elsewhere";
    run.keys = "s";
    return run_on_terminal(run);
  }

  std::string root_;
  std::string prefix_;
  std::string drive_c_;
};

TEST_F(InstalledLayout, InstallsAndRemovesWithOnlyTheKeloVolumeNamed) {
  const TerminalResult installed = run({});
  EXPECT_EQ(installed.exit_status, 0) << installed.output << installed.errors;
  EXPECT_NE(installed.output.find(crlf(kDoneInstallText)), std::string::npos) << installed.output;
  for (const ProtectedName& name : kProtectedNames) {
    EXPECT_EQ(read_file(drive_c_ + "/" + name.backup), std::string("original ") + name.target);
    EXPECT_EQ(read_file(drive_c_ + "/" + name.target),
              read_file(std::string(SAMPLE_PACKAGE_DIR) + "/" + name.target));
  }
  EXPECT_NE(read_file(drive_c_ + "/" + kNewKeyboardFile), "<missing>");
  EXPECT_EQ(read_file(drive_c_ + "/" + kKeloUnpackingProgramName), kKeloUnpackingProgram);

  const TerminalResult removed = run({"-r"});
  EXPECT_EQ(removed.exit_status, 0) << removed.output << removed.errors;
  for (const ProtectedName& name : kProtectedNames) {
    EXPECT_EQ(read_file(drive_c_ + "/" + name.target), std::string("original ") + name.target);
    EXPECT_EQ(read_file(drive_c_ + "/" + name.backup), "<missing>");
  }
  EXPECT_EQ(directory_entries(root_ + "/elsewhere"), std::vector<std::string>{});
}

// The image tool as the package leaves it: a program in bin/ with its
// manual pages in both languages; started from / with no variable set, it
// reads a Kelo volume's image against the installed kit's package.
TEST_F(InstalledLayout, TheImageToolFindsTheInstalledKit) {
  struct stat tool {};
  ASSERT_EQ(stat((prefix_ + "/bin/teclins-on-image").c_str(), &tool), 0);
  EXPECT_EQ(tool.st_mode & 0111, 0111u) << "not a program anyone may run";
  for (const char* page :
       {"/share/man/man1/teclins-on-image.1.gz", "/share/man/pt_BR/man1/teclins-on-image.1.gz"})
    EXPECT_NE(read_file(prefix_ + page), "<missing>") << page;
  if (access("/usr/sbin/fsck.fat", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
    GTEST_SKIP() << "fsck.fat (dosfstools) or python3 is not installed";

  const std::string image = root_ + "/kelo-c.img";
  const std::string command = std::string("cd '") + drive_c_ + "' && '" + MFORMAT_PROGRAM + "' -C -i '" +
                              image + "' -f 1440 :: && find KLO -type d | sort | sed 's|^|::/|' | xargs '" +
                              MMD_PROGRAM + "' -i '" + image +
                              "' && find KLO -type f | while read -r f; do '" + MCOPY_PROGRAM + "' -i '" +
                              image + "' \"$f\" \"::/$f\" || exit 1; done";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  TerminalRun run;
  run.program = prefix_ + "/bin/teclins-on-image";
  run.argv = {"teclins-on-image", "--check", image};
  run.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  run.directory = "/";
  run.no_terminal = true;
  const TerminalResult checked = run_on_terminal(run);
  EXPECT_EQ(checked.exit_status, 0) << checked.output << checked.errors;
  EXPECT_EQ(checked.output,
            "teclins-on-image: " + image +
                ": Kelo Sorn 3.0 Brasil; the keyboard support not installed: no file of the package "
                "as in it; backups: 0 of 4; fsck.fat -n clean\n")
      << checked.errors;
}

}  // namespace
