// A hostile or damaged package on drive A, run through the whole installer:
// the unpacking tool refuses it with a message naming the package, the
// installer fails with "Erro ao descompactar arquivos.\n\a", and the unpack
// step has written nothing anywhere, on the drive or outside it. The backups
// taken before the unpack step stay, as designed. Each hostile member comes
// last, after the good ones, so a tool that wrote as it read would already
// have written those.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <utility>

#include "kelo_fixture.h"

namespace {

// In a name or link, "@OUTSIDE@" stands for the outside directory's host
// path and "@LONG@" for a name long enough to need a pax header.
struct HostileMember {
  const char* name;
  char type;
  const char* link;
};

struct HostileCase {
  const char* name;
  HostileMember members[2];  // appended to the good package; a null name ends the list
};

constexpr HostileCase kHostileCases[] = {
    {"AbsoluteHostPath", {{"@OUTSIDE@/ABSOLUTE.TXT", 'f', ""}}},
    {"RootedKeloPath", {{"\\KLO\\ROOTED.TXT", 'f', ""}}},
    {"DriveLetter", {{"C:/KLO/DRIVE.TXT", 'f', ""}}},
    {"DriveLetterWithoutSeparator", {{"A:TECLINS", 'f', ""}}},
    {"ClimbsOut", {{"../outside/CLIMB.TXT", 'f', ""}}},
    {"ClimbsOutFromInside", {{"KLO/DLL/../../../outside/CLIMB.TXT", 'f', ""}}},
    {"ClimbsOutWithBackslashes", {{"KLO\\..\\..\\outside\\CLIMB.TXT", 'f', ""}}},
    {"LongPaxNameThatClimbsOut", {{"KLO/@LONG@/../../../outside/PAX.TXT", 'f', ""}}},
    {"SymbolicLinkThenAFileThroughIt", {{"KLO/LINK", 'l', "@OUTSIDE@"}, {"KLO/LINK/THROUGH.TXT", 'f', ""}}},
    {"HardLinkToAMember", {{"KLO/HARD.DLL", 'h', "KLO/DLL/BASELIB.DLL"}}},
    {"HardLinkOutside", {{"KLO/HARD.TXT", 'h', "@OUTSIDE@/POINTEE.TXT"}}},
    {"CharacterDevice", {{"KLO/NULL.DEV", 'c', ""}}},
    {"BlockDevice", {{"KLO/DISK.DEV", 'b', ""}}},
    {"Fifo", {{"KLO/PIPE", 'p', ""}}},
    {"DuplicateName", {{"KLO/TCLD.COM", 'f', ""}}},
    {"DuplicateNameInOtherCase", {{"klo/tcld.com", 'f', ""}}},
    {"FileBelowAFile", {{"KLO/TCLD.COM/INNER.TXT", 'f', ""}}},
};

std::string expand(std::string text, const KeloTree& tree) {
  const std::pair<std::string, std::string> marks[] = {{"@OUTSIDE@", tree.outside},
                                                       {"@LONG@", std::string(120, 'D')}};
  for (const auto& [mark, value] : marks)
    if (const std::size_t at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), value);
  return text;
}

// Bytes of the good package, damaged one way each.
struct DamagedCase {
  const char* name;
  std::string (*damage)(const std::vector<PackageMember>& members, const std::string& package);
};

const DamagedCase kDamagedCases[] = {
    {"CutInAHeader", [](const std::vector<PackageMember>& m,
                        const std::string& p) { return p.substr(0, ustar_member_offset(m, 2) + 100); }},
    {"CutInTheData", [](const std::vector<PackageMember>& m,
                        const std::string& p) { return p.substr(0, ustar_member_offset(m, 1) + 512 + 10); }},
    // Three members lost, and the cut falls where a header would begin.
    {"CutAtAMemberBoundary", [](const std::vector<PackageMember>& m,
                                const std::string& p) { return p.substr(0, ustar_member_offset(m, 2)); }},
    {"HeaderChecksumWrong",
     [](const std::vector<PackageMember>& m, const std::string& p) {
       std::string damaged = p;
       damaged[ustar_member_offset(m, 1) + 5] ^= 0x20;  // A letter of the second member's name changes case.
       return damaged;
     }},
    {"CompressedStreamCorrupt",
     [](const std::vector<PackageMember>& m, const std::string&) {
       std::string p = make_package(m, {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_GZIP});
       p[p.size() / 2] ^= 0x55;
       return p;
     }},
    {"Empty", [](const std::vector<PackageMember>&, const std::string&) { return std::string(); }},
};

class HostilePackageRun : public ::testing::Test {
 protected:
  void TearDown() override { remove_kelo_tree(tree_); }

  // Lays a tree out with the package made for it, runs an installation, and
  // checks the refusal: the failure text, a message from the tool naming
  // the package, and nothing changed but the backups.
  void expect_refused(const std::function<std::string(const KeloTree&)>& package,
                      void (*prepare)(const KeloTree&) = nullptr) {
    remove_kelo_tree(tree_);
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
  }

  KeloTree tree_;
};

TEST_F(HostilePackageRun, HostileMembersAreRefusedAndNothingIsWritten) {
  for (const HostileCase& hostile : kHostileCases) {
    SCOPED_TRACE(hostile.name);
    expect_refused([&](const KeloTree& tree) {
      std::vector<PackageMember> members = good_members(0);
      for (const HostileMember& member : hostile.members) {
        if (member.name == nullptr) break;
        members.push_back(
            {expand(member.name, tree), "hostile bytes\n", member.type, expand(member.link, tree)});
      }
      return make_package(members);
    });
  }
}

TEST_F(HostilePackageRun, DamagedPackagesAreRefusedAndNothingIsWritten) {
  const std::vector<PackageMember> members = good_members(0);
  const std::string package = make_package(members);
  for (const DamagedCase& damaged : kDamagedCases) {
    SCOPED_TRACE(damaged.name);
    expect_refused([&](const KeloTree&) { return damaged.damage(members, package); });
  }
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
