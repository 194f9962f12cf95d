// tools/teclins-on-image as a user runs it: its arguments and refusals,
// an unattended installation on a whole disk with an MBR partition table
// (made with sfdisk and mtools) worked on in place in its user-mode Linux
// guest, the same on virtual machines' disks (qcow2, VDI) through qemu,
// two calls on one image, calls stopped by a key or a signal, a run whose
// output goes to a pipe, and the check that changes nothing. The tool runs
// this build's teclins and kit.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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
    staged_ = stage_kelo_drive(root_);
    stage_ = staged_.stage;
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

  // Why qemu cannot open a virtual machine's disk here; empty when it can.
  static std::string qemu_missing() {
    if (std::string(QEMU_IMG_PROGRAM).empty()) return "qemu-img is not installed (Debian package qemu-utils)";
    if (std::string(QEMU_STORAGE_DAEMON_PROGRAM).empty())
      return "qemu-storage-daemon is not installed (Debian package qemu-system-common)";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "this machine gives no /dev/fuse to open";
    return "";
  }

  // Runs a command line through the shell; its output, or why it failed.
  static bool shell(const std::string& command, std::string* output) {
    std::string line = command + " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[4096];
    std::size_t got = 0;
    output->clear();
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, got);
    return pclose(pipe) == 0;
  }

  // The files of the volume at kPartitionStart of a disk in any format, read
  // through qemu's own reading of that format.
  Snapshot files_through_qemu(const std::string& disk) {
    const std::string raw = root_ + "/read.raw";
    const std::string volume = root_ + "/read-volume.img";
    const std::string extracted = root_ + "/extracted-" + std::to_string(++extractions_);
    std::string said;
    EXPECT_TRUE(
        shell(std::string("'") + QEMU_IMG_PROGRAM + "' convert -O raw '" + disk + "' '" + raw + "'", &said))
        << said;
    write_file(volume, bytes_of(raw, kPartitionStart * kSector, volume_size_));
    fs::create_directories(extracted);
    EXPECT_EQ(extract_volume(volume, ReadOptions{false}, extracted), "");
    EXPECT_EQ(fsck_findings(volume), "");
    EXPECT_EQ(fat_attributes_of(volume, "KLO/TCLD.COM"), "HSA");
    return snapshot(extracted);
  }

  // The one line --check says of an image.
  TerminalResult check(const std::string& image) const {
    TerminalRun run = tool({"--check", image});
    run.no_terminal = true;
    return run_on_terminal(run);
  }

  std::string root_;
  std::string stage_;
  StagedDrive staged_;
  std::size_t volume_size_ = 0;
  int extractions_ = 0;
};

