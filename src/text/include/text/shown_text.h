// Text from outside (a name on a drive, a member of a package, a field of a
// release record, the environment) as it may be shown to a person: the
// bytes a reader's rule keeps as they are, every other byte (a control, a
// byte that is no UTF-8, an overlong form, a surrogate, a C1 control) as
// \xNN, never written to a terminal as it came. Too wide, it gives way in
// its middle, so that its start and, longer, its end (a file's own name)
// stay. Pure functions of their arguments, in plain C library calls.
#pragma once

#include <cstddef>

// Which bytes stand as they are; every other byte is written \xNN.
enum class KeptBytes {
  PrintingUtf8,                // printing UTF-8 characters, ASCII among them (a trace)
  PrintableAscii,              // 0x20-0x7E only (a message to a console of any charset)
  PrintableAsciiButBackslash,  // as PrintableAscii, a backslash \x5C too: every \ starts an escape
};

// One shown unit at the start of raw, which has left bytes (1 or more): a
// character kept, or one byte as \xNN.
struct ShownUnit {
  std::size_t raw_length;  // the bytes of raw it stands for
  char shown[5];           // as shown, with a terminator
  std::size_t shown_length;
  std::size_t columns;  // 1 for a character kept, 4 for \xNN
};
ShownUnit shown_unit(const char* raw, std::size_t left, KeptBytes kept);

// Room shown_text needs for most_columns columns: 4 bytes a column and 4.
constexpr std::size_t shown_text_size(std::size_t most_columns) { return most_columns * 4 + 4; }

// Writes raw (up to its terminator) as shown, printing UTF-8 kept, in at
// most most_columns columns (1 or more), to out, which holds
// shown_text_size(most_columns) bytes. A \xNN counts 4 columns; a cut is
// marked by one "…".
void shown_text(const char* raw, std::size_t most_columns, char* out);

// The columns text from outside takes where it stands among other words (a
// trace's line), and room for it.
constexpr std::size_t kShownColumns = 64;
struct ShownText {
  char text[shown_text_size(kShownColumns)];
};

// raw as shown in kShownColumns columns, in out's buffer; nullptr is
// "(none)".
const char* as_shown(const char* raw, ShownText* out);

// Columns of text that is UTF-8 already (a column per character).
std::size_t utf8_columns(const char* text);

// Cuts UTF-8 text in place to most_columns columns, its last column then a
// "…" (which needs 2 more bytes than the character it replaces: text holds
// size bytes). Shorter text is left as it is.
void cut_to_columns(char* text, std::size_t size, std::size_t most_columns);
