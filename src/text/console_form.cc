// Code page 850 in the user's charset: UTF-8 and the Latin charsets from
// the code points of text/cp850.h, and plain ASCII stand-ins (a letter
// without its accent, the box drawn with + - |) for what a charset lacks.
#include "text/console_form.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text/ascii.h"
#include "text/cp850.h"

namespace {

// Each code page 850 byte from 0x80 up in plain ASCII: letters without
// their accents, the box and its lines as + - |, blocks and shades as #,
// and ? where nothing comes close.
constexpr char kStandIns[8][17] = {
    "CueaaaaceeeiiiAA",   // 0x80 Ç ü é â ä à å ç ê ë è ï î ì Ä Å
    "E??ooouuyOUo?Oxf",   // 0x90 É æ Æ ô ö ò û ù ÿ Ö Ü ø £ Ø × ƒ
    "aiounNao????\?!<>",  // 0xA0 á í ó ú ñ Ñ ª º ¿ ® ¬ ½ ¼ ¡ « »
    "###|+AAAc+|++cY+",   // 0xB0 ░ ▒ ▓ │ ┤ Á Â À © ╣ ║ ╗ ╝ ¢ ¥ ┐
    "++++-+aA+++++-+?",   // 0xC0 └ ┴ ┬ ├ ─ ┼ ã Ã ╚ ╔ ╩ ╦ ╠ ═ ╬ ¤
    "dDEEEiIII++##|I#",   // 0xD0 ð Ð Ê Ë È ı Í Î Ï ┘ ┌ █ ▄ ¦ Ì ▀
    "OsOOoOu??UUUyY-'",   // 0xE0 Ó ß Ô Ò õ Õ µ þ Þ Ú Û Ù ý Ý ¯ ´
    "-?_????,o\".132# ",  // 0xF0 SHY ± ‗ ¾ ¶ § ÷ ¸ ° ¨ · ¹ ³ ² ■ NBSP
};

constexpr bool rows_are_whole() {
  return std::ranges::all_of(kStandIns, [](const auto& row) { return row[16] == '\0' && row[15] != '\0'; });
}
static_assert(rows_are_whole(), "each row of stand-ins covers 16 bytes");

constexpr char stand_in(unsigned char byte) { return kStandIns[(byte - 0x80) / 16][(byte - 0x80) % 16]; }

// The Latin-1 characters ISO-8859-15 put others in place of (the euro
// sign, Š, Ž, Œ and their kin take their bytes).
constexpr char32_t kNotInLatin9[] = {0xA4, 0xA6, 0xA8, 0xB4, 0xB8, 0xBC, 0xBD, 0xBE};

// The C1 bytes that terminals not speaking UTF-8 act on: line and cursor
// moves, tab stops, single shifts, a request for the terminal's identity,
// and the openers and closer of control sequences and strings. The rest of
// 0x80-0x9F are letters in code page 850 (our own texts use 0x82, 0x83 and
// 0x87) that such terminals pass by.
constexpr unsigned char kActiveC1Bytes[] = {0x84, 0x85, 0x88, 0x8D, 0x8E, 0x8F, 0x90, 0x96,
                                            0x97, 0x98, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F};

constexpr bool acted_on_by_cp850_terminal(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F ||
         std::ranges::any_of(kActiveC1Bytes, [byte](unsigned char active) { return byte == active; });
}

// What one code page 850 byte becomes on a terminal: its bytes there.
struct ShownByte {
  unsigned char length;
  char bytes[kMostConsoleBytes];
};

// A control byte in caret form, as a Unix terminal user knows it: ^[ for
// ESC, ^? for DEL, and M-^[ for the C1 byte 0x9B.
constexpr ShownByte caret_form(unsigned char byte) {
  const char caret = static_cast<char>((byte & 0x7F) ^ 0x40);
  return byte >= 0x80 ? ShownByte{4, {'M', '-', '^', caret}} : ShownByte{2, {'^', caret}};
}

// A byte from 0x80 up in a Latin charset: its own byte where the charset
// has the character among its printing ones (0xA0-0xFF: 0x80-0x9F are C1
// controls to most terminals, CP1252's letters there included), else the
// stand-in.
constexpr char latin_byte(ConsoleCharset charset, unsigned char byte) {
  const char32_t code_point = kCp850High[byte - 0x80];
  const bool held =
      code_point >= 0xA0 && code_point <= 0xFF &&
      (charset == ConsoleCharset::Latin1 ||
       std::ranges::none_of(kNotInLatin9, [code_point](char32_t gone) { return code_point == gone; }));
  return held ? static_cast<char>(code_point) : stand_in(byte);
}

// A byte but the line feed on a terminal: the bell rings, printable ASCII
// is itself, every other control is shown.
constexpr ShownByte shown_byte(ConsoleCharset charset, unsigned char byte) {
  if (byte == '\a' || (byte >= 0x20 && byte < 0x7F) ||
      (charset == ConsoleCharset::Cp850 && !acted_on_by_cp850_terminal(byte)))
    return {1, {static_cast<char>(byte)}};
  if (charset == ConsoleCharset::Utf8) {
    ShownByte shown{};
    shown.length = static_cast<unsigned char>(utf8_encode(cp850_glyph(byte), shown.bytes));
    return shown;
  }
  if (byte < 0x20 || byte == 0x7F || charset == ConsoleCharset::Cp850) return caret_form(byte);
  return {1, {charset == ConsoleCharset::Ascii ? stand_in(byte) : latin_byte(charset, byte)}};
}

using ShownCharset = std::array<ShownByte, 256>;

constexpr ShownCharset shown_charset(ConsoleCharset charset) {
  ShownCharset shown{};
  for (int byte = 0; byte < 256; ++byte) shown[byte] = shown_byte(charset, static_cast<unsigned char>(byte));
  return shown;
}

// Every byte in every terminal charset, worked out while compiling: a
// terminal's byte costs a look-up.
constexpr ShownCharset kShownBytes[] = {
    shown_charset(ConsoleCharset::Utf8),   shown_charset(ConsoleCharset::Cp850),
    shown_charset(ConsoleCharset::Latin1), shown_charset(ConsoleCharset::Latin9),
    shown_charset(ConsoleCharset::Ascii),
};
static_assert(static_cast<int>(ConsoleCharset::Utf8) == 1 && static_cast<int>(ConsoleCharset::Ascii) == 5,
              "kShownBytes holds the terminal charsets in their order");

// The codeset of a locale name, letters and digits alone, in upper case:
// "pt_BR.ISO-8859-1" gives "ISO88591". Empty where there is none; cut
// short where it is too long to be one known here.
void codeset_of(const char* locale, char* out, std::size_t size) {
  std::size_t used = 0;
  const char* dot = std::strchr(locale, '.');
  for (const char* at = dot != nullptr ? dot + 1 : ""; *at != '\0' && *at != '@' && used + 1 < size; ++at)
    if (*at != '-' && *at != '_') out[used++] = ascii_upper(*at);
  out[used] = '\0';
}

struct NamedCharset {
  const char* codeset;  // as codeset_of gives it
  ConsoleCharset charset;
};

constexpr NamedCharset kCodesets[] = {
    {"UTF8", ConsoleCharset::Utf8},          {"ISO88591", ConsoleCharset::Latin1},
    {"LATIN1", ConsoleCharset::Latin1},      {"CP1252", ConsoleCharset::Latin1},
    {"WINDOWS1252", ConsoleCharset::Latin1}, {"ISO885915", ConsoleCharset::Latin9},
    {"LATIN9", ConsoleCharset::Latin9},      {"CP850", ConsoleCharset::Cp850},
    {"IBM850", ConsoleCharset::Cp850},       {"850", ConsoleCharset::Cp850},
};

// The names of the forms in kConsoleFormVariable, in the enum's order.
constexpr const char* kCharsetNames[] = {"as-is", "utf-8", "cp850", "iso-8859-1", "iso-8859-15", "ascii"};

}  // namespace

