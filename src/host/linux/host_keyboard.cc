// One key from the controlling terminal, read the way a PC keyboard gives
// it (host/linux/key_decoder.h turns its bytes into the key). The terminal
// is in single-key mode only while we wait, and gets its settings back
// whatever ends the wait, a signal included. Ctrl-C, Ctrl-\ and Ctrl-Z
// keep their meaning there (ISIG stays): they end or stop the program, as
// they would any other.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "host/host.h"
#include "host/linux/host_linux.h"
#include "host/linux/host_run.h"
#include "host/linux/key_decoder.h"

namespace {

constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The handlers' flag: set only while the terminal is in single-key mode.
// What they put back is the run's keyboard, plain data written before they
// are installed.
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
  const Keyboard& keyboard = host_run().keyboard;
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

void reapply_single_key(int /*signal_number*/) {
  const int saved_errno = errno;
  const Keyboard& keyboard = host_run().keyboard;
  if (waiting != 0) tcsetattr(keyboard.fd, TCSANOW, &keyboard.single_key);
  errno = saved_errno;
}

// Ctrl-Z: the terminal goes back to the user's settings while we are
// stopped, and to single-key mode when we go on. In an orphaned process
// group the kernel drops the stop and we simply go on waiting.
void restore_and_stop(int signal_number) {
  const int saved_errno = errno;
  const Keyboard& keyboard = host_run().keyboard;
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

// One byte from the terminal whose descriptor context points at, as a
// ByteSource gives it: 1, 0 when nothing came within a wait of zero or
// more milliseconds, -1 when the terminal failed or hung up.
int next_terminal_byte(void* context, int wait_ms, unsigned char* byte) {
  const int fd = *static_cast<const int*>(context);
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

}  // namespace

int host_read_key() {
  host_flush_all();
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  HostRun& run = host_run();
  if (fd < 0) return trace_key(run, -1, "no terminal to read it from (/dev/tty)", errno);
  Keyboard& keyboard = run.keyboard;
  keyboard.fd = fd;
  if (tcgetattr(fd, &keyboard.saved) != 0) {
    const int error = errno;
    close(fd);
    return trace_key(run, -1, "/dev/tty is no terminal", error);
  }
  keyboard.single_key = keyboard.saved;
  keyboard.single_key.c_lflag &=
      static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));  // ISIG stays: Ctrl-C still signals.
  // Enter gives CR, as on a PC; and every key is a key: with flow control
  // off, Ctrl-S and Ctrl-Q are read, and no Ctrl-S can freeze the output.
  keyboard.single_key.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF));
  keyboard.single_key.c_cc[VMIN] = 1;
  keyboard.single_key.c_cc[VTIME] = 0;

  SavedSignals saved_signals;
  install_handlers(&saved_signals);
  waiting = 1;
  int key = -1;
  int refused = 0;  // taken at once: the calls below set errno again
  if (tcsetattr(fd, TCSANOW, &keyboard.single_key) == 0)
    key = decode_key({next_terminal_byte, &fd});
  else
    refused = errno;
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
  if (refused != 0) return trace_key(run, key, "/dev/tty refused single-key mode", refused);
  return trace_key(run, key, "the terminal failed or hung up", 0);
}
