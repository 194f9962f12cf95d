// The installer on real FAT volumes, through the Linux kernel's own vfat and
// msdos drivers and through the FUSE driver fusefat, each in a user-mode
// Linux guest (uml_guest.h). Drive A is the keyboard-support diskette as
// built (FAT12, read-only), drive C a FAT16 or FAT32 image holding the
// sample Kelo 3.0 Brasil tree. Each step boots a guest, runs TECLINS there on
// a pseudo-terminal, and unmounts; then the images are read from outside
// (fat_volume.h): fsck.fat finds nothing, every name is the 8.3 entry Kelo
// reads, no entry is left over, and every file holds exactly its bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "console_text.h"
#include "fat_media.h"
#include "fat_volume.h"
#include "kelo_fixture.h"
#include "kelo_stage.h"
#include "package_writer.h"
#include "uml_guest.h"

namespace fs = std::filesystem;

namespace {

// The console up to the question, answered with S.
std::string asked(const std::string& question) {
  return crlf(kBannerText + kFoundOnDriveCText + question + "s\n\n");
}

std::string backups_text(int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += crlf(std::string("Criando backup do arquivo ") + kProtectedNames[i].kelo_target + "...\n");
  return out;
}

std::string install_text() {
  std::string out = asked(kAskInstallText) + backups_text(kProtectedCount) + crlf(kUnpackingText);
  // The unpacking tool's own lines, as the installer's console writes its.
  for (const ProtectedName& name : kProtectedNames) out += crlf(std::string(name.kelo_target) + "\n");
  return out + crlf("C:\\KLO\\KEYBOARD\\BR274.KBD\n") + crlf(kDoneInstallText);
}

std::string remove_text() {
  std::string out = asked(kAskRemoveText);
  for (const ProtectedName& name : kProtectedNames)
    out += crlf(std::string("Restaurando o arquivo ") + name.kelo_target + "...\n");
  return out + crlf(kDoneRemoveText);
}

class KeloVolume : public ::testing::TestWithParam<FatMedium> {
 protected:
  void SetUp() override {
    if (MEDIA_SANITIZED)
      GTEST_SKIP() << "a sanitizer build: its shadow memory does not fit a user-mode Linux process";
    const std::string missing_tool = missing_fat_tool(fat_tools());
    if (!missing_tool.empty()) GTEST_SKIP() << missing_tool;
    const std::string missing = missing_guest_part(GetParam().driver);
    if (!missing.empty()) GTEST_SKIP() << GetParam().driver << " cannot run: " << missing;

    root_ = make_scratch_directory("teclins-media");
    ASSERT_NE(root_, "");
    diskette_ = root_ + "/A.img";
    volume_ = root_ + "/C.img";
    fs::copy_file(TECLINS_DISKETTE_IMAGE, diskette_);

    const StagedDrive drive = stage_kelo_drive(root_);
    ASSERT_EQ(make_fat_image(volume_, GetParam().volume, "KELO", drive.stage), "");
    original_ = drive.original;
    installed_ = drive.installed;
    removed_ = drive.removed;
  }

  void TearDown() override { remove_or_keep(root_); }

  // One guest boot running the job's lines with drives A and C mounted.
  // Skips the test where the driver cannot run in the guest.
  void boot(const std::string& lines) {
    GuestBoot guest{GetParam().driver, root_, diskette_, volume_, drive_exports_line() + lines};
    const GuestOutcome outcome = boot_guest(guest);
    if (!outcome.skip.empty())
      GTEST_SKIP() << GetParam().driver << " cannot run in the guest: " << outcome.skip;
    ASSERT_EQ(outcome.failure, "") << outcome.log;
    log_ = outcome.log;
  }

  // The line that runs TECLINS from drive A, answering S.
  std::string teclins(const std::string& name, const std::string& arguments = "") const {
    return teclins_line(name, arguments);
  }