// Usage and the images it refuses, each before any guest starts.
TEST_F(ImageTool, RefusesBadArgumentsAndImagesItCannotWorkOn) {
  const std::string plain = volume("plain.img");
  const std::string empty = root_ + "/empty.img";
  fs::create_directories(root_ + "/nothing");
  ASSERT_EQ(make_fat_image(empty, {16, 4, 16}, "EMPTY", root_ + "/nothing"), "");
  write_file(root_ + "/notes.txt", std::string(4096, 'x'));
  const std::string usage =
      "usage: teclins-on-image [--answer S|N] [--partition N] IMAGE... [TECLINS-ARGUMENT...]\n"
      "       teclins-on-image --check [--partition N] IMAGE...\n";
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string says;
  } cases[] = {
      {"no image", {"--answer", "S"}, 2, "teclins-on-image: no image given\n" + usage},
      {"an option it does not know",
       {"--bogus", plain},
       2,
       "'--bogus' is no option of teclins-on-image\n" + usage},
      {"a wrong answer", {"--answer", "yes", plain}, 2, "--answer takes S or N, not 'yes'\n" + usage},
      {"a partition with no image after it",
       {"--answer", "S", plain, "--partition", "1"},
       2,
       "--partition names no image after it\n" + usage},
      {"a check with teclins's arguments",
       {"--check", plain, "-r"},
       2,
       "--check runs no teclins: it takes no answer and no teclins argument\n" + usage},
      {"an image twice", {"--answer", "S", plain, plain}, 2, plain + " is given twice"},
      {"no terminal and no answer",
       {plain},
       2,
       "no terminal to answer teclins's question on (standard input must be one): give --answer S (or N) for "
       "a "
       "run with no one at a terminal"},
      {"a missing image", {"--answer", "S", root_ + "/none.img"}, 1, root_ + "/none.img: no such file"},
      {"no FAT and no table",
       {"--answer", "S", root_ + "/notes.txt"},
       1,
       "notes.txt is neither a FAT volume nor a disk with a partition table (MBR or GPT)"},
      {"a partition of a volume",
       {"--answer", "S", "--partition", "1", plain},
       1,
       "is a FAT volume itself, with no partition table: --partition does not apply"},
      {"a FAT volume with no Kelo on it",
       {"--answer", "S", empty},
       1,
       empty +
           " is a FAT volume with no Kelo installation on it (no KLO\\INSTALL\\VERSINFO.KLO): nothing done"},
  };
  const std::string before = read_file(plain);
  const std::string empty_before = read_file(empty);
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
  EXPECT_TRUE(read_file(empty) == empty_before);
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

  // The trace named as from the caller's directory, not the guest's.
  fs::create_directories(root_ + "/caller");
  TerminalRun run = tool({"--answer", "S", disk});
  run.no_terminal = true;
  run.directory = root_ + "/caller";
  run.environment.emplace_back("KELO_TRACE=trace.log");
  const TerminalResult result = run_on_terminal(run);
  EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
  EXPECT_TRUE(contains(read_file(root_ + "/caller/trace.log"), "teclins: exit 0 (status 0)"))
      << read_file(root_ + "/caller/trace.log");
  EXPECT_FALSE(contains(result.output + result.errors, root_ + "/tmp/"))
      << "a line names a file of the tool's own";
  EXPECT_TRUE(contains(result.output, "fsck.fat 4.") &&
              contains(result.output, "\n" + fs::canonical(disk).string() + " (partition 1): "))
      << "fsck.fat's line names the user's image";
  EXPECT_TRUE(contains(result.output, "teclins-on-image: runs " + fs::canonical(TECLINS_PROGRAM).string() +
                                          " (TECLINS_PROGRAM), kit " +
                                          fs::canonical(TECLINS_KIT_DIR).string() + "\n"))
      << result.output;
  EXPECT_TRUE(contains(result.output, kAskInstallText + "S\n")) << "the answer shown once:\n"
                                                                << result.output;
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

