// The run's writes held to its target drive, from its first change on.
#include <cstddef>

#include "host/linux/host_linux.h"
#include "kelo_fs/drive_map.h"
#include "kelo_fs/write_confinement.h"
#include "text/ascii.h"
#include "trace/trace.h"

namespace {

bool hold_on_first_change = false;
bool held = false;  // Once: a second drive must stay out of reach.

}  // namespace

void hold_writes_from_first_change(bool on) { hold_on_first_change = on; }

void hold_writes_to_drive_of(const char* kelo_path) {
  if (!hold_on_first_change || held || kelo_path == nullptr || kelo_path[0] == '\0' || kelo_path[1] != ':')
    return;
  const char letter = ascii_upper(kelo_path[0]);
  const char* root = kelo_drive_root(letter);
  if (root == nullptr) return;
  held = true;
  confine_writes_to_drive(letter, root, trace_file_descriptor(), tracing() ? trace_text : nullptr);
}
