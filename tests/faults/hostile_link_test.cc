// A symbolic link at each place either program touches on its way: each
// directory (KLO, KLO\DLL, KLO\INSTALL, the new KLO\KEYBOARD), each protected
// file and its backup, the release file, the unpacking tool, the new keyboard
// file, and the package on A:. Three kinds of link at each: to a whole copy
// of the real thing outside the drives (so following it would "work"), an
// absolute one naming the place as the drive sees it ("/KLO/DLL"), and a
// relative one climbing out of the drive ("../../outside/C/KLO/DLL").
//
// A link below a drive's root is refused wherever it stands: the release is
// not found behind it, a backup cannot be made or put back through it, the
// unpacking tool refuses the package. So each run ends at its stage's own
// text (or completes, where the stage never comes to the place), the drive
// holds what the stages before it did, and nothing outside the drives is
// read or written: the copy outside stays as it was, and the trace of the
// run (every process, every descriptor with its path) shows no call naming
// or holding a place outside, nor any call going through the link.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "drive_confinement.h"
#include "kelo_fixture.h"
#include "strace_trace.h"

namespace {

enum class LinkKind { Outside, Rooted, Climbing };

struct KindName {
  LinkKind kind;
  const char* name;
};

constexpr KindName kKinds[] = {
    {LinkKind::Outside, "to a copy outside"},
    {LinkKind::Rooted, "absolute as the drive sees it"},
    {LinkKind::Climbing, "relative, climbing out"},
};

// How a run ends: at a stage's text, or whole (stage nullptr). swapped: the
// protected files done before it, which for "backup" and "restore" is also
// the file whose text it prints.
struct Ending {
  const char* stage;  // "release", "backup", "restore", "unpack" or nullptr
  int swapped;
};

struct LinkedPlace {
  const char* name;
  const char* place;  // relative to drive C, or "A/..."
  Ending installation;
  Ending removal;
};

const LinkedPlace kPlaces[] = {
    {"Klo", "KLO", {"release", 0}, {"release", 0}},
    {"KloDll", "KLO/DLL", {"backup", 0}, {"restore", 0}},
    {"KloInstall", "KLO/INSTALL", {"release", 0}, {"release", 0}},
    {"KloKeyboard", "KLO/KEYBOARD", {"unpack", 4}, {nullptr, 4}},
    {"BaselibDll", "KLO/DLL/BASELIB.DLL", {"backup", 0}, {"restore", 0}},
    {"LaytableKtb", "KLO/LAYTABLE.KTB", {"backup", 1}, {"restore", 1}},
    {"TcldCom", "KLO/TCLD.COM", {"backup", 2}, {"restore", 2}},
    {"SetupgmExe", "KLO/INSTALL/SETUPGM.EXE", {"backup", 3}, {"restore", 3}},
    {"BaselibOrg", "KLO/DLL/BASELIB.ORG", {"backup", 0}, {"restore", 0}},
    {"LaytableOrg", "KLO/LAYTABLE.ORG", {"backup", 1}, {"restore", 1}},
    {"TcldOrg", "KLO/TCLD.ORG", {"backup", 2}, {"restore", 2}},
    {"SetupgmOrg", "KLO/INSTALL/SETUPGM.ORG", {"backup", 3}, {"restore", 3}},
    {"VersinfoKlo", "KLO/INSTALL/VERSINFO.KLO", {"release", 0}, {"release", 0}},
    {"AbridrExe", "KLO/ABRIDR.EXE", {"unpack", 4}, {nullptr, 4}},
    {"Br274Kbd", "KLO/KEYBOARD/BR274.KBD", {"unpack", 4}, {nullptr, 4}},
    {"TeclinsPak", "A/TECLINS.PAK", {"unpack", 4}, {nullptr, 4}},
};

void PrintTo(const LinkedPlace& place, std::ostream* out) { *out << place.place; }

bool on_drive_a(const std::string& place) { return place.rfind("A/", 0) == 0; }

// The place as its drive sees it, "KLO/DLL", and that drive's directory
// name in the tree, "C".
std::string within_drive(const std::string& place) { return on_drive_a(place) ? place.substr(2) : place; }
std::string drive_of(const std::string& place) { return on_drive_a(place) ? "A" : "C"; }

std::string link_target(const KeloTree& tree, const std::string& place, LinkKind kind) {
  const std::string inside = within_drive(place);
  if (kind == LinkKind::Outside) return tree.outside + "/" + drive_of(place) + "/" + inside;
  if (kind == LinkKind::Rooted) return "/" + inside;
  std::string up = "../";
  for (char c : inside)
    if (c == '/') up += "../";
  return up + "outside/" + drive_of(place) + "/" + inside;
}

// Puts a link of kind at place, in place of what stood there.
void plant_link(const KeloTree& tree, const std::string& place, LinkKind kind) {
  const std::string path = host_path(tree, place);
  remove_tree(path);
  make_directories(path.substr(0, path.rfind('/')));
  ASSERT_EQ(symlink(link_target(tree, place, kind).c_str(), path.c_str()), 0) << path;
}

std::string ending_text(const Ending& ending, bool removal) {
  const std::string stage = ending.stage;
  if (stage == "release") return removal ? kNotFoundOnDriveCText : kNotFoundText;
  if (stage == "backup") return backup_error_text(ending.swapped);
  if (stage == "restore") return restore_error_text(ending.swapped);
  return kUnpackErrorText;
}

// A removal names its drive ("Kelo nao encontrado no drive C:"); an
// installation looks for the release on every drive.
InstallerRun run_for(bool removal) {
  InstallerRun run = installer_run(removal);
  if (removal) run.arguments.emplace_back("c:");
  return run;
}

// Whether the trace is of the whole run: from the installer's start to its
// exit with the status it gave.
bool whole_run(const std::vector<ProcessCall>& calls, int status) {
  if (calls.empty() || calls[0].name != "execve") return false;
  for (const ProcessCall& call : calls)
    if (call.pid == calls[0].pid && call.name == "exit_group")
      return (std::atoi(call.arguments.c_str()) & 0xFF) == status;
  return false;
}

class HostileLink : public ::testing::TestWithParam<LinkedPlace> {
 protected:
  void TearDown() override { remove_kelo_tree(tree_); }

