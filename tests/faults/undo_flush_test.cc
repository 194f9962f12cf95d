// An undo is done only once it is flushed. On a file system that cannot
// swap two names (renameat2 refused), every flush from the n-th on is
// refused with an I/O error, for each n in turn: whatever the run undoes
// after its failure cannot reach the disk, so no line of the trace may say
// an undo went well unless the flush just before it did. The installer's
// lines say how a copy ended ("not copied (undone)"); the unpacking tool's
// say each step ("undo ...: ok").
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "kelo_fixture.h"
#include "scratch_tree.h"
#include "strace_trace.h"

namespace {

constexpr char kNoSwaps[] = "renameat2:error=EINVAL";

struct UndoCase {
  const char* name;
  bool removal;
  bool tool;  // the faults go to the unpacking tool, not the installer
};

constexpr UndoCase kUndoCases[] = {
    {"Installation", false, false},
    {"Removal", true, false},
    {"UnpackingTool", false, true},
};

void PrintTo(const UndoCase& undo, std::ostream* out) { *out << undo.name; }

// The trace's lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool contains(const std::string& line, const char* part) { return line.find(part) != std::string::npos; }

// The first line that says an undo went well without a flush that went
// well just before it, since the step before; "" where there is none.
std::string undo_said_ok_unflushed(const std::string& trace) {
  bool flushed = false;
  for (const std::string& line : lines_of(trace)) {
    const bool undo_ok = contains(line, ": undo ") && line.size() >= 4 && line.ends_with(": ok");
    // The installer says an undo by the copy's end: flushed, or it says not.
    if (contains(line, "(undone)") || (undo_ok && !flushed)) return line;
    if (contains(line, ": flush "))
      flushed = line.ends_with(": ok");
    else if (contains(line, ": place") || contains(line, ": undo "))
      flushed = false;
  }
  return "";
}

class UndoFlush : public ::testing::TestWithParam<UndoCase> {
 protected:
  void SetUp() override {
    if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
    layout_.installed = GetParam().removal;
    tree_ = make_kelo_tree(layout_);
    ASSERT_FALSE(tree_.root.empty());
    if (GetParam().tool) install_traced_unpacking_tool(tree_);
  }
  void TearDown() override { remove_kelo_tree(tree_); }

  // One run with the injections given to the program the case faults, its
  // system calls to calls_file and its trace to trace_file.
  TerminalResult run(const std::string& calls_file, const std::vector<std::string>& injections,
                     const std::string& trace_file) {
    InstallerRun installer = installer_run(GetParam().removal);
    if (GetParam().tool) {
      installer.unpacking_strace = strace_option_line(calls_file, injections);
      if (calls_file != "/dev/null") installer.unpacking_log = calls_file;
    } else {
      installer.strace = strace_options(calls_file, injections);
    }
    TerminalRun terminal = installer_terminal_run(tree_, installer);
    terminal.environment.push_back("KELO_TRACE=" + trace_file);
    return run_on_terminal(terminal);
  }

  KeloTree tree_;
  TreeLayout layout_;
};

TEST_P(UndoFlush, NoUndoIsSaidToGoWellUnlessItsFlushDid) {
  const std::string calls_file = tree_.root + "/calls.trace";
  const std::string trace_file = tree_.root + "/run.trace";
  ASSERT_EQ(run(calls_file, {kNoSwaps}, trace_file).exit_status, 0) << read_file(trace_file);
  int flushes = 0;
  for (const TracedCall& call : read_trace(calls_file)) flushes += call.name == "fsync" ? 1 : 0;
  ASSERT_GT(flushes, 0) << read_file(calls_file);

  for (int n = 1; n <= flushes; ++n) {
    SCOPED_TRACE("every flush refused from the " + std::to_string(n) + "th on");
    reset_drive_c(tree_, layout_);
    if (GetParam().tool) install_traced_unpacking_tool(tree_);
    std::remove(trace_file.c_str());
    const TerminalResult result =
        run("/dev/null", {kNoSwaps, "fsync:error=EIO:when=" + std::to_string(n) + "+"}, trace_file);
    EXPECT_NE(result.exit_status, 0);
    const std::string trace = read_file(trace_file);
    EXPECT_EQ(undo_said_ok_unflushed(trace), "") << trace;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, UndoFlush, ::testing::ValuesIn(kUndoCases),
                         [](const ::testing::TestParamInfo<UndoCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
