// A power cut at one block write of a user-mode Linux guest. The guest
// writes its disks from a helper process of its own, one pwrite64 a sector;
// the guest waits once its volumes are mounted (guest_init, MEDIA_WAIT)
// while strace attaches to that helper and kills it at the write asked
// for, before the write is made. The guest's whole process group is then
// killed: the volume image holds exactly the writes before the cut, as a
// disk whose power went.
#pragma once

#include <string>

#include "uml_guest.h"

struct CutOutcome {
  std::string skip;     // why the guest cannot run here, or empty
  std::string failure;  // what went wrong with the guest or the tracer, or empty
  bool cut = false;     // false: the run ended, and the guest powered off, before that write
  int writes = 0;       // the writes made to the volume before the cut (all of them, uncut)
  std::string ready_image;  // the volume as it was when the tracer attached (mounting writes to it)
  std::string log;      // the guest's notes and the job's output
};

// Boots the guest as boot_guest does, and cuts the power at the cut_at-th
// write to the volume image (1 for the first; 0: never). Every write made
// is logged, with its data, to write_log; the volume as it stood before
// the first of them is kept beside it.
CutOutcome boot_guest_with_cut(const GuestBoot& boot, int cut_at, const std::string& write_log);

// Checks the harness: image is start_image (a CutOutcome's ready_image) with the writes of write_log
// made on it, in order. Empty when so, else what differs.
std::string check_write_log(const std::string& start_image, const std::string& write_log,
                            const std::string& image);
