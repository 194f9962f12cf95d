// Case-blind matching of one name: a stat of the name as written, and only
// on a miss a listing of the directory for its variants in other cases; or,
// for a directory indexed once, a look-up in its index and one stat.
#include "kelo_fs/name_match.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelo_fs/file_io.h"
#include "kelo_fs/host_path.h"
#include "text/ascii.h"

namespace {

// What find_case_variants has found so far in its one listing.
struct CaseSearch {
  const char* name;
  int matches;
  char first[NAME_MAX + 1];
};

// Looks in directory for names equal to name without regard to case: the
// number found (stopping at two) in *matches, the first copied to found.
// Done, or what kept the directory from being read.
FileOutcome find_case_variants(int directory, const char* name, char* found, int* matches) {
  CaseSearch search{name, 0, {}};
  const FileOutcome listed = list_directory(
      directory,
      [](void* context, const char* entry) {
        auto* state = static_cast<CaseSearch*>(context);
        if (!same_ignoring_case(entry, state->name)) return true;
        if (++state->matches == 1) std::snprintf(state->first, sizeof state->first, "%s", entry);
        return state->matches < 2;
      },
      &search);
  if (listed.error != 0) return listed;
  std::memcpy(found, search.first, sizeof search.first);
  *matches = search.matches;
  return {};
}

// The system refused to say what stands at a name: Failed.
NameMatch refused_at(int error) {
  return {.status = PathStatus::Failed, .kind = PlaceKind::Missing, .outcome = failed_at(error, "fstatat")};
}

// What stands at a name the system described.
NameMatch found_as(const struct stat& info) {
  return {.status = PathStatus::Ok, .kind = kind_of(info.st_mode), .outcome = {}};
}

}  // namespace

NameMatch match_name(int directory, const char* name, char* matched) {
  struct stat info;
  std::snprintf(matched, NAME_MAX + 1, "%s", name);
  if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0) return found_as(info);
  if (errno != ENOENT) return refused_at(errno);
  char found[NAME_MAX + 1];
  int matches = 0;
  const FileOutcome listed = find_case_variants(directory, name, found, &matches);
  if (listed.error != 0) return {.status = PathStatus::Failed, .kind = PlaceKind::Missing, .outcome = listed};
  if (matches > 1) return {.status = PathStatus::Ambiguous, .kind = PlaceKind::Missing, .outcome = {}};
  if (matches == 0) return {};
  std::snprintf(matched, NAME_MAX + 1, "%s", found);
  if (fstatat(directory, matched, &info, AT_SYMLINK_NOFOLLOW) != 0)  // Gone since the listing: missing.
    return errno == ENOENT ? NameMatch{} : refused_at(errno);
  return found_as(info);
}

NameMatch find_name_in(int directory, DirectoryIndex* index, const char* name, char* matched,
                       const StepListener* listener) {
  const NameMatch found =
      std::strlen(name) > NAME_MAX
          ? NameMatch{.status = PathStatus::TooLong, .kind = PlaceKind::Missing, .outcome = {}}
      : index != nullptr ? match_name_indexing(directory, index, name, matched)
                         : match_name(directory, name, matched);
  tell(listener, {.kind = FileStepKind::Name,
                  .directory = directory,
                  .name = found.status == PathStatus::Ok ? matched : name,
                  .error = found.outcome.error,
                  .status = found.status,
                  .found = found.status == PathStatus::Ok ? found.kind : PlaceKind::Missing});
  return found;
}

namespace {

// FNV-1a over the name in upper case, so that every case variant of a name
// lands on the same chain.
std::uint32_t folded_hash(const char* name) {
  std::uint32_t hash = 2166136261U;
  for (; *name != '\0'; ++name) {
    hash ^= static_cast<unsigned char>(ascii_upper(*name));
    hash *= 16777619U;
  }
  return hash;
}

bool live(const IndexedName& slot) { return slot.name != nullptr; }

// A slot a chain goes on past: one in use, or one whose name was taken out.
bool on_a_chain(const IndexedName& slot) { return slot.name != nullptr || slot.removed; }

// The first slot not in use on hash's chain among room slots (a power of
// two), of which one at least is free.
std::size_t free_slot(const IndexedName* slots, std::size_t room, std::uint32_t hash) {
  std::size_t at = hash & (room - 1);
  while (live(slots[at])) at = (at + 1) & (room - 1);
  return at;
}

// Puts name (already allocated) into a free slot of slots, which has room
// for it.
void put_slot(IndexedName* slots, std::size_t room, char* name, std::uint32_t hash) {
  slots[free_slot(slots, room, hash)] = {name, hash, false};
}

// Room for one more name, names taken out dropped: at most three quarters
// of the slots in use keeps the chains short. False where memory runs out.
bool make_room(DirectoryIndex* index) {
  if (4 * (index->taken + 1) <= 3 * index->room) return true;
  std::size_t live_count = 0;
  for (std::size_t i = 0; i < index->room; ++i)
    if (live(index->slots[i])) ++live_count;
  std::size_t room = 64;
  while (2 * (live_count + 1) > room) room *= 2;  // at most half in use after the change
  auto* slots = static_cast<IndexedName*>(std::calloc(room, sizeof(IndexedName)));
  if (slots == nullptr) return false;
  for (std::size_t i = 0; i < index->room; ++i)
    if (live(index->slots[i])) put_slot(slots, room, index->slots[i].name, index->slots[i].hash);
  std::free(index->slots);
  index->slots = slots;
  index->room = room;
  index->taken = live_count;
  return true;
}

// Adds name; false where memory runs out.
bool add_name(DirectoryIndex* index, const char* name) {
  if (!make_room(index)) return false;
  const std::size_t length = std::strlen(name);
  auto* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return false;
  std::memcpy(copy, name, length + 1);
  const std::uint32_t hash = folded_hash(name);
  const std::size_t at = free_slot(index->slots, index->room, hash);
  if (!index->slots[at].removed) ++index->taken;
  index->slots[at] = {copy, hash, false};
  return true;
}

void take_out(DirectoryIndex* index, std::size_t at) {
  std::free(index->slots[at].name);
  index->slots[at] = {nullptr, 0, true};
}

struct IndexListing {
  DirectoryIndex* index;
  bool out_of_memory;
};

}  // namespace

