#include "plain_user.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "scratch_tree.h"

namespace {

constexpr uid_t kNobody = 65534;

// nftw passes no context, so the owner to give goes through these.
uid_t g_owner_uid;
gid_t g_owner_gid;

}  // namespace

bool switch_to_user(uid_t uid, gid_t gid) {
  return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 && setresuid(uid, uid, uid) == 0;
}

bool become_plain_user(const PlainUser& user) {
  return !user.switch_needed || switch_to_user(user.uid, user.gid);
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
  chmod(directory.c_str(), 0755);
  const pid_t child = fork();
  if (child == 0) {
    if (!become_plain_user(*user)) _exit(2);
    const int opened = open(file.c_str(), O_RDONLY);
    _exit(opened >= 0 ? 1 : errno == EACCES ? 0 : 3);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) status = -1;
  remove_tree(directory);
  const std::string who = "uid " + std::to_string(user->uid);
  if (!WIFEXITED(status)) return "the check of file modes did not run";
  switch (WEXITSTATUS(status)) {
    case 0:
      return "";
    case 1:
      return who + " reads a file of mode 0 (it holds CAP_DAC_OVERRIDE?): file modes cannot be tested here";
    case 2:
      return "this process cannot become " + who + " (setresuid refused)";
  }
  return who + " cannot open a file in " + directory + " for a reason other than its mode";
}

void give_tree_to(const PlainUser& user, const std::string& root) {
  if (!user.switch_needed) return;
  g_owner_uid = user.uid;
  g_owner_gid = user.gid;
  nftw(
      root.c_str(),
      [](const char* name, const struct stat*, int, FTW*) {
        (void)!lchown(name, g_owner_uid, g_owner_gid);
        return 0;
      },
      16, FTW_PHYS);
}
