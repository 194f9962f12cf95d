// Scenarios for the unpacking tool: a package written with libarchive onto
// drive A, a drive C in a scoped temporary directory, a run, and the bytes
// printed and files left checked.
#include "abridr/package.h"

#include <archive.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hostile_packages.h"
#include "kelo_fs/drive_map.h"
#include "package_writer.h"
#include "scratch_tree.h"
#include "tree_snapshot.h"

namespace fs = std::filesystem;

// libarchive's texts, or none while a test sets this: the library may give
// a warning without a text.
bool archive_texts_missing = false;

extern "C" const char* archive_error_string(struct archive* reader) {
  if (archive_texts_missing) return nullptr;
  using Real = const char* (*)(struct archive*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "archive_error_string"));
  return real(reader);
}

namespace {

// Writes a package of the members to path.
void write_archive(const std::string& path, const std::vector<PackageMember>& members,
                   const PackageForm& form = {}) {
  std::string error;
  const std::string bytes = make_package(members, form, &error);
  ASSERT_EQ("", error);
  ASSERT_TRUE(write_file(path, bytes)) << path;
}

// Long enough for any run here by far; SIGALRM ends a run still going.
constexpr unsigned kBinaryTimeoutSeconds = 60;

// What a run of the built binary did.
struct BinaryRun {
  int status = -1;
  std::string out;
  std::string err;
};

class Unpacking : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = make_scratch_directory("abridr-test");
    ASSERT_NE("", base_);
    drive_a_ = base_ / "a";
    drive_c_ = base_ / "c";
    outside_ = base_ / "outside";
    fs::create_directories(drive_a_);
    fs::create_directories(drive_c_);
    fs::create_directories(outside_);
    write_file(outside_ / "secret", "secret");
    setenv("KELO_DRIVE_A", drive_a_.c_str(), 1);
    setenv("KELO_DRIVE_C", drive_c_.c_str(), 1);
    unsetenv("KELO_DRIVE_B");
    unsetenv("KELO_DRIVE_D");
    package_ = (drive_a_ / "TECLINS.PAK").string();
  }

  void TearDown() override {
    unsetenv("TECLINS_PROTECTED_FILES");
    unsetenv("KELO_DRIVE_A");
    unsetenv("KELO_DRIVE_C");
    remove_tree(base_);
  }

  // The drive as an installation has it before the package comes.
  void make_installation() {
    fs::create_directories(drive_c_ / "klo" / "dll");
    write_file(drive_c_ / "klo" / "dll" / "baselib.dll", "old baselib");
    write_file(drive_c_ / "klo" / "config.sys", "old config");
  }

  UnpackStatus unpack(const char* package = "A:\\TECLINS.PAK", char drive = 'C') {
    char* out_text = nullptr;
    char* err_text = nullptr;
    std::size_t out_size = 0;
    std::size_t err_size = 0;
    std::FILE* out = open_memstream(&out_text, &out_size);
    std::FILE* err = open_memstream(&err_text, &err_size);
    DriveMap drives{};
    Trace untraced{};
    UnpackStatus status = extract_package(&drives, &untraced, package, drive, out, err);
    std::fclose(out);
    std::fclose(err);
    out_ = std::string(out_text, out_size);
    err_ = std::string(err_text, err_size);
    std::free(out_text);
    std::free(err_text);
    return status;
  }

  // Runs the binary in directory, its files no larger than size_limit bytes
  // when that is not 0, its standard output a pipe nobody reads any more
  // when output_gone.
  BinaryRun run_binary(const std::vector<std::string>& args, const fs::path& directory, rlim_t size_limit = 0,
                       bool output_gone = false, rlim_t open_files = 0) {
    fs::path out_path = base_ / "stdout";
    fs::path err_path = base_ / "stderr";
    int gone[2] = {-1, -1};
    if (output_gone) {
      EXPECT_EQ(0, pipe(gone));
    }
    pid_t child = fork();
    if (child == 0) {
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(ABRIDR_BINARY));
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(directory.c_str()) != 0) {
        _exit(127);
      }
      if (output_gone) {  // The reader went away, and SIGPIPE is as a shell leaves it.
        close(gone[0]);
        if (dup2(gone[1], 1) < 0) _exit(127);
        signal(SIGPIPE, SIG_DFL);
      }
      if (size_limit != 0) {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        struct rlimit limit = {size_limit, size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
      }
      struct rlimit files;
      if (open_files != 0 && getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = open_files;  // the soft limit alone, as a login shell sets it
        if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(127);
      }
      alarm(kBinaryTimeoutSeconds);  // a run that hangs is ended, and fails its test, rather than hold it up
      execv(ABRIDR_BINARY, argv.data());
      _exit(127);
    }
    if (output_gone) {
      close(gone[0]);
      close(gone[1]);
    }
    BinaryRun run;
    int status = 0;
    EXPECT_EQ(child, waitpid(child, &status, 0));
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.status = 128 + WTERMSIG(status);
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return run;
  }

  fs::path base_, drive_a_, drive_c_, outside_;
  std::string package_;
  std::string out_, err_;
};

