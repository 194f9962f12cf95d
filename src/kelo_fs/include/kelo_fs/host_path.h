// What a descriptor stands for on the host, for messages and traces only:
// never open the path it gives, it may lead elsewhere by now.
#pragma once

#include <cstddef>

#include "text/shown_text.h"

// The host path of name in an open directory (AT_FDCWD: the current one),
// as the system names the directory now; a name that is empty or "." names
// the directory itself. False when it cannot be told or does not fit.
bool host_path_of(int directory, const char* name, char* host_path, std::size_t host_size);

// The host path of name in an open directory, shown as text from outside
// is (as_shown); where it cannot be told, the descriptor's number and the
// name.
const char* shown_host_path(int directory, const char* name, ShownText* out);
