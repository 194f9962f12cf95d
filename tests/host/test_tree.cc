#include "test_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

void clear_drive_map() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) unsetenv((std::string("KELO_DRIVE_") + letter).c_str());
}

void TempTree::SetUp() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/kelo-host-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  saved_cwd_ = cwd;
  const char* search_path = std::getenv("PATH");
  had_path_ = search_path != nullptr;
  saved_path_ = had_path_ ? search_path : "";
  clear_drive_map();
  unsetenv("KELO_TRACE");  // A trace the developer asked for stays out of the tests' runs.
}

void TempTree::TearDown() {
  clear_drive_map();
  if (had_path_)
    setenv("PATH", saved_path_.c_str(), 1);
  else
    unsetenv("PATH");
  EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
  nftw(
      root_.c_str(), [](const char* name, const struct stat*, int, FTW*) { return remove(name); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

std::string TempTree::path(const std::string& relative) const {
  return relative.empty() ? root_ : root_ + "/" + relative;
}

void TempTree::make_dirs(const std::string& relative) const {
  for (std::size_t at = 0; at != std::string::npos;) {
    at = relative.find('/', at + 1);
    mkdir(path(relative.substr(0, at)).c_str(), 0755);
  }
}

void TempTree::write(const std::string& relative, const std::string& content, mode_t mode) const {
  const std::size_t slash = relative.rfind('/');
  if (slash != std::string::npos) make_dirs(relative.substr(0, slash));
  const std::string file = path(relative);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  ASSERT_EQ(chmod(file.c_str(), mode), 0) << file;
}

std::string TempTree::read(const std::string& relative) const {
  std::ifstream in(path(relative), std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> TempTree::list(const std::string& relative) const {
  std::vector<std::string> names;
  if (DIR* directory = opendir(path(relative).c_str())) {
    while (const dirent* entry = readdir(directory))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
        names.push_back(entry->d_name);
    closedir(directory);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void TempTree::map_drive(char letter, const std::string& relative) const {
  setenv((std::string("KELO_DRIVE_") + letter).c_str(), path(relative).c_str(), 1);
}
