// tools/teclins-on-image as a user runs it: its arguments and refusals,
// an unattended installation on a whole disk with an MBR partition table
// (made with sfdisk and mtools) worked on in place in its user-mode Linux
// guest, two calls on one image, and a call stopped while teclins waits
// for its answer. The tool runs this build's teclins and kit.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "console_text.h"
#include "fat_volume.h"
#include "kelo_fixture.h"
#include "kelo_stage.h"
#include "terminal_run.h"
#include "uml_guest.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPartitionStart = 2048;  // sectors: where the Kelo partition begins on the disk
constexpr std::size_t kSector = 512;
constexpr std::size_t kMiB = 1024 * 1024;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Bytes [from, from + count) of a file.
std::string bytes_of(const std::string& path, std::size_t from, std::size_t count) {
  const std::string all = read_file(path);
  return from >= all.size() ? "" : all.substr(from, count);
}

class ImageTool : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_scratch_directory("teclins-image-tool");
    ASSERT_NE(root_, "");
    stage_ = stage_kelo_drive(root_).stage;
    fs::create_directories(root_ + "/tmp");
  }

  void TearDown() override { remove_or_keep(root_); }

  // Why the guest or a tool it needs cannot run here; empty when they can.
  static std::string guest_missing() {
    if (MEDIA_SANITIZED) return "a sanitizer build: its programs cannot run in a user-mode Linux guest";
    return missing_fat_tool(fat_tools()) + missing_guest_part("vfat");
  }

  // A FAT16 Kelo volume of the sample, TCLD.COM hidden and system as on a
  // real installation.
  std::string volume(const std::string& name) {
    const std::string image = root_ + "/" + name;
    EXPECT_EQ(make_fat_image(image, {16, 4, 16}, "KELO", stage_), "");
    EXPECT_EQ(change_fat_attributes(image, "KLO/TCLD.COM", {"+h", "+s"}), "");
    return image;
  }

  // A whole disk: an MBR table with the volume as its first partition and a
  // Linux partition after it.
  std::string whole_disk(const std::string& name, const std::string& partition_volume) {
    const std::string disk = root_ + "/" + name;
    const std::string content = read_file(partition_volume);
    const std::size_t sectors = content.size() / kSector;
    write_file(disk, std::string(kPartitionStart * kSector, '\0') + content + std::string(8 * kMiB, '\0'));
    const std::string table = "label: dos\nstart=" + std::to_string(kPartitionStart) +
                              ", size=" + std::to_string(sectors) +
                              ", type=6\nstart=" + std::to_string(kPartitionStart + sectors) + ", type=83\n";
    write_file(root_ + "/table", table);
    const std::string command =
        std::string("'") + SFDISK_PROGRAM + "' -q '" + disk + "' < '" + root_ + "/table' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return disk;
  }

  TerminalRun tool(const std::vector<std::string>& arguments) const {
    TerminalRun run;
    run.program = IMAGE_TOOL;
    run.argv = {IMAGE_TOOL};
    run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
    run.environment = {"TECLINS_PROGRAM=" TECLINS_PROGRAM, "TECLINS_KIT=" TECLINS_KIT_DIR,
                       "TMPDIR=" + root_ + "/tmp", "LANG=C.UTF-8", "LC_ALL="};
    run.type_after = "";
    run.timeout_ms = 240000;
    return run;
  }

  // The tool with the pseudo-terminal as its standard input and output, as
  // from a person's shell.
  TerminalRun attended_tool(const std::vector<std::string>& arguments) const {
    TerminalRun run = tool(arguments);
    run.program = "/bin/sh";
    run.argv = {"sh", "-c", "exec \"$0\" \"$@\" <&1", IMAGE_TOOL};
    run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
    run.output_on_terminal = true;
    return run;
  }

  // Processes that still name this test's job folders: a guest left running.
  std::string processes_left() const {
    std::string left;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string command = read_file(entry.path().string() + "/cmdline");
      for (char& ch : command)
        if (ch == '\0') ch = ' ';
      if (command != "<missing>" && contains(command, root_ + "/tmp/")) left += pid + ": " + command + "\n";
    }
    return left;
  }

  std::string root_;
  std::string stage_;
};