ConsoleCharset charset_of_locale(const char* locale) {
  if (locale == nullptr || locale[0] == '\0' || std::strcmp(locale, "C") == 0 ||
      std::strcmp(locale, "POSIX") == 0)
    return ConsoleCharset::Utf8;  // The terminals such a locale runs on speak UTF-8 in practice.
  char codeset[16];
  codeset_of(locale, codeset, sizeof codeset);
  for (const NamedCharset& named : kCodesets)
    if (std::strcmp(codeset, named.codeset) == 0) return named.charset;
  return ConsoleCharset::Ascii;  // The one subset every charset a terminal has shares.
}

ConsoleCharset charset_of_environment() {
  constexpr const char* kLocaleSettings[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* name : kLocaleSettings) {
    const char* locale = std::getenv(name);
    if (locale != nullptr && locale[0] != '\0') return charset_of_locale(locale);
  }
  return charset_of_locale(nullptr);
}

std::size_t console_bytes(ConsoleForm form, unsigned char byte, char* out) {
  if (byte == '\n') {
    if (form.terminal_adds_cr) {
      out[0] = '\n';
      return 1;
    }
    out[0] = '\r';
    out[1] = '\n';
    return 2;
  }
  if (form.charset == ConsoleCharset::AsIs) {
    out[0] = static_cast<char>(byte);
    return 1;
  }
  const ShownByte& shown = kShownBytes[static_cast<int>(form.charset) - 1][byte];
  std::memcpy(out, shown.bytes, shown.length);
  return shown.length;
}

const char* console_form_text(ConsoleForm form, char* out, std::size_t size) {
  std::snprintf(out, size, "%s %s", kCharsetNames[static_cast<int>(form.charset)],
                form.terminal_adds_cr ? "lf" : "crlf");
  return out;
}

bool read_console_form(const char* text, ConsoleForm* form) {
  if (text == nullptr) return false;
  for (std::size_t i = 0; i < sizeof kCharsetNames / sizeof kCharsetNames[0]; ++i) {
    const std::size_t length = std::strlen(kCharsetNames[i]);
    if (std::strncmp(text, kCharsetNames[i], length) != 0 || text[length] != ' ') continue;
    const char* line_end = text + length + 1;
    if (std::strcmp(line_end, "lf") != 0 && std::strcmp(line_end, "crlf") != 0) return false;
    form->charset = static_cast<ConsoleCharset>(i);
    form->terminal_adds_cr = line_end[0] == 'l';
    return true;
  }
  return false;
}