TEST_F(Unpacking, PutsEveryFileInPlaceCaseBlindAndPrintsEach) {
  make_installation();
  write_archive(package_, {{"KLO/", "", 'd'},
                           {"KLO/DLL/BASELIB.DLL", "new baselib"},
                           {"KLO\\KEYBOARD\\BR274.KBD", "layout"},
                           {"Klo/Keyboard/Leiame.txt", ""},
                           {"KLO/HELP/", "", 'd'}});
  ASSERT_EQ(UnpackStatus::Unpacked, unpack());
  EXPECT_EQ("", err_);
  EXPECT_EQ("C:\\KLO\\DLL\\BASELIB.DLL\nC:\\KLO\\KEYBOARD\\BR274.KBD\nC:\\KLO\\KEYBOARD\\LEIAME.TXT\n", out_);
  const Snapshot expected = {
      {"klo", "dir"},
      {"klo/dll", "dir"},
      {"klo/dll/baselib.dll", file_entry("new baselib")},
      {"klo/config.sys", file_entry("old config")},
      {"klo/KEYBOARD", "dir"},
      {"klo/KEYBOARD/BR274.KBD", file_entry("layout")},
      {"klo/KEYBOARD/Leiame.txt", file_entry("")},
      {"klo/HELP", "dir"},
  };
  EXPECT_EQ("", snapshot_difference(expected, snapshot(drive_c_)));
  struct stat st;
  ASSERT_EQ(0, stat((drive_c_ / "klo/dll/baselib.dll").c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 07777);
}

TEST_F(Unpacking, ReadsOtherArchiveForms) {
  const PackageForm forms[] = {
      {ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE},
      {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_GZIP},
      {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_XZ},
      {ARCHIVE_FORMAT_CPIO_SVR4_NOCRC, ARCHIVE_FILTER_NONE},
      {ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE},
  };
  for (const PackageForm& form : forms) {
    SCOPED_TRACE(std::to_string(form.format) + "/" + std::to_string(form.filter));
    remove_tree(drive_c_ / "KLO");
    write_archive(package_, {{"./", "", 'd'}, {"./KLO/BR274.KBD", "layout"}}, form);
    ASSERT_EQ(UnpackStatus::Unpacked, unpack());
    EXPECT_EQ("C:\\KLO\\BR274.KBD\n", out_);
    EXPECT_EQ("layout", read_file(drive_c_ / "KLO/BR274.KBD"));
  }
}

// A hostile member after good ones (hostile_packages.h): the whole package
// is refused and not even the good members are written, on the drive or
// outside it.
TEST_F(Unpacking, RefusesHostileMembersWritingNothing) {
  const std::vector<PackageMember> good = {{"KLO/DLL/BASELIB.DLL", "new baselib"},
                                           {"KLO/TCLD.COM", "new tcld"}};
  make_installation();
  const Snapshot before = snapshot(drive_c_);
  const Snapshot outside_before = snapshot(outside_);
  for (const HostileCase& row : kHostileCases) {
    SCOPED_TRACE(row.name);
    write_archive(package_, with_hostile_members(good, row, outside_), hostile_form(row));
    EXPECT_EQ(UnpackStatus::Refused, unpack());
    EXPECT_EQ("", out_);
    EXPECT_NE(std::string::npos, err_.find(hostile_reason(row, outside_))) << err_;
    EXPECT_EQ(0u, err_.rfind("abridr: A:\\TECLINS.PAK: ", 0)) << err_;
    EXPECT_EQ("", snapshot_difference(before, snapshot(drive_c_)));
    EXPECT_EQ("", snapshot_difference(outside_before, snapshot(outside_)));
  }
}

// Started by the installer, the tool is told which files the run protects
// (kelo_fs/protected_list.h): a member that would write a backup, in any
// spelling, or put a directory at a protected place, refuses the package
// whole; the targets themselves the package replaces. Started by hand,
// with nothing handed on, the same member is just a file.
TEST_F(Unpacking, RefusesAMemberThatWouldWriteABackupOfTheInstaller) {
  const struct {
    PackageMember member;
    std::string reason;
  } cases[] = {
      {{"KLO/DLL/BASELIB.ORG", "package's baselib"},
       "member names C:\\KLO\\DLL\\BASELIB.ORG, the installation's backup of C:\\KLO\\DLL\\BASELIB.DLL"},
      {{"klo/dll/baselib.org", "package's baselib"}, "member names C:\\KLO\\DLL\\BASELIB.ORG"},
      {{"./KLO//Dll/BaseLib.Org", "package's baselib"}, "member names C:\\KLO\\DLL\\BASELIB.ORG"},
      {{"KLO\\TCLD.ORG", "a backup where none is yet"}, "member names C:\\KLO\\TCLD.ORG"},
      {{"KLO/TCLD.ORG/INNER.DAT", "below a backup"}, "member makes C:\\KLO\\TCLD.ORG a directory"},
      {{"klo/tcld.com/", "", 'd'}, "member makes C:\\KLO\\TCLD.COM a directory"},
      {{"KLO/DLL/BASELIB.DLL/", "", 'd'}, "member makes C:\\KLO\\DLL\\BASELIB.DLL a directory"},
  };
  make_installation();
  write_file(drive_c_ / "klo" / "dll" / "baselib.org", "original baselib");
  const Snapshot before = snapshot(drive_c_);
  setenv("TECLINS_PROTECTED_FILES",
         "C:\\KLO\\DLL\\BASELIB.DLL=C:\\KLO\\DLL\\BASELIB.ORG;C:\\KLO\\TCLD.COM=C:\\KLO\\TCLD.ORG", 1);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.member.name);
    write_archive(package_, {{"KLO/KEYBOARD/BR274.KBD", "layout"}, row.member});
    EXPECT_EQ(UnpackStatus::Refused, unpack());
    EXPECT_EQ("", out_);
    EXPECT_NE(std::string::npos, err_.find(row.member.name + ": " + row.reason)) << err_;
    EXPECT_EQ("", snapshot_difference(before, snapshot(drive_c_)));
  }
  // The targets alone: replaced, the backup untouched.
  write_archive(package_, {{"KLO/DLL/BASELIB.DLL", "new baselib"}, {"KLO/TCLD.COM", "new tcld"}});
  EXPECT_EQ(UnpackStatus::Unpacked, unpack()) << err_;
  EXPECT_EQ("new baselib", read_file(drive_c_ / "klo/dll/baselib.dll"));
  EXPECT_EQ("original baselib", read_file(drive_c_ / "klo/dll/baselib.org"));
  unsetenv("TECLINS_PROTECTED_FILES");
  write_archive(package_, {{"klo/dll/baselib.org", "package's baselib"}});
  EXPECT_EQ(UnpackStatus::Unpacked, unpack()) << err_;
  EXPECT_EQ("package's baselib", read_file(drive_c_ / "klo/dll/baselib.org"));
}

