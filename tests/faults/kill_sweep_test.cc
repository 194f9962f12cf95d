// A crash at any moment: the installer, or the unpacking tool it runs, is
// killed with SIGKILL at one system call of a whole installation or removal,
// one run per call, for every call the run makes. After each kill every
// protected file and every backup is absent or whole (byte for byte what it
// was or what it was to become, never cut short), no backup is missing for
// a file already replaced, and running the same command again finishes the
// job, leaving the drives exactly as one run that was never cut short
// would: the temporaries the killed run left are gone.
//
// How a call is picked. A run is first recorded with strace; each call of
// the trace is then named by its system call and its occurrence number N,
// and the run is repeated with `strace -e inject=NAME:signal=KILL:when=N`.
// strace counts `when` per system call and per traced process (its manual:
// "accounting of syscalls that are subject to injection is done per syscall
// and per tracee"), and a process keeps its count across execve. So with -f,
// which traces the installer and the unpacking tool together, `when=N`
// would fire in whichever of them reaches its own Nth call first, and the
// kill point would be neither of the recorded ones. Each process is
// therefore traced alone, without -f:
//   - the installer runs under strace, the unpacking tool untraced;
//   - the installer runs untraced, and C:\KLO\ABRIDR.EXE is a script that
//     runs the unpacking tool under its own strace, so the counts start at
//     the tool's own execve, as in its recorded trace.
// Recording and injecting runs are laid out alike and type the answer at
// once, so they make the same calls in the same order (the answer is read
// one byte at a time either way). The execve that starts a traced program
// is seen only once it has run, so the sweep starts after it; the few calls
// of the installer's child before it becomes the tool are not swept, a kill
// there being the tool's death before its first call. A kill point that is
// never reached shows up as a run that was not killed, and fails the sweep.
//
// The runs go through a session leader that adopts what the installer
// leaves behind: when the installer dies while the unpacking tool runs, the
// tool goes on to its end, as it would under the user's shell.
//
// The three sweeps take about a minute and a quarter one after the other
// (under half a minute side by side with ctest -j). FAULTS_LONG=1 adds a long
// sweep: other starting points (a second installation, an installation and
// a removal resuming one cut short), copies through write() rather than
// the kernel's copy path, and a file system that cannot swap two names.
// FAULTS_SWEEP_STEP=K tries every Kth call only, for a quick look; a
// sanitizer build tries every 25th unless it is set.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "kelo_fixture.h"
#include "kelo_fs/temporary.h"
#include "strace_trace.h"
#include "terminal_run.h"

