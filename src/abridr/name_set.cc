// An open-addressing table over one block of text.
#include "abridr/name_set.h"

#include <cstring>

namespace {

std::uint32_t hash_of(const char* text, std::size_t length) {
  std::uint32_t hash = 2166136261U;  // FNV-1a
  for (std::size_t i = 0; i < length; ++i) hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619U;
  return hash;
}

// The slot holding name, or the free slot where it would go.
std::size_t slot_of(const NameSet& set, const std::string& name) {
  // The mask stands in for a modulo only because the slot count is a power of two: grow starts at
  // 64 and doubles.
  const std::size_t mask = set.slots.size() - 1;
  for (std::size_t at = hash_of(name.data(), name.size()) & mask;; at = (at + 1) & mask) {
    // Slots hold offsets into text; 0 can mean free because a kind byte precedes each name, so the
    // first name starts at 1.
    const std::uint32_t start = set.slots[at];
    if (start == 0) return at;
    const char* stored = set.text.data() + start;  // past the kind's byte
    if (std::strlen(stored) == name.size() && std::memcmp(stored, name.data(), name.size()) == 0) return at;
  }
}

void grow(NameSet* set) {
  std::vector<std::uint32_t> old;
  old.swap(set->slots);
  set->slots.assign(old.empty() ? 64 : 2 * old.size(), 0);
  for (const std::uint32_t start : old) {
    if (start == 0) continue;
    const std::string name(set->text.data() + start);
    set->slots[slot_of(*set, name)] = start;
  }
}

}  // namespace

NameAdded add_name(NameSet* set, const std::string& name, bool directory) {
  // Must come before slot_of, which needs a free slot to end its probing. The table stays at most
  // half full: with 64 slots, the 33rd name gives 66 > 64 and doubles it.
  if (2 * (set->count + 1) > set->slots.size()) grow(set);
  const std::size_t at = slot_of(*set, name);
  // A name already present keeps its first kind, which is returned whatever directory says.
  if (set->slots[at] != 0)
    return set->text[set->slots[at] - 1] == 'D' ? NameAdded::Directory : NameAdded::File;
  set->text.push_back(directory ? 'D' : 'F');
  set->slots[at] = static_cast<std::uint32_t>(set->text.size());
  set->text.append(name);
  set->text.push_back('\0');
  ++set->count;
  return NameAdded::New;
}

// Swapping with empty temporaries gives the memory back, which clear() need not do; a later
// add_name starts again at 64 slots.
void forget_names(NameSet* set) {
  std::string().swap(set->text);
  std::vector<std::uint32_t>().swap(set->slots);
  set->count = 0;
}
