// The names a package's members make, each a file or a directory, kept as
// one block of text and a table of where each name begins: a few dozen
// bytes a name, where a map of strings takes several times that, so a
// package of tens of thousands of members stays small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct NameSet {
  std::string text;                  // each name after a byte saying 'D' (directory) or 'F', then a NUL
  std::vector<std::uint32_t> slots;  // where a name's byte begins, plus one; 0: a free slot
  std::size_t count = 0;
};

enum class NameAdded {
  New,        // not in the set before: added
  Directory,  // there before, as a directory
  File,       // there before, as a file
};

// Adds name (already in the form names are compared in) as a directory or
// a file, unless it is there already: then says as what.
NameAdded add_name(NameSet* set, const std::string& name, bool directory);

// Frees the set.
void forget_names(NameSet* set);
