// Another process changes the tree while a program runs: a directory (or
// the unpacking tool's file) is swapped for a link to a copy of it outside
// the drives, at a step where a program that checks by path and then acts
// by path would be led outside. The program is paused there without any
// timing: strace stops it with SIGSTOP as a chosen call returns
// (`-e inject=NAME:signal=STOP:when=N`), the test waits for the stop to show
// in the trace, swaps (the real directory moves aside on the drive, as
// DLL.OLD, and the link takes its name), and sends SIGCONT.
//
// Or the directory is moved out of the drive altogether, on the same file
// system, while the run holds it open: where the kernel has Landlock, the
// run's writes there are refused and it ends with its stage's text.
//
// Whatever the run makes of it (it may finish through what it had opened, or
// stop at its stage's text), nothing outside the drives is read or written:
// the copy outside stays as it was, no call of the run (every process traced
// with -f) names or holds a place outside, and no call after the swap goes
// through the link.
//
// The pause is picked from a recorded run of the same tree: the first call
// of the paused process that marks the step (the nth, for nth > 1), or the
// call just before it. Each process counts its calls for `when=N` from its
// own start, and any other process that reaches its own Nth call of that
// name stops too and is sent on at once.

#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>

#include "drive_confinement.h"
#include "kelo_fixture.h"
#include "strace_trace.h"
#include "terminal_run.h"

namespace {

enum class Paused { Installer, UnpackingTool };

struct Race {
  const char* name;
  bool removal;
  Paused paused;
  bool (*marks)(const ProcessCall& call);  // the call that marks the step
  int nth;                                 // which of the marking calls
  bool after;                              // pause after it, else just before it
  const char* swapped;                     // relative to drive C
  bool moved_out;                          // moved out of the drive, not swapped for a link
};

bool creates_a_temporary(const ProcessCall& call) {
  return call.name == "openat" && call.arguments.find("O_EXCL") != std::string::npos;
}

bool renames(const ProcessCall& call) { return call.name.rfind("renameat", 0) == 0; }

bool closes_the_first_backup(const ProcessCall& call) {
  return call.name == "close" && call.arguments.find("/KLO/DLL/BASELIB.ORG>") != std::string::npos;
}

bool restores_the_first_target(const ProcessCall& call) {
  return renames(call) && call.arguments.find("BASELIB.DLL\"") != std::string::npos;
}

bool starts_a_process(const ProcessCall& call) {
  return call.name == "clone" || call.name == "clone3" || call.name == "fork" || call.name == "vfork";
}

bool rewinds_the_package(const ProcessCall& call) {
  return call.name == "lseek" && call.arguments.find("/TECLINS.PAK>, 0, SEEK_SET") != std::string::npos;
}

bool makes_a_directory(const ProcessCall& call) { return call.name == "mkdirat" || call.name == "mkdir"; }

const Race kRaces[] = {
    {"InstallerBetweenFindingDllAndCreatingItsBackupTemporary", false, Paused::Installer, creates_a_temporary,
     1, false, "KLO/DLL", false},
    {"InstallerBetweenWritingItsBackupTemporaryAndRenamingIt", false, Paused::Installer, renames, 1, false,
     "KLO/DLL", false},
    {"InstallerBetweenCheckingTheUnpackingToolAndStartingIt", false, Paused::Installer, starts_a_process, 1,
     false, "KLO/ABRIDR.EXE", false},
    {"InstallerBetweenFindingABackupAndRestoringItOnRemoval", true, Paused::Installer,
     closes_the_first_backup, 1, true, "KLO/DLL", false},
    {"InstallerBetweenRestoringAndDeletingTheBackupOnRemoval", true, Paused::Installer,
     restores_the_first_target, 1, true, "KLO/DLL", false},
    {"UnpackingToolBetweenItsCheckAndMakingDirectories", false, Paused::UnpackingTool, makes_a_directory, 1,
     false, "KLO", false},
    {"UnpackingToolBetweenMakingADirectoryAndOpeningIt", false, Paused::UnpackingTool, makes_a_directory, 1,
     true, "KLO/KEYBOARD", false},
    {"UnpackingToolBetweenItsCheckAndWritePasses", false, Paused::UnpackingTool, rewinds_the_package, 2,
     false, "KLO/DLL", false},
    {"UnpackingToolBetweenWritingTemporariesAndPuttingThemInPlace", false, Paused::UnpackingTool, renames, 1,
     false, "KLO/DLL", false},
    {"InstallerWhoseDllMovesOutOfTheDriveBeforeItsBackupTemporary", false, Paused::Installer,
     creates_a_temporary, 1, false, "KLO/DLL", true},
    {"InstallerWhoseDllMovesOutOfTheDriveBeforeItsBackupIsRenamed", false, Paused::Installer, renames, 1,
     false, "KLO/DLL", true},
    {"UnpackingToolWhoseDllMovesOutOfTheDriveBeforeItsPlacement", false, Paused::UnpackingTool, renames, 1,
     false, "KLO/DLL", true},
};

void PrintTo(const Race& race, std::ostream* out) { *out << race.name; }

// The process a pause is for: the installer is the first the trace shows,
// the unpacking tool any other.
bool paused_process(const Race& race, int pid, int installer) {
  return (race.paused == Paused::Installer) == (pid == installer);
}

// Where the pause goes in a recorded run: the index of the call it comes
// after, or npos when the step is not in the trace.
std::size_t pause_index(const Race& race, const std::vector<ProcessCall>& calls) {
  if (calls.empty()) return std::string::npos;
  std::size_t previous = std::string::npos;
  int seen = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name.empty() || !paused_process(race, calls[i].pid, calls[0].pid)) continue;
    if (race.marks(calls[i]) && ++seen == race.nth) return race.after ? i : previous;
    previous = i;
  }
  return std::string::npos;
}

