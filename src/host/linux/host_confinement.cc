// The run's writes held to the drive it locks.
#include "host/linux/host_linux.h"
#include "host/linux/host_run.h"
#include "kelo_fs/drive_map.h"
#include "kelo_fs/write_confinement.h"
#include "trace/trace.h"

void hold_writes_when_locked(bool on) { host_run().held.hold_writes = on; }

void hold_writes_to_held_drive(HeldDrive* held, DriveMap* drives, Trace* trace) {
  if (!held->hold_writes || held->writes_held || held->letter == 0) return;
  held->writes_held = true;
  const DriveRoot root = open_drive_root(drives, held->letter);
  confine_writes_to_drive(held->letter, root.status == PathStatus::Ok ? root.fd : -1,
                          trace_file_descriptor(*trace), tracing(*trace) ? trace_text : nullptr, trace);
}