// Usage and the images it refuses, each before any guest starts.
TEST_F(ImageTool, RefusesBadArgumentsAndImagesItCannotWorkOn) {
  const std::string plain = volume("plain.img");
  write_file(root_ + "/disk.qcow2", std::string("QFI\xfb\0\0\0\3", 8) + std::string(4096, '\0'));
  write_file(root_ + "/notes.txt", std::string(4096, 'x'));
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string says;
  } cases[] = {
      {"no image",
       {"--answer", "S"},
       2,
       "usage: tools/teclins-on-image [--answer S|N] [--partition N] IMAGE..."},
      {"a wrong answer", {"--answer", "yes", plain}, 2, "--answer takes S or N, not 'yes'"},
      {"a missing image", {"--answer", "S", root_ + "/none.img"}, 1, root_ + "/none.img: no such file"},
      {"an image twice", {"--answer", "S", plain, plain}, 1, plain + " is given twice"},
      {"qcow2",
       {"--answer", "S", root_ + "/disk.qcow2"},
       1,
       "is a qcow2 image: convert it to a raw one first, and back after the run (package qemu-utils):\n  "
       "qemu-img convert -O raw"},
      {"no FAT and no table",
       {"--answer", "S", root_ + "/notes.txt"},
       1,
       "notes.txt is neither a FAT volume nor a disk with a partition table (MBR or GPT)"},
      {"a partition of a volume",
       {"--answer", "S", "--partition", "1", plain},
       1,
       "is a FAT volume itself, with no partition table: --partition does not apply"},
      {"no terminal and no answer",
       {plain},
       1,
       "no terminal to answer teclins's question on (standard input and output must be one): give --answer S "
       "(or N) for a run with no one at a terminal"},
  };
  const std::string before = read_file(plain);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalRun run = tool(c.arguments);
    run.no_terminal = true;
    const TerminalResult result = run_on_terminal(run);
    EXPECT_EQ(result.exit_status, c.status) << result.output << result.errors;
    EXPECT_TRUE(contains(result.errors, c.says)) << result.errors;
    EXPECT_TRUE(fs::is_empty(root_ + "/tmp")) << "a guest was prepared";
  }
  EXPECT_TRUE(read_file(plain) == before);
}

// A user's unattended run: no terminal, --answer S, a whole MBR disk. The
// partition is worked on in place, everything outside it stays as it was,
// and the check lists all four backups, hidden and system ones too, with
// their attributes.
TEST_F(ImageTool, InstallsUnattendedOnAWholeDiskInPlace) {
  if (!guest_missing().empty()) GTEST_SKIP() << guest_missing();
  if (std::string(SFDISK_PROGRAM).empty()) GTEST_SKIP() << "sfdisk is not installed (Debian package fdisk)";
  const std::string partition = volume("partition.img");
  const std::string disk = whole_disk("disk.img", partition);
  const std::size_t volume_size = read_file(partition).size();
  const std::string table_before = bytes_of(disk, 0, kPartitionStart * kSector);
  const std::string after_before = bytes_of(disk, kPartitionStart * kSector + volume_size, 8 * kMiB);

  TerminalRun run = tool({"--answer", "S", disk});
  run.no_terminal = true;
  const TerminalResult result = run_on_terminal(run);
  EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
  EXPECT_TRUE(contains(result.output, "teclins-on-image: runs " + fs::canonical(TECLINS_PROGRAM).string() +
                                          " (TECLINS_PROGRAM), kit " +
                                          fs::canonical(TECLINS_KIT_DIR).string() + "\n"))
      << result.output;
  EXPECT_TRUE(contains(result.output, kAskInstallText + "S")) << result.output;
  EXPECT_TRUE(contains(result.output, "Concluida a instala")) << result.output;
  for (const char* attributes :
       {"  A  SH      ::/KLO/TCLD.COM\n", "  A  SH      ::/KLO/TCLD.ORG\n",
        "  A          ::/KLO/DLL/BASELIB.ORG\n", "  A          ::/KLO/LAYTABLE.ORG\n",
        "  A          ::/KLO/INSTALL/SETUPGM.ORG\n"})
    EXPECT_TRUE(contains(result.output, attributes)) << attributes << "\nin:\n" << result.output;
  EXPECT_TRUE(contains(result.output, "\nTCLD     ORG ")) << "mdir -a shows hidden files";
  EXPECT_TRUE(
      contains(result.output, "teclins-on-image: " + fs::canonical(disk).string() +
                                  " (partition 1): teclins exited with status 0; fsck.fat -n clean; 4 "
                                  "of 4 backups (.ORG)\n"))
      << result.output;
  EXPECT_TRUE(processes_left().empty()) << processes_left();

  // From outside: the partition checked again, the rest of the disk untouched.
  EXPECT_TRUE(bytes_of(disk, 0, kPartitionStart * kSector) == table_before) << "the table or the gap changed";
  EXPECT_TRUE(bytes_of(disk, kPartitionStart * kSector + volume_size, 8 * kMiB) == after_before)
      << "the disk after the partition changed";
  const std::string taken_out = root_ + "/taken-out.img";
  write_file(taken_out, bytes_of(disk, kPartitionStart * kSector, volume_size));
  EXPECT_EQ(fsck_findings(taken_out), "");
  EXPECT_EQ(fat_attributes_of(taken_out, "KLO/TCLD.ORG"), "HSA");
}

