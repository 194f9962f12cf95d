#include "fat_volume.h"

#include <dirent.h>

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string_view>

#include "terminal_run.h"

namespace {

// A status of -1 stands for a run without an exit status of its own: one that timed out or was
// ended by a signal.
struct ToolResult {
  int status = -1;
  std::string output;
  std::string errors;
};

// The tools' own settings only: no mtools configuration of the machine's or
// the user's, times in UTC, messages in English.
ToolResult run_tool(const std::vector<std::string>& argv, std::vector<std::string> environment = {}) {
  TerminalRun run;
  run.argv = argv;
  run.no_terminal = true;
  run.timeout_ms = 60000;
  run.environment = {"MTOOLSRC=/dev/null", "TZ=UTC", "LC_ALL=C"};
  // The caller's variables are added to the fixed ones for this run only.
  run.environment.insert(run.environment.end(), environment.begin(), environment.end());
  const TerminalResult result = run_on_terminal(run);
  // Mapping these cases to -1 keeps them from passing as success in callers that accept 0, or 0
  // and 1.
  return {result.timed_out || result.signal != 0 ? -1 : result.exit_status, result.output, result.errors};
}

std::string describe(const std::vector<std::string>& argv, const ToolResult& result) {
  std::string out;
  for (const std::string& word : argv) out += word + " ";
  return out + "gave status " + std::to_string(result.status) + ": " + result.errors + result.output;
}

std::vector<std::string> read_options(const ReadOptions& options) {
  if (options.skip_fat_check) return {"MTOOLS_SKIP_CHECK=1"};
  return {};
}

// Empty lines are dropped, which list_volume needs when it compares the number of lines with the
// number of entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Lower case, the space, the dot and '+' all fail here. is_upper_case_8_3_name relies on the dot
// failing.
bool is_8_3_character(char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

// Splits at the first dot. "A.B.C" gives base "A" and extension "B.C", which is short enough but
// fails on its dot. ".kelo-x1" fails for its empty base and "BR274." for its empty extension,
// while "TECLINS" passes without a dot.
bool is_upper_case_8_3_name(const std::string& name) {
  const std::size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
  if (dot != std::string::npos && extension.empty()) return false;
  const std::string characters = base + extension;
  return std::ranges::all_of(characters, is_8_3_character);
}

}  // namespace

FatTools fat_tools() {
  return {MKFS_FAT_PROGRAM,   FSCK_FAT_PROGRAM, MCOPY_PROGRAM, MDIR_PROGRAM,
          MSHORTNAME_PROGRAM, MATTRIB_PROGRAM,  MDEL_PROGRAM};
}

std::string missing_fat_tool(const FatTools& tools) {
  if (tools.mkfs.empty() || tools.fsck.empty()) return "mkfs.fat or fsck.fat is not installed (dosfstools)";
  if (tools.mcopy.empty() || tools.mdir.empty() || tools.mshortname.empty() || tools.mattrib.empty() ||
      tools.mdel.empty())
    return "mcopy, mdir, mshortname, mattrib or mdel is not installed (mtools)";
  return "";
}

std::string make_fat_image(const std::string& image, const FatGeometry& geometry, const std::string& label,
                           const std::string& host_directory) {
  const FatTools tools = fat_tools();
  // mkfs.fat takes the size in blocks of 1024 bytes: 32 MiB becomes 32768.
  const std::vector<std::string> format = {tools.mkfs, "-C",
                                           "-F",       std::to_string(geometry.fat_bits),
                                           "-s",       std::to_string(geometry.sectors_per_cluster),
                                           "-n",       label,
                                           image,      std::to_string(geometry.size_mib * 1024)};
  const ToolResult formatted = run_tool(format);
  if (formatted.status != 0) return describe(format, formatted);
  std::vector<std::string> copy = {tools.mcopy, "-s", "-i", image};
  DIR* directory = opendir(host_directory.c_str());
  if (directory == nullptr) return "cannot read " + host_directory;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    // With -s these two would make mcopy descend into the directory itself and its parent.
    if (name == "." || name == "..") continue;
    std::string path = host_directory;
    path += '/';
    copy.push_back(path += name);
  }
  closedir(directory);
  // mcopy takes its last argument as the target, here the root of the image, so this must follow
  // all the sources.
  copy.emplace_back("::");
  const ToolResult copied = run_tool(copy, {"MTOOLS_NO_VFAT=1"});
  return copied.status == 0 ? "" : describe(copy, copied);
}

std::string put_file_on_image(const std::string& image, const std::string& host_file,
                              const std::string& path) {
  const std::vector<std::string> copy = {fat_tools().mcopy, "-o", "-i", image, host_file, "::" + path};
  const ToolResult copied = run_tool(copy, {"MTOOLS_NO_VFAT=1"});
  return copied.status == 0 ? "" : describe(copy, copied);
}

std::string delete_from_image(const std::string& image, const std::string& path) {
  const std::vector<std::string> remove = {fat_tools().mdel, "-i", image, "::" + path};
  const ToolResult removed = run_tool(remove);
  return removed.status == 0 ? "" : describe(remove, removed);
}

