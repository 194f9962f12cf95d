// What a tree holds, to compare before and after a run: every entry below a
// root by relative path ("KLO/TCLD.COM"), as "dir", "file <size> <hash>",
// "link <target>" or "special". Links are listed, never followed.
#pragma once

#include <map>
#include <string>
#include <vector>

using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::string& root);

// The entry a file with content has.
std::string file_entry(const std::string& content);

// Lines telling what differs ("+ path entry", "- path entry", "~ path");
// empty when nothing does.
std::string snapshot_difference(const Snapshot& expected, const Snapshot& actual);

// Paths present in after but not in before.
std::vector<std::string> new_paths(const Snapshot& before, const Snapshot& after);
