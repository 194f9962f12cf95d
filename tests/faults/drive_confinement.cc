/*
 * Finds, in a list of traced calls, those that reach outside a set of host directories or go
 * through a given symbolic link. Each call's argument text is split, its path arguments are picked
 * by position from a table, unescaped, joined to a base directory and normalised, and the results
 * are compared as plain text with nothing looked up on the disk. Both public functions hand the
 * calls to named_paths in trace order along with a map of working directories by process, made
 * afresh for each run of the function. Order matters, because what an earlier call shows decides
 * where a later relative name lands.
 */
#include "drive_confinement.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Where a call names paths: the argument holding the path and the one
// holding the directory descriptor it is relative to (-1: the working
// directory). Calls not listed name no path (or none a run of ours makes).
struct PathArgument {
  int directory;
  int path;
};

struct PathCall {
  const char* name;
  PathArgument first;
  PathArgument second;  // path -1: none
};

// The path index of -1 is what makes named_paths skip an unused second slot.
constexpr PathArgument kNone = {-1, -1};

// Indexes count from 0 in the order strace prints the arguments. The first argument of symlink and
// symlinkat is the text stored in the link, not a place the call visits, so only the new link's
// name is listed. Argument 0 of inotify_add_watch is a descriptor but not a base directory, hence
// -1 there. A new entry must also be weighed for kLookingCalls and kNeverFollowing, which are
// matched by the same names.
const PathCall kPathCalls[] = {
    {"open", {-1, 0}, kNone},         {"creat", {-1, 0}, kNone},
    {"stat", {-1, 0}, kNone},         {"lstat", {-1, 0}, kNone},
    {"access", {-1, 0}, kNone},       {"readlink", {-1, 0}, kNone},
    {"execve", {-1, 0}, kNone},       {"chdir", {-1, 0}, kNone},
    {"chroot", {-1, 0}, kNone},       {"mkdir", {-1, 0}, kNone},
    {"rmdir", {-1, 0}, kNone},        {"unlink", {-1, 0}, kNone},
    {"rename", {-1, 0}, {-1, 1}},     {"link", {-1, 0}, {-1, 1}},
    {"symlink", {-1, 1}, kNone},      {"chmod", {-1, 0}, kNone},
    {"chown", {-1, 0}, kNone},        {"lchown", {-1, 0}, kNone},
    {"truncate", {-1, 0}, kNone},     {"utime", {-1, 0}, kNone},
    {"utimes", {-1, 0}, kNone},       {"statfs", {-1, 0}, kNone},
    {"mknod", {-1, 0}, kNone},        {"getxattr", {-1, 0}, kNone},
    {"lgetxattr", {-1, 0}, kNone},    {"setxattr", {-1, 0}, kNone},
    {"lsetxattr", {-1, 0}, kNone},    {"listxattr", {-1, 0}, kNone},
    {"llistxattr", {-1, 0}, kNone},   {"removexattr", {-1, 0}, kNone},
    {"lremovexattr", {-1, 0}, kNone}, {"inotify_add_watch", {-1, 1}, kNone},
    {"openat", {0, 1}, kNone},        {"openat2", {0, 1}, kNone},
    {"newfstatat", {0, 1}, kNone},    {"statx", {0, 1}, kNone},
    {"faccessat", {0, 1}, kNone},     {"faccessat2", {0, 1}, kNone},
    {"readlinkat", {0, 1}, kNone},    {"mkdirat", {0, 1}, kNone},
    {"mknodat", {0, 1}, kNone},       {"unlinkat", {0, 1}, kNone},
    {"fchmodat", {0, 1}, kNone},      {"fchownat", {0, 1}, kNone},
    {"utimensat", {0, 1}, kNone},     {"futimesat", {0, 1}, kNone},
    {"execveat", {0, 1}, kNone},      {"name_to_handle_at", {0, 1}, kNone},
    {"open_tree", {0, 1}, kNone},     {"renameat", {0, 1}, {2, 3}},
    {"renameat2", {0, 1}, {2, 3}},    {"linkat", {0, 1}, {2, 3}},
    {"symlinkat", {1, 2}, kNone},
};

// Calls that only look: allowed on a directory above a drive's root.
const char* const kLookingCalls[] = {"readlink", "readlinkat", "stat",      "lstat",     "newfstatat",
                                     "statx",    "access",     "faccessat", "faccessat2"};

