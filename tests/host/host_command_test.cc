// Commands run with no shell: the Kelo program a command names must stand
// on its drive, found by the confined walk, but what runs is always the
// host's stand-in for it, with the arguments passed exactly and its status
// passed back; nothing on a drive is ever executed. And an environment
// change that would keep every command from starting refused.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/host.h"
#include "protected_names.h"
#include "test_tree.h"

namespace {

class HostCommandTest : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    make_dirs("linux/bin");
    write("c/" + std::string(kKeloUnpackingProgramName), kKeloUnpackingProgram);
    // What a hostile drive could hold: each leaves a mark if it ever runs.
    const std::string mark = "#!/bin/sh\necho ran >> " + path("mark") + "\n";
    write("c/KLO/SCRIPT.EXE", mark, 0755);
    write("d/KLO/ABRIDR.EXE", mark, 0755);
    copy_program(SHOW_ARGS_PROGRAM, "d/KLO/LINUX.EXE");
    copy_program(SHOW_ARGS_PROGRAM, "linux/bin/showargs");
    write("linux/bin/exit7", "#!/bin/sh\nexit 7\n", 0755);
    write("linux/bin/exit0", "#!/bin/sh\nexit 0\n", 0755);
    write("linux/bin/killed", "#!/bin/sh\nkill -KILL $$\n", 0755);
    write("linux/bin/plain", "#!/bin/sh\nexit 0\n", 0644);
    map_drive('C', "c");
    map_drive('D', "d");
    setenv("SHOW_ARGS_OUT", path("args").c_str(), 1);
    stand_in("showargs");
  }

  void TearDown() override {
    unsetenv("KELO_ABRIDR");
    TempTree::TearDown();
  }

  // KELO_ABRIDR names the program of linux/bin.
  void stand_in(const std::string& name) const {
    setenv("KELO_ABRIDR", path("linux/bin/" + name).c_str(), 1);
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

TEST_F(HostCommandTest, TheStandInRunsAndItsStatusPassesThrough) {
  const struct {
    const char* stand_in;
    const char* command_line;
    int status;
  } cases[] = {
      {"exit7", "C:\\KLO\\ABRIDR.EXE", 7},
      {"exit0", "c:\\klo\\abridr.exe some arguments", 0},
      {"killed", "C:\\KLO\\ABRIDR.EXE", 99},
      {"plain", "C:\\KLO\\ABRIDR.EXE", -1},  // A stand-in that cannot run is not started.
      {"missing", "C:\\KLO\\ABRIDR.EXE", -1},
      {"exit0", "E:\\KLO\\ABRIDR.EXE", -1},  // No such drive: Kelo would find no program.
      {"exit0", "C:\\KLO\\MISSING.EXE", -1},
      {"exit0", "ABRIDR.EXE", -1},  // A bare name: nothing is looked for along PATH.
      {"exit0", "C:\\KLO", -1},
      {"exit0", "", -1},
      {"exit0", "   ", -1},
  };
  for (const auto& c : cases) {
    stand_in(c.stand_in);
    EXPECT_EQ(host_run_command(c.command_line), c.status) << c.stand_in << ": " << c.command_line;
  }
}

// Whatever the drive holds at a program's place, or elsewhere, it is never
// executed: a Kelo program with no stand-in is not started, and one that
// has a stand-in starts the stand-in, only once the drive holds it as a
// regular file.
TEST_F(HostCommandTest, NothingOnADriveEverRuns) {
  ASSERT_EQ(symlink(path("linux/bin/exit0").c_str(), path("c/KLO/LINKED.EXE").c_str()), 0);
  stand_in("exit0");
  const struct {
    const char* command_line;
    int status;
  } cases[] = {
      {"D:\\KLO\\ABRIDR.EXE", 0},   // a script there: the stand-in runs instead
      {"C:\\KLO\\SCRIPT.EXE", -1},  // no stand-in for that program
      {"D:\\KLO\\LINUX.EXE", -1},
      {"C:\\KLO\\LINKED.EXE", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(host_run_command(c.command_line), c.status) << c.command_line;
  ASSERT_EQ(unlink(path("c/KLO/ABRIDR.EXE").c_str()), 0);  // a volume without its unpacking program
  EXPECT_EQ(host_run_command("C:\\KLO\\ABRIDR.EXE"), -1);
  make_dirs("c/KLO/ABRIDR.EXE");  // a directory in the program's place
  EXPECT_EQ(host_run_command("C:\\KLO\\ABRIDR.EXE"), -1);
  ASSERT_EQ(rmdir(path("c/KLO/ABRIDR.EXE").c_str()), 0);
  ASSERT_EQ(symlink(path("linux/bin/exit0").c_str(), path("c/KLO/ABRIDR.EXE").c_str()), 0);
  EXPECT_EQ(host_run_command("C:\\KLO\\ABRIDR.EXE"), -1);  // a link in its place
  EXPECT_EQ(read("mark"), "<missing>");
  EXPECT_EQ(read("args"), "<missing>");
}

TEST_F(HostCommandTest, KeloAbridrMustNameAHostProgramOffTheDrives) {
  for (const std::string& setting : {std::string("linux/bin/exit0"), path("nothing"), path("linux/bin"),
                                     path("d/KLO/LINUX.EXE"), std::string("")}) {
    SCOPED_TRACE(setting);
    setenv("KELO_ABRIDR", setting.c_str(), 1);
    // Set empty, the stand-in is the one beside this program: a test binary has none.
    EXPECT_EQ(host_run_command("C:\\KLO\\ABRIDR.EXE"), -1);
  }
  unsetenv("KELO_ABRIDR");
  EXPECT_EQ(host_run_command("C:\\KLO\\ABRIDR.EXE"), -1);
  EXPECT_EQ(read("args"), "<missing>");
}

TEST_F(HostCommandTest, ArgumentsArePassedExactlyWithNoShell) {
  static char mark[] = "SHOW_ARGS_MARK=set by host_put_env";
  ASSERT_EQ(host_put_env(mark), 0);
  ASSERT_EQ(host_run_command("  C:\\Klo\\ABRIDR.EXE  A:\\TECLINS.PAK   C: a;b $(id) `id` 'q' \"x\" *  "), 0);
  EXPECT_EQ(
      arguments_seen(),
      "C:\\Klo\\ABRIDR.EXE\nA:\\TECLINS.PAK\nC:\na;b\n$(id)\n`id`\n'q'\n\"x\"\n*\nset by host_put_env\n");
  EXPECT_EQ(list(""), (std::vector<std::string>{"args", "c", "d", "linux"}));  // No shell made files of it.
  unsetenv("SHOW_ARGS_MARK");
}

// Once started, the program ignores SIGPIPE, so that a reader of its output
// that goes away cannot end it; a command it runs gets SIGPIPE at its
// default all the same, as any program expects.
TEST_F(HostCommandTest, ACommandGetsSigpipeAtItsDefault) {
  stand_in("pipedflt");
  write("linux/bin/pipedflt",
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
    _exit(host_run_command("C:\\KLO\\ABRIDR.EXE"));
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
      stand_in("exit0");
      _exit(host_run_command("C:\\KLO\\ABRIDR.EXE") == 0 ? 0 : 13);  // A command still starts.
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