namespace {

enum class Killed { Installer, UnpackingTool };

struct Sweep {
  const char* name;
  bool removal;  // "TECLINS -r", else "TECLINS"
  Killed killed;
  bool installed;      // the tree the run starts on is installed already (a second installation)
  int interrupted_at;  // files already swapped by an earlier run that was cut short
  const char* also;    // an injection for the whole run, or nullptr
  bool long_sweep;     // run only when FAULTS_LONG is set
};

constexpr Sweep kSweeps[] = {
    {"InstallerDuringInstallation", false, Killed::Installer, false, 0, nullptr, false},
    {"UnpackingToolDuringInstallation", false, Killed::UnpackingTool, false, 0, nullptr, false},
    {"InstallerDuringRemoval", true, Killed::Installer, true, 0, nullptr, false},
    // The long sweep: other starting points, copies through write(), no name swaps.
    {"InstallerDuringASecondInstallation", false, Killed::Installer, true, 0, nullptr, true},
    {"InstallerResumingAnInstallation", false, Killed::Installer, false, 2, nullptr, true},
    {"InstallerResumingARemoval", true, Killed::Installer, true, 2, nullptr, true},
    {"InstallerDuringInstallationWithPlainWrites", false, Killed::Installer, false, 0,
     "copy_file_range:error=ENOSYS", true},
    {"InstallerDuringRemovalWithPlainWrites", true, Killed::Installer, true, 0,
     "copy_file_range:error=ENOSYS", true},
    // A file system that cannot swap two names (FAT through the msdos driver
    // or FUSE): each old file is copied whole under a temporary's name, then
    // the new file renamed over its target.
    {"InstallerDuringInstallationWithoutNameSwaps", false, Killed::Installer, false, 0,
     "renameat2:error=EINVAL", true},
    {"UnpackingToolDuringInstallationWithoutNameSwaps", false, Killed::UnpackingTool, false, 0,
     "renameat2:error=EINVAL", true},
    {"InstallerDuringRemovalWithoutNameSwaps", true, Killed::Installer, true, 0, "renameat2:error=EINVAL",
     true},
};

void PrintTo(const Sweep& sweep, std::ostream* out) { *out << sweep.name; }

// Files big enough that the unpacking tool writes each in several pieces.
constexpr std::size_t kFileSize = 150 * 1024;

// What a crash may leave: each protected file and backup absent or whole,
// no target replaced without its backup (installation) and no backup gone
// before its target is back (removal), everything else as it was but for
// new directories of the package and temporaries. Returns what is wrong;
// counts the temporaries left.
std::string check_after_crash(const KeloTree& tree, const Snapshot& before, bool removal, int* temporaries) {
  std::string wrong;
  Snapshot expected_rest = before;
  for (const ProtectedName& name : kProtectedNames) {
    const std::string original = original_content(name.target, kFileSize);
    const std::string replaced = package_content(name.target, kFileSize);
    const std::string target = read_file(host_path(tree, name.target));
    const std::string backup = read_file(host_path(tree, name.backup));
    if (target != original && target != replaced)
      wrong += std::string(name.target) + " is neither old nor new\n";
    if (backup != original && backup != "<missing>")
      wrong += std::string(name.backup) + " is not the original\n";
    if (!removal && target == replaced && backup != original)
      wrong += std::string(name.target) + " replaced without a backup\n";
    if (removal && target != original && backup != original)
      wrong += std::string(name.backup) + " gone before the restore\n";
    expected_rest.erase(std::string("C/") + name.target);
    expected_rest.erase(std::string("C/") + name.backup);
  }
  const std::string keyboard = read_file(host_path(tree, kNewKeyboardFile));
  if (keyboard != "<missing>" && keyboard != package_content(kNewKeyboardFile, kFileSize))
    wrong += std::string(kNewKeyboardFile) + " is not whole\n";
  expected_rest.erase(std::string("C/") + kNewKeyboardFile);
  expected_rest.erase("C/KLO/KEYBOARD");

  Snapshot rest = snapshot(tree.root);
  for (const ProtectedName& name : kProtectedNames) {
    rest.erase(std::string("C/") + name.target);
    rest.erase(std::string("C/") + name.backup);
  }
  rest.erase(std::string("C/") + kNewKeyboardFile);
  rest.erase("C/KLO/KEYBOARD");
  for (auto entry = rest.begin(); entry != rest.end();) {
    const std::size_t slash = entry->first.rfind('/');
    if (expected_rest.count(entry->first) == 0 && is_temporary_name(entry->first.c_str() + slash + 1)) {
      ++*temporaries;
      entry = rest.erase(entry);
    } else {
      ++entry;
    }
  }
  wrong += snapshot_difference(expected_rest, rest);
  return wrong;
}

// The job done: installation leaves the package's files and the originals'
// backups, removal the originals and no backups.
std::string check_done(const KeloTree& tree, bool removal) {
  std::string wrong;
  for (const ProtectedName& name : kProtectedNames) {
    const std::string original = original_content(name.target, kFileSize);
    const std::string expected_target = removal ? original : package_content(name.target, kFileSize);
    const std::string expected_backup = removal ? "<missing>" : original;
    if (read_file(host_path(tree, name.target)) != expected_target)
      wrong += std::string(name.target) + " wrong\n";
    if (read_file(host_path(tree, name.backup)) != expected_backup)
      wrong += std::string(name.backup) + " wrong\n";
  }
  if (read_file(host_path(tree, kNewKeyboardFile)) != package_content(kNewKeyboardFile, kFileSize))
    wrong += std::string(kNewKeyboardFile) + " wrong\n";
  return wrong;
}

class KillSweep : public ::testing::TestWithParam<Sweep> {
 protected:
  void SetUp() override {
    if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
    if (GetParam().long_sweep && std::getenv("FAULTS_LONG") == nullptr)
      GTEST_SKIP() << "a long sweep: set FAULTS_LONG=1";
    layout_.file_size = kFileSize;
    layout_.installed = GetParam().installed;
    layout_.interrupted_at = GetParam().interrupted_at;
    tree_ = make_kelo_tree(layout_);
    ASSERT_FALSE(tree_.root.empty());
  }
  void TearDown() override { remove_kelo_tree(tree_); }

  // Lays drive C out anew, with the traced unpacking tool when it is the one
  // to kill.
  void lay_out() {
    reset_drive_c(tree_, layout_);
    if (GetParam().killed == Killed::UnpackingTool) install_traced_unpacking_tool(tree_);
  }

