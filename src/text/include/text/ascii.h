// ASCII letter tests and case changes, the way Kelo names and options are
// compared: only a-z and A-Z count as letters, whatever the locale.
#pragma once

constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Only a-z change; every other byte, code page 850 letters included, stays.
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
