// ASCII letter tests and case changes, the way Kelo names and options are
// compared: only a-z and A-Z count as letters, whatever the locale.
#pragma once

constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Only a-z change; every other byte, code page 850 letters included, stays.
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether text begins with prefix, ASCII letters of either case taken as
// the same.
constexpr bool starts_ignoring_case(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix)
    if (*text == '\0' || ascii_upper(*text) != ascii_upper(*prefix)) return false;
  return true;
}

// Whether left and right are the same text, ASCII letters of either case
// taken as the same.
constexpr bool same_ignoring_case(const char* left, const char* right) {
  for (; *left != '\0' && *right != '\0'; ++left, ++right)
    if (ascii_upper(*left) != ascii_upper(*right)) return false;
  return *left == *right;
}