  InstallerRun swept_run(const std::string& trace_file, std::vector<std::string> injections) const {
    if (GetParam().also != nullptr) injections.push_back(GetParam().also);
    return traced_run(GetParam().removal, GetParam().killed == Killed::UnpackingTool, trace_file, injections);
  }

  TerminalResult run(const InstallerRun& installer) const {
    TerminalRun terminal = installer_terminal_run(tree_, installer);
    terminal.type_after = "";  // At once: recorded and injected runs then read the key alike.
    return run_on_terminal(terminal);
  }

  KeloTree tree_;
  TreeLayout layout_;
};

TEST_P(KillSweep, EveryKillLeavesWholeFilesAndARerunFinishesTheJob) {
  const auto started = std::chrono::steady_clock::now();
  const std::string trace_file = tree_.root + "/recorded.trace";
  lay_out();
  const TerminalResult recorded = run(swept_run(trace_file, {}));
  ASSERT_EQ(recorded.exit_status, 0) << recorded.output << recorded.errors;
  ASSERT_EQ(check_done(tree_, GetParam().removal), "");
  const std::vector<CallPoint> points = every_call(read_trace(trace_file));
  ASSERT_GT(points.size(), 50u) << "the trace holds too few calls to be the whole run";

  lay_out();
  const Snapshot before = snapshot(tree_.root);
  // What one whole run leaves, the rerun's unpacking tool being the real one.
  Snapshot after_one_run = after_whole_run(before, GetParam().removal, kFileSize);
  after_one_run[std::string("C/") + kKeloUnpackingProgramName] = file_entry(kKeloUnpackingProgram);
  const char* step_text = std::getenv("FAULTS_SWEEP_STEP");
  const int default_step = FAULTS_SANITIZED ? 25 : 1;  // A sanitizer build: a sample of the points.
  const std::size_t step =
      step_text != nullptr && std::atoi(step_text) > 0 ? std::atoi(step_text) : default_step;
  int tried = 0;
  int passed = 0;
  int temporaries = 0;
  // The execve that starts a traced program reaches strace only on its way
  // out, too late for a kill: the sweep begins after it.
  const std::size_t first = !points.empty() && points[0].name == "execve" ? 1 : 0;
  for (std::size_t i = first; i < points.size(); i += step) {
    const CallPoint& point = points[i];
    if (GetParam().also != nullptr && std::string(GetParam().also).rfind(point.name + ":", 0) == 0) continue;
    // A sanitizer's runtime reads /proc/self/maps at start a number of times
    // that varies from run to run (38 to 40 for the tool here): in such a
    // build the Nth read is not one call, and the last may never come. Its
    // sample leaves reads to the plain build's sweep, which tries each.
    if (FAULTS_SANITIZED && point.name == "read") continue;
    const std::string where = point.name + " #" + std::to_string(point.occurrence);
    ++tried;
    lay_out();
    const TerminalResult killed = run(swept_run("/dev/null", {kill_at(point)}));
    const bool was_killed =
        GetParam().killed == Killed::Installer
            ? killed.signal == SIGKILL
            : killed.exit_status == 255 && ends_with_failure(killed.output, kUnpackErrorText);
    EXPECT_TRUE(was_killed) << where << ": not killed there\n" << killed.output << killed.errors;
    EXPECT_FALSE(killed.timed_out) << where;
    const std::string crash = check_after_crash(tree_, before, GetParam().removal, &temporaries);
    EXPECT_EQ(crash, "") << "killed at " << where;

    install_unpacking_tool(tree_);
    const InstallerRun again = installer_run(GetParam().removal);
    const TerminalResult rerun = run(again);
    EXPECT_EQ(rerun.exit_status, 0) << "rerun after a kill at " << where << "\n"
                                    << rerun.output << rerun.errors;
    const std::string done = snapshot_difference(after_one_run, snapshot(tree_.root));
    EXPECT_EQ(done, "") << "rerun after a kill at " << where;
    if (was_killed && !killed.timed_out && crash.empty() && rerun.exit_status == 0 && done.empty()) ++passed;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "[ sweep    ] %s: %zu calls recorded, %d kill points tried, %d passed, %d temporaries left by the "
      "kills "
      "(a passed rerun leaves none), %.1f s\n",
      GetParam().name, points.size(), tried, passed, temporaries, seconds);
  RecordProperty("kill_points_tried", tried);
  RecordProperty("kill_points_passed", passed);
  RecordProperty("temporaries_left", temporaries);
}

INSTANTIATE_TEST_SUITE_P(Faults, KillSweep, ::testing::ValuesIn(kSweeps),
                         [](const ::testing::TestParamInfo<Sweep>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