  // A run of TECLINS under strace that kills whichever of the installer and
  // the unpacking tool first reaches the injection's call.
  std::string killed_teclins(const std::string& name, const std::string& injection) const {
    return teclins_line(name, "",
                        std::string("'") + STRACE_PROGRAM +
                            "' -f -qq -e signal=none -o /dev/null -e inject=" + injection + " ");
  }

  void expect_run(const std::string& name, const std::string& status, const std::string& output) const {
    const GuestRun run = read_guest_run(root_, name);
    EXPECT_EQ(run.status, status) << name << ":\n" << run.output << run.errors << log_;
    EXPECT_EQ(run.output, output) << name;
  }

  // A run killed by SIGKILL: what reached the pipe is the start of what it
  // had printed by then, the question at least (the rest may have been in
  // its buffer).
  void expect_killed_run(const std::string& name, const std::string& printed) const {
    const GuestRun run = read_guest_run(root_, name);
    EXPECT_EQ(run.status, "signal 9") << name << ":\n" << run.output << run.errors << log_;
    EXPECT_GE(run.output.size(), asked(kAskInstallText).size() - crlf("s\n\n").size()) << run.output;
    EXPECT_EQ(printed.substr(0, run.output.size()), run.output) << name;
  }

  // Drive C read from outside holds exactly the expected tree under the
  // names Kelo reads, fsck.fat finds nothing, and drive A is as built.
  void expect_volume(const Snapshot& expected, const std::string& when) {
    SCOPED_TRACE(when);
    expect_names(expected);
    const ReadOptions options{!GetParam().writes_8_3_entries};
    const std::string extracted = root_ + "/extracted-" + std::to_string(++extractions_);
    fs::create_directories(extracted);
    ASSERT_EQ(extract_volume(volume_, options, extracted), "");
    EXPECT_EQ(snapshot_difference(expected, snapshot(extracted)), "") << "the files on C";
    EXPECT_TRUE(read_file(diskette_) == read_file(TECLINS_DISKETTE_IMAGE)) << "drive A was written";
  }

  // fsck.fat finds nothing on drive C, which holds the expected tree's
  // names and no other, each as Kelo reads it.
  void expect_names(const Snapshot& expected, const std::string& known_findings = "") {
    const ReadOptions options{!GetParam().writes_8_3_entries};
    EXPECT_EQ(fsck_findings(volume_, known_findings), "");
    std::vector<VolumeEntry> entries;
    std::string error;
    ASSERT_TRUE(list_volume(volume_, options, &entries, &error)) << error;
    Snapshot names;
    std::string not_kelo_names;
    std::string short_names;
    for (const VolumeEntry& entry : entries) {
      names[entry.name] = entry.directory ? "dir" : "file";
      short_names += " " + entry.short_name;
      if (entry.short_name != entry.name || !is_upper_case_8_3_path(entry.short_name))
        not_kelo_names += entry.name + " (8.3 entry " + entry.short_name + ")\n";
    }
    Snapshot expected_names;
    for (const auto& [path, content] : expected) expected_names[path] = content == "dir" ? "dir" : "file";
    EXPECT_EQ(snapshot_difference(expected_names, names), "") << "entries on C, as Linux reads them";
    if (GetParam().writes_8_3_entries)
      EXPECT_EQ(not_kelo_names, "") << "entries whose name Kelo reads otherwise, or not as a plain 8.3 name";
    else
      std::printf("[ names    ] %s: the 8.3 entries Kelo reads:%s\n", GetParam().driver, short_names.c_str());
  }

