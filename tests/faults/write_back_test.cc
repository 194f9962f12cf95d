// Large files are handed to the disk a stretch at a time as they are
// written (kelo_fs/write_back.h), by the installer's copies and the
// unpacking tool's members alike. A refusal there is the disk's refusal of
// the file: the kernel tells it once, so the flush after it may say
// nothing, and the copy or the unpacking fails at once, with its stage's
// text and nothing of it left. A kernel or a file system without the call
// loses only the overlap: the flush at the end writes the file back.
#include "kelo_fs/write_back.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "kelo_fixture.h"
#include "strace_trace.h"

namespace {

// Two whole stretches and a little more: each copy and each member hands
// two stretches to the disk (sync_file_range), the rest goes with its flush.
constexpr std::size_t kLargeFile = 2 * static_cast<std::size_t>(kWriteBackStretch) + 4096;

enum class Traced { Installer, UnpackingTool };

struct WriteBackCase {
  const char* name;
  bool removal;
  Traced traced;
  const char* injection;
  const char* also;  // a second injection, or nullptr
  int stopped_at;    // the protected file whose stage fails; kProtectedCount: unpacking; -1: none
};

constexpr WriteBackCase kCases[] = {
    {"FirstBackupsFirstStretch", false, Traced::Installer, "sync_file_range:error=EIO:when=1", nullptr, 0},
    {"LastBackupsSecondStretch", false, Traced::Installer, "sync_file_range:error=EIO:when=8", nullptr, 3},
    {"BackupWrittenThroughPlainWrites", false, Traced::Installer, "sync_file_range:error=EIO:when=3",
     "copy_file_range:error=ENOSYS", 1},
    {"FirstRestore", true, Traced::Installer, "sync_file_range:error=EIO:when=1", nullptr, 0},
    {"MemberOnAFullDisk", false, Traced::UnpackingTool, "sync_file_range:error=ENOSPC:when=3", nullptr,
     kProtectedCount},
    {"KernelWithoutTheCall", false, Traced::Installer, "sync_file_range:error=ENOSYS", nullptr, -1},
    {"RemovalOnAKernelWithoutTheCall", true, Traced::Installer, "sync_file_range:error=ENOSYS", nullptr, -1},
    {"ToolOnAKernelWithoutTheCall", false, Traced::UnpackingTool, "sync_file_range:error=ENOSYS", nullptr,
     -1},
};

void PrintTo(const WriteBackCase& c, std::ostream* out) { *out << c.name; }

// "" where the run ended as the case says, else what it did.
std::string check_outcome(const WriteBackCase& c, const Snapshot& before, const Snapshot& after,
                          const TerminalResult& result) {
  if (c.stopped_at < 0) {
    if (result.exit_status != 0)
      return "status " + std::to_string(result.exit_status) + "\n" + result.output + result.errors;
    return snapshot_difference(after_whole_run(before, c.removal, kLargeFile), after);
  }
  const std::string text = c.stopped_at == kProtectedCount ? kUnpackErrorText
                           : c.removal                     ? restore_error_text(c.stopped_at)
                                                           : backup_error_text(c.stopped_at);
  if (result.exit_status != 255 || !ends_with_failure(result.output, text))
    return "status " + std::to_string(result.exit_status) + ", not the stage's text:\n" + result.output;
  // The files before the failing one swapped, nothing of it left.
  return snapshot_difference(after_swaps(before, c.removal, c.stopped_at, kLargeFile), after);
}

class WriteBackRefused : public ::testing::TestWithParam<WriteBackCase> {
 protected:
  void TearDown() override { remove_kelo_tree(tree_); }
  KeloTree& tree() { return tree_; }

 private:
  KeloTree tree_;
};

TEST_P(WriteBackRefused, FailsItsFileAtOnceOrLeavesTheFlushToWriteBack) {
  const WriteBackCase& c = GetParam();
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TreeLayout layout;
  layout.file_size = kLargeFile;
  layout.installed = c.removal;
  tree() = make_kelo_tree(layout);
  ASSERT_FALSE(tree().root.empty());
  const bool in_tool = c.traced == Traced::UnpackingTool;
  if (in_tool) install_traced_unpacking_tool(tree());
  const Snapshot before = snapshot(tree().root);

  std::vector<std::string> injections = {c.injection};
  if (c.also != nullptr) injections.emplace_back(c.also);
  const TerminalResult result = run_on_terminal(
      installer_terminal_run(tree(), traced_run(c.removal, in_tool, "/dev/null", injections)));
  EXPECT_EQ(check_outcome(c, before, snapshot(tree().root), result), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteBackRefused, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WriteBackCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
