// The protected files' list, as one environment value.
#include "kelo_fs/protected_list.h"

#include <cstdlib>
#include <cstring>

namespace {

// A path containing either separator would be split in the wrong place when the list is read back.
bool fits_the_list(const char* path) {
  return std::strlen(path) < kProtectedPathSize && std::strpbrk(path, "=;") == nullptr;
}

// Copies text up to the first of stops (or its end) into out; the end of
// what was read, or nullptr when it is empty or does not fit.
const char* read_path(const char* text, const char* stops, char* out) {
  const std::size_t length = std::strcspn(text, stops);
  // The length must stay below the buffer size, since the terminator takes one more byte.
  if (length == 0 || length >= kProtectedPathSize) return nullptr;
  std::memcpy(out, text, length);
  out[length] = '\0';
  return text + length;
}

}  // namespace

// Writes "target=backup" pairs joined by ';'. A count of 0 succeeds with an empty string; a
// failure part way empties out, so no partial list remains.
bool format_protected_list(const char* const targets[], const char* const backups[], int count, char* out,
                           std::size_t out_size) {
  if (out_size == 0) return false;
  out[0] = '\0';
  if (count < 0 || count > kMostProtectedFiles) return false;
  std::size_t used = 0;
  for (int i = 0; i < count; ++i) {
    if (!fits_the_list(targets[i]) || !fits_the_list(backups[i])) {
      out[0] = '\0';
      return false;
    }
    const std::size_t need = std::strlen(targets[i]) + 1 + std::strlen(backups[i]) + (i > 0 ? 1 : 0);
    // Equality is refused too, to keep a byte for the terminator: "a=b;c=d" needs 3 + 4 = 7
    // characters, so out_size must be at least 8.
    if (used + need >= out_size) {
      out[0] = '\0';
      return false;
    }
    if (i > 0) out[used++] = ';';
    const std::size_t target_length = std::strlen(targets[i]);
    std::memcpy(out + used, targets[i], target_length);
    used += target_length;
    out[used++] = '=';
    const std::size_t backup_length = std::strlen(backups[i]);
    std::memcpy(out + used, backups[i], backup_length);
    used += backup_length;
    out[used] = '\0';
  }
  return true;
}

ProtectedList parse_protected_list(const char* text) {
  ProtectedList list;
  for (const char* at = text; at != nullptr && *at != '\0' && list.count < kMostProtectedFiles;) {
    // Both halves go straight into the next free entry, which counts only once the pair is
    // complete; a malformed pair ends the reading and keeps the earlier ones.
    const char* end = read_path(at, "=;", list.target[list.count]);
    if (end == nullptr || *end != '=') break;
    end = read_path(end + 1, "=;", list.backup[list.count]);
    if (end == nullptr || *end == '=') break;
    ++list.count;
    // Without a ';' this stays on the terminator, which ends the loop.
    at = *end == ';' ? end + 1 : end;
  }
  return list;
}

ProtectedList handed_protected_list() {
  const char* value = std::getenv(kProtectedFilesVariable);
  return value != nullptr ? parse_protected_list(value) : ProtectedList{};
}
