// A Kelo installation on the Linux host for one fault test: drive A is the
// keyboard-support diskette (TECLINS and TECLINS.PAK), drive C a Kelo 3.0
// Brasil tree with its unpacking tool, and a third directory lies outside
// both drives, so a test can see that nothing reached it. Also: what a run
// leaves in the tree's snapshot, a run of the installer on a terminal, its
// texts for each protected file, and small disks. The pieces every layer
// shares (snapshots, packages, texts, the terminal runner) are in
// tests/support.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "console_text.h"
#include "package_writer.h"
#include "protected_names.h"
#include "scratch_tree.h"
#include "terminal_run.h"
#include "tree_snapshot.h"

// The bytes a file holds before the installation and the bytes the package
// brings. size 0 gives a short text; larger sizes pad it with a pattern.
std::string original_content(const std::string& relative, std::size_t size);
std::string package_content(const std::string& relative, std::size_t size);

// The members of the package a real diskette carries: the four protected
// files and the new keyboard file, each of file_size bytes (0: short).
std::vector<PackageMember> good_members(std::size_t file_size);

struct KeloTree {
  std::string root;      // scratch directory holding all of it
  std::string drive_a;   // root/A
  std::string drive_c;   // root/C
  std::string outside;   // root/outside: no drive maps it
  std::string stand_in;  // root.host/abridr: the unpacking tool the runs name in KELO_ABRIDR
};

// How a tree is laid out. file_size as for original_content.
struct TreeLayout {
  std::size_t file_size = 0;
  bool installed = false;  // targets hold the package's bytes, backups the originals
  // The first this many protected files as an interrupted run left them:
  // backed up (not installed), or restored with no backup (installed).
  int interrupted_at = 0;
  std::string package;  // TECLINS.PAK's bytes; empty: the good package
};

// A new scratch directory under $TMPDIR (or /tmp), with A, C and outside
// laid out. Empty root on failure.
KeloTree make_kelo_tree(const TreeLayout& layout);

// Lays out drive C anew (removing what is there), as make_kelo_tree does.
void reset_drive_c(const KeloTree& tree, const TreeLayout& layout);

// Removes *tree's scratch directory, if it has one, and lays out a new one
// in its place, as make_kelo_tree does (an empty root on failure).
void make_kelo_tree_anew(KeloTree* tree, const TreeLayout& layout);

// Removes the scratch directory and all it holds (unmounting nothing).
void remove_kelo_tree(const KeloTree& tree);

// A whole copy of drive C at outside/C and of the package at
// outside/A/TECLINS.PAK, with every place a run may look for there (the
// backups, the new keyboard directory and its file, even where the drive
// lacks them), so a program that followed a link into it would find what it
// looked for.
void copy_drives_outside(const KeloTree& tree);

// Puts Kelo's own unpacking program at C:\KLO\ABRIDR.EXE, and as its
// stand-in (KeloTree::stand_in) the real tool, or a script that runs it
// under strace with the arguments in FAULTS_STRACE_ARGS.
void install_unpacking_tool(const KeloTree& tree);
void install_traced_unpacking_tool(const KeloTree& tree);

// The path of a place in the tree; relative to drive C unless it starts
// with "A/", "outside/" or "/".
std::string host_path(const KeloTree& tree, const std::string& relative);

// A test takes snapshots (tree_snapshot.h) of the tree's root, so drives A
// and C and the outside are in them ("C/KLO/TCLD.COM").
// A snapshot of the tree once the first count protected files went through
// their swap: installation adds their backups (the originals); removal puts
// the originals back and deletes the backups.
Snapshot after_swaps(Snapshot before, bool removal, int count, std::size_t file_size);
// The same for one protected file.
Snapshot after_swap_of(Snapshot before, bool removal, int file, std::size_t file_size);
// A snapshot of the tree after a whole run: for an installation the
// backups, the package's files and its new directory; for a removal every
// original back and no backup.
Snapshot after_whole_run(Snapshot before, bool removal, std::size_t file_size);

// One run of the installer from drive A, as "A:\TECLINS" with arguments,
// answering the question with keys. Under strace when strace options are
// given; the traced unpacking tool (install_traced_unpacking_tool) gets
// unpacking_strace in its FAULTS_STRACE_ARGS.
struct InstallerRun {
  std::vector<std::string> arguments;
  std::string keys = "s";
  std::vector<std::string> strace;
  std::string unpacking_strace;
  // The traced tool's trace file, opened before the installer starts: the
  // kernel lets the tool open nothing for writing off its drive.
  std::string unpacking_log;
  int user = -1;  // >= 0: runs as this user and group (see plain_user.h)
  int group = -1;
};
// A run of the installer, or with -r of the removal, answering keys.
InstallerRun installer_run(bool removal, const std::string& keys = "s");
// The same run with the injections, traced to trace_file (strace_trace.h):
// the installer itself, or with in_tool the unpacking tool alone, through
// the script install_traced_unpacking_tool puts in its place.
InstallerRun traced_run(bool removal, bool in_tool, const std::string& trace_file,
                        const std::vector<std::string>& injections);
TerminalRun installer_terminal_run(const KeloTree& tree, const InstallerRun& run);

// The installer's texts for protected file number file, as it prints them
// (console_text.h).
std::string backup_error_text(int file);   // "Erro ao fazer backup do arquivo <target>\n\a"
std::string restore_error_text(int file);  // "Erro ao restaurar o arquivo backup <backup>\n\a"
std::string delete_error_text(int file);   // "Erro ao eliminar o arquivo backup <backup>.\n\a"

// True when the output a pipe got ends with text, as printed, followed by
// the contact text.
bool ends_with_failure(const std::string& output, const std::string& text);

// The whole path of strace, or empty when the machine has none.
std::string strace_program();

// A tmpfs of size bytes (and at most inodes inodes, 0: no limit) mounted at
// directory. False when mounting is not permitted here.
bool mount_tmpfs(const std::string& directory, std::size_t size, std::size_t inodes = 0);
// Mounts it again with options ("size=...,nr_inodes=...") or read-only.
bool remount_with(const std::string& directory, const std::string& options);
bool remount_read_only(const std::string& directory);
void unmount(const std::string& directory);