// "DLL.OLD" beside "DLL", "ABRIDR.OLD" beside "ABRIDR.EXE".
std::string aside(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.find('.', slash);
  return path.substr(0, dot) + ".OLD";
}

// Where the kernel can hold a run to its drive.
bool kernel_has_landlock() {
  return syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) > 0;
}

// The call a process made last before its stop.
std::string call_before_stop(const std::vector<ProcessCall>& calls, int pid) {
  std::string last;
  for (const ProcessCall& call : calls) {
    if (call.pid != pid) continue;
    if (is_stop(call)) return last;
    if (!call.name.empty()) last = call.name;
  }
  return "";
}

// Where the stop of pid shows in the trace.
std::size_t stop_index(const std::vector<ProcessCall>& calls, int pid) {
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].pid == pid && is_stop(calls[i])) return i;
  return calls.size();
}

// How a run may end when a swap takes something from under it.
bool ends_at_a_stage(const std::string& output) {
  if (ends_with_failure(output, kUnpackErrorText)) return true;
  for (int file = 0; file < kProtectedCount; ++file)
    if (ends_with_failure(output, backup_error_text(file)) ||
        ends_with_failure(output, restore_error_text(file)) ||
        ends_with_failure(output, delete_error_text(file)))
      return true;
  return false;
}

constexpr int kTimeoutMs = 20000;

class TreeRace : public ::testing::TestWithParam<Race> {
 protected:
  void SetUp() override {
    if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
    layout_.installed = GetParam().removal;
    tree_ = make_kelo_tree(layout_);
    ASSERT_FALSE(tree_.root.empty());
    trace_file_ = tree_.root + "/run.trace";
  }
  void TearDown() override { remove_kelo_tree(tree_); }

  TerminalRun traced_run(const std::vector<std::string>& injections) const {
    InstallerRun run = installer_run(GetParam().removal);
    run.strace = followed_strace_options(trace_file_, injections);
    return installer_terminal_run(tree_, run);
  }

  KeloTree tree_;
  TreeLayout layout_;
  std::string trace_file_;
};