std::string fsck_findings(const std::string& image, const std::string& known) {
  const std::vector<std::string> check = {fat_tools().fsck, "-n", image};
  const ToolResult result = run_tool(check);
  std::string findings;
  for (const std::string& line : lines_of(result.output)) {
    const bool banner = line.rfind("fsck.fat ", 0) == 0;
    const bool summary = line.rfind(image + ": ", 0) == 0 && line.find(" files, ") != std::string::npos;
    if (!banner && !summary) findings += line + "\n";
  }
  const bool as_known = findings == known && (known.empty() ? result.status == 0 : result.status == 1);
  if (!as_known || !result.errors.empty())
    return describe(check, result) + (findings.empty() ? "" : "findings:\n" + findings);
  return "";
}

std::string largest_file_misread(const std::string& path) {
  return path +
         "\n  File size is 4294967295 bytes, cluster chain length is 0 bytes.\n  Truncating file to 0 "
         "bytes.\n";
}

std::string repair_fat_image(const std::string& image, std::string* report) {
  const std::vector<std::string> repair = {fat_tools().fsck, "-a", image};
  const ToolResult result = run_tool(repair);
  *report = result.output + result.errors;
  // 1: errors found and corrected.
  return result.status == 0 || result.status == 1 ? "" : describe(repair, result);
}

// Takes two runs: mdir gives the long paths, then mshortname gets them all at once and its answers
// are matched by position. If mdir fails, *entries is untouched; if mshortname fails, it already
// holds the entries, with their short names empty.
bool list_volume(const std::string& image, const ReadOptions& options, std::vector<VolumeEntry>* entries,
                 std::string* error) {
  const FatTools tools = fat_tools();
  const std::vector<std::string> list = {tools.mdir, "-/", "-a", "-b", "-i", image, "::"};
  const ToolResult listed = run_tool(list, read_options(options));
  if (listed.status != 0) {
    *error = describe(list, listed);
    return false;
  }
  entries->clear();
  std::vector<std::string> short_names = {tools.mshortname, "-i", image};
  for (std::string line : lines_of(listed.output)) {
    if (line.rfind("::/", 0) != 0) continue;
    VolumeEntry entry;
    // mdir marks a directory with a final slash: "::/KLO/DLL/" becomes a directory named
    // "KLO/DLL".
    entry.directory = line.back() == '/';
    if (entry.directory) line.pop_back();
    entry.name = line.substr(3);
    // Pushed in step with entries, prefix included, since the pairing below depends on the order.
    short_names.push_back(line);
    entries->push_back(entry);
  }
  // An empty volume is a success, and there is no path to ask mshortname about.
  if (entries->empty()) return true;
  const ToolResult shortened = run_tool(short_names, read_options(options));
  const std::vector<std::string> lines = lines_of(shortened.output);
  // A missing or extra line would shift every later short name onto the wrong entry, so the counts
  // must agree.
  if (shortened.status != 0 || lines.size() != entries->size()) {
    *error = describe(short_names, shortened);
    return false;
  }
  for (std::size_t i = 0; i < lines.size(); ++i)
    (*entries)[i].short_name = lines[i].rfind("::/", 0) == 0 ? lines[i].substr(3) : lines[i];
  return true;
}

std::string change_fat_attributes(const std::string& image, const std::string& path,
                                  const std::vector<std::string>& changes) {
  std::vector<std::string> change = {fat_tools().mattrib, "-i", image};
  // The changes go before the path: "+h", "+s", then "::/KLO/TCLD.COM".
  change.insert(change.end(), changes.begin(), changes.end());
  change.push_back("::/" + path);
  const ToolResult changed = run_tool(change);
  return changed.status == 0 ? "" : describe(change, changed);
}

std::string fat_attributes_of(const std::string& image, const std::string& path) {
  const std::vector<std::string> read = {fat_tools().mattrib, "-i", image, "::/" + path};
  const ToolResult result = run_tool(read);
  const std::size_t name = result.output.find("::/");
  if (result.status != 0 || name == std::string::npos) return describe(read, result);
  // Cut before the path, whose own letters would otherwise count: "KLO/INSTALL/SETUPGM.EXE" has
  // both an A and an S.
  const std::string shown = result.output.substr(0, name);  // "  A  S       " for archive and system
  std::string letters;
  // The loop sets the order, not mattrib's columns: "A  S" comes back as "SA". A file with none of
  // the four gives an empty string.
  for (const char letter : std::string("RHSA"))
    if (shown.find(letter) != std::string::npos) letters += letter;
  return letters;
}

std::string extract_volume(const std::string& image, const ReadOptions& options,
                           const std::string& host_directory) {
  // With -n mcopy overwrites host files without asking, as no terminal is there to answer.
  const std::vector<std::string> copy = {fat_tools().mcopy, "-s", "-n", "-i", image, "::*", host_directory};
  const ToolResult copied = run_tool(copy, read_options(options));
  return copied.status == 0 ? "" : describe(copy, copied);
}

bool is_upper_case_8_3_path(const std::string& path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    // For the last part slash is npos, and substr cuts the huge count down to the end of the
    // string. An empty part fails, so an empty path, a leading or final slash and "KLO//DLL" are
    // all refused.
    if (!is_upper_case_8_3_name(path.substr(start, slash - start))) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}
