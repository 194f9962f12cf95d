#include "many_members.h"

#include <cstddef>

#include "protected_names.h"
#include "scratch_tree.h"

namespace {

// Bytes that tell each member from every other one and from itself cut
// short: its name, then a count, to size bytes.
std::string content_of(const std::string& name, std::size_t size) {
  std::string content;
  content.reserve(size);
  for (std::size_t line = 0; content.size() < size; ++line)
    content += name + " line " + std::to_string(line) + "\r\n";
  content.resize(size);
  return content;
}

// 0 bytes, a few, a sector less one, a sector, a sector and one, a FAT16
// cluster (2 KiB here; FAT32's is a sector), a cluster and one, and a few
// FAT16 clusters.
constexpr std::size_t kSizes[] = {0, 37, 511, 512, 513, 2048, 2049, 6000, 1, 300};

constexpr int kNewFolderMembers = 28;

}  // namespace

std::vector<PackageMember> many_member_package() {
  std::vector<PackageMember> members;
  for (const char* name : {"KLO/DLL/BASELIB.DLL", "KLO/LAYTABLE.KTB", "KLO/TCLD.COM",
                           "KLO/INSTALL/SETUPGM.EXE", "KLO/KEYBOARD/BR274.KBD"})
    members.push_back({name, read_file(std::string(SAMPLE_PACKAGE_DIR) + "/" + name)});
  // Into folders that hold files: KLO and KLO\KEYBOARD, one file replaced
  // in each, between the new folder's members.
  const char* beside[] = {"KLO/CONFIG.SYS", "KLO/KEYBOARD/US.KBD", "KLO/README.TXT", "KLO/KEYBOARD/pt.kbd",
                          "KLO/notes.txt"};
  std::size_t next_beside = 0;
  for (int i = 0; i < kNewFolderMembers; ++i) {
    // Every third name in lower case.
    const std::string file =
        (i % 3 == 2 ? "file" : "FILE") + std::to_string(10 + i) + (i % 3 == 2 ? ".dat" : ".DAT");
    const std::string name = std::string(kManyMembersFolder) + "/" + file;
    members.push_back({name, content_of(name, kSizes[static_cast<std::size_t>(i) % std::size(kSizes)])});
    if (i % 5 == 4 && next_beside < std::size(beside)) {
      const std::string other = beside[next_beside];
      members.push_back({other, content_of(other, kSizes[next_beside * 3 % std::size(kSizes)] + 20)});
      ++next_beside;
    }
  }
  return members;
}
