/*
 * Holds the tables the keyboard tests run through: typed bytes with the key code expected for
 * them, and signals with the byte that raises them.
 */
#include "terminal_keys.h"

#include <signal.h>

// What follows a byte decides its key: ESC with nothing after it is 27, but ESC and then "[A" is
// cursor up, 0xE0. Likewise "\xC3" alone stays 0xC3, while "\xC3" and then "\xA7" make one
// character, 0x87.
const std::vector<KeyCase> kKeyCases = {
    {"letter", {"s"}, 's', false},
    {"Enter", {"\r"}, 13, false},
    {"cursor up, CSI", {"\x1b[A"}, 0xE0, false},
    {"cursor up, SS3", {"\x1bOA"}, 0xE0, false},
    {"Ctrl-Up", {"\x1b[1;5A"}, 0xE0, false},
    {"End", {"\x1b[F"}, 0xE0, false},
    {"Delete", {"\x1b[3~"}, 0xE0, false},
    {"PgDn", {"\x1b[6~"}, 0xE0, false},
    {"F1, SS3", {"\x1bOP"}, 0, false},
    {"F5", {"\x1b[15~"}, 0, false},
    {"F12", {"\x1b[24~"}, 0, false},
    {"Shift-F1", {"\x1b[1;2P"}, 0, false},
    {"lone ESC", {"\x1b"}, 27, true},
    {"split after ESC", {"\x1b", "[A"}, 0xE0, true},
    {"SS3 split after ESC", {"\x1b", "OA"}, 0xE0, false},
    {"split in the parameters", {"\x1b[1", "5~"}, 0, false},
    {"UTF-8 c cedilla", {"\xC3\xA7"}, 0x87, false},
    {"UTF-8 split", {"\xC3", "\xA7"}, 0x87, false},
    {"UTF-8 lead byte alone: the code page 850 byte", {"\xC3"}, 0xC3, false},
    {"UTF-8 without a code page 850 byte", {"\xE2\x82\xAC"}, '?', false},
    {"code page 850 byte", {"\x87"}, 0x87, false},
    // Every key a Kelo keyboard has is a key: flow control takes none.
    {"Ctrl-S", {"\x13"}, 0x13, true},
    {"Ctrl-Q", {"\x11"}, 0x11, true},
    {"Backspace: a terminal's DEL is Kelo's BS", {"\x7f"}, 0x08, true},
    {"Ctrl-H", {"\x08"}, 0x08, false},
};

// 0x03 is Ctrl-C and 0x1c is Ctrl-\, the usual interrupt and quit characters.
const std::vector<WaitSignal> kWaitSignals = {
    {"Interrupt", SIGINT, "\x03", true},
    {"Quit", SIGQUIT, "\x1c", true},
    {"Terminate", SIGTERM, nullptr, false},
    {"HangUp", SIGHUP, nullptr, false},
};
