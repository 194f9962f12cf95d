// A temporary directory tree for one test, removed with all it holds when
// the test ends. The drive map is cleared first; the drive map, PATH and the
// current directory are put back afterwards. A test fails that leaves a
// descriptor open which was not open when it began, but for one to each
// drive's root, which the walk keeps open from walk to walk.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class TempTree : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The host path of a place in the tree ("" is the tree itself).
  std::string path(const std::string& relative) const;
  void make_dirs(const std::string& relative) const;
  // A new file (a link there is replaced, never written through).
  void write(const std::string& relative, const std::string& content, mode_t mode = 0644) const;
  // The file's bytes, or "<missing>".
  std::string read(const std::string& relative) const;
  // The names in a directory, sorted.
  std::vector<std::string> list(const std::string& relative) const;
  // KELO_DRIVE_<letter> names this place in the tree.
  void map_drive(char letter, const std::string& relative) const;

  std::string root_;

 private:
  std::vector<int> open_at_start_;
  std::string saved_cwd_;
  std::string saved_path_;
  bool had_path_ = false;
};

// Unsets KELO_DRIVE_A to KELO_DRIVE_Z.
void clear_drive_map();

// What work gives back, run in a child process: for the host's state that
// lasts until the process ends (the drive it holds), so no later test of
// this binary inherits it. "<child failed>" when the child gives nothing.
std::string in_child(const std::function<std::string()>& work);
