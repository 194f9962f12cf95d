// FAT images seen from outside, the way a Kelo system reads them: made and
// read with mtools, checked with fsck.fat, never mounted. Every tool is
// named by its whole path (empty: not installed here).
#pragma once

#include <string>
#include <vector>

struct FatTools {
  std::string mkfs;        // mkfs.fat
  std::string fsck;        // fsck.fat
  std::string mcopy;       // mtools
  std::string mdir;        // mtools
  std::string mshortname;  // mtools
  std::string mattrib;     // mtools
  std::string mdel;        // mtools
};

// The tools this machine has (found when the build was configured).
FatTools fat_tools();
// Empty when every tool is there, else which one is missing.
std::string missing_fat_tool(const FatTools& tools);

struct FatGeometry {
  int fat_bits;             // 12, 16 or 32
  int sectors_per_cluster;  // of 512 bytes
  int size_mib;
};

// A new image of that geometry with the volume label, then every entry of
// host_directory copied onto its root with 8.3 entries only. Empty on
// success, else what failed.
std::string make_fat_image(const std::string& image, const FatGeometry& geometry, const std::string& label,
                           const std::string& host_directory);

// Copies host_file onto the image at path ("TECLINS.PAK", "KLO/KF00.TXT":
// 8.3 names, the folders there), in place of a file there of that name;
// or deletes the file at path, which leaves its entry free among the
// others. Empty on success, else what failed.
std::string put_file_on_image(const std::string& image, const std::string& host_file,
                              const std::string& path);
std::string delete_from_image(const std::string& image, const std::string& path);

// What fsck.fat -n finds on the image: empty when it reports nothing but
// its count of files and clusters, or exactly the known findings (lines
// of its report, each with its line end) and no other.
std::string fsck_findings(const std::string& image, const std::string& known = "");

// The finding fsck.fat 4.2 reports, wrongly, for a file of FAT's largest
// size at path ("/KLO/DLL/BASELIB.ORG"): it adds up the file's cluster
// chain in 32 bits, so 4 GiB - 1 bytes of clusters come to 0.
std::string largest_file_misread(const std::string& path);

// Repairs the image as a Kelo disk check would after a power cut (fsck.fat
// -a). Empty when it could (whether or not it found anything), else what
// failed; *report gets its output.
std::string repair_fat_image(const std::string& image, std::string* report);

// One file or directory of a volume, by its path from the root ("KLO/DLL").
struct VolumeEntry {
  std::string name;        // as Linux reads it: the long name where there is one
  std::string short_name;  // as Kelo reads it: each part its 8.3 entry
  bool directory = false;
};

// Options for reading an image written by a driver that leaves the first
// FAT entries the way mtools will not read (fusefat): its check skipped.
struct ReadOptions {
  bool skip_fat_check = false;
};

// Every entry of the volume, hidden and system ones too. False with error
// set when mtools cannot read it.
bool list_volume(const std::string& image, const ReadOptions& options, std::vector<VolumeEntry>* entries,
                 std::string* error);

// Changes the FAT attributes of the file at path ("KLO/TCLD.COM") as
// mattrib's changes say ("+h", "+s", "-a"). Empty on success, else what failed.
std::string change_fat_attributes(const std::string& image, const std::string& path,
                                  const std::vector<std::string>& changes);

// The FAT attributes of the file at path as their letters in the order
// "RHSA" ("HSA": hidden, system and archive), or what failed.
std::string fat_attributes_of(const std::string& image, const std::string& path);

// Copies every entry of the volume into host_directory (which must exist),
// under the names Linux reads. Empty on success, else what failed.
std::string extract_volume(const std::string& image, const ReadOptions& options,
                           const std::string& host_directory);

// True for a path of upper-case 8.3 names, as Kelo writes them:
// "KLO/DLL/BASELIB.ORG" yes, "KLO/.kelo-x1", "KLO/Lower.txt", "KLO/BASELIB.DLLX" no.
bool is_upper_case_8_3_path(const std::string& path);
