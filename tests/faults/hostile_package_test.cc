// A hostile or damaged package on drive A, run through the whole installer:
// the unpacking tool refuses it with a message naming the package, the
// installer fails with "Erro ao descompactar arquivos.\n\a", and the unpack
// step has written nothing anywhere, on the drive or outside it. The backups
// taken before the unpack step stay, as designed. Each hostile member comes
// last, after the good ones, so a tool that wrote as it read would already
// have written those. The rows are those of the tool's own tables
// (hostile_packages.h) that reach outside the drives or for the diskette's
// own program; the tool's tests run them all.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "hostile_packages.h"
#include "kelo_fixture.h"

namespace {

class HostilePackageRun : public ::testing::Test {
 protected:
  void TearDown() override { remove_kelo_tree(tree_); }

  // Lays a tree out with the package made for it, runs an installation, and
  // checks the refusal: the failure text, a message from the tool naming
  // the package, and nothing changed but the backups.
  void expect_refused(const std::function<std::string(const KeloTree&)>& package,
                      void (*prepare)(const KeloTree&) = nullptr) {
    remove_kelo_tree(tree_);
    errors_.clear();
    tree_ = make_kelo_tree({});
    ASSERT_FALSE(tree_.root.empty());
    write_file(tree_.drive_a + "/TECLINS.PAK", package(tree_));
    if (prepare != nullptr) prepare(tree_);
    const Snapshot before = snapshot(tree_.root);
    const TerminalResult result = run_on_terminal(installer_terminal_run(tree_, {}));
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_TRUE(ends_with_failure(result.output, kUnpackErrorText)) << result.output;
    EXPECT_NE(result.errors.find("TECLINS.PAK"), std::string::npos) << result.errors;
    EXPECT_EQ(snapshot_difference(after_swaps(before, false, kProtectedCount, 0), snapshot(tree_.root)), "")
        << result.errors;
    errors_ = result.errors;
  }

  KeloTree tree_;
  std::string errors_;  // the last run's standard error
};

TEST_F(HostilePackageRun, HostileMembersAreRefusedAndNothingIsWritten) {
  for (const HostileCase& hostile : kHostileCases) {
    if (!hostile.whole_program) continue;
    SCOPED_TRACE(hostile.name);
    expect_refused([&](const KeloTree& tree) {
      return make_package(with_hostile_members(good_members(0), hostile, tree.outside),
                          hostile_form(hostile));
    });
    EXPECT_NE(errors_.find(hostile_reason(hostile, tree_.outside)), std::string::npos) << errors_;
  }
}

TEST_F(HostilePackageRun, DamagedPackagesAreRefusedAndNothingIsWritten) {
  for (const DamagedCase& damaged : kDamagedCases) {
    if (!damaged.whole_program) continue;
    SCOPED_TRACE(damaged.name);
    expect_refused(
        [&](const KeloTree& tree) { return damaged_package(damaged, tree.outside + "/POINTEE.TXT"); });
  }
}

// A member named like a backup the installation has just taken, in any
// case: were it unpacked, the only copy of the original would be the
// package's, and a removal would "restore" that. The backups stay the
// originals, and a removal then puts every original back.
TEST_F(HostilePackageRun, AMemberNamedLikeABackupIsRefusedAndTheOriginalsComeBack) {
  for (const char* name : {"KLO/DLL/BASELIB.ORG", "klo/install/setupgm.org", "Klo/TclD.Org"}) {
    SCOPED_TRACE(name);
    expect_refused([&](const KeloTree&) {
      std::vector<PackageMember> members = good_members(0);
      members.push_back({name, "the package's own bytes\n"});
      return make_package(members);
    });
    EXPECT_NE(errors_.find(std::string(name) + ": member names C:\\KLO\\"), std::string::npos) << errors_;
    const Snapshot installed = snapshot(tree_.root);
    const TerminalResult removal = run_on_terminal(installer_terminal_run(tree_, installer_run(true)));
    EXPECT_EQ(removal.exit_status, 0) << removal.output;
    EXPECT_EQ(snapshot_difference(after_swaps(installed, true, kProtectedCount, 0), snapshot(tree_.root)),
              "");
  }
}

// A member whose header claims 2^62 bytes, 10 KiB of them stored: refused
// by its size before a byte is written, long before the terminal run's
// time is up, where reading its holes through would take months.
TEST_F(HostilePackageRun, AMemberLargerThanTheDriveIsRefusedAtOnce) {
  expect_refused([](const KeloTree&) {
    constexpr std::uint64_t kHuge = std::uint64_t{1} << 62;
    return make_sparse_package("KLO/KEYBOARD/BR274.KBD", kHuge + 1,
                               {{0, std::string(10239, 'x')}, {kHuge, "y"}});
  });
  EXPECT_NE(errors_.find("KLO/KEYBOARD/BR274.KBD: member of 4611686018427387905 bytes does not fit"),
            std::string::npos)
      << errors_;
}

// A good package whose new directory is, on the disk, a symbolic link to a
// directory outside the drive: the tool must not write through it.
TEST_F(HostilePackageRun, AMemberAimedThroughASymbolicLinkOnTheDiskIsRefused) {
  expect_refused([](const KeloTree&) { return make_package(good_members(0)); },
                 [](const KeloTree& tree) {
                   mkdir((tree.outside + "/KEYBOARD").c_str(), 0755);
                   write_file(tree.outside + "/KEYBOARD/US.KBD", "the user's own keyboard file\n");
                   symlink((tree.outside + "/KEYBOARD").c_str(), (tree.drive_c + "/KLO/KEYBOARD").c_str());
                 });
}

}  // namespace
