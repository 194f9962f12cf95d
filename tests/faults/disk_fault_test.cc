// Full disks and failing writes. A stage whose write fails prints its own
// text and the run ends with status 255; no temporary is left anywhere and
// nothing already in place has changed: the tree is that of a run stopped
// at the failing stage, the files before it swapped, nothing of the failing
// one left. A file system that cannot hold a mode, an owner or times is no
// failure: the copies go on without them.
//
// Two ways in. strace fails one call of a recorded run, for every call that
// changes the disk (a write, a copy, a create, a flush, a rename, a delete,
// ...), in the installer and, traced alone through a script at
// C:\KLO\ABRIDR.EXE, in the unpacking tool (see kill_sweep_test.cc for why
// each process is traced alone). And a real small disk: a tmpfs so full
// that a copy ends in a short write and then ENOSPC, one with no inode left
// for a temporary, and one remounted read-only.

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <ostream>

#include "kelo_fixture.h"
#include "kelo_fs/temporary.h"
#include "strace_trace.h"
#include "terminal_run.h"

namespace {

constexpr std::size_t kFileSize = 64 * 1024;

// Whether what the run stopped with is a tree that one of its stages can
// leave, with that stage's text at the end of the output: the files before
// it swapped, and of the failing one either nothing or, where its failure
// came after its old file was gone (a restore, a deletion, the package put
// in place), the new file whole in place, its original still in its
// backup.
std::string check_failed_run(const Snapshot& before, const Snapshot& after, const std::string& output,
                             bool removal) {
  struct Stop {
    Snapshot tree;
    std::string text;
  };
  std::vector<Stop> stops;
  for (int done = 0; done < kProtectedCount; ++done) {
    const Snapshot tree = after_swaps(before, removal, done, kFileSize);
    stops.push_back({tree, removal ? restore_error_text(done) : backup_error_text(done)});
    if (!removal) continue;
    // Restored, but its backup kept: the restore, or the backup's
    // deletion, failed once the original stood in its target again.
    Snapshot restored_not_deleted = tree;
    const ProtectedName& name = kProtectedNames[done];
    restored_not_deleted[std::string("C/") + name.target] =
        file_entry(original_content(name.target, kFileSize));
    stops.push_back({restored_not_deleted, restore_error_text(done)});
    stops.push_back({restored_not_deleted, delete_error_text(done)});
    // Deleted, but the deletion not known to be on disk.
    stops.push_back({after_swaps(before, true, done + 1, kFileSize), delete_error_text(done)});
  }
  if (!removal) {
    // The package put in place but not flushed: every file whole new.
    stops.push_back({after_swaps(before, false, kProtectedCount, kFileSize), kUnpackErrorText});
    stops.push_back({after_whole_run(before, false, kFileSize), kUnpackErrorText});
  }
  for (const Stop& stop : stops)
    if (stop.tree == after && ends_with_failure(output, stop.text)) return "";
  for (const Stop& stop : stops)
    if (stop.tree == after)
      return "the tree of a run stopped before " + stop.text + " but the output ends\n" +
             output.substr(output.size() > 300 ? output.size() - 300 : 0);
  // The nearest stop: the one its text names, if the output has one.
  for (const Stop& stop : stops)
    if (ends_with_failure(output, stop.text))
      return "failed with the text\n" + stop.text + "but the tree differs from a run stopped there:\n" +
             snapshot_difference(stop.tree, after);
  return "status 255 with no stage's text:\n" + output + "\n" + snapshot_difference(before, after);
}

// What a refused call may lead to: the job done all the same, where the
// run does not depend on the call (a console write, a file system without
// a mode), or status 255 with the text of one stage and the tree it leaves.
// A refused flush, FAT attribute call or close of a written file never ends
// in success. "" when it is one of these, else what happened. Once the job
// is done, a failed unlink may have left the one file it was to remove (a
// replaced file, kept until the change was durable), and nothing else; the
// unpacking tool then names it on its error stream.
std::string check_outcome(const Snapshot& before, const std::string& root, const TerminalResult& result,
                          bool removal, bool relied_on, bool unlink_failed, bool unpacking_tool) {
  Snapshot after = snapshot(root);
  if (result.exit_status == 0) {
    if (relied_on) return "status 0 after a refused call the job relies on:\n" + result.output;
    if (unlink_failed) {
      const std::vector<std::string> added = new_paths(after_whole_run(before, removal, kFileSize), after);
      if (added.size() == 1 && is_temporary_name(added[0].c_str() + added[0].rfind('/') + 1)) {
        after.erase(added[0]);
        // The unpacking tool says what it left, under the name the drive shows.
        const std::string kelo_name = added[0].substr(added[0].rfind('/') + 1);
        if (unpacking_tool && result.errors.find(kelo_name + ": could not be removed") == std::string::npos)
          return "status 0 and " + added[0] + " left, but the tool did not say so:\n" + result.errors;
      }
    }
    const std::string difference = snapshot_difference(after_whole_run(before, removal, kFileSize), after);
    return difference.empty() ? "" : "status 0 but the job is not done:\n" + difference;
  }
  if (result.exit_status != 255) return "status " + std::to_string(result.exit_status) + "\n" + result.output;
  return check_failed_run(before, after, result.output, removal);
}

enum class Traced { Installer, UnpackingTool };

struct FaultyRun {
  const char* name;
  bool removal;
  Traced traced;
  const char* also;  // an injection for the whole run, or nullptr
};

constexpr FaultyRun kFaultyRuns[] = {
    {"Installation", false, Traced::Installer, nullptr},
    // The kernel's copy path refused, so each copy goes through write().
    {"InstallationWithPlainWrites", false, Traced::Installer, "copy_file_range:error=ENOSYS"},
    {"Unpacking", false, Traced::UnpackingTool, nullptr},
    {"Removal", true, Traced::Installer, nullptr},
    {"RemovalWithPlainWrites", true, Traced::Installer, "copy_file_range:error=ENOSYS"},
};

void PrintTo(const FaultyRun& run, std::ostream* out) { *out << run.name; }

// The calls that change the disk, and the errors each is failed with.
// relied_on: a refusal of the call always fails the step that made it.
struct WriteCall {
  const char* name;
  const char* line_has;
  const char* errors[2];
  bool relied_on;
};

constexpr WriteCall kWriteCalls[] = {
    {"write", "", {"ENOSPC", "EIO"}, false},           {"copy_file_range", "", {"ENOSPC", "EIO"}, false},
    {"openat", "O_CREAT", {"ENOSPC", "EROFS"}, false}, {"mkdir", "", {"ENOSPC", nullptr}, false},
    {"fchmod", "", {"EIO", nullptr}, false},           {"fchown", "", {"EIO", nullptr}, false},
    {"utimensat", "", {"EIO", nullptr}, false},        {"fsync", "", {"EIO", nullptr}, true},
    {"fdatasync", "", {"EIO", nullptr}, true},         {"syncfs", "", {"EIO", nullptr}, true},
    {"sync_file_range", "", {"EIO", nullptr}, true},   {"ioctl", "FAT_IOCTL", {"EIO", nullptr}, true},
    {"rename", "", {"EIO", nullptr}, false},           {"renameat", "", {"EIO", nullptr}, false},
    {"renameat2", "", {"EIO", nullptr}, false},        {"unlink", "", {"EIO", nullptr}, false},
    {"unlinkat", "", {"EIO", nullptr}, false},
};

struct Injection {
  CallPoint point;
  const char* error;
  bool relied_on;
};

// Every call of the trace that kWriteCalls names, and every close of a
// descriptor on a drive: one that follows its file's flush is the one that
// may still report a lost write, so the run relies on it.
std::vector<Injection> write_side_injections(const std::vector<TracedCall>& calls, const char* also) {
  std::vector<Injection> out;
  const std::vector<CallPoint> points = every_call(calls);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (also != nullptr && std::string(also).rfind(calls[i].name + ":", 0) == 0) continue;
    if (calls[i].name == "close" && calls[i].line.find("/C/") != std::string::npos) {
      // close(5</.../C/KLO/TC~7Q2XZ.~TC>) = 0 right after fsync(5</...>): every
      // file the runs write has an extension, none of the drive's directories.
      const std::string& line = calls[i].line;
      const std::size_t path = line.find('<');
      const std::size_t last_name = line.rfind('/');
      const bool file = path != std::string::npos && line.find('.', last_name) < line.find('>', last_name);
      const bool after_flush = file && i > 0 && calls[i - 1].name == "fsync" &&
                               calls[i - 1].line.rfind("fsync(" + line.substr(6, path - 6) + "<", 0) == 0;
      out.push_back({points[i], "EIO", after_flush});
    }
    for (const WriteCall& call : kWriteCalls) {
      if (calls[i].name != call.name || calls[i].line.find(call.line_has) == std::string::npos) continue;
      for (const char* error : call.errors)
        if (error != nullptr) out.push_back({points[i], error, call.relied_on});
    }
  }
  return out;
}

