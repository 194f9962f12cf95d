/*
 * Builds, fills, lists and clears directory trees with direct system calls. remove_tree and
 * remove_contents call each other to walk down: directory_entries has the full listing before the
 * first entry goes, and a directory is removed after its contents. Removal reports no failure, so
 * what could not be deleted stays.
 */
#include "scratch_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// mkdtemp fills in the six X's in pattern's own buffer, so pattern then holds the real name. An
// empty TMPDIR counts as unset.
std::string make_scratch_directory(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  return mkdtemp(pattern.data()) == nullptr ? "" : pattern;
}

void remove_contents(const std::string& directory) {
  for (const std::string& name : directory_entries(directory)) remove_tree(directory + "/" + name);
}

void remove_tree(const std::string& path) {
  struct stat info;
  if (path.empty() || lstat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    unlink(path.c_str());
    return;
  }
  // Without these permissions the owner could neither list the directory nor unlink its entries.
  chmod(path.c_str(), 0755);
  remove_contents(path);
  rmdir(path.c_str());
}

void make_directories(const std::string& path) {
  for (std::size_t at = 1; at != std::string::npos;) {
    // For "/tmp/a/b" this makes "/tmp", "/tmp/a", then the whole path; mkdir's failure on an
    // existing directory is ignored.
    at = path.find('/', at + 1);
    mkdir(path.substr(0, at).c_str(), 0755);
  }
}

bool write_file(const std::string& path, const std::string& content, mode_t mode) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) make_directories(path.substr(0, slash));
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool whole = true;
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t written = write(fd, content.data() + done, content.size() - done);
    if (written <= 0) {
      whole = false;
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  // The umask cuts open's mode but not fchmod's: under umask 022, 0666 would otherwise become
  // 0644.
  whole = fchmod(fd, mode) == 0 && whole;
  return close(fd) == 0 && whole;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> directory_entries(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.push_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}
