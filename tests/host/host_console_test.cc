// Console output bytes on a pipe and on a terminal. The tests run
// host_print in a child whose standard output is the pipe or terminal under
// test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host.h"

namespace {

using PrintBody = int (*)();  // Prints; its result becomes the exit status.

// Everything a child wrote to out_fd's other end until it closed.
std::string read_until_closed(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return bytes;  // EOF on a pipe, EIO on a terminal whose other side closed.
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// Runs body in a child under locale, with standard output on out_fd.
int run_printing_child(const char* locale, int out_fd, int other_fd, PrintBody body) {
  const pid_t child = fork();
  if (child == 0) {
    close(other_fd);
    dup2(out_fd, STDOUT_FILENO);
    setenv("LC_ALL", locale, 1);
    char name[] = "teclins";
    char* argv[] = {name, nullptr};
    host_start(1, argv);
    host_exit(body());
  }
  return child;
}

struct PrintCase {
  const char* name;
  PrintBody body;
  std::string expected;
  int status;
};

const std::string kLongLine = std::string(9000, 'a');

const PrintCase kPrintCases[] = {
    {"accents and line ends",
     [] { return host_print("Instala\x87\x61o conclu\xa1\x64\x61.\n\n") == 23 ? 0 : 1; },
     "Instala\x87\x61o conclu\xa1\x64\x61.\r\n\r\n", 0},
    {"box and bell", [] { return host_print("\xDA\xC4\xBF\n\xC0\xC4\xD9\n\a") == 9 ? 0 : 1; },
     "\xDA\xC4\xBF\r\n\xC0\xC4\xD9\r\n\a", 0},
    {"placeholders",
     [] { return host_print("%c:\\KLO %d %.7s|%s", 'C', -1, "ABCDEFGHIJ", "x") == 19 ? 0 : 1; },
     "C:\\KLO -1 ABCDEFG|x", 0},
    {"longer than every buffer", [] { return host_print("%s\n", kLongLine.c_str()) == 9001 ? 0 : 1; },
     kLongLine + "\r\n", 0},
    {"many prints in order",
     [] {
       for (int i = 0; i < 2000; ++i) host_print("%04d\n", i);
       return 0;
     },
     [] {
       std::string all;
       char line[8];
       for (int i = 0; i < 2000; ++i)
         all.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "%04d\r\n", i)));
       return all;
     }(),
     0},
    {"exit status -1", [] { return host_print("fim\n") > 0 ? -1 : 0; }, "fim\r\n", 255},
};

TEST(HostConsoleTest, PipeGetsCodePage850WithCrLfEvenUnderAUtf8Locale) {
  for (const PrintCase& c : kPrintCases) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = run_printing_child("C.UTF-8", pipe_fds[1], pipe_fds[0], c.body);
    close(pipe_fds[1]);
    EXPECT_EQ(read_until_closed(pipe_fds[0]), c.expected) << c.name;
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name;
  }
}

TEST(HostConsoleTest, TerminalShowsUtf8OnlyUnderAUtf8Locale) {
  const struct {
    const char* locale;
    std::string expected;
  } cases[] = {
      {"C.UTF-8", "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90 a\xC3\xA7\xC3\xA3o\r\n"},
      {"C", "\xDA\xC4\xBF a\x87\xC6o\r\n"},
  };
  for (const auto& c : cases) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw);  // The line discipline passes our bytes through untouched.
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    const pid_t child = run_printing_child(
        c.locale, slave, master, [] { return host_print("\xDA\xC4\xBF a\x87\xC6o\n") == 9 ? 0 : 1; });
    close(slave);
    EXPECT_EQ(read_until_closed(master), c.expected) << c.locale;
    close(master);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.locale;
  }
}

}  // namespace
