// The key decoder against bytes from a table: no terminal, no waiting. A
// wait that would run out is told so at once, so a key cut short and a key
// typed after the wait read the way they do on a terminal.
#include "host/linux/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

enum class End { Quiet, HangUp };

// The bytes of one script arrive in bursts: a burst arrives at once, and
// between two bursts every wait runs out. After the last, the terminal
// stays quiet or hangs up.
struct Script {
  std::vector<std::string> bursts;
  End end = End::Quiet;
  std::size_t burst = 0;
  std::size_t at = 0;
  std::vector<int> waits;       // every wait asked for, in order
  bool waited_forever = false;  // a wait with no limit on a quiet terminal
};

int next_scripted(void* context, int wait_ms, unsigned char* byte) {
  auto* script = static_cast<Script*>(context);
  script->waits.push_back(wait_ms);
  while (script->burst < script->bursts.size() && script->at == script->bursts[script->burst].size()) {
    ++script->burst;  // The pause between two bursts, which a wait with no limit outlasts.
    script->at = 0;
    if (wait_ms >= 0 && script->burst < script->bursts.size()) return 0;
  }
  if (script->burst == script->bursts.size()) {
    if (script->end == End::HangUp) return -1;
    if (wait_ms >= 0) return 0;
    script->waited_forever = true;
    return -1;
  }
  *byte = static_cast<unsigned char>(script->bursts[script->burst][script->at++]);
  return 1;
}

std::size_t bytes_left(const Script& script) {
  std::size_t left = 0;
  for (std::size_t i = script.burst; i < script.bursts.size(); ++i)
    left += script.bursts[i].size() - (i == script.burst ? script.at : 0);
  return left;
}

struct DecodeCase {
  const char* name;
  std::vector<std::string> bursts;
  End end;
  int key;
  std::size_t left;  // bytes the decoder must leave for the next key
};

TEST(KeyDecoderTest, BytesGiveOneKeyAndNoMore) {
  const std::string long_parameters = "\x1b[" + std::string(16, '1') + "~";
  const DecodeCase cases[] = {
      {"letter", {"s"}, End::Quiet, 's', 0},
      {"Enter", {"\r"}, End::Quiet, 13, 0},
      {"Backspace as a terminal sends it (DEL) is Kelo's BS", {"\x7f"}, End::Quiet, 0x08, 0},
      {"Backspace as BS", {"\x08"}, End::Quiet, 0x08, 0},
      {"Ctrl-S and Ctrl-Q are keys", {"\x13\x11"}, End::Quiet, 0x13, 1},
      {"cursor up, CSI", {"\x1b[A"}, End::Quiet, kCursorKey, 0},
      {"cursor up, SS3", {"\x1bOA"}, End::Quiet, kCursorKey, 0},
      {"Ctrl-Up", {"\x1b[1;5A"}, End::Quiet, kCursorKey, 0},
      {"End", {"\x1b[F"}, End::Quiet, kCursorKey, 0},
      {"Delete", {"\x1b[3~"}, End::Quiet, kCursorKey, 0},
      {"Ctrl-Delete: the first parameter counts", {"\x1b[3;5~"}, End::Quiet, kCursorKey, 0},
      {"PgDn", {"\x1b[6~"}, End::Quiet, kCursorKey, 0},
      {"F1, SS3", {"\x1bOP"}, End::Quiet, kFunctionKey, 0},
      {"F1, Linux console", {"\x1b[[A"}, End::Quiet, kFunctionKey, 0},
      {"F5", {"\x1b[15~"}, End::Quiet, kFunctionKey, 0},
      {"F12", {"\x1b[24~"}, End::Quiet, kFunctionKey, 0},
      {"Shift-F1", {"\x1b[1;2P"}, End::Quiet, kFunctionKey, 0},
      {"Alt-x", {"\x1bx"}, End::Quiet, kFunctionKey, 0},
      {"SS3 with no cursor final", {"\x1bOx"}, End::Quiet, kFunctionKey, 0},
      {"SS3 with a NUL byte", {std::string("\x1bO\0", 3)}, End::Quiet, kFunctionKey, 0},
      {"keys typed after a key stay", {"\x1b[Axy"}, End::Quiet, kCursorKey, 2},
      {"a sequence with no final byte ends after sixteen", {long_parameters}, End::Quiet, kFunctionKey, 1},
      {"lone ESC", {"\x1b"}, End::Quiet, kEscapeKey, 0},
      {"ESC, then a key after the wait", {"\x1b", "[A"}, End::Quiet, kEscapeKey, 2},
      {"cut short after ESC [", {"\x1b["}, End::Quiet, kFunctionKey, 0},
      {"cut short in the parameters", {"\x1b[1", "5~"}, End::Quiet, kFunctionKey, 2},
      {"cut short after ESC O", {"\x1bO"}, End::Quiet, kFunctionKey, 0},
      {"Linux console F-key cut short", {"\x1b[["}, End::Quiet, kFunctionKey, 0},
      {"UTF-8 c cedilla", {"\xC3\xA7"}, End::Quiet, 0x87, 0},
      {"UTF-8 without a code page 850 byte", {"\xE2\x82\xAC"}, End::Quiet, '?', 0},
      {"UTF-8 of four bytes", {"\xF0\x9F\x98\x80"}, End::Quiet, '?', 0},
      {"UTF-8 cut short after two of three", {"\xE2\x82"}, End::Quiet, '?', 0},
      {"a lead byte alone is a code page 850 byte", {"\xC7"}, End::Quiet, 0xC7, 0},
      {"a lead byte and a letter",
       {"\xC3"
        "A"},
       End::Quiet,
       '?',
       0},
      {"code page 850 byte below the leads", {"\x87"}, End::Quiet, 0x87, 0},
      {"code page 850 byte above the leads", {"\xF5"}, End::Quiet, 0xF5, 0},
      {"hang-up before a key", {}, End::HangUp, -1, 0},
      {"hang-up after ESC", {"\x1b"}, End::HangUp, -1, 0},
      {"hang-up in the parameters", {"\x1b[1"}, End::HangUp, -1, 0},
      {"hang-up in the Linux console's F-key", {"\x1b[["}, End::HangUp, -1, 0},
      {"hang-up after ESC O", {"\x1bO"}, End::HangUp, -1, 0},
      {"hang-up in UTF-8", {"\xC3"}, End::HangUp, -1, 0},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.bursts = c.bursts;
    script.end = c.end;
    EXPECT_EQ(decode_key({next_scripted, &script}), c.key);
    EXPECT_EQ(bytes_left(script), c.left);
    EXPECT_FALSE(script.waited_forever);
    // Only the first byte is waited for without a limit: a key cut short
    // must not hold the program.
    ASSERT_FALSE(script.waits.empty());
    EXPECT_EQ(script.waits[0], -1);
    for (std::size_t i = 1; i < script.waits.size(); ++i) EXPECT_EQ(script.waits[i], kKeySequenceWaitMs);
  }
}

}  // namespace
