// One key from the controlling terminal, read the way a PC keyboard gives
// it: a code page 850 code, or 0 / 0xE0 for a function or cursor key. The
// terminal is in single-key mode only while we wait, and gets its settings
// back whatever ends the wait, a signal included.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "text/cp850.h"
#include "host/host.h"
#include "host/linux/host_linux.h"

namespace {

constexpr int kEscape = 27;
constexpr int kFunctionKey = 0;
constexpr int kCursorKey = 0xE0;
constexpr int kNoCodePage850Byte = '?';
constexpr int kSequenceWaitMs = 100;  // Bytes of one key arrive together; a lone ESC is followed by nothing.
constexpr int kLongestSequence = 16;

// The final bytes of the xterm cursor and editing sequences (CSI or SS3).
constexpr char kCursorFinals[] = "ABCDHF";

constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Shared with the signal handlers, so plain data written before they are
// installed. waiting is set only while the terminal is in single-key mode.
struct Keyboard {
  int fd;
  termios saved;
  termios single_key;
};

Keyboard keyboard{};
volatile std::sig_atomic_t waiting = 0;

void set_default_action(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// Ends the process the way the signal would have, with the terminal as the
// user had it.
void restore_and_reraise(int signal_number) {
  if (waiting != 0) tcsetattr(keyboard.fd, TCSANOW, &keyboard.saved);
  set_default_action(signal_number);
  raise(signal_number);  // Blocked until this handler returns, then it ends the process.
}

void install(int signal_number, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, previous);
}

void reapply_single_key(int) {
  const int saved_errno = errno;
  if (waiting != 0) tcsetattr(keyboard.fd, TCSANOW, &keyboard.single_key);
  errno = saved_errno;
}

// Ctrl-Z: the terminal goes back to the user's settings while we are
// stopped, and to single-key mode when we go on. In an orphaned process
// group the kernel drops the stop and we simply go on waiting.
void restore_and_stop(int signal_number) {
  const int saved_errno = errno;
  if (waiting != 0) tcsetattr(keyboard.fd, TCSANOW, &keyboard.saved);
  set_default_action(signal_number);
  raise(signal_number);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal_number);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // The process stops here until it is continued.
  install(signal_number, restore_and_stop, nullptr);
  reapply_single_key(0);
  errno = saved_errno;
}

// The dispositions in force before the read, put back after it.
struct SavedSignals {
  struct sigaction terminating[sizeof kTerminatingSignals / sizeof kTerminatingSignals[0]];
  struct sigaction stop;
  struct sigaction resume;
};

// A signal the program ignores stays ignored: nohup and background jobs
// rely on that.
void install_unless_ignored(int signal_number, void (*handler)(int), struct sigaction* previous) {
  sigaction(signal_number, nullptr, previous);
  if (previous->sa_handler != SIG_IGN) install(signal_number, handler, nullptr);
}

void install_handlers(SavedSignals* saved) {
  for (std::size_t i = 0; i < sizeof kTerminatingSignals / sizeof kTerminatingSignals[0]; ++i)
    install_unless_ignored(kTerminatingSignals[i], restore_and_reraise, &saved->terminating[i]);
  install_unless_ignored(SIGTSTP, restore_and_stop, &saved->stop);
  install(SIGCONT, reapply_single_key, &saved->resume);  // Also after a stop we could not catch (SIGSTOP).
}

// Every signal whose handler touches the terminal.
void guarded_signals(sigset_t* set) {
  sigemptyset(set);
  for (int signal_number : kTerminatingSignals) sigaddset(set, signal_number);
  sigaddset(set, SIGTSTP);
  sigaddset(set, SIGCONT);
}

void restore_handlers(const SavedSignals* saved) {
  for (std::size_t i = 0; i < sizeof kTerminatingSignals / sizeof kTerminatingSignals[0]; ++i)
    sigaction(kTerminatingSignals[i], &saved->terminating[i], nullptr);
  sigaction(SIGTSTP, &saved->stop, nullptr);
  sigaction(SIGCONT, &saved->resume, nullptr);
}

