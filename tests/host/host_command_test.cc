// Commands run with no shell: the program found through the drive map by
// the confined walk, its arguments passed exactly, its status passed back.
#include <unistd.h>

#include <cstdlib>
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

}  // namespace
