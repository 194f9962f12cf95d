// The one escaper of text from outside (text/shown_text.h) under each of
// its rules, on the bytes where they part: a backslash, a printing UTF-8
// letter, a malformed byte, a control, DEL, and plain ASCII.
#include "text/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string escaped(const std::string& raw, KeptBytes kept) {
  std::string out;
  for (std::size_t at = 0; at < raw.size();) {
    const ShownUnit unit = shown_unit(raw.data() + at, raw.size() - at, kept);
    EXPECT_EQ(unit.shown_length, std::string(unit.shown).size());
    EXPECT_EQ(unit.columns, unit.shown_length == 4 && unit.shown[0] == '\\' ? 4U : 1U);
    out.append(unit.shown, unit.shown_length);
    at += unit.raw_length;
  }
  return out;
}

TEST(ShownUnit, EachRuleKeepsItsOwnBytesAndWritesEveryOtherAsHex) {
  // A NUL inside the text (a record's field) is a byte like any other.
  const std::string raw = std::string("A\\\xC3\xA9\xC3(\x1B\x7F~", 9) + std::string(1, '\0') + "z";
  struct Case {
    KeptBytes kept;
    const char* shown;
  };
  const Case cases[] = {
      {KeptBytes::PrintingUtf8, "A\\\xC3\xA9\\xC3(\\x1B\\x7F~\\x00z"},
      {KeptBytes::PrintableAscii, "A\\\\xC3\\xA9\\xC3(\\x1B\\x7F~\\x00z"},
      {KeptBytes::PrintableAsciiButBackslash, "A\\x5C\\xC3\\xA9\\xC3(\\x1B\\x7F~\\x00z"},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(raw, c.kept), c.shown) << static_cast<int>(c.kept);
}

TEST(ShownUnit, AnOverlongFormASurrogateAndAC1ControlAreNoPrintingUtf8) {
  EXPECT_EQ(escaped("\xC0\xAF", KeptBytes::PrintingUtf8), "\\xC0\\xAF");
  EXPECT_EQ(escaped("\xED\xA0\x80", KeptBytes::PrintingUtf8), "\\xED\\xA0\\x80");
  EXPECT_EQ(escaped("\xC2\x9B", KeptBytes::PrintingUtf8), "\\xC2\\x9B");
  EXPECT_EQ(escaped("\xE2\x80\xA6", KeptBytes::PrintingUtf8), "\xE2\x80\xA6");
}

}  // namespace
