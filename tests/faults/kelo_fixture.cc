/*
 * Builds a scratch copy of the two drives, works out what a run should leave there, and turns an
 * InstallerRun into the command, environment and keys the terminal runner needs. File contents are
 * computed from the relative path and size alone, so the code that lays out a drive and the code
 * that predicts a snapshot agree without sharing state, provided both get the same file_size.
 * Laying out drive C also puts the untraced unpacking tool in place, so a test that wants the
 * traced one must install it after each reset.
 */
#include "kelo_fixture.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "release_record.h"
#include "strace_trace.h"

namespace {

// Pads text to size with a pattern that differs from file to file, so a
// file cut short or a block put in the wrong file never passes for whole.
std::string padded(const std::string& text, std::size_t size) {
  // A text already as long as size comes back uncut, which is why size 0 gives just the short
  // line.
  std::string out = text;
  std::uint32_t state = 2166136261u;
  // Seeds the generator from every byte of text. The unsigned arithmetic wraps by definition, so
  // the same text gives the same bytes on every call.
  for (char c : text) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    // Takes the letter from the high half of state, because the low bits of such a generator
    // repeat after a few steps.
    out += static_cast<char>('A' + (state >> 16) % 26);
  }
  return out;
}

// Copies directories, files (with their permission bits) and links as
// they are.
void copy_tree(const std::string& from, const std::string& to) {
  // The result is ignored, so copying into a directory that already exists goes on and merges.
  mkdir(to.c_str(), 0755);
  for (const std::string& name : directory_entries(from)) {
    const std::string source = from + "/" + name;
    const std::string target = to + "/" + name;
    struct stat info;
    // lstat rather than stat: a link must be seen as a link here, or its target's contents would
    // be copied in its place.
    if (lstat(source.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      copy_tree(source, target);
    } else if (S_ISLNK(info.st_mode)) {
      char link[PATH_MAX];
      const ssize_t length = readlink(source.c_str(), link, sizeof link - 1);
      // readlink writes no terminating zero, so the string is built from the returned length.
      if (length > 0) symlink(std::string(link, static_cast<std::size_t>(length)).c_str(), target.c_str());
    } else if (S_ISREG(info.st_mode)) {
      write_file(target, read_file(source), info.st_mode & 07777);
    }
  }
}

}  // namespace

std::string original_content(const std::string& relative, std::size_t size) {
  return padded("original " + relative + "\n", size);
}

std::string package_content(const std::string& relative, std::size_t size) {
  return padded("new " + relative + "\n", size);
}

std::vector<PackageMember> good_members(std::size_t file_size) {
  std::vector<PackageMember> members;
  for (const ProtectedName& name : kProtectedNames)
    members.push_back({name.target, package_content(name.target, file_size), 'f', ""});
  members.push_back({kNewKeyboardFile, package_content(kNewKeyboardFile, file_size), 'f', ""});
  return members;
}

void reset_drive_c(const KeloTree& tree, const TreeLayout& layout) {
  remove_contents(tree.drive_c);
  write_file(tree.drive_c + "/KLO/INSTALL/VERSINFO.KLO", release_record());
  write_file(tree.drive_c + "/KLO/CONFIG.SYS", "KEYBOARD=US\r\n");
  for (int i = 0; i < kProtectedCount; ++i) {
    const ProtectedName& name = kProtectedNames[i];
    const std::string original = original_content(name.target, layout.file_size);
    // With interrupted_at 2 and installed false, files 0 and 1 get the original and a backup, the
    // rest the original alone. With installed true, files 0 and 1 get the original and no backup,
    // the rest the package's bytes and a backup.
    const bool swapped = i < layout.interrupted_at;
    const bool installed = layout.installed && !swapped;
    write_file(tree.drive_c + "/" + name.target,
               installed ? package_content(name.target, layout.file_size) : original);
    if (installed || (!layout.installed && swapped)) write_file(tree.drive_c + "/" + name.backup, original);
  }
  // Depends on layout.installed alone, not on interrupted_at: a removal leaves the new keyboard
  // file where it is, so a removal cut short has it too.
  if (layout.installed)
    write_file(tree.drive_c + "/" + kNewKeyboardFile, package_content(kNewKeyboardFile, layout.file_size));
  install_unpacking_tool(tree);
}

KeloTree make_kelo_tree(const TreeLayout& layout) {
  KeloTree tree;
  tree.root = make_scratch_directory("teclins-faults");
  // Stops before any path is built: with an empty root, drive C would become "/C" on the host
  // itself.
  if (tree.root.empty()) return tree;
  tree.drive_a = tree.root + "/A";
  tree.drive_c = tree.root + "/C";
  tree.outside = tree.root + "/outside";
  // Lies beside root, not in it, so snapshots of root do not show it; remove_kelo_tree has to
  // delete that directory separately.
  tree.stand_in = tree.root + ".host/abridr";
  mkdir(tree.drive_a.c_str(), 0755);
  mkdir(tree.drive_c.c_str(), 0755);
  mkdir(tree.outside.c_str(), 0755);
  write_file(tree.outside + "/POINTEE.TXT", "a file outside every drive\n");
  write_file(tree.drive_a + "/TECLINS", read_file(TECLINS_PROGRAM), 0755);
  write_file(tree.drive_a + "/TECLINS.PAK",
             layout.package.empty() ? make_package(good_members(layout.file_size)) : layout.package);
  reset_drive_c(tree, layout);
  return tree;
}

