/*
 * Turns a directory tree into a sorted map from relative path to a short text, and compares two
 * such maps. walk fills the map recursively; file_entry describes a regular file by size and
 * FNV-1a hash, so a test can make the entry it expects from content alone. Permissions and times
 * play no part.
 */
#include "tree_snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>

#include "scratch_tree.h"

namespace {

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

void walk(const std::string& root, const std::string& relative, Snapshot* out) {
  const std::string directory = relative.empty() ? root : root + "/" + relative;
  for (const std::string& name : directory_entries(directory)) {
    // With root "/t", relative "KLO" and name "A", the key is "KLO/A" and the path "/t/KLO/A".
    const std::string child = relative.empty() ? name : relative + "/" + name;
    const std::string path = root + "/" + child;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      (*out)[child] = "dir";
      walk(root, child, out);
    } else if (S_ISREG(info.st_mode)) {
      (*out)[child] = file_entry(read_file(path));
    } else if (S_ISLNK(info.st_mode)) {
      char target[PATH_MAX];
      // readlink adds no terminator, so its length bounds the text; a failure leaves "link " with
      // nothing after it.
      const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
      (*out)[child] = "link " + std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    } else {
      (*out)[child] = "special";
    }
  }
}

}  // namespace

Snapshot snapshot(const std::string& root) {
  Snapshot out;
  walk(root, "", &out);
  return out;
}

std::string file_entry(const std::string& content) {
  char text[64];
  // Empty content gives "file 0 cbf29ce484222325", the hash's starting value.
  std::snprintf(text, sizeof text, "file %zu %016llx", content.size(),
                static_cast<unsigned long long>(fnv1a(content)));
  return text;
}

std::string snapshot_difference(const Snapshot& expected, const Snapshot& actual) {
  std::string out;
  for (const auto& [path, entry] : expected) {
    const auto found = actual.find(path);
    if (found == actual.end())
      out += "- " + path + " " + entry + "\n";
    else if (found->second != entry)
      out += "~ " + path + " " + entry + " -> " + found->second + "\n";
  }
  // The first pass found missing and changed paths; added ones need this second pass, so their
  // lines come last.
  for (const auto& [path, entry] : actual)
    if (expected.count(path) == 0) out += "+ " + path + " " + entry + "\n";
  return out;
}

std::vector<std::string> new_paths(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> out;
  for (const auto& [path, entry] : after)
    if (before.count(path) == 0) out.push_back(path);
  return out;
}
