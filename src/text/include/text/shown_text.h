// Text from outside (a name on a drive, a member of a package, the
// environment) as it may be shown to a person: every printing UTF-8
// character as it is, every other byte (a control, a byte that is no UTF-8,
// an overlong form, a surrogate, a C1 control) as \xNN, never written to a
// terminal as it came. Too wide, it gives way in its middle, so that its
// start and, longer, its end (a file's own name) stay. Pure functions of
// their arguments, in plain C library calls.
#pragma once

#include <cstddef>

// Room shown_text needs for most_columns columns: 4 bytes a column and 4.
constexpr std::size_t shown_text_size(std::size_t most_columns) { return most_columns * 4 + 4; }

// Writes raw (up to its terminator) as shown, in at most most_columns
// columns (1 or more), to out, which holds shown_text_size(most_columns)
// bytes. A \xNN counts 4 columns; a cut is marked by one "…".
void shown_text(const char* raw, std::size_t most_columns, char* out);

// Columns of text that is UTF-8 already (a column per character).
std::size_t utf8_columns(const char* text);

// Cuts UTF-8 text in place to most_columns columns, its last column then a
// "…" (which needs 2 more bytes than the character it replaces: text holds
// size bytes). Shorter text is left as it is.
void cut_to_columns(char* text, std::size_t size, std::size_t most_columns);
