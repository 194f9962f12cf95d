// Scratch directories for tests and the files in them, made and removed the
// same way by every layer.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A new directory "<prefix>-XXXXXX" under $TMPDIR (or /tmp); empty on failure.
std::string make_scratch_directory(const std::string& prefix);

// Removes path and everything below it. Links are removed, never followed;
// directories a test left without permissions are opened up first.
void remove_tree(const std::string& path);

// The same for everything below directory, which itself stays (it may be a
// mount point).
void remove_contents(const std::string& directory);

// Makes path and every directory above it that is missing.
void make_directories(const std::string& path);

// Writes a file anew (its directories made first, a link or file there
// replaced rather than written through), with mode. False when it cannot.
bool write_file(const std::string& path, const std::string& content, mode_t mode = 0644);

// A file's bytes, or "<missing>" when it cannot be read.
std::string read_file(const std::string& path);

// The names in a directory, "." and ".." left out, sorted; none if it cannot
// be read.
std::vector<std::string> directory_entries(const std::string& directory);
