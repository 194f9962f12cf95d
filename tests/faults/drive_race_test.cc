// Two runs on one installation at once: a first run is paused at a chosen
// step while it holds the folders it changes (strace stops it with SIGSTOP
// as a chosen call returns, `-e inject=NAME:signal=STOP:when=N`, no timing),
// a second run of the installer or of the unpacking tool goes through
// meanwhile, by the same root, by a second root whose KLO is the same
// folder bind-mounted (as root only), or by a second letter naming the same
// directory, and the first is then sent on. The second stops before
// changing anything, with its stage's own text and a trace line naming the
// first run; the first ends as it would have alone: the drives match a lone
// run of it byte for byte, so every original is in its target or its
// backup.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "kelo_fixture.h"
#include "strace_trace.h"
#include "terminal_run.h"

namespace {

enum class Program { Installation, Removal, ToolByHand };
enum class Paused { First, ItsUnpackingTool };
// How the second run reaches drive C's files: by the same root as drive C;
// as drive C whose root is another directory with the same KLO bind-mounted
// in it; as drive E, a second letter for the same directory.
enum class Route { SameRoot, BoundRoot, SecondLetter };

struct DriveRace {
  const char* name;
  Program first;
  const char* pause;  // the call, as strace names it, after whose first return the first run waits
  Paused paused;
  Program second;
  Route route = Route::SameRoot;
};

const DriveRace kDriveRaces[] = {
    // The installer paused once its first backup is in place.
    {"InstallationWhileAnInstallationBacksUp", Program::Installation, "renameat2", Paused::First,
     Program::Installation},
    // The unpacking tool paused as it takes the drive under the installer's lock.
    {"RemovalWhileAnInstallationUnpacks", Program::Installation, "flock", Paused::ItsUnpackingTool,
     Program::Removal},
    {"InstallationWhileAnInstallationUnpacks", Program::Installation, "flock", Paused::ItsUnpackingTool,
     Program::Installation},
    // The installer paused once its first original is back in place.
    {"InstallationWhileARemovalRestores", Program::Removal, "renameat2", Paused::First,
     Program::Installation},
    {"InstallationWhileTheToolByHandUnpacks", Program::ToolByHand, "flock", Paused::First,
     Program::Installation},
    {"TheToolByHandWhileAnInstallationBacksUp", Program::Installation, "renameat2", Paused::First,
     Program::ToolByHand},
    // The same folders through another root.
    {"RemovalThroughABoundRootWhileAnInstallationBacksUp", Program::Installation, "renameat2", Paused::First,
     Program::Removal, Route::BoundRoot},
    {"InstallationThroughABoundRootWhileARemovalRestores", Program::Removal, "renameat2", Paused::First,
     Program::Installation, Route::BoundRoot},
    {"TheToolByHandThroughABoundRootWhileAnInstallationUnpacks", Program::Installation, "flock",
     Paused::ItsUnpackingTool, Program::ToolByHand, Route::BoundRoot},
    // The tool paused as its first file is flushed, every folder it needs held.
    {"InstallationThroughABoundRootWhileTheToolByHandUnpacks", Program::ToolByHand, "fsync", Paused::First,
     Program::Installation, Route::BoundRoot},
    // The same directory by another letter.
    {"RemovalByASecondLetterWhileAnInstallationBacksUp", Program::Installation, "renameat2", Paused::First,
     Program::Removal, Route::SecondLetter},
    {"TheToolByHandByASecondLetterWhileAnInstallationBacksUp", Program::Installation, "renameat2",
     Paused::First, Program::ToolByHand, Route::SecondLetter},
};

void PrintTo(const DriveRace& race, std::ostream* out) { *out << race.name; }

constexpr int kTimeoutMs = 20000;

class DriveRaceTest : public ::testing::TestWithParam<DriveRace> {
 protected:
  void SetUp() override {
    if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
    layout_.installed = GetParam().first == Program::Removal;
    tree_ = make_kelo_tree(layout_);
    ASSERT_FALSE(tree_.root.empty());
    trace_file_ = tree_.root + "/run.trace";
  }
  void TearDown() override {
    if (bound_) umount(bound_root_klo().c_str());
    remove_kelo_tree(tree_);
  }

  [[nodiscard]] std::string bound_root() const { return tree_.root + "/D"; }
  [[nodiscard]] std::string bound_root_klo() const { return bound_root() + "/KLO"; }

  // A second root whose KLO is drive C's, bind-mounted. False where
  // mounting is not permitted.
  bool bind_second_root() {
    mkdir(bound_root().c_str(), 0755);
    mkdir(bound_root_klo().c_str(), 0755);
    bound_ =
        mount((tree_.drive_c + "/KLO").c_str(), bound_root_klo().c_str(), nullptr, MS_BIND, nullptr) == 0;
    return bound_;
  }

