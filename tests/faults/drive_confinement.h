// Where a run reached, read from its trace (strace -f -y: every process,
// each descriptor shown with the path it stands for). A call reaches a place
// by a path it names, joined to the directory of its descriptor argument or
// to the working directory, and by every descriptor it is given or hands
// back, whose path the kernel tells however it was opened. A path is taken
// as written, without following links: a link that was gone through shows in
// the descriptors the call hands back, or, for a link the test made, in
// calls_through_link.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "strace_trace.h"

struct DriveConfinement {
  std::vector<std::string> drives;  // host directories of the drives
  std::string directory;            // the working directory the run started in
  // Host programs the run may start: the stand-ins for Kelo's own programs,
  // looked at, opened and run where they lie, like a start-up place.
  std::vector<std::string> programs;
};

// Each call that names a path or holds a descriptor outside every drive, as
// "why: call". Allowed outside: what a program's start-up needs (the dynamic
// loader's files and libraries, /proc, the terminal, /dev/null), and a
// look at a directory above a drive's root (readlink, stat, access) to find
// that root.
std::vector<std::string> calls_outside_drives(const std::vector<ProcessCall>& calls,
                                              const DriveConfinement& confinement);

// Each call from index first on that goes through the symbolic link at host
// path link: one naming a path below it that the kernel did not refuse
// (ELOOP, EXDEV), or one on the link itself that follows it (an open
// without O_NOFOLLOW, a stat without AT_SYMLINK_NOFOLLOW, an execve...).
std::vector<std::string> calls_through_link(const std::vector<ProcessCall>& calls, std::size_t first,
                                            const std::string& link, const std::string& directory);
