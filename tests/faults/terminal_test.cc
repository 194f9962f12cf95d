// The terminal while the installer waits for its key. Whatever ends the
// wait (Ctrl-C, Ctrl-\, SIGTERM, SIGHUP, SIGQUIT) the terminal's settings are
// exactly what they were before the run; Ctrl-Z stops the installer with the
// user's settings back in place, and SIGCONT resumes the question; the bytes
// of one key that arrive in two reads are one key, and a lone ESC is a key
// of its own.
//
// The installer runs as a shell job on a pseudo-terminal (pty_session.h):
// its own process group in the foreground, so the keys reach it as signals
// and a stop really stops it. The terminal starts with settings of its own,
// unlike any a program would pick, so a program that put back some default
// rather than what it found would show.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "kelo_fixture.h"
#include "pty_session.h"

namespace {

constexpr int kTimeoutMs = 20000;

termios unusual_settings() {
  termios settings{};
  cfmakeraw(&settings);
  settings.c_iflag = ICRNL | IXON | IXANY | IUTF8;
  settings.c_oflag = OPOST | ONLCR;
  settings.c_cflag = CS8 | CREAD | HUPCL;
  settings.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;  // No ECHOCTL, unlike the default.
  settings.c_cc[VINTR] = 0x03;
  settings.c_cc[VQUIT] = 0x1C;
  settings.c_cc[VSUSP] = 0x1A;
  settings.c_cc[VERASE] = 0x08;
  settings.c_cc[VKILL] = 0x0B;
  settings.c_cc[VEOF] = 0x01;
  settings.c_cc[VMIN] = 3;
  settings.c_cc[VTIME] = 7;
  cfsetispeed(&settings, B9600);
  cfsetospeed(&settings, B9600);
  return settings;
}

bool in_single_key_mode(const PtySession* session) {
  termios now{};
  return pty_settings(session, &now) && (now.c_lflag & ICANON) == 0;
}

class TerminalRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = make_kelo_tree({});
    ASSERT_FALSE(tree_.root.empty());
  }
  void TearDown() override {
    end_session();
    remove_kelo_tree(tree_);
  }

  // Ends what a failed check may have left waiting, and closes the terminal.
  void end_session() {
    if (session_.program > 0 && !session_.reported) {
      kill(-session_.program, SIGKILL);
      kill(session_.program, SIGCONT);
    }
    if (session_.leader > 0) pty_finish(&session_, kTimeoutMs);
    pty_close(&session_);
    session_ = PtySession{};
  }

  // Starts an installation on the terminal with the unusual settings, and
  // waits until the installer reads its key.
  void start_at_the_question() {
    end_session();
    const termios settings = unusual_settings();
    ASSERT_TRUE(pty_start(&session_, installer_terminal_run(tree_, {}), &settings));
    before_ = session_.initial;
    ASSERT_TRUE(pty_wait_for_output(&session_, kAskInstallText, kTimeoutMs)) << session_.result.output;
    ASSERT_TRUE(pty_wait(
        &session_, [&] { return in_single_key_mode(&session_); }, kTimeoutMs));
  }

  // What differs between the settings the run started with and now.
  std::string settings_change() const {
    termios now{};
    if (!pty_settings(&session_, &now)) return "cannot read the terminal's settings";
    if (same_settings(before_, now)) return "";
    char text[160];
    std::snprintf(text, sizeof text, "iflag %x -> %x, oflag %x -> %x, lflag %x -> %x, VMIN %d -> %d",
                  before_.c_iflag, now.c_iflag, before_.c_oflag, now.c_oflag, before_.c_lflag, now.c_lflag,
                  before_.c_cc[VMIN], now.c_cc[VMIN]);
    return text;
  }

  KeloTree tree_;
  PtySession session_;
  termios before_{};
};

struct Interruption {
  const char* name;
  const char* key;  // typed, or nullptr
  int sent;         // sent to the installer, or 0
  int ends_by;      // the signal the installer must end by
};

