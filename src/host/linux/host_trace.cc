// The host's trace lines that belong to no file: where the program was
// started from, and the key read (or why none could be).
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "host/linux/host_linux.h"
#include "host/linux/key_decoder.h"
#include "host/linux/operation_line.h"
#include "kelo_fs/drive_map.h"
#include "text/cp850.h"
#include "trace/trace.h"

// Words two trace lines, the program's start and a key read, and does nothing more while tracing
// is off. The start line goes straight to the trace, its paths passed through as_shown with a
// buffer each; the key's line goes through the run's one operation, from begin_operation to
// end_operation, and the key is handed back unchanged.
void trace_program_place(const Trace& trace, const char* started_as, const char* file,
                         const char* kelo_form) {
  if (!tracing(trace)) return;
  ShownText shown_as;
  ShownText shown_file;
  ShownText shown_form;
  char as_file[sizeof shown_file.text + 8] = "";  // " (the file)" where the name was a bare one
  if (std::strcmp(started_as, file) != 0)
    std::snprintf(as_file, sizeof as_file, " (%s)", as_shown(file, &shown_file));
  if (kelo_form != nullptr) {
    trace_line(trace, "start: %s%s is %s", as_shown(started_as, &shown_as), as_file,
               as_shown(kelo_form, &shown_form));
    return;
  }
  char directory[kHostPathSize];
  // shown_form is free for the directory here, as the branch that shows a Kelo form has returned.
  // getcwd also gives nullptr where the path does not fit, and the line then says "unknown".
  trace_line(trace, "start: %s%s lies on no drive; the current directory is %s",
             as_shown(started_as, &shown_as), as_file,
             as_shown(getcwd(directory, sizeof directory) != nullptr ? directory : "unknown", &shown_form));
}

int trace_key(HostRun& run, int key, const char* why_none, int error) {
  if (!tracing(run.trace)) return key;
  HostOperation* operation = begin_operation(run, "read_key");
  char outcome[128];
  const char* reason = "";
  if (key < 0) {
    std::snprintf(outcome, sizeof outcome, "no key: %s", why_none);
    if (error != 0) reason = std::strerror(error);
  } else if (key == kFunctionKey) {
    std::snprintf(outcome, sizeof outcome, "0x00 (a function key)");
  } else if (key < 0x20 || key == 0x7F || key > 0xFF) {
    // Codes above 0xFF end here too, so the cast to unsigned char below loses nothing. Ctrl-S
    // gives "0x13 (a control key)".
    std::snprintf(outcome, sizeof outcome, "0x%02X (a control key)", static_cast<unsigned>(key));
  } else {
    char glyph[4] = {};
    utf8_encode(cp850_glyph(static_cast<unsigned char>(key)), glyph);
    // decode_key gives 0xE0 both for a cursor key and for that code page 850 letter, so the line
    // names both.
    std::snprintf(outcome, sizeof outcome, "0x%02X '%s'%s", static_cast<unsigned>(key), glyph,
                  key == kCursorKey ? " (or a cursor key)" : "");
  }
  end_operation(operation, outcome, reason);
  return key;
}