  // A run of program, under strace with injections when any are given, by
  // route.
  TerminalRun run_of(Program program, const std::vector<std::string>& injections,
                     const std::string& kelo_trace, Route route = Route::SameRoot) const {
    TerminalRun terminal;
    const std::vector<std::string> strace =
        injections.empty() ? std::vector<std::string>{} : followed_strace_options(trace_file_, injections);
    if (program == Program::ToolByHand) {
      const std::string tool = tree_.stand_in;  // the tool itself, as a user would run it
      terminal.argv =
          strace.empty() ? std::vector<std::string>{tool} : std::vector<std::string>{strace_program()};
      if (!strace.empty()) {
        terminal.argv.insert(terminal.argv.end(), strace.begin(), strace.end());
        terminal.argv.push_back(tool);
      }
      terminal.argv.insert(terminal.argv.end(),
                           {"A:\\TECLINS.PAK", route == Route::SecondLetter ? "E:" : "C:"});
      terminal.environment = {"KELO_DRIVE_A=" + tree_.drive_a, "KELO_DRIVE_C=" + tree_.drive_c, "LC_ALL=C"};
      // The leak checker of a sanitizer build cannot work under ptrace.
      if (!strace.empty()) {
        const char* options = std::getenv("ASAN_OPTIONS");
        terminal.environment.push_back(std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") +
                                       ":detect_leaks=0");
      }
      terminal.type_after = "";
      terminal.directory = tree_.root;
    } else {
      InstallerRun run = installer_run(program == Program::Removal);
      if (route == Route::SecondLetter) run.arguments.push_back("E:");
      run.strace = strace;
      terminal = installer_terminal_run(tree_, run);
    }
    if (route == Route::SecondLetter) terminal.environment.push_back("KELO_DRIVE_E=" + tree_.drive_c);
    if (route == Route::BoundRoot)
      for (std::string& variable : terminal.environment)
        if (variable.rfind("KELO_DRIVE_C=", 0) == 0) variable = "KELO_DRIVE_C=" + bound_root();
    if (!kelo_trace.empty()) terminal.environment.push_back("KELO_TRACE=" + kelo_trace);
    return terminal;
  }

  KeloTree tree_;
  bool bound_ = false;
  TreeLayout layout_;
  std::string trace_file_;
};

// The stage text the second run stops with, on the drive it names: the
// first backup's or the first restore's failure, or the unpacking tool's
// own message.
bool ends_at_its_first_stage(Program second, Route route, const TerminalResult& result) {
  const char letter = route == Route::SecondLetter ? 'E' : 'C';
  if (second == Program::ToolByHand)
    return result.exit_status == 1 &&
           result.errors.find(std::string("abridr: drive ") + letter +
                              ": another run is changing the drive") != std::string::npos;
  const std::string text =
      second == Program::Removal
          ? "Erro ao restaurar o arquivo backup " + on_drive(letter, kProtectedNames[0].kelo_backup)
          : "Erro ao fazer backup do arquivo " + on_drive(letter, kProtectedNames[0].kelo_target);
  return result.exit_status == 255 && ends_with_failure(result.output, text + "\n\a");
}

TEST_P(DriveRaceTest, TheSecondRunStopsBeforeAnyChangeAndTheFirstEndsAsAlone) {
  const DriveRace& race = GetParam();
  // What the first run leaves when it runs alone.
  const TerminalResult alone = run_on_terminal(run_of(race.first, {}, ""));
  ASSERT_EQ(alone.exit_status, 0) << alone.output << alone.errors;
  const Snapshot expected = snapshot(tree_.drive_c);
  reset_drive_c(tree_, layout_);
  if (race.route == Route::BoundRoot && !bind_second_root())
    GTEST_SKIP() << "a bind mount is not permitted here (it needs root): no second root to race through";

  PtySession first;
  ASSERT_TRUE(pty_start(&first, run_of(race.first, {std::string(race.pause) + ":signal=STOP:when=1"}, "")));
  if (race.first != Program::ToolByHand) {
    ASSERT_TRUE(pty_wait_for_output(&first, "? ", kTimeoutMs)) << first.result.output;
    pty_type(&first, "s");
  }
  // Every stop but the paused process's is sent on at once.
  std::set<int> resumed;
  int paused = 0;
  int first_pid = 0;
  const bool stopped = pty_wait(
      &first,
      [&] {
        for (int pid : stopped_processes(trace_file_)) {
          if (resumed.count(pid) != 0 || pid == paused) continue;
          const std::vector<ProcessCall> calls = read_followed_trace(trace_file_);
          first_pid = calls.empty() ? 0 : calls[0].pid;
          if ((race.paused == Paused::First) == (pid == first_pid)) {
            paused = pid;
            continue;
          }
          resumed.insert(pid);
          kill(pid, SIGCONT);
        }
        return paused != 0;
      },
      kTimeoutMs);
  ASSERT_TRUE(stopped) << "never paused after " << race.pause;
  const Snapshot at_pause = snapshot(tree_.drive_c);

  const std::string second_trace = tree_.root + "/second.trace";
  const TerminalResult second = run_on_terminal(run_of(race.second, {}, second_trace, race.route));
  EXPECT_TRUE(ends_at_its_first_stage(race.second, race.route, second)) << second.exit_status << "\n"
                                                                        << second.output << second.errors;
  std::string trace_text;
  if (std::FILE* file = std::fopen(second_trace.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      trace_text.append(buffer, got);
    std::fclose(file);
  }
  // The holder is the paused run's process (the installer's, when its tool is paused).
  EXPECT_NE(trace_text.find("lock_drive"), std::string::npos) << trace_text;
  EXPECT_NE(trace_text.find("another run holds the folder (process " + std::to_string(first_pid) + ")"),
            std::string::npos)
      << trace_text;
  EXPECT_EQ(snapshot_difference(at_pause, snapshot(tree_.drive_c)), "") << "the second run changed the drive";

  kill(paused, SIGCONT);
  pty_wait(
      &first,
      [&] {
        for (int pid : stopped_processes(trace_file_))
          if (pid != paused && resumed.insert(pid).second) kill(pid, SIGCONT);
        return first.reported;
      },
      kTimeoutMs);
  const TerminalResult result = pty_finish(&first, kTimeoutMs);
  pty_close(&first);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
  std::remove(trace_file_.c_str());
  std::remove(second_trace.c_str());
  EXPECT_EQ(snapshot_difference(expected, snapshot(tree_.drive_c)), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, DriveRaceTest, ::testing::ValuesIn(kDriveRaces),
                         [](const ::testing::TestParamInfo<DriveRace>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
