// Commands run with no shell: the program found through the drive map by
// the confined walk, its arguments passed exactly, its status passed back;
// and an environment change that would keep every command from starting
// refused.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/host.h"
#include "test_tree.h"

namespace {

class HostCommandTest : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    make_dirs("c/Bin");
    make_dirs("c/Tools");
    make_dirs("linux/bin");
    copy_program(SHOW_ARGS_PROGRAM, "c/Bin/showargs");
    ASSERT_EQ(symlink(SHOW_ARGS_PROGRAM, path("c/Bin/linked").c_str()), 0);
    write("c/Bin/exit7", "#!/bin/sh\nexit 7\n", 0755);
    write("c/Bin/exit0", "#!/bin/sh\nexit 0\n", 0755);
    write("c/Bin/killed", "#!/bin/sh\nkill -KILL $$\n", 0755);
    write("c/Bin/plain", "#!/bin/sh\nexit 0\n", 0644);
    map_drive('C', "c");
    setenv("SHOW_ARGS_OUT", path("args").c_str(), 1);
  }

  void copy_program(const char* from, const std::string& to) const {
    std::ifstream in(from, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    write(to, bytes.str(), 0755);
  }

  // What the helper wrote: its argv one per line, then SHOW_ARGS_MARK.
  std::string arguments_seen() const { return read("args"); }
};

TEST_F(HostCommandTest, StatusPassesThrough) {
  const struct {
    const char* command_line;
    int status;
  } cases[] = {
      {"C:\\BIN\\EXIT7", 7},
      {"c:\\bin\\exit0 some arguments", 0},
      {"C:\\BIN\\KILLED", 99},
      {"C:\\BIN\\MISSING", -1},
      {"C:\\BIN\\PLAIN", -1},
      {"C:\\BIN\\LINKED", -1},  // A link below the drive's root is never followed.
      {"EXIT0", -1},            // A bare name names no file: nothing is looked for along PATH.
      {"C:\\BIN", -1},
      {"D:\\BIN\\EXIT0", -1},
      {"", -1},
      {"   ", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(host_run_command(c.command_line), c.status) << c.command_line;
}

TEST_F(HostCommandTest, ArgumentsArePassedExactlyWithNoShell) {
  static char mark[] = "SHOW_ARGS_MARK=set by host_put_env";
  ASSERT_EQ(host_put_env(mark), 0);
  ASSERT_EQ(host_run_command("  C:\\Bin\\SHOWARGS  A:\\TECLINS.PAK   C: a;b $(id) `id` 'q' \"x\" *  "), 0);
  EXPECT_EQ(arguments_seen(),
            "C:\\Bin\\SHOWARGS\nA:\\TECLINS.PAK\nC:\na;b\n$(id)\n`id`\n'q'\n\"x\"\n*\nset by host_put_env\n");
  EXPECT_EQ(list(""), (std::vector<std::string>{"args", "c", "linux"}));  // No shell made files of it.
  unsetenv("SHOW_ARGS_MARK");
}

// Once started, the program ignores SIGPIPE, so that a reader of its output
// that goes away cannot end it; a command it runs gets SIGPIPE at its
// default all the same, as any program expects.
TEST_F(HostCommandTest, ACommandGetsSigpipeAtItsDefault) {
  write("c/Bin/pipedflt",
        "#!/bin/sh\nignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\n"
        "[ $(( 0x$ignored & 0x1000 )) -eq 0 ]\n",  // Bit 12: signal 13, SIGPIPE.
        0755);
  const pid_t child = fork();
  if (child == 0) {
    char name[] = "teclins";
    char* argv[] = {name, nullptr};
    host_start(1, argv);
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    if (now.sa_handler != SIG_IGN) _exit(20);
    _exit(host_run_command("C:\\BIN\\PIPEDFLT"));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "20: SIGPIPE not ignored by the program; 1: not at its default in the command";
}

// A PATH is taken only while a command can still be started with it: the
// kernel refuses a program any one string over 32 pages, and strings and
// pointers over the argument space (a quarter of the stack limit, at least
// 128 KiB). Each case runs in a child of its own, whose environment and
// stack limit it may change.
TEST_F(HostCommandTest, APathNoCommandCouldGetIsRefusedAndChangesNothing) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t longest_value = 32 * page - sizeof "PATH=";  // The terminator counts too.
  constexpr rlim_t kSmallStack = 512 * 1024;                     // 128 KiB of argument space.
  const struct {
    const char* name;
    rlim_t stack;            // the stack limit, 0: as it is
    std::size_t other;       // characters of another variable, 0: none
    std::size_t old_length;  // characters of PATH before
    std::size_t new_length;  // characters of the PATH asked for
    bool taken;
  } cases[] = {
      {"the longest string a command takes", 0, 0, 10, longest_value, true},
      {"one character more", 0, 0, 10, longest_value + 1, false},
      {"with the rest over the argument space", kSmallStack, 100000, 10, 30000, false},
      {"the PATH it replaces counted once", kSmallStack, 0, 62000, 62000, true},
  };
  for (const auto& c : cases) {
    const pid_t child = fork();
    if (child == 0) {
      if (c.stack != 0) {
        rlimit limit{};
        getrlimit(RLIMIT_STACK, &limit);
        limit.rlim_cur = c.stack;
        if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(10);
      }
      if (c.other != 0) setenv("OTHER", std::string(c.other, 'o').c_str(), 1);
      const std::string old_path = std::string(c.old_length, 'p');
      setenv("PATH", old_path.c_str(), 1);
      const std::string text = "PATH=" + std::string(c.new_length, 'n');
      char* entry = strdup(text.c_str());  // The environment keeps it.
      const bool taken = host_put_env(entry) == 0;
      const char* now = std::getenv("PATH");
      if (taken != c.taken) _exit(11);
      if (now == nullptr || std::strcmp(now, (taken ? text.c_str() + 5 : old_path.c_str())) != 0) _exit(12);
      _exit(host_run_command("C:\\BIN\\EXIT0") == 0 ? 0 : 13);  // A command still starts.
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << c.name << " (11: taken or refused wrongly, 12: PATH not as it should be,"
        << " 13: no command starts)";
  }
}

}  // namespace
