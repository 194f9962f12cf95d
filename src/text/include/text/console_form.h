// How code page 850 text reaches the user's screen: the bytes as they are
// on a pipe or a file, or, on a terminal, each character in the charset the
// user's locale names (a stand-in in plain ASCII where that charset lacks
// it), every control byte shown, never acted on; each line end as the
// terminal needs it. The installer's console and the unpacking tool it
// starts write one output, so they share this form: the installer hands
// its own to the programs it starts, in kConsoleFormVariable. Fixed tables
// and plain C library calls: the locale itself is never loaded.
#pragma once

#include <cstddef>

// What stands on standard output, and the charset it shows.
enum class ConsoleCharset : unsigned char {
  AsIs,    // a pipe or a file: code page 850 bytes as they are
  Utf8,    // a terminal in UTF-8, also under the locales "C" and "POSIX" or none
  Cp850,   // a terminal in code page 850: the bytes as they are, controls shown
  Latin1,  // ISO-8859-1, and CP1252, which is the same for every byte we write
  Latin9,  // ISO-8859-15
  Ascii,   // any other charset, or a locale that names none: plain ASCII only
};

struct ConsoleForm {
  ConsoleCharset charset = ConsoleCharset::AsIs;
  // The terminal turns a line feed into CR LF itself (OPOST and ONLCR): a
  // line then ends in LF alone, or it would end CR CR LF.
  bool terminal_adds_cr = false;
};

// The installer's console form, in the environment of the programs it
// starts (console_form_text).
constexpr char kConsoleFormVariable[] = "TECLINS_CONSOLE";

// The charset a locale name names by its codeset ("pt_BR.ISO-8859-1",
// "C.UTF-8"): nullptr, "", "C" and "POSIX" are UTF-8; a name without a
// codeset ("pt_BR", "de_DE@euro") or with one not known here is ASCII.
ConsoleCharset charset_of_locale(const char* locale);

// The charset of the locale the C library would pick for characters:
// LC_ALL, then LC_CTYPE, then LANG, the first set and not empty.
ConsoleCharset charset_of_environment();

// The most bytes one code page 850 byte becomes (a line end, "M-^[" or a
// UTF-8 character).
constexpr std::size_t kMostConsoleBytes = 4;

// Writes to out the bytes that stand for the code page 850 byte in form:
// "\n" is the line end (CR LF, or LF alone where the terminal adds the
// CR); the bell rings; on a terminal every other control is shown. Returns
// how many.
std::size_t console_bytes(ConsoleForm form, unsigned char byte, char* out);

// The form as kConsoleFormVariable holds it ("utf-8 lf", "as-is crlf"),
// in out; and read back (false for a text that is no form).
constexpr std::size_t kConsoleFormTextSize = 24;
const char* console_form_text(ConsoleForm form, char* out, std::size_t size);
bool read_console_form(const char* text, ConsoleForm* form);
