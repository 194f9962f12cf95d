// The console on Linux: code page 850 text through one output buffer to
// standard output, each line end as CR LF (LF alone where the terminal
// adds the CR itself); the program's end.
// Off a terminal the bytes go out as they are. On a terminal they are shown
// as a Kelo console would show them, in the user's charset, with no byte
// left that the terminal would take as a command (text/console_form.h),
// and each line is on the screen as soon as it ends.
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/linux/host_linux.h"
#include "host/linux/host_run.h"
#include "host/linux/operation_line.h"
#include "io/write_all.h"
#include "text/console_form.h"
#include "trace/trace.h"

namespace {

// Writes all of data to standard output. On an error (a reader that went
// away included) the rest is dropped: there is nowhere else to report it,
// and no reason to stop.
void write_out(const char* data, std::size_t size) { write_all(STDOUT_FILENO, data, size); }

void flush_output(ConsoleOutput* console) {
  write_out(console->buffer, console->used);
  console->used = 0;
}

void put_bytes(ConsoleOutput* console, const char* bytes, std::size_t count) {
  if (console->used + count > sizeof console->buffer) flush_output(console);
  if (count > sizeof console->buffer) {  // More than the buffer holds: straight out.
    write_out(bytes, count);
    return;
  }
  std::memcpy(console->buffer + console->used, bytes, count);
  console->used += count;
}

// Writes text to the buffer; true when it ended a line.
bool put_text(ConsoleOutput* console, const char* text, std::size_t length) {
  bool ended_line = false;
  for (std::size_t i = 0; i < length;) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t printable = 0;  // Printable ASCII stands as it is in every charset: a run goes out whole.
    while (console->terminal && i + printable < length && text[i + printable] >= 0x20 &&
           text[i + printable] < 0x7F)
      ++printable;
    if (printable > 0) {
      put_bytes(console, text + i, printable);
      i += printable;
    } else if (console->terminal) {
      char shown[kMostConsoleBytes];
      put_bytes(console, shown, console_bytes(console->form, byte, shown));
      ended_line = ended_line || byte == '\n';
      ++i;
    } else if (byte == '\n') {  // Off a terminal a line ends CR LF, as on a Kelo console.
      put_bytes(console, "\r\n", 2);
      ended_line = true;
      ++i;
    } else {  // Off a terminal the bytes up to the line's end go out as they are, at once.
      const void* line_end = std::memchr(text + i, '\n', length - i);
      const std::size_t run = line_end != nullptr
                                  ? static_cast<std::size_t>(static_cast<const char*>(line_end) - (text + i))
                                  : length - i;
      put_bytes(console, text + i, run);
      i += run;
    }
  }
  return ended_line;
}

}  // namespace

// The charset is the one the user's locale names, read from the
// environment as the C library would choose it: loading the locale itself
// would cost a dozen files read at every start, and fails for a locale not
// generated on this machine, though the terminal still has its charset.
// Whether the terminal adds the CR of a line end itself is in the settings
// isatty would read anyway.
void start_console(ConsoleOutput* console) {
  termios settings{};
  console->terminal = tcgetattr(STDOUT_FILENO, &settings) == 0;
  if (console->terminal) {
    console->form.charset = charset_of_environment();
    console->form.terminal_adds_cr = (settings.c_oflag & OPOST) != 0 && (settings.c_oflag & ONLCR) != 0;
  }
  // A reader that goes away (`teclins | head`) must not stop an installation
  // halfway: the writes fail and are dropped instead.
  std::signal(SIGPIPE, SIG_IGN);
}

int host_print(const char* format, ...) {
  ConsoleOutput* console = &host_run().console;
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  if (std::strcmp(format, "%s") == 0) {  // Most texts are printed whole: nothing to format.
    const char* whole = va_arg(arguments, const char*);
    va_end(arguments);
    const std::size_t length = std::strlen(whole);
    if (put_text(console, whole, length) && console->terminal) flush_output(console);
    return static_cast<int>(length);
  }
  va_list again;
  va_copy(again, arguments);
  int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  bool ended_line = false;
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof text) {
    ended_line = put_text(console, text, static_cast<std::size_t>(length));
  } else if (length >= 0) {  // Longer than the usual text: formatted again in a buffer of its size.
    const std::size_t size = static_cast<std::size_t>(length) + 1;
    char* long_text = static_cast<char*>(std::malloc(size));
    if (long_text != nullptr && std::vsnprintf(long_text, size, format, again) == length)
      ended_line = put_text(console, long_text, size - 1);
    else
      length = -1;
    std::free(long_text);
  }
  va_end(again);
  if (ended_line && console->terminal)
    flush_output(console);  // A line on the screen before the step it announces.
  return length < 0 ? -1 : length;
}

void host_flush_all() { flush_output(&host_run().console); }

void host_exit(int status) {
  HostRun& run = host_run();
  flush_output(&run.console);
  HostOperation* operation = begin_operation(run, "exit");
  add_to_subject(operation, " %d (status %d)", status, status & 0xFF);
  end_operation(operation);
  point_at_help(run, status);
  std::exit(status);
}
