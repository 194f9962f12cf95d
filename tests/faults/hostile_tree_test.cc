// A hostile tree on drive C. A symbolic link at a backup name or a target
// (dangling, or to a file outside every drive) is refused, never read or
// written through: the run ends at the backup or restore text, the link and
// what it points at stay as they were, and a dangling one's target is not
// created. A temporary name already taken by a link is passed over. Names
// that differ only in case: one spelled exactly as asked wins; where none
// is, the name is ambiguous and the run fails, never picking one by
// directory order. Temporaries a run cut short left behind go once the user
// has said yes, from the directories the run writes in, and nothing that
// only looks like one. An empty backup beside a file with content is
// neither replaced nor put back, and an empty original is never lost. A
// trace never takes a drive file's place, nor hangs the run.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kelo_fixture.h"
#include "strace_trace.h"

namespace {

constexpr const char* kPointee = "outside/POINTEE.TXT";

void link_at(const KeloTree& tree, const std::string& relative, const std::string& target) {
  symlink(host_path(tree, target).c_str(), host_path(tree, relative).c_str());
}

struct TreeCase {
  const char* name;
  bool removal;  // "TECLINS -r" on an installed tree
  void (*prepare)(const KeloTree& tree);
  // The tree the run must leave, from the one it started with.
  Snapshot (*expected)(const Snapshot& before);
  const char* failure;  // how the run ends: nullptr for status 0, else the stage whose text it prints
};

// The texts a case can end with, by stage: "backupN" or "restoreN" for
// protected file N.
std::string failure_text(const std::string& stage) {
  const int file = stage.back() - '0';
  return stage.rfind("backup", 0) == 0 ? backup_error_text(file) : restore_error_text(file);
}

const TreeCase kTreeCases[] = {
    {"BackupNameIsADanglingSymbolicLink", false,
     [](const KeloTree& tree) { link_at(tree, "KLO/LAYTABLE.ORG", "outside/MISSING.TXT"); },
     [](const Snapshot& before) { return after_swaps(before, false, 1, 0); }, "backup1"},
    // A backup behind a link is neither kept as it is nor read.
    {"BackupNameIsASymbolicLinkToAFileOutside", false,
     [](const KeloTree& tree) { link_at(tree, "KLO/LAYTABLE.ORG", kPointee); },
     [](const Snapshot& before) { return after_swaps(before, false, 1, 0); }, "backup1"},
    {"BackupNameIsASymbolicLinkToAFileOutsideOnRemoval", true,
     [](const KeloTree& tree) {
       unlink(host_path(tree, "KLO/LAYTABLE.ORG").c_str());
       link_at(tree, "KLO/LAYTABLE.ORG", kPointee);
     },
     [](const Snapshot& before) { return after_swaps(before, true, 1, 0); }, "restore1"},
    {"TargetIsASymbolicLinkToAFileOutside", false,
     [](const KeloTree& tree) {
       unlink(host_path(tree, "KLO/TCLD.COM").c_str());
       link_at(tree, "KLO/TCLD.COM", kPointee);
     },
     [](const Snapshot& before) { return after_swaps(before, false, 2, 0); }, "backup2"},
    {"ExactNameWinsOverACaseVariant", false,
     [](const KeloTree& tree) { write_file(host_path(tree, "KLO/laytable.ktb"), "a case variant\n"); },
     [](const Snapshot& before) { return after_whole_run(before, false, 0); }, nullptr},
    {"ExactNameWinsOverACaseVariantOnRemoval", true,
     [](const KeloTree& tree) { write_file(host_path(tree, "KLO/LayTable.Org"), "a case variant\n"); },
     [](const Snapshot& before) { return after_whole_run(before, true, 0); }, nullptr},
    // Neither variant is the file asked for, yet one of them may be the
    // original: the name cannot be read, and the run stops at its backup.
    {"TwoCaseVariantsOfATarget", false,
     [](const KeloTree& tree) {
       unlink(host_path(tree, "KLO/LAYTABLE.KTB").c_str());
       write_file(host_path(tree, "KLO/laytable.ktb"), "one variant\n");
       write_file(host_path(tree, "KLO/LayTable.Ktb"), "another variant\n");
     },
     [](const Snapshot& before) { return after_swaps(before, false, 1, 0); }, "backup1"},
    {"TwoCaseVariantsOfABackup", false,
     [](const KeloTree& tree) {
       write_file(host_path(tree, "KLO/laytable.org"), "one variant\n");
       write_file(host_path(tree, "KLO/LayTable.Org"), "another variant\n");
     },
     [](const Snapshot& before) { return after_swaps(before, false, 1, 0); }, "backup1"},
    {"TwoCaseVariantsOfATargetOnRemoval", true,
     [](const KeloTree& tree) {
       unlink(host_path(tree, "KLO/LAYTABLE.KTB").c_str());
       write_file(host_path(tree, "KLO/laytable.ktb"), "one variant\n");
       write_file(host_path(tree, "KLO/LayTable.Ktb"), "another variant\n");
     },
     [](const Snapshot& before) { return after_swaps(before, true, 1, 0); }, "restore1"},
    {"TwoCaseVariantsOfADirectory", false,
     [](const KeloTree& tree) {
       rename(host_path(tree, "KLO/DLL").c_str(), host_path(tree, "KLO/dll").c_str());
       mkdir(host_path(tree, "KLO/Dll").c_str(), 0755);
       write_file(host_path(tree, "KLO/Dll/BASELIB.DLL"), "another variant\n");
     },
     [](const Snapshot& before) { return before; }, "backup0"},
    // An empty backup beside a file with content may be an empty
    // original's or no backup at all: neither the installation nor the
    // removal guesses; both stop before any change.
    {"AnEmptyBackupBesideTheTarget", false,
     [](const KeloTree& tree) { write_file(host_path(tree, "KLO/DLL/BASELIB.ORG"), ""); },
     [](const Snapshot& before) { return before; }, "backup0"},
    {"AnEmptyBackupOnRemoval", true,
     [](const KeloTree& tree) { write_file(host_path(tree, "KLO/DLL/BASELIB.ORG"), ""); },
     [](const Snapshot& before) { return before; }, "restore0"},
};

class HostileTreeRun : public ::testing::Test {
 protected:
  void TearDown() override { remove_kelo_tree(tree_); }
  KeloTree tree_;
};

TEST_F(HostileTreeRun, LinksAreRefusedAndCaseVariantsNeverPicked) {
  for (const TreeCase& tree_case : kTreeCases) {
    SCOPED_TRACE(tree_case.name);
    TreeLayout layout;
    layout.installed = tree_case.removal;
    make_kelo_tree_anew(&tree_, layout);
    ASSERT_FALSE(tree_.root.empty());
    tree_case.prepare(tree_);
    const Snapshot before = snapshot(tree_.root);
    const TerminalResult result =
        run_on_terminal(installer_terminal_run(tree_, installer_run(tree_case.removal)));
    if (tree_case.failure == nullptr) {
      EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
    } else {
      EXPECT_EQ(result.exit_status, 255);
      EXPECT_TRUE(ends_with_failure(result.output, failure_text(tree_case.failure))) << result.output;
    }
    EXPECT_EQ(snapshot_difference(tree_case.expected(before), snapshot(tree_.root)), "") << result.errors;
  }
}

// An empty TCLD.COM through an installation, a removal, a second
// installation and a second removal: its empty backup beside the package's
// file is never replaced nor taken for lost, each run that meets it stops
// there before any change, and its note to the person at the terminal
// names the file and what to do, which then lets the removal finish.
TEST_F(HostileTreeRun, AnEmptyOriginalOutlivesInstallationsAndRemovals) {
  make_kelo_tree_anew(&tree_, TreeLayout{});
  ASSERT_FALSE(tree_.root.empty());
  constexpr int kTcld = 2;
  const std::string tcld = std::string("C/") + kProtectedNames[kTcld].target;
  const std::string tcld_backup = std::string("C/") + kProtectedNames[kTcld].backup;
  write_file(host_path(tree_, kProtectedNames[kTcld].target), "");
  const Snapshot before = snapshot(tree_.root);
  const std::string note = std::string("teclins: why: backup ") + kProtectedNames[kTcld].kelo_backup +
                           ": empty beside a target that is not: nothing changed; if " +
                           kProtectedNames[kTcld].kelo_target +
                           " was empty before the keyboard support was installed, empty it again, else "
                           "delete this backup; then run again\n";
  auto run = [&](bool removal) {
    TerminalRun terminal = installer_terminal_run(tree_, installer_run(removal));
    terminal.errors_on_terminal = true;
    return run_on_terminal(terminal);
  };

  Snapshot expected = after_whole_run(before, false, 0);
  expected[tcld_backup] = file_entry("");
  TerminalResult result = run(false);
  EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
  EXPECT_EQ(snapshot_difference(expected, snapshot(tree_.root)), "") << "after the installation";

  // Each later run puts back or backs up the files before TCLD.COM, then stops there.
  const struct {
    const char* when;
    bool removal;
  } steps[] = {{"after the removal", true},
               {"after the second installation", false},
               {"after the second removal", true}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.when);
    expected = after_swaps(expected, step.removal, kTcld, 0);
    result = run(step.removal);
    EXPECT_EQ(result.exit_status, 255) << result.output;
    EXPECT_TRUE(
        ends_with_failure(result.output, step.removal ? restore_error_text(kTcld) : backup_error_text(kTcld)))
        << result.output;
    EXPECT_NE(result.errors.find(note), std::string::npos) << result.errors;
    EXPECT_EQ(snapshot_difference(expected, snapshot(tree_.root)), "");
  }

