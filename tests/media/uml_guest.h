// A user-mode Linux guest for one step of a media test: a real Linux kernel
// run as an ordinary process, its root the host's own file system (hostfs),
// the diskette image as its first disk (read-only) and the Kelo volume as
// its second. tests/media/guest_init mounts both through the FAT driver
// asked for, runs the job, and unmounts them.
#pragma once

#include <string>

// Empty when user-mode Linux and the driver's modules are here, else why not.
std::string missing_guest_part(const std::string& driver);

struct GuestBoot {
  std::string driver;          // vfat, msdos or fusefat
  std::string job_directory;   // the job's folder: A/ and C/ are mounted in it
  std::string diskette_image;  // drive A
  std::string volume_image;    // drive C
  std::string job;             // shell commands, run in job_directory with the volumes mounted
};

struct GuestOutcome {
  std::string skip;     // why the driver cannot run in the guest, or empty
  std::string failure;  // what went wrong in the guest, or empty
  std::string log;      // the guest's own notes, the job's output and the kernel's last lines
};

GuestOutcome boot_guest(const GuestBoot& boot);

// One program run of a job, as media_guest_run left it.
struct GuestRun {
  std::string status;  // "exit N", "signal N" or "timeout"; "<missing>" when it never ran
  std::string output;
  std::string errors;
};

GuestRun read_guest_run(const std::string& job_directory, const std::string& name);

// The job line that runs a program there with keys for its question: the
// runner writes NAME.output, NAME.errors and NAME.status in the job folder.
std::string guest_run_line(const std::string& name, const std::string& keys, const std::string& command);
// The line that runs TECLINS from drive A with arguments, answering S;
// behind tracer, a tracer's command and its options up to the program.
std::string teclins_line(const std::string& name, const std::string& arguments = "",
                         const std::string& tracer = "");