// A second way on the drive to the backup's folder (a bind mount of KLO\DLL
// at KLO\LIB): the member lands on the backup all the same, and is
// refused as one, by the folder it reaches.
TEST_F(Unpacking, RefusesAMemberThatReachesABackupByAnotherWay) {
  make_installation();
  write_file(drive_c_ / "klo" / "dll" / "baselib.org", "original baselib");
  fs::create_directories(drive_c_ / "klo" / "lib");
  if (mount((drive_c_ / "klo" / "dll").c_str(), (drive_c_ / "klo" / "lib").c_str(), nullptr, MS_BIND,
            nullptr) != 0)
    GTEST_SKIP() << "a bind mount is not permitted here";
  setenv("TECLINS_PROTECTED_FILES", "C:\\KLO\\DLL\\BASELIB.DLL=C:\\KLO\\DLL\\BASELIB.ORG", 1);
  write_archive(package_,
                {{"KLO/KEYBOARD/BR274.KBD", "layout"}, {"KLO/LIB/BASELIB.ORG", "package's baselib"}});
  EXPECT_EQ(UnpackStatus::Refused, unpack());
  umount((drive_c_ / "klo" / "lib").c_str());
  EXPECT_NE(
      std::string::npos,
      err_.find("KLO/LIB/BASELIB.ORG: member names C:\\KLO\\DLL\\BASELIB.ORG, the installation's backup"))
      << err_;
  EXPECT_EQ("original baselib", read_file(drive_c_ / "klo/dll/baselib.org"));
  EXPECT_FALSE(fs::exists(drive_c_ / "klo" / "KEYBOARD"));
}

