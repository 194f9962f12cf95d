// The unpacking tool's second pass: the missing directories made, each
// file written to a temporary beside its target, and then the data of all
// of them made durable together, at the price of one flush of the file
// system (kelo_fs/flush_together.h). Temporaries
// that a run cut short left in a directory go before the first is written
// there, so a run after a crash leaves the drive as one uncut run would.
#pragma once

#include "abridr/extraction.h"

// Makes the directories, then writes every file of the checked package to
// its temporary (run->written) and flushes them. False after a message;
// what was written stays for remove_written.
bool write_package(Extraction* run);

// Makes the data of every temporary written and not yet on disk durable,
// each file's refusal seen, and closes each but those still to be flushed
// in place (all with close_all). False after a message naming the file
// refused.
bool flush_written(Extraction* run, bool close_all);

// Closes every temporary still open.
void close_written(Extraction* run);

// Removes every placeholder of the run's directories.
void drop_placeholders(Extraction* run);

// Removes every temporary written, then the placeholders and the
// directories made for them.
void remove_written(Extraction* run);