  // As the note says: emptied again, the removal puts the empty original back.
  write_file(host_path(tree_, kProtectedNames[kTcld].target), "");
  result = run(true);
  EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
  expected = after_whole_run(before, true, 0);
  expected[tcld] = file_entry("");
  expected["C/KLO/KEYBOARD"] = "dir";
  expected[std::string("C/") + kNewKeyboardFile] = file_entry(package_content(kNewKeyboardFile, 0));
  EXPECT_EQ(snapshot_difference(expected, snapshot(tree_.root)), "") << "after the last removal";
}

// The first name a program tries for a temporary, made known by giving it
// fixed random bytes (strace fills getrandom's buffer), is taken by a link
// before the run: the program goes on with another name and the link and
// what it points at stay as they were.
struct TakenTemporary {
  const char* name;
  bool unpacking_tool;  // the tool's first temporary, else the installer's
  const char* link_to;  // relative to the tree; a missing file for a dangling link
};

constexpr TakenTemporary kTakenTemporaries[] = {
    {"InstallerTemporaryIsALinkToAFileOutside", false, kPointee},
    {"InstallerTemporaryIsADanglingLink", false, "outside/MISSING.TXT"},
    {"UnpackingToolTemporaryIsALinkToAFileOutside", true, kPointee},
    {"UnpackingToolTemporaryIsADanglingLink", true, "outside/MISSING.TXT"},
};