// A sparse member comes out at its whole size, its holes zeros, and holes
// where the file system keeps them: even one that is all hole, and stores
// no byte at all.
TEST_F(Unpacking, PutsASparseMemberInPlaceAtItsWholeSize) {
  const struct {
    const char* what;
    std::uint64_t size;
    std::vector<SparsePiece> pieces;
  } cases[] = {
      {"all hole", 16384, {{16384, ""}}},
      {"pieces and holes",
       3 * 65536 + 10,
       {{0, "head"}, {65536, std::string(5000, 'm')}, {3 * 65536, "tail"}}},
      {"a hole at the end", 200000, {{4096, "middle"}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    remove_tree(drive_c_ / "KLO");
    ASSERT_TRUE(write_file(package_, make_sparse_package("KLO/ZEROS.DAT", row.size, row.pieces)));
    ASSERT_EQ(UnpackStatus::Unpacked, unpack()) << err_;
    EXPECT_EQ("C:\\KLO\\ZEROS.DAT\n", out_);
    std::string expected(row.size, '\0');
    for (const SparsePiece& piece : row.pieces)
      expected.replace(piece.offset, piece.bytes.size(), piece.bytes);
    EXPECT_TRUE(read_file(drive_c_ / "KLO/ZEROS.DAT") == expected);
    struct stat st;
    ASSERT_EQ(0, stat((drive_c_ / "KLO/ZEROS.DAT").c_str(), &st));
    EXPECT_EQ(static_cast<off_t>(row.size), st.st_size);
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, row.size) << "no hole kept";
  }
  // The all-hole file as GNU tar writes it with --sparse, in its own format.
  if (access("/bin/tar", X_OK) != 0) GTEST_SKIP() << "no /bin/tar to write a GNU sparse member";
  remove_tree(drive_c_ / "KLO");
  fs::create_directories(base_ / "src" / "KLO");
  ASSERT_TRUE(write_file(base_ / "src" / "KLO" / "ZEROS.DAT", ""));
  ASSERT_EQ(0, truncate((base_ / "src" / "KLO" / "ZEROS.DAT").c_str(), 16384));
  const std::string command = "/bin/tar --sparse --format=gnu -cf '" + package_ + "' -C '" +
                              (base_ / "src").string() + "' KLO/ZEROS.DAT";
  ASSERT_EQ(0, std::system(command.c_str()));
  ASSERT_EQ(UnpackStatus::Unpacked, unpack()) << err_;
  EXPECT_TRUE(read_file(drive_c_ / "KLO/ZEROS.DAT") == std::string(16384, '\0'));
}

// A member that declares more than the drive can take is refused before
// anything is written, and at once: its holes are never read through.
TEST_F(Unpacking, RefusesAMemberLargerThanTheDriveCanTakeWithoutReadingIt) {
  make_installation();
  const Snapshot before = snapshot(drive_c_);
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 62;
  ASSERT_TRUE(write_file(
      package_, make_sparse_package("KLO/BIG.DAT", kHuge + 1, {{0, std::string(10239, 'x')}, {kHuge, "y"}})));
  BinaryRun run = run_binary({"A:\\TECLINS.PAK", "C:"}, base_);
  EXPECT_EQ(1, run.status) << "128 + 14: still reading after " << kBinaryTimeoutSeconds << " s";
  EXPECT_EQ("", run.out);
  EXPECT_EQ(0u,
            run.err.rfind("abridr: A:\\TECLINS.PAK: KLO/BIG.DAT: member of 4611686018427387905 bytes does "
                          "not fit: the package needs ",
                          0))
      << run.err;
  EXPECT_EQ("", snapshot_difference(before, snapshot(drive_c_)));
}

// Something on the drive stands where a member goes. Each row sets up the
// drive and names one member; the package is refused and nothing on the
// drive, nor outside it, changes.
struct InTheWayCase {
  const char* what;
  void (*set_up)(const fs::path& drive, const fs::path& outside);
  PackageMember entry;
  std::string reason;
};

TEST_F(Unpacking, RefusesWhatStandsInTheWayOnTheDrive) {
  const InTheWayCase cases[] = {
      {"directory is a symlink",
       [](const fs::path& drive, const fs::path& outside) {
         fs::create_directory_symlink(outside, drive / "klo");
       },
       {"KLO/SECRET", "overwritten"},
       "a directory on the drive is a symbolic link"},
      {"directory further down is a symlink",
       [](const fs::path& drive, const fs::path& outside) {
         fs::create_directories(drive / "klo");
         fs::create_directory_symlink(outside, drive / "klo" / "dll");
       },
       {"KLO/DLL/NEW/X.DLL", "x"},
       "a directory on the drive is a symbolic link"},
      {"directory member on a symlink",
       [](const fs::path& drive, const fs::path& outside) {
         fs::create_directory_symlink(outside, drive / "klo");
       },
       {"KLO/", "", 'd'},
       "a symbolic link on the drive is in the way"},
      {"target is a symlink",
       [](const fs::path& drive, const fs::path& outside) {
         fs::create_directories(drive / "klo");
         fs::create_symlink(outside / "secret", drive / "klo" / "x.dll");
       },
       {"KLO/X.DLL", "x"},
       "a symbolic link on the drive is in the way"},
      {"parent is a regular file",
       [](const fs::path& drive, const fs::path&) { write_file(drive / "klo", "a file"); },
       {"KLO/X.DLL", "x"},
       "a file on the drive is in the way"},
      {"target is a directory",
       [](const fs::path& drive, const fs::path&) { fs::create_directories(drive / "klo" / "x.dll"); },
       {"KLO/X.DLL", "x"},
       "a directory on the drive is in the way"},
      {"target is a fifo",
       [](const fs::path& drive, const fs::path&) {
         fs::create_directories(drive / "klo");
         ASSERT_EQ(0, mkfifo((drive / "klo" / "x.dll").c_str(), 0644));
       },
       {"KLO/X.DLL", "x"},
       "a special file on the drive is in the way"},
      {"ambiguous name",
       [](const fs::path& drive, const fs::path&) {
         fs::create_directories(drive / "klo");
         write_file(drive / "klo" / "Ab.dll", "one");
         write_file(drive / "klo" / "aB.dll", "two");
       },
       {"KLO/AB.DLL", "x"},
       "ambiguous name (several names differ only in case)"},
  };
  for (const InTheWayCase& row : cases) {
    SCOPED_TRACE(row.what);
    remove_tree(drive_c_);
    fs::create_directories(drive_c_);
    row.set_up(drive_c_, outside_);
    const Snapshot before = snapshot(drive_c_);
    write_archive(package_, {{"NEW/FIRST.DLL", "first"}, row.entry});
    EXPECT_EQ(UnpackStatus::Refused, unpack());
    EXPECT_EQ("", out_);
    EXPECT_NE(std::string::npos, err_.find(row.entry.name + ": " + row.reason)) << err_;
    EXPECT_EQ("", snapshot_difference(before, snapshot(drive_c_)));
    EXPECT_EQ("", snapshot_difference({{"secret", file_entry("secret")}}, snapshot(outside_)));
  }
}

// A package that is damaged, or is no archive this tool takes
// (hostile_packages.h).
TEST_F(Unpacking, RefusesDamagedPackagesWritingNothing) {
  make_installation();
  const Snapshot before = snapshot(drive_c_);
  for (const DamagedCase& row : kDamagedCases) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(write_file(package_, damaged_package(row, outside_ / "secret")));
    EXPECT_EQ(row.seen_in_the_data ? UnpackStatus::Failed : UnpackStatus::Refused, unpack());
    EXPECT_EQ("", out_);
    EXPECT_EQ(0u, err_.rfind("abridr: A:\\TECLINS.PAK: ", 0)) << err_;
    EXPECT_EQ("", snapshot_difference(before, snapshot(drive_c_)));
  }
}

