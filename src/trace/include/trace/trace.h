// A trace of the Linux layer, on request, for whoever sets a program up:
// which drive a Kelo path reached, which host path it became or why it
// became none, and what the system answered. With KELO_TRACE=1 each
// operation writes one line to standard error; with KELO_TRACE naming a
// file, the lines are appended to it (the unpacking tool, started by the
// installer, appends its own), never to a file of a Kelo drive. Unset,
// empty or "0", nothing is written anywhere and the cost is the test of one
// flag.
//
// A line is plain UTF-8, led by the program's name:
//   teclins: open_read C:\KLO\INSTALL\VERSINFO.KLO -> /mnt/kelo/KLO/INSTALL/VERSINFO.KLO: ok
// Text from the tree or the environment is shown with every control byte
// and every byte that is no UTF-8 as \xNN, and shortened in the middle
// ("…") to kShownColumns (as_shown, text/shown_text.h); a line is cut at
// kTraceLineColumns. Plain C library calls only (the installer's program
// has no C++ runtime).
#pragma once

#include <cstddef>

#include "text/shown_text.h"

constexpr std::size_t kTraceLineColumns = 240;

// Says whether the file or directory open as fd must not hold the trace
// (one on a Kelo drive), with why in words in why; context is what the
// check was given with it (a program's drive map).
struct TraceFileCheck {
  bool (*refused)(const void* context, int fd, char* why, std::size_t size);
  const void* context;
};

// Where no trace is asked for, the lines start_trace would drop go to a
// keeper instead, each whole and without its line end, with the context
// it was given.
using TraceKeeper = void(void* context, const char* line);

// A program that holds a line back, to add to it what the next calls
// repeat, writes it here (with trace_line), before any other line goes.
using HeldLineWriter = void(void* context);

// One program's trace: whether lines are made and where they go. A program
// keeps one for its run and hands it to whatever writes a line; start from
// an empty one ({}): no lines are made.
struct Trace {
  bool on;
  int fd;  // standard error, or the file, kept above the standard descriptors; -1: lines kept only
  char program[16];
  TraceKeeper* keeper;
  void* keeper_context;
  HeldLineWriter* write_held;
  void* held_context;
};

// Reads KELO_TRACE and starts the trace for program ("teclins"), or stops
// it; where the file asked for cannot be opened, the trace goes to
// standard error, its first line saying why. The file is opened without
// blocking: a FIFO no process reads, or a file refused says no to (given
// the new file's directory before it is made, or the file once open), is no
// trace at all: the run goes on untraced, the programs it starts too
// (KELO_TRACE is unset), and one line on standard error says why. Called
// at the program's start (again only where KELO_TRACE changed); the
// program's first lines then report its drives (kelo_fs/drive_report.h).
void start_trace(Trace* trace, const char* program, TraceFileCheck refused = {nullptr, nullptr});

// Whether lines are made: a trace was asked for, or a keeper takes them.
bool tracing(const Trace& trace);

// The lines start_trace would drop go to keep, with context, and are
// written nowhere: a program that explains a failure afterwards keeps what
// it needs of them. nullptr: dropped. Set before start_trace.
void keep_trace_lines(Trace* trace, TraceKeeper* keep, void* context = nullptr);

// Before each line, write_held is called with context, to write the line
// the program holds back first, so that lines keep their order.
void write_held_lines_with(Trace* trace, HeldLineWriter* write_held, void* context);

// Writes the line the program holds back, if any: before a program it
// starts writes lines of its own.
void write_held_lines(const Trace& trace);

// KELO_TRACE where it asks for a trace, else nullptr; also before
// start_trace has read it.
const char* trace_request();

// The trace file's descriptor when the trace goes to a file, else -1.
int trace_file_descriptor(const Trace& trace);

// Writes one line: the program's name, then the formatted text.
void trace_line(const Trace& trace, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes one line made elsewhere, as it is, to the Trace that trace points
// at: a line of the drive report (kelo_fs/drive_report.h) or of the write
// confinement, handed over as each is made.
void trace_text(void* trace, const char* text);

// The room for a text a line is made of (a subject, a step's text).
constexpr std::size_t kTraceTextSize = kTraceLineColumns * 4 + 64;

// One operation of the host as its one line, written at its end from what
// it learnt: "<operation><subject>: <result>", the subject (the walks'
// texts and what else the operation names) giving way in its middle where
// the line would be too long.
void trace_operation(const Trace& trace, const char* operation, const char* subject, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The arguments of the program after its name, as one line.
void trace_arguments(const Trace& trace, int argc, char** argv);
