// Case-blind matching of one name: a stat of the name as written, and only
// on a miss a listing of the directory for its variants in other cases.
#include "kelo_fs/name_match.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "kelo_fs/file_io.h"
#include "kelo_fs/host_path.h"
#include "text/ascii.h"

namespace {

bool same_name_ignoring_case(const char* entry, const char* name) {
  for (; *name != '\0'; ++entry, ++name)
    if (*entry == '\0' || ascii_upper(*entry) != ascii_upper(*name)) return false;
  return *entry == '\0';
}

// Looks in directory for names equal to name without regard to case: the
// number found (stopping at two) in *matches, the first copied to found.
// Returns 0, or the error that kept the directory from being read.
struct CaseSearch {
  const char* name;
  int matches;
  char first[NAME_MAX + 1];
  int directory;
  ListingVisitor* visitor;  // nullptr, or given every name: then the listing goes to its end
};

int find_case_variants(int directory, const char* name, char* found, int* matches, ListingVisitor* visitor) {
  CaseSearch search{name, 0, {}, directory, visitor};
  const int error = list_directory(
      directory,
      [](void* context, const char* entry) {
        auto* state = static_cast<CaseSearch*>(context);
        if (state->visitor != nullptr)
          state->visitor->visit(state->visitor->context, state->directory, entry);
        if (!same_name_ignoring_case(entry, state->name)) return true;
        if (++state->matches == 1) std::snprintf(state->first, sizeof state->first, "%s", entry);
        return state->matches < 2 || state->visitor != nullptr;
      },
      &search);
  if (error != 0) return error;
  if (visitor != nullptr) visitor->listed = true;
  std::memcpy(found, search.first, sizeof search.first);
  *matches = search.matches;
  return 0;
}

}  // namespace

PlaceKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return PlaceKind::File;
  if (S_ISDIR(mode)) return PlaceKind::Directory;
  if (S_ISLNK(mode)) return PlaceKind::Link;
  return PlaceKind::Special;
}

PathStatus match_name(int directory, const char* name, char* matched, PlaceKind* kind,
                      ListingVisitor* visitor, int* error) {
  struct stat info;
  std::snprintf(matched, NAME_MAX + 1, "%s", name);
  *error = fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  if (*error == 0) {
    *kind = kind_of(info.st_mode);
    return PathStatus::Ok;
  }
  if (*error != ENOENT) return PathStatus::Failed;
  char found[NAME_MAX + 1];
  int matches = 0;
  *error = find_case_variants(directory, name, found, &matches, visitor);
  if (*error != 0) return PathStatus::Failed;
  if (matches > 1) return PathStatus::Ambiguous;
  *kind = PlaceKind::Missing;
  if (matches == 0) return PathStatus::Ok;
  std::snprintf(matched, NAME_MAX + 1, "%s", found);
  if (fstatat(directory, matched, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    *error = errno == ENOENT ? 0 : errno;  // Gone since the listing: missing.
    return *error == 0 ? PathStatus::Ok : PathStatus::Failed;
  }
  *kind = kind_of(info.st_mode);
  return PathStatus::Ok;
}

PathStatus find_name_in(int directory, const char* name, char* matched, PlaceKind* kind, int* error,
                        const StepListener* listener) {
  *error = 0;
  const PathStatus status = std::strlen(name) > NAME_MAX
                                ? PathStatus::TooLong
                                : match_name(directory, name, matched, kind, nullptr, error);
  tell(listener, {.kind = FileStepKind::Name,
                  .directory = directory,
                  .name = status == PathStatus::Ok ? matched : name,
                  .error = *error,
                  .status = status,
                  .found = status == PathStatus::Ok ? *kind : PlaceKind::Missing});
  return status;
}

const char* place_kind_text(PlaceKind kind) {
  switch (kind) {
    case PlaceKind::Missing:
      return "missing";
    case PlaceKind::File:
      return "a file";
    case PlaceKind::Directory:
      return "a directory";
    case PlaceKind::Link:
      return "a symbolic link";
    case PlaceKind::Special:
      return "a special file";
  }
  return "missing";
}
