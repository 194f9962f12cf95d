// The unpacking tool when putting its files in place fails, each step made
// to fail by strace: the message names the file and the step, byte for
// byte, and every old file goes back but one whose swap back fails too,
// which is named and left holding the new file, its old one under the
// temporary's name, which the message gives; where names cannot be
// swapped, the same from the old files' kept copies.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
// KLO\KEYBOARD. The tool writes all five, then makes them durable
// together: one syncfs (on a kernel whose syncfs says nothing of a file's
// lost write-back, as uname failing makes it think, each file's own asked
// for then: sync_file_range 1-5), the first file's directory flushed
// (fsync 1);
// once they are in place (a file system whose entries hold no sizes: none
// is flushed again under its name), each directory it put files in is
// flushed once (2-5: KLO\DLL, KLO for both LAYTABLE.KTB and TCLD.COM,
// KLO\INSTALL, KLO\KEYBOARD), then the one holding the new directory (6). Each swap
// into place is one renameat2, as is each swap back. Where names cannot be
// swapped (renameat2 refused), each file goes in by one renameat over a copy
// of its old file, and each copy back is one too.
struct CommitCase {
  const char* name;
  const char* injection;
  const char* also;           // a second injection, or nullptr
  const char* message;        // after the prefix
  const char* not_undone[2];  // the protected files left new, newest first; nullptr: all as before
};

constexpr char kNoSwaps[] = "renameat2:error=EINVAL";

constexpr CommitCase kCases[] = {
    {"FileCannotTakeItsPlace",
     "renameat2:error=EIO:when=3",
     nullptr,
     "C:\\KLO\\TCLD.COM: cannot put in place: Input/output error\n",
     {}},
    {"WrittenFilesCannotBeFlushed",
     "syncfs:error=EIO",
     nullptr,
     "C:\\KLO\\DLL\\BASELIB.DLL: cannot write: Input/output error\n",
     {}},
    {"OneWrittenFileLostItsWriteBackOnAnOlderKernel",
     "sync_file_range:error=EIO:when=3",
     "uname:error=EFAULT",
     "C:\\KLO\\TCLD.COM: cannot write: Input/output error\n",
     {}},
    {"DirectoryOfTheWrittenFilesCannotBeFlushed",
     "fsync:error=EIO:when=1",
     nullptr,
     "C:\\KLO\\DLL\\BASELIB.DLL: cannot write: Input/output error\n",
     {}},
    {"DirectoryOfAFileCannotBeFlushed",
     "fsync:error=EIO:when=3",
     nullptr,
     "C:\\KLO\\LAYTABLE.KTB: cannot flush its directory: Input/output error\n",
     {}},
    {"NewDirectoryCannotBeFlushed",
     "fsync:error=EIO:when=6",
     nullptr,
     "cannot flush a new directory: Input/output error\n",
     {}},
    {"OldFileCannotBePutBack",
     "renameat2:error=EIO:when=2+",
     nullptr,
     "C:\\KLO\\LAYTABLE.KTB: cannot put in place: Input/output error\n"
     "abridr: A:\\TECLINS.PAK: C:\\KLO\\DLL\\BASELIB.DLL: the old file could not be put back: it is now "
     "C:\\KLO\\DLL\\TC~?????.~TC, which the next run removes\n",
     {"KLO/DLL/BASELIB.DLL"}},
    {"FileCannotTakeItsPlaceWithoutSwaps",
     "renameat:error=EIO:when=3",
     kNoSwaps,
     "C:\\KLO\\TCLD.COM: cannot put in place: Input/output error\n",
     {}},
    {"KeptCopiesCannotBePutBack",
     "renameat:error=EIO:when=3+",
     kNoSwaps,
     "C:\\KLO\\TCLD.COM: cannot put in place: Input/output error\n"
     "abridr: A:\\TECLINS.PAK: C:\\KLO\\LAYTABLE.KTB: the old file could not be put back: it is now "
     "C:\\KLO\\TC~?????.~TC, which the next run removes\n"
     "abridr: A:\\TECLINS.PAK: C:\\KLO\\DLL\\BASELIB.DLL: the old file could not be put back: it is now "
     "C:\\KLO\\DLL\\TC~?????.~TC, which the next run removes\n",
     {"KLO/LAYTABLE.KTB", "KLO/DLL/BASELIB.DLL"}},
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
  std::vector<std::string> injections = {c.injection};
  if (c.also != nullptr) injections.emplace_back(c.also);
  for (const std::string& option : strace_options("/dev/null", injections)) run.argv.push_back(option);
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
  // Each file left new is named with the temporary that holds its old file,
  // the one new name in its directory.
  const std::vector<std::string> added = new_paths(before, after);
  std::size_t left = 0;
  for (const char* not_undone : c.not_undone) {
    if (not_undone == nullptr) continue;
    ++left;
    const std::string target = std::string("C/") + not_undone;
    const std::string directory = target.substr(0, target.rfind('/') + 1);
    std::string temporary;
    for (const std::string& path : added)
      if (path.substr(0, path.rfind('/') + 1) == directory) temporary = path;
    ASSERT_FALSE(temporary.empty()) << not_undone << ": " << snapshot_difference(before, after);
    const std::string temporary_name = temporary.substr(directory.size());
    EXPECT_TRUE(is_temporary_name(temporary_name.c_str())) << temporary;
    expected[temporary] = before.at(target);
    expected[target] = file_entry(package_content(not_undone, 0));
    const std::size_t unnamed = message.find(kAnyTemporary);
    ASSERT_NE(unnamed, std::string::npos);
    message.replace(unnamed, sizeof kAnyTemporary - 1, temporary_name);
  }
  EXPECT_EQ(added.size(), left) << snapshot_difference(before, after);
  EXPECT_EQ(result.errors, message);
  EXPECT_EQ(snapshot_difference(expected, after), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, CommitFailure, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CommitCase>& param) {
                           return std::string(param.param.name);
                         });