  std::string root_;
  std::string diskette_;
  std::string volume_;
  std::string log_;
  int extractions_ = 0;
  Snapshot original_;
  Snapshot installed_;
  Snapshot removed_;
};

TEST_P(KeloVolume, InstallationSecondInstallationAndRemoval) {
  ASSERT_NO_FATAL_FAILURE(boot(teclins("installation")));
  if (IsSkipped()) return;
  expect_run("installation", "exit 0", install_text());
  expect_volume(installed_, "after the installation");

  // A second installation keeps the backups the first one took.
  ASSERT_NO_FATAL_FAILURE(boot(teclins("second")));
  expect_run("second", "exit 0", install_text());
  expect_volume(installed_, "after the second installation");

  ASSERT_NO_FATAL_FAILURE(boot(teclins("removal", "-r")));
  expect_run("removal", "exit 0", remove_text());
  expect_volume(removed_, "after the removal");
}

// Killed at its second backup's fchmod: the first backup is in place, the
// second one's copy written under its temporary name and not yet renamed.
TEST_P(KeloVolume, InstallerKilledMidBackupThenRerun) {
  if (std::string(STRACE_PROGRAM).empty()) GTEST_SKIP() << "strace is not installed";
  ASSERT_NO_FATAL_FAILURE(boot(killed_teclins("killed", "fchmod:signal=KILL:when=2") + teclins("rerun")));
  if (IsSkipped()) return;
  expect_killed_run("killed", asked(kAskInstallText) + backups_text(2));
  expect_run("rerun", "exit 0", install_text());
  expect_volume(installed_, "after the rerun");
}

// The unpacking tool's one syncfs comes once it has written every file
// under a temporary name and placed none of them; the installer makes none.
TEST_P(KeloVolume, UnpackingToolKilledMidwayThenRerun) {
  if (std::string(STRACE_PROGRAM).empty()) GTEST_SKIP() << "strace is not installed";
  ASSERT_NO_FATAL_FAILURE(boot(killed_teclins("killed", "syncfs:signal=KILL:when=1") + teclins("rerun")));
  if (IsSkipped()) return;
  expect_run("killed", "exit 255",
             asked(kAskInstallText) + backups_text(kProtectedCount) +
                 crlf(kUnpackingText + kUnpackErrorText + kContactText));
  expect_run("rerun", "exit 0", install_text());
  expect_volume(installed_, "after the rerun");
}

// Member names a FAT volume would hold as other names: the driver would
// shorten CONFIG.SYSTEM to CONFIG.SYS (msdos: a file the package never
// names, replaced), give BR+274.KBD or a long name a "~1" alias Kelo cannot
// find (vfat), or make BR274.KBD. one file with BR274.KBD. The unpacking
// tool refuses each package before it writes anything, though a member
// that replaces a file comes first.
TEST_P(KeloVolume, MemberNamesNoKeloVolumeHoldsAreRefusedBeforeAnyWrite) {
  const struct {
    const char* run;
    const char* member;
    const char* reason;
  } names[] = {
      {"shortened", "KLO/CONFIG.SYSTEM", "an extension of more than 3 characters"},
      {"long", "KLO/KEYBOARD/BR274LONG.KBD", "more than 8 characters before a dot"},
      {"trailing", "KLO/KEYBOARD/BR274.KBD.", "a name in it ends with a dot"},
      {"aliased", "KLO/KEYBOARD/BR+274.KBD", "a character a Kelo name cannot hold"},
      {"directory", "KLO/KEYBOARD.LONG/US.KBD", "an extension of more than 3 characters"},
  };
  std::string lines;
  for (const auto& name : names) {
    write_file(root_ + "/" + name.run + ".pak", make_package({{"KLO/TCLD.COM", "new TCLD.COM\n"},
                                                              {"KLO/KEYBOARD/BR274.KBD", "new keyboard\n"},
                                                              {name.member, "hostile bytes\n"}}));
    lines += guest_run_line(name.run, "", "\"$KELO_ABRIDR\" \"$PWD/" + std::string(name.run) + ".pak\" C:");
  }
  ASSERT_NO_FATAL_FAILURE(boot(lines));
  if (IsSkipped()) return;
  for (const auto& name : names) {
    const GuestRun run = read_guest_run(root_, name.run);
    EXPECT_EQ(run.status, "exit 1") << name.run << ":\n" << run.output << run.errors << log_;
    EXPECT_EQ(run.output, "") << name.run;
    EXPECT_NE(run.errors.find(std::string(name.member) + ": member name "), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(name.reason), std::string::npos) << run.errors;
  }
  expect_volume(original_, "after the refused packages");
}

// Sizes a FAT volume cannot take: a member one byte past the largest file
// FAT holds, and one the volume has no room for, each a sparse member of a
// few stored bytes, are refused before anything is written; a member all
// hole comes out at its size, zeros, on the kernel's drivers.
TEST_P(KeloVolume, MembersTheVolumeCannotTakeAreRefusedAndASparseOneComesOutWhole) {
  const struct {
    const char* run;
    std::uint64_t size;
    const char* reason;
  } refused[] = {
      {"past_fat", std::uint64_t{1} << 32,
       "member of 4294967296 bytes is larger than a file on this drive can be (FAT: 4294967295 bytes)"},
      {"past_room", std::uint64_t{3} << 30, "member of 3221225472 bytes does not fit"},
  };
  std::string lines;
  for (const auto& row : refused) {
    write_file(root_ + "/" + row.run + ".pak",
               make_sparse_package("KLO/KEYBOARD/BR274.KBD", row.size, {{row.size - 5, "tail\n"}}));
    lines += guest_run_line(row.run, "", "\"$KELO_ABRIDR\" \"$PWD/" + std::string(row.run) + ".pak\" C:");
  }
  const bool kernel_driver = std::string(GetParam().driver) != "fusefat";
  if (kernel_driver) {
    write_file(root_ + "/holes.pak", make_sparse_package("KLO/ZEROS.DAT", 16384, {{16384, ""}}));
    lines += guest_run_line("holes", "", "\"$KELO_ABRIDR\" \"$PWD/holes.pak\" C:");
  }
  ASSERT_NO_FATAL_FAILURE(boot(lines));
  if (IsSkipped()) return;
  for (const auto& row : refused) {
    const GuestRun run = read_guest_run(root_, row.run);
    EXPECT_EQ(run.status, "exit 1") << row.run << ":\n" << run.output << run.errors << log_;
    EXPECT_EQ(run.output, "") << row.run;
    EXPECT_NE(run.errors.find(std::string("KLO/KEYBOARD/BR274.KBD: ") + row.reason), std::string::npos)
        << run.errors;
  }
  Snapshot expected = original_;
  if (kernel_driver) {
    const GuestRun run = read_guest_run(root_, "holes");
    EXPECT_EQ(run.status, "exit 0") << run.output << run.errors << log_;
    EXPECT_EQ(run.output, "C:\\KLO\\ZEROS.DAT\n");
    expected["KLO/ZEROS.DAT"] = file_entry(std::string(16384, '\0'));
  }
  expect_volume(expected, "after the packages");
}

// The folder locks hold on each driver: with another process holding the
// root of drive C (flock(1), as a second run would), or holding KLO\DLL
// through a second root that has drive C's KLO bind-mounted, an
// installation and the unpacking tool by hand stop before they change
// anything.
TEST_P(KeloVolume, ADriveAnotherRunHoldsIsLeftAsItIs) {
  const std::string second_root =
      "mkdir -p \"$PWD/second/KLO\" && mount --bind \"$KELO_DRIVE_C/KLO\" \"$PWD/second/KLO\"\n";
  std::string lines = second_root;
  for (const char* held : {"\"$KELO_DRIVE_C\"", "\"$PWD/second/KLO/DLL\""}) {
    const std::string holding = std::string("flock -n ") + held + " ";
    const std::string suffix = lines == second_root ? "" : "-second";
    lines += holding + teclins_line("installation" + suffix);
    lines += holding + guest_run_line("tool" + suffix, "", "\"$KELO_ABRIDR\" 'A:\\TECLINS.PAK' C:");
  }
  lines += "umount \"$PWD/second/KLO\"\n";
  ASSERT_NO_FATAL_FAILURE(boot(lines));
  if (IsSkipped()) return;
  for (const std::string suffix : {"", "-second"}) {
    expect_run("installation" + suffix, "exit 255",
               asked(kAskInstallText) + crlf(backup_error_text(0) + kContactText));
    const GuestRun run = read_guest_run(root_, "tool" + suffix);
    EXPECT_EQ(run.status, "exit 1") << run.output << run.errors << log_;
    EXPECT_NE(run.errors.find("abridr: drive C: another run is changing the drive (process "),
              std::string::npos)
        << run.errors;
  }
  expect_volume(original_, "after both runs found the drive held");
}

// How each driver takes a backup put in place without replacing a file: the
// calls that place the four backups, as strace saw them in the guest.
TEST_P(KeloVolume, BackupsGoInWithoutReplacing) {
  if (std::string(STRACE_PROGRAM).empty()) GTEST_SKIP() << "strace is not installed";
  ASSERT_NO_FATAL_FAILURE(boot(teclins_line("installation", "",
                                            std::string("'") + STRACE_PROGRAM +
                                                "' -qq -e signal=none -o \"$PWD/renames\" "
                                                "-e trace=renameat2,renameat,rename,linkat,link ")));
  if (IsSkipped()) return;
  expect_run("installation", "exit 0", install_text());
  expect_volume(installed_, "after the installation");
  std::string backups;
  const std::string calls = read_file(root_ + "/renames");
  for (std::size_t at = 0, end = 0; at < calls.size(); at = end + 1) {
    end = calls.find('\n', at);
    if (end == std::string::npos) end = calls.size();
    const std::string line = calls.substr(at, end - at);
    if (line.find(".ORG\"") != std::string::npos) backups += "  " + line + "\n";
  }
  std::printf("[ backups  ] %s:\n%s", GetParam().driver, backups.c_str());
  EXPECT_EQ(backups.find("RENAME_EXCHANGE"), std::string::npos) << backups;
  EXPECT_NE(backups.find("RENAME_NOREPLACE"), std::string::npos) << backups;
}

// Where a file system's syncfs may never reach the medium (a FUSE server
// such as fusefat answers it without a flush), each of the package's files
// is flushed by an fsync of its own before its temporary takes its name.
TEST_P(KeloVolume, EachFileIsFlushedBeforeItsNameWhereSyncfsMayNotReachTheMedium) {
  if (std::string(STRACE_PROGRAM).empty()) GTEST_SKIP() << "strace is not installed";
  if (std::string(GetParam().driver) != "fusefat") GTEST_SKIP() << "the kernel's drivers take syncfs";
  ASSERT_NO_FATAL_FAILURE(boot(teclins_line("installation", "",
                                            std::string("'") + STRACE_PROGRAM +
                                                "' -f -y -qq -e signal=none -o \"$PWD/flushes\" "
                                                "-e trace=fsync,syncfs,rename,renameat,renameat2 ")));
  if (IsSkipped()) return;
  expect_run("installation", "exit 0", install_text());
  expect_volume(installed_, "after the installation");
  const std::string calls = read_file(root_ + "/flushes");
  std::string flushed;  // each temporary's name flushed so far, between '/' and '>'
  int placed = 0;
  for (std::size_t at = 0, end = 0; at < calls.size(); at = end + 1) {
    end = calls.find('\n', at);
    if (end == std::string::npos) end = calls.size();
    const std::string line = calls.substr(at, end - at);
    if (line.find(") = 0") == std::string::npos) continue;
    if (line.find("fsync(") != std::string::npos) flushed += line;
    if (line.find("rename") == std::string::npos) continue;
    const std::size_t from = line.find('"');
    const std::size_t from_end = line.find('"', from + 1);
    const std::size_t to = line.find('"', from_end + 1);
    const std::size_t to_end = line.find('"', to + 1);
    if (to_end == std::string::npos) continue;
    const std::string temporary = line.substr(from + 1, from_end - from - 1);
    const std::string name = line.substr(to + 1, to_end - to - 1);
    if (!temporary.ends_with(".~TC") || name.ends_with(".ORG") || name.ends_with(".~TC")) continue;
    ++placed;
    EXPECT_NE(flushed.find("/" + temporary + ">"), std::string::npos) << name << " took its name unflushed";
  }
  EXPECT_EQ(placed, 5) << calls;
}

// A group that fails late: the unpacking tool by hand, its third file kept
// from going in (strace: its first rename call fails), after two files
// replaced theirs. Where names cannot be swapped (msdos) the old files come
// back from their kept copies; on every driver the drive is as it was,
// attributes too, and no copy is left.
TEST_P(KeloVolume, AGroupThatFailsLateLeavesEveryOldFileAsItWas) {
  if (std::string(STRACE_PROGRAM).empty()) GTEST_SKIP() << "strace is not installed";
  ASSERT_EQ(change_fat_attributes(volume_, "KLO/DLL/BASELIB.DLL", {"+h", "+s"}), "");
  const std::string tool = std::string("'") + STRACE_PROGRAM +
                           "' -qq -e signal=none -o /dev/null -e inject=renameat2:error=EIO:when=3 "
                           "\"$KELO_ABRIDR\" 'A:\\TECLINS.PAK' C:";
  ASSERT_NO_FATAL_FAILURE(boot(guest_run_line("tool", "", tool)));
  if (IsSkipped()) return;
  const GuestRun run = read_guest_run(root_, "tool");
  EXPECT_EQ(run.status, "exit 1") << run.output << run.errors << log_;
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors,
            "abridr: A:\\TECLINS.PAK: C:\\KLO\\TCLD.COM: cannot put in place: Input/output error\n");
  expect_volume(original_, "after the group failed");
  if (GetParam().has_attribute_ioctls) {
    EXPECT_EQ(fat_attributes_of(volume_, "KLO/DLL/BASELIB.DLL"), "HSA");
  }
}

