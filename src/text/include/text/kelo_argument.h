// How Kelo's programs read an argument of their command line, by its first
// two characters: an option ('-' or '/', then '?' or H for help, R for a
// removal, anything else ignored), a drive ("C:"), or anything else,
// ignored. The installer acts on it; the host reads it the same way to
// tell a person what the installer will make of an argument.
#pragma once

#include "text/ascii.h"

enum class KeloArgument { Help, Remove, IgnoredOption, Drive, Ignored };

constexpr KeloArgument kelo_argument(const char* argument) {
  const char first = argument[0];
  const char second = first == '\0' ? '\0' : argument[1];
  if (first == '-' || first == '/') {
    if (second == '?' || ascii_upper(second) == 'H') return KeloArgument::Help;
    return ascii_upper(second) == 'R' ? KeloArgument::Remove : KeloArgument::IgnoredOption;
  }
  if (ascii_upper(first) >= 'A' && ascii_upper(first) <= 'Z' && second == ':') return KeloArgument::Drive;
  return KeloArgument::Ignored;
}
