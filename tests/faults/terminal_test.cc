// The terminal while the installer waits for its key. Whatever ends the
// wait from the keyboard (Ctrl-C, Ctrl-\) the terminal's settings are
// exactly what they were before the run; Ctrl-Z stops the installer with the
// user's settings back in place, and SIGCONT resumes the question; the bytes
// of one key that arrive in two reads are one key, and a lone ESC is a key
// of its own. A stop or a continue that comes just after the terminal was
// given back, before the wait is over, leaves it given back. The keys and
// signals are rows of the keyboard's own tables (terminal_keys.h); the host
// tests run them all, signals sent by kill included.
//
// The installer runs as a shell job on a pseudo-terminal (terminal_run.h):
// its own process group in the foreground, so the keys reach it as signals
// and a stop really stops it. The terminal starts with settings of its own,
// unlike any a program would pick, so a program that put back some default
// rather than what it found would show.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kelo_fixture.h"
#include "strace_trace.h"
#include "terminal_keys.h"
#include "terminal_run.h"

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

std::vector<std::string> trace_with_signals(const std::string& trace_file, const std::string& injection);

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
  void start_at_the_question(const InstallerRun& run = {}) {
    end_session();
    const termios settings = unusual_settings();
    ASSERT_TRUE(pty_start(&session_, installer_terminal_run(tree_, run), &settings));
    before_ = session_.initial;
    ASSERT_TRUE(pty_wait_for_output(&session_, crlf(kAskInstallText), kTimeoutMs)) << session_.result.output;
    ASSERT_TRUE(pty_wait(
        &session_, [&] { return in_single_key_mode(&session_); }, kTimeoutMs));
  }

  // The calls of a run declined at the question, as strace saw them.
  std::vector<TracedCall> declined_run_calls(const std::string& trace_file) {
    InstallerRun recorded;
    recorded.strace = trace_with_signals(trace_file, "");
    start_at_the_question(recorded);
    pty_type(&session_, "n");
    pty_finish(&session_, kTimeoutMs);
    return read_trace(trace_file);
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

TEST_F(TerminalRunTest, InterruptedAtTheQuestionTheTerminalIsAsBefore) {
  const Snapshot files = snapshot(tree_.root);
  for (const WaitSignal& interruption : kWaitSignals) {
    if (!interruption.whole_program) continue;
    SCOPED_TRACE(interruption.name);
    ASSERT_NO_FATAL_FAILURE(start_at_the_question());
    pty_type(&session_, interruption.key);
    const TerminalResult result = pty_finish(&session_, kTimeoutMs);
    EXPECT_EQ(result.signal, interruption.signal) << result.output;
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
  EXPECT_NE(result.output.find(crlf(kAskInstallText + "s\n\n")), std::string::npos) << result.output;
  EXPECT_EQ(settings_change(), "");
  for (const ProtectedName& name : kProtectedNames)
    EXPECT_EQ(read_file(host_path(tree_, name.target)), package_content(name.target, 0)) << name.target;
}

TEST_F(TerminalRunTest, KeysSplitAcrossReadsAreOneKeyAndALoneEscapeIsItsOwn) {
  for (const KeyCase& key : kKeyCases) {
    if (!key.whole_program) continue;
    SCOPED_TRACE(key.name);
    ASSERT_NO_FATAL_FAILURE(start_at_the_question());
    for (std::size_t i = 0; i < key.typed.size(); ++i) {
      if (i > 0) usleep(kKeyPauseMs * 1000);
      pty_type(&session_, key.typed[i]);
    }
    const TerminalResult result = pty_finish(&session_, kTimeoutMs);
    EXPECT_EQ(result.exit_status, 255);
    const std::string echo(1, static_cast<char>(key.key & 0xFF));
    const std::string tail = crlf(kAskInstallText + echo + "\n\n" + kContactText);
    EXPECT_TRUE(result.output.ends_with(tail)) << result.output;
    EXPECT_EQ(settings_change(), "");
  }
}

// The window between giving the terminal back and the end of the wait. The
// installer runs under strace, held for a while just after the ioctl that
// gives the terminal back (strace delays that call's return), and gets the
// signal during the hold; it is delivered when the call returns, before the
// next instruction. A handler that still took the wait for running would
// put single-key mode back on the user's shell.
constexpr int kHoldMicroseconds = 2000000;

// strace's options: the trace, signals and stops included, to trace_file.
std::vector<std::string> trace_with_signals(const std::string& trace_file, const std::string& injection) {
  std::vector<std::string> options = {"-qq", "-o", trace_file};
  if (!injection.empty()) options.insert(options.end(), {"-e", "inject=" + injection});
  return options;
}

// The occurrence among the ioctls of the nth that sets the terminal: the
// first puts single-key mode on, the second gives the terminal back after
// the key.
int settings_ioctl(const std::vector<TracedCall>& calls, int nth) {
  int ioctls = 0;
  int settings_calls = 0;
  for (const TracedCall& call : calls) {
    if (call.name != "ioctl") continue;
    ++ioctls;
    if (call.line.find("TCSETS") != std::string::npos && ++settings_calls == nth) return ioctls;
  }
  return 0;
}
constexpr int kSingleKeyIoctl = 1;
constexpr int kRestoringIoctl = 2;

// The line strace wrote for the call it held.
std::string held_call(const std::string& trace_file) {
  for (const TracedCall& call : read_trace(trace_file))
    if (call.line.find("(DELAYED)") != std::string::npos) return call.line;
  return "";
}

struct LateSignal {
  const char* name;
  int sent;
};

constexpr LateSignal kLateSignals[] = {
    {"Continue", SIGCONT},
    {"Stop", SIGTSTP},
};

TEST_F(TerminalRunTest, StopOrContinueJustAfterTheTerminalIsGivenBackLeavesItGivenBack) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const std::string trace_file = tree_.root + "/keyboard.trace";
  std::vector<TracedCall> calls;
  ASSERT_NO_FATAL_FAILURE(calls = declined_run_calls(trace_file));
  const int occurrence = settings_ioctl(calls, kRestoringIoctl);
  ASSERT_GT(occurrence, 0) << read_file(trace_file);

  for (const LateSignal& late : kLateSignals) {
    SCOPED_TRACE(late.name);
    InstallerRun held_run;
    held_run.strace = trace_with_signals(trace_file, "ioctl:delay_exit=" + std::to_string(kHoldMicroseconds) +
                                                         ":when=" + std::to_string(occurrence));
    ASSERT_NO_FATAL_FAILURE(start_at_the_question(held_run));
    const pid_t installer = pty_program_child(&session_);
    ASSERT_GT(installer, 0);
    pty_type(&session_, "n");
    ASSERT_TRUE(pty_wait(
        &session_, [&] { return !in_single_key_mode(&session_); }, kTimeoutMs));
    ASSERT_EQ(process_state(installer), 't') << "not held just after the terminal was given back";
    kill(installer, late.sent);

    if (late.sent == SIGTSTP) {
      ASSERT_TRUE(pty_wait(
          &session_,
          [&] { return read_file(trace_file).find("--- stopped by SIGTSTP ---") != std::string::npos; },
          kTimeoutMs))
          << "not stopped";
      EXPECT_EQ(settings_change(), "") << "while stopped";
      kill(installer, SIGCONT);
    }
    const TerminalResult result = pty_finish(&session_, kTimeoutMs);
    EXPECT_EQ(result.exit_status, 255) << result.output << result.errors;
    EXPECT_EQ(settings_change(), "");
    const std::string held = held_call(trace_file);
    EXPECT_TRUE(held.find("TCSETS") != std::string::npos && held.find("ICANON") != std::string::npos)
        << "held elsewhere: " << held;
  }
}

// A terminal that refuses single-key mode gives no key, and the trace says
// why with the system's own reason, as for a terminal that cannot be opened.
TEST_F(TerminalRunTest, RefusedSingleKeyModeIsTracedWithItsReason) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const std::string trace_file = tree_.root + "/keyboard.trace";
  std::vector<TracedCall> calls;
  ASSERT_NO_FATAL_FAILURE(calls = declined_run_calls(trace_file));
  const int single_key = settings_ioctl(calls, kSingleKeyIoctl);
  ASSERT_GT(single_key, 0) << read_file(trace_file);

  end_session();
  InstallerRun refused;
  refused.strace = trace_with_signals("/dev/null", "ioctl:error=EIO:when=" + std::to_string(single_key));
  TerminalRun terminal = installer_terminal_run(tree_, refused);
  const std::string kelo_trace = tree_.root + "/run.trace";
  terminal.environment.push_back("KELO_TRACE=" + kelo_trace);
  const termios settings = unusual_settings();
  ASSERT_TRUE(pty_start(&session_, terminal, &settings));
  before_ = session_.initial;
  pty_finish(&session_, kTimeoutMs);
  EXPECT_NE(
      read_file(kelo_trace).find("read_key: no key: /dev/tty refused single-key mode: Input/output error\n"),
      std::string::npos)
      << read_file(kelo_trace);
  EXPECT_EQ(settings_change(), "");
}

}  // namespace
