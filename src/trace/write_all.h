// The one write loop of both programs, for files and for the trace alike.
// It depends on nothing else of the library, so that the trace, which every
// other unit may use, can write with it.
#pragma once

#include <cstddef>

// Writes all of data, going on after short writes and interruptions.
// 0, or the errno value of the write that failed (EIO for one that wrote
// nothing).
int write_all(int fd, const char* data, std::size_t size);