// The getrandom call that names the first temporary (the last one before
// the first exclusive create), as an injection that returns fixed bytes.
std::string fixed_random_bytes(const std::vector<TracedCall>& calls) {
  int occurrence = 0;
  std::string line;
  for (const TracedCall& call : calls) {
    if (call.name == "getrandom") {
      ++occurrence;
      line = call.line;
    }
    if (call.name == "openat" && call.line.find("O_EXCL") != std::string::npos) break;
  }
  const std::size_t count_at = line.find("\", ");
  if (count_at == std::string::npos) return "";
  const int count = std::atoi(line.c_str() + count_at + 3);
  return "getrandom:retval=" + std::to_string(count) + ":poke_exit=@arg1=" + std::string(2 * count, '4') +
         ":when=" + std::to_string(occurrence);
}

// The first exclusive create of a trace, and the path it names.
std::string first_create(const std::vector<TracedCall>& calls) {
  for (const TracedCall& call : calls)
    if (call.name == "openat" && call.line.find("O_EXCL") != std::string::npos) return call.line;
  return "";
}

// The host path of the first temporary: the directory strace shows for the
// descriptor it is created in ("openat(12</DIR>, \"NAME\", ..."), and its name.
std::string first_temporary(const std::vector<TracedCall>& calls) {
  const std::string line = first_create(calls);
  const std::size_t directory_at = line.find('<');
  const std::size_t directory_end = line.find(">, \"");
  if (directory_at == std::string::npos || directory_end == std::string::npos) return "";
  const std::size_t name_at = directory_end + 4;
  return line.substr(directory_at + 1, directory_end - directory_at - 1) + "/" +
         line.substr(name_at, line.find('"', name_at) - name_at);
}

TEST_F(HostileTreeRun, ATakenTemporaryNameIsNeverWrittenThrough) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  for (const TakenTemporary& taken : kTakenTemporaries) {
    SCOPED_TRACE(taken.name);
    make_kelo_tree_anew(&tree_, {});
    ASSERT_FALSE(tree_.root.empty());
    const std::string trace_file = tree_.root + "/recorded.trace";
    // Drive C laid out anew, with the traced tool when it is the one looked at.
    auto lay_out = [&] {
      reset_drive_c(tree_, {});
      if (taken.unpacking_tool) install_traced_unpacking_tool(tree_);
    };
    auto run = [&](const std::vector<std::string>& injections) {
      InstallerRun installer_run;
      if (taken.unpacking_tool) {
        installer_run.unpacking_strace = strace_option_line(trace_file, injections);
        installer_run.unpacking_log = trace_file;
      } else {
        installer_run.strace = strace_options(trace_file, injections);
      }
      return run_on_terminal(installer_terminal_run(tree_, installer_run));
    };
    lay_out();
    ASSERT_EQ(run({}).exit_status, 0);
    const std::string fixed = fixed_random_bytes(read_trace(trace_file));
    ASSERT_NE(fixed, "");

    // The name the fixed bytes give, learnt from a run, then taken.
    lay_out();
    ASSERT_EQ(run({fixed}).exit_status, 0);
    const std::string temporary = first_temporary(read_trace(trace_file));
    ASSERT_NE(temporary, "");
    lay_out();
    ASSERT_EQ(symlink(host_path(tree_, taken.link_to).c_str(), temporary.c_str()), 0) << temporary;
    const Snapshot before = snapshot(tree_.root);

    const TerminalResult result = run({fixed});
    EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
    const std::vector<TracedCall> calls = read_trace(trace_file);
    EXPECT_EQ(first_temporary(calls), temporary) << "the fixed bytes no longer give the taken name";
    EXPECT_NE(first_create(calls).find("EEXIST"), std::string::npos) << first_create(calls);
    Snapshot expected = after_whole_run(before, false, 0);
    expected.erase("recorded.trace");
    Snapshot after = snapshot(tree_.root);
    after.erase("recorded.trace");
    EXPECT_EQ(snapshot_difference(expected, after), "");
  }
}

