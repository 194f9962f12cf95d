// The one write loop of both programs, for files, the trace and the
// console alike. It depends on nothing else, so that every unit that
// writes, the lowest included, can write with it.
#pragma once

#include <cstddef>

// Writes all of data, going on after short writes and interruptions, and
// waiting where the descriptor is non-blocking and full (a terminal a
// caller set so). 0, or the errno value of the write that failed (EIO for
// one that wrote nothing).
int write_all(int fd, const char* data, std::size_t size);