TEST_F(Unpacking, RefusesAMissingPackageOrDrive) {
  struct {
    const char* package;
    char drive;
    std::string message;
  } const cases[] = {
      {"A:\\NOPE.PAK", 'C', "abridr: A:\\NOPE.PAK: cannot open: No such file or directory\n"},
      {"NOPE.PAK", 'C', "abridr: NOPE.PAK: cannot open: No such file or directory\n"},
      {"B:\\TECLINS.PAK", 'C', "abridr: B:\\TECLINS.PAK: no such drive\n"},
      {"A:\\", 'C', "abridr: A:\\: not a regular file\n"},
      {"A:\\TECLINS.PAK", 'D', "abridr: drive D: no such drive\n"},
  };
  write_archive(package_, {{"KLO/X.DLL", "x"}});
  for (const auto& row : cases) {
    SCOPED_TRACE(row.package);
    EXPECT_EQ(UnpackStatus::Refused, unpack(row.package, row.drive));
    EXPECT_EQ("", out_);
    EXPECT_EQ(row.message, err_);
  }
  EXPECT_TRUE(fs::is_empty(drive_c_));
}

// The drive argument is one letter of either case and a colon: a lower-case
// letter is the drive of its upper-case one, anything else is a bad line.
TEST_F(Unpacking, BinaryDriveArgumentIsOneLetterAndAColon) {
  unsetenv("KELO_DRIVE_E");
  write_archive(package_, {{"KLO/X.DLL", "x"}});
  BinaryRun lower = run_binary({"A:\\TECLINS.PAK", "e:"}, base_);
  EXPECT_EQ(1, lower.status);
  EXPECT_EQ("abridr: drive E: no such drive\n", lower.err);
  for (const char* bad : {"", "C", "CC:", "C:\\", "1:", ":", "C: ", "\xC7:"}) {
    SCOPED_TRACE(bad);
    BinaryRun run = run_binary({"A:\\TECLINS.PAK", bad}, base_);
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("usage: abridr PACKAGE DRIVE:\n", run.err);
  }
  EXPECT_TRUE(fs::is_empty(drive_c_));
}