// What a run cut short leaves: temporaries (regular files of the reserved
// pattern) in the three directories of the protected files, and what only
// looks like one: a link and a directory of that name, near names, and
// temporaries where no run writes (the drive's root, the diskette).
const char* const kLeftovers[] = {"KLO/DLL/TC~0LEFT.~TC", "KLO/tc~1left.~tc", "KLO/INSTALL/TC~2LEFT.~TC"};

void leave_temporaries(const KeloTree& tree) {
  for (const char* leftover : kLeftovers) write_file(host_path(tree, leftover), "left by a run cut short\n");
  link_at(tree, "KLO/TC~3LINK.~TC", kPointee);
  mkdir(host_path(tree, "KLO/TC~4DIR0.~TC").c_str(), 0755);
  write_file(host_path(tree, "KLO/TC~5LEF.~TC"), "a near name\n");
  write_file(host_path(tree, "KLO/TC~6LEFT.TMP"), "a near name\n");
  write_file(host_path(tree, "TC~7LEFT.~TC"), "where no run writes\n");
  write_file(host_path(tree, "A/TC~8LEFT.~TC"), "where no run writes\n");
}

struct SweptRun {
  const char* name;
  bool removal;
  bool installed;  // a second installation: only the unpacking tool writes
  const char* keys;
};

constexpr SweptRun kSweptRuns[] = {
    {"Installation", false, false, "s"},  {"SecondInstallation", false, true, "s"},
    {"Removal", true, true, "s"},         {"DeclinedInstallation", false, false, "n"},
    {"DeclinedRemoval", true, true, "n"},
};

TEST_F(HostileTreeRun, LeftoverTemporariesGoWhereTheRunWritesOnceTheUserSaysYes) {
  for (const SweptRun& swept : kSweptRuns) {
    SCOPED_TRACE(swept.name);
    TreeLayout layout;
    layout.installed = swept.installed;
    make_kelo_tree_anew(&tree_, layout);
    ASSERT_FALSE(tree_.root.empty());
    leave_temporaries(tree_);
    const Snapshot before = snapshot(tree_.root);
    const TerminalResult result =
        run_on_terminal(installer_terminal_run(tree_, installer_run(swept.removal, swept.keys)));
    Snapshot expected = before;
    if (std::string(swept.keys) == "s") {
      EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
      expected = after_whole_run(before, swept.removal, 0);
      for (const char* leftover : kLeftovers) expected.erase(std::string("C/") + leftover);
    } else {
      EXPECT_EQ(result.exit_status, 255) << result.output << result.errors;
    }
    EXPECT_EQ(snapshot_difference(expected, snapshot(tree_.root)), "");
  }
}

// A trace asked for where it would take a drive file's place (the backup's
// name itself) or hang the run (a FIFO no process reads): the installation
// and its unpacking tool go on untraced, the installer saying so once on
// standard error, and leave what a run without a trace leaves.
TEST_F(HostileTreeRun, ATraceThatWouldTakeADriveFileOrHangIsNone) {
  const char* const kTraces[] = {"KLO/DLL/BASELIB.ORG", "outside/FIFO"};
  for (const char* trace : kTraces) {
    SCOPED_TRACE(trace);
    make_kelo_tree_anew(&tree_, TreeLayout{});
    ASSERT_FALSE(tree_.root.empty());
    const std::string name = host_path(tree_, trace);
    const bool fifo = std::string(trace).rfind("outside/", 0) == 0;
    if (fifo) {
      ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
    }
    const Snapshot before = snapshot(tree_.root);
    TerminalRun terminal = installer_terminal_run(tree_, InstallerRun{});
    terminal.environment.push_back("KELO_TRACE=" + name);
    terminal.timeout_ms = 10000;
    const TerminalResult result = run_on_terminal(terminal);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
    const std::string why = fifo ? "a FIFO no process reads" : "it lies on drive C:";
    EXPECT_EQ(result.errors,
              "teclins: trace: " + name + ": refused: " + why + "; the run goes on without a trace\n");
    EXPECT_EQ(snapshot_difference(after_whole_run(before, false, 0), snapshot(tree_.root)), "");
  }
}

}  // namespace