// The attributes a Kelo system gives its files survive an installation and
// a removal: TCLD.COM hidden and system, BASELIB.DLL system, LAYTABLE.KTB
// read-only without the archive bit. Each backup has its original's byte,
// each file of the package takes the hidden and system bits of the file it
// replaces (not read-only: it is a new file), and each restored original
// has its own byte again.
TEST_P(KeloVolume, AttributesSurviveAnInstallationAndARemoval) {
  if (!GetParam().has_attribute_ioctls)
    GTEST_SKIP() << GetParam().driver << " answers no FAT attribute ioctl: a file's attributes are its own";
  ASSERT_EQ(change_fat_attributes(volume_, "KLO/TCLD.COM", {"+h", "+s"}), "");
  ASSERT_EQ(change_fat_attributes(volume_, "KLO/DLL/BASELIB.DLL", {"+s"}), "");
  ASSERT_EQ(change_fat_attributes(volume_, "KLO/LAYTABLE.KTB", {"-a", "+r"}), "");
  const struct {
    const char* path;
    const char* installed;  // or nullptr: gone after the removal
    const char* removed;
  } files[] = {
      {"KLO/TCLD.COM", "HSA", "HSA"},        {"KLO/TCLD.ORG", "HSA", nullptr},
      {"KLO/DLL/BASELIB.DLL", "SA", "SA"},   {"KLO/DLL/BASELIB.ORG", "SA", nullptr},
      {"KLO/LAYTABLE.KTB", "A", "R"},        {"KLO/LAYTABLE.ORG", "R", nullptr},
      {"KLO/INSTALL/SETUPGM.EXE", "A", "A"}, {"KLO/KEYBOARD/BR274.KBD", "A", "A"},
  };
  ASSERT_NO_FATAL_FAILURE(boot(teclins("installation")));
  if (IsSkipped()) return;
  expect_run("installation", "exit 0", install_text());
  for (const auto& file : files)
    EXPECT_EQ(fat_attributes_of(volume_, file.path), file.installed) << file.path;
  ASSERT_NO_FATAL_FAILURE(boot(teclins("removal", "-r")));
  expect_run("removal", "exit 0", remove_text());
  expect_volume(removed_, "after the removal");
  for (const auto& file : files) {
    if (file.removed != nullptr) {
      EXPECT_EQ(fat_attributes_of(volume_, file.path), file.removed) << file.path;
    }
  }
}