class WriteFailure : public ::testing::TestWithParam<FaultyRun> {
 protected:
  void SetUp() override {
    if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
    layout_.file_size = kFileSize;
    layout_.installed = GetParam().removal;
    tree_ = make_kelo_tree(layout_);
    ASSERT_FALSE(tree_.root.empty());
  }
  void TearDown() override { remove_kelo_tree(tree_); }

  TerminalResult run(const std::string& trace_file, std::vector<std::string> injections) {
    reset_drive_c(tree_, layout_);
    if (GetParam().also != nullptr) injections.push_back(GetParam().also);
    const bool in_tool = GetParam().traced == Traced::UnpackingTool;
    if (in_tool) install_traced_unpacking_tool(tree_);
    TerminalRun terminal =
        installer_terminal_run(tree_, traced_run(GetParam().removal, in_tool, trace_file, injections));
    terminal.type_after = "";  // At once: a failed console write may lose the question.
    return run_on_terminal(terminal);
  }

  KeloTree tree_;
  TreeLayout layout_;
};

TEST_P(WriteFailure, EveryRefusedCallStopsAtItsStageAndLosesNoOriginal) {
  const std::string trace_file = tree_.root + "/recorded.trace";
  const TerminalResult recorded = run(trace_file, {});
  ASSERT_EQ(recorded.exit_status, 0) << recorded.output << recorded.errors;
  const std::vector<Injection> injections = write_side_injections(read_trace(trace_file), GetParam().also);
  ASSERT_FALSE(injections.empty());

  reset_drive_c(tree_, layout_);
  if (GetParam().traced == Traced::UnpackingTool) install_traced_unpacking_tool(tree_);
  const Snapshot before = snapshot(tree_.root);
  int failed_runs = 0;
  int passed = 0;
  for (const Injection& injection : injections) {
    const TerminalResult result = run("/dev/null", {fail_at(injection.point, injection.error)});
    const bool unlink_failed = injection.point.name == "unlink" || injection.point.name == "unlinkat";
    const std::string wrong =
        check_outcome(before, tree_.root, result, GetParam().removal, injection.relied_on, unlink_failed,
                      GetParam().traced == Traced::UnpackingTool);
    EXPECT_EQ(wrong, "") << injection.point.name << " #" << injection.point.occurrence << " failing with "
                         << injection.error;
    if (wrong.empty()) ++passed;
    if (result.exit_status != 0) ++failed_runs;
  }
  int relied_on = 0;
  for (const Injection& injection : injections) relied_on += injection.relied_on ? 1 : 0;
  std::printf(
      "[ faults   ] %s: %zu write faults injected (%d at calls the job relies on), %d passed, %d ended the "
      "run "
      "with a stage's text\n",
      GetParam().name, injections.size(), relied_on, passed, failed_runs);
  RecordProperty("faults_injected", static_cast<int>(injections.size()));
  RecordProperty("faults_passed", passed);
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteFailure, ::testing::ValuesIn(kFaultyRuns),
                         [](const ::testing::TestParamInfo<FaultyRun>& param) {
                           return std::string(param.param.name);
                         });

