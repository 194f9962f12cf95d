// The program's path in Kelo form: its place is taken from the path it was
// started by, and from the kernel only when it was started by a bare name.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/linux/host_linux.h"
#include "test_tree.h"
#include "text/ascii.h"

namespace {

class ProgramPlaceTest : public TempTree {
 protected:
  // host_start runs in this process: the tests after it must not have their
  // writes held to a drive of this one.
  void TearDown() override {
    hold_writes_when_locked(false);
    TempTree::TearDown();
  }
};

std::string upper(std::string text) {
  for (char& ch : text) ch = ascii_upper(ch);
  return text;
}

// The program's path as the host gives it when the program was started as
// started_as. Argument 0 itself is left as it was.
std::string started_as(const std::string& started_as) {
  std::string given = started_as;
  char* argv[] = {given.data(), nullptr};
  host_start(1, argv);
  std::string path = host_program_path();
  EXPECT_EQ(argv[0], started_as);
  return path;
}

TEST_F(ProgramPlaceTest, BareNameTakesThePlaceTheKernelGives) {
  char executable[PATH_MAX];
  ASSERT_NE(realpath("/proc/self/exe", executable), nullptr);
  const std::string file = executable;
  const std::string folder = file.substr(0, file.rfind('/'));
  const std::string parent = folder.substr(0, folder.rfind('/'));
  const std::string name = upper(file.substr(file.rfind('/') + 1));
  const std::string folder_name = upper(folder.substr(folder.rfind('/') + 1));

  const struct {
    const char* drives;  // Letters mapped: P to the parent folder, Q to the program's own.
    std::string expected;
  } cases[] = {
      {"", "as-given"},
      {"P", "P:\\" + folder_name + "\\" + name},
      {"PQ", "Q:\\" + name},
  };
  for (const auto& c : cases) {
    clear_drive_map();
    setenv("KELO_DRIVE_Z", root_.c_str(), 1);  // Holds something else.
    if (std::strchr(c.drives, 'P') != nullptr) setenv("KELO_DRIVE_P", parent.c_str(), 1);
    if (std::strchr(c.drives, 'Q') != nullptr) setenv("KELO_DRIVE_Q", folder.c_str(), 1);
    EXPECT_EQ(started_as("as-given"), c.expected) << c.drives;
  }
}

TEST_F(ProgramPlaceTest, PathTakesThePlaceItNamesWithoutFollowingTheProgramsOwnLink) {
  write("installed/teclins", "x", 0755);
  write("diskette/Sub/prog", "x", 0755);
  make_dirs("elsewhere");
  ASSERT_EQ(symlink(path("installed/teclins").c_str(), path("diskette/TECLINS").c_str()), 0);
  ASSERT_EQ(symlink(path("diskette").c_str(), path("mounted").c_str()), 0);
  ASSERT_EQ(symlink(path("diskette/TECLINS").c_str(), path("elsewhere/teclins").c_str()), 0);
  char executable[PATH_MAX];
  ASSERT_NE(realpath("/proc/self/exe", executable), nullptr);
  const std::string folder = std::string(executable).substr(0, std::string(executable).rfind('/'));
  map_drive('A', "diskette");
  setenv("KELO_DRIVE_Q", folder.c_str(), 1);  // The kernel's answer would be on Q:.
  ASSERT_EQ(chdir(path("diskette/Sub").c_str()), 0);

  const struct {
    std::string started_as;
    std::string expected;
  } cases[] = {
      {path("diskette/TECLINS"), "A:\\TECLINS"},  // A link on the diskette to a program off every drive.
      {path("mounted/TECLINS"), "A:\\TECLINS"},   // The diskette reached through a link.
      {"../TECLINS", "A:\\TECLINS"},
      {"./prog", "A:\\SUB\\PROG"},
      {path("elsewhere/teclins"), path("elsewhere/teclins")},  // Off every drive, wherever it leads.
      {path("installed/teclins"), path("installed/teclins")},
      {path("missing/teclins"), path("missing/teclins")},
  };
  for (const auto& c : cases) EXPECT_EQ(started_as(c.started_as), c.expected) << c.started_as;
}

}  // namespace
