// The unpacking tool's library on a hostile package: the input is the whole
// package file, unpacked from drive A onto drive C, both in a sandbox of
// their own:
//   <sandbox>/A/TECLINS.PAK        the input
//   <sandbox>/outside/KEEP         must never change, nor anything join it
//   <sandbox>/nest/C/              drive C, laid anew for every input:
//     KLO/TCLD.COM                 an old file a package may replace
//     KLO/DLL/                     an empty directory
//     KLO/OUT -> ../../../outside  directory links that lead out of the
//     OUT -> <sandbox>/outside     drive, relative and absolute
//     KLO/KEEP.LNK -> ../../../outside/KEEP   a file link, replaced, never
//                                              written through
// After each run the sandbox is compared with what the outcome allows: a
// refused package, or one that failed before any file was in place, leaves
// drive C exactly as it was; otherwise only the files printed have changed,
// only directories and those files were added, and no temporary is left
// behind. Nothing outside drive C ever changes.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "abridr/package.h"
#include "fuzz_check.h"
#include "scratch_tree.h"
#include "tree_snapshot.h"

namespace {

struct Sandbox {
  std::string root;
  std::string drive;  // <root>/nest/C
  std::string package;
  Snapshot drive_as_laid;
};

Sandbox g_sandbox;

void write_input(const std::string& path, const void* data, std::size_t size) {
  FUZZ_CHECK(write_file(path, std::string(static_cast<const char*>(data), size)));
}

void lay_out_drive() {
  remove_tree(g_sandbox.drive);  // Links are removed, never followed.
  const std::string& c = g_sandbox.drive;
  FUZZ_CHECK(mkdir(c.c_str(), 0755) == 0 && mkdir((c + "/KLO").c_str(), 0755) == 0 &&
             mkdir((c + "/KLO/DLL").c_str(), 0755) == 0);
  write_input(c + "/KLO/TCLD.COM", "old TCLD.COM", 12);
  FUZZ_CHECK(symlink("../../../outside", (c + "/KLO/OUT").c_str()) == 0);
  FUZZ_CHECK(symlink((g_sandbox.root + "/outside").c_str(), (c + "/OUT").c_str()) == 0);
  FUZZ_CHECK(symlink("../../../outside/KEEP", (c + "/KLO/KEEP.LNK").c_str()) == 0);
}

// A member comes out at the size it declares, holes and all: files larger
// than this fail to write, as on a full disk, so that no input grows the
// drive past what the snapshots after each run read into memory.
constexpr rlim_t kLargestFile = rlim_t{16} << 20;

void set_up_sandbox() {
  std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
  const struct rlimit largest = {kLargestFile, kLargestFile};
  FUZZ_CHECK(setrlimit(RLIMIT_FSIZE, &largest) == 0);
  const char* shm = "/dev/shm";  // A memory file system keeps the tool's flushes cheap.
  const char* tmp = std::getenv("TMPDIR");
  struct stat info;
  std::string base = stat(shm, &info) == 0 && S_ISDIR(info.st_mode) && access(shm, W_OK) == 0 ? shm
                     : tmp != nullptr && tmp[0] != '\0'                                       ? tmp
                                                                                              : "/tmp";
  std::string templ = base + "/teclins-package-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(templ.data()) != nullptr);
  g_sandbox.root = templ;
  g_sandbox.drive = templ + "/nest/C";
  g_sandbox.package = templ + "/A/TECLINS.PAK";
  FUZZ_CHECK(mkdir((templ + "/A").c_str(), 0755) == 0 && mkdir((templ + "/outside").c_str(), 0755) == 0 &&
             mkdir((templ + "/nest").c_str(), 0755) == 0);
  write_input(templ + "/outside/KEEP", "outside", 7);
  FUZZ_CHECK(setenv("KELO_DRIVE_A", (templ + "/A").c_str(), 1) == 0);
  FUZZ_CHECK(setenv("KELO_DRIVE_C", g_sandbox.drive.c_str(), 1) == 0);
  lay_out_drive();
  g_sandbox.drive_as_laid = snapshot(g_sandbox.drive);
  std::atexit([] { remove_tree(g_sandbox.root); });
}

// The Kelo paths the tool printed, as relative paths under drive C.
std::set<std::string> printed_files(const std::string& out) {
  std::set<std::string> files;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    FUZZ_CHECK(end != std::string::npos);
    const std::string line = out.substr(start, end - start);
    FUZZ_CHECK(line.rfind("C:\\", 0) == 0 && line.size() > 3);
    for (char c : line) FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
    std::string relative = line.substr(3);
    for (char& c : relative) c = c == '\\' ? '/' : c;
    files.insert(relative);
    start = end + 1;
  }
  return files;
}

// Names in the tree are as on disk; the tool prints them upper-cased.
std::string upper_case(std::string text) {
  for (char& c : text) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

void check_unpacked(const Snapshot& after, const std::set<std::string>& printed) {
  std::set<std::string> files_seen;
  for (const auto& [path, entry] : after) {
    const auto before = g_sandbox.drive_as_laid.find(path);
    if (printed.count(upper_case(path)) != 0) {  // Put in place: a whole regular file.
      FUZZ_CHECK(entry.rfind("file ", 0) == 0);
      files_seen.insert(upper_case(path));
      continue;
    }
    if (before != g_sandbox.drive_as_laid.end()) {
      FUZZ_CHECK(entry == before->second);
      continue;
    }
    FUZZ_CHECK(entry == "dir");  // New and not printed: a directory, never a temporary or a link.
  }
  FUZZ_CHECK(files_seen == printed);
  for (const auto& [path, entry] : g_sandbox.drive_as_laid)
    FUZZ_CHECK(after.count(path) != 0 || printed.count(upper_case(path)) != 0);
}

void check_outside(const std::uint8_t* data, std::size_t size) {
  const Snapshot all = snapshot(g_sandbox.root);
  std::set<std::string> outside;
  for (const auto& [path, entry] : all)
    if (path.rfind("nest/C/", 0) != 0) outside.insert(path);
  FUZZ_CHECK(
      (outside == std::set<std::string>{"A", "A/TECLINS.PAK", "nest", "nest/C", "outside", "outside/KEEP"}));
  FUZZ_CHECK(all.at("outside/KEEP") == file_entry("outside"));
  FUZZ_CHECK(all.at("A/TECLINS.PAK") == file_entry(std::string(reinterpret_cast<const char*>(data), size)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (g_sandbox.root.empty()) set_up_sandbox();
  write_input(g_sandbox.package, data, size);

  char* out_text = nullptr;
  std::size_t out_size = 0;
  std::FILE* out = open_memstream(&out_text, &out_size);
  std::FILE* err = std::fopen("/dev/null", "w");
  FUZZ_CHECK(out != nullptr && err != nullptr);
  static Trace untraced{};
  static DriveMap drives{};  // its roots are closed at the end of each unpacking
  const UnpackStatus status = extract_package(&drives, &untraced, "A:\\TECLINS.PAK", 'C', out, err);
  std::fclose(err);
  std::fclose(out);
  const std::string printed(out_text, out_size);
  std::free(out_text);

  check_outside(data, size);
  const Snapshot after = snapshot(g_sandbox.drive);
  if (status == UnpackStatus::Unpacked || (status == UnpackStatus::Failed && !printed.empty())) {
    // A failure while putting files in place keeps those put before it.
    check_unpacked(after, printed_files(printed));
  } else {
    FUZZ_CHECK(printed.empty());
    FUZZ_CHECK(after == g_sandbox.drive_as_laid);
  }
  lay_out_drive();
  return 0;
}
