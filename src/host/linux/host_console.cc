// The console on Linux: code page 850 text through one output buffer to
// standard output, each line end as CR LF; the program's end.
// Off a terminal the bytes go out as they are. On a terminal they are shown
// as a Kelo console would show them, in UTF-8 on a UTF-8 terminal, with no
// byte left that the terminal would take as a command, and each line is on
// the screen as soon as it ends.
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/linux/host_linux.h"
#include "host/linux/host_run.h"
#include "io/write_all.h"
#include "text/ascii.h"
#include "text/cp850.h"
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

// The C1 bytes that terminals not speaking UTF-8 act on: line and cursor
// moves, tab stops, single shifts, a request for the terminal's identity,
// and the openers and closer of control sequences and strings. The rest of
// 0x80-0x9F are letters in code page 850 (our own texts use 0x82, 0x83 and
// 0x87) that such terminals pass by.
constexpr char kActiveC1Bytes[] = "\x84\x85\x88\x8D\x8E\x8F\x90\x96\x97\x98\x9A\x9B\x9C\x9D\x9E\x9F";

bool acted_on_by_terminal(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F ||
         (byte >= 0x80 && std::memchr(kActiveC1Bytes, byte, sizeof kActiveC1Bytes - 1) != nullptr);
}

// A control byte in caret form, as a Unix terminal user knows it: ^[ for
// ESC, ^? for DEL, and M-^[ for the C1 byte 0x9B.
void put_caret_form(ConsoleOutput* console, unsigned char byte) {
  if (byte >= 0x80) put_bytes(console, "M-", 2);
  const char caret[2] = {'^', static_cast<char>((byte & 0x7F) ^ 0x40)};
  put_bytes(console, caret, 2);
}

// One byte on a terminal: the bell rings; every other byte is shown, never
// acted on, so no key and no file can drive the user's terminal.
void put_shown(ConsoleOutput* console, unsigned char byte) {
  if (byte == '\a') {
    put_bytes(console, "\a", 1);
  } else if (console->utf8) {
    char encoded[3];
    put_bytes(console, encoded, utf8_encode(cp850_glyph(byte), encoded));
  } else if (acted_on_by_terminal(byte)) {
    put_caret_form(console, byte);
  } else {
    const char same = static_cast<char>(byte);
    put_bytes(console, &same, 1);
  }
}

// Writes text to the buffer; true when it ended a line.
bool put_text(ConsoleOutput* console, const char* text, std::size_t length) {
  bool ended_line = false;
  for (std::size_t i = 0; i < length;) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      put_bytes(console, "\r\n", 2);
      ended_line = true;
      ++i;
    } else if (console->terminal) {
      put_shown(console, byte);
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

// The charset the user's locale names, read from the environment as the C
// library would choose it (LC_ALL, then LC_CTYPE, then LANG): loading the
// locale itself would cost a dozen files read at every start, and the
// program goes on in the "C" locale anyway.
bool locale_speaks_utf8() {
  constexpr const char* kLocaleSettings[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  const char* locale = nullptr;
  for (const char* name : kLocaleSettings) {
    locale = std::getenv(name);
    if (locale != nullptr && locale[0] != '\0') break;
  }
  if (locale == nullptr || locale[0] == '\0') return false;
  const char* charset = std::strchr(locale, '.');
  if (charset == nullptr) return false;
  // "UTF-8", "utf8", "UTF8@euro": letters and digits alone, case aside.
  char letters[8] = {};
  std::size_t used = 0;
  for (const char* at = charset + 1; *at != '\0' && *at != '@'; ++at) {
    if (*at == '-' || *at == '_') continue;
    if (used + 1 == sizeof letters) return false;
    letters[used++] = *at;
  }
  return same_ignoring_case(letters, "utf8");
}

void start_console(ConsoleOutput* console) {
  console->terminal = isatty(STDOUT_FILENO) != 0;
  console->utf8 = console->terminal && locale_speaks_utf8();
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
  trace_line(run.trace, "exit %d (status %d)", status, status & 0xFF);
  point_at_help(run, status);
  std::exit(status);
}
