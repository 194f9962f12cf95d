#include "test_tree.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "scratch_tree.h"

void clear_drive_map() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) unsetenv((std::string("KELO_DRIVE_") + letter).c_str());
}

void TempTree::SetUp() {
  root_ = make_scratch_directory("kelo-host");
  ASSERT_NE(root_, "");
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
  remove_tree(root_);
}

std::string TempTree::path(const std::string& relative) const {
  return relative.empty() ? root_ : root_ + "/" + relative;
}

void TempTree::make_dirs(const std::string& relative) const { make_directories(path(relative)); }

void TempTree::write(const std::string& relative, const std::string& content, mode_t mode) const {
  const std::size_t slash = relative.rfind('/');
  if (slash != std::string::npos) make_dirs(relative.substr(0, slash));
  const std::string file = path(relative);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  ASSERT_EQ(chmod(file.c_str(), mode), 0) << file;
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
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(result[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got = 0; child > 0 && (got = read(result[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  close(result[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "<child failed>";
}
