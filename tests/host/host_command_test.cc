// Commands run with no shell: the program found through the drive map and
// PATH, its arguments passed exactly, its status passed back.
#include <unistd.h>

#include <cstdlib>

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
    ASSERT_EQ(symlink(SHOW_ARGS_PROGRAM, path("c/Bin/showargs").c_str()), 0);
    write("c/Bin/exit7", "#!/bin/sh\nexit 7\n", 0755);
    write("c/Bin/exit0", "#!/bin/sh\nexit 0\n", 0755);
    write("c/Bin/killed", "#!/bin/sh\nkill -KILL $$\n", 0755);
    write("c/Bin/plain", "#!/bin/sh\nexit 0\n", 0644);
    map_drive('C', "c");
    setenv("SHOW_ARGS_OUT", path("args").c_str(), 1);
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

TEST_F(HostCommandTest, BareNameIsFoundInTheCurrentDirectoryThenAlongPath) {
  ASSERT_EQ(symlink(SHOW_ARGS_PROGRAM, path("linux/bin/linuxtool").c_str()), 0);
  ASSERT_EQ(symlink(SHOW_ARGS_PROGRAM, path("c/Tools/ShowTool").c_str()), 0);
  write("c/Bin/showtool", "#!/bin/sh\nexit 5\n", 0755);
  setenv("PATH", ("Q:\\NOWHERE;C:\\TOOLS;/nonexistent:" + path("linux/bin") + ";C:\\BIN").c_str(), 1);

  EXPECT_EQ(host_run_command("SHOWTOOL first"), 0);  // C:\TOOLS comes before C:\BIN.
  EXPECT_EQ(arguments_seen(), "SHOWTOOL\nfirst\n(unset)\n");
  EXPECT_EQ(host_run_command("linuxtool second"), 0);  // A Linux entry, split at ':'.
  EXPECT_EQ(arguments_seen(), "linuxtool\nsecond\n(unset)\n");
  EXPECT_EQ(host_run_command("NOTFOUND"), -1);

  ASSERT_EQ(chdir(path("c/Bin").c_str()), 0);
  EXPECT_EQ(host_run_command("SHOWTOOL"), 5);  // The current directory first.
}

}  // namespace
