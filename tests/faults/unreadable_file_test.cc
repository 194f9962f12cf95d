// A protected file or backup that is there but cannot be read, for a user
// whom file modes bind or through a read error: the run stops at that file
// with its backup or restore text and status 255, and the tree stays as it
// was: the files before it swapped, that one and those after it untouched,
// nothing unpacked. Above all, a second installation never takes a backup
// it cannot read for absent and overwrites it with the package's file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kelo_fixture.h"
#include "plain_user.h"
#include "strace_trace.h"

namespace {

struct UnreadableCase {
  const char* name;
  bool removal;         // "TECLINS -r" on an installed tree
  bool installed_once;  // one installation first, by the same user
  int file;             // the protected file whose target or backup cannot be read
  bool backup;          // the backup cannot be read, else the target
};

constexpr UnreadableCase kCases[] = {
    {"SecondInstallationOverABackup", false, true, 1, true},
    {"InstallationOverATarget", false, false, 2, false},
    {"RemovalOverABackup", true, false, 0, true},
};

enum class Cause { NoPermission, ReadError };

class UnreadableFileRun : public ::testing::Test {
 protected:
  void TearDown() override { remove_kelo_tree(tree_); }

  // Lays out a tree, makes the case's file unreadable by cause, runs the
  // installer and checks how it ends and what it left.
  void check(const UnreadableCase& c, Cause cause, const PlainUser& user) {
    SCOPED_TRACE(c.name);
    TreeLayout layout;
    layout.installed = c.removal;
    make_kelo_tree_anew(&tree_, layout);
    ASSERT_FALSE(tree_.root.empty());
    InstallerRun run = installer_run(c.removal);
    if (cause == Cause::NoPermission) {
      give_tree_to(user, tree_.root);
      chmod(tree_.root.c_str(), 0755);
      if (user.switch_needed) {
        run.user = static_cast<int>(user.uid);
        run.group = static_cast<int>(user.gid);
      }
    }
    if (c.installed_once) {
      const TerminalResult first = run_on_terminal(installer_terminal_run(tree_, run));
      ASSERT_EQ(first.exit_status, 0) << first.output << first.errors;
    }
    const ProtectedName& name = kProtectedNames[c.file];
    const std::string unreadable = host_path(tree_, c.backup ? name.backup : name.target);
    const std::string kept = read_file(unreadable);
    if (c.backup) {
      ASSERT_EQ(kept, original_content(name.target, 0)) << "the backup holds the original";
    }
    const Snapshot before = snapshot(tree_.root);

    if (cause == Cause::NoPermission) {
      ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
    } else {
      run.strace = strace_options("/dev/null", {"openat:error=EIO"});
      // The programs open a file by its name in a directory held open: the
      // name is what the trace filter matches.
      run.strace.insert(run.strace.begin(), {"-P", unreadable.substr(unreadable.rfind('/') + 1)});
    }
    const TerminalResult result = run_on_terminal(installer_terminal_run(tree_, run));
    chmod(unreadable.c_str(), 0644);

    EXPECT_EQ(result.exit_status, 255) << result.output << result.errors;
    const std::string progress = c.removal ? "Restaurando o arquivo " : "Criando backup do arquivo ";
    const std::string error = c.removal ? restore_error_text(c.file) : backup_error_text(c.file);
    EXPECT_TRUE(ends_with_failure(result.output, progress + name.kelo_target + "...\n" + error))
        << result.output;
    EXPECT_EQ(read_file(unreadable), kept);
    EXPECT_EQ(snapshot_difference(after_swaps(before, c.removal, c.file, 0), snapshot(tree_.root)), "")
        << result.errors;
  }

  KeloTree tree_;
};

TEST_F(UnreadableFileRun, NoReadPermissionStopsTheRunAtThatFile) {
  PlainUser user;
  const std::string why_not = find_plain_user(&user);
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  for (const UnreadableCase& c : kCases) check(c, Cause::NoPermission, user);
}

TEST_F(UnreadableFileRun, AReadErrorStopsTheRunAtThatFile) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  for (const UnreadableCase& c : kCases) check(c, Cause::ReadError, PlainUser{});
}

}  // namespace