constexpr Interruption kInterruptions[] = {
    {"CtrlC", "\x03", 0, SIGINT},
    {"CtrlBackslash", "\x1c", 0, SIGQUIT},
    {"Terminate", nullptr, SIGTERM, SIGTERM},
    {"HangUp", nullptr, SIGHUP, SIGHUP},
    {"Quit", nullptr, SIGQUIT, SIGQUIT},
};

TEST_F(TerminalRunTest, InterruptedAtTheQuestionTheTerminalIsAsBefore) {
  const Snapshot files = snapshot(tree_.root);
  for (const Interruption& interruption : kInterruptions) {
    SCOPED_TRACE(interruption.name);
    ASSERT_NO_FATAL_FAILURE(start_at_the_question());
    if (interruption.key != nullptr) pty_type(&session_, interruption.key);
    if (interruption.sent != 0) kill(session_.program, interruption.sent);
    const TerminalResult result = pty_finish(&session_, kTimeoutMs);
    EXPECT_EQ(result.signal, interruption.ends_by) << result.output;
    EXPECT_EQ(settings_change(), "");
    EXPECT_EQ(snapshot_difference(files, snapshot(tree_.root)), "");
  }
}

TEST_F(TerminalRunTest, CtrlZStopsWithTheUsersSettingsAndSigcontResumesTheQuestion) {
  ASSERT_NO_FATAL_FAILURE(start_at_the_question());
  pty_type(&session_, "\x1a");
  ASSERT_TRUE(pty_wait(
      &session_, [&] { return pty_program_state(&session_) == 'T'; }, kTimeoutMs))
      << "not stopped; state " << pty_program_state(&session_);
  EXPECT_EQ(settings_change(), "") << "while stopped";

  kill(session_.program, SIGCONT);
  ASSERT_TRUE(pty_wait(
      &session_, [&] { return in_single_key_mode(&session_); }, kTimeoutMs))
      << "the question did not take the terminal back";
  EXPECT_NE(pty_program_state(&session_), 'T');
  pty_type(&session_, "s");
  const TerminalResult result = pty_finish(&session_, kTimeoutMs);
  EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
  EXPECT_NE(result.output.find(kAskInstallText + crlf("s\n\n")), std::string::npos) << result.output;
  EXPECT_EQ(settings_change(), "");
  for (const ProtectedName& name : kProtectedNames)
    EXPECT_EQ(read_file(host_path(tree_, name.target)), package_content(name.target, 0)) << name.target;
}

// A key whose bytes come in two reads, pause_ms apart, and the byte echoed.
struct SplitKey {
  const char* name;
  const char* first;
  int pause_ms;
  const char* rest;  // nullptr: nothing follows
  const char* echo;
};

constexpr SplitKey kSplitKeys[] = {
    {"CursorKeyInTwoReads", "\x1b", 10, "[A", "\xE0"},
    {"Ss3CursorKeyInTwoReads", "\x1b", 10, "OA", "\xE0"},
    {"LoneEscape", "\x1b", 0, nullptr, "\x1b"},
    {"UnicodeLetterInTwoReads", "\xC3", 10, "\xA7", "\x87"},  // UTF-8 for c with cedilla
    {"LoneCodePage850Byte", "\xC3", 0, nullptr, "\xC3"},
};

TEST_F(TerminalRunTest, KeysSplitAcrossReadsAreOneKeyAndALoneEscapeIsItsOwn) {
  for (const SplitKey& key : kSplitKeys) {
    SCOPED_TRACE(key.name);
    ASSERT_NO_FATAL_FAILURE(start_at_the_question());
    pty_type(&session_, key.first);
    if (key.rest != nullptr) {
      usleep(static_cast<useconds_t>(key.pause_ms) * 1000);
      pty_type(&session_, key.rest);
    }
    const TerminalResult result = pty_finish(&session_, kTimeoutMs);
    EXPECT_EQ(result.exit_status, 255);
    const std::string tail = kAskInstallText + crlf(std::string(key.echo) + "\n\n") + kContactText;
    EXPECT_TRUE(result.output.size() >= tail.size() &&
                result.output.compare(result.output.size() - tail.size(), tail.size(), tail) == 0)
        << result.output;
    EXPECT_EQ(settings_change(), "");
  }
}

}  // namespace