TEST_F(Unpacking, BinaryUnpacksFromTheCurrentDirectory) {
  make_installation();
  write_archive(package_, {{"KLO/DLL/BASELIB.DLL", "new baselib"}});
  BinaryRun run = run_binary({".\\TECLINS.PAK", "c:"}, drive_a_);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("C:\\KLO\\DLL\\BASELIB.DLL\n", run.out);
  EXPECT_EQ("", run.err);
  EXPECT_EQ("new baselib", read_file(drive_c_ / "klo/dll/baselib.dll"));
}

// Each directory stays open (and locked) for the run: a package of more
// folders than the soft limit of descriptors allows still goes in whole.
TEST_F(Unpacking, BinaryUnpacksMoreFoldersThanTheSoftDescriptorLimit) {
  struct rlimit files;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max != RLIM_INFINITY && files.rlim_max < 1024)
    GTEST_SKIP() << "the hard limit is too low here";
  std::vector<PackageMember> entries;
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "KLO/D%03d/F.TXT", i);
    entries.push_back({name, "file"});
  }
  write_archive(package_, entries);
  BinaryRun run = run_binary({"A:\\TECLINS.PAK", "C:"}, base_, 0, false, 64);
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);
  EXPECT_EQ("file", read_file(drive_c_ / "KLO" / "D299" / "F.TXT"));
}

