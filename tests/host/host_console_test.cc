// Console output bytes on a pipe and on a terminal, and when they are
// shown. The tests run host_print in a child whose standard output is the
// pipe or terminal under test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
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
    unsetenv("LC_CTYPE");  // Only the locale under test counts; nullptr: none at all.
    unsetenv("LANG");
    if (locale != nullptr)
      setenv("LC_ALL", locale, 1);
    else
      unsetenv("LC_ALL");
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
    {"control bytes as they are",
     [] { return host_print("%c\x01\x1b[2J\r\t\x7f\x9b\x9d\a\n", 0) == 13 ? 0 : 1; },
     std::string("\0\x01\x1b[2J\r\t\x7f\x9b\x9d\a\r\n", 14), 0},
};

TEST(HostConsoleTest, PipeGetsCodePage850WithCrLfUnderAnyLocale) {
  for (const PrintCase& c : kPrintCases) {
    for (const char* locale : {"C.UTF-8", "pt_BR.ISO-8859-1", "C"}) {
      SCOPED_TRACE(locale);
      int pipe_fds[2];
      ASSERT_EQ(pipe(pipe_fds), 0);
      const pid_t child = run_printing_child(locale, pipe_fds[1], pipe_fds[0], c.body);
      close(pipe_fds[1]);
      EXPECT_EQ(read_until_closed(pipe_fds[0]), c.expected) << c.name;
      close(pipe_fds[0]);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status)) << c.name;
      EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name;
    }
  }
}

// A pseudo-terminal that passes bytes through untouched (raw): fds[0] its
// master, fds[1] the terminal. False when one cannot be had.
bool open_raw_terminal(int (&fds)[2]) {
  fds[0] = posix_openpt(O_RDWR | O_NOCTTY);
  if (fds[0] < 0 || grantpt(fds[0]) != 0 || unlockpt(fds[0]) != 0) return false;
  fds[1] = open(ptsname(fds[0]), O_RDWR | O_NOCTTY);
  termios raw{};
  if (fds[1] < 0 || tcgetattr(fds[1], &raw) != 0) return false;
  cfmakeraw(&raw);
  return tcsetattr(fds[1], TCSANOW, &raw) == 0;
}

// What body printed on a terminal under locale, as the terminal got it: the
// terminal passes bytes through untouched, so they are exactly ours.
std::string shown_on_terminal(const char* locale, PrintBody body, int* status) {
  int terminal[2] = {-1, -1};
  EXPECT_TRUE(open_raw_terminal(terminal));
  const int master = terminal[0];
  const int slave = terminal[1];
  const pid_t child = run_printing_child(locale, slave, master, body);
  close(slave);
  const std::string bytes = read_until_closed(master);
  close(master);
  *status = -1;
  int wait_status = 0;
  if (waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status)) *status = WEXITSTATUS(wait_status);
  return bytes;
}

// The charset the locale names, whether it is generated here or not; "C",
// "POSIX" and no locale at all stand for UTF-8. A charset without the box
// gets it in plain ASCII, never a byte of another character.
TEST(HostConsoleTest, TerminalShowsTheCharsetTheLocaleNames) {
  const std::string utf8 = "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90 a\xC3\xA7\xC3\xA3o \xC2\xA4\r\n";
  const std::string latin1 = "+-+ a\xE7\xE3o \xA4\r\n";
  const std::string cp850 = "\xDA\xC4\xBF a\x87\xC6o \xCF\r\n";
  const struct {
    const char* locale;
    std::string expected;
  } cases[] = {
      {"C.UTF-8", utf8},
      {"pt_BR.utf8@euro", utf8},
      {"C", utf8},
      {"POSIX", utf8},
      {"", utf8},
      {nullptr, utf8},
      {"pt_BR.ISO-8859-1", latin1},
      {"pt_BR.iso88591", latin1},
      {"pt_BR.CP1252", latin1},
      {"pt_BR.ISO-8859-15", "+-+ a\xE7\xE3o ?\r\n"},  // The euro sign took the currency sign's byte.
      {"pt_BR.CP850", cp850},
      {"pt_BR.IBM850", cp850},
      {"pt_BR", "+-+ acao ?\r\n"},  // No charset named: plain ASCII.
      {"ru_RU.KOI8-R", "+-+ acao ?\r\n"},
  };
  for (const auto& c : cases) {
    const char* name = c.locale != nullptr ? c.locale : "(no locale)";
    int status = 0;
    EXPECT_EQ(
        shown_on_terminal(
            c.locale, [] { return host_print("\xDA\xC4\xBF a\x87\xC6o \xCF\n") == 11 ? 0 : 1; }, &status),
        c.expected)
        << name;
    EXPECT_EQ(status, 0) << name;
  }
}

