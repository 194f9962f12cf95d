// Whole runs of the installer against the fake host: command line, the
// confirmation, the order of the stages, the closing texts and the status.

#include "installer/run.h"

#include <algorithm>

#include "installer_test_support.h"
#include "protected_names.h"

namespace {

// The protected files and their backups on drive C, in the installer's order.
const std::vector<std::string> kProtected = {kProtectedNames[0].kelo_target, kProtectedNames[1].kelo_target,
                                             kProtectedNames[2].kelo_target, kProtectedNames[3].kelo_target};
const std::vector<std::string> kBackups = {kProtectedNames[0].kelo_backup, kProtectedNames[1].kelo_backup,
                                           kProtectedNames[2].kelo_backup, kProtectedNames[3].kelo_backup};
// The lock the run takes: the folders of the four files, which hold their backups too.
const std::string kLock = "lock " + kProtected[0] + " " + kProtected[1] + " " + kProtected[2] + " " +
                          kProtected[3] + " keeping " + kBackups[0] + " " + kBackups[1] + " " + kBackups[2] +
                          " " + kBackups[3];

TEST(CommandLineTest, ArgumentsFillTheSettings) {
  const struct {
    std::vector<std::string> argv;
    Request request;
    Mode mode;
    char drive;
    bool drive_given;
    const char* source;
  } cases[] = {
      {{"A:\\TECLINS"}, Request::Run, Mode::Install, 'C', false, "A:"},
      {{"a:teclins"}, Request::Run, Mode::Install, 'C', false, "a:"},
      {{"TECLINS"}, Request::Run, Mode::Install, 'C', false, "."},
      {{""}, Request::Run, Mode::Install, 'C', false, "."},
      {{"A:\\TECLINS", "-r"}, Request::Run, Mode::Remove, 'C', false, "A:"},
      {{"x", "/Remove"}, Request::Run, Mode::Remove, 'C', false, "."},
      {{"x", "-", "-x", "/", "word", "1:", ":"}, Request::Run, Mode::Install, 'C', false, "."},
      {{"x", "d:"}, Request::Run, Mode::Install, 'D', true, "."},
      {{"x", "b:\\anything"}, Request::Run, Mode::Install, 'B', true, "."},
      {{"x", "D:", "e:"}, Request::Run, Mode::Install, 'E', true, "."},
      {{"x", "-r", "D:", "-h"}, Request::Help, Mode::Remove, 'D', true, "."},
      {{"x", "/?"}, Request::Help, Mode::Install, 'C', false, "."},
      {{"x", "-Help", "-r"}, Request::Help, Mode::Install, 'C', false, "."},
      // Led by "--", the second character is '-': the host's long options
      // reach the installer in its own spelling, or not at all.
      {{"x", "-r", "--help", "d:"}, Request::Run, Mode::Remove, 'D', true, "."},
      {{"x", "--HELP", "--h", "--remove", "--version", "--", "--r"},
       Request::Run,
       Mode::Install,
       'C',
       false,
       "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    std::vector<std::string> storage = c.argv;
    std::vector<char*> argv;
    for (std::string& argument : storage) argv.push_back(argument.data());
    RunSettings settings;
    EXPECT_EQ(read_command_line(static_cast<int>(argv.size()), argv.data(), &settings), c.request);
    read_source_location(argv[0], &settings);
    EXPECT_EQ(settings.mode, c.mode);
    EXPECT_EQ(settings.target_drive, c.drive);
    EXPECT_EQ(settings.drive_given, c.drive_given);
    EXPECT_STREQ(settings.source_location, c.source);
  }
}

class RunTest : public InstallerTest {
 protected:
  // Bound once per test and still used after fake_host_reset(), so the reset must refill the same
  // object rather than put another in its place.
  FakeHost& host = fake_host();

  // Builds a drive C on which an installation can succeed: the right release, a PATH and the four
  // targets. Loops call it again for each row, which works because the base SetUp resets the host
  // first.
  void SetUp() override {
    InstallerTest::SetUp();
    host.files["C:\\KLO\\INSTALL\\VERSINFO.KLO"] = FakeFile{release_record()};
    host.environment["PATH"] = "C:\\BIN";
    // The flags leave each target in a state that calls for an unlock, and the content names its
    // path, so a mixed-up file would show.
    for (const std::string& path : kProtected) host.files[path] = FakeFile{"original " + path, false, true};
  }
};

TEST_F(RunTest, HelpPrintsBannerAndHelpAndTouchesNothing) {
  for (const char* option : {"-?", "/h", "-H"}) {
    fake_host_reset();
    EXPECT_EQ(run_with({"A:\\TECLINS", "-r", "d:", option, "-r"}), 0);
    EXPECT_EQ(host.output, kBannerText + kHelpText);
    EXPECT_TRUE(host.operations.empty());
    EXPECT_EQ(host.program_path_asked, 0) << "a help run looks up nothing";
    EXPECT_FALSE(host.failure_noted);
  }
}

TEST_F(RunTest, AcceptedInstallationBacksUpUnlocksAndUnpacks) {
  host.keys = {'s'};
  EXPECT_EQ(run_with({"A:\\TECLINS"}), 0);
  std::string expected = kBannerText + kFoundOnDriveCText + kAskInstallText + "s\n\n";
  for (const std::string& path : kProtected) expected += "Criando backup do arquivo " + path + "...\n";
  expected += kUnpackingText + kDoneInstallText;
  EXPECT_EQ(host.output, expected);

  std::vector<std::string> operations = {"putenv PATH=C:\\KLO;C:\\BIN", "flush", "key", kLock};
  for (std::size_t i = 0; i < kProtected.size(); ++i) {
    operations.push_back("copy_new " + kProtected[i] + " -> " + kBackups[i]);
    operations.push_back("unlock " + kProtected[i]);
  }
  operations.push_back("flush");
  operations.push_back("run C:\\KLO\\ABRIDR.EXE A:\\TECLINS.PAK C:");
  EXPECT_EQ(host.operations, operations);
  EXPECT_EQ(host.path_at_command, std::vector<std::string>{"C:\\KLO;C:\\BIN"});
  EXPECT_FALSE(host.failure_noted);
}

TEST_F(RunTest, AcceptedRemovalRestoresAndNeverUnpacks) {
  for (std::size_t i = 0; i < kProtected.size(); ++i)
    host.files[kBackups[i]] = FakeFile{"backup " + kProtected[i]};
  host.keys = {'S'};
  EXPECT_EQ(run_with({"TECLINS", "/r"}), 0);
  std::string expected = kBannerText + kFoundOnDriveCText + kAskRemoveText + "S\n\n";
  for (const std::string& path : kProtected) expected += "Restaurando o arquivo " + path + "...\n";
  expected += kDoneRemoveText;
  EXPECT_EQ(host.output, expected);
  for (std::size_t i = 0; i < kProtected.size(); ++i) {
    EXPECT_EQ(host.files.at(kProtected[i]).content, "backup " + kProtected[i]);
    EXPECT_EQ(host.files.count(kBackups[i]), 0u);
  }
  EXPECT_EQ(host.operations.front(), "putenv PATH=C:\\KLO;C:\\BIN") << "the path changes in removal too";
  // rfind with position 0 can match only at the front, so this is a test for the prefix "run ".
  for (const std::string& operation : host.operations) EXPECT_NE(operation.rfind("run ", 0), 0u) << operation;
}

TEST_F(RunTest, AnyAnswerButSEndsTheRunBeforeAnyFileIsTouched) {
  const struct {
    int key;
    // The echo is the low byte of the key: -1 comes out as 0xFF. The zero row needs the counted
    // constructor, since a literal would end at its first character and give an empty string.
    std::string echo;
  } cases[] = {{'n', "n"}, {'N', "N"}, {'x', "x"}, {0xE0, "\xE0"}, {0, std::string(1, '\0')}, {-1, "\xFF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    SetUp();
    host.keys = {c.key};
    EXPECT_EQ(run_with({"A:\\TECLINS"}), -1);
    EXPECT_EQ(host.output,
              kBannerText + kFoundOnDriveCText + kAskInstallText + c.echo + "\n\n" + kContactText);
    // The list ends at the key: the PATH change has already happened, but the drive is not locked.
    EXPECT_EQ(host.operations, (std::vector<std::string>{"putenv PATH=C:\\KLO;C:\\BIN", "flush", "key"}));
    // A declined question is the user's choice; a keyboard that cannot be read is a failure.
    EXPECT_EQ(host.failure_noted, c.key < 0);
  }
}

// A drive another run holds (or one that cannot be taken) ends the run
// before its first change, with the first swap's own failure text.
TEST_F(RunTest, ADriveThatCannotBeTakenEndsTheRunBeforeAnyChange) {
  const struct {
    const char* argument;
    DriveLockOutcome outcome;
    int key;
    std::string stage_text;
  } cases[] = {
      {"-x", DriveLockOutcome::InUse, 's', "Erro ao fazer backup do arquivo " + kProtected[0] + "\n\a"},
      {"-r", DriveLockOutcome::InUse, 'S', "Erro ao restaurar o arquivo backup " + kBackups[0] + "\n\a"},
      {"-x", DriveLockOutcome::Failed, 's', "Erro ao fazer backup do arquivo " + kProtected[0] + "\n\a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    SetUp();
    for (const std::string& backup : kBackups) host.files[backup] = FakeFile{"backup"};
    const auto files_before = host.files;
    host.keys = {c.key};
    host.lock_outcome = c.outcome;
    EXPECT_EQ(run_with({"A:\\TECLINS", c.argument}), -1);
    const std::string& ask = std::string(c.argument) == "-r" ? kAskRemoveText : kAskInstallText;
    EXPECT_EQ(host.output, kBannerText + kFoundOnDriveCText + ask + static_cast<char>(c.key) + "\n\n" +
                               c.stage_text + kContactText);
    EXPECT_EQ(host.operations,
              (std::vector<std::string>{"putenv PATH=C:\\KLO;C:\\BIN", "flush", "key", kLock}));
    EXPECT_EQ(host.files.size(), files_before.size());
  }
}

TEST_F(RunTest, FailingStageEndsTheRunWithItsTextAndTheContactText) {
  const struct {
    const char* what;
    void (*arrange)(FakeHost&);
    const char* stage_text;
  } cases[] = {
      {"no release", [](FakeHost& h) { h.files.erase("C:\\KLO\\INSTALL\\VERSINFO.KLO"); },
       "Kelo Sorn V3.0 nao encontrado.\n\a"},
      {"no PATH", [](FakeHost& h) { h.environment.erase("PATH"); },
       "Kelo Sorn for Palvane 3.0 Brasil instalado no drive C:\n\nErro ao obter o PATH do sistema.\n\a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_host_reset();
    SetUp();
    // Comes after SetUp, as it takes away something SetUp has put there. The release is looked up
    // before PATH, so the second row still expects the line that names drive C.
    c.arrange(host);
    host.keys = {'s'};
    EXPECT_EQ(run_with({"A:\\TECLINS"}), -1);
    EXPECT_EQ(host.output, kBannerText + c.stage_text + kContactText);
    EXPECT_EQ(host.keys.size(), 1u) << "the question must not be asked";
    EXPECT_TRUE(host.failure_noted);
  }
}

TEST_F(RunTest, FailedUnpackKeepsTheBackupsAndEndsWithTheContactText) {
  host.keys = {'s'};
  host.command_status = 3;
  EXPECT_EQ(run_with({"A:\\TECLINS"}), -1);
  const std::string tail = kUnpackingText + kUnpackErrorText + kContactText;
  EXPECT_EQ(host.output.substr(host.output.size() - tail.size()), tail);
  // The swaps are not undone: the backups stay, so a later removal can still restore from them.
  for (const std::string& backup : kBackups) EXPECT_EQ(host.files.count(backup), 1u) << backup;
  EXPECT_TRUE(host.failure_noted);
}

// The run stops at the failing file and does not roll back. With index 2 refused, files 0 and 1
// keep their new backups, and file 3 is never reached.
TEST_F(RunTest, FailureAtTheThirdFileLeavesTheFirstTwoSwapped) {
  host.keys = {'s'};
  host.copy_fails_to.insert(kBackups[2]);
  EXPECT_EQ(run_with({"A:\\TECLINS"}), -1);
  EXPECT_EQ(host.files.count(kBackups[0]) + host.files.count(kBackups[1]), 2u);
  EXPECT_EQ(host.files.count(kBackups[2]) + host.files.count(kBackups[3]), 0u);
  EXPECT_EQ(std::count(host.operations.begin(), host.operations.end(), "unlock " + kProtected[3]), 0);
  // The start of the contact text is part of the search, so nothing may be printed between it and
  // the error.
  EXPECT_NE(host.output.find("Erro ao fazer backup do arquivo C:\\KLO\\TCLD.COM\n\a\nPara maiores"),
            std::string::npos);

  // The same failure in a removal, from a fresh host: files 0 and 1 are restored and their backups
  // gone, while 2 and 3 keep theirs for another try.
  SetUp();
  for (std::size_t i = 0; i < kProtected.size(); ++i) host.files[kBackups[i]] = FakeFile{"backup"};
  host.copy_fails_to.insert(kProtected[2]);
  host.keys = {'s'};
  EXPECT_EQ(run_with({"A:\\TECLINS", "-r"}), -1);
  EXPECT_EQ(host.files.at(kProtected[0]).content, "backup");
  EXPECT_EQ(host.files.at(kProtected[1]).content, "backup");
  EXPECT_EQ(host.files.count(kBackups[0]) + host.files.count(kBackups[1]), 0u);
  EXPECT_EQ(host.files.count(kBackups[2]) + host.files.count(kBackups[3]), 2u);
}

// A second installation over a backup that cannot be read, a target that
// cannot be read, a removal over a backup that cannot be read: the run stops
// at that file with its text, the files after it untouched and nothing
// unpacked.
TEST_F(RunTest, AFileThatCannotBeReadEndsTheRunAtThatFile) {
  const struct {
    const char* what;
    bool removal;
    bool installed;  // every target the package's file, every backup there
    std::size_t file;
    bool backup;  // the backup cannot be read, else the target
    std::string progress_and_error;
  } cases[] = {
      {"second installation", false, true, 1, true,
       "Criando backup do arquivo C:\\KLO\\DLL\\BASELIB.DLL...\n"
       "Criando backup do arquivo C:\\KLO\\LAYTABLE.KTB...\n"
       "Erro ao fazer backup do arquivo C:\\KLO\\LAYTABLE.KTB\n\a"},
      {"installation", false, false, 2, false,
       "Criando backup do arquivo C:\\KLO\\DLL\\BASELIB.DLL...\n"
       "Criando backup do arquivo C:\\KLO\\LAYTABLE.KTB...\n"
       "Criando backup do arquivo C:\\KLO\\TCLD.COM...\n"
       "Erro ao fazer backup do arquivo C:\\KLO\\TCLD.COM\n\a"},
      {"removal", true, true, 0, true,
       "Restaurando o arquivo C:\\KLO\\DLL\\BASELIB.DLL...\n"
       "Erro ao restaurar o arquivo backup C:\\KLO\\DLL\\BASELIB.ORG\n\a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.installed) {
      for (std::size_t i = 0; i < kProtected.size(); ++i) {
        host.files[kProtected[i]] = FakeFile{"package " + kProtected[i], false, true};
        host.files[kBackups[i]] = FakeFile{"original " + kProtected[i]};
      }
    }
    host.files.at(c.backup ? kBackups[c.file] : kProtected[c.file]).unreadable = true;
    const std::map<std::string, FakeFile> before = host.files;
    host.keys = {'s'};
    std::vector<std::string> arguments = {"A:\\TECLINS"};
    if (c.removal) arguments.push_back("-r");
    EXPECT_EQ(run_with(arguments), -1);
    EXPECT_EQ(host.output, kBannerText + kFoundOnDriveCText + (c.removal ? kAskRemoveText : kAskInstallText) +
                               "s\n\n" + c.progress_and_error + kContactText);
    // The failing file and those after it are as they were, and no operation
    // but the lock of their folders names them.
    for (std::size_t i = c.file; i < kProtected.size(); ++i) {
      for (const std::string& path : {kProtected[i], kBackups[i]}) {
        EXPECT_EQ(host.files.count(path), before.count(path)) << path;
        if (before.count(path) != 0) {
          EXPECT_EQ(host.files.at(path).content, before.at(path).content) << path;
        }
        for (const std::string& operation : host.operations)
          if (operation != kLock) {
            EXPECT_EQ(operation.find(path), std::string::npos) << operation;
          }
      }
    }
    for (const std::string& operation : host.operations)
      EXPECT_NE(operation.rfind("run ", 0), 0u) << operation;
  }
}

// SetUp's release on C is still there, so this also shows that the named drive wins over it. E has
// no protected files, and an absent target lets the installation go on to the command.
TEST_F(RunTest, NamedDriveAndProgramDriveReachTheCommand) {
  host.files["E:\\KLO\\INSTALL\\VERSINFO.KLO"] = FakeFile{release_record()};
  host.keys = {'s'};
  EXPECT_EQ(run_with({"B:\\TECLINS", "e:"}), 0);
  EXPECT_EQ(host.operations.back(), "run E:\\KLO\\ABRIDR.EXE B:\\TECLINS.PAK E:");
  EXPECT_EQ(host.operations.front(), "putenv PATH=E:\\KLO;C:\\BIN");
}

}  // namespace
