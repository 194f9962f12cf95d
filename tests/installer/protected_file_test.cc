// The swap of one protected file, in both modes, against the fake host.

#include "installer/protected_file.h"

#include "installer_test_support.h"
#include "protected_names.h"

namespace {

constexpr char kTarget[] = "C:\\KLO\\LAYTABLE.KTB";
constexpr char kBackup[] = "C:\\KLO\\LAYTABLE.ORG";

using Operations = std::vector<std::string>;

class ProtectedFileTest : public InstallerTest {
 protected:
  FakeHost& host = fake_host();
  bool has(const char* path) { return host.files.count(path) != 0; }
  const std::string& content(const char* path) { return host.files.at(path).content; }
};

TEST_F(ProtectedFileTest, FormsTheFourPathsOnTheDrive) {
  ProtectedFile files[kProtectedFileCount];
  form_protected_files('E', files);
  ASSERT_EQ(kProtectedFileCount, kProtectedCount);
  for (int i = 0; i < kProtectedFileCount; ++i) {
    EXPECT_EQ(files[i].target, on_drive('E', kProtectedNames[i].kelo_target));
    EXPECT_EQ(files[i].backup, on_drive('E', kProtectedNames[i].kelo_backup));
  }
}

TEST_F(ProtectedFileTest, InstallCopiesAWritableTargetWithoutUnlocking) {
  host.files[kTarget] = FakeFile{"original"};
  EXPECT_TRUE(swap_protected_file(kTarget, kBackup, Mode::Install));
  EXPECT_EQ(content(kBackup), "original");
  EXPECT_EQ(content(kTarget), "original");
  EXPECT_EQ(host.operations, (Operations{"copy C:\\KLO\\LAYTABLE.KTB -> C:\\KLO\\LAYTABLE.ORG"}));
  EXPECT_EQ(host.output, "Criando backup do arquivo C:\\KLO\\LAYTABLE.KTB...\n");
}

TEST_F(ProtectedFileTest, InstallOfAHeldOrReadOnlyTargetCopiesFirstThenUnlocks) {
  for (bool held : {true, false}) {
    fake_host_reset();
    FakeFile file{"original"};
    (held ? file.held : file.read_only) = true;
    host.files[kTarget] = file;
    EXPECT_TRUE(swap_protected_file(kTarget, kBackup, Mode::Install));
    EXPECT_EQ(host.operations, (Operations{"copy C:\\KLO\\LAYTABLE.KTB -> C:\\KLO\\LAYTABLE.ORG",
                                           "unlock C:\\KLO\\LAYTABLE.KTB"}));
  }
}

TEST_F(ProtectedFileTest, InstallNeverOverwritesAnExistingBackup) {
  host.files[kTarget] = FakeFile{"new", false, true};
  host.files[kBackup] = FakeFile{"first original"};
  EXPECT_TRUE(swap_protected_file(kTarget, kBackup, Mode::Install));
  EXPECT_EQ(content(kBackup), "first original");
  EXPECT_EQ(host.operations, (Operations{"unlock C:\\KLO\\LAYTABLE.KTB"}));
  EXPECT_EQ(host.output, "Criando backup do arquivo C:\\KLO\\LAYTABLE.KTB...\n");  // Printed all the same.
}

TEST_F(ProtectedFileTest, InstallWithoutTargetDoesNothing) {
  EXPECT_TRUE(swap_protected_file(kTarget, kBackup, Mode::Install));
  EXPECT_TRUE(host.operations.empty());
  EXPECT_EQ(host.output, "");
}

TEST_F(ProtectedFileTest, UnlockOutcomesAcceptedAndRefused) {
  const struct {
    UnlockOutcome outcome;
    bool goes_on;
  } cases[] = {{UnlockOutcome::Success, true},
               {UnlockOutcome::FileNotFound, true},
               {UnlockOutcome::ModuleInUse, true},
               {UnlockOutcome::Other, false}};
  for (const auto& c : cases) {
    for (Mode mode : {Mode::Install, Mode::Remove}) {
      SCOPED_TRACE(static_cast<int>(c.outcome) * 10 + static_cast<int>(mode));
      fake_host_reset();
      host.files[kTarget] = FakeFile{"target", true};
      host.files[kBackup] = FakeFile{"backup"};
      host.unlock_outcomes[kTarget] = c.outcome;
      EXPECT_EQ(swap_protected_file(kTarget, kBackup, mode), c.goes_on);
      const std::string progress = mode == Mode::Install
                                       ? "Criando backup do arquivo C:\\KLO\\LAYTABLE.KTB...\n"
                                       : "Restaurando o arquivo C:\\KLO\\LAYTABLE.KTB...\n";
      if (!c.goes_on) {
        EXPECT_EQ(host.output, progress + "Erro ao desbloquear arquivo C:\\KLO\\LAYTABLE.KTB\n\a");
        EXPECT_EQ(content(kBackup), "backup");  // A refused unlock on removal restores nothing.
        EXPECT_EQ(content(kTarget), "target");
      }
    }
  }
}

TEST_F(ProtectedFileTest, FailedBackupCopyIsReportedAndNothingIsUnlocked) {
  host.files[kTarget] = FakeFile{"original", true};
  host.copy_fails_to.insert(kBackup);
  EXPECT_FALSE(swap_protected_file(kTarget, kBackup, Mode::Install));
  EXPECT_EQ(host.output,
            "Criando backup do arquivo C:\\KLO\\LAYTABLE.KTB...\n"
            "Erro ao fazer backup do arquivo C:\\KLO\\LAYTABLE.KTB\n\a");
  EXPECT_EQ(host.operations, (Operations{"copy C:\\KLO\\LAYTABLE.KTB -> C:\\KLO\\LAYTABLE.ORG"}));
}

// A file that is there but cannot be read is never taken for absent: the
// swap stops before any copy, unlock or deletion, and both files stay.
TEST_F(ProtectedFileTest, AFileThatCannotBeReadStopsTheSwapTouchingNothing) {
  const struct {
    const char* what;
    Mode mode;
    bool target_unreadable;
    bool backup_present;
    bool backup_unreadable;
    const char* output;
  } cases[] = {
      {"installation, target unreadable, no backup", Mode::Install, true, false, false,
       "Criando backup do arquivo C:\\KLO\\LAYTABLE.KTB...\n"
       "Erro ao fazer backup do arquivo C:\\KLO\\LAYTABLE.KTB\n\a"},
      {"installation, target unreadable, backup there", Mode::Install, true, true, false,
       "Criando backup do arquivo C:\\KLO\\LAYTABLE.KTB...\n"
       "Erro ao fazer backup do arquivo C:\\KLO\\LAYTABLE.KTB\n\a"},
      {"installation, backup unreadable", Mode::Install, false, true, true,
       "Criando backup do arquivo C:\\KLO\\LAYTABLE.KTB...\n"
       "Erro ao fazer backup do arquivo C:\\KLO\\LAYTABLE.KTB\n\a"},
      {"removal, backup unreadable", Mode::Remove, false, true, true,
       "Restaurando o arquivo C:\\KLO\\LAYTABLE.KTB...\n"
       "Erro ao restaurar o arquivo backup C:\\KLO\\LAYTABLE.ORG\n\a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_host_reset();
    FakeFile target{"target", true};  // Read-only: the unlock would be asked for next.
    target.unreadable = c.target_unreadable;
    host.files[kTarget] = target;
    if (c.backup_present) {
      FakeFile backup{"backup"};
      backup.unreadable = c.backup_unreadable;
      host.files[kBackup] = backup;
    }
    EXPECT_FALSE(swap_protected_file(kTarget, kBackup, c.mode));
    EXPECT_EQ(host.output, c.output);
    EXPECT_EQ(host.operations, Operations{});
    EXPECT_EQ(content(kTarget), "target");
    EXPECT_EQ(has(kBackup), c.backup_present);
    if (c.backup_present) {
      EXPECT_EQ(content(kBackup), "backup");
    }
  }
}

// Nothing to back up and nothing lost: the backup stays as it is.
TEST_F(ProtectedFileTest, InstallWithoutTargetLeavesAnUnreadableBackupAlone) {
  FakeFile backup{"backup"};
  backup.unreadable = true;
  host.files[kBackup] = backup;
  EXPECT_TRUE(swap_protected_file(kTarget, kBackup, Mode::Install));
  EXPECT_EQ(host.operations, Operations{});
  EXPECT_EQ(host.output, "");
}

TEST_F(ProtectedFileTest, RemoveUnlocksRestoresThenDeletesTheBackup) {
  host.files[kTarget] = FakeFile{"new", false, true};
  host.files[kBackup] = FakeFile{"original"};
  EXPECT_TRUE(swap_protected_file(kTarget, kBackup, Mode::Remove));
  EXPECT_EQ(content(kTarget), "original");
  EXPECT_FALSE(has(kBackup));
  EXPECT_EQ(host.operations,
            (Operations{"unlock C:\\KLO\\LAYTABLE.KTB", "copy C:\\KLO\\LAYTABLE.ORG -> C:\\KLO\\LAYTABLE.KTB",
                        "delete C:\\KLO\\LAYTABLE.ORG"}));
  EXPECT_EQ(host.output, "Restaurando o arquivo C:\\KLO\\LAYTABLE.KTB...\n");
}

TEST_F(ProtectedFileTest, RemoveOfAWritableTargetNeedsNoUnlock) {
  host.files[kTarget] = FakeFile{"new"};
  host.files[kBackup] = FakeFile{"original"};
  EXPECT_TRUE(swap_protected_file(kTarget, kBackup, Mode::Remove));
  EXPECT_EQ(host.operations.front(), "copy C:\\KLO\\LAYTABLE.ORG -> C:\\KLO\\LAYTABLE.KTB");
}

TEST_F(ProtectedFileTest, RemoveBringsBackADeletedTarget) {
  host.files[kBackup] = FakeFile{"original"};
  EXPECT_TRUE(swap_protected_file(kTarget, kBackup, Mode::Remove));
  EXPECT_EQ(content(kTarget), "original");
  EXPECT_FALSE(has(kBackup));
}

TEST_F(ProtectedFileTest, RemoveWithoutBackupLeavesTheTargetAloneSilently) {
  host.files[kTarget] = FakeFile{"new"};
  EXPECT_TRUE(swap_protected_file(kTarget, kBackup, Mode::Remove));
  EXPECT_EQ(content(kTarget), "new");
  EXPECT_TRUE(host.operations.empty());
  EXPECT_EQ(host.output, "");
}

TEST_F(ProtectedFileTest, FailedRestoreKeepsTheBackupForAnotherTry) {
  host.files[kTarget] = FakeFile{"new"};
  host.files[kBackup] = FakeFile{"original"};
  host.copy_fails_to.insert(kTarget);
  EXPECT_FALSE(swap_protected_file(kTarget, kBackup, Mode::Remove));
  EXPECT_EQ(content(kBackup), "original");
  EXPECT_EQ(host.output,
            "Restaurando o arquivo C:\\KLO\\LAYTABLE.KTB...\n"
            "Erro ao restaurar o arquivo backup C:\\KLO\\LAYTABLE.ORG\n\a");
}

TEST_F(ProtectedFileTest, FailedBackupDeletionIsReportedAfterTheRestore) {
  host.files[kTarget] = FakeFile{"new"};
  host.files[kBackup] = FakeFile{"original"};
  host.delete_fails.insert(kBackup);
  EXPECT_FALSE(swap_protected_file(kTarget, kBackup, Mode::Remove));
  EXPECT_EQ(content(kTarget), "original");
  EXPECT_EQ(host.output,
            "Restaurando o arquivo C:\\KLO\\LAYTABLE.KTB...\n"
            "Erro ao eliminar o arquivo backup C:\\KLO\\LAYTABLE.ORG.\n\a");
}

}  // namespace
