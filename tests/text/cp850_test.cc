// The code page 850 table every text goes through (text/cp850.h), held
// against the C library's own converter, iconv: each of the 256 bytes to
// UTF-8 and back again.
#include "text/cp850.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

namespace {

// in converted by converter, or "<refused>" when iconv cannot.
std::string converted(iconv_t converter, const std::string& in) {
  char out[16] = {};
  char* in_at = const_cast<char*>(in.data());
  std::size_t in_left = in.size();
  char* out_at = out;
  std::size_t out_left = sizeof out;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1) || in_left != 0)
    return "<refused>";
  return std::string(out, sizeof out - out_left);
}

// The code point the table gives a byte: ASCII as it is, the table above.
char32_t code_point_of(int byte) {
  return byte < 0x80 ? static_cast<char32_t>(byte) : kCp850High[byte - 0x80];
}

TEST(Cp850Table, EveryByteIsTheCharacterTheCLibraryKnows) {
  const iconv_t to_utf8 = iconv_open("UTF-8", "CP850");
  const iconv_t from_utf8 = iconv_open("CP850", "UTF-8");
  ASSERT_NE(to_utf8, reinterpret_cast<iconv_t>(-1)) << "iconv has no CP850: " << std::strerror(errno);
  ASSERT_NE(from_utf8, reinterpret_cast<iconv_t>(-1)) << "iconv has no CP850: " << std::strerror(errno);
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string cp850(1, static_cast<char>(byte));
    const std::string utf8 = converted(to_utf8, cp850);
    char ours[4] = {};
    const std::size_t length = utf8_encode(code_point_of(byte), ours);
    EXPECT_EQ(std::string(ours, length), utf8);
    EXPECT_EQ(converted(from_utf8, utf8), cp850);

    std::size_t at = 0;
    const long decoded = utf8_decode(utf8.data(), utf8.size(), &at);
    EXPECT_EQ(at, utf8.size());
    EXPECT_EQ(cp850_from_unicode(static_cast<char32_t>(decoded)), byte);
    if (byte >= 0x20 && byte != 0x7F) {  // Below and at DEL a console shows glyphs of its own.
      EXPECT_EQ(cp850_glyph(static_cast<unsigned char>(byte)), static_cast<char32_t>(decoded));
    }
  }
  iconv_close(to_utf8);
  iconv_close(from_utf8);
}

}  // namespace
