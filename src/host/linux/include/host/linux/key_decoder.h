// Bytes from a terminal decoded into one key the way a PC keyboard gives
// it: a code page 850 code, or 0 / 0xE0 for a function or cursor key. The
// bytes come from a source, so the decoding knows nothing of terminals and
// waits: the keyboard reads them from its terminal, a test from a table.
#pragma once

// Where the bytes of a key come from.
struct ByteSource {
  // One byte. With a wait of zero or more milliseconds, gives up after it;
  // with a negative wait, waits as long as it takes. 1: a byte in *byte;
  // 0: nothing came in time; -1: the source failed or hung up.
  int (*next)(void* context, int wait_ms, unsigned char* byte);
  void* context;
};

constexpr int kFunctionKey = 0;   // a function key, or Alt with a key
constexpr int kCursorKey = 0xE0;  // a cursor or editing key
constexpr int kEscapeKey = 27;

// How long the rest of a key's bytes may take: they arrive together, and a
// lone ESC is followed by nothing.
constexpr int kKeySequenceWaitMs = 100;

// Reads one key from source, waiting as long as it takes for its first
// byte and at most kKeySequenceWaitMs for each byte after it. Takes exactly
// the key's bytes, no more. The key's code, or -1 when the source failed.
int decode_key(const ByteSource& source);