FileOutcome index_directory(int directory, DirectoryIndex* index) {
  forget_index(index);
  IndexListing listing{index, false};
  const FileOutcome listed = list_directory(
      directory,
      [](void* context, const char* entry) {
        auto* state = static_cast<IndexListing*>(context);
        if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) return true;
        state->out_of_memory = !add_name(state->index, entry);
        return !state->out_of_memory;
      },
      &listing);
  if (listed.error != 0 || listing.out_of_memory) {
    forget_index(index);
    return listed.error != 0 ? listed : failed_at(ENOMEM, "malloc");
  }
  index->listed = true;
  return {};
}

void start_empty_index(DirectoryIndex* index) {
  forget_index(index);
  index->listed = true;
}

void index_name(DirectoryIndex* index, const char* name) {
  if (index->listed && !add_name(index, name)) forget_index(index);
}

void unindex_name(DirectoryIndex* index, const char* name) {
  if (!index->listed || index->room == 0) return;
  const std::uint32_t hash = folded_hash(name);
  for (std::size_t at = hash & (index->room - 1); on_a_chain(index->slots[at]);
       at = (at + 1) & (index->room - 1)) {
    if (live(index->slots[at]) && index->slots[at].hash == hash &&
        std::strcmp(index->slots[at].name, name) == 0) {
      take_out(index, at);
      return;
    }
  }
}

void unindex_names_if(DirectoryIndex* index, bool (*drop)(void* context, const char* name), void* context) {
  for (std::size_t at = 0; at < index->room; ++at)
    if (live(index->slots[at]) && drop(context, index->slots[at].name)) take_out(index, at);
}

void forget_index(DirectoryIndex* index) {
  for (std::size_t at = 0; at < index->room; ++at)
    if (live(index->slots[at])) std::free(index->slots[at].name);
  std::free(index->slots);
  const bool trusted = index->misses_trusted;
  *index = DirectoryIndex{};
  index->misses_trusted = trusted;
}

NameMatch match_indexed_name(int directory, const DirectoryIndex& index, const char* name, char* matched) {
  bool exact = false;
  const char* variant = nullptr;
  int variants = 0;
  const std::uint32_t hash = folded_hash(name);
  const std::size_t mask = index.room - 1;
  for (std::size_t at = hash & mask; index.room != 0 && on_a_chain(index.slots[at]); at = (at + 1) & mask) {
    const IndexedName& slot = index.slots[at];
    if (!live(slot) || slot.hash != hash || !same_ignoring_case(slot.name, name)) continue;
    if (std::strcmp(slot.name, name) == 0)
      exact = true;
    else if (++variants == 1)
      variant = slot.name;
  }
  if (!exact && variants > 1)
    return {.status = PathStatus::Ambiguous, .kind = PlaceKind::Missing, .outcome = {}};
  const bool known = exact || variants == 1;
  std::snprintf(matched, NAME_MAX + 1, "%s", exact || variants == 0 ? name : variant);
  if (!known && index.misses_trusted && index.listed) return {};
  struct stat info;
  if (fstatat(directory, matched, &info, AT_SYMLINK_NOFOLLOW) == 0) return found_as(info);
  if (errno != ENOENT || known) return refused_at(errno);  // Gone since the listing.
  std::snprintf(matched, NAME_MAX + 1, "%s", name);
  return {};
}

NameMatch match_name_indexing(int directory, DirectoryIndex* index, const char* name, char* matched) {
  if (!index->listed) {
    struct stat info;
    std::snprintf(matched, NAME_MAX + 1, "%s", name);
    if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0) return found_as(info);
    if (errno != ENOENT) return refused_at(errno);
    const FileOutcome listed = index_directory(directory, index);
    if (listed.error != 0)
      return {.status = PathStatus::Failed, .kind = PlaceKind::Missing, .outcome = listed};
  }
  return match_indexed_name(directory, *index, name, matched);
}
