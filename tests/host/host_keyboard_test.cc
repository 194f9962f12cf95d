// One key from a pseudo-terminal. The reader is a child that makes the pty
// its controlling terminal, with a pipe holding 'n' as standard input; the
// test types on the master side once the terminal is in single-key mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "terminal_keys.h"
#include "terminal_run.h"

namespace {

struct KeyReport {
  int key;
  bool settings_kept;      // The terminal's settings after the read equal those before.
  bool dispositions_kept;  // Signal dispositions too, an ignored one included.
  int left_unread;         // Bytes of the key that the read left for the shell.
};

bool has_default_action(int signal_number) {
  struct sigaction action {};
  sigaction(signal_number, nullptr, &action);
  return action.sa_handler == SIG_DFL;
}

// Bytes still waiting on the terminal, read without waiting.
int count_unread(int fd) {
  termios settings{};
  tcgetattr(fd, &settings);
  termios peek = settings;
  peek.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  peek.c_cc[VMIN] = 0;
  peek.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &peek);
  char buffer[64];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  tcsetattr(fd, TCSANOW, &settings);
  return got > 0 ? static_cast<int>(got) : 0;
}

[[noreturn]] void read_key_in_child(const char* terminal, int report_fd) {
  int input[2];
  if (pipe(input) != 0 || write(input[1], "n", 1) != 1) _exit(3);
  dup2(input[0], STDIN_FILENO);
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  setsid();
  KeyReport report{-2, false, false, 0};
  if (terminal != nullptr) {
    const int fd = open(terminal, O_RDWR);
    if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) _exit(3);
    signal(SIGQUIT, SIG_IGN);
    termios before{};
    tcgetattr(fd, &before);
    report.key = host_read_key();
    termios after{};
    tcgetattr(fd, &after);
    report.settings_kept = same_settings(before, after);
    struct sigaction quit {};
    sigaction(SIGQUIT, nullptr, &quit);
    report.dispositions_kept = quit.sa_handler == SIG_IGN && has_default_action(SIGINT) &&
                               has_default_action(SIGTERM) && has_default_action(SIGHUP) &&
                               has_default_action(SIGTSTP) && has_default_action(SIGCONT);
    report.left_unread = count_unread(fd);
  } else {
    report.key = host_read_key();
  }
  _exit(write(report_fd, &report, sizeof report) == sizeof report ? 0 : 3);
}

// A pseudo-terminal and a child waiting on it for a key.
struct KeyReader {
  int master = -1;
  int slave = -1;  // Held open here so the terminal outlives the child.
  int report = -1;
  pid_t child = -1;
  termios initial{};
};

bool start_reader(KeyReader* reader, bool with_terminal) {
  reader->master = posix_openpt(O_RDWR | O_NOCTTY);
  if (reader->master < 0 || grantpt(reader->master) != 0 || unlockpt(reader->master) != 0) return false;
  const char* name = ptsname(reader->master);
  reader->slave = open(name, O_RDWR | O_NOCTTY);
  if (reader->slave < 0 || tcgetattr(reader->slave, &reader->initial) != 0) return false;
  int report[2];
  if (pipe(report) != 0) return false;
  reader->child = fork();
  if (reader->child == 0) {
    close(report[0]);
    read_key_in_child(with_terminal ? name : nullptr, report[1]);
  }
  close(report[1]);
  reader->report = report[0];
  return reader->child > 0;
}

// Waits (a bounded while) until the child has put the terminal in
// single-key mode; the master shows the terminal's settings.
bool wait_for_single_key_mode(const KeyReader& reader) {
  for (int i = 0; i < 5000; ++i) {
    termios now{};
    if (tcgetattr(reader.master, &now) == 0 && (now.c_lflag & ICANON) == 0) return true;
    usleep(1000);
  }
  return false;
}

bool receive_report(KeyReader* reader, KeyReport* report) {
  pollfd ready{reader->report, POLLIN, 0};
  const bool got =
      poll(&ready, 1, 10000) == 1 && read(reader->report, report, sizeof *report) == sizeof *report;
  if (!got) kill(reader->child, SIGKILL);
  return got;
}

int wait_child(KeyReader* reader) {
  int status = 0;
  while (waitpid(reader->child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

void close_reader(KeyReader* reader) {
  for (int fd : {reader->master, reader->slave, reader->report})
    if (fd >= 0) close(fd);
}

TEST(HostKeyboardTest, KeysFromTheTerminalNotStandardInput) {
  for (const KeyCase& c : kKeyCases) {
    KeyReader reader;
    ASSERT_TRUE(start_reader(&reader, true)) << c.name;
    ASSERT_TRUE(wait_for_single_key_mode(reader)) << c.name;
    for (std::size_t i = 0; i < c.typed.size(); ++i) {
      if (i > 0) usleep(10000);
      ASSERT_EQ(write(reader.master, c.typed[i].data(), c.typed[i].size()),
                static_cast<ssize_t>(c.typed[i].size()));
    }
    KeyReport report{};
    ASSERT_TRUE(receive_report(&reader, &report)) << c.name;
    EXPECT_EQ(report.key, c.key) << c.name;
    EXPECT_TRUE(report.settings_kept) << c.name;
    EXPECT_TRUE(report.dispositions_kept) << c.name;
    EXPECT_EQ(report.left_unread, 0) << c.name;
    pollfd echo{reader.master, POLLIN, 0};
    EXPECT_EQ(poll(&echo, 1, 0), 0) << c.name << ": the terminal echoed";
    wait_child(&reader);
    close_reader(&reader);
  }
}

TEST(HostKeyboardTest, SignalWhileWaitingRestoresTheTerminal) {
  for (const WaitSignal& wait_signal : kWaitSignals) {
    int signal_number = wait_signal.signal;
    KeyReader reader;
    ASSERT_TRUE(start_reader(&reader, true));
    ASSERT_TRUE(wait_for_single_key_mode(reader));
    if (signal_number ==
        SIGQUIT) {  // Ignored by the child, so it must stay ignored: SIGTERM, sent after it, ends it.
      kill(reader.child, SIGQUIT);
      signal_number = SIGTERM;
    }
    kill(reader.child, signal_number);
    const int status = wait_child(&reader);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << strsignal(signal_number);
    termios after{};
    ASSERT_EQ(tcgetattr(reader.master, &after), 0);
    EXPECT_TRUE(same_settings(after, reader.initial)) << strsignal(signal_number);
    close_reader(&reader);
  }
}

TEST(HostKeyboardTest, NoControllingTerminalGivesMinusOne) {
  KeyReader reader;
  ASSERT_TRUE(start_reader(&reader, false));
  KeyReport report{};
  ASSERT_TRUE(receive_report(&reader, &report));
  EXPECT_EQ(report.key, -1);
  wait_child(&reader);
  close_reader(&reader);
}

}  // namespace