// A BASELIB.DLL of FAT's largest size, 4 GiB - 1 bytes, made in the guest
// (the sample's bytes, zeros, and a mark in its last four bytes), on FAT32
// through the kernel's vfat driver: the installation backs it up whole, the
// removal puts it back whole. The volume needs room for the file twice
// over (its backup, and on removal the restore's temporary); the image
// stays sparse where nothing is written.
constexpr FatMedium kLargestFileCases[] = {{"VfatFat32", "vfat", true, true, {32, 64, 8400}}};

class LargestFatFile : public KeloVolume {
 protected:
  static constexpr long long kLargest = 4294967295LL;
  static constexpr char kMark[] = "LAST";

  // The job's lines that write how the file at path (from drive C) looks
  // into NAME.look: its size, its first bytes and its last four.
  static std::string look_line(const std::string& name, const std::string& path) {
    const std::string file = "\"$KELO_DRIVE_C/" + path + "\"";
    return "{ stat -c %s " + file + "; head -c " + std::to_string(original_bytes().size()) + " " + file +
           "; tail -c 4 " + file + "; } >\"$PWD/" + name + ".look\" 2>&1\n";
  }

  static std::string original_bytes() {
    return read_file(std::string(SAMPLE_ORIGINAL_DIR) + "/KLO/DLL/BASELIB.DLL");
  }