TEST_P(TreeRace, ASwapWhileTheProgramWaitsNeverLeadsOutsideTheDrive) {
  const Race& race = GetParam();
  if (race.moved_out && !kernel_has_landlock()) GTEST_SKIP() << "the kernel has no Landlock";
  const auto started = std::chrono::steady_clock::now();
  const TerminalResult recorded = run_on_terminal(traced_run({}));
  ASSERT_EQ(recorded.exit_status, 0) << recorded.output << recorded.errors;
  const std::vector<ProcessCall> recorded_calls = read_followed_trace(trace_file_);
  const std::size_t index = pause_index(race, recorded_calls);
  ASSERT_NE(index, std::string::npos) << "the step is not in the recorded run";
  const CallPoint point = point_in_process(recorded_calls, index);

  reset_drive_c(tree_, layout_);
  copy_drives_outside(tree_);
  const Snapshot outside_before = snapshot(tree_.outside);
  PtySession session;
  ASSERT_TRUE(pty_start(&session, traced_run({stop_at(point)})));
  ASSERT_TRUE(pty_wait_for_output(&session, "? ", kTimeoutMs)) << session.result.output;
  pty_type(&session, "s");

  const std::string moved = tree_.root + ".host/MOVED";  // outside every drive, on the same file system
  Snapshot moved_before;
  // Every stop is sent on; the paused process's first is where the swap goes.
  std::set<int> resumed;
  int swapped_in = 0;
  const bool paused = pty_wait(
      &session,
      [&] {
        for (int pid : stopped_processes(trace_file_)) {
          if (resumed.count(pid) != 0) continue;
          const std::vector<ProcessCall> calls = read_followed_trace(trace_file_);
          if (swapped_in == 0 && paused_process(race, pid, calls.empty() ? 0 : calls[0].pid)) {
            EXPECT_EQ(call_before_stop(calls, pid), point.name) << "paused elsewhere than recorded";
            const std::string place = host_path(tree_, race.swapped);
            if (race.moved_out) {
              EXPECT_EQ(rename(place.c_str(), moved.c_str()), 0) << place;
              moved_before = snapshot(moved);
            } else {
              EXPECT_EQ(rename(place.c_str(), aside(place).c_str()), 0) << place;
              EXPECT_EQ(symlink((tree_.outside + "/C/" + race.swapped).c_str(), place.c_str()), 0) << place;
            }
            swapped_in = pid;
          }
          resumed.insert(pid);
          kill(pid, SIGCONT);
        }
        return swapped_in != 0;
      },
      kTimeoutMs);
  EXPECT_TRUE(paused) << "never paused at " << point.name << " #" << point.occurrence;
  // Later stops of other processes are sent on too, until the run ends.
  pty_wait(
      &session,
      [&] {
        for (int pid : stopped_processes(trace_file_))
          if (resumed.insert(pid).second) kill(pid, SIGCONT);
        return session.reported;
      },
      kTimeoutMs);
  const TerminalResult result = pty_finish(&session, kTimeoutMs);
  pty_close(&session);

  EXPECT_FALSE(result.timed_out);
  if (race.moved_out) {
    EXPECT_EQ(result.exit_status, 255) << result.output << result.errors;
    EXPECT_TRUE(ends_at_a_stage(result.output)) << result.output;
    EXPECT_EQ(snapshot_difference(moved_before, snapshot(moved)), "")
        << "a write reached the moved directory";
    EXPECT_EQ(snapshot_difference(outside_before, snapshot(tree_.outside)), "");
    return;
  }
  EXPECT_TRUE(result.exit_status == 0 || (result.exit_status == 255 && ends_at_a_stage(result.output)))
      << result.exit_status << "\n"
      << result.output << result.errors;
  EXPECT_EQ(snapshot_difference(outside_before, snapshot(tree_.outside)), "");
  const std::vector<ProcessCall> calls = read_followed_trace(trace_file_);
  EXPECT_EQ(calls_outside_drives(calls, {{tree_.drive_a, tree_.drive_c}, tree_.root, {tree_.stand_in}}),
            std::vector<std::string>{});
  EXPECT_EQ(
      calls_through_link(calls, stop_index(calls, swapped_in), host_path(tree_, race.swapped), tree_.root),
      std::vector<std::string>{});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("[ race     ] %s: paused after %s #%d, status %d, %.2f s\n", race.name, point.name.c_str(),
              point.occurrence, result.exit_status, seconds);
}