// From a clone, with nothing set: the build ./run-sample makes, never a
// newer sanitizer build, whose programs die in the guest.
TEST_F(ImageTool, FromACloneRunsTheSampleBuildNeverASanitizerOne) {
  if (!guest_missing().empty()) GTEST_SKIP() << guest_missing();
  const std::string clone = root_ + "/clone";
  const std::string sample_bin = clone + "/build/sample/bin";
  fs::create_directories(clone + "/tools");
  fs::create_directories(sample_bin);
  fs::create_directories(clone + "/build/asan/bin");
  fs::create_directories(clone + "/build/sample/diskette");
  write_file(clone + "/CMakePresets.json", "{}");
  fs::copy_file(IMAGE_TOOL, clone + "/tools/teclins-on-image");
  fs::copy_file(TECLINS_PROGRAM, sample_bin + "/teclins");
  fs::copy_file(fs::path(TECLINS_PROGRAM).parent_path() / "abridr", sample_bin + "/abridr");
  fs::copy(TECLINS_KIT_DIR, clone + "/build/sample/diskette/kit", fs::copy_options::recursive);
  write_file(clone + "/build/asan/CMakeCache.txt", "TECLINS_SANITIZE:STRING=address,undefined\n");
  write_file(clone + "/build/asan/bin/teclins", "#!/bin/sh\necho 'a sanitizer build ran'\nexit 1\n");
  fs::permissions(clone + "/build/asan/bin/teclins", fs::perms::owner_all);
  const std::string image = volume("kelo-c.img");

  TerminalRun run = tool({"--answer", "N", image});
  run.program = clone + "/tools/teclins-on-image";
  run.environment = {"TMPDIR=" + root_ + "/tmp", "LANG=C.UTF-8",
                     "LC_ALL=", "TECLINS_PROGRAM=", "TECLINS_KIT="};
  run.no_terminal = true;
  const TerminalResult result = run_on_terminal(run);
  EXPECT_EQ(result.exit_status, 255) << result.output << result.errors;
  EXPECT_TRUE(
      contains(result.output, "teclins-on-image: runs " + sample_bin +
                                  "/teclins (this clone's build/sample, the one ./run-sample makes), kit " +
                                  clone + "/build/sample/diskette/kit\n"))
      << result.output;
  EXPECT_FALSE(contains(result.output, "a sanitizer build ran")) << result.output;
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

// Stopped while teclins waits for its answer, by a key typed on the
// terminal or by a signal: teclins in the guest gets the signal, the guest
// unmounts the volume and powers off, the call ends at once with the
// terminal as it was, no process of it is left, the tool says what became
// of the image, and the volume is clean with nothing written.
TEST_F(ImageTool, AStoppedCallLeavesTheTerminalAsItWasNoGuestAndACleanImage) {
  if (!guest_missing().empty()) GTEST_SKIP() << guest_missing();
  const struct {
    const char* what;
    std::string key;  // typed; empty: the signal is sent instead
    int signal;
  } cases[] = {
      {"Ctrl-C", "\x03", SIGINT},
      {"Ctrl-\\", "\x1c", SIGQUIT},
      {"SIGTERM", "", SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = volume(std::string("kelo-") + std::to_string(c.signal) + ".img");
    PtySession call;
    ASSERT_TRUE(pty_start(&call, attended_tool({image})));
    ASSERT_TRUE(pty_wait_for_output(&call, kAskInstallText, 120000)) << call.result.output;
    if (c.key.empty())
      kill(call.program, c.signal);
    else
      pty_type(&call, c.key);
    // A generous bound: the call must end by itself, long before it.
    const TerminalResult result = pty_finish(&call, 20000);
    termios after{};
    ASSERT_TRUE(pty_settings(&call, &after));
    EXPECT_TRUE(same_settings(call.initial, after)) << "the terminal's settings changed";
    pty_close(&call);
    EXPECT_FALSE(result.timed_out) << "the tool or its guest went on running";
    EXPECT_EQ(result.exit_status, 128 + c.signal) << result.output;
    EXPECT_TRUE(contains(result.output, fs::canonical(image).string() + ": stopped by " + c.what +
                                            ": teclins exited with status " + std::to_string(128 + c.signal) +
                                            "; fsck.fat -n clean; 0 of 4 backups (.ORG); the guest unmounted "
                                            "the volume cleanly\n"))
        << result.output;
    EXPECT_FALSE(contains(result.output, "before any other use")) << result.output;
    EXPECT_TRUE(processes_left().empty()) << processes_left();
    EXPECT_EQ(fsck_findings(image), "");
    EXPECT_EQ(fat_attributes_of(image, "KLO/TCLD.COM"), "HSA");
    std::vector<VolumeEntry> entries;
    std::string error;
    ASSERT_TRUE(list_volume(image, ReadOptions{false}, &entries, &error)) << error;
    for (const VolumeEntry& entry : entries) EXPECT_FALSE(contains(entry.name, ".ORG")) << entry.name;
  }
}

// A signal soon after the start, before the guest has mounted anything:
// the image stays byte for byte as it was, and the tool says so rather
// than send its user to a disk check.
TEST_F(ImageTool, AnEarlySignalLeavesTheImageAsItWasAndSaysSo) {
  if (!guest_missing().empty()) GTEST_SKIP() << guest_missing();
  const std::string image = volume("kelo-c.img");
  const std::string before = read_file(image);
  TerminalRun run = tool({"--answer", "S", image});
  run.no_terminal = true;
  PtySession call;
  ASSERT_TRUE(pty_start(&call, run));
  usleep(300 * 1000);
  kill(call.program, SIGTERM);
  const TerminalResult result = pty_finish(&call, 60000);
  pty_close(&call);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 128 + SIGTERM) << result.output << result.errors;
  EXPECT_TRUE(contains(result.output, fs::canonical(image).string() +
                                          ": stopped by SIGTERM: nothing was mounted: left as it was\n"))
      << result.output;
  EXPECT_FALSE(contains(result.output, "fsck.fat")) << result.output;
  EXPECT_TRUE(read_file(image) == before) << "the image changed";
  EXPECT_TRUE(processes_left().empty()) << processes_left();
}

// A person at the terminal whose output goes to a pipe (| tee log): the
// question is asked on the terminal and answered there, and the log holds
// the host's line ends and none of the guest kernel's own lines.
TEST_F(ImageTool, AnAttendedRunWithItsOutputInAPipe) {
  if (!guest_missing().empty()) GTEST_SKIP() << guest_missing();
  const std::string image = volume("kelo-c.img");
  TerminalRun run = tool({image});
  run.program = "/bin/sh";
  run.argv = {"sh", "-c", "exec \"$0\" \"$@\" </dev/tty", IMAGE_TOOL, image};
  PtySession call;
  ASSERT_TRUE(pty_start(&call, run));
  ASSERT_TRUE(pty_wait_for_output(&call, kAskInstallText, 120000)) << call.result.output;
  pty_type(&call, "s");
  const TerminalResult result = pty_finish(&call, 120000);
  pty_close(&call);
  EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
  EXPECT_TRUE(contains(result.output, "Concluida a instala")) << result.output;
  EXPECT_TRUE(
      contains(result.output, "teclins exited with status 0; fsck.fat -n clean; 4 of 4 backups (.ORG)\n"))
      << result.output;
  EXPECT_FALSE(contains(result.output, "\r")) << "line ends other than the host's";
  for (const char* chatter : {"Powering off", "reboot:", "System halted", "I/O error"})
    EXPECT_FALSE(contains(result.output + result.errors, chatter)) << chatter;
}

// A virtual machine's disk, a whole disk (MBR, FAT16 at 1 MiB) in its own
// format: installed on and removed from in place through qemu, still in its
// format afterwards, holding what an installation and a removal leave when
// read through qemu; --check reads it and changes nothing.
TEST_F(ImageTool, InstallsAndRemovesOnVirtualMachinesDisksInTheirFormat) {
  if (!guest_missing().empty()) GTEST_SKIP() << guest_missing();
  if (std::string(SFDISK_PROGRAM).empty()) GTEST_SKIP() << "sfdisk is not installed (Debian package fdisk)";
  if (!qemu_missing().empty()) GTEST_SKIP() << qemu_missing();
  const std::string partition = volume("partition.img");
  volume_size_ = read_file(partition).size();
  const std::string raw = whole_disk("disk.raw", partition);
  for (const char* format : {"qcow2", "vdi"}) {
    SCOPED_TRACE(format);
    const std::string disk = root_ + "/disk." + format;
    std::string said;
    ASSERT_TRUE(shell(
        std::string("'") + QEMU_IMG_PROGRAM + "' convert -O " + format + " '" + raw + "' '" + disk + "'",
        &said))
        << said;
    const std::string where = fs::canonical(disk).string() + " (partition 1): ";

    const std::string unchecked = read_file(disk);
    const TerminalResult before = check(disk);
    EXPECT_EQ(before.exit_status, 0) << before.output << before.errors;
    EXPECT_TRUE(read_file(disk) == unchecked) << "--check wrote to the image";

    for (const char* step : {"install", "remove"}) {
      SCOPED_TRACE(step);
      const bool installing = std::string(step) == "install";
      TerminalRun run = installing ? tool({"--answer", "S", disk}) : tool({"--answer", "S", disk, "-r"});
      run.no_terminal = true;
      const TerminalResult result = run_on_terminal(run);
      EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
      EXPECT_TRUE(contains(result.output, where + "teclins exited with status 0; fsck.fat -n clean; " +
                                              (installing ? "4" : "0") + " of 4 backups (.ORG)\n"))
          << result.output;
      EXPECT_TRUE(processes_left().empty()) << processes_left();
      ASSERT_TRUE(shell(std::string("'") + QEMU_IMG_PROGRAM + "' info '" + disk + "'", &said)) << said;
      EXPECT_TRUE(contains(said, std::string("file format: ") + format + "\n")) << said;
      EXPECT_EQ(
          snapshot_difference(installing ? staged_.installed : staged_.removed, files_through_qemu(disk)),
          "");
      if (installing) {
        const std::string unchecked_after = read_file(disk);
        const TerminalResult after = check(disk);
        EXPECT_EQ(after.exit_status, 0) << after.output << after.errors;
        EXPECT_TRUE(read_file(disk) == unchecked_after) << "--check wrote to the image";
        EXPECT_NE(after.output, before.output);
        EXPECT_TRUE(contains(after.output, where + "Kelo Sorn 3.0 Brasil; the keyboard support installed"))
            << after.output;
        EXPECT_TRUE(
            contains(before.output, where + "Kelo Sorn 3.0 Brasil; the keyboard support not installed"))
            << before.output;
      }
    }
  }
}

// A disk held open as a running virtual machine holds it (qemu's image
// locks, taken for the writer a block export is), raw or in its format:
// refused before anything is written.
TEST_F(ImageTool, RefusesADiskARunningMachineHolds) {
  if (!guest_missing().empty()) GTEST_SKIP() << guest_missing();
  if (std::string(SFDISK_PROGRAM).empty()) GTEST_SKIP() << "sfdisk is not installed (Debian package fdisk)";
  if (!qemu_missing().empty()) GTEST_SKIP() << qemu_missing();
  const std::string raw = whole_disk("disk.raw", volume("partition.img"));
  for (const char* format : {"raw", "qcow2"}) {
    SCOPED_TRACE(format);
    const std::string disk = root_ + "/held." + format;
    std::string said;
    ASSERT_TRUE(shell(
        std::string("'") + QEMU_IMG_PROGRAM + "' convert -O " + format + " '" + raw + "' '" + disk + "'",
        &said))
        << said;
    const std::string pid_file = root_ + "/holder.pid";
    ASSERT_TRUE(shell(std::string("'") + QEMU_STORAGE_DAEMON_PROGRAM + "' --daemonize --pidfile '" +
                          pid_file + "' --blockdev driver=file,node-name=file,filename='" + disk +
                          "' --blockdev driver=" + format +
                          ",node-name=disk,file=file --nbd-server addr.type=unix,addr.path='" + root_ +
                          "/holder.socket' --export type=nbd,id=disk,node-name=disk,writable=on",
                      &said))
        << said;
    const std::string before = read_file(disk);
    TerminalRun held = tool({"--answer", "S", disk});
    held.no_terminal = true;
    const TerminalResult refused = run_on_terminal(held);
    kill(std::atoi(read_file(pid_file).c_str()), SIGTERM);
    for (int tries = 0; tries < 100 && fs::exists(pid_file); ++tries) usleep(50 * 1000);
    EXPECT_EQ(refused.exit_status, 1) << refused.output << refused.errors;
    EXPECT_TRUE(contains(
        refused.errors,
        fs::canonical(disk).string() + " is held open by another program (a running virtual machine?): "))
        << refused.errors;
    EXPECT_TRUE(read_file(disk) == before) << "an image held open was written";
    EXPECT_TRUE(processes_left().empty()) << processes_left();
  }
}

// --check on raw images, a volume and a whole disk, before and after an
// installation: not a byte changes, and the lines say what differs.
TEST_F(ImageTool, ChecksImagesWithoutChangingAByte) {
  if (!guest_missing().empty()) GTEST_SKIP() << guest_missing();
  if (std::string(SFDISK_PROGRAM).empty()) GTEST_SKIP() << "sfdisk is not installed (Debian package fdisk)";
  const std::string plain = volume("kelo-c.img");
  const std::string disk = whole_disk("disk.img", volume("partition.img"));
  const std::string plain_where = fs::canonical(plain).string() + ": ";
  const std::string disk_where = fs::canonical(disk).string() + " (partition 1): ";

  const std::string plain_bytes = read_file(plain);
  const std::string disk_bytes = read_file(disk);
  TerminalRun both = tool({"--check", plain, disk});
  both.no_terminal = true;
  const TerminalResult before = run_on_terminal(both);
  EXPECT_EQ(before.exit_status, 0) << before.output << before.errors;
  EXPECT_TRUE(read_file(plain) == plain_bytes && read_file(disk) == disk_bytes)
      << "--check wrote to an image";
  const std::string not_installed =
      "Kelo Sorn 3.0 Brasil; the keyboard support not installed: no file of the package as in it; backups: 0 "
      "of "
      "4; fsck.fat -n clean\n";
  EXPECT_EQ(before.output, "teclins-on-image: " + plain_where + not_installed +
                               "teclins-on-image: " + disk_where + not_installed);

  TerminalRun install = tool({"--answer", "S", plain});
  install.no_terminal = true;
  ASSERT_EQ(run_on_terminal(install).exit_status, 0);
  const std::string installed_bytes = read_file(plain);
  const TerminalResult after = check(plain);
  EXPECT_EQ(after.exit_status, 0) << after.output << after.errors;
  EXPECT_TRUE(read_file(plain) == installed_bytes) << "--check wrote to the image";
  EXPECT_EQ(after.output,
            "teclins-on-image: " + plain_where +
                "Kelo Sorn 3.0 Brasil; the keyboard support installed: the 5 files of the package "
                "as in it; backups: 4 of 4, whole: BASELIB.ORG LAYTABLE.ORG TCLD.ORG SETUPGM.ORG; "
                "fsck.fat -n clean\n");

  // A backup that is no backup: an empty file at its name.
  write_file(root_ + "/nothing.org", "");
  std::string said;
  ASSERT_TRUE(shell(std::string("MTOOLS_SKIP_CHECK=1 '") + MCOPY_PROGRAM + "' -o -i '" + plain + "' '" +
                        root_ + "/nothing.org' ::/KLO/DLL/BASELIB.ORG",
                    &said))
      << said;
  const TerminalResult emptied = check(plain);
  EXPECT_TRUE(contains(emptied.output,
                       "; backups: 4 of 4, whole: LAYTABLE.ORG TCLD.ORG SETUPGM.ORG, empty (no "
                       "backup): BASELIB.ORG; fsck.fat -n clean\n"))
      << emptied.output;
}

}  // namespace
