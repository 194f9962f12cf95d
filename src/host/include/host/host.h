// The operations the installer needs from the Kelo system, its console and its
// command interpreter. The installer reaches files, the environment, the
// keyboard and the screen only through these. Results are plain values; no
// operation throws. The program links the Linux host (host/linux/); the tests
// link an in-memory fake in its place.
#pragma once

#include <cstddef>

// An open file. Opaque to the installer.
struct HostFile;

// Outcome of releasing the system's hold on a loaded module file.
enum class UnlockOutcome { Success, FileNotFound, ModuleInUse, Other };

// Prepares the console and keeps the arguments for host_program_path.
// Called once by the entry, before anything is printed. A host may have
// options of its own on top of the installer's: it may put the installer's
// spelling of one in its place in argv, and answers others itself. False
// when it has answered the command line (its version was asked for): the
// entry then ends with status 0 and runs nothing.
bool host_start(int argc, char** argv);

// The program's own path the way Kelo presents it: a drive letter and a
// Kelo path when the program lies on a mapped drive ("A:\TECLINS"), else
// argument 0 as given ("" when there is none). Where the program lies is
// looked up on the first call and not before, so a run that never asks
// (a help run) spends nothing on it; later calls give the same text.
const char* host_program_path();

// Prints formatted code page 850 text on standard output; errors go there
// too. Each '\n' reaches the console as a line end. On a terminal every
// other byte but the bell is shown, never acted on, and a line is on the
// screen once it ends. Output that cannot be written is dropped. Returns
// the number of bytes formatted, or -1 on error.
int host_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Everything printed so far is shown before the next read or command.
void host_flush_all();

// One key from the console keyboard, never standard input: no echo, no
// Enter. Its code page 850 code; 0 or 0xE0 first for a function or cursor
// key; -1 if the keyboard cannot be read.
int host_read_key();

// Outcome of a probe for reading. Absent means nothing stands at the name;
// Unreadable means something may stand there that cannot be read, so it
// must not be taken for absent.
enum class FileState { Readable, Absent, Unreadable };

// A handle if the file exists and reads in binary mode; nullptr otherwise,
// at once and asking nothing for an absent drive or a drive without a
// medium. Never creates a file.
HostFile* host_open_read(const char* path);

// Opens the file for reading and closes it at once. Absent only for no such
// name (nor a directory to hold it), an absent drive or a drive without a
// medium; Unreadable for anything else that keeps it from being read: no
// permission, a read error, several names that differ only in case, a
// directory or device in its place, a name too long. Never creates a file.
FileState host_probe_read(const char* path);

// A handle only if the file exists and opens for reading and writing;
// nullptr if absent, read-only or held by the system. Opening and closing
// change nothing.
HostFile* host_open_update(const char* path);

// Reads up to count items of item_size bytes; returns the number of whole
// items read, fewer only at end of file or on error.
std::size_t host_read(void* buffer, std::size_t item_size, std::size_t count, HostFile* file);

// Releases the handle; nothing is written.
void host_close(HostFile* file);

// 0 when the whole source stands at the target, an existing target
// replaced; non-zero on failure, the target then left as it was. Output
// printed so far is shown first.
int host_copy_file(const char* source, const char* target);

// As host_copy_file, but only where nothing stands at the target: a file
// there, even one that appeared while the copy was made, is left as it is
// and the copy fails.
int host_copy_new_file(const char* source, const char* target);

// 0 when deleted; non-zero on any failure, a missing file included.
int host_delete_file(const char* path);

// Releases the system's hold on a protected file (which may be absent) so
// that it can be overwritten while programs that loaded it keep running.
UnlockOutcome host_unlock_module(const char* path);

// Outcome of taking a drive for this run.
enum class DriveLockOutcome { Taken, InUse, Failed };

// Takes the drive of the count files (Kelo paths, all on one drive) for this
// run alone until the process ends, however it ends: no other run of the
// installer or of the unpacking tool changes anything in the folders that
// hold them meanwhile, by whatever drive, letter or path it reaches them,
// while the commands this run starts work under its hold. backups[i] is the
// run's backup of files[i], in the same folder: the commands this run
// starts may replace a file with one of their own, never a backup. InUse
// when another run holds one of them (the trace names that run where it can
// be told); Failed when they cannot be taken at all. Taken again for a
// drive this run holds. Changes nothing on the drive.
DriveLockOutcome host_lock_drive(const char* const files[], const char* const backups[], int count);

// The value (empty if set empty), or nullptr if unset. Exact name.
const char* host_get_env(const char* name);

// Puts "NAME=value" in the environment. The text itself becomes the entry,
// so it must stay valid for the rest of the run. 0 on success; non-zero,
// the environment unchanged, when with it the environment could no longer
// be handed to a command.
int host_put_env(char* text);

// Runs a command line and waits. Returns the command's status (0 success),
// 99 if it ended abnormally, -1 if it was not found or did not start. The
// command gets the process environment as it stands. Its first word names
// a Kelo program by its full path, which must stand on its drive; where the
// system cannot run that program itself, it runs its own version of it in
// its place, with the same arguments.
int host_run_command(const char* command_line);

// What a finding is about: the release on a drive taken, or refused
// (passed over, not the supported one, or a record too short to read), or
// what became of a backup.
enum class FindingKind { ReleaseTaken, ReleaseRefused, Backup };

// A finding of the installer that no console text carries, for whoever
// sets the system up: why the release on a drive was passed over or taken,
// with the values read, or what became of a backup. Plain ASCII, one
// line's worth, no line end. It never reaches the console and changes
// nothing; a host may keep it, show it apart or drop it.
void host_note_finding(FindingKind kind, const char* text);

// The run is about to ask its question for drive, the package to be
// unpacked there (unpacks) or not. Nothing is changed yet: a host may tell
// whoever sits at the console what it already knows will make the answer's
// work fail, so that the question can be declined. Changes nothing.
void host_note_question(char drive, bool unpacks);

// The run has failed on something the system holds (a drive, a file, the
// environment, the keyboard, the unpacking tool), as opposed to a question
// the user declined or the help. Called before the failure status goes to
// host_exit, which may then point whoever sits at the console to where the
// cause is explained, apart from the console's own output.
void host_note_failure();

// Pending output written, then the process ends with status.
[[noreturn]] void host_exit(int status);