// One byte from the terminal. With a wait of zero or more milliseconds,
// gives up after it. 1: a byte; 0: nothing came; -1: the terminal failed or
// hung up.
int next_byte(int fd, int wait_ms, unsigned char* byte) {
  for (;;) {
    if (wait_ms >= 0) {
      pollfd ready{fd, POLLIN, 0};
      const int count = poll(&ready, 1, wait_ms);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return count;
    }
    const ssize_t got = read(fd, byte, 1);
    if (got == 1) return 1;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

// After ESC [: parameters and intermediates up to the final byte, all
// consumed. Only the first parameter matters ("3;5~" is Ctrl-Delete).
int read_control_sequence(int fd) {
  int first_parameter = -1;
  bool in_first = true;
  for (int count = 0; count < kLongestSequence; ++count) {
    unsigned char byte = 0;
    const int got = next_byte(fd, kSequenceWaitMs, &byte);
    if (got < 0) return -1;
    if (got == 0) return kFunctionKey;  // Cut short, but still not text.
    if (count == 0 && byte == '[') {    // The Linux console's F1-F5: ESC [ [ A-E.
      return next_byte(fd, kSequenceWaitMs, &byte) < 0 ? -1 : kFunctionKey;
    }
    if (byte >= '0' && byte <= '9') {
      if (in_first && first_parameter < 1000)
        first_parameter = (first_parameter < 0 ? 0 : first_parameter * 10) + (byte - '0');
    } else if (byte == ';') {
      in_first = false;
    } else if (byte >= 0x40 && byte <= 0x7E) {
      const bool cursor = std::strchr(kCursorFinals, byte) != nullptr ||
                          (byte == '~' && first_parameter >= 1 && first_parameter <= 8);
      return cursor ? kCursorKey : kFunctionKey;  // "~" with 11-24 is F1-F12, P-S are F1-F4.
    }
  }
  return kFunctionKey;
}

int read_escape(int fd) {
  unsigned char byte = 0;
  int got = next_byte(fd, kSequenceWaitMs, &byte);
  if (got <= 0) return got == 0 ? kEscape : -1;
  if (byte == '[') return read_control_sequence(fd);
  if (byte != 'O') return kFunctionKey;         // Alt with a key, as a PC gives it.
  got = next_byte(fd, kSequenceWaitMs, &byte);  // SS3: one final byte.
  if (got < 0) return -1;
  return got == 1 && byte != 0 && std::strchr(kCursorFinals, byte) != nullptr ? kCursorKey : kFunctionKey;
}

// A letter from a UTF-8 terminal, as its code page 850 byte. A lead byte
// followed by nothing is a code page 850 terminal's own character.
int read_utf8(int fd, unsigned char lead) {
  char bytes[4] = {static_cast<char>(lead)};
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char byte = 0;
    const int got = next_byte(fd, kSequenceWaitMs, &byte);
    if (got < 0) return -1;
    if (got == 0) return i == 1 ? lead : kNoCodePage850Byte;
    bytes[i] = static_cast<char>(byte);
  }
  std::size_t at = 0;
  const long code_point = utf8_decode(bytes, length, &at);
  const int code = code_point < 0 ? -1 : cp850_from_unicode(static_cast<char32_t>(code_point));
  return code < 0 ? kNoCodePage850Byte : code;
}

int read_one_key(int fd) {
  unsigned char byte = 0;
  if (next_byte(fd, -1, &byte) < 0) return -1;
  if (byte == kEscape) return read_escape(fd);
  if (byte >= 0xC2 && byte <= 0xF4) return read_utf8(fd, byte);
  return byte;
}

}  // namespace

int host_read_key() {
  host_flush_all();
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return trace_key(-1, "no terminal to read it from (/dev/tty)", errno);
  keyboard.fd = fd;
  if (tcgetattr(fd, &keyboard.saved) != 0) {
    const int error = errno;
    close(fd);
    return trace_key(-1, "/dev/tty is no terminal", error);
  }
  keyboard.single_key = keyboard.saved;
  keyboard.single_key.c_lflag &=
      static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));  // ISIG stays: Ctrl-C still signals.
  keyboard.single_key.c_iflag &=
      static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | ISTRIP));  // Enter gives CR, as on a PC.
  keyboard.single_key.c_cc[VMIN] = 1;
  keyboard.single_key.c_cc[VTIME] = 0;

  SavedSignals saved_signals;
  install_handlers(&saved_signals);
  waiting = 1;
  int key = -1;
  if (tcsetattr(fd, TCSANOW, &keyboard.single_key) == 0) key = read_one_key(fd);
  // A stop or a continue between the restore and the end of waiting would
  // put single-key mode back on the user's shell: such a signal waits until
  // the dispositions found are back, and then acts as they say.
  sigset_t guarded;
  sigset_t mask_before;
  guarded_signals(&guarded);
  sigprocmask(SIG_BLOCK, &guarded, &mask_before);
  tcsetattr(fd, TCSANOW, &keyboard.saved);
  waiting = 0;
  restore_handlers(&saved_signals);
  sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  close(fd);
  return trace_key(key, "the terminal failed or hung up", 0);
}
