// The search-path change and the unpack command, against the fake host.

#include "installer/unpacking.h"

#include <cstdlib>
#include <cstring>

#include "installer_test_support.h"

namespace {

// Runs prepend_system_path and unpack_package against the fake host and checks what each hands it:
// the PATH assignment, the command line, the console text and the result. A test sets the fake's
// fields, makes the call, then compares what the fake recorded. The comparisons are exact, so a
// test that makes several calls resets the fake between them, or earlier output would still be
// there.
class UnpackingTest : public InstallerTest {
 protected:
  FakeHost& host = fake_host();
};

// An entry already there is not looked for: D:\KLO on drive D ends up listed twice. A PATH that is
// set but empty still succeeds and keeps the separator, giving "D:\KLO;".
TEST_F(UnpackingTest, SystemDirectoryGoesFirstEvenWhenAlreadyOnThePath) {
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {"C:\\KLO;C:\\BIN", "PATH=D:\\KLO;C:\\KLO;C:\\BIN"},
      {"D:\\KLO", "PATH=D:\\KLO;D:\\KLO"},
      {"", "PATH=D:\\KLO;"},
  };
  for (const auto& c : cases) {
    fake_host_reset();
    host.environment["PATH"] = c.before;
    ASSERT_TRUE(prepend_system_path('D'));
    ASSERT_NE(host.put_env_text, nullptr);
    EXPECT_STREQ(host.put_env_text, c.after);
    EXPECT_EQ(host.output, "");
  }
}

TEST_F(UnpackingTest, PathOfAnyLengthFits) {
  const std::string long_path(5000, 'x');
  host.environment["PATH"] = long_path;
  ASSERT_TRUE(prepend_system_path('C'));
  // Has to be fatal: the next line builds a std::string from the pointer, which is undefined for
  // null.
  ASSERT_NE(host.put_env_text, nullptr);
  EXPECT_EQ(std::string(host.put_env_text), "PATH=C:\\KLO;" + long_path);
}

// The environment keeps the very text it is handed: what a later command
// finds on the path is read through it, so the text must outlive the change,
// neither freed nor reused.
TEST_F(UnpackingTest, TheAssignmentOutlivesTheChange) {
  host.environment["PATH"] = "C:\\BIN";
  ASSERT_TRUE(prepend_system_path('D'));
  const char kExpected[] = "D:\\KLO;C:\\BIN";
  std::vector<char*> blocks;  // A text freed by the change would be handed out again here.
  for (int i = 0; i < 64; ++i) {
    // 6 + 14 - 1 = 19 bytes, exactly the assignment with its terminator, so the allocator would
    // likely reuse a freed text for one of these blocks.
    blocks.push_back(static_cast<char*>(std::malloc(sizeof "PATH=" + sizeof kExpected - 1)));
    std::memset(blocks.back(), 'x', sizeof "PATH=" + sizeof kExpected - 1);
  }
  EXPECT_STREQ(host_get_env("PATH"), kExpected);
  for (char* block : blocks) std::free(block);
}

TEST_F(UnpackingTest, MissingOrRefusedPathIsReported) {
  EXPECT_FALSE(prepend_system_path('C'));
  EXPECT_EQ(host.output, "Erro ao obter o PATH do sistema.\n\a");

  // Clears the first message and gives the second failure a PATH to find, so that only the refused
  // assignment can cause it.
  fake_host_reset();
  host.environment["PATH"] = "C:\\BIN";
  host.put_env_result = -1;
  EXPECT_FALSE(prepend_system_path('C'));
  EXPECT_EQ(host.output, "Erro ao modificar o PATH do sistema.\n\a");
}

TEST_F(UnpackingTest, CommandNamesTheToolThePackageAndTheTargetDrive) {
  const struct {
    char drive;
    const char* source;
    const char* command;
  } cases[] = {
      {'C', "A:", "run C:\\KLO\\ABRIDR.EXE A:\\TECLINS.PAK C:"},
      {'E', "B:", "run E:\\KLO\\ABRIDR.EXE B:\\TECLINS.PAK E:"},
      {'D', ".", "run D:\\KLO\\ABRIDR.EXE .\\TECLINS.PAK D:"},
  };
  for (const auto& c : cases) {
    fake_host_reset();
    char command[kUnpackCommandSize];
    EXPECT_TRUE(unpack_package(c.drive, c.source, command));
    EXPECT_EQ(host.operations, (std::vector<std::string>{"flush", c.command}))
        << "our text must be out before the tool prints";
    EXPECT_EQ(host.output, "\nDescompactando arquivos...\n");
  }
}

TEST_F(UnpackingTest, AnyNonZeroStatusFails) {
  // The -1 rules out a check for positive statuses only.
  for (int status : {3, 99, -1}) {
    fake_host_reset();
    host.command_status = status;
    char command[kUnpackCommandSize];
    EXPECT_FALSE(unpack_package('C', "A:", command));
    EXPECT_EQ(host.output, "\nDescompactando arquivos...\nErro ao descompactar arquivos.\n\a");
  }
}

}  // namespace
