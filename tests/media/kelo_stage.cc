/*
 * Stages drive C as a host folder, snapshots it once, and derives from that snapshot the trees
 * expected after an installation and after a removal.
 */
#include "kelo_stage.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "protected_names.h"
#include "scratch_tree.h"

namespace fs = std::filesystem;

StagedDrive stage_kelo_drive(const std::string& root, int klo_fillers) {
  StagedDrive drive;
  drive.stage = root + "/stage";
  fs::create_directories(drive.stage);
  fs::copy(SAMPLE_ORIGINAL_DIR, drive.stage, fs::copy_options::recursive);
  write_file(drive.stage + "/KLO/INSTALL/VERSINFO.KLO", read_file(SAMPLE_RELEASE_RECORD));
  write_file(drive.stage + "/" + kKeloUnpackingProgramName, kKeloUnpackingProgram);
  for (int i = 0; i < klo_fillers; ++i)
    write_file(drive.stage + "/KLO/FILLER" + std::to_string(i) + ".TXT", "filler\n");
  // Taken after the last write to the stage: a file added later would be missing from all three
  // trees.
  drive.original = snapshot(drive.stage);
  drive.installed = drive.original;
  for (const ProtectedName& name : kProtectedNames) {
    drive.installed[name.backup] = drive.original[name.target];
    drive.installed[name.target] = file_entry(read_file(std::string(SAMPLE_PACKAGE_DIR) + "/" + name.target));
  }
  drive.installed["KLO/KEYBOARD"] = "dir";
  drive.installed[kNewKeyboardFile] =
      file_entry(read_file(std::string(SAMPLE_PACKAGE_DIR) + "/" + kNewKeyboardFile));
  // Starting again from the original leaves the backups out.
  drive.removed = drive.original;
  drive.removed["KLO/KEYBOARD"] = "dir";
  drive.removed[kNewKeyboardFile] = drive.installed[kNewKeyboardFile];
  return drive;
}

std::string drive_exports_line() {
  // $PWD stays unexpanded here, for the guest's shell to fill in.
  return "export KELO_DRIVE_A=\"$PWD/A\" KELO_DRIVE_C=\"$PWD/C\" KELO_ABRIDR=" ABRIDR_PROGRAM "\n";
}

void remove_or_keep(const std::string& root) {
  // A test skipped early in SetUp still reaches TearDown, with root empty.
  if (root.empty()) return;
  // Being set is enough: MEDIA_KEEP=0 keeps the folder too.
  if (std::getenv("MEDIA_KEEP") != nullptr)
    std::printf("[ kept     ] %s\n", root.c_str());
  else
    remove_tree(root);
}