  void lay_out(bool removal) {
    TreeLayout layout;
    layout.installed = removal;
    make_kelo_tree_anew(&tree_, layout);
    ASSERT_FALSE(tree_.root.empty());
    copy_drives_outside(tree_);
  }

  KeloTree tree_;
};

TEST_P(HostileLink, IsRefusedAndNothingOutsideTheDrivesIsReadOrWritten) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const LinkedPlace& place = GetParam();
  const auto started = std::chrono::steady_clock::now();
  int runs = 0;
  for (bool removal : {false, true}) {
    const Ending& ending = removal ? place.removal : place.installation;
    for (const KindName& kind : kKinds) {
      SCOPED_TRACE(std::string(removal ? "removal, link " : "installation, link ") + kind.name);
      lay_out(removal);
      plant_link(tree_, place.place, kind.kind);
      const Snapshot before = snapshot(tree_.root);
      const std::string trace_file = tree_.root + "/run.trace";
      InstallerRun run = run_for(removal);
      run.strace = followed_strace_options(trace_file, {});
      const TerminalResult result = run_on_terminal(installer_terminal_run(tree_, run));
      ++runs;

      if (ending.stage == nullptr) {
        EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
      } else {
        EXPECT_EQ(result.exit_status, 255) << result.output << result.errors;
        EXPECT_TRUE(ends_with_failure(result.output, ending_text(ending, removal)))
            << result.output << result.errors;
      }
      const Snapshot expected = ending.stage == nullptr ? after_whole_run(before, removal, 0)
                                                        : after_swaps(before, removal, ending.swapped, 0);
      Snapshot after = snapshot(tree_.root);
      after.erase("run.trace");
      EXPECT_EQ(snapshot_difference(expected, after), "");

      const std::vector<ProcessCall> calls = read_followed_trace(trace_file);
      ASSERT_TRUE(whole_run(calls, result.exit_status)) << "the trace is not of the whole run";
      EXPECT_EQ(calls_outside_drives(calls, {{tree_.drive_a, tree_.drive_c}, tree_.root, {tree_.stand_in}}),
                std::vector<std::string>{});
      EXPECT_EQ(calls_through_link(calls, 0, host_path(tree_, place.place), tree_.root),
                std::vector<std::string>{});
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("[ links    ] %s: %d runs, %.2f s\n", place.place, runs, seconds);
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileLink, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<LinkedPlace>& param) {
                           return std::string(param.param.name);
                         });

// The whole console output, byte for byte, of three runs on a tree with a
// link to something outside: at a directory on the way to a target, at a
// target, and at a backup on removal.
struct ExactRun {
  const char* name;
  bool removal;
  const char* place;
  std::string output;  // after the question and the echoed answer
};

std::string progress(const char* format, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, format, kProtectedNames[i].kelo_target);
    out += line;
  }
  return out;
}

