/*
 * Gives each test a scratch tree and puts the process back as it was. SetUp records the open
 * descriptors, the current directory and PATH before the test can change them; TearDown compares
 * the descriptors with that record, restores the rest and removes the tree. The helpers take names
 * relative to root_, and drives are mapped through environment variables, which is why they have
 * to be cleared between tests. in_child keeps lasting process state out of the tests' own process.
 */
#include "test_tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>

#include "scratch_tree.h"

namespace {

// The descriptors this process holds, but for the one that lists them.
std::vector<int> open_descriptors() {
  std::vector<int> open;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return open;
  while (const dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    // "." and ".." would both read as descriptor 0, and the listing's own descriptor is closed
    // before the result is used.
    if (entry->d_name[0] != '.' && fd != dirfd(dir)) open.push_back(fd);
  }
  closedir(dir);
  // TearDown looks numbers up by binary search, which needs them sorted.
  std::sort(open.begin(), open.end());
  return open;
}

// The drives' roots, as the kernel names them.
std::set<std::string> drive_roots() {
  std::set<std::string> roots;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char* root = std::getenv((std::string("KELO_DRIVE_") + letter).c_str());
    char resolved[PATH_MAX];
    // realpath removes links and a trailing slash, so a root compares equal to what
    // descriptor_target gives for it. Unset drives and roots that do not resolve are left out.
    if (root != nullptr && realpath(root, resolved) != nullptr) roots.insert(resolved);
  }
  return roots;
}

// What a descriptor refers to, as the kernel names it.
std::string descriptor_target(int fd) {
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink adds no terminating NUL, so the length it returns bounds the string.
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "?";
}

}  // namespace

void clear_drive_map() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) unsetenv((std::string("KELO_DRIVE_") + letter).c_str());
}

void TempTree::SetUp() {
  open_at_start_ = open_descriptors();
  root_ = make_scratch_directory("kelo-host");
  ASSERT_NE(root_, "");
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  saved_cwd_ = cwd;
  const char* search_path = std::getenv("PATH");
  // Keeps an unset PATH apart from an empty one, so TearDown can restore either.
  had_path_ = search_path != nullptr;
  saved_path_ = had_path_ ? search_path : "";
  clear_drive_map();
  unsetenv("KELO_TRACE");  // A trace the developer asked for stays out of the tests' runs.
}

void TempTree::TearDown() {
  // The walk keeps one descriptor of a drive's root open from walk to walk.
  const std::set<std::string> roots = drive_roots();
  std::set<std::string> roots_held;
  std::string left_open;
  for (const int fd : open_descriptors()) {
    if (std::binary_search(open_at_start_.begin(), open_at_start_.end(), fd)) continue;
    const std::string target = descriptor_target(fd);
    // insert succeeds once per root: with descriptors 5 and 6 both on drive C's root, 5 is passed
    // over and 6 is reported.
    if (roots.contains(target) && roots_held.insert(target).second) continue;
    left_open += " " + std::to_string(fd) + " (" + target + ")";
  }
  EXPECT_EQ(left_open, "") << "descriptors the test left open";
  clear_drive_map();
  if (had_path_)
    setenv("PATH", saved_path_.c_str(), 1);
  else
    unsetenv("PATH");
  // Leaves the tree before it is removed, in case the test changed into it.
  EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
  remove_tree(root_);
}

std::string TempTree::path(const std::string& relative) const {
  return relative.empty() ? root_ : root_ + "/" + relative;
}

void TempTree::make_dirs(const std::string& relative) const { make_directories(path(relative)); }

void TempTree::write(const std::string& relative, const std::string& content, mode_t mode) const {
  ASSERT_TRUE(write_file(path(relative), content, mode)) << path(relative);
}

std::string TempTree::read(const std::string& relative) const { return read_file(path(relative)); }

std::vector<std::string> TempTree::list(const std::string& relative) const {
  return directory_entries(path(relative));
}

void TempTree::map_drive(char letter, const std::string& relative) const {
  setenv((std::string("KELO_DRIVE_") + letter).c_str(), path(relative).c_str(), 1);
}

std::string in_child(const std::function<std::string()>& work) {
  int result[2];
  if (pipe(result) != 0) return "<child failed>";
  const pid_t child = fork();
  if (child == 0) {
    close(result[0]);
    const std::string text = work();
    const ssize_t written = ::write(result[1], text.data(), text.size());
    // _exit ends the child without running the exit handlers and stream flushes it inherited from
    // the test program.
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  // While the parent holds a writing end, its read would never see the end of the data.
  close(result[1]);
  std::string text;
  char buffer[4096];
  // Read to the end before waiting: a child whose text overfills the pipe blocks until someone
  // reads. After a failed fork, child is -1 and the loop is skipped.
  for (ssize_t got = 0; child > 0 && (got = read(result[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  close(result[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "<child failed>";
}