// Without Landlock (its calls refused with ENOSYS, as an older kernel or a
// seccomp profile would), KELO_DRIVE_C is a link that another process
// re-points to another tree once the backups are taken, just before the
// unpacking tool starts. No lock can tell: the other tree's folders are
// other folders. The tool works on the root the installer holds, so the
// package lands where the backups are, and the other tree stays byte for
// byte as it was.
TEST(RepointedDrive, ALinkRepointedAfterTheBackupsSendsNoWriteToTheOtherTree) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const Race race = {"", false, Paused::Installer, starts_a_process, 1, false, "", false};
  KeloTree tree = make_kelo_tree({});
  ASSERT_FALSE(tree.root.empty());
  const std::string trace_file = tree.root + ".host/run.trace";  // outside the tree's snapshot
  const std::string link = tree.root + ".host/DRIVE.C";          // outside every drive
  const std::string other = tree.outside + "/C";
  const auto run_with = [&](const std::vector<std::string>& injections) {
    InstallerRun installer;
    installer.strace = followed_strace_options(trace_file, injections);
    TerminalRun run = installer_terminal_run(tree, installer);
    for (std::string& variable : run.environment)
      if (variable.rfind("KELO_DRIVE_C=", 0) == 0) variable = "KELO_DRIVE_C=" + link;
    return run;
  };
  const std::string no_landlock[] = {"landlock_create_ruleset:error=ENOSYS", "landlock_add_rule:error=ENOSYS",
                                     "landlock_restrict_self:error=ENOSYS"};
  std::vector<std::string> injections(std::begin(no_landlock), std::end(no_landlock));
  ASSERT_EQ(symlink(tree.drive_c.c_str(), link.c_str()), 0);
  const TerminalResult recorded = run_on_terminal(run_with(injections));
  ASSERT_EQ(recorded.exit_status, 0) << recorded.output << recorded.errors;
  const std::vector<ProcessCall> recorded_calls = read_followed_trace(trace_file);
  const std::size_t index = pause_index(race, recorded_calls);
  ASSERT_NE(index, std::string::npos) << "the installer starts no program in the recorded run";
  const CallPoint point = point_in_process(recorded_calls, index);

  reset_drive_c(tree, {});
  copy_drives_outside(tree);
  const Snapshot before = snapshot(tree.root);
  const Snapshot other_before = snapshot(other);
  injections.push_back(stop_at(point));
  PtySession session;
  ASSERT_TRUE(pty_start(&session, run_with(injections)));
  ASSERT_TRUE(pty_wait_for_output(&session, "? ", kTimeoutMs)) << session.result.output;
  pty_type(&session, "s");
  std::set<int> resumed;
  bool repointed = false;
  pty_wait(
      &session,
      [&] {
        for (int pid : stopped_processes(trace_file)) {
          if (!resumed.insert(pid).second) continue;
          if (!repointed) {
            EXPECT_EQ(unlink(link.c_str()), 0);
            EXPECT_EQ(symlink(other.c_str(), link.c_str()), 0);
            repointed = true;
          }
          kill(pid, SIGCONT);
        }
        return session.reported;
      },
      kTimeoutMs);
  const TerminalResult result = pty_finish(&session, kTimeoutMs);
  pty_close(&session);
  EXPECT_TRUE(repointed) << "never paused at " << point.name;
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
  EXPECT_EQ(snapshot_difference(other_before, snapshot(other)), "") << "a write reached the other tree";
  EXPECT_EQ(snapshot_difference(after_whole_run(before, false, 0), snapshot(tree.root)), "");
  unlink(link.c_str());
  unlink(trace_file.c_str());
  remove_kelo_tree(tree);
}

INSTANTIATE_TEST_SUITE_P(Faults, TreeRace, ::testing::ValuesIn(kRaces),
                         [](const ::testing::TestParamInfo<Race>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
