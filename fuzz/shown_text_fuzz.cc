// How a trace shows text from outside, on any bytes and any width. The
// input is
//   byte 0   the width: 1 to 80 columns (its value modulo 80, plus 1)
//   rest     the raw text, up to its first zero byte
// What is shown must be UTF-8 of printing characters only (no control
// byte, no C1 control, nothing malformed), at most the width wide, within
// the room the header promises, and printable ASCII that fits must come
// out as it went in. The output buffer is of the exact size, so the
// sanitizer sees any byte written past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "text/shown_text.h"

namespace {

// True when text is UTF-8 whose every character prints.
bool printing_utf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7F) return false;
      ++at;
      continue;
    }
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || at + length > text.size()) return false;
    unsigned long code_point = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    const unsigned long least[] = {0, 0, 0xA0, 0x800, 0x10000};
    if (code_point < least[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
      return false;
    at += length;
  }
  return true;
}

bool printable_ascii(const std::string& text) {
  for (const char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t columns = data[0] % 80 + 1;
  const std::string raw(
      reinterpret_cast<const char*>(data + 1),  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
      strnlen(reinterpret_cast<const char*>(data + 1), size - 1));  // NOLINT
  const std::size_t room = shown_text_size(columns);
  const std::unique_ptr<char[]> out(new char[room]);
  shown_text(raw.c_str(), columns, out.get());
  const std::string shown(out.get());
  FUZZ_CHECK(shown.size() < room);
  FUZZ_CHECK(printing_utf8(shown));
  FUZZ_CHECK(utf8_columns(shown.c_str()) <= columns);
  if (printable_ascii(raw) && raw.size() <= columns) FUZZ_CHECK(shown == raw);

  // A line cut to a width keeps its text UTF-8 and ends no wider.
  std::string line = shown + shown;
  line.resize(line.size() + 3, '\0');
  cut_to_columns(line.data(), line.size(), columns);
  const std::string cut(line.c_str());
  FUZZ_CHECK(printing_utf8(cut));
  FUZZ_CHECK(utf8_columns(cut.c_str()) <= columns);
  return 0;
}