// The file a member replaces is opened for its hidden and system bits; an
// open refused for any reason but the file being gone fails the member, so
// no bit is dropped unseen, and the drive stays as it was.
TEST(ReplacedFileUnopened, FailsTheMemberAndChangesNothing) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  KeloTree tree = make_kelo_tree({});
  ASSERT_FALSE(tree.root.empty());
  const Snapshot before = snapshot(tree.root);
  const std::string trace_file = tree.root + "/tool.trace";
  auto tool_run = [&](const std::string& traced_to, const std::vector<std::string>& injections) {
    TerminalRun run;
    run.argv = {strace_program()};
    for (const std::string& option : strace_options(traced_to, injections)) run.argv.push_back(option);
    run.argv.insert(run.argv.end(), {ABRIDR_PROGRAM, "A:\\TECLINS.PAK", "C:"});
    run.environment = {"KELO_DRIVE_A=" + tree.drive_a, "KELO_DRIVE_C=" + tree.drive_c, "LC_ALL=C"};
    const char* asan = std::getenv("ASAN_OPTIONS");  // The leak checker cannot work under ptrace.
    run.environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                              ":detect_leaks=0");
    run.directory = tree.root;
    run.no_terminal = true;
    return run_on_terminal(run);
  };
  // A first run, traced and on a copy of the tree, finds the open of the
  // first replaced file for its bits.
  ASSERT_EQ(tool_run(trace_file, {}).exit_status, 0);
  int occurrence = 0;
  int opens = 0;
  for (const TracedCall& call : read_trace(trace_file)) {
    if (call.name != "openat") continue;
    ++opens;
    if (call.line.find("\"BASELIB.DLL\", O_RDONLY|O_NONBLOCK|O_NOFOLLOW") != std::string::npos) {
      occurrence = opens;
      break;
    }
  }
  ASSERT_GT(occurrence, 0) << read_file(trace_file);
  remove_kelo_tree(tree);

  struct Refusal {
    const char* name;
    int error;
  };
  for (const Refusal refusal : {Refusal{"EACCES", EACCES}, Refusal{"EIO", EIO}, Refusal{"EMFILE", EMFILE}}) {
    SCOPED_TRACE(refusal.name);
    tree = make_kelo_tree({});
    ASSERT_FALSE(tree.root.empty());
    const TerminalResult result = tool_run(
        "/dev/null", {"openat:error=" + std::string(refusal.name) + ":when=" + std::to_string(occurrence)});
    EXPECT_EQ(result.exit_status, 1);
    // The member as the package names it.
    EXPECT_EQ(result.errors, std::string(kPrefix) +
                                 "KLO/DLL/BASELIB.DLL: cannot write: " + std::strerror(refusal.error) + "\n");
    EXPECT_EQ(snapshot_difference(before, snapshot(tree.root)), "");
    remove_kelo_tree(tree);
  }
}

}  // namespace
