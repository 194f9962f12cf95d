// The unpacking tool's last step: the written files put in place of their
// targets, all or none.
#pragma once

#include "abridr/extraction.h"

// Puts every temporary in place of its target, all or none, and only then
// prints each new file. A failure on the way (rare: the directories were
// checked and written in) puts every old file back, so the drive is as it
// was; each one that could not be put back is named.
bool put_in_place(Extraction* run);