// Calls that never follow a link at the last name they are given.
const char* const kNeverFollowing[] = {
    "lstat",      "readlink",     "readlinkat", "unlink",           "unlinkat",  "rmdir",
    "rename",     "renameat",     "renameat2",  "symlink",          "symlinkat", "mkdir",
    "mkdirat",    "mknod",        "mknodat",    "lchown",           "lgetxattr", "lsetxattr",
    "llistxattr", "lremovexattr", "link",       "name_to_handle_at"};

// What a program's own start-up reads outside the drives.
const char* const kStartUpPlaces[] = {"/etc/ld.so.cache", "/etc/ld.so.preload", "/lib",        "/lib64",
                                      "/usr/lib",         "/usr/lib64",         "/proc",       "/dev/tty",
                                      "/dev/pts",         "/dev/null",          "/dev/urandom"};

template <std::size_t N>
bool listed(const char* const (&names)[N], const std::string& name) {
  for (const char* listed_name : names)
    if (name == listed_name) return true;
  return false;
}

// A linear search by exact name; nullptr means the call names no path we track, though its
// descriptors are still checked by calls_outside_drives.
const PathCall* path_call(const std::string& name) {
  for (const PathCall& call : kPathCalls)
    if (name == call.name) return &call;
  return nullptr;
}

// Compares text only, so both sides must already be in normal form. The slash test keeps siblings
// apart: "/a/bc" starts with "/a/b", but the character at index 4 is 'c', so it is not within. The
// root "/" needs its own case because a normal path has no second slash at index 1.
bool within(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty() && path[0] == '/';
  return path == root ||
         (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// "/a/./b/../c/" as "/a/c", without looking at the disk.
std::string normal_path(const std::string& path) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    // A ".." with nothing left to remove is dropped, as at the real root: "/../a" gives "/a".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  // No parts left means the root itself, which also makes an empty path "/".
  return out.empty() ? "/" : out;
}

// The arguments of a call, split at the commas between them.
std::vector<std::string> split_arguments(const std::string& text) {
  std::vector<std::string> arguments;
  std::string current;
  int depth = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    // A string is copied whole with its quotes and escapes, which string_argument decodes later.
    // The character after a backslash is stepped over so that an escaped quote does not end the
    // string.
    if (c == '"') {
      const std::size_t start = at;
      for (++at; at < text.size() && text[at] != '"'; ++at)
        if (text[at] == '\\') ++at;
      current += text.substr(start, at - start + 1);
      continue;
    }
    // A '<' after a digit or the final D of AT_FDCWD opens a descriptor's path, copied up to '>'
    // so that commas and brackets in it change neither the split nor the depth.
    if (c == '<' && at > 0 &&
        (std::isdigit(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == 'D')) {
      const std::size_t end = text.find('>', at);
      current += text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
      if (end == std::string::npos) break;
      at = end;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (c == ',' && depth == 0) {
      arguments.push_back(current);
      current.clear();
      continue;
    }
    // Drops only the space that follows a comma; spaces inside an argument stay.
    if (c == ' ' && current.empty()) continue;
    current += c;
  }
  if (!current.empty()) arguments.push_back(current);
  return arguments;
}

// The path strace shows for a descriptor, "3</a/b>" or "AT_FDCWD</a>".
bool descriptor_path(const std::string& argument, std::string* path) {
  const std::size_t open = argument.find('<');
  if (open == std::string::npos || open == 0 || argument.back() != '>') return false;
  *path = argument.substr(open + 1, argument.size() - open - 2);
  // The mark is cut so that a removed file is still compared by the path it had.
  static const std::string kDeleted = " (deleted)";
  if (path->size() > kDeleted.size() && path->ends_with(kDeleted))
    path->resize(path->size() - kDeleted.size());
  return true;
}

// The text of a quoted string argument; false for NULL or a pointer.
bool string_argument(const std::string& argument, std::string* text) {
  if (argument.size() < 2 || argument[0] != '"') return false;
  text->clear();
  for (std::size_t at = 1; at < argument.size() && argument[at] != '"'; ++at) {
    if (argument[at] != '\\' || at + 1 >= argument.size()) {
      *text += argument[at];
      continue;
    }
    const char c = argument[++at];
    if (c == 'x' && at + 2 < argument.size()) {
      *text += static_cast<char>(std::strtol(argument.substr(at + 1, 2).c_str(), nullptr, 16));
      at += 2;
    } else if (c >= '0' && c <= '7') {
      // Takes one to three octal digits: \303 is 3*64 + 3 = 195, the byte 0xC3. The index then
      // moves to the last digit, and the loop steps past it.
      std::size_t digits = 1;
      while (digits < 3 && at + digits < argument.size() && argument[at + digits] >= '0' &&
             argument[at + digits] <= '7')
        ++digits;
      *text += static_cast<char>(std::strtol(argument.substr(at, digits).c_str(), nullptr, 8));
      at += digits - 1;
    } else {
      // Pairs of an escape letter and the character it stands for. A match at an even offset is a
      // letter, so its neighbour is the answer; anything else, such as a quote or a backslash,
      // stands for itself.
      const char* escapes = "n\nt\tr\rv\vf\f";
      const char* found = std::strchr(escapes, c);
      *text += found != nullptr && (found - escapes) % 2 == 0 ? found[1] : c;
    }
  }
  return true;
}

// Every descriptor path in text outside its strings: "3</a/b>" gives
// "/a/b". The working directory (AT_FDCWD) is not a descriptor of the run's.
std::vector<std::string> descriptor_paths(const std::string& text) {
  std::vector<std::string> paths;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Strings are skipped because a file name may itself hold text that looks like a descriptor.
    if (text[at] == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at)
        if (text[at] == '\\') ++at;
      continue;
    }
    if (text[at] != '<' || at == 0 || !std::isdigit(static_cast<unsigned char>(text[at - 1]))) continue;
    // Walks back to the first digit of the number. If a letter, digit or underscore stands before
    // it, the digits are the tail of a word and not a descriptor.
    std::size_t start = at;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
    if (start > 0 && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '_'))
      continue;
    const std::size_t end = text.find('>', at);
    if (end == std::string::npos) break;
    std::string path;
    // Pipes, sockets and the like show no leading slash and are left out, as they have no place on
    // a disk.
    if (descriptor_path(text.substr(start, end - start + 1), &path) && !path.empty() && path[0] == '/')
      paths.push_back(normal_path(path));
    at = end;
  }
  return paths;
}