TEST_F(Unpacking, BinaryExitStatusForRefusalAndBadCommandLine) {
  write_archive(package_, {{"KLO/../../etc/x", "x"}});
  BinaryRun refused = run_binary({"A:\\TECLINS.PAK", "C:"}, base_);
  EXPECT_EQ(1, refused.status);
  EXPECT_EQ("", refused.out);
  EXPECT_EQ("abridr: A:\\TECLINS.PAK: KLO/../../etc/x: member climbs out of the drive (\"..\")\n",
            refused.err);

  const std::vector<std::string> bad_lines[] = {
      {}, {"A:\\TECLINS.PAK"}, {"A:\\TECLINS.PAK", "C:\\"}, {"A:\\TECLINS.PAK", "C:", "D:"}};
  for (const auto& args : bad_lines) {
    BinaryRun run = run_binary(args, base_);
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ("usage: abridr PACKAGE DRIVE:\n", run.err);
  }
  EXPECT_TRUE(fs::is_empty(drive_c_));
}

// Temporaries a run cut short left go from each directory the package
// writes into; elsewhere, and wherever a refused package would have
// written, they stay.
TEST_F(Unpacking, RemovesLeftoverTemporariesWhereItWritesOnly) {
  make_installation();
  write_file(drive_c_ / "klo" / "dll" / "TC~LEFT0.~TC", "left behind");
  write_file(drive_c_ / "klo" / "TC~LEFT1.~TC", "left behind");
  Snapshot expected = snapshot(drive_c_);
  write_archive(package_, {{"KLO/DLL/BASELIB.DLL", "new baselib"}, {"KLO/../../x", "x"}});
  ASSERT_EQ(UnpackStatus::Refused, unpack());
  EXPECT_EQ("", snapshot_difference(expected, snapshot(drive_c_)));

  write_archive(package_, {{"KLO/DLL/BASELIB.DLL", "new baselib"}});
  ASSERT_EQ(UnpackStatus::Unpacked, unpack());
  expected.erase("klo/dll/TC~LEFT0.~TC");
  expected["klo/dll/baselib.dll"] = file_entry("new baselib");
  EXPECT_EQ("", snapshot_difference(expected, snapshot(drive_c_)));
}