void remove_kelo_tree(const KeloTree& tree) {
  // An empty root marks a tree that was not made. Going on would hand remove_tree an empty path
  // and a ".host" relative to the current directory.
  if (tree.root.empty()) return;
  remove_tree(tree.root);
  remove_tree(tree.root + ".host");
}

void make_kelo_tree_anew(KeloTree* tree, const TreeLayout& layout) {
  // Must come before the assignment, which overwrites the only record of the old root.
  remove_kelo_tree(*tree);
  *tree = make_kelo_tree(layout);
}

void copy_drives_outside(const KeloTree& tree) {
  copy_tree(tree.drive_c, tree.outside + "/C");
  for (const ProtectedName& name : kProtectedNames) {
    const std::string backup = tree.outside + "/C/" + name.backup;
    // read_file reports an absent file as "<missing>". Only the gaps are filled, with the short
    // text, so files copied from the drive keep their bytes.
    if (read_file(backup) == "<missing>") write_file(backup, original_content(name.target, 0));
  }
  const std::string keyboard = tree.outside + "/C/" + kNewKeyboardFile;
  if (read_file(keyboard) == "<missing>") write_file(keyboard, package_content(kNewKeyboardFile, 0));
  write_file(tree.outside + "/A/TECLINS.PAK", read_file(tree.drive_a + "/TECLINS.PAK"));
}

void install_unpacking_tool(const KeloTree& tree) {
  write_file(tree.drive_c + "/" + kKeloUnpackingProgramName, kKeloUnpackingProgram);
  write_file(tree.stand_in, read_file(ABRIDR_PROGRAM), 0755);
}

// Needs a path from strace_program(), so callers check for strace first. In the script
// FAULTS_STRACE_ARGS stands unquoted so that the shell splits it into separate options, and an
// empty value adds none; "$@" is quoted to keep each of the tool's arguments whole.
void install_traced_unpacking_tool(const KeloTree& tree) {
  write_file(tree.drive_c + "/" + kKeloUnpackingProgramName, kKeloUnpackingProgram);
  write_file(tree.stand_in,
             "#!/bin/sh\n"
             "# The unpacking tool under strace, with the options a fault test gives.\n"
             "exec '" +
                 strace_program() +
                 "' -qq -e signal=none -o /dev/null $FAULTS_STRACE_ARGS '" ABRIDR_PROGRAM "' \"$@\"\n",
             0755);
}

std::string host_path(const KeloTree& tree, const std::string& relative) {
  // rfind with position 0 tests for a prefix. "A/TECLINS.PAK" gives root/A/TECLINS.PAK and
  // "KLO/CONFIG.SYS" gives root/C/KLO/CONFIG.SYS. A snapshot key such as "C/KLO/CONFIG.SYS" must
  // lose its "C/" first, or it ends up under root/C/C.
  if (relative.rfind("A/", 0) == 0 || relative.rfind("outside/", 0) == 0) return tree.root + "/" + relative;
  if (relative.rfind("/", 0) == 0) return relative;
  return tree.drive_c + "/" + relative;
}

Snapshot after_swap_of(Snapshot before, bool removal, int file, std::size_t file_size) {
  const ProtectedName& name = kProtectedNames[file];
  const std::string original = file_entry(original_content(name.target, file_size));
  if (removal) {
    before[std::string("C/") + name.target] = original;
    before.erase(std::string("C/") + name.backup);
  } else {
    // The target's entry stays as it was: at this stage of an installation only the backup is new,
    // and after_whole_run fills in the package's bytes.
    before[std::string("C/") + name.backup] = original;
  }
  return before;
}

Snapshot after_swaps(Snapshot before, bool removal, int count, std::size_t file_size) {
  // Goes through the files in kProtectedNames order from 0, the same order interrupted_at counts
  // in.
  for (int i = 0; i < count; ++i) before = after_swap_of(before, removal, i, file_size);
  return before;
}

Snapshot after_whole_run(Snapshot before, bool removal, std::size_t file_size) {
  Snapshot done = after_swaps(before, removal, kProtectedCount, file_size);
  // The keyboard file and its directory keep whatever entries they had in before, since a removal
  // does not touch them.
  if (removal) return done;
  for (const ProtectedName& name : kProtectedNames)
    done[std::string("C/") + name.target] = file_entry(package_content(name.target, file_size));
  done["C/KLO/KEYBOARD"] = "dir";
  done[std::string("C/") + kNewKeyboardFile] = file_entry(package_content(kNewKeyboardFile, file_size));
  return done;
}

std::string backup_error_text(int file) {
  return std::string("Erro ao fazer backup do arquivo ") + kProtectedNames[file].kelo_target + "\n\a";
}