// A second call on an image a first one holds stops before it does
// anything; the first, waiting at the question on its terminal, goes on.
TEST_F(ImageTool, TwoCallsOnOneImageDoNotCollide) {
  if (!guest_missing().empty()) GTEST_SKIP() << guest_missing();
  const std::string image = volume("kelo-c.img");
  PtySession first;
  ASSERT_TRUE(pty_start(&first, attended_tool({image})));
  ASSERT_TRUE(pty_wait_for_output(&first, kAskInstallText, 120000)) << first.result.output;

  TerminalRun second = tool({"--answer", "S", image});
  second.no_terminal = true;
  const TerminalResult refused = run_on_terminal(second);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_TRUE(contains(refused.errors, fs::canonical(image).string() +
                                           " is in use by another call of teclins-on-image (or another "
                                           "program that locks it): nothing done"))
      << refused.errors;

  pty_type(&first, "n");
  const TerminalResult result = pty_finish(&first, 120000);
  pty_close(&first);
  EXPECT_EQ(result.exit_status, 255) << result.output;
  EXPECT_TRUE(contains(result.output, "teclins exited with status 255; fsck.fat -n clean; 0 of 4 backups"))
      << result.output;
  EXPECT_EQ(fsck_findings(image), "");
}

// SIGTERM while teclins waits for its answer: the guest ends teclins,
// unmounts the volume and powers off; no guest is left, the tool says so,
// and the volume is clean with nothing written.
TEST_F(ImageTool, AStoppedCallLeavesNoGuestAndACleanImage) {
  if (!guest_missing().empty()) GTEST_SKIP() << guest_missing();
  const std::string image = volume("kelo-c.img");
  PtySession call;
  ASSERT_TRUE(pty_start(&call, attended_tool({image})));
  ASSERT_TRUE(pty_wait_for_output(&call, kAskInstallText, 120000)) << call.result.output;
  kill(call.program, SIGTERM);
  const TerminalResult result = pty_finish(&call, 120000);
  pty_close(&call);
  EXPECT_EQ(result.exit_status, 128 + SIGTERM) << result.output;
  EXPECT_FALSE(result.timed_out) << "the tool or its guest went on running";
  EXPECT_TRUE(contains(result.output, fs::canonical(image).string() +
                                          ": stopped by SIGTERM: teclins ended (status 143), the guest "
                                          "unmounted the volume cleanly"))
      << result.output;
  EXPECT_TRUE(processes_left().empty()) << processes_left();
  EXPECT_EQ(fsck_findings(image), "");
  EXPECT_EQ(fat_attributes_of(image, "KLO/TCLD.COM"), "HSA");
  std::vector<VolumeEntry> entries;
  std::string error;
  ASSERT_TRUE(list_volume(image, ReadOptions{false}, &entries, &error)) << error;
  for (const VolumeEntry& entry : entries) EXPECT_FALSE(contains(entry.name, ".ORG")) << entry.name;
}

}  // namespace
