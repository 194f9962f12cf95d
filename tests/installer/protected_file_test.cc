// The swap of one protected file, in both modes, against the fake host.

#include "installer/protected_file.h"

#include <optional>

#include "installer_test_support.h"
#include "protected_names.h"

namespace {

// Both paths also serve as keys into the fake host's files, unlock answers and fault sets, and the
// expected texts below spell them out again in full. Changing a path here means changing it in
// each of those texts too.
constexpr char kTarget[] = "C:\\KLO\\LAYTABLE.KTB";
constexpr char kBackup[] = "C:\\KLO\\LAYTABLE.ORG";

using Operations = std::vector<std::string>;

// Drive E is used here while the swap tests work on C, so a drive letter fixed inside
// form_protected_files would show up as a mismatch. The expected paths are built from the test's
// own name table with on_drive, not taken from the code under test.
TEST(ProtectedFileTest, FormsTheFourPathsOnTheDrive) {
  ProtectedFile files[kProtectedFileCount];
  form_protected_files('E', files);
  // The two counts come from different headers. The assertion ends the test before the loop could
  // index kProtectedNames with a count that does not belong to it.
  ASSERT_EQ(kProtectedFileCount, kProtectedCount);
  for (int i = 0; i < kProtectedFileCount; ++i) {
    EXPECT_EQ(files[i].target, on_drive('E', kProtectedNames[i].kelo_target));
    EXPECT_EQ(files[i].backup, on_drive('E', kProtectedNames[i].kelo_backup));
  }
}

// How a file stands before the swap. A file there holds "target" or
// "backup"; one that cannot be read is read-only too, so the unlock would be
// asked for next.
enum class Is { Absent, Writable, ReadOnly, Held, Unreadable };

// What the host refuses.
enum class Fault { None, CopyToBackup, CopyToTarget, DeleteBackup };

// One row of the swap table. The rows use designated initializers, which must follow the order of
// declaration, so moving a field here breaks the rows that name it. A row names only what differs
// from the defaults, and a field left out still states an expectation: no output, no operations,
// no findings, the file gone.
struct SwapCase {
  const char* what;
  Mode mode;
  Is target;
  Is backup;
  std::optional<UnlockOutcome> unlock = std::nullopt;  // else the host's own answer
  Fault fault = Fault::None;
  // What the swap must do and leave.
  bool goes_on = true;
  // Compared as a whole with what the host printed, so the empty default demands silence, as for a
  // removal that finds no backup.
  std::string output = "";
  // The exact sequence of copies, unlocks and deletions, compared in order. An attempt counts even
  // when it fails: the row whose backup copy is refused still expects the copy here, and nothing
  // after it.
  Operations operations = {};
  // A null pointer and an empty string mean different things here: null demands that no file is
  // left, "" demands a file with no bytes. That is why these fields are pointers and not strings.
  const char* target_after = nullptr;  // the content left, nullptr: absent
  const char* backup_after = nullptr;
  // What the files hold before, where it is not their own name.
  const char* target_holds = "target";
  // The two files start with different contents so that the check afterwards can tell whose bytes
  // ended up where. After an installation that takes a backup, the backup must hold "target";
  // after a removal that restores, the target must hold "backup".
  const char* backup_holds = "backup";
  // What the swap tells the host beside the console text. Only the rows that stop at an empty
  // backup expect one, so a finding raised by another row fails it.
  std::vector<std::string> findings = {};
};

// Printed first in both modes' stages, before the outcome is known: a row that stops expects this
// line followed by an error line, and an installation that keeps its existing backup expects it
// although nothing is copied.
const std::string kCreating = "Criando backup do arquivo C:\\KLO\\LAYTABLE.KTB...\n";
const std::string kRestoring = "Restaurando o arquivo C:\\KLO\\LAYTABLE.KTB...\n";
// The error of the whole backup stage, not only of a failed copy. It is also expected when the
// target or the backup cannot be read and when an empty backup stops the installation, cases in
// which no copy is tried.
const std::string kBackupError = "Erro ao fazer backup do arquivo C:\\KLO\\LAYTABLE.KTB\n\a";
const std::string kUnlockError = "Erro ao desbloquear arquivo C:\\KLO\\LAYTABLE.KTB\n\a";
// Unlike the unlock error, this one names the backup and not the target. It covers a refused copy,
// an unreadable backup and an empty backup that must not be put back.
const std::string kRestoreError = "Erro ao restaurar o arquivo backup C:\\KLO\\LAYTABLE.ORG\n\a";
const std::string kDeleteError = "Erro ao eliminar o arquivo backup C:\\KLO\\LAYTABLE.ORG.\n\a";
// The host records two kinds of copy. Taking a backup must appear as copy_new and putting it back
// as copy, so a swap that used the wrong one fails the comparison even if the bytes end up right.
const std::string kCopyToBackup = "copy_new C:\\KLO\\LAYTABLE.KTB -> C:\\KLO\\LAYTABLE.ORG";
// Expected in both modes and by both tables, since the same doubt stops an installation and a
// removal. It is compared with the host's findings, while the console gets the stage's ordinary
// error text.
const std::string kEmptyStops =
    "backup C:\\KLO\\LAYTABLE.ORG: empty beside a target that is not: nothing changed; if "
    "C:\\KLO\\LAYTABLE.KTB was empty before the keyboard support was installed, empty it again, else "
    "delete this backup; then run again";
const std::string kCopyBack = "copy C:\\KLO\\LAYTABLE.ORG -> C:\\KLO\\LAYTABLE.KTB";
const std::string kUnlock = "unlock C:\\KLO\\LAYTABLE.KTB";
const std::string kDelete = "delete C:\\KLO\\LAYTABLE.ORG";

// On installation the copy comes before the unlock and an existing backup is
// never overwritten; on removal the unlock comes first and the backup goes
// only once it is back. A file that is there but cannot be read is never
// taken for absent: the swap stops before any copy, unlock or deletion.
// clang-format off
const SwapCase kSwapCases[] = {
    // Installation.
    {.what = "installation of a writable target needs no unlock", .mode = Mode::Install,
     .target = Is::Writable, .backup = Is::Absent, .output = kCreating, .operations = {kCopyToBackup},
     .target_after = "target", .backup_after = "target"},
    {.what = "installation of a held target copies first, then unlocks", .mode = Mode::Install,
     .target = Is::Held, .backup = Is::Absent, .output = kCreating, .operations = {kCopyToBackup, kUnlock},
     .target_after = "target", .backup_after = "target"},
    {.what = "installation of a read-only target copies first, then unlocks", .mode = Mode::Install,
     .target = Is::ReadOnly, .backup = Is::Absent, .output = kCreating,
     .operations = {kCopyToBackup, kUnlock}, .target_after = "target", .backup_after = "target"},
    {.what = "installation never overwrites a backup, and says it backs up all the same",
     .mode = Mode::Install, .target = Is::Held, .backup = Is::Writable, .output = kCreating,
     .operations = {kUnlock}, .target_after = "target", .backup_after = "backup"},
    {.what = "installation without a target does nothing", .mode = Mode::Install, .target = Is::Absent,
     .backup = Is::Absent},
    {.what = "installation without a target leaves an unreadable backup alone", .mode = Mode::Install,
     .target = Is::Absent, .backup = Is::Unreadable, .backup_after = "backup"},
    {.what = "installation whose backup copy fails unlocks nothing", .mode = Mode::Install,
     .target = Is::ReadOnly, .backup = Is::Absent, .fault = Fault::CopyToBackup, .goes_on = false,
     .output = kCreating + kBackupError, .operations = {kCopyToBackup}, .target_after = "target"},
    {.what = "installation, target unreadable, no backup", .mode = Mode::Install, .target = Is::Unreadable,
     .backup = Is::Absent, .goes_on = false, .output = kCreating + kBackupError, .target_after = "target"},
    {.what = "installation, target unreadable, backup there", .mode = Mode::Install, .target = Is::Unreadable,
     .backup = Is::Writable, .goes_on = false, .output = kCreating + kBackupError, .target_after = "target",
     .backup_after = "backup"},
    {.what = "installation, backup unreadable", .mode = Mode::Install, .target = Is::ReadOnly,
     .backup = Is::Unreadable, .goes_on = false, .output = kCreating + kBackupError, .target_after = "target",
     .backup_after = "backup"},
    // An empty backup beside a target with content may be an empty
    // original's, or no backup at all: the swap stops before any change.
    {.what = "installation stops at an empty backup beside a target with content", .mode = Mode::Install,
     .target = Is::Held, .backup = Is::Writable, .goes_on = false, .output = kCreating + kBackupError,
     .target_after = "target", .backup_after = "", .backup_holds = "", .findings = {kEmptyStops}},
    {.what = "installation keeps an empty backup of an empty target", .mode = Mode::Install,
     .target = Is::Writable, .backup = Is::Writable, .output = kCreating, .target_after = "",
     .backup_after = "", .target_holds = "", .backup_holds = ""},
    {.what = "installation stopped at an empty backup tries no copy and unlocks nothing",
     .mode = Mode::Install, .target = Is::ReadOnly, .backup = Is::Writable, .fault = Fault::CopyToBackup,
     .goes_on = false, .output = kCreating + kBackupError, .target_after = "target", .backup_after = "",
     .backup_holds = "", .findings = {kEmptyStops}},
    // The unlock's answers: all but Other let the swap go on.
    {.what = "installation, unlock Success", .mode = Mode::Install, .target = Is::ReadOnly,
     .backup = Is::Writable, .unlock = UnlockOutcome::Success, .output = kCreating, .operations = {kUnlock},
     .target_after = "target", .backup_after = "backup"},
    {.what = "installation, unlock FileNotFound", .mode = Mode::Install, .target = Is::ReadOnly,
     .backup = Is::Writable, .unlock = UnlockOutcome::FileNotFound, .output = kCreating,
     .operations = {kUnlock}, .target_after = "target", .backup_after = "backup"},
    {.what = "installation, unlock ModuleInUse", .mode = Mode::Install, .target = Is::ReadOnly,
     .backup = Is::Writable, .unlock = UnlockOutcome::ModuleInUse, .output = kCreating,
     .operations = {kUnlock}, .target_after = "target", .backup_after = "backup"},
    {.what = "installation, unlock refused", .mode = Mode::Install, .target = Is::ReadOnly,
     .backup = Is::Writable, .unlock = UnlockOutcome::Other, .goes_on = false,
     .output = kCreating + kUnlockError, .operations = {kUnlock}, .target_after = "target",
     .backup_after = "backup"},
    // Removal.
    {.what = "removal unlocks a held target, restores, then deletes the backup", .mode = Mode::Remove,
     .target = Is::Held, .backup = Is::Writable, .output = kRestoring,
     .operations = {kUnlock, kCopyBack, kDelete}, .target_after = "backup"},
    {.what = "removal of a writable target needs no unlock", .mode = Mode::Remove, .target = Is::Writable,
     .backup = Is::Writable, .output = kRestoring, .operations = {kCopyBack, kDelete},
     .target_after = "backup"},
    {.what = "removal brings back a deleted target", .mode = Mode::Remove, .target = Is::Absent,
     .backup = Is::Writable, .output = kRestoring, .operations = {kUnlock, kCopyBack, kDelete},
     .target_after = "backup"},
    {.what = "removal without a backup leaves the target alone, silently", .mode = Mode::Remove,
     .target = Is::Writable, .backup = Is::Absent, .target_after = "target"},
    {.what = "removal whose restore fails keeps the backup for another try", .mode = Mode::Remove,
     .target = Is::Writable, .backup = Is::Writable, .fault = Fault::CopyToTarget, .goes_on = false,
     .output = kRestoring + kRestoreError, .operations = {kCopyBack}, .target_after = "target",
     .backup_after = "backup"},
    {.what = "removal whose backup cannot be deleted says so after the restore", .mode = Mode::Remove,
     .target = Is::Writable, .backup = Is::Writable, .fault = Fault::DeleteBackup, .goes_on = false,
     .output = kRestoring + kDeleteError, .operations = {kCopyBack, kDelete}, .target_after = "backup",
     .backup_after = "backup"},
    {.what = "removal, backup unreadable", .mode = Mode::Remove, .target = Is::ReadOnly,
     .backup = Is::Unreadable, .goes_on = false, .output = kRestoring + kRestoreError,
     .target_after = "target", .backup_after = "backup"},
    {.what = "removal never puts an empty backup over a target with content", .mode = Mode::Remove,
     .target = Is::Held, .backup = Is::Writable, .goes_on = false, .output = kRestoring + kRestoreError,
     .target_after = "target", .backup_after = "", .backup_holds = "", .findings = {kEmptyStops}},
    {.what = "removal never puts an empty backup over a target it cannot read", .mode = Mode::Remove,
     .target = Is::Unreadable, .backup = Is::Writable, .goes_on = false, .output = kRestoring + kRestoreError,
     .target_after = "target", .backup_after = "", .backup_holds = "",
     .findings = {"backup C:\\KLO\\LAYTABLE.ORG: empty beside a target that cannot be read: nothing changed; "
                  "make C:\\KLO\\LAYTABLE.KTB readable, then run again"}},
    {.what = "removal puts an empty backup back over an empty target", .mode = Mode::Remove,
     .target = Is::Writable, .backup = Is::Writable, .output = kRestoring, .operations = {kCopyBack, kDelete},
     .target_after = "", .target_holds = "", .backup_holds = ""},
    {.what = "removal brings an empty backup back where the target is gone", .mode = Mode::Remove,
     .target = Is::Absent, .backup = Is::Writable, .output = kRestoring,
     .operations = {kUnlock, kCopyBack, kDelete}, .target_after = "", .backup_holds = ""},
    {.what = "removal, unlock Success", .mode = Mode::Remove, .target = Is::ReadOnly, .backup = Is::Writable,
     .unlock = UnlockOutcome::Success, .output = kRestoring, .operations = {kUnlock, kCopyBack, kDelete},
     .target_after = "backup"},
    {.what = "removal, unlock FileNotFound", .mode = Mode::Remove, .target = Is::ReadOnly,
     .backup = Is::Writable, .unlock = UnlockOutcome::FileNotFound, .output = kRestoring,
     .operations = {kUnlock, kCopyBack, kDelete}, .target_after = "backup"},
    {.what = "removal, unlock ModuleInUse", .mode = Mode::Remove, .target = Is::ReadOnly,
     .backup = Is::Writable, .unlock = UnlockOutcome::ModuleInUse, .output = kRestoring,
     .operations = {kUnlock, kCopyBack, kDelete}, .target_after = "backup"},
    {.what = "removal, unlock refused: nothing restored", .mode = Mode::Remove, .target = Is::ReadOnly,
     .backup = Is::Writable, .unlock = UnlockOutcome::Other, .goes_on = false,
     .output = kRestoring + kUnlockError, .operations = {kUnlock}, .target_after = "target",
     .backup_after = "backup"},
};
// clang-format on

void put(const char* path, Is is, const char* content) {
  // Absent is expressed by adding no entry, which holds only because the callers reset the host
  // first. Without the reset, a file from the row before would still stand at this path.
  if (is == Is::Absent) return;
  FakeFile file{content};
  // Setting both flags for an unreadable file makes a wrong step visible: a swap that took it for
  // merely read-only would go on to the unlock, and the recorded operations would no longer match.
  file.read_only = is == Is::ReadOnly || is == Is::Unreadable;
  file.held = is == Is::Held;
  file.unreadable = is == Is::Unreadable;
  fake_host().files[path] = file;
}

// Checks one path after a swap, where null content demands that there is no file.
void expect_file(const char* path, const char* content) {
  const FakeHost& host = fake_host();
  if (content == nullptr) {
    EXPECT_EQ(host.files.count(path), 0u) << path;
  } else {
    // This must be an assertion and not an expectation, because at() below throws for a missing
    // key. It leaves only this helper, so the calling test goes on to check its other file and the
    // rest of the row.
    ASSERT_EQ(host.files.count(path), 1u) << path;
    EXPECT_EQ(host.files.at(path).content, content) << path;
  }
}

// Each row sets up the two files and the host's refusals, runs one swap and compares everything it
// left. For a held target without a backup, an installation must record the copy and then the
// unlock, print only the creating line, and leave "target" in both files.
TEST(ProtectedFileTest, EachSwapDoesItsStepsInOrderAndStopsAtTheFirstThatFails) {
  for (const SwapCase& c : kSwapCases) {
    SCOPED_TRACE(c.what);
    // These tests use no fixture, so nothing resets the host for them. Without this, the output,
    // operations, findings and faults of one row would run into the next.
    fake_host_reset();
    FakeHost& host = fake_host();
    put(kTarget, c.target, c.target_holds);
    put(kBackup, c.backup, c.backup_holds);
    // An entry here overrides the answer for the target alone. A row without one adds nothing,
    // which leaves the fake host to answer from the file's state.
    if (c.unlock.has_value()) host.unlock_outcomes[kTarget] = *c.unlock;
    // Copy faults are keyed by destination: the backup's path makes taking the backup fail, the
    // target's path makes the restore fail. One row arms this fault beside an empty backup and
    // expects no operation, which proves that the swap stopped before trying the copy.
    if (c.fault == Fault::CopyToBackup) host.copy_fails_to.insert(kBackup);
    if (c.fault == Fault::CopyToTarget) host.copy_fails_to.insert(kTarget);
    if (c.fault == Fault::DeleteBackup) host.delete_fails.insert(kBackup);

    // The result says whether the run may go on, not whether anything changed. An installation
    // without a target returns true with no operation recorded. The checks below are expectations,
    // so a failing row reports all its differences at once.
    EXPECT_EQ(swap_protected_file(kTarget, kBackup, c.mode), c.goes_on);
    EXPECT_EQ(host.output, c.output);
    // The order matters as much as the steps. Unlocking before the backup copy would leave the
    // same two files behind, and only this comparison would notice.
    EXPECT_EQ(host.operations, c.operations);
    expect_file(kTarget, c.target_after);
    expect_file(kBackup, c.backup_after);
    EXPECT_EQ(host.findings, c.findings);
    // The installer fixture makes this check in its tear-down, but a plain TEST does not get it,
    // so each row makes its own.
    EXPECT_EQ(host.open_handles, 0) << "a file was left open";
  }
}

// Every way an empty file can stand at a target or its backup, in both
// modes: no swap loses an original, an empty one included. Only an empty
// backup beside a target with content stops (which of the two is the
// original, nothing on the drive tells); every other case goes on, and a
// backup with content always wins. nullptr: no file.
struct EmptyCase {
  // The rows fill these fields by position, and four of them share one type. Swapping two of those
  // would still compile and silently change what the rows mean. The table crosses three target
  // states with three backup states in two modes, 18 rows in all.
  Mode mode;
  const char* target;
  const char* backup;
  bool goes_on;
  // In each installation row this equals the target before, since installing may copy the target
  // but not alter it.
  const char* target_after;
  // In the removal rows this is null except where the swap stops: once the backup is back in
  // place, or if there was none, no backup remains.
  const char* backup_after;
};

// clang-format off
constexpr EmptyCase kEmptyCases[] = {
    // Installation: a backup is taken where there is none, else kept.
    {Mode::Install, nullptr,  nullptr,  true,  nullptr,  nullptr},
    {Mode::Install, nullptr,  "",       true,  nullptr,  ""},
    {Mode::Install, nullptr,  "backup", true,  nullptr,  "backup"},
    {Mode::Install, "",       nullptr,  true,  "",       ""},
    {Mode::Install, "",       "",       true,  "",       ""},
    {Mode::Install, "",       "backup", true,  "",       "backup"},
    {Mode::Install, "target", nullptr,  true,  "target", "target"},
    {Mode::Install, "target", "",       false, "target", ""},
    {Mode::Install, "target", "backup", true,  "target", "backup"},
    // Removal: the backup is put back and goes, where there is one.
    {Mode::Remove,  nullptr,  nullptr,  true,  nullptr,  nullptr},
    {Mode::Remove,  nullptr,  "",       true,  "",       nullptr},
    {Mode::Remove,  nullptr,  "backup", true,  "backup", nullptr},
    {Mode::Remove,  "",       nullptr,  true,  "",       nullptr},
    {Mode::Remove,  "",       "",       true,  "",       nullptr},
    {Mode::Remove,  "",       "backup", true,  "backup", nullptr},
    {Mode::Remove,  "target", nullptr,  true,  "target", nullptr},
    {Mode::Remove,  "target", "",       false, "target", ""},
    {Mode::Remove,  "target", "backup", true,  "backup", nullptr},
};
// clang-format on

std::string shown(const char* content) {
  // Null is tested first because content[0] may not be read through it. Null gives "none", ""
  // gives "empty", and other content is shown as it is.
  return content == nullptr ? "none" : content[0] == '\0' ? "empty" : content;
}

// Runs the full table of empty, filled and missing files. The recorded operations are left to the
// swap table; what counts here is which contents survive.
TEST(ProtectedFileTest, NoSwapLosesAnOriginalAnEmptyOneIncluded) {
  for (const EmptyCase& c : kEmptyCases) {
    // The rows carry no name, so one is built from their values, for example "installation, target
    // empty, backup none".
    SCOPED_TRACE(std::string(c.mode == Mode::Install ? "installation" : "removal") + ", target " +
                 shown(c.target) + ", backup " + shown(c.backup));
    fake_host_reset();
    FakeHost& host = fake_host();
    // Null means no file, so put is not called with it. The files are plain writable ones, so that
    // no lock or unreadable file decides a row, only the contents.
    if (c.target != nullptr) put(kTarget, Is::Writable, c.target);
    if (c.backup != nullptr) put(kBackup, Is::Writable, c.backup);
    EXPECT_EQ(swap_protected_file(kTarget, kBackup, c.mode), c.goes_on);
    expect_file(kTarget, c.target_after);
    expect_file(kBackup, c.backup_after);
    // A stop says why and what to do, and prints the stage's own text.
    EXPECT_EQ(host.findings, c.goes_on ? std::vector<std::string>{} : std::vector<std::string>{kEmptyStops});
    // Console text is checked only for the two rows that stop. Both expect the stage's opening
    // line followed by that stage's error, with the reason given in the finding alone.
    if (!c.goes_on) {
      EXPECT_EQ(host.output, c.mode == Mode::Install ? kCreating + kBackupError : kRestoring + kRestoreError);
    }
    EXPECT_EQ(host.open_handles, 0) << "a file was left open";
  }
}

}  // namespace