std::string restore_error_text(int file) {
  return std::string("Erro ao restaurar o arquivo backup ") + kProtectedNames[file].kelo_backup + "\n\a";
}

std::string delete_error_text(int file) {
  return std::string("Erro ao eliminar o arquivo backup ") + kProtectedNames[file].kelo_backup + ".\n\a";
}

bool ends_with_failure(const std::string& output, const std::string& text) {
  // Callers pass text with plain "\n"; crlf is applied to the joined text so that it matches what
  // the terminal side shows.
  const std::string tail = crlf(text + kContactText);
  return output.ends_with(tail);
}

std::string strace_program() {
  const std::string path = STRACE_PROGRAM;
  return !path.empty() && access(path.c_str(), X_OK) == 0 ? path : "";
}

bool mount_tmpfs(const std::string& directory, std::size_t size, std::size_t inodes) {
  std::string options = "size=" + std::to_string(size) + ",mode=0755";
  // For example, size 65536 and inodes 8 give "size=65536,mode=0755,nr_inodes=8".
  if (inodes > 0) options += ",nr_inodes=" + std::to_string(inodes);
  return mount("tmpfs", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

bool remount_with(const std::string& directory, const std::string& options) {
  // A remount replaces the mount's flags, so nosuid and nodev are given again. MS_RDONLY is
  // absent, so this also makes a read-only mount writable again.
  return mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

bool remount_read_only(const std::string& directory) {
  // Null options leave the size and inode limits as they are. The kernel refuses with EBUSY while
  // a file there is open for writing.
  return mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) ==
         0;
}

// MNT_DETACH takes the mount out of the tree even while a process still uses it. Call this before
// remove_kelo_tree.
void unmount(const std::string& directory) { umount2(directory.c_str(), MNT_DETACH); }

InstallerRun installer_run(bool removal, const std::string& keys) {
  InstallerRun run;
  if (removal) run.arguments = {"-r"};
  run.keys = keys;
  return run;
}

InstallerRun traced_run(bool removal, bool in_tool, const std::string& trace_file,
                        const std::vector<std::string>& injections) {
  InstallerRun run = installer_run(removal);
  // Exactly one of the two is traced. For the tool, run.strace stays empty, so the installer
  // starts directly and the options travel as one line in the environment.
  if (in_tool) {
    run.unpacking_strace = strace_option_line(trace_file, injections);
    run.unpacking_log = trace_file;
  } else {
    run.strace = strace_options(trace_file, injections);
  }
  return run;
}

TerminalRun installer_terminal_run(const KeloTree& tree, const InstallerRun& run) {
  TerminalRun terminal;
  const std::string program = tree.drive_a + "/TECLINS";
  if (run.strace.empty()) {
    terminal.program = program;
    terminal.argv = {"TECLINS"};  // The host names it by its drive: A:\TECLINS.
  } else {
    terminal.argv = {strace_program()};
    terminal.argv.insert(terminal.argv.end(), run.strace.begin(), run.strace.end());
    // The program follows strace's own options, and the run's arguments come after it, so strace
    // passes "-r" on instead of reading it.
    terminal.argv.push_back(program);
  }
  terminal.argv.insert(terminal.argv.end(), run.arguments.begin(), run.arguments.end());
  // The drive map, a plain PATH, and the C locale: code page 850 bytes as they are.
  terminal.environment = {"KELO_DRIVE_A=" + tree.drive_a, "KELO_DRIVE_C=" + tree.drive_c,
                          "PATH=/usr/bin:/bin", "LC_ALL=C", "LANG=C"};
  terminal.environment.push_back("FAULTS_STRACE_ARGS=" + run.unpacking_strace);
  terminal.environment.push_back("KELO_ABRIDR=" + tree.stand_in);
  // The leak checker of a sanitizer build cannot work under ptrace and fails
  // the program at its end; the untraced runs keep it.
  if (!run.strace.empty() || !run.unpacking_strace.empty()) {
    const char* options = std::getenv("ASAN_OPTIONS");
    // The last setting of an option wins, so this overrides a detect_leaks in the inherited value
    // while keeping the other options.
    terminal.environment.push_back(std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") +
                                   ":detect_leaks=0");
  }
  if (!run.unpacking_log.empty()) {
    // The shell receives the log's path as $0 and the real command as "$@". It opens the log on
    // descriptor 9, which stays open across exec, and then becomes the command.
    std::vector<std::string> argv = {"sh", "-c", "exec 9>\"$0\" && exec \"$@\"", run.unpacking_log};
    // An empty program means argv[0] is the path to run. Otherwise argv[0] is only the display
    // name "TECLINS", which the shell could not find, so the full path replaces it.
    argv.push_back(terminal.program.empty() ? terminal.argv[0] : terminal.program);
    argv.insert(argv.end(), terminal.argv.begin() + 1, terminal.argv.end());
    terminal.program = "/bin/sh";
    terminal.argv = argv;
  }
  terminal.directory = tree.root;
  terminal.keys = run.keys;
  terminal.user = run.user;
  terminal.group = run.group;
  return terminal;
}