// What a file system without Linux permissions, or with fewer operations,
// refuses: FAT through FUSE answers ENOSYS to a mode, the kernel's FAT
// driver EPERM to an owner or a mode it cannot show; some cannot swap two
// names or flush a directory. Every call picked is refused the same way for
// a whole run, which then does its whole job; an I/O error from the same
// calls still stops the run at its first stage, nothing changed.
struct RefusedCall {
  const char* calls;  // strace's inject= but for the error: the call, and which of them
  Traced traced;
  bool removal;
  const char* refusals[3];
};

constexpr RefusedCall kRefusedCalls[] = {
    {"fchmod", Traced::Installer, false, {"ENOSYS", "EOPNOTSUPP", "EPERM"}},
    {"fchown", Traced::Installer, false, {"ENOSYS", "EOPNOTSUPP", "EPERM"}},
    {"utimensat", Traced::Installer, false, {"ENOSYS", "EOPNOTSUPP", "EPERM"}},
    {"fchmod", Traced::Installer, true, {"ENOSYS", "EOPNOTSUPP", "EPERM"}},
    {"fchown", Traced::Installer, true, {"ENOSYS", "EOPNOTSUPP", "EPERM"}},
    {"utimensat", Traced::Installer, true, {"ENOSYS", "EOPNOTSUPP", "EPERM"}},
    {"fchmod", Traced::UnpackingTool, false, {"ENOSYS", "EOPNOTSUPP", "EPERM"}},
    {"renameat2", Traced::Installer, false, {"EINVAL", "ENOSYS", nullptr}},
    {"renameat2", Traced::Installer, true, {"EINVAL", "ENOSYS", nullptr}},
    {"renameat2", Traced::UnpackingTool, false, {"EINVAL", "ENOSYS", nullptr}},
    // Each backup flushes its file, the file again under its new name, then
    // its directory.
    {"fsync:when=2+3", Traced::Installer, false, {"EINVAL", "ENOSYS", "EOPNOTSUPP"}},
    {"fsync:when=3+3", Traced::Installer, false, {"EINVAL", "ENOSYS", "EOPNOTSUPP"}},
    // Each restored file is flushed, then its directory once it is swapped
    // in, then again both once the old file is gone: an I/O error at any of
    // them fails the restore, its backup kept.
    {"fsync:when=2+5", Traced::Installer, true, {"EINVAL", "ENOSYS", "EOPNOTSUPP"}},
    // The five files made durable together by one flush of the file system
    // (an older kernel has no syncfs: each file is then flushed by fsync),
    // then every flush of a directory and of each replacing file again.
    {"syncfs", Traced::UnpackingTool, false, {"ENOSYS", nullptr, nullptr}},
    {"fsync", Traced::UnpackingTool, false, {"EINVAL", "ENOSYS", "EOPNOTSUPP"}},
};

class RefusedCallRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
    layout_.file_size = kFileSize;
    tree_ = make_kelo_tree(layout_);
    ASSERT_FALSE(tree_.root.empty());
  }
  void TearDown() override { remove_kelo_tree(tree_); }

  KeloTree tree_;
  TreeLayout layout_;
};

TEST_F(RefusedCallRun, ARunGoesOnWithoutWhatTheFileSystemRefusesButStopsAtAnIoError) {
  for (const RefusedCall& refused : kRefusedCalls) {
    for (const char* error : {refused.refusals[0], refused.refusals[1], refused.refusals[2], "EIO"}) {
      if (error == nullptr) continue;
      const bool tool = refused.traced == Traced::UnpackingTool;
      SCOPED_TRACE(std::string(refused.calls) + " failing with " + error +
                   (tool ? " in the unpacking tool" : "") + (refused.removal ? " on removal" : ""));
      layout_.installed = refused.removal;
      reset_drive_c(tree_, layout_);
      InstallerRun installer = installer_run(refused.removal);
      const std::string injection = std::string(refused.calls) + ":error=" + error;
      if (tool) {
        install_traced_unpacking_tool(tree_);
        installer.unpacking_strace = strace_option_line("/dev/null", {injection});
      } else {
        installer.strace = strace_options("/dev/null", {injection});
      }
      const Snapshot before = snapshot(tree_.root);
      const TerminalResult result = run_on_terminal(installer_terminal_run(tree_, installer));
      if (std::string(error) != "EIO") {
        EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
        EXPECT_EQ(
            snapshot_difference(after_whole_run(before, refused.removal, kFileSize), snapshot(tree_.root)),
            "");
        continue;
      }
      const std::string text = tool              ? kUnpackErrorText
                               : refused.removal ? restore_error_text(0)
                                                 : backup_error_text(0);
      EXPECT_EQ(result.exit_status, 255);
      EXPECT_TRUE(ends_with_failure(result.output, text)) << result.output;
      EXPECT_EQ(snapshot_difference(after_swaps(before, false, tool ? kProtectedCount : 0, kFileSize),
                                    snapshot(tree_.root)),
                "");
    }
  }
}

// A real small disk: drive C is a tmpfs with only so much room, or so many
// inodes, left once it is laid out, or it is read-only.
struct SmallDisk {
  const char* name;
  bool removal;
  bool backups_present;  // the originals' backups are there before the run (an earlier try)
  std::size_t room;      // bytes left free; 0: no limit
  bool no_inode_left;
  bool read_only;
  bool plain_writes;          // the kernel's copy path refused (strace), so copies go through write()
  std::size_t keyboard_size;  // the package's new file; 0: as big as the others
  int stopped_at;             // the protected file whose stage fails; kProtectedCount: unpacking
};

constexpr std::size_t kKiB = 1024;