// One path a call names, joined to its directory.
struct NamedPath {
  // Absolute and in normal form, as within() needs.
  std::string path;
  bool last;  // the call's own name in its directory (not a descriptor's path)
};

// The working directory of each process, as its calls show it.
using Directories = std::map<int, std::string>;

// Records the directory whenever the call prints AT_FDCWD</...>; the 9 is the length of
// "AT_FDCWD<". Until a process has shown one, start stands in for it.
std::string working_directory(const ProcessCall& call, const std::string& start, Directories* directories) {
  const std::size_t at = call.arguments.find("AT_FDCWD<");
  if (at != std::string::npos) {
    const std::size_t end = call.arguments.find('>', at);
    if (end != std::string::npos) (*directories)[call.pid] = call.arguments.substr(at + 9, end - at - 9);
  }
  const auto found = directories->find(call.pid);
  return found != directories->end() ? found->second : start;
}

std::vector<NamedPath> named_paths(const ProcessCall& call, const std::string& start,
                                   Directories* directories) {
  std::vector<NamedPath> paths;
  const PathCall* where = path_call(call.name);
  // Done before the table lookup so that a call not listed there can still update the process's
  // directory.
  const std::string directory = working_directory(call, start, directories);
  if (where == nullptr) return paths;
  const std::vector<std::string> arguments = split_arguments(call.arguments);
  for (const PathArgument& argument : {where->first, where->second}) {
    std::string text;
    if (argument.path < 0 || argument.path >= static_cast<int>(arguments.size()) ||
        !string_argument(arguments[argument.path], &text))
      continue;
    // An absolute name ignores the directory argument, as the kernel does.
    if (!text.empty() && text[0] == '/') {
      paths.push_back({normal_path(text), true});
      continue;
    }
    std::string base = directory;
    if (argument.directory >= 0 && argument.directory < static_cast<int>(arguments.size()))
      descriptor_path(arguments[argument.directory], &base);
    if (base.empty() || base[0] != '/') continue;  // A pipe or a socket: no place on a disk.
    // An empty name stands for the base itself: (3</a>, "") gives "/a" with last false, since no
    // name was looked up in a directory.
    paths.push_back({normal_path(base + "/" + text), !text.empty()});
  }
  return paths;
}

