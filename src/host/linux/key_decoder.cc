// Terminal key sequences: the xterm and Linux console escape sequences,
// UTF-8 letters, and code page 850 bytes from a terminal that sends them.
#include "host/linux/key_decoder.h"

#include <cstddef>
#include <cstring>

#include "text/cp850.h"

namespace {

constexpr int kNoCodePage850Byte = '?';
constexpr int kLongestSequence = 16;
// A terminal's Backspace sends DEL; a Kelo keyboard's gives BS.
constexpr unsigned char kTerminalBackspace = 0x7F;
constexpr int kBackspaceKey = 0x08;

// The final bytes of the xterm cursor and editing sequences (CSI or SS3).
constexpr char kCursorFinals[] = "ABCDHF";

int next_in_key(const ByteSource& source, unsigned char* byte) {
  return source.next(source.context, kKeySequenceWaitMs, byte);
}

// The first parameter of a control sequence, as its digits come: -1 until
// one is read; later parameters (after ';') leave it as it is.
struct FirstParameter {
  int value = -1;
  bool closed = false;
};

void take_parameter_byte(FirstParameter* parameter, unsigned char byte) {
  if (byte == ';') parameter->closed = true;
  if (byte < '0' || byte > '9' || parameter->closed || parameter->value >= 1000) return;
  parameter->value = (parameter->value < 0 ? 0 : parameter->value * 10) + (byte - '0');
}

// After ESC [: parameters and intermediates up to the final byte, all
// consumed. Only the first parameter matters ("3;5~" is Ctrl-Delete).
int read_control_sequence(const ByteSource& source) {
  FirstParameter parameter;
  for (int count = 0; count < kLongestSequence; ++count) {
    unsigned char byte = 0;
    const int got = next_in_key(source, &byte);
    if (got < 0) return -1;
    if (got == 0) return kFunctionKey;  // Cut short, but still not text.
    if (count == 0 && byte == '[') {    // The Linux console's F1-F5: ESC [ [ A-E.
      return next_in_key(source, &byte) < 0 ? -1 : kFunctionKey;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
      const bool cursor = std::strchr(kCursorFinals, byte) != nullptr ||
                          (byte == '~' && parameter.value >= 1 && parameter.value <= 8);
      return cursor ? kCursorKey : kFunctionKey;  // "~" with 11-24 is F1-F12, P-S are F1-F4.
    }
    take_parameter_byte(&parameter, byte);
  }
  return kFunctionKey;
}

int read_escape(const ByteSource& source) {
  unsigned char byte = 0;
  int got = next_in_key(source, &byte);
  if (got <= 0) return got == 0 ? kEscapeKey : -1;
  if (byte == '[') return read_control_sequence(source);
  if (byte != 'O') return kFunctionKey;  // Alt with a key, as a PC gives it.
  got = next_in_key(source, &byte);      // SS3: one final byte.
  if (got < 0) return -1;
  return got == 1 && byte != 0 && std::strchr(kCursorFinals, byte) != nullptr ? kCursorKey : kFunctionKey;
}

// A letter from a UTF-8 terminal, as its code page 850 byte. A lead byte
// followed by nothing is a code page 850 terminal's own character.
int read_utf8(const ByteSource& source, unsigned char lead) {
  char bytes[4] = {static_cast<char>(lead)};
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char byte = 0;
    const int got = next_in_key(source, &byte);
    if (got < 0) return -1;
    if (got == 0) return i == 1 ? lead : kNoCodePage850Byte;
    bytes[i] = static_cast<char>(byte);
  }
  std::size_t at = 0;
  const long code_point = utf8_decode(bytes, length, &at);
  const int code = code_point < 0 ? -1 : cp850_from_unicode(static_cast<char32_t>(code_point));
  return code < 0 ? kNoCodePage850Byte : code;
}

}  // namespace

int decode_key(const ByteSource& source) {
  unsigned char byte = 0;
  if (source.next(source.context, -1, &byte) < 0) return -1;
  if (byte == kEscapeKey) return read_escape(source);
  if (byte >= 0xC2 && byte <= 0xF4) return read_utf8(source, byte);
  return byte == kTerminalBackspace ? kBackspaceKey : byte;
}
