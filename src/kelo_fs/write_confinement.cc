// Landlock through its system calls: the C library has no wrappers, and the
// rights a kernel knows grow with its ABI version, so the set asked for is
// cut to what this kernel has.
#include "kelo_fs/write_confinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Every right that changes a file or a directory, as of the first ABI.
constexpr __u64 kWritesAbi1 = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                              LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                              LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                              LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                              LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
// Renames across directories (ABI 2) and truncation (ABI 3).
constexpr __u64 kRefer = 1ULL << 13;
constexpr __u64 kTruncate = 1ULL << 14;
// The rights a rule on a single file may carry.
constexpr __u64 kFileWrites = LANDLOCK_ACCESS_FS_WRITE_FILE | kTruncate;

// The files outside the drive a run may still write: the console and the
// sink that programs started by it use for what they discard.
constexpr const char* kAlwaysWritable[] = {"/dev/null", "/dev/tty"};

// The outcome of a Landlock call that gave result (0: done), on fd.
FileOutcome call_outcome(long result, const char* call, int fd) {
  return outcome_at(result == 0 ? 0 : errno, call, fd, ".");
}

FileOutcome add_rule(int ruleset, int fd, __u64 rights) {
  landlock_path_beneath_attr rule{};
  rule.allowed_access = rights;
  rule.parent_fd = fd;
  return call_outcome(syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0),
                      "landlock_add_rule", fd);
}

FileOutcome add_path_rule(int ruleset, const char* path, __u64 rights) {
  const int fd = open(path, O_PATH | O_CLOEXEC);
  if (fd < 0)  // Not there: nothing to allow.
    return errno == ENOENT || errno == ENXIO ? FileOutcome{} : failed_at(errno, "open", AT_FDCWD, path);
  const FileOutcome added = add_rule(ruleset, fd, rights);
  close(fd);
  return added;
}

}  // namespace

ConfinementOutcome confine_writes_to(int root_fd, int extra_file) {
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi <= 0)
    return {Confinement::Unsupported, 0, outcome_at(abi < 0 ? errno : 0, "landlock_create_ruleset", -1, ".")};
  const __u64 handled = kWritesAbi1 | (abi >= 2 ? kRefer : 0) | (abi >= 3 ? kTruncate : 0);
  const __u64 file_rights = kFileWrites & handled;
  landlock_ruleset_attr attributes{};
  attributes.handled_access_fs = handled;
  const int ruleset =
      static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
  if (ruleset < 0)
    return {Confinement::Failed, static_cast<int>(abi), failed_at(errno, "landlock_create_ruleset", -1, ".")};
  FileOutcome outcome{};
  if (root_fd >= 0) outcome = add_rule(ruleset, root_fd, handled);
  for (const char* path : kAlwaysWritable)
    if (outcome.error == 0) outcome = add_path_rule(ruleset, path, file_rights);
  if (outcome.error == 0 && extra_file >= 0) outcome = add_rule(ruleset, extra_file, file_rights);
  // Without privileges to give up, the kernel asks for none to be gained.
  if (outcome.error == 0) outcome = call_outcome(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), "prctl", -1);
  if (outcome.error == 0)
    outcome =
        call_outcome(syscall(SYS_landlock_restrict_self, ruleset, 0), "landlock_restrict_self", ruleset);
  close(ruleset);
  return {outcome.error == 0 ? Confinement::Held : Confinement::Failed, static_cast<int>(abi), outcome};
}

const char* confinement_text(const ConfinementOutcome& outcome, char* out, unsigned long size) {
  if (outcome.result == Confinement::Held)
    std::snprintf(out, size, "held by Landlock (ABI %d)", outcome.abi);
  else if (outcome.result == Confinement::Unsupported)
    std::snprintf(out, size, "not held: the kernel has no Landlock (%s); the run goes on unheld",
                  std::strerror(outcome.outcome.error));
  else
    std::snprintf(out, size, "not held: Landlock refused (%s); the run goes on unheld",
                  std::strerror(outcome.outcome.error));
  return out;
}

ConfinementOutcome confine_writes_to_drive(char letter, int root_fd, int extra_file,
                                           void (*told)(void* context, const char* line), void* context) {
  const ConfinementOutcome outcome = confine_writes_to(root_fd, extra_file);
  if (told == nullptr) return outcome;
  char text[160];
  char line[sizeof text + 32];
  std::snprintf(line, sizeof line, "confine writes to drive %c: %s", letter,
                confinement_text(outcome, text, sizeof text));
  told(context, line);
  return outcome;
}
