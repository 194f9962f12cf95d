// A removal deletes each backup only once its restored file is on disk,
// and flushes the backup's folder after the removal: where that flush is
// refused, the backup is gone from its folder but perhaps not from the
// disk, and the run stops with the deletion's text. The trace says which
// of the two it is, from the file library's outcome.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kelo_fixture.h"
#include "strace_trace.h"

namespace {

class DeleteFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
    layout_.installed = true;
    tree_ = make_kelo_tree(layout_);
    ASSERT_FALSE(tree_.root.empty());
  }
  void TearDown() override { remove_kelo_tree(tree_); }

  TerminalResult removal(const std::string& calls_file, const std::vector<std::string>& injections,
                         const std::string& trace_file) {
    const InstallerRun installer = traced_run(true, false, calls_file, injections);
    TerminalRun terminal = installer_terminal_run(tree_, installer);
    terminal.environment.push_back("KELO_TRACE=" + trace_file);
    return run_on_terminal(terminal);
  }

  KeloTree tree_;
  TreeLayout layout_;
};

// The number among the run's flushes of the first after the first backup's
// removal; 0 where there is none.
int flush_after_first_deletion(const std::vector<TracedCall>& calls) {
  int flushes = 0;
  bool deleted = false;
  for (const TracedCall& call : calls) {
    if (call.name == "unlinkat" && call.line.find("BASELIB.ORG") != std::string::npos) deleted = true;
    if (call.name != "fsync") continue;
    ++flushes;
    if (deleted) return flushes;
  }
  return 0;
}

TEST_F(DeleteFlush, BackupGoneButItsFolderUnflushedIsSaidSo) {
  const std::string calls_file = tree_.root + "/calls.trace";
  const std::string trace_file = tree_.root + "/run.trace";
  ASSERT_EQ(removal(calls_file, {}, trace_file).exit_status, 0) << read_file(trace_file);
  const int n = flush_after_first_deletion(read_trace(calls_file));
  ASSERT_GT(n, 0) << read_file(calls_file);

  reset_drive_c(tree_, layout_);
  std::remove(trace_file.c_str());
  const TerminalResult result =
      removal("/dev/null", {"fsync:error=EIO:when=" + std::to_string(n)}, trace_file);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_TRUE(ends_with_failure(result.output, delete_error_text(0))) << result.output;
  const std::string trace = read_file(trace_file);
  const std::string backup = host_path(tree_, "KLO/DLL/BASELIB.ORG");
  EXPECT_NE(trace.find("teclins: delete C:\\KLO\\DLL\\BASELIB.ORG -> " + backup +
                       ": deleted, but perhaps not on disk: Input/output error\n"),
            std::string::npos)
      << trace;
  EXPECT_EQ(access(backup.c_str(), F_OK), -1);
}

}  // namespace