  // How the largest file looks: its size on a line, its start, its mark.
  static std::string largest_look() { return std::to_string(kLargest) + "\n" + original_bytes() + kMark; }

  std::string look(const std::string& name) const { return read_file(root_ + "/" + name + ".look"); }
};

TEST_P(LargestFatFile, IsBackedUpAndPutBackWhole) {
  const std::string dll = "\"$KELO_DRIVE_C/KLO/DLL/BASELIB.DLL\"";
  const std::string make_largest = "truncate -s " + std::to_string(kLargest) + " " + dll + " && printf " +
                                   kMark + " | dd of=" + dll + " bs=1 seek=" + std::to_string(kLargest - 4) +
                                   " conv=notrunc status=none\n";
  ASSERT_NO_FATAL_FAILURE(boot(make_largest + look_line("original", "KLO/DLL/BASELIB.DLL") +
                               teclins("installation") + look_line("backup", "KLO/DLL/BASELIB.ORG")));
  if (IsSkipped()) return;
  EXPECT_EQ(look("original"), largest_look());
  expect_run("installation", "exit 0", install_text());
  EXPECT_EQ(look("backup"), largest_look());
  // fsck.fat misreads each file of the largest size, and says it would change nothing.
  const std::string unchanged = "Leaving filesystem unchanged.\n";
  expect_names(installed_, largest_file_misread("/KLO/DLL/BASELIB.ORG") + unchanged);

  ASSERT_NO_FATAL_FAILURE(boot(teclins("removal", "-r") + look_line("restored", "KLO/DLL/BASELIB.DLL")));
  expect_run("removal", "exit 0", remove_text());
  EXPECT_EQ(look("restored"), largest_look());
  expect_names(removed_, largest_file_misread("/KLO/DLL/BASELIB.DLL") + unchanged);
}

INSTANTIATE_TEST_SUITE_P(Media, LargestFatFile, ::testing::ValuesIn(kLargestFileCases),
                         [](const ::testing::TestParamInfo<FatMedium>& param) {
                           return std::string(param.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Media, KeloVolume, ::testing::ValuesIn(kFatMedia),
                         [](const ::testing::TestParamInfo<FatMedium>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
