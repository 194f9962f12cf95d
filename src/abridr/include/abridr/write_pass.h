// The unpacking tool's second pass: the missing directories made, and each
// file written to a temporary beside its target and flushed. Temporaries
// that a run cut short left in a directory go before the first is written
// there, so a run after a crash leaves the drive as one uncut run would.
#pragma once

#include "abridr/extraction.h"

// Makes the directories, then writes every file of the checked package to
// its temporary (run->written). False after a message; what was written
// stays for remove_written.
bool write_package(Extraction* run);

// Removes every temporary written, then the directories made for them.
void remove_written(const Extraction* run);
