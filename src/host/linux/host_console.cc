// The console on Linux: code page 850 text through one output buffer to
// standard output, each line end as CR LF, shown in UTF-8 only on a UTF-8
// terminal; the program's end.
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/cp850.h"
#include "host/host.h"
#include "host/linux/console_start.h"

namespace {

struct ConsoleOutput {
  char buffer[4096];
  std::size_t used;
  bool utf8;  // Standard output is a terminal whose charset is UTF-8.
};

ConsoleOutput console{};

// Writes all of data to standard output, going on after interruptions and
// short writes. On an error the rest is dropped: there is nowhere else to
// report it.
void write_out(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDOUT_FILENO, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EAGAIN) {
      pollfd ready{STDOUT_FILENO, POLLOUT, 0};
      poll(&ready, 1, -1);
    } else if (written == 0 || errno != EINTR) {
      return;
    }
  }
}

void flush_output() {
  write_out(console.buffer, console.used);
  console.used = 0;
}

void put_bytes(const char* bytes, std::size_t count) {
  if (console.used + count > sizeof console.buffer) flush_output();
  std::memcpy(console.buffer + console.used, bytes, count);
  console.used += count;
}

void put_text(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      put_bytes("\r\n", 2);
    } else if (byte >= 0x80 && console.utf8) {
      char encoded[3];
      put_bytes(encoded, utf8_from_cp850(byte, encoded));
    } else {
      put_bytes(&text[i], 1);
    }
  }
}

// The user's locale is consulted only for its charset; the program itself
// goes on in the "C" locale.
bool terminal_speaks_utf8() {
  if (isatty(STDOUT_FILENO) == 0) return false;
  char previous[64] = "C";
  if (const char* current = std::setlocale(LC_CTYPE, nullptr);
      current != nullptr && std::strlen(current) < sizeof previous)
    std::strcpy(previous, current);
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  std::setlocale(LC_CTYPE, previous);
  return utf8;
}

}  // namespace

void start_console() { console.utf8 = terminal_speaks_utf8(); }

int host_print(const char* format, ...) {
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof text) {
    put_text(text, static_cast<std::size_t>(length));
  } else if (length >= 0) {  // Longer than the usual text: formatted again in a buffer of its size.
    const std::size_t size = static_cast<std::size_t>(length) + 1;
    char* long_text = static_cast<char*>(std::malloc(size));
    if (long_text != nullptr && std::vsnprintf(long_text, size, format, again) == length)
      put_text(long_text, size - 1);
    else
      length = -1;
    std::free(long_text);
  }
  va_end(again);
  return length < 0 ? -1 : length;
}

void host_flush_all() { flush_output(); }

void host_exit(int status) {
  flush_output();
  std::exit(status);
}