constexpr SmallDisk kSmallDisks[] = {
    // The first backup fits; the second is cut short by the full disk.
    {"SecondBackupDoesNotFit", false, false, kFileSize + kFileSize / 2, false, false, false, 0, 1},
    {"SecondBackupDoesNotFitWithPlainWrites", false, false, kFileSize + kFileSize / 2, false, false, true, 0,
     1},
    {"NoInodeForTheFirstBackup", false, false, 0, true, false, false, 0, 0},
    // The backups fit; a huge member of the package does not.
    {"HugeMemberDoesNotFit", false, false, 4 * kFileSize + 512 * kKiB, false, false, false, 4096 * kKiB, 4},
    {"RestoreDoesNotFit", true, false, kFileSize / 2, false, false, false, 0, 0},
    {"ReadOnlyInstallation", false, false, 0, false, true, false, 0, 0},
    {"ReadOnlyInstallationWithBackupsPresent", false, true, 0, false, true, false, 0, 4},
    {"ReadOnlyRemoval", true, false, 0, false, true, false, 0, 0},
};

void PrintTo(const SmallDisk& disk, std::ostream* out) { *out << disk.name; }

class SmallDiskRun : public ::testing::TestWithParam<SmallDisk> {
 protected:
  void SetUp() override {
    const SmallDisk& disk = GetParam();
    if (disk.plain_writes && strace_program().empty()) GTEST_SKIP() << "strace is not installed";
    layout_.file_size = kFileSize;
    layout_.installed = disk.removal;
    std::vector<PackageMember> members = good_members(kFileSize);
    if (disk.keyboard_size > 0)
      members.back().content = package_content(kNewKeyboardFile, disk.keyboard_size);
    layout_.package = make_package(members);
    tree_ = make_kelo_tree(layout_);
    ASSERT_FALSE(tree_.root.empty());
    if (!mount_tmpfs(tree_.drive_c, 64 * 1024 * kKiB))
      GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    mounted_ = true;
    reset_drive_c(tree_, layout_);
    if (disk.backups_present)
      for (const ProtectedName& name : kProtectedNames)
        write_file(host_path(tree_, name.backup), original_content(name.target, kFileSize));
    ASSERT_TRUE(limit_room(disk));
  }

  void TearDown() override {
    if (mounted_) unmount(tree_.drive_c);
    remove_kelo_tree(tree_);
  }

  // Shrinks the tmpfs to what it holds plus the room the case leaves.
  bool limit_room(const SmallDisk& disk) const {
    if (disk.read_only) return remount_read_only(tree_.drive_c);
    struct statvfs usage;
    if (statvfs(tree_.drive_c.c_str(), &usage) != 0) return false;
    const std::size_t used = (usage.f_blocks - usage.f_bfree) * usage.f_frsize;
    const std::size_t size = disk.room > 0 ? used + disk.room : usage.f_blocks * usage.f_frsize;
    const std::size_t inodes = disk.no_inode_left ? usage.f_files - usage.f_ffree : 0;
    std::string options = "size=" + std::to_string(size);
    if (inodes > 0) options += ",nr_inodes=" + std::to_string(inodes);
    return remount_with(tree_.drive_c, options);
  }

  KeloTree tree_;
  TreeLayout layout_;
  bool mounted_ = false;
};

TEST_P(SmallDiskRun, StopsAtTheStageThatRunsOutOfRoomAndLeavesNothingBehind) {
  const SmallDisk& disk = GetParam();
  const Snapshot before = snapshot(tree_.root);
  InstallerRun installer = installer_run(disk.removal);
  if (disk.plain_writes) installer.strace = strace_options("/dev/null", {"copy_file_range:error=ENOSYS"});
  const TerminalResult result = run_on_terminal(installer_terminal_run(tree_, installer));

  EXPECT_EQ(result.exit_status, 255) << result.output;
  const std::string text = disk.stopped_at == kProtectedCount ? kUnpackErrorText
                           : disk.removal                     ? restore_error_text(disk.stopped_at)
                                                              : backup_error_text(disk.stopped_at);
  EXPECT_TRUE(ends_with_failure(result.output, text)) << result.output;
  const int swapped = disk.backups_present ? kProtectedCount : disk.stopped_at;
  EXPECT_EQ(snapshot_difference(after_swaps(before, disk.removal, swapped, kFileSize), snapshot(tree_.root)),
            "");
}

INSTANTIATE_TEST_SUITE_P(Faults, SmallDiskRun, ::testing::ValuesIn(kSmallDisks),
                         [](const ::testing::TestParamInfo<SmallDisk>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
