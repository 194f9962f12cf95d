// The unpacking tool when putting its files in place fails, each step made
// to fail by strace: the message names the file and the step, byte for
// byte, and every old file goes back but one whose swap back fails too,
// which is named and left holding the new file, its old one under the
// temporary's name, which the message gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "kelo_fixture.h"
#include "kelo_fs/temporary.h"
#include "strace_trace.h"

namespace {

constexpr char kPrefix[] = "abridr: A:\\TECLINS.PAK: ";
constexpr char kAnyTemporary[] = "TC~?????.~TC";  // in a message: the temporary found on the drive

// The package puts five files in place, in this order: BASELIB.DLL,
// LAYTABLE.KTB, TCLD.COM, SETUPGM.EXE and BR274.KBD in the new directory
// KLO\KEYBOARD. The tool flushes each written file (fsync 1-5), then the
// directory of each file (6-10), then the one holding the new directory
// (11). Each swap into place is one renameat2, as is each swap back.
struct CommitCase {
  const char* name;
  const char* injection;
  const char* message;     // after the prefix
  const char* not_undone;  // the protected file left new, or nullptr: all as before
};

constexpr CommitCase kCases[] = {
    {"FileCannotTakeItsPlace", "renameat2:error=EIO:when=3",
     "C:\\KLO\\TCLD.COM: cannot put in place: Input/output error\n", nullptr},
    {"DirectoryOfAFileCannotBeFlushed", "fsync:error=EIO:when=7",
     "C:\\KLO\\LAYTABLE.KTB: cannot flush its directory: Input/output error\n", nullptr},
    {"NewDirectoryCannotBeFlushed", "fsync:error=EIO:when=11",
     "cannot flush a new directory: Input/output error\n", nullptr},
    {"OldFileCannotBePutBack", "renameat2:error=EIO:when=2+",
     "C:\\KLO\\LAYTABLE.KTB: cannot put in place: Input/output error\n"
     "abridr: A:\\TECLINS.PAK: C:\\KLO\\DLL\\BASELIB.DLL: the old file could not be put back: it is now "
     "C:\\KLO\\DLL\\TC~?????.~TC, which the next run removes\n",
     "KLO/DLL/BASELIB.DLL"},
};

void PrintTo(const CommitCase& c, std::ostream* out) { *out << c.name; }

class CommitFailure : public ::testing::TestWithParam<CommitCase> {
 protected:
  void TearDown() override { remove_kelo_tree(tree_); }
  KeloTree tree_;
};

TEST_P(CommitFailure, NamesTheFileAndPutsTheOldFilesBack) {
  const CommitCase& c = GetParam();
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  tree_ = make_kelo_tree({});
  ASSERT_FALSE(tree_.root.empty());
  const Snapshot before = snapshot(tree_.root);

  TerminalRun run;
  run.argv = {strace_program()};
  for (const std::string& option : strace_options("/dev/null", {c.injection})) run.argv.push_back(option);
  run.argv.insert(run.argv.end(), {ABRIDR_PROGRAM, "A:\\TECLINS.PAK", "C:"});
  run.environment = {"KELO_DRIVE_A=" + tree_.drive_a, "KELO_DRIVE_C=" + tree_.drive_c, "LC_ALL=C"};
  const char* asan = std::getenv("ASAN_OPTIONS");  // The leak checker cannot work under ptrace.
  run.environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0");
  run.directory = tree_.root;
  run.no_terminal = true;
  const TerminalResult result = run_on_terminal(run);

  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output, "");
  std::string message = std::string(kPrefix) + c.message;
  const Snapshot after = snapshot(tree_.root);
  Snapshot expected = before;
  if (c.not_undone != nullptr) {
    const std::vector<std::string> added = new_paths(before, after);
    ASSERT_EQ(added.size(), 1u) << snapshot_difference(before, after);
    const std::string& temporary = added[0];
    const std::string directory = std::string("C/") + c.not_undone;
    EXPECT_EQ(temporary.substr(0, temporary.rfind('/')), directory.substr(0, directory.rfind('/')));
    EXPECT_TRUE(is_temporary_name(temporary.substr(temporary.rfind('/') + 1).c_str())) << temporary;
    expected[temporary] = before.at(directory);
    expected[directory] = file_entry(package_content(c.not_undone, 0));
    const std::size_t unnamed = message.find(kAnyTemporary);
    ASSERT_NE(unnamed, std::string::npos);
    message.replace(unnamed, sizeof kAnyTemporary - 1, temporary.substr(temporary.rfind('/') + 1));
  }
  EXPECT_EQ(result.errors, message);
  EXPECT_EQ(snapshot_difference(expected, after), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, CommitFailure, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CommitCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