// A write fails after other files were written (the file size limit stands
// in for a full disk, and holds for root too): the temporaries and the new
// directories go, and every target stays as it was.
TEST_F(Unpacking, FailureWhileWritingLeavesTheDriveAsItWas) {
  make_installation();
  const Snapshot before = snapshot(drive_c_);
  write_archive(package_, {{"KLO/DLL/BASELIB.DLL", "new baselib"},
                           {"KLO/CONFIG.SYS", "new config"},
                           {"KLO/NEW/DEEP/BIG.DAT", std::string(200000, 'b')},
                           {"KLO/LAST.DAT", "last"}});
  // The package itself is read, not written, so the limit only bites the big file.
  BinaryRun run = run_binary({"A:\\TECLINS.PAK", "C:"}, base_, 65536);
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("", run.out);
  EXPECT_EQ("abridr: A:\\TECLINS.PAK: KLO/NEW/DEEP/BIG.DAT: cannot write: File too large\n", run.err);
  EXPECT_EQ("", snapshot_difference(before, snapshot(drive_c_)));
}

// The listing is written to a reader that went away, and it is longer than
// one buffer: every file is in place all the same, nothing is left over,
// and the status is that of the work.
TEST_F(Unpacking, BinaryFinishesTheWorkWhenItsListingCannotBeWritten) {
  make_installation();
  std::vector<PackageMember> members = {{"KLO/DLL/BASELIB.DLL", "new baselib"}};
  Snapshot expected = snapshot(drive_c_);
  expected["klo/dll/baselib.dll"] = file_entry("new baselib");
  expected["klo/LOTS"] = "dir";
  for (int i = 0; i < 400; ++i) {  // 400 lines of 22 bytes.
    const std::string name = "KLO/LOTS/FILE" + std::to_string(1000 + i) + ".DAT";
    members.push_back({name, name});
    expected["klo" + name.substr(3)] = file_entry(name);  // Into the drive's own "klo".
  }
  write_archive(package_, members);
  BinaryRun run = run_binary({"A:\\TECLINS.PAK", "C:"}, base_, 0, true);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.err);
  EXPECT_EQ("", snapshot_difference(expected, snapshot(drive_c_)));
}

// A pax package whose one extended record is malformed (its length is
// wrong), before a plain file KLO/A.TXT: libarchive reads the member and
// warns.
std::string package_with_malformed_pax_record() {
  auto header = [](const char* name, std::size_t size, char type) {
    std::string block(512, '\0');
    std::snprintf(&block[0], 100, "%s", name);
    std::snprintf(&block[100], 8, "%07o", 0644);
    std::snprintf(&block[108], 8, "%07o", 0);
    std::snprintf(&block[116], 8, "%07o", 0);
    std::snprintf(&block[124], 12, "%011zo", size);
    std::snprintf(&block[136], 12, "%011o", 0);
    block[156] = type;
    std::memcpy(&block[257], "ustar", 6);
    std::memcpy(&block[263], "00", 2);
    std::memset(&block[148], ' ', 8);
    unsigned sum = 0;
    for (const char byte : block) sum += static_cast<unsigned char>(byte);
    std::snprintf(&block[148], 8, "%06o", sum);
    return block;
  };
  auto padded = [](std::string data) {
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
  };
  const std::string record = "99 comment=x\n";
  return header("KLO/PaxHeader/A.TXT", record.size(), 'x') + padded(record) + header("KLO/A.TXT", 6, '0') +
         padded("layout") + std::string(1024, '\0');
}

TEST_F(Unpacking, RefusesAPackageLibarchiveWarnsAboutWithOrWithoutItsText) {
  make_installation();
  const Snapshot before = snapshot(drive_c_);
  ASSERT_TRUE(write_file(package_, package_with_malformed_pax_record()));
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "no text" : "a text");
    archive_texts_missing = missing;
    const UnpackStatus status = unpack();
    archive_texts_missing = false;
    EXPECT_EQ(UnpackStatus::Refused, status);
    EXPECT_EQ("", out_);
    EXPECT_EQ(std::string("abridr: A:\\TECLINS.PAK: KLO/A.TXT: damaged package: ") +
                  (missing ? "(null)" : "Ignoring malformed pax extended attribute") + "\n",
              err_);
    EXPECT_EQ("", snapshot_difference(before, snapshot(drive_c_)));
  }
}

}  // namespace
