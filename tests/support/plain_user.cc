/*
 * Runs test code under a user for whom file modes count. find_plain_user picks the user and tries
 * it on a file of mode 0, using run_as, which forks, switches the child and brings its result back
 * through a pipe. Only root needs the switch; for any other user become_plain_user and
 * give_tree_to do nothing.
 */
#include "plain_user.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "scratch_tree.h"

namespace {

constexpr uid_t kNobody = 65534;

// nftw passes no context, so the owner to give goes through these.
uid_t g_owner_uid;
gid_t g_owner_gid;

}  // namespace

bool switch_to_user(uid_t uid, gid_t gid) {
  // The user id goes last: once root is given up, the groups can no longer be changed. Setting the
  // real, effective and saved ids leaves no way back.
  return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 && setresuid(uid, uid, uid) == 0;
}

bool become_plain_user(const PlainUser& user) {
  return !user.switch_needed || switch_to_user(user.uid, user.gid);
}

std::optional<std::string> run_as(const PlainUser& user, const std::function<std::string()>& fn) {
  int report[2];
  if (pipe(report) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return std::nullopt;
  }
  if (child == 0) {
    close(report[0]);
    if (!become_plain_user(user)) _exit(1);
    const std::string bytes = fn();
    for (std::size_t at = 0; at < bytes.size();) {
      // write may take only part of the bytes, so the loop goes on from where it stopped.
      const ssize_t written = write(report[1], bytes.data() + at, bytes.size() - at);
      if (written <= 0) _exit(1);
      at += static_cast<std::size_t>(written);
    }
    // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
    // otherwise run or be flushed twice.
    _exit(0);
  }
  // While the parent holds a write end, read would never report the end of the data.
  close(report[1]);
  std::string bytes;
  char buffer[256];
  ssize_t got = 0;
  // Reads before waiting: a child with more bytes than the pipe holds would block in write and
  // never exit.
  while ((got = read(report[0], buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(got));
  close(report[0]);
  int status = -1;
  const bool finished = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return finished ? std::optional<std::string>(bytes) : std::nullopt;
}

std::string find_plain_user(PlainUser* user) {
  if (geteuid() == 0)
    *user = PlainUser{kNobody, kNobody, true};
  else
    *user = PlainUser{geteuid(), getegid(), false};
  const std::string directory = make_scratch_directory("plain-user");
  if (directory.empty()) return "no temporary directory for the check of file modes";
  const std::string file = directory + "/mode-0";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0);
  if (fd >= 0) close(fd);
  // The other user must be able to enter the directory, or its EACCES would pass for a refusal by
  // the file's mode.
  chmod(directory.c_str(), 0755);
  const std::optional<std::string> opened = run_as(*user, [&file] {
    const int read_fd = open(file.c_str(), O_RDONLY);
    if (read_fd >= 0) {
      close(read_fd);
      return std::string("read");
    }
    return std::string(errno == EACCES ? "refused" : "failed");
  });
  remove_tree(directory);
  const std::string who = "uid " + std::to_string(user->uid);
  if (!opened)
    return "this process cannot become " + who +
           " (setresuid refused), or the check of file modes did not finish";
  if (*opened == "refused") return "";
  if (*opened == "read")
    return who + " reads a file of mode 0 (it holds CAP_DAC_OVERRIDE?): file modes cannot be tested here";
  return who + " cannot open a file in " + directory + " for a reason other than its mode";
}

void give_tree_to(const PlainUser& user, const std::string& root) {
  if (!user.switch_needed) return;
  g_owner_uid = user.uid;
  g_owner_gid = user.gid;
  // FTW_PHYS and lchown both treat a symbolic link as itself, so nothing a link points to outside
  // root changes owner.
  nftw(
      root.c_str(),
      [](const char* name, const struct stat*, int, FTW*) {
        (void)!lchown(name, g_owner_uid, g_owner_gid);
        return 0;
      },
      16, FTW_PHYS);
}
