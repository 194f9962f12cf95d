// Bytes from a terminal decoded into one key the way a PC keyboard gives
// it: a code page 850 code, or 0 / 0xE0 for a function or cursor key. The
// bytes come from a source, so the decoding knows nothing of terminals and
// waits: the keyboard reads them from its terminal, a test from a table.
//
// What the terminal sends, and the Kelo key it is:
//   a printing ASCII byte                the same byte ("S" 0x53)
//   Enter (CR 0x0D)                      0x0D
//   Backspace (DEL 0x7F, or BS 0x08)     0x08, Kelo's Backspace
//   Ctrl-A to Ctrl-Z, Tab, ESC alone     their control byte (Ctrl-S 0x13, Ctrl-Q 0x11, Tab 0x09, ESC 0x1B),
//                                        but for Ctrl-C, Ctrl-\ and Ctrl-Z, which the terminal turns
//                                        into signals before any read
//   a UTF-8 letter ("ç" C3 A7)           its code page 850 byte (0x87), or "?" where it has none
//   a byte 0x80-0xFF not led as UTF-8    the same byte (a code page 850 terminal's own)
//   ESC [ or ESC O and a cursor final    0xE0, a cursor or editing key: arrows, Home, End, Insert,
//     (A B C D H F, or ~ after 1-8)        Delete, Page Up, Page Down (ESC [ 3 ~ is Delete)
//   any other ESC sequence               0, a function key (F1-F12 as ESC O P, ESC [ 1 5 ~, ESC [ [ A),
//                                          or Alt with a key (ESC x)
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
