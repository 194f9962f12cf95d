// cp850_text turns a UTF-8 text file with LF line ends into the code page 850
// text with CR LF line ends that Kelo's Brazilian edition reads, such as the
// diskette's LEIAME. A character with no code page 850 byte, malformed UTF-8,
// a carriage return in the source or (with --max-columns) a line that is too
// wide stops it with the file, line and column, and nothing is written.
//
// Usage: cp850_text [--max-columns N] IN OUT
// Exit status: 0 converted, 1 refused or failed, 2 wrong command line.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text/cp850.h"

namespace {

// Reads the whole file into text; false (with errno kept) on failure.
bool read_whole_file(const char* path, std::string* text) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char chunk[8192];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text->append(chunk, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return !failed;
}

// The decoder takes overlong forms and surrogates; a text file has neither.
bool well_formed(long code_point, std::size_t length) {
  const std::size_t shortest = code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
  return length == shortest && code_point <= 0x10FFFF && !(code_point >= 0xD800 && code_point <= 0xDFFF);
}

// Converts text into out. On a refusal prints "IN:LINE:COLUMN: reason" and
// returns false; columns count characters from 1.
bool convert(const char* in_path, const std::string& text, long max_columns, std::string* out) {
  long line = 1;
  long column = 1;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    const long code_point = utf8_decode(text.data(), text.size(), &at);
    if (code_point < 0 || !well_formed(code_point, at - start)) {
      std::fprintf(stderr, "cp850_text: %s:%ld:%ld: malformed UTF-8\n", in_path, line, column);
      return false;
    }
    if (code_point == '\n') {
      out->append("\r\n");
      ++line;
      column = 1;
      continue;
    }
    if (code_point == '\r') {  // The CR of each line end is ours to add.
      std::fprintf(stderr, "cp850_text: %s:%ld:%ld: carriage return (the source must have LF line ends)\n",
                   in_path, line, column);
      return false;
    }
    const int byte = cp850_from_unicode(static_cast<char32_t>(code_point));
    if (byte < 0) {
      std::fprintf(stderr, "cp850_text: %s:%ld:%ld: U+%04lX has no code page 850 byte\n", in_path, line,
                   column, code_point);
      return false;
    }
    if (max_columns > 0 && column > max_columns) {
      std::fprintf(stderr, "cp850_text: %s:%ld:%ld: line longer than %ld columns\n", in_path, line, column,
                   max_columns);
      return false;
    }
    out->push_back(static_cast<char>(byte));
    ++column;
  }
  return true;
}

// Writes text to out_path whole or not at all: a temporary beside it, then a
// rename over it. Prints the reason and returns false on failure.
bool write_whole_file(const char* out_path, const std::string& text) {
  std::string temp_path = std::string(out_path) + ".XXXXXX";
  const int fd = mkstemp(temp_path.data());
  if (fd < 0) {
    std::fprintf(stderr, "cp850_text: cannot create a file beside %s: %s\n", out_path, std::strerror(errno));
    return false;
  }
  int error = 0;
  std::size_t done = 0;
  while (error == 0 && done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote > 0)
      done += static_cast<std::size_t>(wrote);
    else if (wrote == 0)
      error = EIO;
    else if (errno != EINTR)
      error = errno;
  }
  if (error == 0 && fchmod(fd, 0644) != 0) error = errno;  // mkstemp gives 0600.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp_path.c_str(), out_path) != 0) error = errno;
  if (error != 0) {
    std::fprintf(stderr, "cp850_text: cannot write %s: %s\n", out_path, std::strerror(error));
    unlink(temp_path.c_str());
    return false;
  }
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: cp850_text [--max-columns N] IN OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long max_columns = 0;
  int next = 1;
  if (next < argc && std::strcmp(argv[next], "--max-columns") == 0) {
    if (next + 1 >= argc) return usage();
    char* end = nullptr;
    max_columns = std::strtol(argv[next + 1], &end, 10);
    if (*argv[next + 1] == '\0' || *end != '\0' || max_columns <= 0) return usage();
    next += 2;
  }
  if (argc - next != 2) return usage();
  const char* in_path = argv[next];
  const char* out_path = argv[next + 1];

  std::string text;
  if (!read_whole_file(in_path, &text)) {
    std::fprintf(stderr, "cp850_text: cannot read %s: %s\n", in_path, std::strerror(errno));
    return 1;
  }
  std::string converted;
  if (!convert(in_path, text, max_columns, &converted)) return 1;
  return write_whole_file(out_path, converted) ? 0 : 1;
}
