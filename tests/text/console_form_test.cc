// Code page 850 on the user's terminal (text/console_form.h): each Latin
// charset held against the C library's own converter for every byte, the
// ASCII stand-ins, the locale names read, and the form handed to a child.
#include "text/console_form.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "text/cp850.h"

namespace {

std::string bytes_of(ConsoleForm form, unsigned char byte) {
  char out[kMostConsoleBytes];
  return std::string(out, console_bytes(form, byte, out));
}

// in converted from one charset to another by iconv, or "<refused>".
std::string iconv_converted(const char* to, const char* from, const std::string& in) {
  const iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return "<no converter>";
  char out[16] = {};
  char* in_at = const_cast<char*>(in.data());
  std::size_t in_left = in.size();
  char* out_at = out;
  std::size_t out_left = sizeof out;
  const bool converted =
      iconv(converter, &in_at, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1) && in_left == 0;
  iconv_close(converter);
  return converted ? std::string(out, sizeof out - out_left) : "<refused>";
}

bool printable_ascii(const std::string& text) {
  for (const char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return !text.empty();
}

// Each letter and sign a Latin charset has arrives as its own byte there,
// which is that very character; what it lacks arrives as plain ASCII. No
// byte is a control: 0x80-0x9F never go out.
TEST(ConsoleForm, LatinTerminalsGetEachCharacterTheyHaveAndAsciiForTheRest) {
  const struct {
    ConsoleCharset charset;
    const char* iconv_name;
  } charsets[] = {{ConsoleCharset::Latin1, "ISO-8859-1"}, {ConsoleCharset::Latin9, "ISO-8859-15"}};
  for (const auto& c : charsets) {
    SCOPED_TRACE(c.iconv_name);
    for (int byte = 0x80; byte < 0x100; ++byte) {
      SCOPED_TRACE(byte);
      const std::string cp850(1, static_cast<char>(byte));
      const std::string shown = bytes_of({c.charset, false}, static_cast<unsigned char>(byte));
      ASSERT_EQ(shown.size(), 1u);
      const std::string wanted = iconv_converted(c.iconv_name, "CP850", cp850);
      if (wanted != "<refused>") {
        EXPECT_EQ(shown, wanted);  // The character it has, the one the text holds.
        EXPECT_GE(static_cast<unsigned char>(shown[0]), 0xA0);
      } else {
        EXPECT_TRUE(printable_ascii(shown)) << "a stand-in, not a byte of another character";
      }
    }
  }
}

TEST(ConsoleForm, TheBoxAndTheAccentsInPlainAscii) {
  const struct {
    unsigned char byte;
    char stand_in;
  } cases[] = {
      {0xDA, '+'}, {0xBF, '+'}, {0xC0, '+'}, {0xD9, '+'}, {0xC4, '-'}, {0xB3, '|'}, {0xC9, '+'},
      {0xCD, '-'}, {0xBA, '|'}, {0xB1, '#'}, {0x87, 'c'}, {0xC6, 'a'}, {0xA0, 'a'}, {0x90, 'E'},
      {0xA2, 'o'}, {0x83, 'a'}, {0x82, 'e'}, {0xFF, ' '}, {0xAD, '!'},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bytes_of({ConsoleCharset::Ascii, false}, c.byte), std::string(1, c.stand_in)) << int{c.byte};
  // The banner's box in the Latin charsets, which have none.
  for (const ConsoleCharset charset : {ConsoleCharset::Latin1, ConsoleCharset::Latin9})
    EXPECT_EQ(bytes_of({charset, false}, 0xDA) + bytes_of({charset, false}, 0xC4) +
                  bytes_of({charset, false}, 0xBF) + bytes_of({charset, false}, 0xB3) +
                  bytes_of({charset, false}, 0xC0) + bytes_of({charset, false}, 0xD9),
              "+-+|++");
  for (int byte = 0; byte < 0x100; ++byte) {
    if (byte == '\a' || byte == '\n') continue;
    const std::string shown = bytes_of({ConsoleCharset::Ascii, false}, static_cast<unsigned char>(byte));
    EXPECT_TRUE(printable_ascii(shown)) << byte;
  }
}

// On a terminal a control is seen, never carried out: the bell alone rings,
// and the line end is the terminal's. On a pipe every byte is as it is.
TEST(ConsoleForm, ControlsAndLineEnds) {
  const ConsoleForm utf8{ConsoleCharset::Utf8, false};
  const ConsoleForm latin1_lf{ConsoleCharset::Latin1, true};
  const ConsoleForm pipe{};
  EXPECT_EQ(bytes_of(utf8, '\n'), "\r\n");
  EXPECT_EQ(bytes_of(latin1_lf, '\n'), "\n");
  EXPECT_EQ(bytes_of(pipe, '\n'), "\r\n");
  EXPECT_EQ(bytes_of(utf8, '\a'), "\a");
  EXPECT_EQ(bytes_of(latin1_lf, '\a'), "\a");
  EXPECT_EQ(bytes_of(utf8, 0x1B), "\xE2\x86\x90");
  EXPECT_EQ(bytes_of(latin1_lf, 0x1B), "^[");
  EXPECT_EQ(bytes_of(latin1_lf, 0x7F), "^?");
  EXPECT_EQ(bytes_of({ConsoleCharset::Cp850, false}, 0x9B), "M-^[");
  EXPECT_EQ(bytes_of({ConsoleCharset::Cp850, false}, 0x87), "\x87");
  for (int byte = 0; byte < 0x100; ++byte) {
    if (byte == '\n') continue;
    EXPECT_EQ(bytes_of(pipe, static_cast<unsigned char>(byte)), std::string(1, static_cast<char>(byte)));
    if (byte == '\a') continue;
    char glyph[4];
    EXPECT_EQ(bytes_of(utf8, static_cast<unsigned char>(byte)),
              std::string(glyph, utf8_encode(cp850_glyph(static_cast<unsigned char>(byte)), glyph)));
  }
}

TEST(ConsoleForm, TheCharsetALocaleNames) {
  const struct {
    const char* locale;
    ConsoleCharset charset;
  } cases[] = {
      {nullptr, ConsoleCharset::Utf8},
      {"", ConsoleCharset::Utf8},
      {"C", ConsoleCharset::Utf8},
      {"POSIX", ConsoleCharset::Utf8},
      {"C.UTF-8", ConsoleCharset::Utf8},
      {"pt_BR.utf8", ConsoleCharset::Utf8},
      {"pt_BR.UTF8@euro", ConsoleCharset::Utf8},
      {"pt_BR.ISO-8859-1", ConsoleCharset::Latin1},
      {"pt_BR.ISO8859-1", ConsoleCharset::Latin1},
      {"pt_BR.iso88591", ConsoleCharset::Latin1},
      {"pt_BR.CP1252", ConsoleCharset::Latin1},
      {"pt_PT.ISO-8859-15@euro", ConsoleCharset::Latin9},
      {"pt_BR.CP850", ConsoleCharset::Cp850},
      {"pt_BR.IBM850", ConsoleCharset::Cp850},
      {"pt_BR", ConsoleCharset::Ascii},
      {"de_DE@euro", ConsoleCharset::Ascii},
      {"ru_RU.KOI8-R", ConsoleCharset::Ascii},
      {"pt_BR.UTF-8-and-then-some-more-letters", ConsoleCharset::Ascii},
      {"pt_BR.ISO-8859-150", ConsoleCharset::Ascii},
  };
  for (const auto& c : cases)
    EXPECT_EQ(charset_of_locale(c.locale), c.charset) << (c.locale != nullptr ? c.locale : "(none)");
}

TEST(ConsoleForm, TheFormHandedToAChildReadsBackAsItWas) {
  for (int charset = 0; charset <= static_cast<int>(ConsoleCharset::Ascii); ++charset) {
    for (const bool adds_cr : {false, true}) {
      const ConsoleForm form{static_cast<ConsoleCharset>(charset), adds_cr};
      char text[kConsoleFormTextSize];
      ConsoleForm read{};
      ASSERT_TRUE(read_console_form(console_form_text(form, text, sizeof text), &read)) << text;
      EXPECT_EQ(read.charset, form.charset) << text;
      EXPECT_EQ(read.terminal_adds_cr, form.terminal_adds_cr) << text;
    }
  }
  for (const char* junk : {"", "utf-8", "utf-8 ", "utf-8 lfx", "klingon lf", "UTF-8 lf"}) {
    ConsoleForm read{};
    EXPECT_FALSE(read_console_form(junk, &read)) << junk;
  }
  ConsoleForm read{};
  EXPECT_FALSE(read_console_form(nullptr, &read));
}

}  // namespace
