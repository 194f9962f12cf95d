// A power cut at each block write of an installation and of a removal, on
// the kernel's vfat (FAT16, FAT32) and msdos drivers (power_cut.h). After
// each cut the volume is repaired with fsck.fat -a, as a Kelo disk check
// would, and read from outside: every protected file is whole, old or new;
// every backup there holds the original; a file of the package never stands
// at a protected file's place without its backup (so a removal never drops
// a backup before its restored file is on disk); nothing else of the tree
// has changed. Then the same command, run again, ends as one uncut run.
//
// The same on a package of many members, most of them into one new folder
// (many_members.h): every member whole old or whole new, none of size 0 or
// cut short under its name.
//
// Every cut is checked too: the volume is its start with exactly the writes
// made before the cut. By default a few cut points spread over the run;
// POWER_CUT_ALL=1 cuts at every write, POWER_CUT_JOBS=N (default 1) cuts N
// guests side by side.

#include "power_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fat_media.h"
#include "fat_volume.h"
#include "kelo_fixture.h"
#include "kelo_stage.h"
#include "many_members.h"
#include "uml_guest.h"

namespace fs = std::filesystem;

namespace {

struct CutCase {
  const char* name;
  FatMedium medium;
  bool removal;
  bool many_members;  // the package of many_members.h on the diskette, not the real one
  // Files added to KLO, which holds 9 entries: with 6 more its first free
  // entry is the last of a 512-byte sector, and a backup's temporary goes
  // there, its new name's entry (were it taken after it) in the next sector.
  int klo_fillers;
};

constexpr CutCase kCases[] = {
    {"VfatFat16Installation", kVfatFat16, false, false, 0},
    {"VfatFat16Removal", kVfatFat16, true, false, 0},
    {"VfatFat32Installation", kVfatFat32, false, false, 0},
    {"VfatFat32Removal", kVfatFat32, true, false, 0},
    {"MsdosFat16Installation", kMsdosFat16, false, false, 0},
    {"MsdosFat16Removal", kMsdosFat16, true, false, 0},
    {"VfatFat16InstallationBackupsAtASectorsEnd", kVfatFat16, false, false, 6},
    // A removal puts the backups back and leaves the package's other files:
    // how many there are changes nothing it does.
    {"VfatFat16ManyMembers", kVfatFat16, false, true, 0},
    {"VfatFat32ManyMembers", kVfatFat32, false, true, 0},
    {"MsdosFat16ManyMembers", kMsdosFat16, false, true, 0},
};

void PrintTo(const CutCase& cut, std::ostream* out) { *out << cut.name; }

constexpr int kSampledPoints = 4;

// A member's path as the volume holds it: on the kernel's drivers the tool
// gives every name it makes its 8.3 form in upper case, as Kelo does, and
// the tree it adds to is in upper case too.
std::string as_stored(const std::string& path) {
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool is_fsck_recovery(const std::string& path) {
  return path.size() == 12 && path.rfind("FSCK", 0) == 0 && path.compare(8, 4, ".REC") == 0;
}

// A guest's own folder: its two drives and its job.
struct GuestPlace {
  std::string root;
  std::string diskette;
  std::string volume;
};

class PowerCut : public ::testing::TestWithParam<CutCase> {
 public:
  void SetUp() override {
    const std::string missing = missing_part(GetParam().medium.driver);
    if (!missing.empty()) GTEST_SKIP() << missing;

    root_ = make_scratch_directory("teclins-power-cut");
    ASSERT_NE(root_, "");
    make_start_image();
    if (!HasFatalFailure() && GetParam().removal) install_on_start_image();
  }

  // Why the test cannot run here, or "".
  static std::string missing_part(const std::string& driver) {
    if (MEDIA_SANITIZED) return "a sanitizer build: its shadow memory does not fit a user-mode Linux process";
    if (std::string(STRACE_PROGRAM).empty()) return "strace is not installed";
    std::string missing_tool = missing_fat_tool(fat_tools());
    if (!missing_tool.empty()) return missing_tool;
    const std::string missing = missing_guest_part(driver);
    return missing.empty() ? "" : driver + " cannot run: " + missing;
  }

  // The volume as a Kelo 3.0 Brasil installation has it, with its unpacking
  // tool; and what it holds after an installation and after a removal.
  void make_start_image() {
    const StagedDrive drive = stage_kelo_drive(root_, GetParam().klo_fillers);
    start_ = root_ + "/start.img";
    ASSERT_EQ(make_fat_image(start_, GetParam().medium.volume, "KELO", drive.stage), "");
    original_ = drive.original;
    installed_ = drive.installed;
    for (const ProtectedName& name : kProtectedNames) members_.emplace_back(name.target);
    members_.emplace_back(kNewKeyboardFile);
    diskette_ = TECLINS_DISKETTE_IMAGE;
    if (GetParam().many_members) {
      leave_free_entries_among_the_keyboard_files();
      put_many_members_on_the_diskette();
    }
    expected_ = GetParam().removal ? drive.removed : installed_;
  }

  // KLO\KEYBOARD as a folder some of whose files were deleted: free entries,
  // one and two side by side, among the files, where a new name may land
  // behind its temporary's entry.
  void leave_free_entries_among_the_keyboard_files() {
    const std::string filler = root_ + "/filler";
    auto path_of = [](int i) { return "KLO/KEYBOARD/KF" + std::to_string(10 + i) + ".TXT"; };
    constexpr int kFillers = 24;
    for (int i = 0; i < kFillers; ++i) {
      write_file(filler, path_of(i) + "\r\n");
      ASSERT_EQ(put_file_on_image(start_, filler, path_of(i)), "");
    }
    // One, then pairs: KF11, KF14 and KF15, KF18 and KF19, ...
    for (int i = 0; i < kFillers; ++i) {
      if (i == 1 || (i >= 4 && i < 22 && i % 4 < 2)) {
        ASSERT_EQ(delete_from_image(start_, path_of(i)), "");
      } else {
        original_[path_of(i)] = file_entry(path_of(i) + "\r\n");
        installed_[path_of(i)] = original_[path_of(i)];
      }
    }
  }

  // The diskette with the package of many members in place of the real
  // one, and what an installation of it leaves.
  void put_many_members_on_the_diskette() {
    const std::vector<PackageMember> package = many_member_package();
    const std::string package_file = root_ + "/TECLINS.PAK";
    write_file(package_file, make_package(package));
    diskette_ = root_ + "/many-members.img";
    fs::copy_file(TECLINS_DISKETTE_IMAGE, diskette_);
    ASSERT_EQ(put_file_on_image(diskette_, package_file, "TECLINS.PAK"), "");
    members_.clear();
    for (const PackageMember& member : package) {
      const std::string path = as_stored(member.name);
      members_.push_back(path);
      installed_[path] = file_entry(member.content);
      for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        installed_[path.substr(0, slash)] = "dir";
    }
  }

  // A removal starts from an installation.
  void install_on_start_image() {
    const GuestPlace place = guest_place("installer");
    fs::copy_file(start_, place.volume, fs::copy_options::overwrite_existing);
    const GuestOutcome outcome = boot_guest(boot_of(place, teclins("installation", false)));
    if (!outcome.skip.empty()) GTEST_SKIP() << outcome.skip;
    ASSERT_EQ(outcome.failure, "") << outcome.log;
    ASSERT_EQ(read_guest_run(place.root, "installation").status, "exit 0");
    fs::copy_file(place.volume, start_, fs::copy_options::overwrite_existing);
  }

  void TearDown() override { remove_or_keep(root_); }

  [[nodiscard]] GuestPlace guest_place(const std::string& name) const {
    GuestPlace place{root_ + "/" + name, root_ + "/" + name + "/A.img", root_ + "/" + name + "/C.img"};
    fs::create_directories(place.root);
    if (!fs::exists(place.diskette)) fs::copy_file(diskette_, place.diskette);
    return place;
  }

  static GuestBoot boot_of(const GuestPlace& place, const std::string& lines) {
    return {GetParam().medium.driver, place.root, place.diskette, place.volume, drive_exports_line() + lines};
  }

  static std::string teclins(const std::string& name, bool removal) {
    return teclins_line(name, removal ? "-r" : "");
  }

  // The volume's files, as Linux reads them, FSCKnnnn.REC at the root
  // apart. Empty with *problem set when it cannot be read.
  static Snapshot volume_files(const GuestPlace& place, const std::string& name, std::string* problem) {
    const std::string extracted = place.root + "/" + name;
    remove_tree(extracted);
    fs::create_directories(extracted);
    *problem = extract_volume(place.volume, {}, extracted);
    Snapshot files = snapshot(extracted);
    for (auto entry = files.begin(); entry != files.end();)
      entry = is_fsck_recovery(entry->first) ? files.erase(entry) : std::next(entry);
    return files;
  }

  static bool same_ignoring_case(const std::string& one, const std::string& other) {
    return std::equal(one.begin(), one.end(), other.begin(), other.end(),
                      [](char a, char b) { return std::toupper(a) == std::toupper(b); });
  }

  static bool is_protected_target(const std::string& path) {
    return std::ranges::any_of(kProtectedNames,
                               [&](const ProtectedName& name) { return path == name.target; });
  }

  // What is wrong with the package's other members after a cut, or "":
  // each absent or its old file where there was one, or whole new; never
  // empty or cut short unless it is so in both.
  [[nodiscard]] std::string broken_members(const Snapshot& files) const {
    std::string wrong;
    for (const std::string& path : members_) {
      if (is_protected_target(path)) continue;
      // As Kelo finds it, whatever the case Linux shows: a disk check
      // leaves only the 8.3 entry of a long name cut in two.
      const auto found = std::find_if(files.begin(), files.end(),
                                      [&](const auto& file) { return same_ignoring_case(file.first, path); });
      const auto old_file = original_.find(path);
      const bool whole_old = old_file == original_.end()
                                 ? found == files.end()
                                 : found != files.end() && found->second == old_file->second;
      if (!whole_old && (found == files.end() || found->second != installed_.at(path)))
        wrong +=
            path +
            (found == files.end() ? " is gone" : " is neither whole old nor whole new: " + found->second) +
            "\n";
    }
    return wrong;
  }

  // What is wrong with a repaired volume after a cut, or "".
  [[nodiscard]] std::string broken_promises(const Snapshot& files) const {
    std::string wrong;
    for (const ProtectedName& name : kProtectedNames) {
      const std::string& old_file = original_.at(name.target);
      const std::string& new_file = installed_.at(name.target);
      const auto target = files.find(name.target);
      const auto backup = files.find(name.backup);
      if (target == files.end() || (target->second != old_file && target->second != new_file))
        wrong += std::string(name.target) + " is neither whole old nor whole new\n";
      if (backup != files.end() && backup->second != old_file)
        wrong += std::string(name.backup) + " does not hold the original\n";
      if (target != files.end() && target->second == new_file && backup == files.end())
        wrong += std::string(name.target) + " is the package's file, and its backup is gone\n";
    }
    wrong += broken_members(files);
    for (const auto& [path, content] : original_) {
      if (is_protected_target(path) || std::find(members_.begin(), members_.end(), path) != members_.end())
        continue;
      const auto found = files.find(path);
      if (found == files.end() || found->second != content) wrong += path + " has changed\n";
    }
    return wrong;
  }

  // One cut at write cut_at, checked, then the run again. "" when all is as
  // promised, else what is not. *cut: whether the run reached that write.
  std::string cut_and_rerun(const GuestPlace& place, int cut_at, bool* cut) const {
    const std::string at = "cut at write " + std::to_string(cut_at) + ": ";
    fs::copy_file(start_, place.volume, fs::copy_options::overwrite_existing);
    const std::string write_log = place.root + "/writes.log";
    const CutOutcome outcome =
        boot_guest_with_cut(boot_of(place, teclins("cut", GetParam().removal)), cut_at, write_log);
    *cut = outcome.cut;
    if (!outcome.failure.empty()) return at + outcome.failure + outcome.log;
    const std::string harness = check_write_log(outcome.ready_image, write_log, place.volume);
    if (!harness.empty()) return at + "the harness: " + harness + "\n";
    std::string report;
    const std::string repair = repair_fat_image(place.volume, &report);
    if (!repair.empty()) return at + repair;
    std::string problem;
    const Snapshot cut_files = volume_files(place, "after-cut", &problem);
    if (!problem.empty()) return at + problem;
    const std::string wrong = broken_promises(cut_files);
    if (!wrong.empty()) return at + "after fsck.fat -a:\n" + wrong + "fsck.fat said:\n" + report;

    const GuestOutcome rerun = boot_guest(boot_of(place, teclins("rerun", GetParam().removal)));
    if (!rerun.failure.empty()) return at + "the rerun: " + rerun.failure + rerun.log;
    const GuestRun run = read_guest_run(place.root, "rerun");
    if (run.status != "exit 0") return at + "the rerun: " + run.status + "\n" + run.output + run.errors;
    const std::string findings = fsck_findings(place.volume);
    if (!findings.empty()) return at + "after the rerun: " + findings;
    const Snapshot rerun_files = volume_files(place, "after-rerun", &problem);
    if (!problem.empty()) return at + problem;
    const std::string difference = snapshot_difference(expected_, rerun_files);
    return difference.empty() ? "" : at + "after the rerun, not as one uncut run:\n" + difference;
  }

  // What the unpacking tool run alone leaves: the package's files on the
  // original volume, no backups.
  [[nodiscard]] Snapshot unpacked_alone() const {
    Snapshot unpacked = installed_;
    for (const ProtectedName& name : kProtectedNames) {
      const auto backup = original_.find(name.backup);
      if (backup == original_.end())
        unpacked.erase(name.backup);
      else
        unpacked[name.backup] = backup->second;
    }
    return unpacked;
  }

  // What is wrong after the tool alone failed, or "": each of its files
  // whole old or whole new, nothing else changed.
  [[nodiscard]] std::string broken_by_the_tool(const Snapshot& files) const {
    const Snapshot unpacked = unpacked_alone();
    std::string wrong;
    for (const auto& [path, content] : unpacked) {
      const auto found = files.find(path);
      const auto old_file = original_.find(path);
      const bool whole_old = old_file == original_.end()
                                 ? found == files.end()
                                 : found != files.end() && found->second == old_file->second;
      if (!whole_old && (found == files.end() || found->second != content))
        wrong += path + " is neither whole old nor whole new\n";
    }
    for (const auto& [path, content] : files)
      if (!unpacked.contains(path)) wrong += path + " should not be there\n";
    return wrong;
  }

  // The run with its refuse_at-th flush by call (fsync; for the tool also
  // syncfs, by which it makes its files durable together) refused by the
  // kernel with an I/O error: the installer's run (in_tool false), or the
  // unpacking tool run alone; then the same run again. Nothing of the disk
  // is refused but that flush, so the driver still writes what it holds.
  // *done: the run made fewer such calls, and did its job.
  std::string refuse_and_rerun(const GuestPlace& place, bool in_tool, const std::string& call, int refuse_at,
                               bool* done) const {
    const std::string at = std::string(in_tool ? "the tool's" : "the installer's") + " " + call + " " +
                           std::to_string(refuse_at) + " refused: ";
    *done = false;
    fs::copy_file(start_, place.volume, fs::copy_options::overwrite_existing);
    const std::string refusal = std::string(STRACE_PROGRAM) + " -qq -o /dev/null -e signal=none" +
                                " -e inject=" + call + ":error=EIO:when=" + std::to_string(refuse_at) + " ";
    // The run refused, then the one again, behind tracer.
    auto run_line = [in_tool](const std::string& name, const std::string& tracer) {
      return in_tool ? guest_run_line(name, "s", tracer + "\"$KELO_ABRIDR\" 'A:\\TECLINS.PAK' C:")
                     : teclins_line(name, GetParam().removal ? "-r" : "", tracer);
    };
    const GuestOutcome outcome = boot_guest(boot_of(place, run_line("refused", refusal)));
    if (!outcome.failure.empty()) return at + outcome.failure + outcome.log;
    const GuestRun run = read_guest_run(place.root, "refused");
    const Snapshot expected = in_tool ? unpacked_alone() : expected_;
    std::string problem;
    if (run.status == "exit 0") {
      *done = true;
      const std::string difference = snapshot_difference(expected, volume_files(place, "done", &problem));
      return difference.empty() ? "" : at + "status 0, but not as one uncut run:\n" + difference + problem;
    }
    if (!in_tool && (run.status != "exit 255" || run.output.find("Concluida") != std::string::npos ||
                     run.output.find("Para maiores informa") == std::string::npos))
      return at + "the run did not fail with its texts: " + run.status + "\n" + run.output + run.errors;
    if (in_tool && run.errors.find("abridr: ") == std::string::npos)
      return at + "the tool failed without a word: " + run.status + "\n" + run.output;
    const std::string findings = fsck_findings(place.volume);
    if (!findings.empty()) return at + "the volume: " + findings;
    const Snapshot files = volume_files(place, "refused", &problem);
    const std::string wrong = in_tool ? broken_by_the_tool(files) : broken_promises(files);
    if (!wrong.empty() || !problem.empty()) return at + wrong + problem + run.output + run.errors;
    const GuestOutcome rerun = boot_guest(boot_of(place, run_line("rerun", "")));
    if (!rerun.failure.empty()) return at + "the rerun: " + rerun.failure + rerun.log;
    const GuestRun again = read_guest_run(place.root, "rerun");
    if (again.status != "exit 0")
      return at + "the rerun: " + again.status + "\n" + again.output + again.errors;
    const std::string difference =
        snapshot_difference(expected, volume_files(place, "after-rerun", &problem));
    return difference.empty() ? "" : at + "after the rerun, not as one uncut run:\n" + difference + problem;
  }

  // Refuses each flush of the run, then each of the tool run alone, until a
  // run makes fewer flushes than the one refused (every third by default).
  void refuse_each_flush() const {
    const GuestPlace place = guest_place("refusing");
    for (const bool in_tool : {false, true}) {
      if (in_tool && GetParam().removal) continue;  // the tool alone only once, on the installation's volume
      for (const char* call : {"fsync", "syncfs"}) {
        if (!in_tool && std::string(call) != "fsync") continue;  // the installer flushes by fsync alone
        refuse_each_call(place, in_tool, call);
      }
    }
  }

  // Refuses each call of one kind in turn (every third by default).
  void refuse_each_call(const GuestPlace& place, bool in_tool, const char* call) const {
    const int step = getenv("POWER_CUT_ALL") != nullptr ? 1 : 3;
    int refused = 0;
    bool done = false;
    for (int point = 1; !done && point < 100; point += step) {
      const std::string failure = refuse_and_rerun(place, in_tool, call, point, &done);
      if (!failure.empty()) ADD_FAILURE() << failure;
      refused += done ? 0 : 1;
    }
    EXPECT_TRUE(done) << "the run never got past its refused flushes";
    std::printf("[ flushes  ] %s: %d %s calls of the %s refused, each failing the run\n", GetParam().name,
                refused, call, in_tool ? "unpacking tool alone" : "installer's run");
  }

  // The uncut run: its count of writes, the harness checked on it. 0 after
  // a failure or a skip.
  void count_writes(int* writes) {
    *writes = 0;
    const GuestPlace counted = guest_place("uncut");
    fs::copy_file(start_, counted.volume, fs::copy_options::overwrite_existing);
    const std::string write_log = counted.root + "/writes.log";
    const CutOutcome uncut =
        boot_guest_with_cut(boot_of(counted, teclins("uncut", GetParam().removal)), 0, write_log);
    if (!uncut.skip.empty()) GTEST_SKIP() << uncut.skip;
    EXPECT_EQ(uncut.failure, "") << uncut.log;
    EXPECT_EQ(read_guest_run(counted.root, "uncut").status, "exit 0") << uncut.log;
    EXPECT_EQ(check_write_log(uncut.ready_image, write_log, counted.volume), "");
    std::string problem;
    EXPECT_EQ(snapshot_difference(expected_, volume_files(counted, "files", &problem)), "") << problem;
    if (!HasFailure()) *writes = uncut.writes;
  }

  // Cuts at each point, POWER_CUT_JOBS guests side by side; every failure.
  [[nodiscard]] std::vector<std::string> cut_at_each(const std::vector<int>& points, int* cuts) const {
    const char* jobs_setting = getenv("POWER_CUT_JOBS");
    const int jobs = jobs_setting != nullptr && std::atoi(jobs_setting) > 0 ? std::atoi(jobs_setting) : 1;
    std::mutex lock;
    std::size_t next = 0;
    std::vector<std::string> failures;
    auto take_point = [&](std::size_t* index) {
      const std::lock_guard<std::mutex> hold(lock);
      *index = next++;
      return *index < points.size();
    };
    auto worker = [&](int number) {
      const GuestPlace place = guest_place("guest-" + std::to_string(number));
      for (std::size_t index = 0; take_point(&index);) {
        bool cut = false;
        const std::string failure = cut_and_rerun(place, points[index], &cut);
        const std::lock_guard<std::mutex> hold(lock);
        *cuts += cut ? 1 : 0;
        if (!failure.empty()) failures.push_back(failure);
      }
    };
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(jobs));
    for (int i = 0; i < jobs; ++i) workers.emplace_back(worker, i);
    for (std::thread& running : workers) running.join();
    return failures;
  }

  void sweep() {
    int writes = 0;
    count_writes(&writes);
    if (writes == 0) return;
    std::vector<int> points;
    if (getenv("POWER_CUT_ALL") != nullptr) {
      for (int point = 1; point <= writes; ++point) points.push_back(point);
    } else {
      for (int i = 1; i <= kSampledPoints; ++i) points.push_back(writes * i / (kSampledPoints + 1));
    }
    int cuts = 0;
    const std::vector<std::string> failures = cut_at_each(points, &cuts);
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
    std::printf("[ cuts     ] %s: %d writes uncut, %zu points tried, %d cut, %zu failed\n", GetParam().name,
                writes, points.size(), cuts, failures.size());
    RecordProperty("cut_points", static_cast<int>(points.size()));
  }

 private:
  std::string root_;
  std::string start_;
  std::string diskette_;              // drive A as the guests get it
  std::vector<std::string> members_;  // the package's files, by path as the volume holds them
  Snapshot original_;
  Snapshot installed_;
  Snapshot expected_;
};

TEST_P(PowerCut, EveryFileWholeAfterTheDiskCheckAndTheRerunEndsAsOneUncutRun) {
  if (IsSkipped()) return;
  sweep();
}

// On real FAT drivers, a flush the kernel refuses: every refused flush of
// either program fails the run, and the volume keeps every promise a cut
// does. The FAT16 cases of both drivers; the others add nothing a refusal
// could tell apart.
TEST_P(PowerCut, ARefusedFlushFailsTheRunAndEveryFileStaysWhole) {
  if (IsSkipped()) return;
  if (GetParam().medium.volume.fat_bits != 16 || GetParam().klo_fillers != 0)
    GTEST_SKIP() << "the FAT16 cases of each driver cover the refusals";
  // About 40 flushes of the tool: some 150 s at every third.
  if (GetParam().many_members && getenv("POWER_CUT_ALL") == nullptr)
    GTEST_SKIP() << "the many members' flushes are refused with POWER_CUT_ALL=1 only";
  refuse_each_flush();
}

INSTANTIATE_TEST_SUITE_P(Media, PowerCut, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CutCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
