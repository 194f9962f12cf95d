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

// Each returns 0 or an errno value, naming the call refused in *call.
int add_rule(int ruleset, int fd, __u64 rights, const char** call) {
  landlock_path_beneath_attr rule{};
  rule.allowed_access = rights;
  rule.parent_fd = fd;
  *call = "landlock_add_rule";
  return syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0 ? 0 : errno;
}

int add_path_rule(int ruleset, const char* path, __u64 rights, const char** call) {
  const int fd = open(path, O_PATH | O_CLOEXEC);
  *call = "open";
  if (fd < 0) return errno == ENOENT || errno == ENXIO ? 0 : errno;  // Not there: nothing to allow.
  const int error = add_rule(ruleset, fd, rights, call);
  close(fd);
  return error;
}

int call_error(long result) { return result == 0 ? 0 : errno; }

// The outcome of a confinement that ended with error (0: held) at call.
ConfinementOutcome confinement_of(int abi, int error, const char* call) {
  return {error == 0 ? Confinement::Held : Confinement::Failed, abi, outcome_at(error, call)};
}

}  // namespace

ConfinementOutcome confine_writes_to(int root_fd, int extra_file) {
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi <= 0)
    return {Confinement::Unsupported, 0, outcome_at(abi < 0 ? errno : 0, "landlock_create_ruleset")};
  const __u64 handled = kWritesAbi1 | (abi >= 2 ? kRefer : 0) | (abi >= 3 ? kTruncate : 0);
  const __u64 file_rights = kFileWrites & handled;
  landlock_ruleset_attr attributes{};
  attributes.handled_access_fs = handled;
  const char* call = "landlock_create_ruleset";
  const int ruleset =
      static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
  if (ruleset < 0) return confinement_of(static_cast<int>(abi), errno, call);
  int error = 0;
  if (root_fd >= 0) error = add_rule(ruleset, root_fd, handled, &call);
  for (const char* path : kAlwaysWritable)
    if (error == 0) error = add_path_rule(ruleset, path, file_rights, &call);
  if (error == 0 && extra_file >= 0) error = add_rule(ruleset, extra_file, file_rights, &call);
  // Without privileges to give up, the kernel asks for none to be gained.
  if (error == 0) {
    call = "prctl";
    error = call_error(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0));
  }
  if (error == 0) {
    call = "landlock_restrict_self";
    error = call_error(syscall(SYS_landlock_restrict_self, ruleset, 0));
  }
  close(ruleset);
  return confinement_of(static_cast<int>(abi), error, call);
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