class HostileLinkOutput : public ::testing::Test {
 protected:
  void TearDown() override { remove_kelo_tree(tree_); }
  KeloTree tree_;
};

TEST_F(HostileLinkOutput, EachRunEndsAtItsStagesOwnText) {
  const ExactRun runs[] = {
      {"a directory on the way", false, "KLO/DLL",
       progress("Criando backup do arquivo %s...\n", 1) + backup_error_text(0)},
      {"a target", false, "KLO/TCLD.COM",
       progress("Criando backup do arquivo %s...\n", 3) + backup_error_text(2)},
      {"a backup on removal", true, "KLO/TCLD.ORG",
       progress("Restaurando o arquivo %s...\n", 3) + restore_error_text(2)},
  };
  for (const ExactRun& exact : runs) {
    SCOPED_TRACE(exact.name);
    TreeLayout layout;
    layout.installed = exact.removal;
    make_kelo_tree_anew(&tree_, layout);
    ASSERT_FALSE(tree_.root.empty());
    copy_drives_outside(tree_);
    plant_link(tree_, exact.place, LinkKind::Outside);
    const TerminalResult result =
        run_on_terminal(installer_terminal_run(tree_, installer_run(exact.removal)));
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.output,
              crlf(kBannerText + kFoundOnDriveCText + (exact.removal ? kAskRemoveText : kAskInstallText) +
                   "s\n\n" + exact.output + kContactText));
  }
}

// The check is not blind: a plain program reading through a link that
// leads outside is caught by both the descriptors it holds and the path it
// names through the link.
TEST_F(HostileLinkOutput, TheTraceCheckSeesAProgramGoThroughALink) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  tree_ = make_kelo_tree({});
  ASSERT_FALSE(tree_.root.empty());
  copy_drives_outside(tree_);
  plant_link(tree_, "KLO/DLL", LinkKind::Outside);
  const std::string trace_file = tree_.root + "/cat.trace";
  TerminalRun cat;
  cat.argv = followed_strace_options(trace_file, {});
  cat.argv.insert(cat.argv.begin(), strace_program());
  cat.argv.push_back("/bin/cat");
  cat.argv.push_back(host_path(tree_, "KLO/DLL/BASELIB.DLL"));
  cat.keys = "";
  const TerminalResult result = run_on_terminal(cat);
  ASSERT_EQ(result.exit_status, 0) << result.errors;
  ASSERT_EQ(result.output, original_content("KLO/DLL/BASELIB.DLL", 0));
  const std::vector<ProcessCall> calls = read_followed_trace(trace_file);
  const std::string copy = tree_.outside + "/C/KLO/DLL/BASELIB.DLL";
  bool held = false;
  for (const std::string& call : calls_outside_drives(calls, {{tree_.drive_c}, tree_.root, {tree_.stand_in}}))
    held = held || call.rfind("descriptor of " + copy + ":", 0) == 0;
  EXPECT_TRUE(held) << "no call holds a descriptor of " << copy;
  const std::vector<std::string> through =
      calls_through_link(calls, 0, host_path(tree_, "KLO/DLL"), tree_.root);
  ASSERT_FALSE(through.empty());
  EXPECT_EQ(through[0].rfind("goes through", 0), 0u) << through[0];
}

}  // namespace