// A terminal that turns LF into CR LF itself gets LF alone: a line never
// ends CR CR LF there.
TEST(HostConsoleTest, ATerminalThatAddsTheCrGetsLfAlone) {
  int terminal[2] = {-1, -1};
  terminal[0] = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_TRUE(terminal[0] >= 0 && grantpt(terminal[0]) == 0 && unlockpt(terminal[0]) == 0);
  terminal[1] = open(ptsname(terminal[0]), O_RDWR | O_NOCTTY);
  termios settings{};
  ASSERT_EQ(tcgetattr(terminal[1], &settings), 0);
  settings.c_oflag |= OPOST | ONLCR;
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(tcsetattr(terminal[1], TCSANOW, &settings), 0);
  const pid_t child = run_printing_child("pt_BR.ISO-8859-1", terminal[1], terminal[0],
                                         [] { return host_print("fim\n\xC7\n") > 0 ? 0 : 1; });
  close(terminal[1]);
  EXPECT_EQ(read_until_closed(terminal[0]), "fim\r\n\xC3\r\n");  // Ã
  close(terminal[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A key's echo or a file's field holding ESC, CR, DEL or a C1 byte reaches
// a terminal as something to see, never as something it would carry out;
// only the line end and the bell keep their effect.
TEST(HostConsoleTest, TerminalShowsControlBytesAndCarriesNoneOut) {
  const PrintBody every_kind = [] {
    const int printed = host_print("%c\x01\x1b[2J\x1b]0;t\a\r\t\x08\x7f|\x9b\x84\x90\x9d\x87\x80\xA0|\n", 0);
    return printed == 26 ? 0 : 1;
  };
  const struct {
    const char* locale;
    std::string expected;
  } cases[] = {
      // NUL as a blank, the PC glyphs of the low codes and of DEL, every
      // byte from 0x80 as its code page 850 letter.
      {"C.UTF-8",
       " \xE2\x98\xBA\xE2\x86\x90[2J\xE2\x86\x90]0;t\a\xE2\x99\xAA\xE2\x97\x8B\xE2\x97\x98\xE2\x8C\x82|"
       "\xC3\xB8\xC3\xA4\xC3\x89\xC3\x98\xC3\xA7\xC3\x87\xC3\xA1|\r\n"},
      // Caret forms; the C1 bytes 8-bit terminals act on with a meta
      // prefix, the code page 850 letters they pass by as they are.
      {"pt_BR.CP850", "^@^A^[[2J^[]0;t\a^M^I^H^?|M-^[M-^DM-^PM-^]\x87\x80\xA0|\r\n"},
      // Caret forms, and each letter as its Latin-1 byte: none in 0x80-0x9F.
      {"pt_BR.ISO-8859-1", "^@^A^[[2J^[]0;t\a^M^I^H^?|\xF8\xE4\xC9\xD8\xE7\xC7\xE1|\r\n"},
      {"pt_BR", "^@^A^[[2J^[]0;t\a^M^I^H^?|oaEOcCa|\r\n"},
  };
  for (const auto& c : cases) {
    int status = 0;
    EXPECT_EQ(shown_on_terminal(c.locale, every_kind, &status), c.expected) << c.locale;
    EXPECT_EQ(status, 0) << c.locale;
  }
}

// The child of a progress test waits here, after its step, until the test
// has read what it showed.
int go_fd = -1;

int wait_for_go() {
  char go = 0;
  return read(go_fd, &go, 1) == 1 ? 0 : 1;
}

// What reaches out_fd's other end before the child is told to go on, at
// least want bytes or whatever came in ten seconds.
std::string read_before_go(int fd, std::size_t want) {
  std::string bytes;
  for (int waited_ms = 0; bytes.size() < want && waited_ms < 10000; waited_ms += 10) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 10) != 1) continue;
    char buffer[256];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// A line is shown before the step it announces starts: on a terminal as soon
// as it ends; on a pipe at the latest when a copy, which may take long,
// begins.
TEST(HostConsoleTest, ProgressIsShownBeforeTheStepItAnnounces) {
  const struct {
    const char* name;
    bool terminal;
    PrintBody body;
    std::string shown;
  } cases[] = {
      {"a line on a terminal", true,
       [] {
         host_print("Criando backup do arquivo C:\\KLO\\TCLD.COM...\n");
         return wait_for_go();
       },
       "Criando backup do arquivo C:\\KLO\\TCLD.COM...\r\n"},
      {"a copy with a pipe", false,
       [] {
         host_print("Criando backup do arquivo C:\\KLO\\TCLD.COM...\n");
         host_copy_file("Q:\\KLO\\TCLD.COM", "Q:\\KLO\\TCLD.ORG");  // No drive Q: it fails at once.
         return wait_for_go();
       },
       "Criando backup do arquivo C:\\KLO\\TCLD.COM...\r\n"},
  };
  for (const auto& c : cases) {
    int out[2];
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    if (c.terminal) {
      ASSERT_TRUE(open_raw_terminal(out));
    } else {
      ASSERT_EQ(pipe(out), 0);
    }
    go_fd = go[0];
    const pid_t child = run_printing_child("C", out[1], out[0], c.body);
    close(out[1]);
    close(go[0]);
    EXPECT_EQ(read_before_go(out[0], c.shown.size()), c.shown) << c.name;
    EXPECT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    read_until_closed(out[0]);
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
  }
}

}  // namespace
