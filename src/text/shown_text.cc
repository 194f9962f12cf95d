// How text from outside is shown: a unit (one character, or one byte as
// \xNN) at a time, by the one rule of what is kept; for a width, first
// counted, then written with its middle given up.
#include "text/shown_text.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kEllipsis[] = "\xE2\x80\xA6";  // "…"

// A UTF-8 character of a printing code point at text, or 0. Overlong forms,
// surrogates and the C1 controls (U+0080 to U+009F) are not taken.
std::size_t printing_utf8_length(const unsigned char* text, std::size_t left) {
  const unsigned char lead = text[0];
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0 || length > left) return 0;
  unsigned long code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (text[i] & 0x3F);
  }
  const unsigned long least[] = {0, 0, 0xA0, 0x800, 0x10000};  // 0x80-0x9F: the C1 controls.
  if (code_point < least[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
    return 0;
  return length;
}

// The bytes at text that stand as they are under kept: a character's, or 0.
std::size_t kept_length(const unsigned char* text, std::size_t left, KeptBytes kept) {
  const bool printable_ascii = text[0] >= 0x20 && text[0] < 0x7F;
  switch (kept) {
    case KeptBytes::PrintingUtf8:
      return text[0] < 0x80 ? (printable_ascii ? 1 : 0) : printing_utf8_length(text, left);
    case KeptBytes::PrintableAscii:
      return printable_ascii ? 1 : 0;
    case KeptBytes::PrintableAsciiButBackslash:
      return printable_ascii && text[0] != '\\' ? 1 : 0;
  }
  return 0;
}

}  // namespace

ShownUnit shown_unit(const char* raw, std::size_t left, KeptBytes kept) {
  // The text's bytes, read as the unsigned values UTF-8 is made of.
  const auto* text =
      reinterpret_cast<const unsigned char*>(raw);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  const std::size_t length = kept_length(text, left, kept);
  ShownUnit unit{};
  if (length > 0) {
    unit.raw_length = length;
    std::memcpy(unit.shown, text, length);
    unit.shown_length = length;
    unit.columns = 1;
  } else {
    unit.raw_length = 1;
    std::snprintf(unit.shown, sizeof unit.shown, "\\x%02X", text[0]);
    unit.shown_length = 4;
    unit.columns = 4;
  }
  return unit;
}

void shown_text(const char* raw, std::size_t most_columns, char* out) {
  const std::size_t length = std::strlen(raw);
  std::size_t total = 0;
  for (std::size_t at = 0; at < length;) {
    const ShownUnit unit = shown_unit(raw + at, length - at, KeptBytes::PrintingUtf8);
    total += unit.columns;
    at += unit.raw_length;
  }
  // Too wide: the start and, longer, the end (a file's own name) are kept.
  const std::size_t head = total <= most_columns ? total : (most_columns - 1) / 3;
  const std::size_t tail = total <= most_columns ? 0 : most_columns - 1 - head;
  std::size_t used = 0;
  std::size_t columns = 0;
  bool cut = false;
  for (std::size_t at = 0; at < length;) {
    const ShownUnit unit = shown_unit(raw + at, length - at, KeptBytes::PrintingUtf8);
    const std::size_t width = unit.columns;
    const bool in_head = columns + width <= head && !cut;
    const bool in_tail = total - columns <= tail && total > most_columns;
    if (!in_head && !in_tail && !cut) {
      std::memcpy(out + used, kEllipsis, sizeof kEllipsis - 1);
      used += sizeof kEllipsis - 1;
      cut = true;
    }
    if (in_head || in_tail) {
      std::memcpy(out + used, unit.shown, unit.shown_length);
      used += unit.shown_length;
    }
    columns += width;
    at += unit.raw_length;
  }
  out[used] = '\0';
}

const char* as_shown(const char* raw, ShownText* out) {
  shown_text(raw != nullptr ? raw : "(none)", kShownColumns, out->text);
  return out->text;
}

std::size_t utf8_columns(const char* text) {
  std::size_t columns = 0;
  for (; *text != '\0'; ++text)
    if ((static_cast<unsigned char>(*text) & 0xC0) != 0x80) ++columns;
  return columns;
}

void cut_to_columns(char* text, std::size_t size, std::size_t most_columns) {
  std::size_t columns = 0;
  std::size_t last_column = 0;
  for (std::size_t at = 0; text[at] != '\0'; ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (++columns == most_columns) last_column = at;
    if (columns > most_columns) {
      if (last_column + sizeof kEllipsis <= size)
        std::memcpy(text + last_column, kEllipsis, sizeof kEllipsis);
      return;
    }
  }
}
