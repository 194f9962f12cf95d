// What the units of the Linux host share among themselves; nothing here is
// seen by the installer.
#pragma once

#include <cstddef>

#include "host/linux/host_run.h"
#include "host/linux/operation_line.h"
#include "kelo_fs/drive_map.h"
#include "kelo_fs/swept_directories.h"

// Learns what standard output is (a terminal or not, its charset and line
// end), and makes sure that a reader of it that goes away ends no write
// with a signal. Called once by host_start, before anything is printed.
void start_console(ConsoleOutput* console);

// Reads the options the host adds to the installer's command line: argv's
// "--remove" and "--help" become Kelo's "-r" and "-?" in place; "--version"
// is answered on standard output, and then false: the run ends there. An
// argument that looks meant for the host (a host path, an unknown --word)
// earns one note to a person (below) on how it is read. The Kelo spelling
// put in argv is the run's.
bool read_host_options(HostRun& run, int argc, char** argv);

// Whether standard error is a terminal: a person may read what goes there.
bool person_at_terminal(PersonNotes* notes);

// One line on standard error, led by the program's name, when standard
// error is a terminal; nothing otherwise. For a person, never for a program
// reading the output.
void note_to_person(PersonNotes* notes, const char* format, ...) __attribute__((format(printf, 2, 3)));

// With no trace asked for and a person at standard error, the trace's lines
// are made, unwritten, and what they tell is kept, so that a failure can be
// explained (point_at_help). Called before the trace starts.
void keep_lines_for_a_person(Trace* trace, PersonNotes* notes);

// The line the trace made last was of kind: as such it is kept for a
// failure's note where notes keep (keep_lines_for_a_person): the last one;
// of an unset drive's walk, only the first (a scan passes over every
// letter: it is a reason only where nothing else is); a release refused
// also as that. Called by whoever made the line, right after it.
void note_line(PersonNotes* notes, LineKind kind);

// The installer is about to ask its question: what fails from now on
// comes from the answer's work.
void note_question_asked(PersonNotes* notes);

// Writes the run's held line of opens of drives that are not there, if
// one is held (the trace's HeldLineWriter; context is the HostRun).
void write_no_drive_line(void* run);

// The longest command line host_run_command takes, its terminator
// included, and the most words it is cut into, the list's end included.
constexpr std::size_t kLongestCommandLine = 4096;
constexpr std::size_t kMostWords = 256;

// The trace's line for the program's start: the name it was started as,
// the file that is, and its Kelo form (nullptr: on no drive).
void trace_program_place(const Trace& trace, const char* started_as, const char* file, const char* kelo_form);

// The trace's line for a key read by host_read_key, or, for key -1, why
// none could be (error: the system's errno, 0 for none). Returns key.
int trace_key(HostRun& run, int key, const char* why_none, int error);

// Whether the run's lock of a drive holds its writes to that drive
// (below). host_start sets it in the run value for the program; tests
// call this: one that starts the host in its own process turns it off
// again, and one of the lock itself turns it on.
void hold_writes_when_locked(bool on);

// Once the run holds its drive (host_lock_drive), and before its first
// change there: from then on the kernel lets this process and the programs
// it starts change files only beneath the drive's open root
// (write_confinement.h), where held->hold_writes. Later calls change
// nothing. Where the kernel cannot hold the run, one trace line says so
// and the run goes on.
void hold_writes_to_held_drive(HeldDrive* held, DriveMap* drives, Trace* trace);

// Where this run holds the lock of drive letter (host_lock_drive), the
// directories of it the run has swept (kelo_fs/swept_directories.h);
// nullptr otherwise: only on a held drive may what another run left be
// swept away.
SweptDirectories* swept_directories_of(HeldDrive* held, char letter);

// At the program's end: after a failure the installer noted (status 255),
// when standard error is a terminal and no trace was asked for, a few lines
// there: the reason the host learnt, under sudo that its variables go on
// its command line, and where the causes are explained. Nothing otherwise.
void point_at_help(HostRun& run, int status);