bool on_a_drive(const std::string& path, const DriveConfinement& confinement) {
  for (const std::string& drive : confinement.drives)
    if (within(path, normal_path(drive))) return true;
  return false;
}

// The test of on_a_drive turned round: the drive must lie within path. A drive at /t/c makes /t
// and / count, and the directories leading to the host programs count the same way.
bool above_a_drive(const std::string& path, const DriveConfinement& confinement) {
  for (const std::string& drive : confinement.drives)
    if (within(normal_path(drive), path)) return true;
  for (const std::string& program : confinement.programs)
    if (within(normal_path(program), path)) return true;
  return false;
}

// An exact match, so neighbours of a program in its directory are not let in.
bool a_host_program(const std::string& path, const DriveConfinement& confinement) {
  for (const std::string& program : confinement.programs)
    if (path == normal_path(program)) return true;
  return false;
}

bool start_up_place(const std::string& path) {
  for (const char* place : kStartUpPlaces)
    if (within(path, place)) return true;
  return false;
}

// Matches the start of the result only. Other failures, ENOENT among them, are not refusals and
// still count as going through a link.
bool refused(const ProcessCall& call) {
  return call.result.rfind("-1 ELOOP", 0) == 0 || call.result.rfind("-1 EXDEV", 0) == 0;
}

// Whether the call, given a link as the last name of its path, acts on
// what the link names rather than on the link.
bool follows_a_last_link(const ProcessCall& call) {
  if (listed(kNeverFollowing, call.name)) return false;
  // linkat is the reverse of the rest: it acts on the link itself unless this flag asks otherwise.
  if (call.name == "linkat") return call.arguments.find("AT_SYMLINK_FOLLOW") != std::string::npos;
  // With both flags open fails on an existing name, even a link, so nothing is followed.
  if (call.arguments.find("O_CREAT|O_EXCL") != std::string::npos) return false;
  for (const char* flag : {"O_NOFOLLOW", "RESOLVE_NO_SYMLINKS", "AT_SYMLINK_NOFOLLOW", "IN_DONT_FOLLOW"})
    if (call.arguments.find(flag) != std::string::npos) return false;
  // Following is the default, so a call missing from kNeverFollowing and without one of these
  // flags is reported rather than passed over.
  return true;
}

}  // namespace

std::vector<std::string> calls_outside_drives(const std::vector<ProcessCall>& calls,
                                              const DriveConfinement& confinement) {
  std::vector<std::string> outside;
  Directories directories;
  for (const ProcessCall& call : calls) {
    if (call.name.empty()) continue;
    for (const NamedPath& named : named_paths(call, confinement.directory, &directories)) {
      if (on_a_drive(named.path, confinement) || start_up_place(named.path) ||
          a_host_program(named.path, confinement))
        continue;
      // Only names get this allowance. With a drive at /t/c, stat("/t") passes, while an open of
      // /t that returns 3</t> is reported twice, once for the name and once for the descriptor.
      if (above_a_drive(named.path, confinement) && listed(kLookingCalls, call.name)) continue;
      outside.push_back("names " + named.path + ": " + call.line);
    }
    // The result is appended so that a descriptor the call hands back is checked like those it was
    // given.
    for (const std::string& path : descriptor_paths(call.arguments + " = " + call.result))
      if (!on_a_drive(path, confinement) && !start_up_place(path) && !a_host_program(path, confinement))
        outside.push_back("descriptor of " + path + ": " + call.line);
  }
  return outside;
}

std::vector<std::string> calls_through_link(const std::vector<ProcessCall>& calls, std::size_t first,
                                            const std::string& link, const std::string& directory) {
  std::vector<std::string> through;
  const std::string place = normal_path(link);
  Directories directories;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const ProcessCall& call = calls[i];
    if (call.name.empty()) continue;
    // Runs for the calls before first too, because they may show the working directory that later
    // relative names depend on.
    const std::vector<NamedPath> paths = named_paths(call, directory, &directories);
    if (i < first || refused(call)) continue;
    for (const NamedPath& named : paths) {
      // Below the link, every call goes through it whatever its flags, as the link is then a
      // middle part of the path. On the link itself it depends on the call: with a link at /t/c/L,
      // stat("/t/c/L") is reported and lstat is not.
      if (named.path != place && within(named.path, place))
        through.push_back("goes through " + place + ": " + call.line);
      else if (named.path == place && named.last && follows_a_last_link(call))
        through.push_back("follows " + place + ": " + call.line);
    }
  }
  return through;
}
