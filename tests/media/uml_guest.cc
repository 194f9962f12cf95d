#include "uml_guest.h"

#include <glob.h>
#include <unistd.h>

#include <sstream>

#include "kelo_fixture.h"
#include "terminal_run.h"

namespace {

// The last lines of text, for a report.
std::string tail(const std::string& text, std::size_t lines) {
  // The closing newline counts too, and the newline that ends the count is kept: the last 1 line
  // of "a\nb\nc\n" comes out as "\nc\n".
  std::size_t at = text.size();
  for (std::size_t seen = 0; at > 0 && seen <= lines; --at)
    if (text[at - 1] == '\n') ++seen;
  return text.substr(at);
}

std::string note_lines(const std::string& log, const std::string& prefix) {
  std::string out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) out += line.substr(prefix.size()) + "\n";
  return out;
}

std::string module_of(const std::string& driver) {
  return driver == "fusefat" ? "kernel/fs/fuse/fuse.ko" : "kernel/fs/fat/" + driver + ".ko";
}

}  // namespace

std::string missing_guest_part(const std::string& driver) {
  if (std::string(UML_PROGRAM).empty())
    return "user-mode Linux is not installed (Debian package user-mode-linux)";
  // The star matches the kernel release directory, so the module of any installed release will do.
  const std::string pattern = "/usr/lib/uml/modules/*/" + module_of(driver);
  glob_t found{};
  const bool present = glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  if (!present) return "user-mode Linux has no module " + pattern;
  if (driver == "fusefat" && std::string(FUSEFAT_PROGRAM).empty())
    return "fusefat is not installed (Debian package fusefat)";
  return "";
}

GuestOutcome boot_guest(const GuestBoot& boot) {
  GuestOutcome outcome;
  const std::string log_path = boot.job_directory + "/guest.log";
  // A log left by an earlier boot could hold "unmounted" and make this boot look complete.
  unlink(log_path.c_str());
  write_file(boot.job_directory + "/job.sh", boot.job);
  TerminalRun run;
  // Settings the kernel does not know, such as MEDIA_JOB, reach init as environment variables.
  // con0 writes to descriptor 2, so the kernel's messages arrive in guest.errors.
  run.argv = {UML_PROGRAM,
              "mem=256M",
              "root=/dev/root",
              "rootfstype=hostfs",
              "rootflags=/",
              "rw",
              "ubd0r=" + boot.diskette_image,
              "ubd1=" + boot.volume_image,
              std::string("init=") + GUEST_INIT,
              "MEDIA_JOB=" + boot.job_directory,
              "MEDIA_DRIVER=" + boot.driver,
              "con=null",
              "con0=null,fd:2"};
  run.no_terminal = true;
  run.timeout_ms = 240000;
  const TerminalResult guest = run_on_terminal(run);
  const std::string log = read_file(log_path);
  outcome.log = "guest notes:\n" + log + "job output:\n" + read_file(boot.job_directory + "/job.log") +
                "kernel's last lines:\n" + tail(guest.errors, 15);
  outcome.skip = note_lines(log, "skip: ");
  // A skip note wins over a timeout or a fail note: failure stays empty.
  if (!outcome.skip.empty()) return outcome;
  if (guest.timed_out) outcome.failure = "the guest did not power off in time\n";
  outcome.failure += note_lines(log, "fail: ");
  if (log == "<missing>" || log.find("unmounted\n") == std::string::npos)
    outcome.failure += "the guest did not unmount the volumes cleanly\n";
  return outcome;
}

GuestRun read_guest_run(const std::string& job_directory, const std::string& name) {
  const std::string base = job_directory + "/" + name;
  GuestRun run{read_file(base + ".status"), read_file(base + ".output"), read_file(base + ".errors")};
  // One line end is cut, so "exit 0\n" compares equal to "exit 0".
  if (!run.status.empty() && run.status.back() == '\n') run.status.pop_back();
  return run;
}

std::string guest_run_line(const std::string& name, const std::string& keys, const std::string& command) {
  // Only name and keys are quoted: command may be several shell words, and neither of the two may
  // hold a single quote.
  return std::string("'") + GUEST_RUN_PROGRAM + "' '" + name + "' '" + keys + "' " + command + "\n";
}

std::string teclins_line(const std::string& name, const std::string& arguments, const std::string& tracer) {
  return guest_run_line(name, "s",
                        tracer + "\"$KELO_DRIVE_A/TECLINS\"" + (arguments.empty() ? "" : " " + arguments));
}
