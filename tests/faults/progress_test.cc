// Progress is shown before the step it announces. The installer runs under
// strace, which records each write to standard output with its bytes and
// each copy's start (the create of its temporary beside the target), in the
// order they happened: by the start of every copy, what was written so far
// ends with the line that announces it. On a terminal, too, nothing printed
// waits in a buffer past its line end: every write ends a line, or is the
// question.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "kelo_fixture.h"
#include "strace_trace.h"

namespace {

struct ProgressRun {
  const char* name;
  bool removal;
  bool terminal;  // standard output on the terminal, else a pipe
};

constexpr ProgressRun kProgressRuns[] = {
    {"InstallationToAPipe", false, false},
    {"RemovalToAPipe", true, false},
    {"InstallationOnATerminal", false, true},
    {"RemovalOnATerminal", true, true},
};

void PrintTo(const ProgressRun& run, std::ostream* out) { *out << run.name; }

// The bytes of a string strace printed with -xx ("\x43\x72..."), or "" for
// a line with none.
std::string hex_bytes(const std::string& line) {
  std::string bytes;
  const std::size_t open = line.find('"');
  for (std::size_t at = open; at != std::string::npos && at + 3 < line.size() && line[at + 1] == '\\';
       at += 4)
    bytes += static_cast<char>(std::stoi(line.substr(at + 3, 2), nullptr, 16));
  return bytes;
}

class ProgressOrder : public ::testing::TestWithParam<ProgressRun> {
 protected:
  void SetUp() override {
    if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
    TreeLayout layout;
    layout.installed = GetParam().removal;
    tree_ = make_kelo_tree(layout);
    ASSERT_FALSE(tree_.root.empty());
    install_unpacking_tool(tree_);
  }
  void TearDown() override { remove_kelo_tree(tree_); }

  KeloTree tree_;
};

TEST_P(ProgressOrder, EveryCopyStartsAfterItsLineWasWritten) {
  const ProgressRun& run = GetParam();
  const std::string trace = tree_.root + "/trace";
  std::vector<std::string> strace = strace_options(trace, {});
  strace.insert(strace.end(), {"-xx", "-s", "65536"});
  InstallerRun installer = installer_run(run.removal);
  installer.strace = strace;
  TerminalRun terminal = installer_terminal_run(tree_, installer);
  terminal.output_on_terminal = run.terminal;
  const TerminalResult result = run_on_terminal(terminal);
  ASSERT_EQ(result.exit_status, 0) << result.output << result.errors;

  std::string written;
  std::vector<std::string> written_by_copy;
  for (const TracedCall& call : read_trace(trace)) {
    // "write(1, " or, with descriptors shown, "write(1<pipe:[...]>, ".
    if (call.name == "write" &&
        (call.line.rfind("write(1, ", 0) == 0 || call.line.rfind("write(1<", 0) == 0)) {
      const std::string bytes = hex_bytes(call.line);
      written += bytes;
      if (run.terminal) {
        EXPECT_TRUE(bytes.ends_with("\r\n") || bytes.ends_with("? "))
            << "a write that ends no line: " << call.line;
      }
    } else if (call.name == "openat" && call.line.find("O_CREAT") != std::string::npos) {
      // A copy to a new name creates a placeholder, then its temporary.
      if (written_by_copy.empty() || written_by_copy.back() != written) written_by_copy.push_back(written);
    }
  }
  ASSERT_EQ(written_by_copy.size(), static_cast<std::size_t>(kProtectedCount)) << written;
  for (int i = 0; i < kProtectedCount; ++i) {
    const std::string target = kProtectedNames[i].kelo_target;
    const std::string line = crlf(run.removal ? "Restaurando o arquivo " + target + "...\n"
                                              : "Criando backup do arquivo " + target + "...\n");
    EXPECT_TRUE(written_by_copy[i].ends_with(line)) << "before copy " << i << ", written:\n"
                                                    << written_by_copy[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, ProgressOrder, ::testing::ValuesIn(kProgressRuns),
                         [](const ::testing::TestParamInfo<ProgressRun>& param) { return param.param.name; });

}  // namespace
